/*
 * Checks the high-resolution timer: its tick fields, its rounding conversions, monotonic reads
 * across threads, and Sleep accuracy. The expected values imply a nanosecond tick, so the
 * frequency is 1e9 with a shift of 0, and every interval field is a plain count of nanoseconds. A
 * TCase table ties each tick count to its rounded millisecond and microsecond values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "base/threading/mulvo_high_resolution_timer.h"

namespace {

TEST(MulvoHighResolutionTimer, FieldsForTheNanosecondTick) {
  const TMulvoHighResolutionTimer timer;
  // One tick is one nanosecond, so no shift is needed and each interval is its length in
  // nanoseconds.
  EXPECT_EQ(timer.Frequency, 1000000000);
  EXPECT_EQ(timer.FrequencyShift, 0);
  EXPECT_EQ(timer.MillisecondInterval, 1000000);
  EXPECT_EQ(timer.TwoMillisecondsInterval, 2000000);
  EXPECT_EQ(timer.FourMillisecondsInterval, 4000000);
  EXPECT_EQ(timer.QuarterSecondInterval, 250000000);
  EXPECT_EQ(timer.MinuteInterval, 60000000000);
  EXPECT_EQ(timer.HourInterval, 3600000000000);
}

TEST(MulvoHighResolutionTimer, ConversionsRoundAtTheEdges) {
  const TMulvoHighResolutionTimer timer;
  struct TCase {
    int64_t ticks;
    int64_t milliseconds;
    int64_t microseconds;
  };
  // Half a unit rounds up; just below half rounds down. Negative tick counts
  // divide toward zero after the half is added.
  const std::vector<TCase> cases = {
      {0, 0, 0},
      {499999, 0, 500},
      {500000, 1, 500},
      {1499999, 1, 1500},
      {1500000, 2, 1500},
      {1499, 0, 1},
      {1500, 0, 2},
      {499, 0, 0},
      {500, 0, 1},
      {-1500000, -1, -1499},
      {-2500000, -2, -2499},
      {9000000000000, 9000000, 9000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timer.ToMilliseconds(c.ticks), c.milliseconds) << c.ticks;
    EXPECT_EQ(timer.ToMicroseconds(c.ticks), c.microseconds) << c.ticks;
    // With a nanosecond tick, the nanosecond conversions are identity in both directions.
    EXPECT_EQ(timer.ToNanoseconds(c.ticks), c.ticks);
    EXPECT_EQ(timer.FromNanoseconds(c.ticks), c.ticks);
  }
  EXPECT_EQ(timer.FromMilliseconds(3), 3000000);
  // The half unit is added before a division that truncates toward zero.
  EXPECT_EQ(timer.FromMilliseconds(-3), -2999999);
  EXPECT_EQ(timer.FromMicroseconds(7), 7000);
  EXPECT_EQ(timer.ToFloatSeconds(500000000), 0.5);
  EXPECT_EQ(timer.FromFloatSeconds(0.5), 500000000);
  // The float conversion rounds too: about -1000000001.9 plus 0.5 truncates to -1000000001.
  EXPECT_EQ(timer.FromFloatSeconds(-1.0000000019), -1000000001);
  // Out-of-range seconds saturate at the int64 limits instead of wrapping.
  EXPECT_EQ(timer.FromFloatSeconds(1e30), INT64_MAX);
  EXPECT_EQ(timer.FromFloatSeconds(-1e30), INT64_MIN);
}

TEST(MulvoHighResolutionTimer, NeverRunsBackwardsOnAnyThread) {
  const TMulvoHighResolutionTimer timer;
  std::vector<std::thread> threads;
  std::vector<bool> monotonic(4, true);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int64_t last = timer.GetTime();
      for (int i = 0; i < 100000; ++i) {
        const int64_t now = timer.GetTime();
        // Each thread keeps its own flag, so the threads never write the same element.
        if (now < last) {
          monotonic[t] = false;
        }
        last = now;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (bool m : monotonic) {
    EXPECT_TRUE(m);
  }
}

TEST(MulvoHighResolutionTimer, SleepReachesTheDeadlineInEveryPhase) {
  const TMulvoHighResolutionTimer timer;
  // Delays of 1, 3 and 30 ms. Each must never end early and must overrun by less than 200 ms.
  for (int64_t delay : {int64_t{1000000}, int64_t{3000000}, int64_t{30000000}}) {
    const int64_t start = timer.GetTime();
    timer.Sleep(delay);
    const int64_t elapsed = timer.GetTime() - start;
    EXPECT_GE(elapsed, delay);
    EXPECT_LT(elapsed, delay + 200000000);
  }
  const int64_t start = timer.GetTime();
  timer.Sleep(0);
  timer.Sleep(-5000000000);
  // Zero and negative delays must return at once, taking under 1 ms together.
  EXPECT_LT(timer.GetTime() - start, 1000000);
}

}  // namespace
