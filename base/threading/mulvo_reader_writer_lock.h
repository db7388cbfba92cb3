#pragma once

#include <pthread.h>

#include "base/threading/read_write_sync.h"

// A blocking reader-writer lock. The two conversions give the lock up and
// take it again, so another thread may hold it in between.
class TMulvoMultipleReaderSingleWriterLock : public IReadWriteSync {
public:
  TMulvoMultipleReaderSingleWriterLock();
  TMulvoMultipleReaderSingleWriterLock(const TMulvoMultipleReaderSingleWriterLock&) = delete;
  TMulvoMultipleReaderSingleWriterLock& operator=(const TMulvoMultipleReaderSingleWriterLock&) = delete;
  ~TMulvoMultipleReaderSingleWriterLock() override;

  void AcquireRead();
  bool TryAcquireRead();
  void ReleaseRead();
  void AcquireWrite();
  bool TryAcquireWrite();
  void ReleaseWrite();
  void ReadToWrite();
  void WriteToRead();

  void BeginRead() override { AcquireRead(); }
  void EndRead() override { ReleaseRead(); }
  bool BeginWrite() override {
    AcquireWrite();
    return true;
  }
  void EndWrite() override { ReleaseWrite(); }

private:
  pthread_rwlock_t lock_;
};
