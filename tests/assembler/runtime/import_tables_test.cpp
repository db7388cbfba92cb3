#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembler/assembler.h"
#include "assembler/passes.h"

namespace {

// Runs the passes for `target` and returns the image with its fields
// resolved for a section-based object.
TWriterImage Assemble(TAssembler& assembler, const std::string& source, TTarget target) {
  assembler.Target = target;
  assembler.ParseString(source);
  EXPECT_FALSE(assembler.HasError) << assembler.ErrorText;
  TPassDriver driver(assembler);
  EXPECT_TRUE(driver.RunPasses()) << assembler.ErrorText;
  TWriterImage image = driver.ProcessFixUps(ffCOFF);
  EXPECT_FALSE(assembler.HasError) << assembler.ErrorText;
  return image;
}

const TWriterSection* FindSection(const TWriterImage& image, const std::string& name) {
  for (const TWriterSection& section : image.Sections)
    if (section.Name == name) return &section;
  return nullptr;
}

const TWriterSymbol* FindSymbol(const TWriterImage& image, const std::string& name) {
  for (const TWriterSymbol& symbol : image.Symbols)
    if (symbol.Name == name) return &symbol;
  return nullptr;
}

// Little-endian fields and zero-terminated names, the way the table is read.
class TBytes {
 public:
  TBytes& U16(uint32_t value) { return Put(value, 2); }
  TBytes& U32(uint64_t value) { return Put(value, 4); }
  TBytes& U64(uint64_t value) { return Put(value, 8); }
  TBytes& Text(const std::string& text) {
    Bytes.insert(Bytes.end(), text.begin(), text.end());
    Bytes.push_back(0);
    return *this;
  }
  TBytes& Zeros(size_t count) {
    Bytes.insert(Bytes.end(), count, 0);
    return *this;
  }
  std::vector<uint8_t> Bytes;

 private:
  TBytes& Put(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) Bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
};

const char* const TwoLibraries =
    ".library(\"KERNEL32.DLL\") { ExitProcess = \"ExitProcess\"\n GetTickCount = \"GetTickCount\" }\n"
    ".library(\"USER32.DLL\") { MessageBoxA = \"MessageBoxA\" }\n"
    ".section(\".text\", 0x60000020) {\n"
    "  call [GetTickCount]\n"
    "  push eax\n"
    "  call [ExitProcess]\n"
    "}\n";

// Of two libraries only the one whose imports are used gets a descriptor;
// the other's name is not written. The first hint/name entry borrows the
// address table's terminator as its hint.
TEST(ImportDirectory, UsedLibrariesOnlyWithTheHintOfTheFirstEntryShared) {
  TAssembler assembler;
  const TWriterImage image = Assemble(assembler, TwoLibraries, ttCOFF32);
  const TWriterSection* idata = FindSection(image, ".idata");
  ASSERT_NE(idata, nullptr);
  EXPECT_EQ(idata->Flags, 0x40000040u);
  // Descriptor at 0, zero descriptor at 20, the name at 40, the lookup table
  // at 53, the address table at 65, "ExitProcess" at 77 (hint/name entry at
  // 75), the entry of "GetTickCount" at 89.
  TBytes expected;
  expected.U32(53).U32(0).U32(0xFFFFFFFF).U32(40).U32(65).Zeros(20).Text("KERNEL32.DLL");
  expected.U32(75).U32(89).U32(0).U32(75).U32(89).U32(0);
  expected.Text("ExitProcess").U16(0).Text("GetTickCount");
  EXPECT_EQ(idata->Data, expected.Bytes);
  EXPECT_EQ(idata->Size, static_cast<int64_t>(expected.Bytes.size()));

  // Every address field is relocated against the section as an
  // image-relative address.
  std::vector<int32_t> positions;
  for (int32_t index : idata->Relocations) {
    const TWriterFixUp& fixUp = image.FixUps[static_cast<size_t>(index)];
    positions.push_back(fixUp.Position);
    EXPECT_EQ(fixUp.Symbol, -1);
    EXPECT_EQ(fixUp.Flags & FixUpNoBaseFlag, FixUpNoBaseFlag);
  }
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 12, 16, 53, 57, 65, 69}));

  // The import symbols are their address-table slots; the code's operands
  // refer to them.
  const TWriterSymbol* exitProcess = FindSymbol(image, "EXITPROCESS");
  const TWriterSymbol* tickCount = FindSymbol(image, "GETTICKCOUNT");
  ASSERT_NE(exitProcess, nullptr);
  ASSERT_NE(tickCount, nullptr);
  EXPECT_EQ(exitProcess->Position, 65);
  EXPECT_EQ(tickCount->Position, 69);
  EXPECT_EQ(image.Sections[static_cast<size_t>(exitProcess->Section)].Name, ".idata");
  EXPECT_FALSE(assembler.ImportLibraries[1]->Used);
  EXPECT_FALSE(assembler.Imports[2]->Used);
}

TEST(ImportDirectory, NoUsedLibraryGivesNoSection) {
  TAssembler assembler;
  const TWriterImage image = Assemble(assembler,
                                      ".library(\"USER32.DLL\") { MessageBoxA = \"MessageBoxA\" }\n"
                                      ".section(\".text\", 0x60000020) {\n  ret\n}\n",
                                      ttCOFF32);
  EXPECT_EQ(FindSection(image, ".idata"), nullptr);
  ASSERT_EQ(image.Sections.size(), 1u);
}

