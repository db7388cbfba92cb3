#pragma once

#include <cstdint>
#include <pthread.h>

#include "base/threading/monotonic_deadline.h"
#include "base/threading/synchro_object.h"
#include "base/threading/wait_result.h"

// The mutex that a TMulvoConditionVariable waits with.
class TMulvoConditionVariableLock : public TSynchroObject {
public:
  TMulvoConditionVariableLock();
  ~TMulvoConditionVariableLock() override;

  void Acquire() override;
  void Release() override;

private:
  friend class TMulvoConditionVariable;
  pthread_mutex_t mutex_;
};

class TMulvoConditionVariable {
public:
  TMulvoConditionVariable();
  TMulvoConditionVariable(const TMulvoConditionVariable&) = delete;
  TMulvoConditionVariable& operator=(const TMulvoConditionVariable&) = delete;
  ~TMulvoConditionVariable();

  // The caller holds lock. timeoutMs in milliseconds, kInfiniteTimeout for
  // no limit; the limit is measured on the monotonic clock.
  TWaitResult Wait(TMulvoConditionVariableLock& lock, uint32_t timeoutMs);
  void Signal();
  void Broadcast();

private:
  pthread_cond_t condition_;
};
