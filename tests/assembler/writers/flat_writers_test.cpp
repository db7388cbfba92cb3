/*
 * Checks the BIN and MZ writers on hand-built images. BIN output is just the code bytes, and MZ
 * output is a 32-byte header followed by the code, with the header words and relocation table
 * checked against the image's sizes and segment fix-ups.
 */
#include <gtest/gtest.h>

#include "tests/assembler/writers/writer_test_support.h"

namespace {

std::vector<uint32_t> HeaderWords(const std::vector<uint8_t>& out) {
  std::vector<uint32_t> words;
  // The first 14 words, that is the 28 bytes before the relocation table.
  for (size_t i = 0; i < 28; i += 2) words.push_back(Read16(out, i));
  return words;
}

TEST(FlatWriters, BINIsTheImage) {
  TWriterImage image;
  image.Code = {1, 2, 3};
  image.ImageSize = 3;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(WriteBIN(image, out, error));
  EXPECT_EQ(out, image.Code);
}

TEST(FlatWriters, MZHeaders) {
  struct TCase {
    size_t CodeSize;
    int32_t EndPosition;
    int64_t ImageSize;
    std::vector<uint32_t> Words;
  };
  // 100 code bytes plus the 32-byte header give 0x84 bytes in one page, and 544 bytes give 32 in
  // the second page; in the third case the 1024 bytes past END add 64 paragraphs to the minimum
  // allocation and to the stack segment word.
  const TCase cases[] = {
      {100, -1, 100, {0x5A4D, 0x84, 1, 0, 2, 0, 0xFFFF, 10, 0xFFFF, 0, 0x100, 0xFFF0, 0x1C, 0}},
      {512, -1, 512, {0x5A4D, 32, 2, 0, 2, 0, 0xFFFF, 35, 0xFFFF, 0, 0x100, 0xFFF0, 0x1C, 0}},
      {100, 100, 1124, {0x5A4D, 0x84, 1, 0, 2, 64, 0xFFFF, 10 + 64, 0xFFFF, 0, 0x100, 0xFFF0, 0x1C, 0}},
  };
  for (const TCase& c : cases) {
    TWriterImage image;
    image.Code.assign(c.CodeSize, 0x90);
    image.EndPosition = c.EndPosition;
    image.ImageSize = c.ImageSize;
    image.StartOffset = 0x100;
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(WriteMZ(image, out, error));
    EXPECT_EQ(HeaderWords(out), c.Words) << c.CodeSize;
    // Space past END is never written, only the header and code.
    EXPECT_EQ(out.size(), c.CodeSize + 32);
  }
}

TEST(FlatWriters, MZListsSegmentFixUpsAndRefusesTooMany) {
  TWriterImage image;
  image.Code.assign(40, 0);
  image.ImageSize = 40;
  image.StartOffset = 0x100;
  TWriterFixUp segment;
  segment.Flags = FixUpSegmentFlag;
  segment.Width = 16;
  segment.Position = 0x23;
  image.FixUps.push_back(segment);
  // A default fix-up has no segment flag and must not be listed.
  image.FixUps.push_back(TWriterFixUp{});
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(WriteMZ(image, out, error));
  EXPECT_EQ(Read16(out, 6), 1u);
  EXPECT_EQ(Read16(out, 28), 3u);
  // 0x23 = 35 = segment 2 * 16 + offset 3; the table's 4 bytes end the 32-byte header exactly.
  EXPECT_EQ(Read16(out, 30), 2u);
  EXPECT_EQ(out.size(), 32u + 40u);

  image.FixUps.assign(65535, segment);
  ASSERT_TRUE(WriteMZ(image, out, error));
  image.FixUps.push_back(segment);
  // 65,535 entries still fit in the header's 16-bit count, but one more fails and leaves the
  // output empty.
  EXPECT_FALSE(WriteMZ(image, out, error));
  EXPECT_EQ(error, "Too many relocations");
  EXPECT_TRUE(out.empty());
}

}  // namespace
