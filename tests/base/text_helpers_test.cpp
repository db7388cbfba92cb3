/*
 * Pins down the base text, file-name, wildcard, number-text, integer and byte-order helpers with
 * fixed input and output pairs. No test shares state with another. Several cases fix edge results
 * that callers may depend on, such as 0 on bad numeric input and the low-byte-first order of
 * dotted quads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/file_name.h"
#include "base/integer_helpers.h"
#include "base/number_text.h"
#include "base/text_helpers.h"
#include "base/wildcard_match.h"

namespace {

TEST(TextHelpers, SplitTrimCaseAndReplace) {
  std::string s = "a,,b,c";
  std::string token;
  // With the flag false, empty fields are kept: only "a" and the comma after it are consumed, so
  // the second comma stays at the front.
  SplitToken(s, false, ',', token);
  EXPECT_EQ(token, "a");
  EXPECT_EQ(s, ",b,c");
  s = "a,,b";
  // With the flag true, runs of separators are swallowed, so "a,,b" leaves "b" rather than ",b".
  SplitToken(s, true, ',', token);
  EXPECT_EQ(token, "a");
  EXPECT_EQ(s, "b");
  SplitToken(s, true, ',', token);
  EXPECT_EQ(token, "b");
  EXPECT_EQ(s, "");
  s = "x; ;y";
  // Every character in the set acts as a separator, so the whole run "; ;" between x and y is
  // dropped at once.
  SplitTokenBySet(s, "; ", true, token);
  EXPECT_EQ(token, "x");
  EXPECT_EQ(s, "y");

  // Control bytes below space, such as \x01, are trimmed along with blanks, tabs and line ends.
  EXPECT_EQ(Trim(" \t\x01 ab c \r\n"), "ab c");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  // Only ASCII letters change case; bytes above 127 and punctuation pass through unchanged.
  EXPECT_EQ(UpperCaseASCII("aZ\xE4{"), "AZ\xE4{");
  EXPECT_EQ(LowerCaseASCII("Az\xC4@"), "az\xC4@");

  s = "banana";
  // The replacement contains the search text, so ReplaceAll returns false and leaves the string as
  // it was.
  EXPECT_FALSE(ReplaceAll(s, "a", "aa"));
  EXPECT_EQ(s, "banana");
  // Matches do not overlap: the two "an" in banana become "o", giving b, o, o, a.
  EXPECT_TRUE(ReplaceAll(s, "an", "o"));
  EXPECT_EQ(s, "booa");
  // An empty search text is refused.
  EXPECT_FALSE(ReplaceFirst(s, "", "x"));
  EXPECT_TRUE(ReplaceFirst(s, "o", ""));
  EXPECT_EQ(s, "boa");

  char buffer[8];
  // The limit of 4 stops the copy after "abcd" and terminates it, which fits the 8-byte buffer.
  EXPECT_STREQ(StringToPCharLimited(buffer, "abcdefghij", 4), "abcd");
  EXPECT_STREQ(StringToPChar(buffer, ""), "");
  // Only the first count bytes are compared, and a count of zero gives true even for null
  // pointers.
  EXPECT_TRUE(SameBytes("abc", "abd", 2));
  EXPECT_FALSE(SameBytes("abc", "abd", 3));
  EXPECT_TRUE(SameBytes(nullptr, nullptr, 0));
}

TEST(TextHelpers, FileNamePieces) {
  // The extension is taken from the last dot after the last separator, so a dot in a directory
  // name never counts; a colon also acts as a separator.
  EXPECT_EQ(ExtractFileExt("song.tar.gz"), ".gz");
  EXPECT_EQ(ExtractFileExt("dir.d/file"), "");
  EXPECT_EQ(ExtractFileExt("archive"), "");
  EXPECT_EQ(ExtractFileExt("c:x.S3M"), ".S3M");
  EXPECT_EQ(ChangeFileExt("archive", ".jtm"), "archive.jtm");
  EXPECT_EQ(ChangeFileExt("a.b/c", ".x"), "a.b/c.x");
  // A backslash also separates directories, and an empty new extension simply strips the old one.
  EXPECT_EQ(ChangeFileExt("a\\b.wav", ""), "a\\b");
  EXPECT_EQ(ExtractFileName("/home/u/x.wav"), "x.wav");
  EXPECT_EQ(ExtractFileName("noslash"), "noslash");
  EXPECT_EQ(ExtractFilePath("/home/u/x.wav"), "/home/u/");
  // A name with no slash comes back whole here, not as an empty path.
  EXPECT_EQ(ExtractFilePath("noslash"), "noslash");
  EXPECT_TRUE(FileCanBeRead(std::string(JOVRA_SOURCE_DIR) + "/README.md"));
  EXPECT_FALSE(FileCanBeRead(std::string(JOVRA_SOURCE_DIR) + "/no such file"));
}

TEST(TextHelpers, WildcardMatch) {
  struct TCase {
    const char* text;
    const char* pattern;
    bool match;
  };
  // In a set, a leading "^" negates it and "a-c" is a range. An empty or unclosed set never
  // matches. Matching is case sensitive and compares bytes, so the set \x80-\xFF matches high
  // bytes.
  const std::vector<TCase> cases = {
      {"abc", "a*", true},       {"abc", "a?c", true},     {"abc", "[a-c]bc", true},
      {"abc", "[^a]bc", false},  {"ab", "ab*", true},      {"a", "a?", false},
      {"abc", "[]bc", false},    {"abc", "[[]bc", false},  {"abc", "[a", false},
      {"", "*", true},           {"", "", true},           {"a", "", false},
      {"", "?", false},          {"", "[a]", false},       {"", "[^a]", false},
      {"abcbd", "*b?", true},    {"abcbd", "a*c*d", true}, {"abcbd", "a*x*d", false},
      {"Abc", "abc", false},     {"x.wav", "*.wav", true}, {"x.wav.bak", "*.wav", false},
      {"\xF0", "[\x80-\xFF]", true}, {"b", "[^a-c]", false}, {"d", "[^a-c]", true},
      {"ab", "**b", true},       {"ab", "*[b]", true},     {"abab", "*ab", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match) << c.text << " / " << c.pattern;
  }
  // Many stars against a long non-matching text must stay fast.
  const std::string text(5000, 'a');
  // The text has no "b", so every placement of the stars fails; this only finishes in practical
  // time if the matcher does not try all of them.
  EXPECT_FALSE(WildcardMatch(text.c_str(), "*a*a*a*a*a*a*a*a*b"));
}

TEST(TextHelpers, NumberTexts) {
  // INT64_MIN has no positive counterpart in 64 bits, so this checks that the most negative value
  // is printed in full.
  EXPECT_EQ(IntToStr64(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(StrToInt64Value(" -42 "), -42);
  EXPECT_EQ(StrToInt64Value("+7"), 7);
  // Trailing junk, overflow and an empty string all give 0, so 0 doubles as the failure result.
  // Surrounding blanks and a leading plus are accepted.
  EXPECT_EQ(StrToInt64Value("12a"), 0);
  EXPECT_EQ(StrToInt64Value("99999999999999999999"), 0);
  EXPECT_EQ(StrToInt64Value(""), 0);
  EXPECT_EQ(StrToFloatValue("2.5e3"), 2500.0L);
  EXPECT_EQ(StrToFloatValue("-0.125"), -0.125L);
  EXPECT_EQ(StrToFloatValue("x1"), 0.0L);
  // Whole values print with no fraction. Other values print with 18 significant digits and a
  // signed four-digit exponent.
  EXPECT_EQ(FloatToStrValue(-12.0L), "-12");
  EXPECT_EQ(FloatToStrValue(0.0L), "0");
  EXPECT_EQ(FloatToStrValue(1.5L), "1.50000000000000000E+0000");
  EXPECT_EQ(FloatToStrValue(-0.00025L), "-2.50000000000000000E-0004");
  EXPECT_EQ(FloatToStrValue(1e30L), "1.00000000000000000E+0030");
  // The text form carries enough digits to read back exactly the same long double.
  EXPECT_EQ(StrToFloatValue(FloatToStrValue(0.1L)), 0.1L);

  EXPECT_EQ(ByteToHexText(10), "0A");
  EXPECT_EQ(WordToHexText(0xBEEF), "BEEF");
  EXPECT_EQ(DWordToHexText(0x1F), "0000001F");
  // Zero prints as an empty string, and a negative value prints as its 64-bit two's complement.
  EXPECT_EQ(Int64ToHexText(0), "");
  EXPECT_EQ(Int64ToHexText(-1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(HexTextToByte("0A"), 10);
  // An invalid character does not make the result fail, since "g1" still gives 1. Nine digits
  // parsed into a DWord keep only the low 32 bits.
  EXPECT_EQ(HexTextToWord("g1"), 1);
  EXPECT_EQ(HexTextToDWord("123456789"), 0x23456789u);
  EXPECT_EQ(HexTextToInt64("ffffffffffffffff"), -1);

  // The first number lands in the lowest byte: 200 (0xC8) fills bits 0 to 7 and 3 fills bits 24 to
  // 31. Too few parts, a part above 255 or an empty part give 0, while text after the fourth part
  // is ignored.
  EXPECT_EQ(DottedQuadToInt("200.1.2.3"), 0x030201C8u);
  EXPECT_EQ(DottedQuadToInt("1.2.3"), 0u);
  EXPECT_EQ(DottedQuadToInt("1.2.300.4"), 0u);
  EXPECT_EQ(DottedQuadToInt("1..3.4"), 0u);
  EXPECT_EQ(DottedQuadToInt("1.2.3.4.junk"), 0x04030201u);
  EXPECT_EQ(IntToDottedQuad(0x030201C8), "200.1.2.3");
}

TEST(TextHelpers, IntegersAndByteOrder) {
  EXPECT_EQ(GreatestCommonDivisor(12, 18), 6);
  // With a zero argument the expected result is 1.
  EXPECT_EQ(GreatestCommonDivisor(0, 5), 1);
  EXPECT_EQ(GreatestCommonDivisor(1, 2147483647), 1);
  EXPECT_EQ(DottedLength(2, 3, 2), 21);
  EXPECT_EQ(DottedLength(0, 5, 0), 5);
  EXPECT_EQ(AbsSingle(-2.5f), 2.5f);
  // The sign bit is cleared, so negative zero comes back as positive zero.
  EXPECT_FALSE(std::signbit(AbsSingle(-0.0f)));
  // Zero maps to zero; any other value rounds up to a power of two, so 1000 becomes 1024.
  EXPECT_EQ(NextPowerOfTwo(0), 0u);
  EXPECT_EQ(NextPowerOfTwo(1), 1u);
  EXPECT_EQ(NextPowerOfTwo(1000), 1024u);

  // These expectations assume a little-endian host: the big-endian conversions swap bytes there,
  // and the little-endian ones change nothing.
  EXPECT_EQ(BigEndian16ToHost(0x1234), 0x3412);
  EXPECT_EQ(HostToBigEndian32(0x12345678), 0x78563412u);
  EXPECT_EQ(BigEndianToHost32(HostToBigEndian32(0xCAFEBABE)), 0xCAFEBABEu);
  EXPECT_EQ(LittleEndianToHost32(0x12345678), 0x12345678u);
  uint16_t word = 0xABCD;
  SwapBytes16InPlace(word);
  EXPECT_EQ(word, 0xCDAB);
  uint32_t dword = 0x01020304;
  SwapBytes32InPlace(dword);
  // The swap has already produced 0x04030201, and on a little-endian host this call leaves it as
  // it is.
  HostToLittleEndian32(dword);
  EXPECT_EQ(dword, 0x04030201u);
}

}  // namespace
