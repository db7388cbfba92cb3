/*
 * Tracks a count under lock_ that AcquireCount raises, up to MaximumCount, and ReleaseCount
 * lowers, down to zero. The release that reaches zero broadcasts condition_, and WaitForZero
 * sleeps on it under the same lock.
 */
#include "base/threading/mulvo_inverted_semaphore.h"

#include <algorithm>

TMulvoInvertedSemaphore::TMulvoInvertedSemaphore(int32_t initialCount, int32_t maximumCount)
    : InitialCount(initialCount), MaximumCount(maximumCount), currentCount_(initialCount) {}

void TMulvoInvertedSemaphore::Acquire() {
  int32_t newCount;
  AcquireCount(1, newCount);
}

void TMulvoInvertedSemaphore::Release() {
  int32_t newCount;
  ReleaseCount(1, newCount);
}

int32_t TMulvoInvertedSemaphore::AcquireCount(int32_t count, int32_t& newCount) {
  lock_.Acquire();
  int32_t taken = 0;
  if (count > 0) {
    // With current 8, maximum 10 and count 5, taken is 2 and the count ends at 10.
    taken = currentCount_ + count < MaximumCount ? count : MaximumCount - currentCount_;
    currentCount_ += taken;
  }
  newCount = currentCount_;
  lock_.Release();
  return taken;
}

int32_t TMulvoInvertedSemaphore::ReleaseCount(int32_t count, int32_t& newCount) {
  lock_.Acquire();
  int32_t released = 0;
  if (count > 0) {
    // With current 3 and count 5, released is 3 and the count reaches 0, which wakes every waiter.
    released = std::min(count, currentCount_);
    currentCount_ -= released;
    if (currentCount_ == 0) {
      condition_.Broadcast();
    }
  }
  newCount = currentCount_;
  lock_.Release();
  return released;
}

TWaitResult TMulvoInvertedSemaphore::WaitForZero(uint32_t timeoutMs) {
  lock_.Acquire();
  TWaitResult result = TWaitResult::Signaled;
  while (currentCount_ != 0) {
    result = condition_.Wait(lock_, timeoutMs);
    // An infinite wait stops early only on Abandoned or Error; any other result goes round again
    // and re-checks the count. A finite wait stops on any result but Signaled, and each Wait gets
    // the full timeoutMs.
    if (timeoutMs == kInfiniteTimeout) {
      if (result == TWaitResult::Abandoned || result == TWaitResult::Error) {
        break;
      }
    } else if (result != TWaitResult::Signaled) {
      break;
    }
  }
  // A count already at zero overrides a failed wait's result.
  if (currentCount_ == 0) {
    result = TWaitResult::Signaled;
  }
  lock_.Release();
  return result;
}

int32_t TMulvoInvertedSemaphore::CurrentCount() {
  lock_.Acquire();
  const int32_t count = currentCount_;
  lock_.Release();
  return count;
}
