/*
 * Wraps a process-private POSIX semaphore and clamps a negative initial count to 0.
 */
#include "base/threading/mulvo_semaphore.h"

#include <cerrno>

TMulvoSemaphore::TMulvoSemaphore(int32_t initialCount, int32_t maximumCount)
    : InitialCount(initialCount), MaximumCount(maximumCount) {
  sem_init(&semaphore_, 0, initialCount > 0 ? static_cast<unsigned>(initialCount) : 0);
}

TMulvoSemaphore::~TMulvoSemaphore() {
  sem_destroy(&semaphore_);
}

TWaitResult TMulvoSemaphore::AcquireCount(int32_t count) {
  if (count < 1) {
    return TWaitResult::Error;
  }
  for (int32_t i = 0; i < count; ++i) {
    int result;
    do {
      result = sem_wait(&semaphore_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      return WaitResultFromPosix(result);
    }
  }
  return TWaitResult::Signaled;
}

int32_t TMulvoSemaphore::ReleaseCount(int32_t count) {
  int32_t released = 0;
  // Stops at the first failed post, so the result can be below count.
  while (released < count && sem_post(&semaphore_) == 0) {
    released++;
  }
  return released;
}
