#pragma once

// Links TRI code objects into executable memory (inside the guest arena) and
// rewrites them into the compact form that compact modules store.

#include <cstdint>
#include <vector>

struct TTRIInstance {
  uint8_t* Code;  // the linked image, 16-byte aligned, in the guest arena
  int32_t ImageSize;
  int32_t StoredSize;
};
using PTRIInstance = TTRIInstance*;

// Returns the guest address for an external name; 0 = unknown (the fix-up is
// left as stored).
using TCodeResolveFunction = uint32_t (*)(void* context, const char* name);
// Receives each public symbol with its guest address in the linked image.
using TCodeSymbolFunction = void (*)(void* context, const char* name, uint32_t address);
// Returns the code-symbol id of a name; 0 drops the name.
using TCodeSymbolKeepFunction = uint8_t (*)(const char* name);

// Images larger than this are refused: no code unit comes near it, and a
// damaged size field must not eat the arena.
constexpr uint32_t MaxCodeImageSize = 64 * 1024 * 1024;

// Copies the object into executable memory, applies its fix-ups and reports
// its public symbols. nullptr when the object is missing, malformed (every
// size, offset, count, name and fix-up field is checked first) or too large,
// or the arena has no room. Library imports (tag 3) are never resolved: a
// 32-bit image cannot call into a host library, so their fields stay as
// stored, like unknown external names.
TTRIInstance* LinkCodeObject(const uint8_t* image, int32_t size, void* context, TCodeResolveFunction resolve,
                             TCodeSymbolFunction onSymbol);

// Releases a linked image; false for nullptr.
bool FreeTRIInstance(TTRIInstance* instance);

// The compact form: only the external fix-ups and public symbols whose names
// `keep` gives an id survive, each named by its one-character id. Empty when
// the object is missing or malformed.
std::vector<uint8_t> WriteCompactCodeObject(const uint8_t* image, int32_t size, TCodeSymbolKeepFunction keep);
