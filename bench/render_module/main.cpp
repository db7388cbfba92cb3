// Loads a module or MIDI file the program can open, renders it from the start
// to its end (or for a given number of seconds) and prints how fast that ran.
// Where openmpt123 is installed it renders the same file in the same run, as
// the peer to hold our playback against.
//
//   bench_render_module FILE [--out OUT.wav] [--seconds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/zelk_stream.h"
#include "engine/engine_lifecycle.h"
#include "engine/midi_import.h"
#include "engine/module_file.h"
#include "engine/render_loop.h"

namespace {

constexpr int32_t SampleRate = 44100;
constexpr double MaxSeconds = 3600.0;  // a song that never ends stops after an hour

// Reports to stderr and returns 1, the exit code main passes on.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "render_module: %s\n", reason.c_str());
  return 1;
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Writes a 44-byte header (RIFF size 36 plus data), format tag 3 for float, two channels, eight
// bytes per frame, then the interleaved stereo floats in one piece.
bool WriteFloatWav(const std::string& path, const std::vector<float>& frames) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t dataSize = uint32_t(frames.size() * sizeof(float));
  out.write("RIFF", 4);
  u32(36 + dataSize);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(2);
  u32(SampleRate);
  u32(SampleRate * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(dataSize);
  out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(dataSize));
  return bool(out);
}

// The shell's command -v exits with 0 only when openmpt123 is found on the path.
bool HaveOpenMPT123() { return std::system("command -v openmpt123 >/dev/null 2>&1") == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::string file, outPath;
  double seconds = 0;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      // atof yields 0 for text that is not a number, and !(seconds > 0) also rejects NaN, so both
      // fail here.
      seconds = std::atof(argv[++i]);
      if (!(seconds > 0)) return Fail("--seconds needs a positive number");
    } else if (file.empty() && arg.rfind("--", 0) != 0) {
      file = arg;
    } else {
      return Fail("usage: bench_render_module FILE [--out OUT.wav] [--seconds N]");
    }
  }
  if (file.empty()) return Fail("usage: bench_render_module FILE [--out OUT.wav] [--seconds N]");

  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file);
  // The whole file is read into memory before any loader sees it.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});

  PJovraTrackerInstance song = AllocateJovraTrackerInstance();
  EngineCreate(song, SampleRate);
  // The extension picks the loader; lowering it lets ".MID" match as well.
  const std::string extension = Lower(std::filesystem::path(file).extension().string());
  bool loaded;
  if (extension == ".mid" || extension == ".midi" || extension == ".rmi") {
    TZelkStream stream;
    stream.Write(bytes.data(), int64_t(bytes.size()));
    // The RMID importer is tried first and the plain MIDI importer only when it fails, both on the
    // same stream.
    loaded = ImportRMID(song, stream) || ImportMIDI(song, stream, 8);
  } else {
    loaded = LoadModule(song, bytes.data(), bytes.size());
  }
  if (!loaded) {
    EngineDestroy(song);
    FreeJovraTrackerInstance(song);
    return Fail(file + " is not a module or MIDI file this program can open");
  }
  ResetPlayer(song);
  song->Playing = true;
  song->LoopCount = 0;  // one pass, then the song ends

  // Without --seconds the cap is 3600 * 44100 = 158,760,000 frames.
  const int64_t limit = int64_t((seconds > 0 ? seconds : MaxSeconds) * SampleRate);
  std::vector<float> block(4096 * 2);
  std::vector<float> frames;
  int64_t rendered = 0;
  auto start = std::chrono::steady_clock::now();
  while (rendered < limit) {
    // At most 4096 frames per call, fewer for the last block before the limit.
    int32_t want = int32_t(std::min<int64_t>(4096, limit - rendered));
    // The last argument is true only when --seconds was given; a result of 0 or below ends the
    // loop early.
    int32_t got = RenderBlock(song, block.data(), want, seconds > 0);
    if (got <= 0) break;
    // got * 2 floats are kept, since the block holds interleaved stereo, and only when a WAV is
    // wanted.
    if (!outPath.empty()) frames.insert(frames.end(), block.begin(), block.begin() + got * 2);
    rendered += got;
  }
  // With --out, the measured time also includes copying each block into frames.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EngineDestroy(song);
  FreeJovraTrackerInstance(song);

  double audioSeconds = double(rendered) / SampleRate;
  // Guards against a zero elapsed time, for instance when nothing was rendered.
  double multiple = elapsed > 0 ? audioSeconds / elapsed : 0;
  std::printf("audio_seconds: %.3f s\n", audioSeconds);
  std::printf("render_seconds: %.4f s\n", elapsed);
  std::printf("frames_per_second: %.0f frames/s\n", elapsed > 0 ? double(rendered) / elapsed : 0);
  std::printf("realtime_multiple: %.1f x\n", multiple);
  // The file is written after timing, so disk output is not part of the measured figures.
  if (!outPath.empty() && !WriteFloatWav(outPath, frames)) return Fail("cannot write " + outPath);

  if (HaveOpenMPT123()) {
    // openmpt123 writes its rendering beside the input: render a copy in a
    // scratch folder, at our rate and in float, for the same length.
    std::string pattern = (std::filesystem::temp_directory_path() / "render-module-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then names the created folder; if it fails,
    // the comparison is silently skipped.
    if (mkdtemp(pattern.data())) {
      std::filesystem::path copy = std::filesystem::path(pattern) / std::filesystem::path(file).filename();
      // copy_file without an error_code throws on failure.
      std::filesystem::copy_file(file, copy);
      std::string command = "openmpt123 --quiet --render --force --float --samplerate 44100 --channels 2";
      // Lengths match only when --seconds was given; otherwise openmpt123 renders to its own
      // notion of the song's end.
      if (seconds > 0) command += " --end-time " + std::to_string(seconds);
      // The path is single-quoted for the shell, and all output is discarded.
      command += " '" + copy.string() + "' >/dev/null 2>&1";
      auto peerStart = std::chrono::steady_clock::now();
      // The peer's time includes starting the shell and openmpt123.
      int status = std::system(command.c_str());
      double peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();
      // Removes the scratch folder with the copy and the rendering written beside it.
      std::filesystem::remove_all(pattern);
      if (status == 0 && peer > 0) {
        std::printf("openmpt123_render_seconds: %.4f s\n", peer);
        std::printf("openmpt123_realtime_multiple: %.1f x\n", audioSeconds / peer);
        // peer / elapsed above 1 means this engine rendered faster than openmpt123.
        std::printf("speed_vs_openmpt123: %.2f x\n", elapsed > 0 ? peer / elapsed : 0);
      } else {
        std::printf("openmpt123_render_seconds: failed\n");
      }
    }
  }
  return 0;
}
