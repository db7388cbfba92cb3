/*
 * Opens a file descriptor in the constructor and closes it in the destructor. Read and Write go
 * through ReadHandleFully and WriteHandleFully, and after each call the inherited position_ is
 * reloaded from the descriptor's offset, so it always follows the operating system's offset.
 */
#include "base/zelk_file_stream.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "base/handle_io.h"
#include "base/stream_error.h"

TZelkFileStream::TZelkFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
  // Create mode always opens for reading and writing, and O_TRUNC empties a file that already
  // exists.
  if (mode == kModeCreate) {
    accessMode_ = 2;
    handle_ = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } else {
    // Only the low two bits of mode count: 0 opens read-only, 1 write-only, and both 2 and 3
    // read-write.
    accessMode_ = static_cast<int32_t>(mode & 3);
    const int access = accessMode_ == 0 ? O_RDONLY : accessMode_ == 1 ? O_WRONLY : O_RDWR;
    handle_ = open(fileName.c_str(), access | O_CLOEXEC);
  }
  if (handle_ < 0) {
    throw EStreamError(fileName);
  }
}

TZelkFileStream::~TZelkFileStream() {
  if (handle_ >= 0) {
    close(handle_);
  }
}

int64_t TZelkFileStream::CurrentOffset() {
  const off_t offset = lseek(handle_, 0, SEEK_CUR);
  // A failed lseek is reported as offset 0.
  return offset < 0 ? 0 : offset;
}

int64_t TZelkFileStream::Read(void* buffer, int64_t count) {
  if (accessMode_ == 1 || count <= 0) {
    return 0;
  }
  // A negative result from ReadHandleFully is returned as 0 bytes read.
  const int64_t total = std::max<int64_t>(ReadHandleFully(handle_, buffer, count), 0);
  position_ = CurrentOffset();
  return total;
}

int64_t TZelkFileStream::Write(const void* buffer, int64_t count) {
  if (accessMode_ == 0 || count <= 0) {
    return 0;
  }
  const int64_t total = WriteHandleFully(handle_, buffer, count);
  position_ = CurrentOffset();
  return total;
}

int64_t TZelkFileStream::Seek(int64_t position) {
  // A target outside 0..GetSize() skips lseek, so the offset stays where it was and that offset is
  // returned.
  if (position >= 0 && position <= GetSize()) {
    lseek(handle_, position, SEEK_SET);
  }
  position_ = CurrentOffset();
  return position_;
}

int64_t TZelkFileStream::GetPosition() {
  return CurrentOffset();
}

int64_t TZelkFileStream::GetSize() {
  // Finds the size by seeking to the end, then puts the saved offset back so the caller's position
  // is unchanged.
  const off_t saved = lseek(handle_, 0, SEEK_CUR);
  const off_t size = lseek(handle_, 0, SEEK_END);
  lseek(handle_, saved, SEEK_SET);
  return size < 0 ? 0 : size;
}
