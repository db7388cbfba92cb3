#pragma once

#include <cstdint>

#include "base/threading/mulvo_condition_variable.h"
#include "base/threading/synchro_object.h"
#include "base/threading/wait_result.h"

// A counter of outstanding work that others wait to see drop to zero:
// acquiring raises CurrentCount up to MaximumCount, releasing lowers it, and
// reaching zero wakes every WaitForZero.
class TMulvoInvertedSemaphore : public TSynchroObject {
public:
  TMulvoInvertedSemaphore(int32_t initialCount, int32_t maximumCount);

  void Acquire() override;
  void Release() override;
  // Both return how much was taken or given back; newCount receives the
  // count afterwards.
  int32_t AcquireCount(int32_t count, int32_t& newCount);
  int32_t ReleaseCount(int32_t count, int32_t& newCount);
  TWaitResult WaitForZero(uint32_t timeoutMs = kInfiniteTimeout);
  int32_t CurrentCount();

  const int32_t InitialCount;
  const int32_t MaximumCount;

private:
  int32_t currentCount_;
  TMulvoConditionVariableLock lock_;
  TMulvoConditionVariable condition_;
};
