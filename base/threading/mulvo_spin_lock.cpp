/*
 * Maps Acquire, TryAcquire and Release onto a process-private pthread spin lock; TryAcquire
 * reports success without spinning.
 */
#include "base/threading/mulvo_spin_lock.h"

TMulvoSpinLock::TMulvoSpinLock() {
  pthread_spin_init(&lock_, PTHREAD_PROCESS_PRIVATE);
}

TMulvoSpinLock::~TMulvoSpinLock() {
  pthread_spin_destroy(&lock_);
}

void TMulvoSpinLock::Acquire() {
  pthread_spin_lock(&lock_);
}

bool TMulvoSpinLock::TryAcquire() {
  return pthread_spin_trylock(&lock_) == 0;
}

void TMulvoSpinLock::Release() {
  pthread_spin_unlock(&lock_);
}
