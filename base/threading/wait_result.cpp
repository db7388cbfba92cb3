/*
 * Translates a POSIX wait return code into a TWaitResult, as the header describes.
 */
#include "base/threading/wait_result.h"

#include <cerrno>

TWaitResult WaitResultFromPosix(int result) {
  switch (result) {
    case 0: return TWaitResult::Signaled;
    case ETIMEDOUT: return TWaitResult::Timeout;
    case EINVAL: return TWaitResult::Abandoned;
    default: return TWaitResult::Error;
  }
}
