// The ALSA writing loop against a stand-in library whose periods and errors
// the test chooses: every frame rendered reaches the device in order, except
// a period abandoned after an under-run or suspend; the fill routine never
// gets more than the block the output was created for.

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The block size each output here is created with, and the most frames any single fill call may
// ask for; a 5000-frame period therefore splits into 2048 + 2048 + 904.
constexpr int32_t BlockFrames = 2048;
// Ten seconds at 44100 Hz, more than any test renders before it stops waiting, so expected bytes
// come from the ramp; rendered frames past this count are expected as zero samples.
constexpr int32_t SignalFrames = 441000;

// Builds interleaved stereo where the left sample is the frame number cut to 16 bits and the right
// its bitwise complement (frame 1 gives 1 and -2), so a lost, repeated or swapped frame or channel
// changes the captured bytes.
std::vector<int16_t> Ramp()
{
  std::vector<int16_t> samples(2 * SignalFrames);
  for (int32_t frame = 0; frame < SignalFrames; ++frame) {
    samples[2 * frame] = static_cast<int16_t>(frame);
    samples[2 * frame + 1] = static_cast<int16_t>(~frame);
  }
  return samples;
}

// The bytes the device should hold: the rendered frames, less the ones in
// [DroppedFrom, DroppedTo).
std::vector<uint8_t> Expected(const std::vector<int16_t>& signal, int64_t rendered, int64_t droppedFrom, int64_t droppedTo)
{
  std::vector<uint8_t> bytes;
  for (int64_t frame = 0; frame < rendered; ++frame) {
    if (frame >= droppedFrom && frame < droppedTo) continue;
    for (int channel = 0; channel < 2; ++channel) {
      // Frames beyond the ramp are counted as silence, so a run that renders past SignalFrames
      // still has a defined expectation.
      const int16_t sample = frame < SignalFrames ? signal[2 * frame + channel] : 0;
      // Low byte first, then high: -2 becomes 0xFE, 0xFF, the little-endian 16-bit layout the
      // capture file is compared against.
      bytes.push_back(static_cast<uint8_t>(sample));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
  }
  return bytes;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A missing file gives an empty list, because the stream fails and getline never succeeds.
std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(OutputAudioALSALoop, PeriodsLongerThanABlockAreRenderedInBlocks)
{
  TTemporaryDirectory directory;
  setenv("JOVRA_FAKE_ALSA_CAPTURE", (directory / "capture.raw").c_str(), 1);
  // A 5000-frame period is longer than BlockFrames, so the loop must fill each period in three
  // calls rather than hand the fill routine 5000 frames at once.
  setenv("JOVRA_FAKE_ALSA_PERIOD", "5000", 1);
  const std::vector<int16_t> signal = Ramp();
  TSignalSource source(signal);
  {
    TAudioLibraryNames libraries = NoLibraries();
    libraries.ALSA = {JOVRA_FAKE_ALSA};
    TOutputAudio output(44100, 2, 16, BlockFrames, &TSignalSource::Fill, &source, libraries);
    ASSERT_EQ(output.Backend(), TAudioBackend::ALSA);
    output.Play();
    output.Start();
    // Thirty calls are ten whole periods; the output is destroyed when this block closes, before
    // anything is read back.
    ASSERT_TRUE(source.WaitFor([](const auto& calls) { return calls.size() >= 30; }, 10s));
  }
  const std::vector<TSignalSource::TCall> calls = source.Calls();
  // A count that is not a multiple of three would mean the output stopped part way through a
  // period.
  ASSERT_EQ(calls.size() % 3, 0u) << "whole periods only";
  const int32_t pattern[] = {2048, 2048, 904};
  int64_t rendered = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].Frames, pattern[i % 3]) << i;
    // Each call must start where the previous one ended, so no frame is skipped or asked for
    // twice.
    ASSERT_EQ(calls[i].Position, rendered);
    rendered += calls[i].Frames;
  }
  // An empty dropped range: every rendered frame must reach the capture in order.
  EXPECT_EQ(ReadFileBytes(directory / "capture.raw"), Expected(signal, rendered, 0, 0));
}

