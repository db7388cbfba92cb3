// Whatever a sound library got to before it failed, or while it played, is
// undone before the library leaves the process: its threads would otherwise
// run on in unmapped code. The stand-in libraries log each call they get.

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// A missing log file gives an empty list, since the stream fails and getline never succeeds.
std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

using TLines = std::vector<std::string>;

// Each case makes one PortAudio step fail and compares the call log after construction and again
// after destruction.
TEST(OutputAudioRelease, PortAudioIsUndoneStepByStep)
{
  // The log of a creation where initialize, open and start all succeed; the output keeps the
  // library loaded with the stream running.
  const TLines opened = {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_StartStream"};
  // A full teardown adds stop, close and terminate to the opened log, then the unload.
  const TLines released = {"Pa_Initialize",  "Pa_OpenDefaultStream", "Pa_StartStream", "Pa_StopStream",
                           "Pa_CloseStream", "Pa_Terminate",         "unloaded"};
  const struct {
    const char* FailingStep;
    TLines AfterCreate;
    TLines AfterDestroy;
  } cases[] = {
      {"initialize", {"Pa_Initialize", "unloaded"}, {"Pa_Initialize", "unloaded"}},
      {"open",
       {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_Terminate", "unloaded"},
       {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_Terminate", "unloaded"}},
      {"start",
       {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_StartStream", "Pa_CloseStream", "Pa_Terminate", "unloaded"},
       {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_StartStream", "Pa_CloseStream", "Pa_Terminate", "unloaded"}},
      {"stop", opened, released},
      {"close", opened, released},
      {"", opened, released},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FailingStep);
    TTemporaryDirectory directory;
    setenv("JOVRA_FAKE_PORTAUDIO_LOG", (directory / "log").c_str(), 1);
    setenv("JOVRA_FAKE_PORTAUDIO_FAIL", c.FailingStep, 1);
    TAudioLibraryNames libraries = NoLibraries();
    libraries.PortAudio = {JOVRA_FAKE_PORTAUDIO};
    {
      TOutputAudio output(44100, 2, 16, 2048, nullptr, nullptr, libraries);
      EXPECT_EQ(ReadLines(directory / "log"), c.AfterCreate);
      // Only a creation whose log is exactly the opened sequence counts as a working PortAudio
      // backend.
      EXPECT_EQ(output.Backend(), c.AfterCreate == opened ? TAudioBackend::PortAudio : TAudioBackend::None);
      // These calls run against whatever state creation left, including no backend at all, and
      // must not add lines that break AfterDestroy.
      output.Start();
      output.Play();
      output.Stop();
    }
    EXPECT_EQ(ReadLines(directory / "log"), c.AfterDestroy);
  }
}

// The same check for ALSA, where a successful open also prepares the device and frees both
// parameter sets before creation returns.
TEST(OutputAudioRelease, ALSAIsUndoneStepByStep)
{
  const TLines configured = {"snd_pcm_open", "snd_pcm_prepare", "snd_pcm_sw_params_free", "snd_pcm_hw_params_free"};
  TLines played = configured;
  // Destruction adds only the close and the unload to a configured device.
  played.insert(played.end(), {"snd_pcm_close", "unloaded"});
  const struct {
    const char* FailingStep;
    TLines AfterCreate;
    TLines AfterDestroy;
  } cases[] = {
      {"open", {"snd_pcm_open", "unloaded"}, {"snd_pcm_open", "unloaded"}},
      {"set_format",
       {"snd_pcm_open", "snd_pcm_sw_params_free", "snd_pcm_hw_params_free", "snd_pcm_close", "unloaded"},
       {"snd_pcm_open", "snd_pcm_sw_params_free", "snd_pcm_hw_params_free", "snd_pcm_close", "unloaded"}},
      {"prepare", played, played},
      {"", configured, played},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FailingStep);
    TTemporaryDirectory directory;
    setenv("JOVRA_FAKE_ALSA_LOG", (directory / "log").c_str(), 1);
    setenv("JOVRA_FAKE_ALSA_FAIL", c.FailingStep, 1);
    TAudioLibraryNames libraries = NoLibraries();
    // A name that is missing only moves on to the next of the list.
    libraries.ALSA = {"libjovra-no-such-library.so.2", JOVRA_FAKE_ALSA};
    {
      TOutputAudio output(44100, 2, 16, 2048, nullptr, nullptr, libraries);
      EXPECT_EQ(ReadLines(directory / "log"), c.AfterCreate);
      // Only a log equal to the configured sequence counts as a working ALSA backend.
      EXPECT_EQ(output.Backend(), c.AfterCreate == configured ? TAudioBackend::ALSA : TAudioBackend::None);
      output.Start();
    }
    EXPECT_EQ(ReadLines(directory / "log"), c.AfterDestroy);
  }
}

}  // namespace
