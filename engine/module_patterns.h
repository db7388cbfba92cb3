#pragma once

// The two pattern encodings of module files: packed S3M patterns (one per
// pattern) and the compact block of the JOVS form (all patterns and the
// order list in seven delta-coded streams).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/song_record.h"

// A cell carries something: a note, instrument, volume, effect or parameter.
bool CellIsUsed(const TJovraTrackerPatternNote& cell);

// Packs one pattern, rows 0..63, without the length word. Outside the own
// format a note off is written as a note cut, which S3M players know.
void PackPattern(const TJovraTrackerInstance* engine, int32_t pattern, std::vector<uint8_t>& packed);

// Unpacks N packed bytes into a pattern whose cells are already empty.
void UnpackPattern(TJovraTrackerInstance* engine, int32_t pattern, const uint8_t* packed, size_t size,
                   bool ownFormat);

// Decodes a compact pattern block into Orders and Patterns (both already
// reset). Streams are bounded by the block and positions by the order list:
// whatever lies outside is ignored.
bool LoadCompactPatterns(TJovraTrackerInstance* engine, const uint8_t* block, size_t blockSize);

// Appends the compact pattern block of the song.
bool SaveCompactPatterns(const TJovraTrackerInstance* engine, std::vector<uint8_t>& data);
