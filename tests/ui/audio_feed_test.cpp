/*
 * Tests TAudioFeed with a fake renderer. Each Fill renders a block, converts it to 16-bit stereo
 * samples, and keeps the float block and its snapshots in a 64-entry ring. It also updates the
 * signal history and spectrogram columns. The tests check the ring's wrap and reset, the sample
 * conversion, the denormal filter, the history and spectrogram contents and their column wrap, and
 * the level and window functions behind those analyses.
 */
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "base/threading/mulvo_critical_section.h"
#include "ui/audio_feed.h"
#include "ui/audio_math.h"

namespace {

// Stands in for the engine: renders what the test puts in Next and one
// snapshot per block.
class TFakeRenderer : public TAudioRenderer {
public:
  int64_t SongPosition() override { return Position; }
  void Render(float* buffer, int32_t frames) override {
    for (int32_t i = 0; i < frames * 2; ++i) {
      // Next repeats cyclically over the interleaved stereo samples; an empty Next renders
      // silence.
      buffer[i] = Next.empty() ? 0.0f : Next[static_cast<size_t>(i) % Next.size()];
    }
    Snapshot.FrameOffset = 0;
    // Order encodes the song position before the block, one step per 1000 frames.
    Snapshot.Order = static_cast<int32_t>(Position / 1000);
    Position += frames;
    ++Blocks;
  }
  int32_t SnapshotCount() override { return 1; }
  const TEngineSnapshot* Snapshots() override { return &Snapshot; }
  const TChannelOscilBuffers& Scopes() override { return Scope; }

  std::vector<float> Next;
  int64_t Position = 0;
  int Blocks = 0;
  TEngineSnapshot Snapshot{};
  TChannelOscilBuffers Scope{};
};

struct TFeedFixture : testing::Test {
  TMulvoCriticalSection Lock;
  TFakeRenderer Renderer;
  TAudioFeed Feed{Renderer, Lock};
  // One block of interleaved left and right samples.
  std::vector<int16_t> Samples = std::vector<int16_t>(BufferInfoFrames * 2);

