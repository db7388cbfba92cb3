#pragma once

// The TRI code object: the relocatable x86 image in which compiled code
// travels from the assembler to the engine's linker and into song files.
// All integers are little-endian. Layout:
//   header (28 bytes) | CodeSize code bytes | fix-up records | symbol records
// Code objects arrive from song files, so the reader checks every size,
// offset, count, name length and fix-up field against the object before any
// of it is used; the assembler's writer and the compact rewrite share the
// writer below, so both sides agree on every byte.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#pragma pack(push, 1)
struct TTRIHeader {
  char Magic[4];  // "TRI" and a zero byte
  uint32_t CodeSize;  // code bytes stored after the header
  uint32_t ImageSize;  // bytes of the loaded image; the tail after CodeSize is zero
  uint32_t FixUpCount;
  uint32_t SymbolCount;
  uint32_t FixUpTableOffset;
  uint32_t SymbolTableOffset;
};
#pragma pack(pop)
static_assert(sizeof(TTRIHeader) == 28);
static_assert(offsetof(TTRIHeader, CodeSize) == 4);
static_assert(offsetof(TTRIHeader, ImageSize) == 8);
static_assert(offsetof(TTRIHeader, FixUpCount) == 12);
static_assert(offsetof(TTRIHeader, SymbolCount) == 16);
static_assert(offsetof(TTRIHeader, FixUpTableOffset) == 20);
static_assert(offsetof(TTRIHeader, SymbolTableOffset) == 24);

constexpr char TRIMagic[4] = {'T', 'R', 'I', 0};

enum TTRIFixUpTag : uint8_t {
  tfNONE = 0,  // the tag byte alone; asks nothing of the loader
  tfRELOCATION = 1,  // add the image address
  tfEXTERNAL = 2,  // add an address resolved by name
  tfIMPORT = 3,  // a library import: library name and function name
};

// One fix-up record. Names are the bytes as stored, without the terminating
// zero (they may hold inner zero bytes, which C-string users stop at). In a
// record read from an object, Name.data() and Library.data() point into the
// object and are followed by the zero byte that ends them.
struct TTRIFixUp {
  uint8_t Tag = tfNONE;
  uint8_t Width = 0;  // field width in bits; 8, 16, 32 and 64 are applied
  uint8_t Relative = 0;  // non-zero: the field is relative to the image address
  uint32_t Position = 0;  // offset of the field in the image
  std::string_view Library;  // tfIMPORT only
  std::string_view Name;  // tfEXTERNAL: the symbol; tfIMPORT: the function
};

struct TTRISymbol {
  std::string_view Name;  // as for TTRIFixUp names
  uint32_t Value = 0;  // offset in the image
};

// A parsed object whose views point into the bytes it was read from.
struct TTRICodeObject {
  TTRIHeader Header{};
  const uint8_t* Code = nullptr;  // Header.CodeSize bytes
  std::vector<TTRIFixUp> FixUps;
  std::vector<TTRISymbol> Symbols;
};

class ETRIFormatError : public std::runtime_error {
 public:
  explicit ETRIFormatError(const std::string& message) : std::runtime_error(message) {}
};

// Reads and checks a whole object; throws ETRIFormatError naming the first
// inconsistency. Checked: the magic; CodeSize <= ImageSize; the code and both
// tables inside the object and outside the header; every record, length and
// name (which must end with its zero byte) inside the object; every fix-up
// field of width 8, 16, 32 or 64 inside the image; every symbol value at most
// ImageSize.
TTRICodeObject ParseTRICodeObject(const uint8_t* data, size_t size);

// The same at the edge: false and a message instead of an exception.
bool ReadTRICodeObject(const uint8_t* data, size_t size, TTRICodeObject& object, std::string* message = nullptr);

// Serialises an object: header (counts and table offsets computed), code,
// fix-up table, symbol table. An image size below the code size is raised
// to it.
std::vector<uint8_t> WriteTRICodeObject(uint32_t imageSize, const std::vector<uint8_t>& code,
                                        const std::vector<TTRIFixUp>& fixUps, const std::vector<TTRISymbol>& symbols);

// Appends one fix-up or symbol record as the object stores it.
void AppendTRIFixUp(std::vector<uint8_t>& out, const TTRIFixUp& fixUp);
void AppendTRISymbol(std::vector<uint8_t>& out, const TTRISymbol& symbol);
