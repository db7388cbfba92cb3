#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sinc_table.h"
#include "tests/engine/core/test_song.h"

namespace {

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()));
}

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    output += buffer;
  }
  ::pclose(pipe);
  return output;
}

}  // namespace

// Kernel taps of a spread of tables and phases, including the exact-zero
// tap and the window's edges, against the formula evaluated independently.
TEST(ResamplerInterop, KernelTapsMatchTheFormula) {
  InitSincTable();
  const std::filesystem::path input = TempPath("sinc_taps");
  {
    std::ofstream out(input);
    out.precision(9);
    for (int n : {0, 1, 11, 12, 60, 127}) {
      for (int p : {0, 1, 1000, 2047, 2048, 2049, 4095}) {
        for (int t = 0; t < SincTaps; ++t) {
          out << n << ' ' << p << ' ' << t << ' ' << SincKernel(n, p)[t] << '\n';
        }
      }
    }
    for (int n = 0; n < SincTableCount; ++n) {
      out << "threshold " << n << ' ' << SincThresholds[n] << '\n';
    }
  }
  std::istringstream result(
      RunCommand("/usr/bin/python3 " JOVRA_TEST_DATA_DIR "/sinc_reference.py < " + input.string()));
  std::filesystem::remove(input);
  double worst = 1.0;
  std::string thresholds;
  result >> worst;
  std::getline(result >> std::ws, thresholds);
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(thresholds, "thresholds ok");
}

// A looped 440 Hz sine sampled at 8,363 Hz, played at C-4, comes out at
// 440 Hz with THD+N far below anything audible. The kernel reads the audio
// before the loop start after every wrap, so the sample leads in with the
// same sine.
TEST(ResamplerInterop, SineAtC4IsClean) {
  TTestSong song;
  const int loopFrames = 8363;  // exactly 440 cycles
  std::vector<float> sine(2 * 2 * loopFrames);
  for (int i = 0; i < 2 * loopFrames; ++i) {
    sine[2 * i] = sine[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 8363.0));
  }
  song.SetSample(1, sine, 8363, JovraSampleLoop, loopFrames, 2 * loopFrames);
  song->Header.MasterVolume = 0xFF;
  song->ChannelPannings[0] = 0x20;
  song.SetCell(0, 0, 0, NoteC4, 1);
  song.Play();
  const std::vector<float> output = song.Render(44100 * 3, 2048);
  std::vector<float> left;
  for (size_t i = 2 * 4410; i < output.size(); i += 2) {
    left.push_back(output[i]);
  }
  const std::filesystem::path signal = TempPath("sine_signal");
  {
    std::ofstream out(signal, std::ios::binary);
    out.write(reinterpret_cast<const char*>(left.data()), std::streamsize(left.size() * sizeof(float)));
  }
  std::istringstream result(
      RunCommand("/usr/bin/python3 " JOVRA_TEST_DATA_DIR "/sine_analysis.py " + signal.string() + " 440"));
  std::filesystem::remove(signal);
  double frequency = 0, thdn = 0;
  ASSERT_TRUE(result >> frequency >> thdn) << result.str();
  EXPECT_NEAR(frequency, 440.0, 0.01);
  EXPECT_LT(thdn, -100.0);
}
