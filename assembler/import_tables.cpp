/*
 * Builds the import and export directories as zero-filled byte buffers, plus a flat run-time table
 * of resolved addresses. BuildImportDirectory first decides which imports and libraries are used.
 * It then computes every offset in one pass and writes into a buffer of the final size in a second
 * pass. Import-directory fields that hold base-relative addresses are recorded through PutAddress
 * so the output format can relocate them. All three builders write the positions they compute back
 * into the assembler's import, library, export and symbol items.
 */
#include "assembler/import_tables.h"

#include <algorithm>

#include "assembler/dynamic_library.h"

namespace {

// Each import descriptor is 20 bytes, and a zeroed descriptor after the last one ends the list, so
// the layout reserves libraries.size() + 1 of them.
constexpr size_t DescriptorSize = 20;
constexpr uint32_t NoForwarderChain = 0xFFFFFFFF;
constexpr size_t ExportDirectorySize = 40;

// Writes the low `count` bytes of value little-endian; the vector must already reach offset +
// count, since Put never grows it.
void Put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies the characters without a terminator; the buffer's zero fill supplies the NUL that the
// layout reserved after each name.
void PutText(std::vector<uint8_t>& bytes, size_t offset, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) bytes[offset + i] = static_cast<uint8_t>(text[i]);
}

// A field that holds the relative virtual address of `position`.
void PutAddress(TImportTable& table, size_t offset, int64_t position, uint32_t count) {
  Put(table.Bytes, offset, static_cast<uint64_t>(position), count);
  // Width is recorded in bits, so a 4-byte field becomes 32 and an 8-byte entry 64.
  table.AddressFields.push_back({static_cast<int32_t>(offset), count * 8});
}

// Offsets within the table of one library's parts; HintNames holds one hint/name offset per
// import, in the order of Imports.
struct TLibraryLayout {
  TAssemblerImportLibraryItem* Library = nullptr;
  std::vector<TAssemblerImportItem*> Imports;
  size_t Name = 0, LookupTable = 0, AddressTable = 0;
  std::vector<size_t> HintNames;
};

}  // namespace

TImportTable BuildImportDirectory(TAssembler& assembler, TAssemblerSection* section, int64_t base,
                                  uint32_t entryBytes) {
  // Only imports whose symbol is referenced are kept, and a library is emitted only if one of its
  // imports is; an import with a null Library is marked used but lands in no library.
  for (const auto& item : assembler.Imports) {
    if (item->Symbol == nullptr || !item->Symbol->Used) continue;
    item->Used = true;
    if (item->Library != nullptr) item->Library->Used = true;
  }
  std::vector<TLibraryLayout> libraries;
  for (const auto& library : assembler.ImportLibraries) {
    if (!library->Used) continue;
    TLibraryLayout layout;
    layout.Library = library.get();
    for (const auto& item : assembler.Imports)
      if (item->Used && item->Library == library.get()) layout.Imports.push_back(item.get());
    libraries.push_back(std::move(layout));
  }
  TImportTable table;
  // With nothing used, the table has no bytes at all, not even a terminating descriptor.
  if (libraries.empty()) return table;

  // Each library: its name, the lookup table, the address table, then the
  // hint/name entries. The first entry borrows the last two zero bytes of
  // the address table's terminator as its hint.
  size_t offset = DescriptorSize * (libraries.size() + 1);
  for (TLibraryLayout& layout : libraries) {
    const size_t entries = layout.Imports.size() + 1;
    layout.Name = offset;
    offset += layout.Library->Name.size() + 1;
    layout.LookupTable = offset;
    offset += entries * entryBytes;
    layout.AddressTable = offset;
    offset += entries * entryBytes;
    for (size_t i = 0; i < layout.Imports.size(); ++i) {
      if (i == 0) {
        // Example: with entryBytes 4 and two imports, the 12-byte address table ends at offset.
        // The first import's zero hint is then the terminator's bytes at offset - 2 and offset -
        // 1, and its name starts at offset.
        layout.HintNames.push_back(offset - 2);
      } else {
        layout.HintNames.push_back(offset);
        offset += 2;
      }
      offset += layout.Imports[i]->Name.size() + 1;
    }
  }
  // Zero fill supplies every terminator: the empty descriptor, the final lookup and address
  // entries, the hints and each name's NUL.
  table.Bytes.assign(offset, 0);

  for (size_t l = 0; l < libraries.size(); ++l) {
    const TLibraryLayout& layout = libraries[l];
    const size_t descriptor = DescriptorSize * l;
    PutAddress(table, descriptor, base + static_cast<int64_t>(layout.LookupTable), 4);
    // Offset 4 stays zero; the fields at 0, 12 and 16 are the ones recorded for relocation.
    Put(table.Bytes, descriptor + 8, NoForwarderChain, 4);
    PutAddress(table, descriptor + 12, base + static_cast<int64_t>(layout.Name), 4);
    PutAddress(table, descriptor + 16, base + static_cast<int64_t>(layout.AddressTable), 4);
    PutText(table.Bytes, layout.Name, layout.Library->Name);
    layout.Library->Values[0] = base + static_cast<int64_t>(layout.Name);
    layout.Library->Values[1] = base + static_cast<int64_t>(layout.LookupTable);
    layout.Library->Values[2] = base + static_cast<int64_t>(layout.AddressTable);
    for (size_t i = 0; i < layout.Imports.size(); ++i) {
      TAssemblerImportItem* item = layout.Imports[i];
      const int64_t hintName = base + static_cast<int64_t>(layout.HintNames[i]);
      const int64_t slot = base + static_cast<int64_t>(layout.AddressTable + i * entryBytes);
      // Lookup and address entries start identical, both pointing at the hint/name entry; the
      // import symbol is placed at the address entry.
      PutAddress(table, layout.LookupTable + i * entryBytes, hintName, entryBytes);
      PutAddress(table, layout.AddressTable + i * entryBytes, hintName, entryBytes);
      PutText(table.Bytes, layout.HintNames[i] + 2, item->Name);
      // Item values are cut to 32 bits, while the symbol keeps the full 64-bit slot position.
      item->Values[0] = static_cast<int32_t>(hintName);
      item->Values[1] = static_cast<int32_t>(slot);
      if (item->Symbol != nullptr) {
        item->Symbol->Section = section;
        item->Symbol->Position = slot;
        item->Symbol->Defined = true;
      }
    }
  }
  // Pushes alternate between a descriptor's fields and that library's tables, which lie after
  // every descriptor, so the list is out of offset order until sorted.
  std::sort(table.AddressFields.begin(), table.AddressFields.end(),
            [](const TImportTableField& a, const TImportTableField& b) { return a.Offset < b.Offset; });
  return table;
}

