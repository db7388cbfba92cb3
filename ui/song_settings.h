#pragma once

#include <cstdint>
#include <string>

#include "engine/song_record.h"

// Toolkit-free halves of the song settings panel; the caller holds the song
// lock for the setters.

constexpr int SongNameMaxBytes = 26;  // of the 28-byte field; two zero bytes always follow
constexpr int SongFlagCount = 8;  // seven header flag bits, then the stereo bit of the master volume

// The name as the panel shows it: bytes up to the first zero, trailing bytes
// at or below the space character removed.
std::string SongNameText(const TJovraTrackerHeader& header);
// Stores text (UTF-8) in the name field: zero-filled, then at most 26 bytes,
// cut before a character that would not fit whole. True when it changed.
bool SetSongName(PJovraTrackerInstance song, const std::string& text);

bool SongFlag(const TJovraTrackerHeader& header, int item);
// Sets or clears one flag item; true (and the song modified) when it changed.
bool SetSongFlag(PJovraTrackerInstance song, int item, bool on);

// Bits 0..6 of the master volume byte, keeping the stereo bit. True when changed.
bool SetMasterVolume(PJovraTrackerInstance song, int value);

// Empties rows 0..63 of channels 0..31 of the pattern after stopping the
// player; patterns 254 and 255 are order markers and change nothing.
bool ClearPattern(PJovraTrackerInstance song, int pattern);
