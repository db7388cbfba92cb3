/*
 * Reads CLOCK_MONOTONIC as nanosecond ticks and converts ticks to and from seconds, milliseconds,
 * microseconds and nanoseconds. Frequency is fixed at 10^9 and FrequencyShift at 0, so GetTime
 * returns plain nanoseconds, and the interval fields derive from that frequency. Sleep combines
 * nanosleep, sched_yield and busy polling of GetTime.
 */
#include "base/threading/mulvo_high_resolution_timer.h"

#include <cmath>
#include <limits>
#include <sched.h>
#include <time.h>

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

int64_t Wrap(uint64_t value) {
  return static_cast<int64_t>(value);
}

}  // namespace

TMulvoHighResolutionTimer::TMulvoHighResolutionTimer()
    : Frequency(kNanosecondsPerSecond),
      FrequencyShift(0),
      MillisecondInterval((Frequency + 500) / 1000),
      TwoMillisecondsInterval((Frequency + 250) / 500),
      FourMillisecondsInterval((Frequency + 125) / 250),
      QuarterSecondInterval((Frequency + 2) / 4),
      MinuteInterval(Frequency * 60),
      HourInterval(Frequency * 3600) {}

int64_t TMulvoHighResolutionTimer::GetTime() const {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nanoseconds =
      static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec);
  // Shifting a 64-bit value by 64 or more is undefined, so such a shift reads as 0.
  if (FrequencyShift >= 64) {
    return 0;
  }
  return Wrap(nanoseconds >> FrequencyShift);
}

void TMulvoHighResolutionTimer::Sleep(int64_t delay) const {
  if (delay <= 0) {
    return;
  }
  int64_t now = GetTime();
  const int64_t end = now + delay;
  // Sleeps a rounded quarter of what remains until less than 4 ms is left. With 10 ms left it
  // sleeps 2.5 ms, and with the 7.5 ms then left it sleeps 1.875 ms.
  for (int64_t remaining = end - now; remaining >= FourMillisecondsInterval; remaining = end - now) {
    const int64_t part = (remaining + 2) >> 2;
    if (part <= 0) {
      break;
    }
    const timespec request{static_cast<time_t>(part / kNanosecondsPerSecond),
                           static_cast<long>(part % kNanosecondsPerSecond)};
    // An interrupted sleep just ends early; the loop measures again.
    nanosleep(&request, nullptr);
    now = GetTime();
  }
  while (now + TwoMillisecondsInterval < end) {
    sched_yield();
    now = GetTime();
  }
  while (now < end) {
    now = GetTime();
  }
}

double TMulvoHighResolutionTimer::ToFloatSeconds(int64_t ticks) const {
  // A zero Frequency gives 0 instead of a division by zero.
  return Frequency == 0 ? 0.0 : static_cast<double>(ticks) / static_cast<double>(Frequency);
}

int64_t TMulvoHighResolutionTimer::FromFloatSeconds(double seconds) const {
  if (Frequency == 0 || std::isnan(seconds)) {
    return 0;
  }
  // Computed in long double and truncated toward zero, so 1.5e-9 seconds gives 1 tick.
  const long double ticks = std::trunc(static_cast<long double>(Frequency) * seconds);
  // Out-of-range values saturate instead of being undefined.
  if (ticks >= static_cast<long double>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  if (ticks <= static_cast<long double>(std::numeric_limits<int64_t>::min())) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(ticks);
}

int64_t TMulvoHighResolutionTimer::ToUnit(int64_t ticks, int64_t unitsPerSecond) const {
  // When the rates are equal, as for nanoseconds, the ticks pass through unchanged.
  if (Frequency == unitsPerSecond) {
    return ticks;
  }
  // Adding half a second's ticks before dividing rounds to nearest. 1,499,999 ticks give
  // (1,499,999,000 + 500,000,000) / 10^9 = 1 ms, and 1,500,000 ticks give 2.
  const uint64_t half = static_cast<uint64_t>(Frequency + 1) >> 1;
  return Wrap(static_cast<uint64_t>(ticks) * static_cast<uint64_t>(unitsPerSecond) + half) / Frequency;
}

int64_t TMulvoHighResolutionTimer::FromUnit(int64_t units, int64_t unitsPerSecond) const {
  if (Frequency == unitsPerSecond) {
    return units;
  }
  // Adds half of the unit: 3 ms give (3,000,000,000 + 500) / 1000 = 3,000,000 ticks.
  const uint64_t half = static_cast<uint64_t>(unitsPerSecond / 2);
  return Wrap(static_cast<uint64_t>(units) * static_cast<uint64_t>(Frequency) + half) / unitsPerSecond;
}

int64_t TMulvoHighResolutionTimer::ToMilliseconds(int64_t ticks) const {
  return ToUnit(ticks, 1000);
}

int64_t TMulvoHighResolutionTimer::FromMilliseconds(int64_t milliseconds) const {
  return FromUnit(milliseconds, 1000);
}

int64_t TMulvoHighResolutionTimer::ToMicroseconds(int64_t ticks) const {
  return ToUnit(ticks, 1000000);
}

int64_t TMulvoHighResolutionTimer::FromMicroseconds(int64_t microseconds) const {
  return FromUnit(microseconds, 1000000);
}

int64_t TMulvoHighResolutionTimer::ToNanoseconds(int64_t ticks) const {
  return ToUnit(ticks, kNanosecondsPerSecond);
}

int64_t TMulvoHighResolutionTimer::FromNanoseconds(int64_t nanoseconds) const {
  return FromUnit(nanoseconds, kNanosecondsPerSecond);
}
