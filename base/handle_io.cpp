/*
 * Repeats read and write calls on a file handle until the whole count has been moved.
 */
#include "base/handle_io.h"

#include <cerrno>
#include <unistd.h>

int64_t ReadHandleFully(int handle, void* buffer, int64_t count) {
  int64_t total = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (total < count) {
    const ssize_t n = read(handle, bytes + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // An error after some bytes have arrived is reported as a short count, so the caller still
      // gets the bytes already read.
      return total > 0 ? total : -1;
    }
    if (n == 0) {
      break;
    }
    total += n;
  }
  return total;
}

int64_t WriteHandleFully(int handle, const void* buffer, int64_t count) {
  int64_t total = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (total < count) {
    const ssize_t n = write(handle, bytes + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // An error and a zero-byte write both end the loop; the caller gets the count written so far
    // and never -1.
    if (n <= 0) {
      break;
    }
    total += n;
  }
  return total;
}
