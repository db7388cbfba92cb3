#pragma once

// Constants of the module file layout shared by the reader and the writer:
// S3M modules ("SCRM"), the program's own format (JOVM) and its compact form
// (JOVS). Numbers are little-endian; a paragraph is 16 bytes and a
// parapointer counts paragraphs from the start of the file.

#include <cstdint>
#include <cstring>

constexpr uint32_t ModuleParagraph = 16;
constexpr uint32_t ModuleHeaderSize = 96;
constexpr uint32_t ModuleInstrumentHeaderSize = 80;
constexpr uint32_t ModuleChannelPanningCount = 32;

// Largest file offsets each kind of pointer can address.
constexpr uint64_t ModuleMaxParapointerOffset = uint64_t(0xFFFF) * ModuleParagraph;  // headers, patterns
constexpr uint64_t ModuleMaxSampleOffset = uint64_t(0xFFFFFF) * ModuleParagraph;  // 24-bit sample parapointer
constexpr uint64_t ModuleMaxCodeOffset = 0xFFFFFFFFu;  // code-data and extension offsets

constexpr uint8_t ModuleDefaultPanningValid = 0xFC;

// Header word 42: how 8- and 16-bit sample values are stored.
constexpr uint16_t ModuleSamplesSigned = 1;
constexpr uint16_t ModuleSamplesUnsigned = 2;

// Instrument header "pack" byte.
enum : uint8_t {
  ModuleSamplePCM = 0,
  ModuleSampleDeltaNibbles = 4,
  ModuleSampleImaAdpcm = 5,
  ModuleSampleWRS = 6,
  ModuleSampleDPCM = 7,
};

enum class TModuleKind { S3M, Own, Compact };

inline bool MagicIs(const char* magic, const char* name) { return std::memcmp(magic, name, 4) == 0; }
