#include "base/threading/mulvo_interlocked.h"

#include <cstring>
#include <sys/select.h>

TMulvoInt128Record TMulvoInterlocked::CompareExchange(TMulvoInt128Record& target,
                                                      TMulvoInt128Record newValue,
                                                      TMulvoInt128Record comparand) {
  uint64_t low = comparand.Low;
  uint64_t high = comparand.High;
  asm volatile("lock cmpxchg16b %0"
               : "+m"(target), "+a"(low), "+d"(high)
               : "b"(newValue.Low), "c"(newValue.High)
               : "memory", "cc");
  return TMulvoInt128Record{low, high};
}

TMulvoTaggedPointer TMulvoInterlocked::CompareExchange(TMulvoTaggedPointer& target,
                                                       TMulvoTaggedPointer newValue,
                                                       TMulvoTaggedPointer comparand) {
  static_assert(sizeof(TMulvoTaggedPointer) == sizeof(TMulvoInt128Record));
  TMulvoInt128Record wideNew;
  TMulvoInt128Record wideComparand;
  newValue.Padding = 0;
  comparand.Padding = 0;
  std::memcpy(&wideNew, &newValue, sizeof wideNew);
  std::memcpy(&wideComparand, &comparand, sizeof wideComparand);
  const TMulvoInt128Record old =
      CompareExchange(*reinterpret_cast<TMulvoInt128Record*>(&target), wideNew, wideComparand);
  TMulvoTaggedPointer result;
  std::memcpy(&result, &old, sizeof result);
  return result;
}

void TMulvoInterlocked::SelectYield() {
  timeval timeout{0, 0};
  select(0, nullptr, nullptr, nullptr, &timeout);
}
