/*
 * Wraps a POSIX file handle as a TStream. The constructor opens the file in the requested mode and
 * throws on failure, reads and writes go through the whole-buffer helpers, and the destructor
 * closes the handle.
 */
#include "base/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/handle_io.h"
#include "base/stream_error.h"

TFileStream::TFileStream(const std::string& fileName, TMode mode) : fileName_(fileName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    // Create truncates an existing file and opens it for reading as well as writing; the 0666
    // permissions are reduced by the process umask.
    case TMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TMode::OpenRead: flags |= O_RDONLY; break;
    case TMode::OpenWrite: flags |= O_WRONLY; break;
    case TMode::OpenReadWrite: flags |= O_RDWR; break;
  }
  handle_ = open(fileName.c_str(), flags, 0666);
  if (handle_ < 0) {
    throw EStreamError(mode == TMode::Create ? "Cannot create file " + fileName
                                             : "Cannot open file " + fileName);
  }
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) {
    close(handle_);
  }
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ftruncate(handle_, newSize) != 0) {
    throw EStreamError("Cannot set the size of " + fileName_);
  }
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  return ReadHandleFully(handle_, buffer, count);
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  return WriteHandleFully(handle_, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  // Any origin other than 1 or 2 counts as 0, from the beginning.
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  const off_t result = lseek(handle_, offset, whence);
  if (result < 0) {
    // A failed seek leaves the position where it was, and that current position is returned in
    // place of an error.
    return lseek(handle_, 0, SEEK_CUR);
  }
  return result;
}
