/*
 * Wraps a POSIX barrier. A count of zero becomes one, because pthread_barrier_init rejects zero,
 * and each Wait then returns at once.
 */
#include "base/threading/mulvo_barrier.h"

TMulvoBarrier::TMulvoBarrier(uint32_t count) {
  pthread_barrier_init(&barrier_, nullptr, count > 0 ? count : 1);
}

TMulvoBarrier::~TMulvoBarrier() {
  pthread_barrier_destroy(&barrier_);
}

bool TMulvoBarrier::Wait() {
  return pthread_barrier_wait(&barrier_) == PTHREAD_BARRIER_SERIAL_THREAD;
}
