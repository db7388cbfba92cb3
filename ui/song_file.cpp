/*
 * Loads, saves and inspects songs for the main window's file commands. Loading reads the whole
 * file into memory first; InstallSongData then re-creates the song record and passes the bytes to
 * the MIDI importers or to the module loader, chosen by file extension. A file no loader accepts
 * leaves a fresh empty song. Saving encodes the song into a byte image and writes it through a
 * temporary file that is renamed over the target, and the modified flag is cleared only after that
 * succeeds. The remaining functions convert the song format, list unused instruments and format a
 * play length.
 */
#include "ui/song_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_name.h"
#include "base/text_helpers.h"
#include "base/zelk_stream.h"
#include "engine/engine_lifecycle.h"
#include "engine/midi_import.h"
#include "engine/module_file.h"

namespace {

// Rate passed to EngineCreate each time the song record is re-created.
constexpr int32_t SongSampleRate = 44100;

// Destroying before creating hands the loaders an empty record, so nothing from the previous song
// carries over into the new one.
void RecreateSong(PJovraTrackerInstance song) {
  EngineDestroy(song);
  EngineCreate(song, SongSampleRate);
}

// Reads errno when it is called, so it has to run before anything else can change errno.
std::string SystemError(const std::string& what, const std::string& fileName) {
  return what + " \"" + fileName + "\": " + std::strerror(errno);
}

// Loops because write may store fewer bytes than asked for. An interrupted call is retried, and
// any other error stops with false and errno set.
bool WriteAll(int handle, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(handle, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ReadSongFile(const std::string& fileName) {
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    throw std::runtime_error(SystemError("Cannot open file", fileName));
  }
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  size_t got;
  // Reads in 64 KiB pieces until fread returns 0, which happens both at end of file and on error;
  // ferror below tells the two apart.
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    data.insert(data.end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(file) != 0;
  // Closed before throwing, so a read error does not leave the handle open.
  std::fclose(file);
  if (failed) {
    throw std::runtime_error(SystemError("Cannot read file", fileName));
  }
  return data;
}

TSongFileKind ClassifySongFile(const std::string& fileName) {
  // The extension is compared in lower case, so "SONG.MID" counts as MIDI. Anything else,
  // including a name with no extension, goes to the module loader.
  const std::string extension = LowerCaseASCII(ExtractFileExt(fileName));
  return extension == ".mid" || extension == ".midi" || extension == ".rmi" ? TSongFileKind::MIDI
                                                                            : TSongFileKind::Module;
}

bool InstallSongData(PJovraTrackerInstance song, const std::string& fileName, const std::vector<uint8_t>& data) {
  RecreateSong(song);
  bool accepted;
  if (ClassifySongFile(fileName) == TSongFileKind::MIDI) {
    TZelkStream stream;
    stream.Write(data.data(), static_cast<int64_t>(data.size()));
    // Writing leaves the position at the end, so the stream is rewound before import.
    stream.Seek(0);
    accepted = ImportRMID(song, stream);
    if (!accepted) {
      // A rejected RMID attempt may have moved the position, so the plain MIDI import starts again
      // from the first byte.
      stream.Seek(0);
      accepted = ImportMIDI(song, stream, 8);
    }
  } else {
    accepted = LoadModule(song, data.data(), data.size());
  }
  if (!accepted) {
    // A loader that failed part-way may have left partial data behind; re-creating the record
    // gives an empty song.
    RecreateSong(song);
  }
  return accepted;
}

std::string SongFileNameAfterLoad(const std::string& fileName) {
  return ClassifySongFile(fileName) == TSongFileKind::MIDI ? ChangeFileExt(fileName, ".jtm") : fileName;
}

bool EncodeSongFile(PJovraTrackerInstance song, std::vector<uint8_t>& image, std::string& error) {
  // Cleared so that a failed encode leaves no stale bytes from an earlier save.
  image.clear();
  if (SaveModule(song, image, false, true, error)) {
    return true;
  }
  // A message from SaveModule is kept; the generic text is used only when it left none.
  if (error.empty()) {
    error = "The song cannot be written in its format.";
  }
  return false;
}

bool WriteFileReplacing(const std::string& fileName, const std::vector<uint8_t>& data, std::string& error) {
  // The temporary file is a dot-name in the target's own folder, so the final rename stays on one
  // file system and swaps the file in a single step. mkstemp replaces the six X's with a unique
  // suffix.
  std::string temporary = ExtractFilePath(fileName) + "." + ExtractFileName(fileName) + ".XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  const int handle = ::mkstemp(pattern.data());
  if (handle < 0) {
    error = SystemError("Cannot create file", fileName);
    return false;
  }
  // Holds the name mkstemp actually produced, which the rename and the unlink both need.
  temporary = pattern.data();
  // mkstemp makes the file private; a saved song gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(handle, 0666 & ~mask);
  // fsync runs before close, so the data is on disk before the rename can make it the visible
  // file.
  bool ok = WriteAll(handle, data.data(), data.size()) && ::fsync(handle) == 0;
  // errno is captured at each failure, because close, rename and unlink may overwrite it before
  // the message is built.
  int failure = ok ? 0 : errno;
  if (::close(handle) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  // rename replaces an existing target, and it runs only after a complete, closed write.
  if (ok && ::rename(temporary.c_str(), fileName.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    // Restores the first failure's errno so that SystemError reports it rather than anything left
    // by unlink.
    errno = failure;
    error = SystemError("Cannot write file", fileName);
  }
  return ok;
}

bool SaveSongFile(PJovraTrackerInstance song, const std::string& fileName, std::string& error) {
  std::vector<uint8_t> image;
  // The short-circuit skips writing when encoding fails, so the file on disk stays untouched;
  // error holds the message from whichever step failed.
  if (!EncodeSongFile(song, image, error) || !WriteFileReplacing(fileName, image, error)) {
    return false;
  }
  song->Modified = false;
  return true;
}

void ConvertSongFormat(PJovraTrackerInstance song, bool extended) {
  // Switching to the extended format only sets the flag and leaves the instruments alone.
  song->ExtendedFormat = extended;
  if (!extended) {
    // Instrument slots are numbered from 1, and slot 0 is not touched.
    for (int i = 1; i <= JovraInstrumentCount; ++i) {
      TJovraTrackerInstrumentHeader& header = song->Instruments[i].Header;
      // Reduction to plain S3M: empty slots lose their crossfade settings and samples lose their
      // sample format. Types 2 to 7 stay as they are, while synth samples and any other type
      // become empty slots.
      switch (header.InstrumentType) {
        case JovraInstrumentEmpty:
          header.CrossfadeType = 0;
          header.CrossfadeStart = 0;
          break;
        case JovraInstrumentSample:
          header.SampleFormat = 0;
          break;
        case 2: case 3: case 4: case 5: case 6: case 7:
          break;
        case JovraInstrumentSynthSample:
          header.InstrumentType = JovraInstrumentEmpty;
          header.SampleFormat = 0;
          break;
        default:
          header.InstrumentType = JovraInstrumentEmpty;
          break;
      }
    }
  }
  song->Modified = true;
}

std::string FindUnusedInstrumentsText(PJovraTrackerInstance song) {
  bool used[JovraInstrumentCount + 1] = {};
  // Only patterns reached through the order list count. Order entries at or above JovraOrderSkip
  // are markers, not patterns.
  for (int order = 0; order < JovraOrderCount; ++order) {
    const uint8_t pattern = song->Orders[order];
    if (pattern >= JovraOrderSkip) {
      continue;
    }
    for (const auto& row : song->Patterns[pattern]) {
      for (const TJovraTrackerPatternNote& cell : row) {
        // Instrument 0 in a cell and numbers past the table are ignored.
        if (cell.Instrument >= 1 && cell.Instrument <= JovraInstrumentCount) {
          used[cell.Instrument] = true;
        }
      }
    }
  }
  std::string text;
  for (int i = 1; i <= JovraInstrumentCount; ++i) {
    const uint8_t type = song->Instruments[i].Header.InstrumentType;
    // Only sample, code and synth-sample slots count as existing, so empty slots are never listed.
    const bool exists = type == JovraInstrumentSample || type == JovraInstrumentCode || type == JovraInstrumentSynthSample;
    if (exists && !used[i]) {
      // Each number is followed by ", ", including the last one. An empty result means every
      // existing instrument is used.
      text += std::to_string(i) + ", ";
    }
  }
  return text;
}

std::string SongLengthText(int64_t frames, int32_t sampleRate) {
  // Milliseconds come from integer division and are truncated, and a non-positive rate gives
  // "0:00.000". For example, 2,646,000 frames at 44100 Hz give 60000 ms, printed as "1:00.000";
  // minutes are neither padded nor wrapped.
  const int64_t ms = sampleRate > 0 ? frames * 1000 / sampleRate : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>((ms / 1000) % 60), static_cast<long long>(ms % 1000));
  return text;
}
