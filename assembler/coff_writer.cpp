/*
 * Serialises a writer image as a COFF object file: the file header, the section headers, then each
 * section's raw bytes followed by its relocations, and finally the symbol table and string table.
 * A first loop works out every file offset, and a second loop emits the bytes in exactly that
 * order, so the two loops must be changed together. NumberSymbols runs first, because relocation
 * symbol indexes and the order of the symbol table both come from each symbol's Number. Only the
 * first error message is kept, and the result is true only when `error` is still empty at the end.
 */
#include <cstring>

#include "assembler/writer_image.h"

namespace {

// The COFF flag for uninitialised data: such a section has a size but no bytes in the file.
constexpr uint32_t UninitialisedSection = 0x80;
// The COFF flag for an extended relocation count, used when the 16-bit count field overflows.
constexpr uint32_t RelocationOverflowFlag = 0x01000000;
// Byte sizes of the COFF file header, section header, relocation record and symbol record.
constexpr size_t FileHeaderSize = 20, SectionHeaderSize = 40, RelocationSize = 10, SymbolSize = 18;

// Values are written little-endian, low byte first.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Writes exactly `size` bytes, truncating a longer name or zero-padding a shorter one. A name of
// exactly `size` bytes gets no terminator.
void PutName(std::vector<uint8_t>& out, const std::string& name, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

// Maps a power-of-two alignment from 1 to 64 to its COFF characteristic, for example 16 to
// 0x00500000. Any other value gives 0, which leaves the alignment unstated.
uint32_t AlignmentCharacteristic(int64_t alignment) {
  switch (alignment) {
    case 1: return 0x00100000;
    case 2: return 0x00200000;
    case 4: return 0x00300000;
    case 8: return 0x00400000;
    case 16: return 0x00500000;
    case 32: return 0x00600000;
    case 64: return 0x00700000;
    default: return 0;
  }
}

// A section counts as having content when it has a nonzero Size or any data bytes. Sections
// without content get zero raw size and zero pointers.
bool HasContent(const TWriterSection& section) { return section.Size > 0 || !section.Data.empty(); }

// The relocation type of a field, or 0 with an error for a field the format
// cannot express.
uint16_t RelocationType(const TWriterFixUp& fixUp, bool is64, std::string& error) {
  // Any special fix-up flag leaves the type at 0. On x64, a 32-bit relative field gives REL32 (4),
  // a 32-bit absolute field gives ADDR32NB (3) without base or ADDR32 (2) with base, and a 64-bit
  // absolute field with base gives ADDR64 (1). Otherwise a 32-bit relative field gives REL32
  // (0x14), and a 32- or 64-bit absolute field gives DIR32NB (7) or DIR32 (6).
  const bool noBase = (fixUp.Flags & FixUpNoBaseFlag) != 0;
  uint16_t type = 0;
  if ((fixUp.Flags & FixUpSpecialFlags) == 0) {
    if (is64) {
      if (fixUp.Width == 32) type = fixUp.Relative ? 0x0004 : (noBase ? 0x0003 : 0x0002);
      else if (fixUp.Width == 64 && !fixUp.Relative && !noBase) type = 0x0001;
    } else if (fixUp.Width == 32 && fixUp.Relative) {
      type = 0x0014;
    } else if ((fixUp.Width == 32 || fixUp.Width == 64) && !fixUp.Relative) {
      type = noBase ? 0x0007 : 0x0006;
    }
  }
  // An earlier message is never overwritten. The relocation is still written, with type 0.
  if (type == 0 && error.empty()) error = "Unsupported relocation type for COFF";
  return type;
}

}  // namespace

bool WriteCOFF(TWriterImage& image, bool is64, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (image.Sections.empty()) {
    if (error.empty()) error = "No sections";
    return false;
  }
  const auto sectionCount = static_cast<uint32_t>(image.Sections.size());
  const int32_t numbered = NumberSymbols(image);
  // Fixed symbol entries come first: .file and its auxiliary record, two entries per section (the
  // record and its auxiliary), and then .absolut. User symbols therefore start at 2n+3, which is 7
  // for two sections.
  const uint32_t firstUserSymbol = 2 * sectionCount + 3;

  // Section headers, with the file offsets of data and relocations.
  std::vector<uint8_t> headers;
  std::vector<uint16_t> relocationCounts(sectionCount, 0);
  // Section data and relocations are laid out one section after another, directly after the
  // section headers.
  size_t offset = FileHeaderSize + SectionHeaderSize * sectionCount;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const TWriterSection& section = image.Sections[i];
    uint32_t characteristics = section.Flags | AlignmentCharacteristic(section.Alignment);
    uint32_t rawSize = 0, rawPointer = 0, relocationPointer = 0;
    if (HasContent(section)) {
      rawSize = static_cast<uint32_t>(section.Data.size());
      // An uninitialised section keeps its raw size but gets no file bytes and a zero data
      // pointer.
      if ((section.Flags & UninitialisedSection) == 0) {
        rawPointer = static_cast<uint32_t>(offset);
        offset += section.Data.size();
      }
      const size_t count = section.Relocations.size();
      if (count > 0) {
        relocationPointer = static_cast<uint32_t>(offset);
        offset += RelocationSize * count;
        // A count of 0xFFFF or more does not fit the 16-bit field. The field is set to 0xFFFF, the
        // overflow flag is raised, and one extra record is reserved ahead of the relocations to
        // carry the real count. For example, 70000 relocations take 70001 records.
        if (count < 0xFFFF) {
          relocationCounts[i] = static_cast<uint16_t>(count);
        } else {
          relocationCounts[i] = 0xFFFF;
          characteristics |= RelocationOverflowFlag;
          offset += RelocationSize;
        }
      }
    }
    PutName(headers, section.Name, 8);
    // The virtual size and virtual address of an object-file section are written as zero.
    Put32(headers, 0);
    Put32(headers, 0);
    Put32(headers, rawSize);
    Put32(headers, rawPointer);
    Put32(headers, relocationPointer);
    // The line-number pointer and, two fields later, the line-number count are always zero.
    Put32(headers, 0);
    Put16(headers, relocationCounts[i]);
    Put16(headers, 0);
    Put32(headers, characteristics);
  }

