/*
 * Reads and edits the song header's name, flags and master volume, and clears patterns for the
 * settings panel. The name, flag and volume setters return true and mark the song modified only
 * when a value actually changes.
 */
#include "ui/song_settings.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_lifecycle.h"

std::string SongNameText(const TJovraTrackerHeader& header) {
  // strnlen stops at the field size, since a name that fills the field has no terminating zero.
  size_t length = strnlen(header.Name, sizeof header.Name);
  while (length > 0 && static_cast<uint8_t>(header.Name[length - 1]) <= 32) {
    --length;
  }
  return std::string(header.Name, length);
}

bool SetSongName(PJovraTrackerInstance song, const std::string& text) {
  size_t length = std::min<size_t>(text.size(), SongNameMaxBytes);
  // Back off from a cut inside a multi-byte character to its lead byte.
  if (length < text.size()) {
    // Bytes of the form 10xxxxxx continue a character. With 25 ASCII bytes followed by "é" (C3
    // A9), the cut at 26 lands on A9 and backs off to 25, dropping the whole character.
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  char name[sizeof song->Header.Name] = {};
  std::memcpy(name, text.data(), length);
  // The whole field is compared, including the bytes after the name's end.
  if (std::memcmp(name, song->Header.Name, sizeof name) == 0) {
    return false;
  }
  std::memcpy(song->Header.Name, name, sizeof name);
  song->Modified = true;
  return true;
}

bool SongFlag(const TJovraTrackerHeader& header, int item) {
  // Items 0 to 6 are bits of Flags; any item from 7 up reads bit 7 of the master volume.
  return item < 7 ? (header.Flags >> item & 1) != 0 : (header.MasterVolume & 0x80) != 0;
}

bool SetSongFlag(PJovraTrackerInstance song, int item, bool on) {
  if (item < 0 || item >= SongFlagCount || SongFlag(song->Header, item) == on) {
    return false;
  }
  if (item < 7) {
    // XOR flips the bit, which here always sets it to on, because the check above already returned
    // when the bit matched.
    song->Header.Flags = static_cast<uint16_t>(song->Header.Flags ^ (1u << item));
  } else {
    song->Header.MasterVolume = static_cast<uint8_t>(song->Header.MasterVolume ^ 0x80);
  }
  song->Modified = true;
  return true;
}

bool SetMasterVolume(PJovraTrackerInstance song, int value) {
  const uint8_t old = song->Header.MasterVolume;
  // Only the low seven bits are compared and stored, so a value of 200 becomes 72 and the stereo
  // bit keeps its old state.
  if ((value & 127) == (old & 127)) {
    return false;
  }
  song->Header.MasterVolume = static_cast<uint8_t>((value & 127) | (old & 128));
  song->Modified = true;
  return true;
}

bool ClearPattern(PJovraTrackerInstance song, int pattern) {
  if (pattern < 0 || pattern >= JovraOrderSkip) {
    return false;
  }
  // The player is reset and stopped before any cell is overwritten.
  ResetPlayer(song);
  song->LoopPattern = false;
  song->Playing = false;
  for (auto& row : song->Patterns[pattern]) {
    for (TJovraTrackerPatternNote& cell : row) {
      cell = JovraEmptyNote;
    }
  }
  return true;
}
