#pragma once

#include <cstdint>

// The general stream interface that caches and file writers share: a byte
// sequence with a position that may be read, written, sought and resized.
// Origins of Seek: 0 from the beginning, 1 from the current position, 2 from
// the end. Position and size are derived from Seek, so a subclass only
// implements the four virtual operations.
class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;

  int64_t GetPosition() { return Seek(0, 1); }
  int64_t SetPosition(int64_t position) { return Seek(position, 0); }
  int64_t GetSize();
};
