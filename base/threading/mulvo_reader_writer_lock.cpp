/*
 * Maps the read and write operations onto one pthread rwlock; the Try forms report whether the
 * lock was taken without blocking.
 */
#include "base/threading/mulvo_reader_writer_lock.h"

TMulvoMultipleReaderSingleWriterLock::TMulvoMultipleReaderSingleWriterLock() {
  pthread_rwlock_init(&lock_, nullptr);
}

TMulvoMultipleReaderSingleWriterLock::~TMulvoMultipleReaderSingleWriterLock() {
  pthread_rwlock_destroy(&lock_);
}

void TMulvoMultipleReaderSingleWriterLock::AcquireRead() {
  pthread_rwlock_rdlock(&lock_);
}

bool TMulvoMultipleReaderSingleWriterLock::TryAcquireRead() {
  return pthread_rwlock_tryrdlock(&lock_) == 0;
}

void TMulvoMultipleReaderSingleWriterLock::ReleaseRead() {
  pthread_rwlock_unlock(&lock_);
}

void TMulvoMultipleReaderSingleWriterLock::AcquireWrite() {
  pthread_rwlock_wrlock(&lock_);
}

bool TMulvoMultipleReaderSingleWriterLock::TryAcquireWrite() {
  return pthread_rwlock_trywrlock(&lock_) == 0;
}

void TMulvoMultipleReaderSingleWriterLock::ReleaseWrite() {
  pthread_rwlock_unlock(&lock_);
}

void TMulvoMultipleReaderSingleWriterLock::ReadToWrite() {
  // Unlocking before taking the write lock opens a gap in which another writer may run, so data
  // read under the read lock must be checked again.
  pthread_rwlock_unlock(&lock_);
  pthread_rwlock_wrlock(&lock_);
}

void TMulvoMultipleReaderSingleWriterLock::WriteToRead() {
  // Likewise, a writer may get in before the read lock is granted.
  pthread_rwlock_unlock(&lock_);
  pthread_rwlock_rdlock(&lock_);
}