TEST(OutputAudioALSALoop, RecoversFromDeviceErrors)
{
  const struct {
    const char* Event;
    bool DropsSixthPeriod;
    size_t Prepares;
    size_t Resumes;
  } cases[] = {
      {"6:epipe", true, 2, 0},
      {"6:estrpipe", true, 1, 3},
      {"6:short", false, 1, 0},
      {"6:pollerr", false, 2, 0},
  };
  const std::vector<int16_t> signal = Ramp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Event);
    TTemporaryDirectory directory;
    setenv("JOVRA_FAKE_ALSA_CAPTURE", (directory / "capture.raw").c_str(), 1);
    setenv("JOVRA_FAKE_ALSA_LOG", (directory / "log").c_str(), 1);
    setenv("JOVRA_FAKE_ALSA_EVENT", c.Event, 1);
    // Without a period override the library uses its own period, which is then read back as the
    // first fill's frame count.
    unsetenv("JOVRA_FAKE_ALSA_PERIOD");
    TSignalSource source(signal);
    int32_t periodFrames = 0;
    {
      TAudioLibraryNames libraries = NoLibraries();
      libraries.ALSA = {JOVRA_FAKE_ALSA};
      TOutputAudio output(44100, 2, 16, BlockFrames, &TSignalSource::Fill, &source, libraries);
      ASSERT_EQ(output.Backend(), TAudioBackend::ALSA);
      output.Play();
      output.Start();
      ASSERT_TRUE(source.WaitFor([](const auto& calls) { return calls.size() >= 20; }, 10s));
    }
    const std::vector<TSignalSource::TCall> calls = source.Calls();
    periodFrames = calls.front().Frames;
    // The end of the last fill is how many frames were rendered in all.
    const int64_t rendered = calls.back().Position + calls.back().Frames;
    // The dropped span is the sixth period, frames [5p, 6p); with p = 1024 that is frames 5120 up
    // to 6144.
    const int64_t dropFrom = c.DropsSixthPeriod ? 5 * periodFrames : 0;
    const int64_t dropTo = c.DropsSixthPeriod ? 6 * periodFrames : 0;
    EXPECT_EQ(ReadFileBytes(directory / "capture.raw"), Expected(signal, rendered, dropFrom, dropTo));
    const std::vector<std::string> log = ReadLines(directory / "log");
    EXPECT_EQ(Count(log, "snd_pcm_prepare"), c.Prepares);
    EXPECT_EQ(Count(log, "snd_pcm_resume"), c.Resumes);
    // The library must be unloaded last, after any recovery it went through.
    EXPECT_EQ(log.back(), "unloaded");
  }
  // Clears the event so later tests in the process do not inherit it.
  unsetenv("JOVRA_FAKE_ALSA_EVENT");
}

// An error no recovery knows ends the thread; the output stays silent and
// is still destroyed cleanly.
TEST(OutputAudioALSALoop, UnknownWriteErrorEndsPlayback)
{
  TTemporaryDirectory directory;
  setenv("JOVRA_FAKE_ALSA_LOG", (directory / "log").c_str(), 1);
  setenv("JOVRA_FAKE_ALSA_EVENT", "3:eio", 1);
  TSignalSource source(Ramp());
  {
    TAudioLibraryNames libraries = NoLibraries();
    libraries.ALSA = {JOVRA_FAKE_ALSA};
    TOutputAudio output(44100, 2, 16, BlockFrames, &TSignalSource::Fill, &source, libraries);
    output.Play();
    output.Start();
    // Three fills happen before the failing write; the sleep gives a thread that had wrongly kept
    // running time to ask for more.
    ASSERT_TRUE(source.WaitFor([](const auto& calls) { return calls.size() >= 3; }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(source.Calls().size(), 3u);
  }
  unsetenv("JOVRA_FAKE_ALSA_EVENT");
  const std::vector<std::string> log = ReadLines(directory / "log");
  ASSERT_GE(log.size(), 2u);
  // The device is closed before the library is unloaded, even though playback ended on an error.
  EXPECT_EQ(log[log.size() - 2], "snd_pcm_close");
  EXPECT_EQ(log.back(), "unloaded");
}

}  // namespace
