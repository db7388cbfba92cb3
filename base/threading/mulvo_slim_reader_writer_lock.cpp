/*
 * Uses only the write side of a pthread rwlock, so every Acquire is exclusive and TryAcquire fails
 * while the lock has any holder.
 */
#include "base/threading/mulvo_slim_reader_writer_lock.h"

TMulvoSlimReaderWriterLock::TMulvoSlimReaderWriterLock() {
  pthread_rwlock_init(&lock_, nullptr);
}

TMulvoSlimReaderWriterLock::~TMulvoSlimReaderWriterLock() {
  pthread_rwlock_destroy(&lock_);
}

void TMulvoSlimReaderWriterLock::Acquire() {
  pthread_rwlock_wrlock(&lock_);
}

bool TMulvoSlimReaderWriterLock::TryAcquire() {
  return pthread_rwlock_trywrlock(&lock_) == 0;
}

void TMulvoSlimReaderWriterLock::Release() {
  pthread_rwlock_unlock(&lock_);
}
