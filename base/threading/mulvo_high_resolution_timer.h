#pragma once

#include <cstdint>

// The program's monotonic clock, in ticks of one nanosecond. Every field is
// set by the constructor and never changed afterwards, so one timer may be
// shared by any number of threads without a lock.
class TMulvoHighResolutionTimer {
public:
  TMulvoHighResolutionTimer();

  // Monotonic time in ticks; only differences of two readings mean anything.
  int64_t GetTime() const;
  // Waits until GetTime has advanced by at least delay ticks: sleeps in
  // shrinking quarters while 4 ms or more remain, yields the processor while
  // 2 ms or more remain, and spins for the rest.
  void Sleep(int64_t delay) const;

  double ToFloatSeconds(int64_t ticks) const;
  int64_t FromFloatSeconds(double seconds) const;
  // The conversions to a unit round to nearest by adding half a second's
  // ticks before dividing; those from a unit add half the unit. Products wrap
  // modulo 2^64 and divisions truncate toward zero.
  int64_t ToMilliseconds(int64_t ticks) const;
  int64_t FromMilliseconds(int64_t milliseconds) const;
  int64_t ToMicroseconds(int64_t ticks) const;
  int64_t FromMicroseconds(int64_t microseconds) const;
  int64_t ToNanoseconds(int64_t ticks) const;
  int64_t FromNanoseconds(int64_t nanoseconds) const;

  const int64_t Frequency;
  const int32_t FrequencyShift;
  const int64_t MillisecondInterval;
  const int64_t TwoMillisecondsInterval;
  const int64_t FourMillisecondsInterval;
  const int64_t QuarterSecondInterval;
  const int64_t MinuteInterval;
  const int64_t HourInterval;

private:
  int64_t ToUnit(int64_t ticks, int64_t unitsPerSecond) const;
  int64_t FromUnit(int64_t units, int64_t unitsPerSecond) const;
};
