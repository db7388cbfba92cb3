#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The assembled job as the output writers see it: the flat image, the
// sections, the symbols and the fix-ups after their fields have been
// evaluated and written. The assembler fills it after its passes; the
// writers only lay it out, so each format is tested on its own.

struct TWriterSection {
  std::string Name;
  uint32_t Flags = 0;
  int64_t Alignment = 0;
  std::vector<uint8_t> Data;
  int64_t Size = 0;  // where the section's data ends
  std::vector<int32_t> Relocations;  // indexes into TWriterImage.FixUps, in list order
};

enum TWriterSymbolKind : uint8_t {
  wsOther,     // constants, equates, structure members and the like
  wsLabel,
  wsImport,
};

struct TWriterSymbol {
  std::string Name;         // upper case, the lookup form
  std::string WrittenName;  // as written in the source
  uint8_t Kind = wsOther;
  int32_t Section = -1;     // index into TWriterImage.Sections, -1 outside sections
  int64_t Position = 0;     // a label's position in its section or image
  int64_t Value = 0;        // a constant's value
  bool Public = false, External = false, Used = false;
  bool Feature = false;     // the "@feat.00" marker the 32-bit COFF writer adds
  std::string ImportLibrary, ImportName;
  bool NeedsEntry = false;  // a relocation refers to it
  int32_t Number = -1;      // its place among the numbered symbols, -1 when unnumbered
};

inline constexpr uint32_t FixUpSegmentFlag = 0x001;
inline constexpr uint32_t FixUpNoBaseFlag = 0x004;
inline constexpr uint32_t FixUpSpecialFlags = 0x1F8;
inline constexpr uint32_t FixUpForceRelocationFlag = 0x200;

struct TWriterFixUp {
  int32_t Section = -1;   // -1 outside sections
  int32_t Position = 0;   // of the field, in its section or the image
  uint32_t Flags = 0;
  uint32_t Width = 32;    // bits
  bool Relative = false;
  bool Relocate = false;
  int32_t Symbol = -1;        // the relocation's symbol; -1 for the section itself
  int32_t FixUpSymbol = -1;   // the first label or import the expression names
  // The labels of the expression cancel (a difference of two places of one
  // section): the field holds a constant, whatever the load address.
  bool LabelsCancel = false;
};

struct TWriterImage {
  std::vector<uint8_t> Code;  // the image outside sections, up to END when END was given
  int64_t ImageSize = 0;      // including the uninitialised tail after END
  int32_t EndPosition = -1;
  int64_t StartOffset = 0;
  int64_t EntryOffset = 0;
  std::string SourceName;
  uint32_t TimeStamp = 0;
  std::vector<TWriterSection> Sections;
  std::vector<TWriterSymbol> Symbols;  // in the order they were first met
  std::vector<TWriterFixUp> FixUps;    // in the order they were made
};

// Numbers the symbols the object formats' symbol tables need: public ones,
// external and used ones and those a relocation refers to. Returns the count.
int32_t NumberSymbols(TWriterImage& image);

// Every writer returns false with the first error in `error` (and writes
// what it can, as the assembler's other failures do).
bool WriteBIN(const TWriterImage& image, std::vector<uint8_t>& out, std::string& error);
bool WriteMZ(const TWriterImage& image, std::vector<uint8_t>& out, std::string& error);
bool WriteCOFF(TWriterImage& image, bool is64, std::vector<uint8_t>& out, std::string& error);
bool WriteTRI(const TWriterImage& image, std::vector<uint8_t>& out, std::string& error);
