// The render benchmark run briefly: its figures, its WAV (read back with
// numpy: the chord's eight notes, or one C-5 in tune) and its refusal of a
// source that does not compile.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/compiler/run_python.h"

namespace {

struct TRun {
  int Status = -1;
  std::string Output;  // standard output and standard error
};

TRun RunBench(const std::string& arguments) {
  TRun run;
  const std::string command = std::string(BENCH_OSTIR_RENDER_PATH) + " " + arguments + " 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

class OstirRender : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/jovra_ostir_render_XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    Folder = path;
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // The WAV's format line and, per frequency, the magnitude of the strongest
  // spectrum bin near it relative to the whole spectrum's strongest, then
  // the measured fundamental.
  std::string Analyse(const std::string& wav, const std::string& frequencies) {
    std::ostringstream script;
    script << "import numpy as np, struct\n"
           << "b = open('" << wav << "', 'rb').read()\n"
           << "assert b[:4] == b'RIFF' and b[8:12] == b'WAVE'\n"
           << "chunks, at = {}, 12\n"
           << "while at + 8 <= len(b):\n"
           << "    tag, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]\n"
           << "    chunks[tag] = b[at + 8:at + 8 + size]\n"
           << "    at += 8 + size + (size & 1)\n"
           << "tag, channels, rate, _, align, bits = struct.unpack('<HHIIHH', chunks[b'fmt '][:16])\n"
           << "x = np.frombuffer(chunks[b'data'], dtype='<f4').reshape(-1, 2)\n"
           << "print(tag, channels, rate, bits, len(x), int(np.isfinite(x).all()))\n"
           << "x = x[len(x) // 4:, 0].astype(np.float64)\n"
           << "x = x - x.mean()\n"
           << "s = np.abs(np.fft.rfft(x * np.hanning(len(x))))\n"
           << "for f in [" << frequencies << "]:\n"
           << "    k = int(round(f * len(x) / rate))\n"
           << "    print(s[k - 3:k + 4].max() / s.max())\n"
           << "k = int(np.argmax(s[1:])) + 1\n"
           << "a, b, c = np.log(s[k - 1:k + 2])\n"
           << "print(repr((k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / len(x)))\n";
    return RunPython(script.str());
  }

  std::string Folder;
};

double NoteFrequency(int note) { return 440.0 * std::pow(2.0, (note - 57) / 12.0); }

TEST_F(OstirRender, ChordOnEightChannels) {
  const std::string wav = Folder + "/chord.wav";
  const TRun run = RunBench("default --seconds 1 --out " + wav);
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_TRUE(std::regex_search(run.Output, std::regex("(^|\n)compile_ms: [0-9.]+ ms\n"))) << run.Output;
  EXPECT_TRUE(std::regex_search(run.Output, std::regex("\nrealtime_multiple_(native|emulated): [0-9.]+ x\n")))
      << run.Output;
  std::string frequencies;
  for (int note : {48, 52, 55, 60, 64, 67, 72, 76}) frequencies += std::to_string(NoteFrequency(note)) + ",";
  std::istringstream lines(Analyse(wav, frequencies));
  int tag = 0, channels = 0, rate = 0, bits = 0, frames = 0, finite = 0;
  ASSERT_TRUE(lines >> tag >> channels >> rate >> bits >> frames >> finite) << lines.str();
  EXPECT_EQ(tag, 3);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(frames, 44100);
  EXPECT_EQ(finite, 1);
  // Every note of the chord sounds: its spectrum peak is within 10 dB of
  // the strongest one.
  for (int n = 0; n < 8; ++n) {
    double level = 0;
    ASSERT_TRUE(lines >> level) << lines.str();
    EXPECT_GT(level, 0.3) << "note " << n;
  }
}

TEST_F(OstirRender, SingleNoteIsACInTune) {
  const std::string wav = Folder + "/single.wav";
  const TRun run = RunBench("default --single --seconds 1 --out " + wav);
  ASSERT_EQ(run.Status, 0) << run.Output;
  std::istringstream lines(Analyse(wav, "261.6255653005986"));
  int tag = 0, channels = 0, rate = 0, bits = 0, frames = 0, finite = 0;
  double belowLevel = 1, fundamental = 0;
  ASSERT_TRUE(lines >> tag >> channels >> rate >> bits >> frames >> finite >> belowLevel >> fundamental)
      << lines.str();
  EXPECT_EQ(frames, 44100);
  // Only the C-5: nothing at the chord's lowest note.
  EXPECT_LT(belowLevel, 0.01);
  EXPECT_LT(std::fabs(1200.0 * std::log2(fundamental / NoteFrequency(60))), 2.0) << fundamental << " Hz";
}

// A source the compiler refuses, and one whose inline assembly our
// assembler refuses: the message, exit status 1, no figures and no WAV.
TEST_F(OstirRender, CompileErrorPrintsTheMessageAndFails) {
  const struct {
    const char* Statement;
    const char* Message;
  } cases[] = {
      {"X = 1", "Identifier \"X\" not defined at line 3"},
      {"asm frobnicate eax", "Syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Statement);
    const std::string source = Folder + "/broken.ostir";
    std::ofstream(source) << "procedure InstanceNoteOn(Note as integer, Velocity as integer)\ncode\n"
                          << c.Statement << "\nend\n";
    const std::string wav = Folder + "/none.wav";
    const TRun run = RunBench(source + " --out " + wav);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("realtime_multiple"), std::string::npos) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(wav));
  }
}

}  // namespace
