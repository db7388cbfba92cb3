// Compiles the instrument code of an Ostir source, makes it instrument 1 of
// a song that holds a chord of eight notes (or one note), renders the song
// through the engine on every guest back-end this machine runs and prints
// how long the compile took and how fast the rendering ran.
//
//   bench_ostir_render SOURCE [--out OUT.wav] [--single] [--seconds N]
//
// SOURCE "default" is the program's default instrument code.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/code_runtime.h"
#include "engine/engine_lifecycle.h"
#include "engine/guest/guest_cpu.h"
#include "engine/render_loop.h"
#include "engine/song_record.h"
#include "tests/engine/code_road/ostir_object.h"

namespace {

constexpr int32_t SampleRate = 44100;
constexpr int BlockFrames = 2048;
constexpr int CompileRuns = 21;
// One pattern lasts 64 rows of 6 ticks at tempo 125: 7.68 s. The chord is
// followed by empty patterns, as many as the order list holds.
constexpr double PatternSeconds = 64 * 6 * 2.5 / 125;
constexpr double MaxSeconds = (JovraOrderCount - 1) * PatternSeconds;
// C-4, E-4, G-4, C-5, E-5, G-5, C-6 and E-6 (octave times 12 plus semitone).
constexpr uint8_t ChordNotes[] = {48, 52, 55, 60, 64, 67, 72, 76};
constexpr uint8_t SingleNote = 60;

const char* const Usage = "usage: bench_ostir_render SOURCE|default [--out OUT.wav] [--single] [--seconds N]";

int Fail(const std::string& reason) {
  std::fprintf(stderr, "ostir_render: %s\n", reason.c_str());
  return 1;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A float WAV: the format chunk carries its (empty) extension and a fact
// chunk gives the frame count, as non-PCM formats ask.
#pragma pack(push, 1)
struct TFloatWavHeader {
  char Riff[4] = {'R', 'I', 'F', 'F'};
  uint32_t RiffSize = 0;
  char Wave[4] = {'W', 'A', 'V', 'E'};
  char Fmt[4] = {'f', 'm', 't', ' '};
  uint32_t FmtSize = 18;
  uint16_t FormatTag = 3;  // IEEE float
  uint16_t Channels = 2;
  uint32_t SamplesPerSecond = SampleRate;
  uint32_t BytesPerSecond = SampleRate * 8;
  uint16_t BlockAlign = 8;
  uint16_t BitsPerSample = 32;
  uint16_t ExtensionSize = 0;
  char Fact[4] = {'f', 'a', 'c', 't'};
  uint32_t FactSize = 4;
  uint32_t FrameCount = 0;
  char Data[4] = {'d', 'a', 't', 'a'};
  uint32_t DataSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(TFloatWavHeader) == 58);
static_assert(offsetof(TFloatWavHeader, FmtSize) == 16);
static_assert(offsetof(TFloatWavHeader, FormatTag) == 20);
static_assert(offsetof(TFloatWavHeader, BitsPerSample) == 34);
static_assert(offsetof(TFloatWavHeader, Fact) == 38);
static_assert(offsetof(TFloatWavHeader, FrameCount) == 46);
static_assert(offsetof(TFloatWavHeader, DataSize) == 54);

// The rendering of the first back-end, written block by block as it comes,
// so that long renderings need no memory; the sizes go into the header at
// the end.
class TFloatWavWriter {
 public:
  bool Open(const std::string& path) {
    Out.open(path, std::ios::binary | std::ios::trunc);
    const TFloatWavHeader header;
    Out.write(reinterpret_cast<const char*>(&header), sizeof header);
    return bool(Out);
  }
  void Write(const float* samples, size_t count) {
    Out.write(reinterpret_cast<const char*>(samples), std::streamsize(count * sizeof(float)));
    Samples += count;
  }
  bool Close() {
    TFloatWavHeader header;
    header.FrameCount = uint32_t(Samples / 2);
    header.DataSize = uint32_t(Samples * sizeof(float));
    header.RiffSize = header.DataSize + sizeof(TFloatWavHeader) - 8;
    Out.seekp(0);
    Out.write(reinterpret_cast<const char*>(&header), sizeof header);
    Out.close();
    return !Out.fail();
  }

 private:
  std::ofstream Out;
  uint64_t Samples = 0;
};

// Compiles, assembles and links the source as a code instrument of the song;
// nullptr with Error set when any step fails.
TJovraTrackerCodeData* LinkInstrument(PJovraTrackerInstance song, const std::string& source, std::string& error) {
  const std::vector<uint8_t> object = OstirObject(source, error);
  if (object.empty()) return nullptr;
  TJovraTrackerCodeData* unit = CreateCodeData(true);
  unit->CodeObject = static_cast<uint8_t*>(std::malloc(object.size()));
  std::memcpy(unit->CodeObject, object.data(), object.size());
  unit->CodeObjectSize = int32_t(object.size());
  if (!LoadCodeData(song, unit)) {
    UnloadCodeData(song, unit);
    error = "the code object does not link";
    return nullptr;
  }
  return unit;
}

void BuildSong(PJovraTrackerInstance song, TJovraTrackerCodeData* unit, bool single, double seconds) {
  TJovraTrackerInstrument& instrument = song->Instruments[1];
  instrument.Header.InstrumentType = JovraInstrumentCode;
  instrument.Header.Volume = 64;
  instrument.CodeData = unit;
  const int channels = single ? 1 : int(std::size(ChordNotes));
  for (int c = 0; c < channels; ++c) {
    TJovraTrackerPatternNote& cell = song->Patterns[0][0][c];
    cell.Note = single ? SingleNote : ChordNotes[c];
    cell.Instrument = 1;
  }
  const int orders = std::min(JovraOrderCount, 2 + int(seconds / PatternSeconds));
  song->Header.OrderCount = uint16_t(orders);
  song->Orders[0] = 0;
  for (int order = 1; order < orders; ++order) song->Orders[order] = 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sourcePath, outPath;
  bool single = false;
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(seconds > 0) || seconds > MaxSeconds)
        return Fail("--seconds needs a number above 0 and at most " + std::to_string(int(MaxSeconds)));
    } else if (arg == "--single") {
      single = true;
    } else if (sourcePath.empty() && arg.rfind("--", 0) != 0) {
      sourcePath = arg;
    } else {
      return Fail(Usage);
    }
  }
  if (sourcePath.empty()) return Fail(Usage);
  std::string source;
  if (sourcePath == "default") {
    source = DefaultSynthCode;
  } else {
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) return Fail("cannot read " + sourcePath);
    source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  PJovraTrackerInstance song = AllocateJovraTrackerInstance();
  EngineCreate(song, SampleRate);
  // The first run also starts the guest CPU; the median leaves it out.
  std::vector<double> compileMs;
  TJovraTrackerCodeData* unit = nullptr;
  for (int run = 0; run < CompileRuns; ++run) {
    if (unit != nullptr) UnloadCodeData(song, unit);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    unit = LinkInstrument(song, source, error);
    compileMs.push_back(Seconds(start) * 1e3);
    if (unit == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      EngineDestroy(song);
      FreeJovraTrackerInstance(song);
      return 1;
    }
  }
  std::nth_element(compileMs.begin(), compileMs.begin() + CompileRuns / 2, compileMs.end());
  std::printf("compile_ms: %.3f ms\n", compileMs[CompileRuns / 2]);
  std::fflush(stdout);
  BuildSong(song, unit, single, seconds);

  TFloatWavWriter wav;
  bool writing = !outPath.empty();
  int status = 0;
  if (writing && !wav.Open(outPath)) {
    status = Fail("cannot write " + outPath);
    writing = false;
  }
  const int64_t totalFrames = std::llround(seconds * SampleRate);
  std::vector<float> block(2 * BlockFrames);
  for (TGuestBackEnd backEnd : {TGuestBackEnd::Native, TGuestBackEnd::Emulated}) {
    if (status != 0 || !SelectGuestBackEnd(backEnd)) continue;
    ResetCodeData(song, unit);
    ResetPlayer(song);
    song->Playing = true;
    // Only the engine's work is timed, not the writing of the WAV.
    double elapsed = 0;
    for (int64_t done = 0; done < totalFrames; done += BlockFrames) {
      const int32_t frames = int32_t(std::min<int64_t>(BlockFrames, totalFrames - done));
      const auto start = std::chrono::steady_clock::now();
      RenderAudio(song, block.data(), frames);
      elapsed += Seconds(start);
      if (writing) wav.Write(block.data(), 2 * size_t(frames));
    }
    if (unit->Faulted != 0) {
      status = Fail(std::string("the instrument's code faulted on the ") + GuestBackEndName(backEnd) + " guest CPU");
      continue;
    }
    if (writing) {
      writing = false;
      if (!wav.Close()) status = Fail("cannot write " + outPath);
    }
    std::printf("realtime_multiple_%s: %.2f x\n", GuestBackEndName(backEnd), seconds / elapsed);
    std::fflush(stdout);
  }
  if (status != 0 && !outPath.empty()) {
    std::error_code ignored;
    std::filesystem::remove(outPath, ignored);
  }
  EngineDestroy(song);
  FreeJovraTrackerInstance(song);
  return status;
}
