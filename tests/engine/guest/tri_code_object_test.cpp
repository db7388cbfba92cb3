/*
 * Checks the TRI object reader and writer against each other. SampleObject builds an object
 * through WriteTRICodeObject. The first test reads the 28-byte header words and table bytes at
 * offsets worked out by hand, then parses the object back. The second test damages copies of that
 * object one field at a time and expects ReadTRICodeObject to refuse each one with a message. Word
 * and SetWord read and patch 32-bit fields in host byte order.
 */
#include "base/tri_code_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// code: 8 bytes; one relocation at 0, one external at 4 ("EXT"), one import;
// two symbols.
std::vector<uint8_t> SampleObject() {
  const std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<TTRIFixUp> fixUps(3);
  fixUps[0] = {tfRELOCATION, 32, 0, 0, {}, {}};
  fixUps[1] = {tfEXTERNAL, 32, 1, 4, {}, "EXT"};
  fixUps[2] = {tfIMPORT, 16, 0, 2, "lib", "fn"};
  const std::vector<TTRISymbol> symbols = {{"A", 0}, {"LONGER", 8}};
  // The first argument, 16, is the image size stored at offset 8; it exceeds the 8 code bytes, so
  // fix-up fields and symbol values may lie past the stored code.
  return WriteTRICodeObject(16, code, fixUps, symbols);
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

void SetWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

}  // namespace

TEST(TRICodeObject, WritesTheLayoutByteForByteAndReadsItBack) {
  const auto bytes = SampleObject();
  // Header, 8 code bytes, fix-ups of 7 + (11 + 4) + (11 + 4 + 4 + 3) bytes, symbols (4+2+4) + (4+7+4).
  const uint32_t fixUpTable = 28 + 8;
  const uint32_t symbolTable = fixUpTable + 7 + 15 + 22;
  ASSERT_EQ(bytes.size(), symbolTable + 10 + 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), std::string("TRI\0", 4));
  // Header words: code size at 4, image size at 8, fix-up and symbol counts at 12 and 16, table
  // offsets at 20 and 24.
  EXPECT_EQ(Word(bytes, 4), 8u);
  EXPECT_EQ(Word(bytes, 8), 16u);
  EXPECT_EQ(Word(bytes, 12), 3u);
  EXPECT_EQ(Word(bytes, 16), 2u);
  EXPECT_EQ(Word(bytes, 20), fixUpTable);
  EXPECT_EQ(Word(bytes, 24), symbolTable);
  // The external's name: length 4 counting its zero byte.
  EXPECT_EQ(Word(bytes, fixUpTable + 7 + 7), 4u);
  // The name's bytes follow its length word at offset 11 of the record, zero byte included.
  EXPECT_EQ(std::memcmp(bytes.data() + fixUpTable + 7 + 11, "EXT", 4), 0);

  TTRICodeObject object;
  std::string message;
  ASSERT_TRUE(ReadTRICodeObject(bytes.data(), bytes.size(), object, &message)) << message;
  ASSERT_EQ(object.FixUps.size(), 3u);
  EXPECT_EQ(object.FixUps[1].Name, "EXT");
  EXPECT_EQ(object.FixUps[1].Relative, 1);
  EXPECT_EQ(object.FixUps[2].Library, "lib");
  EXPECT_EQ(object.FixUps[2].Name, "fn");
  // Together with the comparison above, this shows the zero byte read from the file ends the name
  // instead of becoming one of its characters.
  EXPECT_EQ(object.FixUps[2].Name.data()[2], 0);
  ASSERT_EQ(object.Symbols.size(), 2u);
  EXPECT_EQ(object.Symbols[1].Name, "LONGER");
  EXPECT_EQ(object.Symbols[1].Value, 8u);

  // An empty import is two names of length 1.
  const auto empty = WriteTRICodeObject(4, {0, 0, 0, 0}, {{tfIMPORT, 32, 0, 0, {}, {}}}, {});
  // The code is 4 bytes here, so the table starts at 32. The first length word follows the 7-byte
  // record start, and a one-byte name puts the second length word at offset 12.
  EXPECT_EQ(Word(empty, 28 + 4 + 7), 1u);
  EXPECT_EQ(Word(empty, 28 + 4 + 12), 1u);
}

TEST(TRICodeObject, RefusesEveryInconsistencyWithAReason) {
  const auto valid = SampleObject();
  const uint32_t fixUpTable = Word(valid, 20);
  const uint32_t symbolTable = Word(valid, 24);
  // Each case pairs a name with a lambda that damages a fresh copy. For example, a 32-bit field at
  // 13 and a 16-bit field at 15 both end past the 16-byte image, and a first symbol value of 17
  // lies beyond it.
  const struct {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
  } cases[] = {
      {"short header", [](auto& b) { b.resize(27); }},
      {"lower-case magic", [](auto& b) { b[0] = 't'; }},
      {"code larger than image", [](auto& b) { SetWord(b, 8, 7); }},
      {"code past the end", [](auto& b) { SetWord(b, 4, 0x7FFFFFF0); SetWord(b, 8, 0x7FFFFFF0); }},
      {"fix-up table past the end", [](auto& b) { SetWord(b, 20, uint32_t(b.size()) + 1); }},
      {"symbol table inside the header", [](auto& b) { SetWord(b, 24, 10); }},
      {"huge fix-up count", [](auto& b) { SetWord(b, 12, 0xFFFFFFFF); }},
      {"huge symbol count", [](auto& b) { SetWord(b, 16, 0x10000000); }},
      {"fix-up field outside the image", [=](auto& b) { SetWord(b, fixUpTable + 3, 13); }},
      {"16-bit field at the last byte", [=](auto& b) { SetWord(b, fixUpTable + 7 + 15 + 3, 15); }},
      {"name length past the end", [=](auto& b) { SetWord(b, fixUpTable + 7 + 7, 0x7FFFFFFF); }},
      {"name length 0", [=](auto& b) { SetWord(b, fixUpTable + 7 + 7, 0); }},
      {"name without its zero byte", [=](auto& b) { b[fixUpTable + 7 + 11 + 3] = 'X'; }},
      {"symbol value past the image", [=](auto& b) { SetWord(b, symbolTable + 6, 17); }},
      {"truncated symbol table", [](auto& b) { b.resize(b.size() - 1); }},
  };
  for (const auto& c : cases) {
    auto bytes = valid;
    c.Damage(bytes);
    TTRICodeObject object;
    std::string message;
    // Every case must give both a refusal and a non-empty reason; the case name is printed on
    // failure.
    EXPECT_FALSE(ReadTRICodeObject(bytes.data(), bytes.size(), object, &message)) << c.What;
    EXPECT_FALSE(message.empty()) << c.What;
  }
  // A width the linker does not apply is kept without checking its position.
  auto odd = valid;
  // Width 12 in the relocation record, with a position far past the image, still parses.
  odd[fixUpTable + 1] = 12;
  SetWord(odd, fixUpTable + 3, 0xFFFFFF00);
  TTRICodeObject object;
  EXPECT_TRUE(ReadTRICodeObject(odd.data(), odd.size(), object));
}
