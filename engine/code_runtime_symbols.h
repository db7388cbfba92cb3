#pragma once

// The code symbols that bind compiled code to the engine: entry points, the
// instance-data size and the host functions, each with a numeric id. Every id
// has two spellings: the full name, or a one-character name whose code is the
// id (used by compact code objects).

#include <cstdint>

enum : uint8_t {
  CodeSymbolInstanceDataSize = 128,
  CodeSymbolInitialize = 129,
  CodeSymbolDeinitialize = 130,
  CodeSymbolReset = 131,
  CodeSymbolSampleProcess = 132,
  CodeSymbolInstanceInitialize = 133,
  CodeSymbolInstanceDeinitialize = 134,
  CodeSymbolInstanceReset = 135,
  CodeSymbolInstanceNoteOn = 136,
  CodeSymbolInstanceNoteOff = 137,
  CodeSymbolInstanceProcess = 138,
  CodeSymbolProcess = 139,
  CodeSymbolProcessPatternNote = 140,
  CodeSymbolFirstHostFunction = 192,
  CodeSymbolLastHostFunction = 210,
};

// Compares two names, folding only "A".."Z" to lower case.
bool SameSymbolName(const char* a, const char* b);

// The id of a NUL-terminated name, 0 when it has none.
uint8_t ResolveCodeSymbolId(const char* name);

// The full name of an id ("" for ids without one).
const char* CodeSymbolName(uint8_t id);
