/*
 * Implements the 16-byte compare-and-exchange with lock cmpxchg16b and builds the tagged-pointer
 * Read and Write on it. Read is an exchange that stores nothing new, and Write retries with each
 * value it finds until its exchange succeeds. Thread sanitizer builds announce the exchange as a
 * release followed by an acquire on the target.
 */
#include "base/threading/mulvo_interlocked.h"

#include <cstring>
#include <sys/select.h>

#if defined(__SANITIZE_THREAD__)
// The 16-byte exchange is an instruction the thread sanitizer cannot see, so
// it is told that the exchange orders memory like every other atomic here.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

TMulvoInt128Record TMulvoInterlocked::CompareExchange(TMulvoInt128Record& target,
                                                      TMulvoInt128Record newValue,
                                                      TMulvoInt128Record comparand) {
  uint64_t low = comparand.Low;
  uint64_t high = comparand.High;
#if defined(__SANITIZE_THREAD__)
  __tsan_release(&target);
#endif
  // cmpxchg16b compares RDX:RAX with the 16 bytes at target. When they are equal it stores
  // RCX:RBX, and otherwise it loads the target into RDX:RAX, so low and high hold the old value
  // either way. The target must be 16-byte aligned.
  asm volatile("lock cmpxchg16b %0"
               : "+m"(target), "+a"(low), "+d"(high)
               : "b"(newValue.Low), "c"(newValue.High)
               : "memory", "cc");
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(&target);
#endif
  return TMulvoInt128Record{low, high};
}

TMulvoTaggedPointer TMulvoInterlocked::CompareExchange(TMulvoTaggedPointer& target,
                                                       TMulvoTaggedPointer newValue,
                                                       TMulvoTaggedPointer comparand) {
  static_assert(sizeof(TMulvoTaggedPointer) == sizeof(TMulvoInt128Record));
  TMulvoInt128Record wideNew;
  TMulvoInt128Record wideComparand;
  // Padding is zeroed on both sides, so values stored through here carry none and the comparison
  // turns on Pointer and Tag.
  newValue.Padding = 0;
  comparand.Padding = 0;
  // memcpy moves the bytes between the two types without type-punned access.
  std::memcpy(&wideNew, &newValue, sizeof wideNew);
  std::memcpy(&wideComparand, &comparand, sizeof wideComparand);
  const TMulvoInt128Record old =
      CompareExchange(*reinterpret_cast<TMulvoInt128Record*>(&target), wideNew, wideComparand);
  TMulvoTaggedPointer result;
  std::memcpy(&result, &old, sizeof result);
  return result;
}

TMulvoTaggedPointer TMulvoInterlocked::Read(TMulvoTaggedPointer& target) {
  // An exchange of zero for zero changes nothing and returns the whole
  // current value at once.
  return CompareExchange(target, TMulvoTaggedPointer{}, TMulvoTaggedPointer{});
}

void TMulvoInterlocked::Write(TMulvoTaggedPointer& target, TMulvoTaggedPointer value) {
  TMulvoTaggedPointer seen = Read(target);
  for (;;) {
    const TMulvoTaggedPointer found = CompareExchange(target, value, seen);
    if (found == seen) {
      return;
    }
    seen = found;
  }
}

void TMulvoInterlocked::SelectYield() {
  timeval timeout{0, 0};
  select(0, nullptr, nullptr, nullptr, &timeout);
}
