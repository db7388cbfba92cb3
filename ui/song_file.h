#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/song_record.h"

// Toolkit-free halves of the main window's file commands. The caller holds
// the song lock (and the file-load lock around a rebuild).

// The whole file; throws std::runtime_error naming the file when it cannot
// be read, before anything changes.
std::vector<uint8_t> ReadSongFile(const std::string& fileName);

enum class TSongFileKind { Module, MIDI };
// ".mid", ".midi" and ".rmi" in any letter case are MIDI files.
TSongFileKind ClassifySongFile(const std::string& fileName);

// Re-creates the song record and installs the file's contents. False, with a
// fresh empty song, when no loader accepts the data.
bool InstallSongData(PJovraTrackerInstance song, const std::string& fileName, const std::vector<uint8_t>& data);

// The name the song is saved under after loading: a MIDI file becomes a
// song in the own format, so its name takes the ".jtm" extension.
std::string SongFileNameAfterLoad(const std::string& fileName);

// The module image of the song (non-compact; S3M or own format as the song
// says). False with a message when the format cannot hold the song.
bool EncodeSongFile(PJovraTrackerInstance song, std::vector<uint8_t>& image, std::string& error);

// Writes data through a temporary file in the same folder that replaces the
// target only once it is complete, so a failed save leaves the previous file
// as it was. False with a message otherwise.
bool WriteFileReplacing(const std::string& fileName, const std::vector<uint8_t>& data, std::string& error);

// Both of the above; clears the song's modified flag only when the file was
// written.
bool SaveSongFile(PJovraTrackerInstance song, const std::string& fileName, std::string& error);

// Converts between plain S3M (extended false) and the own format, reducing
// what S3M cannot hold; marks the song modified.
void ConvertSongFormat(PJovraTrackerInstance song, bool extended);

// "3, 17, " for every existing instrument no ordered pattern uses.
std::string FindUnusedInstrumentsText(PJovraTrackerInstance song);

// "m:ss.mmm" of a frame count at the given rate.
std::string SongLengthText(int64_t frames, int32_t sampleRate);
