#pragma once

// Code-data blocks of module files: the object size, the source size, the
// "TRI" code object and the UTF-8 source text of one unit of code.

#include <cstdint>
#include <vector>

#include "engine/module_reader.h"
#include "engine/song_record.h"

// Reads the block at the reader's position into a new unit (releasing the
// one codeData held) and links it; false when the block is cut short.
bool ReadModuleCodeData(PJovraTrackerInstance engine, TModuleReader& reader, PJovraTrackerCodeData& codeData,
                        bool hasInstances);

// Appends the block of a unit (nil writes an empty block). Compact blocks
// carry the compact rewrite of the code object when withCode, and no source.
void WriteModuleCodeData(const TJovraTrackerCodeData* codeData, bool compact, bool withCode,
                         std::vector<uint8_t>& data);
