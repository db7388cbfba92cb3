/*
 * Checks how samples are laid out for playback, and a few low-level helpers. SetSample stores a
 * prepared copy of each sample: separate left and right planes with 4096 frames of padding on each
 * side. The copy holds a single frame on both sides, validates the loop points, and wraps or
 * crossfades into the loop. Further tests cover resampler table selection by step, the processor's
 * floating-point mode, dot product, aligned allocation and BesselI0.
 */
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/numeric_helpers.h"
#include "engine/prepare_sample.h"
#include "engine/sinc_table.h"
#include "tests/engine/core/test_song.h"

namespace {

// Frame i holds i on the left and −i on the right, so any prepared value tells which source frame
// it came from.
std::vector<float> Ramp(int frames) {
  std::vector<float> data(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    data[2 * i] = float(i);
    data[2 * i + 1] = -float(i);
  }
  return data;
}

}  // namespace

TEST(PrepareSample, OneFrameIsHeldOnBothSides) {
  TTestSong song;
  const TJovraTrackerInstrument& instrument = song.SetSample(1, {0.75f, -0.5f}, 8363, 0, 0, 1);
  const float* left = instrument.PreparedLeft;
  // For one frame, each plane is 4096 + 1 + 4096 = 8193 floats, with the frame at index 4096.
  EXPECT_EQ(instrument.PreparedRight, left + 8193);
  EXPECT_EQ(left[4096], 0.75f);
  EXPECT_EQ(instrument.PreparedRight[4096], -0.5f);
  // The single frame is repeated for 1023 frames on each side, and the 1024th is zero.
  EXPECT_EQ(left[4096 - 1023], 0.75f);
  EXPECT_EQ(left[4096 - 1024], 0.0f);
  EXPECT_EQ(left[4096 + 1023], 0.75f);
  EXPECT_EQ(left[4096 + 1024], 0.0f);
}

TEST(PrepareSample, LoopPointsAreValidated) {
  struct TCase {
    int32_t loopStart, loopEnd;
    bool loopKept;
    int32_t expectedStart, expectedEnd;
  };
  // The sample has 5000 frames: an end before the start drops the loop, an end past the sample is
  // cut to 5000, a negative start becomes 0, and a start past the end leaves the loop 4999..5000.
  const TCase cases[] = {
      {100, 50, false, 100, 50}, {0, 10000, true, 0, 5000}, {-5, 200, true, 0, 200}, {7000, 9000, true, 4999, 5000},
  };
  for (const TCase& c : cases) {
    TTestSong song;
    const TJovraTrackerInstrument& instrument = song.SetSample(1, Ramp(5000), 8363, JovraSampleLoop, c.loopStart, c.loopEnd);
    EXPECT_EQ((instrument.Header.SampleFlags & JovraSampleLoop) != 0, c.loopKept) << c.loopStart;
    EXPECT_EQ(instrument.Header.LoopStart, c.expectedStart);
    EXPECT_EQ(instrument.Header.LoopEnd, c.expectedEnd);
  }
}

// Without crossfade the sample is copied unchanged and continues past the
// loop end from the loop start, wrapping as often as the loop is short.
TEST(PrepareSample, ShortLoopPaddingWraps) {
  TTestSong song;
  const TJovraTrackerInstrument& instrument = song.SetSample(1, Ramp(20), 8363, JovraSampleLoop, 5, 8);
  const float* left = instrument.PreparedLeft + 4096;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(left[i], float(i));
  }
  for (int g = 0; g < 1024; ++g) {
    // The loop 5..8 is three frames long, so the padding repeats 5, 6, 7.
    ASSERT_EQ(left[8 + g], float(5 + g % 3)) << g;
    ASSERT_EQ(instrument.PreparedRight[4096 + 8 + g], -float(5 + g % 3)) << g;
  }
}

TEST(PrepareSample, LinearCrossfadeBlendsIntoTheAudioBeforeTheLoop) {
  TTestSong song;
  TJovraTrackerInstrument& instrument = song->Instruments[1];
  instrument.Header.CrossfadeType = 1;
  instrument.Header.CrossfadeStart = 90;
  song.SetSample(1, Ramp(200), 8363, JovraSampleLoop, 50, 100);
  const float* left = instrument.PreparedLeft + 4096;
  // Frame 90 + i blends source frame 90 + i with frame 40 + i by i / 10.
  for (int i = 0; i < 10; ++i) {
    const double f = i / 10.0;
    EXPECT_FLOAT_EQ(left[90 + i], float((1 - f) * (90 + i) + f * (40 + i)));
  }
  EXPECT_EQ(left[89], 89.0f);
  EXPECT_EQ(left[100], 50.0f);
}

TEST(ResamplerTables, Thresholds) {
  InitSincTable();
  // Steps are 32.32 fixed point: table 0 starts at a step of 1.0 and table 12 at 2.0. A step just
  // above 1.0 selects table 1, and a step past every threshold selects table 0.
  EXPECT_EQ(SincThresholds[0], int64_t(1) << 32);
  EXPECT_EQ(SincThresholds[12], int64_t(1) << 33);
  EXPECT_EQ(SelectResamplerTable(int64_t(1) << 32), 0);
  EXPECT_EQ(SelectResamplerTable((int64_t(1) << 32) + 1), 1);
  EXPECT_EQ(SelectResamplerTable(int64_t(1) << 50), 0);
}

TEST(NumericHelpers, ProcessorStateAtStart) {
  EXPECT_TRUE(HasSSE);
  EXPECT_TRUE(HasSSE2);
  // 0x1F80 masks all exceptions and 0x6000 rounds toward zero. Afterwards the control bits read
  // 0x9F80 | 0x40: flush to zero and denormals as zero are on, and rounding is back to nearest.
  // The 0xFFC0 mask ignores the exception flags.
  _mm_setcsr(0x1F80 | 0x6000);  // masked, round toward zero, no flushing
  SetDenormalMode();
  EXPECT_EQ(_mm_getcsr() & 0xFFC0, 0x9F80u | 0x40u);
  volatile float tiny = 1e-39f;
  EXPECT_EQ(tiny * 1.0f, 0.0f);
}

TEST(NumericHelpers, DotProductAndAlignedMemory) {
  const float a[7] = {1, 2, 3, 4, 5, 6, 7};
  const float b[7] = {7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(DotProduct(a, b, 0), 0.0f);
  // 1·7 + 2·6 + 3·5 + 4·4 + 5·3 + 6·2 + 7·1 = 84; a count of 0 gives 0.
  EXPECT_EQ(DotProduct(a, b, 7), 84.0f);
  for (size_t alignment : {16, 64, 4096}) {
    void* p = nullptr;
    AlignedGetMem(p, 100, alignment);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    // AlignedFreeMem sets the pointer to null, and a null pointer can be passed to it.
    AlignedFreeMem(p);
    EXPECT_EQ(p, nullptr);
  }
  void* none = nullptr;
  AlignedFreeMem(none);
  EXPECT_NEAR(BesselI0(0.0), 1.0, 0.0);
  EXPECT_NEAR(BesselI0(1.0), 1.2660658777520082, 1e-6);
}
