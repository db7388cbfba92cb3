#pragma once

#include <cstdint>

#include "base/threading/read_write_sync.h"

// A spinning reader-writer lock on one 32-bit word: readers count in steps
// of 2 and bit 0 is the writer flag. 0 is free, 2n is n readers, 1 is one
// writer, 2n + 1 a writer waiting for n readers to leave. A waiting writer
// keeps new readers out, so writers are not starved.
//
// The routines work on any caller-owned state word.
void ReaderWriterSpinLockAcquireRead(int32_t& state);
bool ReaderWriterSpinLockTryAcquireRead(int32_t& state);
void ReaderWriterSpinLockReleaseRead(int32_t& state);
void ReaderWriterSpinLockAcquireWrite(int32_t& state);
bool ReaderWriterSpinLockTryAcquireWrite(int32_t& state);
void ReaderWriterSpinLockReleaseWrite(int32_t& state);
void ReaderWriterSpinLockReadToWrite(int32_t& state);
void ReaderWriterSpinLockWriteToRead(int32_t& state);

class TMulvoMultipleReaderSingleWriterSpinLock : public IReadWriteSync {
public:
  void AcquireRead() { ReaderWriterSpinLockAcquireRead(State); }
  bool TryAcquireRead() { return ReaderWriterSpinLockTryAcquireRead(State); }
  void ReleaseRead() { ReaderWriterSpinLockReleaseRead(State); }
  void AcquireWrite() { ReaderWriterSpinLockAcquireWrite(State); }
  bool TryAcquireWrite() { return ReaderWriterSpinLockTryAcquireWrite(State); }
  void ReleaseWrite() { ReaderWriterSpinLockReleaseWrite(State); }
  void ReadToWrite() { ReaderWriterSpinLockReadToWrite(State); }
  void WriteToRead() { ReaderWriterSpinLockWriteToRead(State); }

  void BeginRead() override { AcquireRead(); }
  void EndRead() override { ReleaseRead(); }
  bool BeginWrite() override {
    AcquireWrite();
    return true;
  }
  void EndWrite() override { ReleaseWrite(); }

  int32_t State = 0;
};