  // The machine field: 0x8664 for x64, 0x014C for i386.
  Put16(out, is64 ? 0x8664 : 0x014C);
  Put16(out, sectionCount);
  Put32(out, image.TimeStamp);
  // The symbol table starts at the offset reached after all section data and relocations.
  Put32(out, static_cast<uint32_t>(offset));
  Put32(out, firstUserSymbol + static_cast<uint32_t>(numbered));
  Put16(out, 0);
  // The file characteristics: 0x0004 marks line numbers as stripped, and 0x0100 also marks a
  // 32-bit machine.
  Put16(out, is64 ? 0x0004 : 0x0104);
  out.insert(out.end(), headers.begin(), headers.end());

  for (uint32_t i = 0; i < sectionCount; ++i) {
    const TWriterSection& section = image.Sections[i];
    if (!HasContent(section)) continue;
    // Uninitialised data contributes no bytes here, which matches its zero data pointer from the
    // first loop.
    if ((section.Flags & UninitialisedSection) == 0) out.insert(out.end(), section.Data.begin(), section.Data.end());
    const size_t count = section.Relocations.size();
    if (count >= 0xFFFF) {
      // Readers take the true count from the first entry, and that count
      // includes the entry itself.
      Put32(out, static_cast<uint32_t>(count + 1));
      Put32(out, 0);
      Put16(out, 0);
    }
    for (int32_t index : section.Relocations) {
      const TWriterFixUp& fixUp = image.FixUps[static_cast<size_t>(index)];
      // A relocation against a symbol uses the symbol's number after the fixed entries. One
      // against a section uses that section's entry at 2+2*section. One with neither uses the
      // .absolut entry at 2n+2.
      uint32_t symbolIndex = 2 * sectionCount + 2;
      if (fixUp.Symbol >= 0)
        symbolIndex = firstUserSymbol + static_cast<uint32_t>(image.Symbols[static_cast<size_t>(fixUp.Symbol)].Number);
      else if (fixUp.Section >= 0)
        symbolIndex = 2 + 2 * static_cast<uint32_t>(fixUp.Section);
      // The relocation's address field is the fix-up's Position within its section.
      Put32(out, static_cast<uint32_t>(fixUp.Position));
      Put32(out, symbolIndex);
      Put16(out, RelocationType(fixUp, is64, error));
    }
  }

