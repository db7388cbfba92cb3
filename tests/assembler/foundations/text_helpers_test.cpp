/*
 * Tests the text and stream helpers: escaping, tokens and lines, find and replace, path
 * resolution, file loading, number formatting, hashing, bit clearing and UTF-8 encoding. The
 * stream writers and readers run against TTestStream, an in-memory stream offering Write, Read,
 * Seek, GetPosition and GetSize. Positions in the text helpers count from 1, while byte offsets in
 * the stream helpers count from 0.
 */
#include "assembler/text_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "assembler/stream_helpers.h"

namespace {

// A minimal in-memory stream with the interface the writers expect.
struct TTestStream {
  std::string Data;
  int64_t Position = 0;
  int64_t Write(const void* source, int64_t n) {
    // Writing past the end grows Data; bytes before the end are overwritten in place.
    if (Position + n > static_cast<int64_t>(Data.size())) Data.resize(static_cast<size_t>(Position + n));
    if (n > 0) std::memcpy(Data.data() + Position, source, static_cast<size_t>(n));
    Position += n;
    return n;
  }
  int64_t Read(void* target, int64_t n) {
    // Clamps n to the bytes left, and to 0 when Position is at or past the end.
    n = std::max<int64_t>(0, std::min<int64_t>(n, static_cast<int64_t>(Data.size()) - Position));
    if (n > 0) std::memcpy(target, Data.data() + Position, static_cast<size_t>(n));
    Position += n;
    return n;
  }
  int64_t Seek(int64_t p) {
    // Out-of-range positions are ignored and the current one is returned; the end itself is a
    // valid position.
    if (p >= 0 && p <= static_cast<int64_t>(Data.size())) Position = p;
    return Position;
  }
  int64_t GetPosition() const { return Position; }
  int64_t GetSize() const { return static_cast<int64_t>(Data.size()); }
};

TCharacterSet Set(const char* chars) {
  TCharacterSet set;
  // Indexes by unsigned char, so bytes from 0x80 up map to bits 128 to 255 instead of negative
  // values.
  for (const char* c = chars; *c; ++c) set.set(static_cast<unsigned char>(*c));
  return set;
}

TEST(TextHelpers, EscapeString) {
  EXPECT_EQ(EscapeString("\t\"\xC3\xA9"), "\\t\\\"\\u00E9");
  EXPECT_EQ(EscapeString("\xFF"), "\\u00FF");
  EXPECT_EQ(EscapeString("\xF0\x9F\x98\x80"), "\\U0001F600");
  // Built with an explicit length because the text holds a NUL. NUL, ?, ' and backslash get
  // escapes, while the control byte 0x01 passes through unchanged.
  EXPECT_EQ(EscapeString(std::string("a\0?'\\\x01", 6)), std::string("a\\0\\?\\'\\\\\x01"));
}

TEST(TextHelpers, ScanTokenAndLines) {
  // After "a" in "a,b", p moves past the comma to 3; after "b" it moves to 4, one past the end.
  int64_t p = 1;
  EXPECT_EQ(ScanToken("a,b", Set(","), p, false), "a");
  EXPECT_EQ(p, 3);
  EXPECT_EQ(ScanToken("a,b", Set(","), p, false), "b");
  EXPECT_EQ(p, 4);
  p = 1;
  EXPECT_EQ(ScanToken(",b", Set(","), p, false), "");
  p = 1;
  // With the last flag true a run of delimiters is skipped, so p ends at 4, past both commas. With
  // false, starting on the second comma gives an empty token.
  EXPECT_EQ(ScanToken("a,,b", Set(","), p, true), "a");
  EXPECT_EQ(p, 4);
  p = 3;
  EXPECT_EQ(ScanToken("a,,b", Set(","), p, false), "");
  std::vector<std::string> lines;
  // CRLF and LF both end a line, and a final newline adds no empty last line. LinesToText joins
  // with LF and adds none at the end.
  TextToLines("x\r\n\ny", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "", "y"}));
  lines.clear();
  TextToLines("x\n", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"x"}));
  std::string text;
  LinesToText({"a", "", "b"}, text);
  EXPECT_EQ(text, "a\n\nb");
}

