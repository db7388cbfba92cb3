#pragma once

#include <cstdint>
#include <semaphore.h>

#include "base/threading/synchro_object.h"
#include "base/threading/wait_result.h"

// A counting semaphore. MaximumCount is kept for the caller; it is not
// enforced.
class TMulvoSemaphore : public TSynchroObject {
public:
  TMulvoSemaphore(int32_t initialCount, int32_t maximumCount);
  ~TMulvoSemaphore() override;

  void Acquire() override { AcquireCount(1); }
  void Release() override { ReleaseCount(1); }
  // Takes count units one by one; a count below 1 is an error.
  TWaitResult AcquireCount(int32_t count);
  // Returns the number of units actually given back.
  int32_t ReleaseCount(int32_t count);

  const int32_t InitialCount;
  const int32_t MaximumCount;

private:
  sem_t semaphore_;
};
