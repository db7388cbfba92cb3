/*
 * Maps anonymous read-write-execute pages for a run-time image. Where the platform defines
 * MAP_32BIT it tries a low placement first and otherwise takes any address, then refuses pages
 * that sign-extended 32-bit addresses cannot reach.
 */
#include "assembler/runtime_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void* MapPages(size_t bytes, int extraFlags) {
  return mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
}

// The address reads back unchanged from the sign-extended low 32 bits: what
// a 32-bit absolute field (and a disp32 of 64-bit code) can reach.
bool ReachableBy32Bits(const void* address, size_t bytes) {
  const auto first = reinterpret_cast<uintptr_t>(address);
  const uintptr_t last = first + bytes - 1;
  const auto fits = [](uintptr_t value) {
    return static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(value))) == value;
  };
  // last >= first rejects a range whose end wrapped past the top of the address space.
  return fits(first) && fits(last) && last >= first;
}

}  // namespace

bool TRuntimeImageMemory::Map(size_t bytes, std::string& error) {
  // Releasing first means a failed Map leaves nothing mapped.
  Release();
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Guards the round-up below against wrapping.
  if (bytes > SIZE_MAX - page) {
    error = "Runtime code image is too large";
    return false;
  }
  // With 4096-byte pages, 5000 bytes becomes 8192 and 0 becomes 4096.
  const size_t size = bytes == 0 ? page : (bytes + page - 1) / page * page;
  void* memory = MAP_FAILED;
#ifdef MAP_32BIT
  memory = MapPages(size, MAP_32BIT);
#endif
  if (memory == MAP_FAILED) memory = MapPages(size, 0);
  if (memory == MAP_FAILED) {
    error = std::string("Runtime code memory could not be mapped executable: ") + std::strerror(errno);
    return false;
  }
  if (!ReachableBy32Bits(memory, size)) {
    munmap(memory, size);
    error = "Runtime code memory could not be mapped at a 32-bit address";
    return false;
  }
  Memory_ = static_cast<uint8_t*>(memory);
  Size_ = size;
  return true;
}

void TRuntimeImageMemory::Release() {
  if (Memory_ != nullptr) munmap(Memory_, Size_);
  Memory_ = nullptr;
  Size_ = 0;
}
