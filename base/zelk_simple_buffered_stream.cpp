/*
 * Caches one window of bufferSize_ bytes of the inner stream, starting at bufferPosition_. Reads
 * and writes copy through buffer_, and current_ is the position inside the window. A write marks
 * the window dirty, and MoveWindow writes a dirty window back before it loads the next one. size_
 * is the logical size, so it already includes writes and seeks that the inner stream has not seen
 * yet.
 */
#include "base/zelk_simple_buffered_stream.h"

#include <algorithm>
#include <cstring>

#include "base/stream_error.h"

TZelkSimpleBufferedStream::TZelkSimpleBufferedStream(TStream* stream, bool ownsStream, int64_t bufferSize)
    : stream_(stream),
      size_(stream->GetSize()),
      ownsStream_(ownsStream),
      bufferSize_(std::clamp<int64_t>(bufferSize, 1, int64_t(1) << 40)) {
  buffer_.reset(new uint8_t[static_cast<size_t>(bufferSize_)]);
}

TZelkSimpleBufferedStream::~TZelkSimpleBufferedStream() {
  try {
    Flush();
  } catch (const EStreamError&) {
    // Nobody is left to tell; callers that must know call Flush themselves.
  }
  if (ownsStream_) {
    delete stream_;
  }
}

void TZelkSimpleBufferedStream::Fill() {
  // A short read is accepted: bufferEnd_ records how many bytes are valid, and it may be 0 at or
  // past the inner stream's end.
  if (stream_->Seek(bufferPosition_, 0) != bufferPosition_) {
    throw EStreamError("Seek error");
  }
  const int64_t count = stream_->Read(buffer_.get(), bufferSize_);
  if (count < 0 || count > bufferSize_) {
    throw EStreamError("Read error");
  }
  current_ = 0;
  bufferEnd_ = count;
}

void TZelkSimpleBufferedStream::Flush() {
  if (!dirty_) {
    return;
  }
  // The flag is cleared first and set again on each failure, so a later Flush tries the write-back
  // again.
  dirty_ = false;
  if (stream_->Seek(bufferPosition_, 0) != bufferPosition_) {
    dirty_ = true;
    throw EStreamError("Seek error");
  }
  // Only the valid bytes up to bufferEnd_ are written, not the whole window.
  if (stream_->Write(buffer_.get(), bufferEnd_) != bufferEnd_) {
    dirty_ = true;
    throw EStreamError("Write error");
  }
  // size_ is reloaded from the inner stream once the window has reached it.
  size_ = stream_->GetSize();
}

// Writes back and refills so that the window holds position.
void TZelkSimpleBufferedStream::MoveWindow(int64_t position) {
  Flush();
  // Windows start on multiples of bufferSize_, e.g. a size of 4096 and position 10000 give
  // bufferPosition_ 8192 and current_ 1808.
  bufferPosition_ = position - position % bufferSize_;
  Fill();
  current_ = position - bufferPosition_;
}

int64_t TZelkSimpleBufferedStream::Read(void* buffer, int64_t count) {
  if (buffer == nullptr) {
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    if (current_ >= bufferEnd_) {
      // The window moves on only once it has been read to its end; a window
      // that the stream did not fill is read again in case it has grown.
      MoveWindow(bufferPosition_ + current_);
    }
    // n is 0 when a freshly loaded window holds nothing at current_, which means the inner stream
    // has ended, so the read returns short.
    const int64_t n = std::min(bufferEnd_ - current_, count);
    if (n <= 0) {
      break;
    }
    std::memcpy(out, buffer_.get() + current_, static_cast<size_t>(n));
    current_ += n;
    out += n;
    total += n;
    count -= n;
  }
  return total;
}

int64_t TZelkSimpleBufferedStream::Write(const void* buffer, int64_t count) {
  if (buffer == nullptr) {
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    // A write moves the window only when the whole window is used, not at bufferEnd_, so writing
    // can extend the valid bytes within the window.
    if (current_ >= bufferSize_) {
      MoveWindow(bufferPosition_ + current_);
    }
    const int64_t n = std::min(count, bufferSize_ - current_);
    // Zero-fills a gap left by a seek past the valid bytes, e.g. bufferEnd_ 100 and current_ 150
    // clear bytes 100..149.
    if (current_ > bufferEnd_) {
      std::memset(buffer_.get() + bufferEnd_, 0, static_cast<size_t>(current_ - bufferEnd_));
    }
    bufferEnd_ = std::max(bufferEnd_, current_ + n);
    dirty_ = true;
    std::memcpy(buffer_.get() + current_, in, static_cast<size_t>(n));
    current_ += n;
    in += n;
    total += n;
    count -= n;
    size_ = std::max(size_, bufferPosition_ + current_);
  }
  return total;
}

int64_t TZelkSimpleBufferedStream::Seek(int64_t offset, int origin) {
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    // Origin 1 is taken from the absolute position, the window start plus current_.
    case 1: target = bufferPosition_ + current_ + offset; break;
    case 2: target = size_ + offset; break;
    default: throw EStreamError("Unknown seek origin");
  }
  target = std::max<int64_t>(target, 0);
  // A target inside the window only moves current_, even past bufferEnd_; any other target goes
  // through MoveWindow, which writes back and reloads.
  if (target >= bufferPosition_ && target < bufferPosition_ + bufferSize_) {
    current_ = target - bufferPosition_;
  } else {
    MoveWindow(target);
  }
  // Seeking past the end counts as growing the logical size.
  size_ = std::max(size_, target);
  return target;
}

void TZelkSimpleBufferedStream::SetSize(int64_t newSize) {
  newSize = std::max<int64_t>(newSize, 0);
  // Buffered bytes beyond the new end are discarded rather than written back.
  bufferEnd_ = std::clamp<int64_t>(newSize - bufferPosition_, 0, bufferEnd_);
  // The write-back happens before the inner resize, so only the kept part of the window reaches
  // the inner stream.
  Flush();
  stream_->SetSize(newSize);
  if (stream_->Seek(newSize, 0) != newSize) {
    throw EStreamError("Seek error");
  }
  size_ = newSize;
  // Reloads the window at the old position, clamped to the new end.
  MoveWindow(std::min(bufferPosition_ + current_, newSize));
}
