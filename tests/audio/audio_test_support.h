#pragma once

#include "audio/output_audio.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A fresh directory under the system's temporary folder, removed afterwards.
class TTemporaryDirectory {
public:
  TTemporaryDirectory();
  ~TTemporaryDirectory();
  std::filesystem::path operator/(const std::string& name) const { return Path / name; }

private:
  std::filesystem::path Path;
};

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;  // standard output and error together
};
TCommandResult RunCommand(const std::string& command);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

// One second of a 440 Hz sine at half scale, 16-bit stereo at 44,100 Hz, as
// sox writes it.
std::vector<int16_t> MakeTestSignal(const std::filesystem::path& rawFile);

// What sox measures in the left channel of a 16-bit stereo 44,100 Hz raw
// file, from Start for Seconds.
struct TSoxStatistics {
  double RoughFrequency = 0;
  double RmsAmplitude = 0;
  double MaximumAmplitude = 0;
};
TSoxStatistics MeasureWithSox(const std::filesystem::path& rawFile, double start, double seconds);

// A fill routine that plays a fixed 16-bit stereo signal by position and
// then a constant level (silence unless given), and records every call.
class TSignalSource {
public:
  struct TCall {
    int32_t Frames;
    int64_t Position;
  };

  explicit TSignalSource(std::vector<int16_t> signal = {}, int16_t levelAfter = 0)
      : Signal(std::move(signal)), LevelAfter(levelAfter) {}

  static void Fill(void* data, void* buffer, int32_t frames, int64_t position);

  // Waits at most Timeout for a call that satisfies Predicate; true when one came.
  bool WaitFor(const std::function<bool(const std::vector<TCall>&)>& predicate, std::chrono::milliseconds timeout);
  std::vector<TCall> Calls();
  // True when some buffer handed to the fill routine was not zeroed.
  bool SawDirtyBuffer();

private:
  std::vector<int16_t> Signal;
  int16_t LevelAfter;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<TCall> CallLog;
  bool DirtyBuffer = false;
};

// Library lists that keep one back-end only, or none.
TAudioLibraryNames OnlyPortAudio();
TAudioLibraryNames OnlySDL2();
TAudioLibraryNames OnlyALSA();
TAudioLibraryNames NoLibraries();
