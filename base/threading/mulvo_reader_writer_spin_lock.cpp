/*
 * Implements the spin lock with compare-exchange loops on the state word, yielding between
 * attempts; readers and the writer flag share that one word.
 */
#include "base/threading/mulvo_reader_writer_spin_lock.h"

#include "base/threading/mulvo_interlocked.h"

namespace {

bool TryAddReader(int32_t& state) {
  // Masking bit 0 makes the exchange fail while a writer holds or waits. State 4 gives expected 4
  // and becomes 6, but state 5 also gives expected 4, so the exchange fails.
  const int32_t expected = TMulvoInterlocked::Read(state) & ~1;
  return TMulvoInterlocked::CompareExchange(state, expected + 2, expected) == expected;
}

bool TrySetWriterFlag(int32_t& state) {
  const int32_t expected = TMulvoInterlocked::Read(state) & ~1;
  return TMulvoInterlocked::CompareExchange(state, expected | 1, expected) == expected;
}

}  // namespace

void ReaderWriterSpinLockAcquireRead(int32_t& state) {
  while (!TryAddReader(state)) {
    TMulvoInterlocked::Yield();
  }
}

bool ReaderWriterSpinLockTryAcquireRead(int32_t& state) {
  return TryAddReader(state);
}

void ReaderWriterSpinLockReleaseRead(int32_t& state) {
  TMulvoInterlocked::Add(state, -2);
}

void ReaderWriterSpinLockAcquireWrite(int32_t& state) {
  while (!TrySetWriterFlag(state)) {
    TMulvoInterlocked::Yield();
  }
  // The flag is now set, so wait for the readers counted in the higher bits to leave until only
  // the flag remains.
  while (TMulvoInterlocked::Read(state) != 1) {
    TMulvoInterlocked::Yield();
  }
}

bool ReaderWriterSpinLockTryAcquireWrite(int32_t& state) {
  return TMulvoInterlocked::CompareExchange(state, 1, 0) == 0;
}

void ReaderWriterSpinLockReleaseWrite(int32_t& state) {
  TMulvoInterlocked::Exchange(state, 0);
}

void ReaderWriterSpinLockReadToWrite(int32_t& state) {
  ReaderWriterSpinLockReleaseRead(state);
  ReaderWriterSpinLockAcquireWrite(state);
}

void ReaderWriterSpinLockWriteToRead(int32_t& state) {
  // Overwrites the writer's 1 with 2, meaning one reader (the caller), with no gap in between.
  TMulvoInterlocked::Exchange(state, 2);
}