TEST(TextHelpers, FindAndReplaceWholeWords) {
  // The replacement is not searched again, so "a" becoming "aa" does not loop. "ab" is no
  // whole-word match and '@' counts as part of a word. With both flags true the match also ignores
  // case.
  EXPECT_EQ(ReplaceText("a a", "a", "aa", true, true), "aa aa");
  EXPECT_EQ(ReplaceText("ab a", "a", "aa", true, true), "ab aa");
  EXPECT_EQ(ReplaceText("@a", "a", "b", true, true), "@a");
  EXPECT_EQ(ReplaceText("X+x", "x", "y", true, true), "y+y");
  EXPECT_EQ(ReplaceText("X+x", "x", "y", false, false), "X+y");
  EXPECT_EQ(ReplaceText("abc", "", "z", true, true), "abc");  // an empty pattern must not loop
  // FindText returns a 1-based position: 5 for the second "bc" when the search starts at 3, and 0
  // when nothing matches.
  EXPECT_EQ(FindText("abcabc", "bc", 3, false, false), 5);
  EXPECT_EQ(FindText("abc", "abcd", 1, false, false), 0);
}

TEST(TextHelpers, Paths) {
  // Relative paths resolve against the directory of the base file and backslashes become slashes.
  // ".." stops at the root, or at the start of a relative base.
  EXPECT_EQ(ExpandRelativePath("/src/main.asm", "inc/x.asm"), "/src/inc/x.asm");
  EXPECT_EQ(ExpandRelativePath("/src/main.asm", "../lib/y.asm"), "/lib/y.asm");
  EXPECT_EQ(ExpandRelativePath("/src/main.asm", "/abs/z.asm"), "/abs/z.asm");
  EXPECT_EQ(ExpandRelativePath("", "inc/x.asm"), "inc/x.asm");
  EXPECT_EQ(ExpandRelativePath("\\src\\main.asm", "inc\\x.asm"), "/src/inc/x.asm");
  EXPECT_EQ(ExpandRelativePath("/a/b/c.asm", "./../../../../d.asm"), "/d.asm");
  EXPECT_EQ(ExpandRelativeToDirectory("/a", "b/c.asm"), "/a/b/c.asm");
  // CombinePath ends its result with a slash, but an empty path gets none.
  EXPECT_EQ(CombinePath("/a/b", "../c"), "/a/c/");
  EXPECT_EQ(ExpandRelativePath("inc/main.asm", "../y.asm"), "y.asm");
  EXPECT_EQ(ExpandRelativePath("main.asm", "../y.asm"), "y.asm");
  EXPECT_EQ(WithTrailingSlash(""), "");
}

TEST(TextHelpers, Files) {
  char name[] = "/tmp/jovra_text_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  { std::ofstream(name, std::ios::binary) << std::string("ab\0c", 4); }
  EXPECT_TRUE(FileIsReadable(name));
  std::string content;
  LoadFileAsString(name, content);
  EXPECT_EQ(content, std::string("ab\0c", 4));
  remove(name);
  EXPECT_FALSE(FileIsReadable(name));
  // A directory is not a readable file, and loading a missing file or a directory throws
  // std::runtime_error.
  EXPECT_FALSE(FileIsReadable("/tmp"));
  EXPECT_THROW(LoadFileAsString(name, content), std::runtime_error);
  EXPECT_THROW(LoadFileAsString("/tmp", content), std::runtime_error);
}