TImportTable BuildExportDirectory(TAssembler& assembler, int64_t base) {
  std::vector<TAssemblerExportItem*> exports;
  for (const auto& item : assembler.Exports)
    if (item->Symbol != nullptr && item->Symbol->Section != nullptr) exports.push_back(item.get());
  const size_t count = exports.size();
  size_t namesSize = 0;
  for (const TAssemblerExportItem* item : exports) namesSize += item->Name.size() + 1;
  // Example: exports "a" and "bc" put name pointers at 48, the 5 name bytes at 56, ordinals at 61
  // and the one-byte empty module name at 65.
  const size_t addressTable = ExportDirectorySize, namePointers = addressTable + 4 * count;
  const size_t names = namePointers + 4 * count, ordinals = names + namesSize;
  const size_t moduleName = ordinals + 2 * count;
  TImportTable table;
  table.Bytes.assign(moduleName + 1, 0);
  const auto at = [base](size_t offset) { return static_cast<uint64_t>(base + static_cast<int64_t>(offset)); };
  Put(table.Bytes, 12, at(moduleName), 4);
  // Ordinal base 1, with ordinals written as 0-based indexes; function and name counts are equal
  // because each export has exactly one name.
  Put(table.Bytes, 16, 1, 4);
  Put(table.Bytes, 20, count, 4);
  Put(table.Bytes, 24, count, 4);
  Put(table.Bytes, 28, at(addressTable), 4);
  Put(table.Bytes, 32, at(namePointers), 4);
  Put(table.Bytes, 36, at(ordinals), 4);
  size_t name = names;
  for (size_t i = 0; i < count; ++i) {
    TAssemblerExportItem* item = exports[i];
    item->Used = true;
    item->Symbol->Used = true;
    // The address entry is the symbol's own position, without base added.
    Put(table.Bytes, addressTable + 4 * i, static_cast<uint64_t>(item->Symbol->Position), 4);
    Put(table.Bytes, namePointers + 4 * i, at(name), 4);
    PutText(table.Bytes, name, item->Name);
    name += item->Name.size() + 1;
    Put(table.Bytes, ordinals + 2 * i, i, 2);
  }
  return table;
}

std::vector<uint8_t> BuildRuntimeImportTable(TAssembler& assembler, uint64_t imageAddress, int64_t base, bool resolve) {
  std::vector<uint8_t> bytes;
  for (const auto& item : assembler.Imports) {
    TAssemblerImportLibraryItem* library = item->Library;
    if (library == nullptr) continue;
    uint64_t address = 0;
    if (resolve) {
      // A library that does not open is tried again for its next import;
      // its imports stay 0 and fail only when called.
      if (library->Handle == 0) library->Handle = reinterpret_cast<intptr_t>(LoadDynamicLibrary(library->Name));
      address = reinterpret_cast<uintptr_t>(GetDynamicSymbol(reinterpret_cast<void*>(library->Handle), item->Name));
    }
    // Slots follow the order of assembler.Imports and include imports never marked used, so every
    // import with a library takes four bytes.
    const uint64_t slot = imageAddress + static_cast<uint64_t>(base) + bytes.size();
    item->Values[1] = static_cast<int32_t>(slot);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    if (item->Symbol != nullptr) {
      // A null section makes the symbol absolute: its position is the slot's full address in
      // memory, not a section offset.
      item->Symbol->Section = nullptr;
      item->Symbol->Position = static_cast<int64_t>(slot);
      item->Symbol->Defined = true;
    }
  }
  return bytes;
}
