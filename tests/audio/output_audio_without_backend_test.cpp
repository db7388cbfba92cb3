/*
 * Checks the output when no sound library is in use: the play position comes from a clock alone
 * and the fill routine is never called, an output that never started is destroyed without trouble,
 * and a zero or negative rate, channel count, bit depth or block size selects no backend.
 */
#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int32_t SampleRate = 44100;

int64_t FramesIn(std::chrono::milliseconds duration)
{
  // Integer frames for a duration: 100 ms gives 4410 frames.
  return SampleRate * duration.count() / 1000;
}

}  // namespace

TEST(OutputAudioWithoutBackend, PositionRunsOnWithTheClockAndStopRestartsIt)
{
  TSignalSource source;
  TOutputAudio output(SampleRate, 2, 16, 2048, &TSignalSource::Fill, &source, NoLibraries());
  EXPECT_EQ(output.Backend(), TAudioBackend::None);
  // With no device the buffer is one block.
  EXPECT_EQ(output.BufferFrames(), 2048);
  output.Start();
  output.Play();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(200ms);
  const int64_t first = output.GetPlayPosition();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_GE(first, FramesIn(100ms));
  // The upper bound uses the measured time plus 50 ms of slack, so a slow scheduler does not fail
  // the check.
  EXPECT_LE(first, FramesIn(elapsed + 50ms));
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(output.GetPlayPosition(), first);

  output.Stop();
  // Stop restarts the clock, so the position falls back near zero.
  EXPECT_LT(output.GetPlayPosition(), FramesIn(100ms));
  // With no backend the fill routine is never called, even while playing.
  EXPECT_TRUE(source.Calls().empty());
}

TEST(OutputAudioWithoutBackend, DestroyedWithoutEverStarting)
{
  TOutputAudio output(SampleRate, 2, 16, 2048, nullptr, nullptr, NoLibraries());
  EXPECT_GE(output.GetPlayPosition(), 0);
}

// Nonsense formats reach no library at all, even where all three are present.
TEST(OutputAudioWithoutBackend, UnplayableFormatsOpenNothing)
{
  const struct {
    int32_t Rate, Channels, Bits, Frames;
  } cases[] = {{0, 2, 16, 2048}, {44100, 0, 16, 2048}, {44100, 2, 0, 2048}, {44100, 2, 16, 0}, {44100, 2, 16, -5}};
  for (const auto& c : cases) {
    TOutputAudio output(c.Rate, c.Channels, c.Bits, c.Frames, nullptr, nullptr);
    output.Start();
    EXPECT_EQ(output.Backend(), TAudioBackend::None);
  }
}
