/*
 * Builds an auto-reset event from a mutex, a monotonic-clock condition variable and a flag that
 * SetEvent and WaitFor change under the mutex. A signal wakes one waiter, and that waiter clears
 * the flag.
 */
#include "base/threading/mulvo_event.h"

TMulvoEvent::TMulvoEvent() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&condition_, &attributes);
  pthread_condattr_destroy(&attributes);
}

TMulvoEvent::~TMulvoEvent() {
  pthread_cond_destroy(&condition_);
  pthread_mutex_destroy(&mutex_);
}

void TMulvoEvent::SetEvent() {
  pthread_mutex_lock(&mutex_);
  signaled_ = true;
  pthread_cond_signal(&condition_);
  pthread_mutex_unlock(&mutex_);
}

void TMulvoEvent::ResetEvent() {
  pthread_mutex_lock(&mutex_);
  signaled_ = false;
  pthread_mutex_unlock(&mutex_);
}

TWaitResult TMulvoEvent::WaitFor(uint32_t timeoutMs) {
  const timespec deadline = MonotonicDeadline(timeoutMs);
  int result = 0;
  pthread_mutex_lock(&mutex_);
  // Loops over spurious wake-ups. A non-zero result, such as a time-out, ends the wait.
  while (!signaled_ && result == 0) {
    result = timeoutMs == kInfiniteTimeout ? pthread_cond_wait(&condition_, &mutex_)
                                           : pthread_cond_timedwait(&condition_, &mutex_, &deadline);
  }
  // A signal that arrived together with the time-out still counts as success and is consumed.
  if (signaled_) {
    signaled_ = false;
    result = 0;
  }
  pthread_mutex_unlock(&mutex_);
  return WaitResultFromPosix(result);
}
