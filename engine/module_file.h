#pragma once

// Loading and saving module files: S3M ("SCRM"), the program's own format
// (JOVM, extension "jtm") and its compact form (JOVS).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/song_record.h"

// Reads a module image into a freshly created song record. False when the
// file is not a module or its structure is cut short or inconsistent; the
// caller then discards the record, so a failed load leaves an empty song.
bool LoadModule(PJovraTrackerInstance engine, const uint8_t* data, size_t dataSize);

// Writes the song as a module image: "SCRM" for a plain S3M song, JOVM for a
// song in the own format, JOVS when compact (with the code objects' compact
// rewrite when withCode). Saving updates the header fields it writes. False
// with a message when the song does not fit what the format can address.
bool SaveModule(PJovraTrackerInstance engine, std::vector<uint8_t>& data, bool compact, bool withCode,
                std::string& error);

// The compact data block of the compact data file: initial speed, tempo,
// global and master volume, then the compact pattern block.
bool SaveCompactSongData(PJovraTrackerInstance engine, std::vector<uint8_t>& data);
