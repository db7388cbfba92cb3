/*
 * Checks the import directory in COFF objects against GNU binutils. Objects assembled from a
 * two-library source are read back through objdump's section headers, relocations and symbol
 * table. A 32-bit object is also linked with ld, and its .idata and .text bytes are read back to
 * follow the descriptor, lookup table, address table and hint/name entries. The helpers turn
 * objdump's text output into short relocation lines and address-to-byte maps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "assembler/assembler.h"
#include "assembler/passes.h"
#include "tests/assembler/writers/writer_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// USER32.DLL is declared but never called, which lets the tests check that an unused library is
// left out. The bits argument chooses the code width.
std::string Caller(const std::string& bits) {
  return ".library(\"KERNEL32.DLL\") { ExitProcess = \"ExitProcess\"\n GetTickCount = \"GetTickCount\" }\n"
         ".library(\"USER32.DLL\") { MessageBoxA = \"MessageBoxA\" }\n"
         ".public(Start)\n"
         ".section(\".text\", 0x60000020) {\n"
         ".bits(" + bits + ")\n"
         "Start:\n"
         "  call [GetTickCount]\n"
         "  nop\n"
         "  call [ExitProcess]\n"
         "}\n";
}

// The && skips the writer when parsing already failed. The path is returned either way, so the
// later objdump output still shows what was written.
std::string WriteObject(const std::string& source, TTarget target, const std::string& name) {
  TAssembler assembler;
  assembler.Target = target;
  assembler.ParseString(source);
  std::vector<uint8_t> out;
  EXPECT_TRUE(!assembler.HasError && WriteAssembly(assembler, out)) << assembler.ErrorText;
  const std::string path = TemporaryPath(name);
  WriteFileBytes(path, out);
  return path;
}

// The relocation lines objdump prints for one section: "offset type value".
std::vector<std::string> Relocations(const std::string& dump, const std::string& section) {
  std::vector<std::string> lines;
  std::istringstream in(dump.substr(dump.find("RELOCATION RECORDS FOR [" + section + "]")));
  std::string line;
  // The first read finishes the RELOCATION RECORDS header line and the second skips the column
  // titles; the records then run up to the blank line.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream fields(line);
    std::string offset, type, value;
    fields >> offset >> type >> value;
    // Only the last four hex digits of the offset are kept, so 00000035 becomes 0035, the form the
    // expectations use.
    lines.push_back(offset.substr(offset.size() - 4) + " " + type + " " + value);
  }
  return lines;
}

// A section's bytes by address, from objdump's hex dump.
std::map<uint32_t, uint8_t> SectionBytes(const std::string& file, const std::string& section) {
  std::map<uint32_t, uint8_t> bytes;
  std::istringstream in(RunCommand("objdump -s -j " + section + " " + file));
  std::string line;
  while (std::getline(in, line)) {
    // Only hex-dump rows, which start with a space followed by an address digit, are read.
    if (line.size() < 2 || line[0] != ' ' || !std::isxdigit(static_cast<unsigned char>(line[1]))) continue;
    // Cutting the row at 44 characters drops the character column objdump prints after the hex
    // groups. Each group is split into two-digit bytes at rising addresses, so the group ff150420
    // gives ff, 15, 04 and 20.
    std::istringstream fields(line.substr(0, std::min<size_t>(line.size(), 44)));
    std::string address, word;
    fields >> address;
    uint32_t at = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    while (fields >> word)
      for (size_t i = 0; i + 1 < word.size(); i += 2) bytes[at++] = static_cast<uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Reads a little-endian 32-bit value and treats bytes absent from the map as zero. For example, 35
// 00 00 00 reads as 0x35.
uint32_t Word32(const std::map<uint32_t, uint8_t>& bytes, uint32_t address) {
  uint32_t value = 0;
  for (uint32_t i = 4; i-- > 0;) value = value << 8 | (bytes.count(address + i) != 0 ? bytes.at(address + i) : 0);
  return value;
}

// Collects characters from address up to a zero byte or the end of the map. An absent address
// gives an empty string.
std::string Text(const std::map<uint32_t, uint8_t>& bytes, uint32_t address) {
  std::string text;
  for (auto it = bytes.find(address); it != bytes.end() && it->second != 0; ++it) text.push_back(static_cast<char>(it->second));
  return text;
}

// The object holds the import directory in ".idata", its address fields
// relocated as image-relative addresses against the section, and the code
// reaches the imports through the symbols of their address-table slots.
TEST(ImportDirectoryInterop, ObjectRelocationsAndSymbols) {
  struct TCase {
    TTarget Target;
    const char* Bits;
    const char* AddressType;   // what objdump calls an image-relative 32-bit field
    const char* OperandType;   // and the code's memory operand
  };
  for (const TCase& c : {TCase{ttCOFF32, "32", "rva32", "dir32"}, TCase{ttCOFF64, "64", "IMAGE_REL_AMD64_ADDR32NB", "IMAGE_REL_AMD64_ADDR32"}}) {
    const std::string path = WriteObject(Caller(c.Bits), c.Target, std::string("imports") + c.Bits + ".obj");
    int status = -1;
    const std::string dump = RunCommand("objdump -h -r -t " + path, &status);
    ASSERT_EQ(status, 0) << dump;
    // The .idata section must be 0x68, that is 104, bytes long.
    EXPECT_THAT(dump, HasSubstr(".idata        00000068"));
    const std::string a = c.AddressType;
    // Seven address fields are relocated, all against the section symbol itself.
    EXPECT_THAT(Relocations(dump, ".idata"), ElementsAre("0000 " + a + " .idata", "000c " + a + " .idata", "0010 " + a + " .idata",
                                                         "0035 " + a + " .idata", "0039 " + a + " .idata", "0041 " + a + " .idata",
                                                         "0045 " + a + " .idata"))
        << dump;
    const std::vector<std::string> code = Relocations(dump, ".text");
    ASSERT_EQ(code.size(), 2u) << dump;
    EXPECT_THAT(code[0], HasSubstr(std::string(c.OperandType) + " GETTICKCOUNT")) << dump;
    EXPECT_THAT(code[1], HasSubstr(std::string(c.OperandType) + " EXITPROCESS")) << dump;
    // The symbol table places EXITPROCESS and GETTICKCOUNT at the address-table slots 0x41 and
    // 0x45 in section 2. These are the same offsets as the last two relocations.
    EXPECT_THAT(dump, ::testing::ContainsRegex("\\(sec  2\\).* 0x0+41 EXITPROCESS")) << dump;
    EXPECT_THAT(dump, ::testing::ContainsRegex("\\(sec  2\\).* 0x0+45 GETTICKCOUNT")) << dump;
    EXPECT_THAT(dump, ::testing::Not(HasSubstr("USER32"))) << dump;
  }
}

// GNU ld links the 32-bit object into an executable: the directory's
// fields become the addresses of its parts wherever ld placed it, and the
// calls go through the slots of the address table.
TEST(ImportDirectoryInterop, LinkedExecutableReadsBack) {
  const std::string object = WriteObject(Caller("32"), ttCOFF32, "linked.obj");
  const std::string image = TemporaryPath("linked.exe");
  int status = -1;
  // The image base 0x400000 makes objdump's addresses virtual addresses, so an RVA read from the
  // file plus ImageBase gives a map key.
  const std::string output = RunCommand("ld -m i386pe --image-base=0x400000 --entry=Start -o " + image + " " + object, &status);
  ASSERT_EQ(status, 0) << output;
  const std::map<uint32_t, uint8_t> idata = SectionBytes(image, ".idata");
  const std::map<uint32_t, uint8_t> text = SectionBytes(image, ".text");
  ASSERT_FALSE(idata.empty());
  ASSERT_FALSE(text.empty());
  constexpr uint32_t ImageBase = 0x400000;
  // Find the descriptor by the address of the library's name.
  uint32_t nameAddress = 0;
  for (const auto& [address, byte] : idata)
    if (byte == 'K' && Text(idata, address) == "KERNEL32.DLL") nameAddress = address;
  ASSERT_NE(nameAddress, 0u);
  uint32_t descriptor = 0;
  for (const auto& [address, byte] : idata)
    if (Word32(idata, address + 12) == nameAddress - ImageBase && Word32(idata, address + 8) == 0xFFFFFFFF) descriptor = address;
  ASSERT_NE(descriptor, 0u);
  // The next 20-byte descriptor must be the terminator, checked by its zero name field.
  EXPECT_EQ(Word32(idata, descriptor + 20 + 12), 0u);  // the zero descriptor follows
  // The lookup table RVA sits at offset 0 and the address table RVA at offset 16.
  const uint32_t lookup = Word32(idata, descriptor) + ImageBase, slots = Word32(idata, descriptor + 16) + ImageBase;
  std::vector<std::string> names;
  // ld leaves the slots unbound, so each slot must equal the lookup entry at the same offset. The
  // walk stops at the zero slot, and each entry holds a 2-byte hint followed by the name.
  for (uint32_t slot = slots; Word32(idata, slot) != 0; slot += 4) {
    const uint32_t entry = Word32(idata, slot) + ImageBase;
    EXPECT_EQ(Word32(idata, lookup + (slot - slots)), entry - ImageBase);
    EXPECT_EQ(Word32(idata, entry) & 0xFFFF, 0u);  // hint
    names.push_back(Text(idata, entry + 2));
  }
  EXPECT_THAT(names, ElementsAre("ExitProcess", "GetTickCount"));
  // call [GetTickCount]; nop; call [ExitProcess]
  const uint32_t start = text.begin()->first;
  // call [mem] encodes as FF 15 plus a 4-byte address, so the first operand is at start+2. After
  // the 1-byte nop the second call begins at start+7, putting its operand at start+9; GetTickCount
  // uses the second slot and ExitProcess the first.
  EXPECT_EQ(Word32(text, start + 2), slots + 4);
  EXPECT_EQ(Word32(text, start + 9), slots);
}

}  // namespace
