#pragma once

#include <cstdint>
#include <memory>

#include "base/stream.h"

// A write-back cache of one window over another stream. Unlike
// TZelkBufferedStream it may be positioned past its end; a gap left that way
// is written back as zero bytes.
//
// Errors of the inner stream are raised as EStreamError; the destructor
// writes back but cannot report a failure, so a caller that must know calls
// Flush first.
class TZelkSimpleBufferedStream : public TStream {
public:
  TZelkSimpleBufferedStream(TStream* stream, bool ownsStream, int64_t bufferSize);
  ~TZelkSimpleBufferedStream() override;

  void SetSize(int64_t newSize) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  void Flush();

  int64_t Size() const { return size_; }

private:
  void Fill();
  void MoveWindow(int64_t position);

  TStream* stream_;
  int64_t size_;
  bool ownsStream_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t bufferSize_;
  int64_t bufferPosition_ = 0;
  // Offsets into buffer_: the current position and the end of the valid
  // bytes.
  int64_t current_ = 0;
  int64_t bufferEnd_ = 0;
  bool dirty_ = false;
};