// The 64-bit executable has 8-byte lookup and address entries; the 64-bit
// object keeps 4-byte ones; the descriptors are 20 bytes in both.
TEST(ImportDirectory, EntryWidthByTarget) {
  const char* source =
      ".library(\"L.DLL\") { First = \"A\"\n Second = \"BB\" }\n"
      ".section(\".text\", 0x60000020) {\n  .bits(64)\n  call [First]\n  call [Second]\n}\n";
  struct TCase {
    TTarget Target;
    std::vector<uint8_t> Bytes;
  };
  // Name at 40; entries of W bytes: lookup table at 46, address table at
  // 46 + 3W, "A" after it (hint 2 bytes before), then hint 0 and "BB".
  TBytes wide, narrow;
  wide.U32(46).U32(0).U32(0xFFFFFFFF).U32(40).U32(70).Zeros(20).Text("L.DLL");
  wide.U64(92).U64(96).U64(0).U64(92).U64(96).U64(0).Text("A").U16(0).Text("BB");
  narrow.U32(46).U32(0).U32(0xFFFFFFFF).U32(40).U32(58).Zeros(20).Text("L.DLL");
  narrow.U32(68).U32(72).U32(0).U32(68).U32(72).U32(0).Text("A").U16(0).Text("BB");
  for (const TCase& c : {TCase{ttPEEXE64, wide.Bytes}, TCase{ttCOFF64, narrow.Bytes}, TCase{ttPEEXE32, narrow.Bytes}}) {
    TAssembler assembler;
    const TWriterImage image = Assemble(assembler, source, c.Target);
    const TWriterSection* idata = FindSection(image, ".idata");
    ASSERT_NE(idata, nullptr) << c.Target;
    EXPECT_EQ(idata->Data, c.Bytes) << c.Target;
    const int64_t slot = c.Target == ttPEEXE64 ? 70 : 58;
    EXPECT_EQ(FindSymbol(image, "FIRST")->Position, slot) << c.Target;
    EXPECT_EQ(FindSymbol(image, "SECOND")->Position, slot + (c.Target == ttPEEXE64 ? 8 : 4)) << c.Target;
  }
}

// The lists are emptied in the first half of the presizing passes and
// filled again by the items: afterwards they hold each entry once, and
// symbols and items refer to each other.
TEST(ImportDirectory, ListsRefilledByTheItems) {
  TAssembler assembler;
  Assemble(assembler, TwoLibraries, ttCOFF32);
  ASSERT_EQ(assembler.Imports.size(), 3u);
  ASSERT_EQ(assembler.ImportLibraries.size(), 2u);
  for (const auto& item : assembler.Imports) {
    ASSERT_NE(item->Symbol, nullptr);
    EXPECT_EQ(item->Symbol->ImportItem, item.get());
  }
  TUserSymbol* symbol = assembler.Imports[0]->Symbol;
  assembler.Imports.clear();
  EXPECT_EQ(symbol->ImportItem, nullptr);
}

// Only the exports whose symbols lie in a section take part, in list
// order, with unsorted names and the ordinals counted from 0.
TEST(ExportDirectory, LaidOutInEdata) {
  TAssembler assembler;
  const char* source =
      ".section(\".text\", 0x60000020) {\n"
      "Outer: ret\n"
      "Inner: ret\n"
      "}\n"
      "Loose: ret\n"
      ".export(Inner = \"Zeta\")\n"
      ".export(Loose = \"Loose\")\n"
      ".export(Outer = \"Alpha\")\n";
  const TWriterImage image = Assemble(assembler, source, ttPEEXE32);
  const TWriterSection* edata = FindSection(image, ".edata");
  ASSERT_NE(edata, nullptr);
  EXPECT_EQ(edata->Flags, 0x40000040u);
  // Directory 40 bytes, addresses at 40, name pointers at 48, names at 56
  // ("Zeta" and "Alpha"), ordinals at 67, the empty module name at 71.
  TBytes expected;
  expected.U32(0).U32(0).U16(0).U16(0).U32(71).U32(1).U32(2).U32(2).U32(40).U32(48).U32(67);
  expected.U32(1).U32(0).U32(56).U32(61).Text("Zeta").Text("Alpha").U16(0).U16(1).Text("");
  EXPECT_EQ(edata->Data, expected.Bytes);
  EXPECT_TRUE(assembler.Exports[0]->Used);
  EXPECT_FALSE(assembler.Exports[1]->Used);
  EXPECT_TRUE(FindSymbol(image, "OUTER")->Used);

  TUserSymbol* symbol = assembler.Exports[0]->Symbol;
  assembler.Exports.clear();
  EXPECT_EQ(symbol->ExportItem, nullptr);
}

TEST(ExportDirectory, OnlyForExecutables) {
  TAssembler assembler;
  const TWriterImage image = Assemble(assembler,
                                      ".section(\".text\", 0x60000020) {\nEntry: ret\n}\n.export(Entry = \"Entry\")\n",
                                      ttCOFF32);
  EXPECT_EQ(FindSection(image, ".edata"), nullptr);
}

}  // namespace