  void FillBlock(int64_t position, int32_t frames = BufferInfoFrames) { Feed.Fill(Samples.data(), frames, position); }
};

TEST_F(TFeedFixture, RingIndexWrapsAfterSixtyFourBlocksAndPublishesTheNewestEntry) {
  EXPECT_EQ(Feed.Latest(), nullptr);
  for (int i = 0; i < BufferInfoCount; ++i) {
    EXPECT_EQ(Feed.Ring()[i].OutputPosition, -1);
  }
  // BufferInfoCount + 1 blocks, so the last one wraps into slot 0.
  for (int block = 0; block <= BufferInfoCount; ++block) {
    FillBlock(int64_t{block} * BufferInfoFrames);
  }
  EXPECT_EQ(Feed.NextIndex(), 1);
  EXPECT_EQ(Feed.Latest(), &Feed.Ring()[0]);
  EXPECT_EQ(Feed.Ring()[0].OutputPosition, int64_t{BufferInfoCount} * BufferInfoFrames);
  // The renderer's position before each block equals the block's output position, because every
  // block advances it by BufferInfoFrames.
  EXPECT_EQ(Feed.Ring()[0].SongPosition, int64_t{BufferInfoCount} * BufferInfoFrames);
  EXPECT_EQ(Feed.Ring()[63].OutputPosition, 63 * BufferInfoFrames);
  EXPECT_EQ(Feed.Ring()[63].TickTimeInfoCount, 1);
  Feed.ResetRing();
  EXPECT_EQ(Feed.NextIndex(), 0);
  for (int i = 0; i < BufferInfoCount; ++i) {
    EXPECT_EQ(Feed.Ring()[i].OutputPosition, -1);
    EXPECT_EQ(Feed.Ring()[i].SongPosition, -1);
  }
}

TEST_F(TFeedFixture, SixteenBitConversionClipsRoundsTiesToEvenAndSilencesBadValues) {
  // Floats whose product with 32,767 is exactly n + 0.5: found by search, so
  // the expected result does not depend on how the feed rounds.
  auto tie = [](float target) {
    float x = target / 32767.0f;
    // Steps one float at a time towards the target, at most 64 times; the EXPECT_EQ below flags a
    // target that was not reached.
    for (int step = 0; step < 64 && x * 32767.0f != target; ++step) {
      x = std::nextafter(x, x * 32767.0f < target ? 1.0f : -1.0f);
    }
    EXPECT_EQ(x * 32767.0f, target);
    return x;
  };
  const float denormal = std::numeric_limits<float>::denorm_min();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Besides the ties, 0.5 gives 16383.5, which rounds to even 16384, and 0.25 gives 8191.75, which
  // rounds to 8192. Out-of-range values clip to ±32767, and non-finite or denormal input gives 0.
  const struct {
    float In;
    int16_t Out;
  } cases[] = {{0.0f, 0},         {1.0f, 32767},      {-1.0f, -32767}, {3.5f, 32767},  {-7.0f, -32767},
               {tie(2.5f), 2},    {tie(3.5f), 4},     {tie(-2.5f), -2}, {0.5f, 16384},  {0.25f, 8192},
               {denormal, 0},     {-denormal, 0},     {inf, 0},         {-inf, 0},      {nan, 0}};
  std::vector<float> values;
  for (const auto& c : cases) {
    values.push_back(c.In);
  }
  // Padded to 16 stereo frames. Output sample i matches value i, so the cases alternate between
  // left and right.
  values.resize(32, 0.0f);
  Renderer.Next = values;
  FillBlock(0, 16);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Samples[i], cases[i].Out) << "case " << i << " value " << cases[i].In;
  }
  // The ring keeps the block as rendered, before clipping.
  EXPECT_EQ(Feed.Ring()[0].Buffer[1][1], 3.5f);
  EXPECT_EQ(Feed.Ring()[0].FrameCount, 16);
}

TEST_F(TFeedFixture, KillDenormalKeepsNormalNumbersOnly) {
  EXPECT_EQ(KillDenormalSingle(1e-30f), 1e-30f);
  EXPECT_EQ(KillDenormalSingle(-2.0f), -2.0f);
  for (float x : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    const float y = KillDenormalSingle(x);
    // Every input that is not a normal number, -0.0 included, comes out as +0.0.
    EXPECT_EQ(y, 0.0f);
    EXPECT_FALSE(std::signbit(y));
  }
}

TEST_F(TFeedFixture, SignalHistoryHoldsMinimumAndMaximumOfEachGroupAndWraps) {
  std::vector<float> ramp(BufferInfoFrames * 2);
  for (int i = 0; i < BufferInfoFrames; ++i) {
    // The ramp repeats every 32 frames: left runs from 0 to 31/64, and right is its negative.
    ramp[i * 2] = static_cast<float>(i % 32) / 64.0f;
    ramp[i * 2 + 1] = -static_cast<float>(i % 32) / 64.0f;
  }
  Renderer.Next = ramp;
  FillBlock(0);
  const TSignalHistoryBuffer& history = Feed.SignalHistory();
  // For history column 5, rows 0 and 1 hold the left minimum and maximum, and rows 2 and 3 hold
  // the right ones.
  EXPECT_EQ(history[0][5], 0.0f);
  EXPECT_EQ(history[1][5], 31.0f / 64.0f);
  EXPECT_EQ(history[2][5], -31.0f / 64.0f);
  EXPECT_EQ(history[3][5], 0.0f);
  // One block advances the history by BufferInfoFrames / SignalHistoryGroup columns. Filling the
  // rest of SignalHistoryColumns * SignalHistoryGroup frames brings the index back to 0.
  EXPECT_EQ(Feed.SignalHistoryIndex(), BufferInfoFrames / SignalHistoryGroup);
  for (int block = 1; block < SignalHistoryColumns * SignalHistoryGroup / BufferInfoFrames; ++block) {
    FillBlock(int64_t{block} * BufferInfoFrames);
  }
  EXPECT_EQ(Feed.SignalHistoryIndex(), 0);
}

