// One second of a sox-made 440 Hz signal is played through each sound
// library into a file on a machine without a sound card; what arrives must be
// the signal frame for frame, and sox must hear 440 Hz at the level it made.

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int32_t SampleRate = 44100;
constexpr int32_t BlockFrames = 2048;
constexpr size_t SignalBytes = SampleRate * 4;

void UseFileCaptureForALSA(const std::filesystem::path& captureFile)
{
  setenv("ALSA_CONFIG_PATH", JOVRA_TEST_DATA_DIR "/file_capture.conf", 1);
  setenv("JOVRA_ALSA_CAPTURE_FILE", captureFile.c_str(), 1);
}

// Frames before the first sound: the number of frames of silence a library
// put ahead of what it was given.
size_t FramesBeforeSound(const std::vector<uint8_t>& bytes)
{
  const auto sound = std::find_if(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte != 0; });
  return static_cast<size_t>(sound - bytes.begin()) / 4;
}

// PortAudio primes the device with silence before its first callback, and
// SDL2 plays silent blocks while the device is paused, which it is until the
// output's thread runs; ALSA must deliver the very first frame first.
void PlayOneSecond(const TAudioLibraryNames& libraries, TAudioBackend expected, const std::filesystem::path& captureFile,
                   const std::filesystem::path& signalFile, bool leadingSilenceAllowed = false)
{
  TSignalSource source(MakeTestSignal(signalFile));
  {
    TOutputAudio output(SampleRate, 2, 16, BlockFrames, &TSignalSource::Fill, &source, libraries);
    ASSERT_EQ(output.Backend(), expected);
    if (expected == TAudioBackend::ALSA) {
      // Four blocks, as asked; a 32-bit product would have asked for half.
      EXPECT_EQ(output.BufferFrames(), 4 * BlockFrames);
    }
    // Playing before the thread starts puts the signal in the very first block.
    output.Play();
    output.Start();
    ASSERT_TRUE(source.WaitFor(
        [](const auto& calls) { return !calls.empty() && calls.back().Position >= SampleRate + BlockFrames; },
        std::chrono::seconds(20)));
  }
  const std::vector<TSignalSource::TCall> calls = source.Calls();
  int64_t expectedPosition = 0;
  for (const TSignalSource::TCall& call : calls) {
    ASSERT_EQ(call.Position, expectedPosition);
    ASSERT_GT(call.Frames, 0);
    ASSERT_LE(call.Frames, BlockFrames);
    if (expected == TAudioBackend::SDL2) {
      ASSERT_EQ(call.Frames, BlockFrames);
    }
    expectedPosition += call.Frames;
  }
  EXPECT_FALSE(source.SawDirtyBuffer());

  const std::vector<uint8_t> captured = ReadFileBytes(captureFile);
  const size_t offsetFrames = FramesBeforeSound(captured) - FramesBeforeSound(ReadFileBytes(signalFile));
  EXPECT_EQ(offsetFrames % BlockFrames, 0u);
  if (!leadingSilenceAllowed) {
    EXPECT_EQ(offsetFrames, 0u);
  }
  const size_t offsetBytes = offsetFrames * 4;
  const TCommandResult compared = RunCommand("cmp -n " + std::to_string(SignalBytes) + " -i " +
                                             std::to_string(offsetBytes) + ":0 '" + captureFile.string() + "' '" +
                                             signalFile.string() + "'");
  EXPECT_EQ(compared.ExitCode, 0) << compared.Output;
  ASSERT_GT(captured.size(), offsetBytes + SignalBytes);
  EXPECT_TRUE(std::all_of(captured.begin() + static_cast<ptrdiff_t>(offsetBytes + SignalBytes), captured.end(),
                          [](uint8_t byte) { return byte == 0; }))
      << "silence must follow the signal";

  const TSoxStatistics heard = MeasureWithSox(captureFile, offsetFrames / double(SampleRate), 1.0);
  EXPECT_NEAR(heard.RoughFrequency, 440, 3);
  EXPECT_NEAR(heard.MaximumAmplitude, 0.5, 0.01);
  EXPECT_NEAR(heard.RmsAmplitude, 0.5 / std::sqrt(2.0), 0.005);
}

TEST(OutputAudioCapture, ALSAFilePlugin)
{
  TTemporaryDirectory directory;
  UseFileCaptureForALSA(directory / "capture.raw");
  PlayOneSecond(OnlyALSA(), TAudioBackend::ALSA, directory / "capture.raw", directory / "signal.raw");
}

TEST(OutputAudioCapture, SDL2DiskDriver)
{
  TTemporaryDirectory directory;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (directory / "capture.raw").c_str(), 1);
  PlayOneSecond(OnlySDL2(), TAudioBackend::SDL2, directory / "capture.raw", directory / "signal.raw", true);
}

TEST(OutputAudioCapture, PortAudioOverALSAFilePlugin)
{
  TTemporaryDirectory directory;
  UseFileCaptureForALSA(directory / "capture.raw");
  PlayOneSecond(OnlyPortAudio(), TAudioBackend::PortAudio, directory / "capture.raw", directory / "signal.raw", true);
}

}  // namespace
