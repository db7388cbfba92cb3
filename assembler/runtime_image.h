#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The memory a run-time image is assembled into: anonymous pages that are
// readable, writable and executable. Code assembled for it addresses its
// labels and import slots with 32-bit absolute values, so the pages are
// placed where their address fits a sign-extended 32-bit value.
class TRuntimeImageMemory {
 public:
  TRuntimeImageMemory() = default;
  TRuntimeImageMemory(const TRuntimeImageMemory&) = delete;
  TRuntimeImageMemory& operator=(const TRuntimeImageMemory&) = delete;
  ~TRuntimeImageMemory() { Release(); }

  // Releases what is mapped and maps at least `bytes` bytes (one page for
  // 0). False with the reason in `error` when the system refuses, or when it
  // can only place the pages where a 32-bit address cannot reach them;
  // nothing is mapped then.
  bool Map(size_t bytes, std::string& error);
  void Release();

  uint8_t* Address() const { return Memory_; }
  // The mapped size: `bytes` of the last Map rounded up to whole pages.
  size_t Size() const { return Size_; }

 private:
  uint8_t* Memory_ = nullptr;
  size_t Size_ = 0;
};
