/*
 * Adds a millisecond time-out to the current CLOCK_MONOTONIC reading, carrying nanoseconds of one
 * second or more into the seconds.
 */
#include "base/threading/monotonic_deadline.h"

timespec MonotonicDeadline(uint32_t timeoutMs) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}
