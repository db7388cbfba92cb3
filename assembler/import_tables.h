#pragma once

#include <cstdint>
#include <vector>

#include "assembler/assembler.h"

// A table laid out for the current pass: its bytes and the fields that hold
// relative virtual addresses, which the output format must relocate.
struct TImportTableField {
  int32_t Offset = 0;  // into Bytes
  uint32_t Width = 32;  // bits
};

struct TImportTable {
  std::vector<uint8_t> Bytes;
  std::vector<TImportTableField> AddressFields;  // by ascending offset
};

// The import directory of the used libraries as it lies at `base` in
// `section`. Marks the imports of used symbols used, places every import
// symbol at its address-table slot and records the positions in the items.
// Fields hold positions in the section; `entryBytes` (4, or 8 for 64-bit
// executables) is the width of the lookup and address entries.
TImportTable BuildImportDirectory(TAssembler& assembler, TAssemblerSection* section, int64_t base,
                                  uint32_t entryBytes);

// The export directory of the exports whose symbols lie in a section, as it
// lies at `base`; empty when there are none. Marks those symbols used.
TImportTable BuildExportDirectory(TAssembler& assembler, int64_t base);

// The run-time import table at position `base` of an image placed at
// `imageAddress`: one 4-byte slot per import, holding the low 32 bits of the
// function's address when `resolve` is set (0 otherwise, or when the library
// or the function cannot be found). Each import symbol becomes the absolute
// address of its slot.
std::vector<uint8_t> BuildRuntimeImportTable(TAssembler& assembler, uint64_t imageAddress, int64_t base, bool resolve);