TEST_F(TFeedFixture, SpectrogramLevelsOfSilenceAndOfAFullScaleSine) {
  FillBlock(0);
  for (int side = 0; side < 2; ++side) {
    for (int k = 0; k < SpectrogramBins; ++k) {
      ASSERT_EQ(Feed.Spectrogram()[side][k][0], 0.0f);
    }
  }
  // A sine of amplitude 1 exactly on bin 64 on the left, half of that on the
  // right: the mean-normalised window leaves bin magnitudes of 1/2 and 1/4,
  // -6.02 dB and -12.04 dB.
  std::vector<float> sine(BufferInfoFrames * 2);
  for (int i = 0; i < BufferInfoFrames; ++i) {
    // 64 whole periods per block place the tone exactly on bin 64.
    const double s = std::sin(2 * M_PI * 64 * i / BufferInfoFrames);
    sine[i * 2] = static_cast<float>(s);
    sine[i * 2 + 1] = static_cast<float>(s / 2);
  }
  Renderer.Next = sine;
  FillBlock(BufferInfoFrames);
  // Maps -96 dB to 0 and 0 dB to 2, at 48 dB per unit.
  const auto level = [](double magnitude) { return (20 * std::log10(magnitude) + 96) / 48; };
  EXPECT_NEAR(Feed.Spectrogram()[0][64][1], level(0.5), 0.01);
  EXPECT_NEAR(Feed.Spectrogram()[1][64][1], level(0.25), 0.01);
  // Far from the tone the window's side lobes lie below -92 dB.
  EXPECT_LT(Feed.Spectrogram()[0][300][1], level(std::pow(10.0, -88.0 / 20)));
  for (int k = 0; k < SpectrogramBins; ++k) {
    ASSERT_GE(Feed.Spectrogram()[0][k][1], 0.0f);
  }
  // Two blocks have been filled so far, so the next column is 2; after SpectrogramColumns blocks
  // it wraps to 0.
  EXPECT_EQ(Feed.SpectrogramColumn(), 2);
  for (int block = 2; block < SpectrogramColumns; ++block) {
    FillBlock(int64_t{block} * BufferInfoFrames);
  }
  EXPECT_EQ(Feed.SpectrogramColumn(), 0);
}

TEST(SpectrogramLevel, QuietBinsNeverGoBelowZero) {
  EXPECT_EQ(TAudioFeed::SpectrogramLevel(0), 0.0f);
  EXPECT_EQ(TAudioFeed::SpectrogramLevel(1e-20L), 0.0f);  // -100 dB, above the 1e-12 cut
  EXPECT_NEAR(TAudioFeed::SpectrogramLevel(1.0L), 2.0f, 0.01);
  // The argument is a power: 10^(-48/10) is -48 dB, which the mapping puts at 1, and a power of 1
  // maps to 2.
  EXPECT_NEAR(TAudioFeed::SpectrogramLevel(std::pow(10.0L, -48.0L / 10)), 1.0f, 0.01);
}

TEST(AnalysisWindow, IsTheBlackmanHarrisWindowScaledToMeanOne) {
  std::vector<long double> window(BufferInfoFrames);
  ComputeAnalysisWindow(window.data());
  long double sum = 0;
  for (long double w : window) {
    sum += w;
  }
  // A mean of one means the window sums to BufferInfoFrames.
  EXPECT_NEAR(static_cast<double>(sum / BufferInfoFrames), 1.0, 1e-15);
  // Blackman-Harris is 0.00006 at the edge and 1 in the middle before scaling.
  EXPECT_NEAR(static_cast<double>(window[1024] / window[0]), 1.0 / 0.00006, 1.0);
}

}  // namespace