TEST(TextHelpers, NumbersHashesBits) {
  // The minimum int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
  // int.
  EXPECT_EQ(IntegerToString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(Int64ToString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(DWordToHex(0xBEEF), "0000BEEF");
  EXPECT_EQ(StringHash32(""), 0x106D9229u);
  EXPECT_EQ(StringHash32("abc"), 0x1BEE015Bu);
  // Lengths 7, 8 and 9 go through each tail step; all differ and none is 0.
  EXPECT_NE(StringHash32("abcdefg"), StringHash32("abcdefgh"));
  EXPECT_NE(StringHash32("abcdefgh"), StringHash32("abcdefghi"));
  EXPECT_NE(StringHash32("abcdefghi"), 0u);
  uint8_t bytes[3] = {0xFF, 0xFF, 0xFF};
  // Clears 10 bits starting at the most significant bit of byte 0: all of byte 0 and the top two
  // bits of byte 1, which leaves 0x3F.
  ClearLeadingBits(bytes, 10);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x3F);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(EncodeUtf8CodePoint(0), std::string(1, '\0'));
  // Surrogates are encoded as they are, and values above the 31-bit range become U+FFFD. Values
  // past 21 bits use the five- and six-byte forms.
  EXPECT_EQ(EncodeUtf8CodePoint(0xD800), "\xED\xA0\x80");
  EXPECT_EQ(EncodeUtf8CodePoint(0x80000000u), "\xEF\xBF\xBD");
  EXPECT_EQ(EncodeUtf8CodePoint(0x4000000u), "\xFC\x84\x80\x80\x80\x80");
  EXPECT_EQ(EncodeUtf8CodePoint(0x3FFFFFFu), "\xFB\xBF\xBF\xBF\xBF");
}

TEST(StreamHelpers, WritersAndReaders) {
  TTestStream s;
  WriteByte(s, uint8_t{0x12});
  // Counts of zero or below write nothing.
  WriteByteRepeated(s, 0xAA, 0);
  WriteByteRepeated(s, 0xAA, -2);
  WriteWord(s, uint16_t{0x3456});
  WriteDWord(s, 0x789ABCDEu);
  WriteQWord(s, 0x0102030405060708ull);
  WriteWordBigEndian(s, 0xA1B2);
  WriteBool(s, true);
  WriteRawString(s, "");
  WriteLineCRLF(s, "hi");
  WriteLengthString(s, "xy");
  WriteLengthWideString(s, u"\u00E9");
  // 34 bytes: 1, 2, 4 and 8 little-endian, then 2 big-endian and 1 for the bool. "hi" with CRLF
  // adds 4, a 4-byte length plus "xy" adds 6, and a 4-byte character count plus one UTF-16 unit
  // adds 6.
  EXPECT_EQ(s.Data, std::string("\x12\x56\x34\xDE\xBC\x9A\x78\x08\x07\x06\x05\x04\x03\x02\x01\xA1\xB2\x01hi\r\n"
                                "\x02\x00\x00\x00xy\x01\x00\x00\x00\xE9\x00", 34));
  // The At readers take 0-based offsets and leave Position where it was, still 34; a read past the
  // end yields 0.
  EXPECT_EQ(ReadDWordAt(s, 3), 0x789ABCDEu);
  EXPECT_EQ(ReadWordAt(s, 100), 0u);
  EXPECT_EQ(s.Position, 34);
  WriteByteAt(s, 0x99, 0);
  EXPECT_EQ(ReadByteAt(s, 0), 0x99);
  s.Seek(7);
  EXPECT_EQ(ReadStreamQWord(s), 0x0102030405060708ull);
  // Offset 18 is where the line starts: 1 + 2 + 4 + 8 + 2 + 1.
  s.Seek(18);
  std::string line;
  ReadStreamLine(s, line);
  EXPECT_EQ(line, "hi");
  ReadStreamString(s, line);
  EXPECT_EQ(line, "xy");
  std::u16string wide;
  ReadStreamWideString(s, wide);
  EXPECT_EQ(wide, u"\u00E9");
  // A length beyond the stream reads no further than the stream's end.
  TTestStream bad;
  WriteDWord(bad, 0xFFFFFFF0u);
  WriteRawString(bad, "ab");
  bad.Seek(0);
  // The length field claims far more bytes than follow it.
  ReadStreamString(bad, line);
  EXPECT_EQ(line, "ab");
}

}  // namespace