  // Symbol table: the file, the sections, the absolute marker, then the
  // numbered user symbols with long names in the string table.
  PutName(out, ".file", 8);
  Put32(out, 0);
  // Section number 0xFFFE marks a debug symbol, and storage class 0x67 with one auxiliary record
  // is the .file form.
  Put16(out, 0xFFFE);
  Put16(out, 0);
  out.push_back(0x67);
  out.push_back(1);
  // The auxiliary record holds the source name, truncated or zero-padded to 18 bytes.
  PutName(out, image.SourceName, SymbolSize);
  // Each section symbol has a 1-based section number, static class 3 and one auxiliary record.
  // That record carries the section's Size and relocation count, and its remaining 12 bytes are
  // zero.
  for (uint32_t i = 0; i < sectionCount; ++i) {
    PutName(out, image.Sections[i].Name, 8);
    Put32(out, 0);
    Put16(out, i + 1);
    Put16(out, 0);
    out.push_back(3);
    out.push_back(1);
    Put32(out, static_cast<uint32_t>(image.Sections[i].Size));
    Put16(out, relocationCounts[i]);
    PutName(out, "", 12);
  }
  // Section number 0xFFFF marks .absolut as absolute. It has static class 3 and no auxiliary
  // record.
  PutName(out, ".absolut", 8);
  Put32(out, 0);
  Put16(out, 0xFFFF);
  Put16(out, 0);
  out.push_back(3);
  out.push_back(0);

  // Puts symbols in table order. This relies on NumberSymbols giving each number from 0 to
  // numbered-1 to exactly one symbol.
  std::vector<const TWriterSymbol*> byNumber(static_cast<size_t>(numbered), nullptr);
  for (const TWriterSymbol& symbol : image.Symbols)
    if (symbol.Number >= 0) byNumber[static_cast<size_t>(symbol.Number)] = &symbol;
  std::string strings;
  for (const TWriterSymbol* symbol : byNumber) {
    // Public and external symbols are written under WrittenName, and all others under Name.
    const bool global = symbol->Public || symbol->External;
    const std::string& name = global ? symbol->WrittenName : symbol->Name;
    // A name of up to 8 bytes is stored inline. A longer name becomes four zero bytes followed by
    // its offset in the string table. Offsets count the table's own 4-byte length field, so the
    // first long name is at offset 4, and after a 10-byte name the next one is at 15.
    if (name.size() <= 8) {
      PutName(out, name, 8);
    } else {
      Put32(out, 0);
      Put32(out, static_cast<uint32_t>(4 + strings.size()));
      strings += name;
      strings.push_back('\0');
    }
    uint32_t value = static_cast<uint32_t>(symbol->Position);
    uint16_t sectionNumber = 0;
    // An external symbol gets section 0 (undefined), and so does an import with no section.
    if (symbol->External) {
      sectionNumber = 0;
    } else if (symbol->Section >= 0) {
      sectionNumber = static_cast<uint16_t>(symbol->Section + 1);
    } else if (symbol->Kind != wsImport) {
      // Constants and the feature marker stand outside every section: they
      // are absolute, not undefined names for the linker to look for.
      sectionNumber = 0xFFFF;
      if (symbol->Kind == wsOther) value = static_cast<uint32_t>(symbol->Value);
    }
    Put32(out, value);
    Put16(out, sectionNumber);
    Put16(out, 0);
    // Storage class 2 (external) for public or external symbols, 3 (static) for all others.
    out.push_back(global ? 2 : 3);
    out.push_back(0);
  }
  // The string table length includes its own 4-byte length field.
  Put32(out, static_cast<uint32_t>(4 + strings.size()));
  out.insert(out.end(), strings.begin(), strings.end());
  return error.empty();
}
