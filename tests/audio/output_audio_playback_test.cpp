// Play, pause, stop, reposition and the output's lock, watched through SDL2's
// disk driver on a machine without a sound card. That driver keeps time (one
// block per 10 ms here); ALSA's null device takes data as fast as it comes.

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int32_t SampleRate = 44100;
constexpr int32_t BlockFrames = 2048;
constexpr int16_t Level = 1000;

int64_t FramesIn(std::chrono::milliseconds duration)
{
  return SampleRate * duration.count() / 1000;
}

auto CallsAtLeast(size_t count)
{
  return [count](const std::vector<TSignalSource::TCall>& calls) { return calls.size() >= count; };
}

class OutputAudioPlayback : public ::testing::Test {
protected:
  void SetUp() override
  {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", CaptureFile.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "10", 1);
    Output = std::make_unique<TOutputAudio>(SampleRate, 2, 16, BlockFrames, &TSignalSource::Fill, &Source, OnlySDL2());
    ASSERT_EQ(Output->Backend(), TAudioBackend::SDL2);
    Output->Play();
    Output->Start();
    ASSERT_TRUE(Source.WaitFor(CallsAtLeast(4), 5s));
  }

  uintmax_t CaptureSize() const { return std::filesystem::file_size(CaptureFile); }

  TTemporaryDirectory Directory;
  const std::filesystem::path CaptureFile = Directory / "capture.raw";
  TSignalSource Source{{}, Level};
  std::unique_ptr<TOutputAudio> Output;
};

TEST_F(OutputAudioPlayback, PauseFeedsSilenceAndHoldsThePosition)
{
  Output->Pause();
  const std::vector<TSignalSource::TCall> before = Source.Calls();
  const uintmax_t pausedAt = CaptureSize();
  // A block rendered before the pause may still be on its way.
  const uintmax_t inFlight = BlockFrames * 4;
  const uintmax_t wanted = pausedAt + 6 * inFlight;
  for (int i = 0; i < 2500 && CaptureSize() < wanted; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_GE(CaptureSize(), wanted) << "the device must keep running while paused";
  EXPECT_EQ(Source.Calls().size(), before.size());
  const std::vector<uint8_t> captured = ReadFileBytes(CaptureFile);
  EXPECT_TRUE(std::all_of(captured.begin() + static_cast<ptrdiff_t>(pausedAt + inFlight), captured.end(),
                          [](uint8_t byte) { return byte == 0; }));

  Output->Play();
  ASSERT_TRUE(Source.WaitFor(CallsAtLeast(before.size() + 1), 5s));
  EXPECT_EQ(Source.Calls()[before.size()].Position, before.back().Position + before.back().Frames);
}

TEST_F(OutputAudioPlayback, StopRestartsPositionsAndClockAtTheNextBlock)
{
  Output->Stop();
  const size_t stoppedAfter = Source.Calls().size();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(Source.Calls().size(), stoppedAfter);
  // Stopped, the clock still runs from the moment of the stop.
  EXPECT_GE(Output->GetPlayPosition(), FramesIn(350ms));

  Output->Play();
  ASSERT_TRUE(Source.WaitFor(CallsAtLeast(stoppedAfter + 1), 5s));
  // The clock is stamped after the fill routine returns, still under the lock.
  Output->Lock();
  Output->Unlock();
  EXPECT_LT(Output->GetPlayPosition(), FramesIn(200ms)) << "the clock restarts at the first block after the stop";
  EXPECT_EQ(Source.Calls()[stoppedAfter].Position, 0);
}

TEST_F(OutputAudioPlayback, LockKeepsTheFillRoutineOut)
{
  Output->Lock();
  const size_t lockedAfter = Source.Calls().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Source.Calls().size(), lockedAfter);
  Output->Unlock();
  EXPECT_TRUE(Source.WaitFor(CallsAtLeast(lockedAfter + 1), 5s));
}

// Nothing is fed after the destructor returned, and it returns promptly
// also while the output's own thread is busy writing to ALSA.
TEST(OutputAudioDestructor, StopsEveryBackendPromptly)
{
  setenv("ALSA_CONFIG_PATH", JOVRA_TEST_DATA_DIR "/file_capture.conf", 1);
  setenv("JOVRA_ALSA_CAPTURE_FILE", "/dev/null", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "10", 1);
  const struct {
    TAudioLibraryNames Libraries;
    TAudioBackend Expected;
  } cases[] = {{OnlyALSA(), TAudioBackend::ALSA}, {OnlySDL2(), TAudioBackend::SDL2},
               {OnlyPortAudio(), TAudioBackend::PortAudio}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Expected));
    TSignalSource source({}, Level);
    auto output = std::make_unique<TOutputAudio>(SampleRate, 2, 16, BlockFrames, &TSignalSource::Fill, &source,
                                                 c.Libraries);
    ASSERT_EQ(output->Backend(), c.Expected);
    output->Play();
    output->Start();
    ASSERT_TRUE(source.WaitFor(CallsAtLeast(3), 5s));
    const auto started = std::chrono::steady_clock::now();
    output.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    const size_t after = source.Calls().size();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(source.Calls().size(), after);
  }
}

// On a machine with the libraries but no device, PortAudio must give up at
// once and leave the stream to the next library; with none left the output
// still runs on the clock.
TEST(OutputAudioFailOver, PortAudioWithoutDeviceGivesWayQuickly)
{
  setenv("ALSA_CONFIG_PATH", JOVRA_TEST_DATA_DIR "/no_devices.conf", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  const struct {
    const char* SDLDriver;
    TAudioBackend Expected;
  } cases[] = {{"disk", TAudioBackend::SDL2}, {"jovra-no-such-driver", TAudioBackend::None}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SDLDriver);
    setenv("SDL_AUDIODRIVER", c.SDLDriver, 1);
    const auto started = std::chrono::steady_clock::now();
    TOutputAudio output(SampleRate, 2, 16, BlockFrames, nullptr, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(output.Backend(), c.Expected);
    output.Start();
    std::this_thread::sleep_for(100ms);  // the thread stamps the clock when it starts
    const int64_t first = output.GetPlayPosition();
    std::this_thread::sleep_for(30ms);
    EXPECT_GT(output.GetPlayPosition(), first);
  }
}

}  // namespace
