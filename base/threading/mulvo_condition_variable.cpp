/*
 * Wraps a POSIX mutex and a condition variable whose clock is set to CLOCK_MONOTONIC, so Wait's
 * deadline from MonotonicDeadline is measured on the same clock. The lock class lets the variable
 * use its mutex as a friend. Callers hold that lock around Wait and check their condition again
 * after it returns.
 */
#include "base/threading/mulvo_condition_variable.h"

TMulvoConditionVariableLock::TMulvoConditionVariableLock() {
  pthread_mutex_init(&mutex_, nullptr);
}

TMulvoConditionVariableLock::~TMulvoConditionVariableLock() {
  pthread_mutex_destroy(&mutex_);
}

void TMulvoConditionVariableLock::Acquire() {
  pthread_mutex_lock(&mutex_);
}

void TMulvoConditionVariableLock::Release() {
  pthread_mutex_unlock(&mutex_);
}

TMulvoConditionVariable::TMulvoConditionVariable() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Without this setting the timed wait would measure the deadline against CLOCK_REALTIME.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&condition_, &attributes);
  pthread_condattr_destroy(&attributes);
}

TMulvoConditionVariable::~TMulvoConditionVariable() {
  pthread_cond_destroy(&condition_);
}

TWaitResult TMulvoConditionVariable::Wait(TMulvoConditionVariableLock& lock, uint32_t timeoutMs) {
  if (timeoutMs == kInfiniteTimeout) {
    return WaitResultFromPosix(pthread_cond_wait(&condition_, &lock.mutex_));
  }
  const timespec deadline = MonotonicDeadline(timeoutMs);
  return WaitResultFromPosix(pthread_cond_timedwait(&condition_, &lock.mutex_, &deadline));
}

void TMulvoConditionVariable::Signal() {
  pthread_cond_signal(&condition_);
}

void TMulvoConditionVariable::Broadcast() {
  pthread_cond_broadcast(&condition_);
}
