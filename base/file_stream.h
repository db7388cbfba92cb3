#pragma once

#include <string>

#include "base/stream.h"

// A TStream over an operating-system file. Seeking past the end is allowed
// (a later write leaves a hole of zero bytes); SetSize truncates or extends
// with zero bytes.
class TFileStream : public TStream {
public:
  enum class TMode { Create, OpenRead, OpenWrite, OpenReadWrite };

  // Throws EStreamError with the file name when the file cannot be opened.
  TFileStream(const std::string& fileName, TMode mode);
  ~TFileStream() override;

  void SetSize(int64_t newSize) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  const std::string& FileName() const { return fileName_; }

private:
  std::string fileName_;
  int handle_ = -1;
};
