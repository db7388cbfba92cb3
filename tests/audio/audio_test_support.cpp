/*
 * Implements the audio test helpers: a self-removing temporary directory and a shell runner that
 * captures both output streams. It also provides a sine signal that sox makes and measures through
 * one shared raw layout (16-bit stereo at 44,100 Hz). A fill routine records each call an audio
 * back-end makes, and library lists leave only one back-end loadable. The fill routine may run on
 * a back-end thread while the test thread calls Calls, SawDirtyBuffer or WaitFor, so all shared
 * state sits behind one mutex and condition variable.
 */
#include "tests/audio/audio_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

TTemporaryDirectory::TTemporaryDirectory()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "jovra-audio-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the same string becomes the created path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  Path = pattern;
}

TTemporaryDirectory::~TTemporaryDirectory()
{
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(Path, ignored);
}

TCommandResult RunCommand(const std::string& command)
{
  TCommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.Output.append(chunk, got);
  const int status = pclose(pipe);
  // A command ended by a signal reports -1 rather than an exit code.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Generation and measurement share this one description, so both read the file with the same
// layout.
static const char* const RawFormat = "-t raw -r 44100 -e signed-integer -b 16 -c 2";

std::vector<int16_t> MakeTestSignal(const std::filesystem::path& rawFile)
{
  const TCommandResult made =
      RunCommand(std::string("sox -D -n ") + RawFormat + " '" + rawFile.string() + "' synth 1 sine 440 vol 0.5");
  if (made.ExitCode != 0) throw std::runtime_error("sox failed: " + made.Output);
  const std::vector<uint8_t> bytes = ReadFileBytes(rawFile);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

TSoxStatistics MeasureWithSox(const std::filesystem::path& rawFile, double start, double seconds)
{
  const TCommandResult measured =
      RunCommand(std::string("sox ") + RawFormat + " '" + rawFile.string() + "' -n remix 1 trim " +
                 std::to_string(start) + " " + std::to_string(seconds) + " stat");
  if (measured.ExitCode != 0) throw std::runtime_error("sox failed: " + measured.Output);
  // Lines read "Rough   frequency:   440", the words spaced to line up.
  auto field = [&](const std::string& first, const std::string& second) {
    std::istringstream lines(measured.Output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string a, b;
      double value;
      // A line matches when its first word equals first, its second equals second plus a colon,
      // and a number follows. The first match wins.
      if (words >> a >> b >> value && a == first && b == second + ":") return value;
    }
    throw std::runtime_error("sox printed no " + first + " " + second + ": " + measured.Output);
  };
  return TSoxStatistics{field("Rough", "frequency"), field("RMS", "amplitude"), field("Maximum", "amplitude")};
}

void TSignalSource::Fill(void* data, void* buffer, int32_t frames, int64_t position)
{
  auto* source = static_cast<TSignalSource*>(data);
  auto* samples = static_cast<int16_t*>(buffer);
  bool dirty = false;
  // This check runs before anything is written: any nonzero sample on entry means the back-end
  // handed over a buffer it had not cleared.
  for (int32_t i = 0; i < frames * 2; ++i) dirty = dirty || samples[i] != 0;
  const int64_t available = static_cast<int64_t>(source->Signal.size() / 2);
  for (int32_t frame = 0; frame < frames; ++frame) {
    // Position is a frame index into the signal. With 44,100 frames, position 44,000 and 256
    // frames, 100 come from the signal and 156 hold LevelAfter on both channels.
    const bool inSignal = position + frame < available;
    samples[2 * frame] = inSignal ? source->Signal[2 * (position + frame)] : source->LevelAfter;
    samples[2 * frame + 1] = inSignal ? source->Signal[2 * (position + frame) + 1] : source->LevelAfter;
  }
  // The samples are written without the lock; only the shared log and flag are guarded. notify_all
  // wakes WaitFor to recheck.
  std::lock_guard<std::mutex> guard(source->Mutex);
  source->DirtyBuffer = source->DirtyBuffer || dirty;
  source->CallLog.push_back(TCall{frames, position});
  source->Changed.notify_all();
}

bool TSignalSource::WaitFor(const std::function<bool(const std::vector<TCall>&)>& predicate,
                            std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> guard(Mutex);
  // The predicate runs under the lock before waiting and on each wake. false means the timeout
  // passed with it still unmet.
  return Changed.wait_for(guard, timeout, [&] { return predicate(CallLog); });
}

std::vector<TSignalSource::TCall> TSignalSource::Calls()
{
  std::lock_guard<std::mutex> guard(Mutex);
  // Returns a copy, so callers can inspect it after the lock is released.
  return CallLog;
}

bool TSignalSource::SawDirtyBuffer()
{
  std::lock_guard<std::mutex> guard(Mutex);
  return DirtyBuffer;
}

// A name the loader cannot find, so any list holding only it makes that back-end fail to load.
static const std::vector<std::string> Missing = {"libjovra-no-such-library.so"};

TAudioLibraryNames OnlyPortAudio()
{
  TAudioLibraryNames names = TAudioLibraryNames::Default();
  names.SDL2 = names.ALSA = Missing;
  return names;
}

TAudioLibraryNames OnlySDL2()
{
  TAudioLibraryNames names = TAudioLibraryNames::Default();
  names.PortAudio = names.ALSA = Missing;
  return names;
}

TAudioLibraryNames OnlyALSA()
{
  TAudioLibraryNames names = TAudioLibraryNames::Default();
  names.PortAudio = names.SDL2 = Missing;
  return names;
}

TAudioLibraryNames NoLibraries()
{
  // Each list holds only the missing name, so no back-end can load.
  return TAudioLibraryNames{Missing, Missing, Missing};
}
