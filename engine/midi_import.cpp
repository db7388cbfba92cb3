/*
 * Reads a whole stream into memory and hands it to ImportMIDIData after re-creating the song. RMID
 * files are first searched chunk by chunk for their data chunk, which is then imported from a
 * stream of its own.
 */
#include "engine/midi_import.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/zelk_stream.h"
#include "engine/engine_lifecycle.h"

namespace {

bool ReadAll(TZelkStream& stream, std::vector<uint8_t>& bytes) {
  int64_t size = stream.GetSize();
  // Reading starts at offset 0 whatever the stream's position, and an empty stream succeeds with
  // no bytes.
  if (size < 0 || stream.Seek(0) != 0) return false;
  bytes.resize(static_cast<size_t>(size));
  return size == 0 || stream.Read(bytes.data(), size) == size;
}

uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool ImportMIDI(PJovraTrackerInstance song, TZelkStream& stream, int32_t rowsPerBeat) {
  // The song is re-created before anything is read, so even a read failure leaves a fresh song,
  // created with 44100 and marked unmodified.
  EngineDestroy(song);
  EngineCreate(song, 44100);
  song->Modified = false;
  std::vector<uint8_t> bytes;
  if (!ReadAll(stream, bytes)) return false;
  return ImportMIDIData(song, bytes.data(), bytes.size(), rowsPerBeat);
}

bool ImportRMID(PJovraTrackerInstance song, TZelkStream& stream) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(stream, bytes) || bytes.size() < 12) return false;
  if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "RMID", 4) != 0) return false;
  const uint64_t riffSize = LittleEndian32(bytes.data() + 4);
  size_t position = 12;
  while (position < bytes.size() && position < riffSize) {
    if (bytes.size() - position < 8) return false;
    const uint8_t* chunk = bytes.data() + position;
    const uint32_t length = LittleEndian32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      // A chunk claiming more than the file holds carries what is there.
      size_t available = std::min<size_t>(length, bytes.size() - position - 8);
      TZelkStream embedded;
      embedded.Write(chunk + 8, int64_t(available));
      // The embedded file is always imported at 8 rows per beat.
      return ImportMIDI(song, embedded, 8);
    }
    // RIFF pads odd chunks to an even size.
    position += 8 + uint64_t(length) + (length & 1);
  }
  return false;
}
