/*
 * Tests the UTF-8, UTF-16 and UTF-32 conversions, the Unicode property tables and lookups, and the
 * string helpers built on them. The first test replays generated byte strings together with
 * Python's verdict on their validity and their UTF-16 form. It checks that valid text round-trips
 * and that sanitizing makes invalid text valid. The other tests pin table sizes and
 * single-character properties. They also cover lenient and strict decoding, character and byte
 * positions, and whole-string operations such as trimming, case mapping and edit distance.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "assembler/unicode_properties.h"
#include "assembler/unicode_tables.h"
#include "assembler/unicode_text.h"
#include "tests/assembler/foundations/python_cases.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  // "-" stands for the empty string in the case rows. Hex pairs are read two digits at a time, and
  // a trailing odd digit is dropped.
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const std::u16string& units) {
  std::string hex;
  char b[5];
  for (char16_t u : units) {
    // Prints each UTF-16 unit low byte first, as in UTF-16LE; an empty result prints as "-",
    // matching the row format.
    snprintf(b, sizeof b, "%02x%02x", u & 0xFF, u >> 8);
    hex += b;
  }
  return hex.empty() ? "-" : hex;
}

std::string S(std::initializer_list<int> bytes) {
  // Lets tests spell NUL and bytes from 0x80 up without escape sequences.
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(Unicode, Utf8ValidityAndUtf16AgreeWithPythonCodecs) {
  const auto cases = RunPythonCases("utf8_cases.py", "20261212");
  // The size floor catches a script that did not run, since the helper then returns no rows.
  ASSERT_GT(cases.size(), 5000u);
  int failures = 0;
  for (const auto& c : cases) {
    const std::string bytes = FromHex(c[0]);
    const bool valid = c[1] == "1";
    const std::u16string units = Utf8ToUtf16(bytes);
    bool ok = Utf8IsValid(bytes) == valid && ToHex(units) == c[2];
    // Utf8Classify must return 0 exactly when the input is invalid.
    ok = ok && (Utf8Classify(bytes) == 0) == !valid;
    if (valid) {
      // Valid text survives the round trip through UTF-32, and through
      // UTF-16 unless it holds a non-character that UTF-16 writes as U+FFFD.
      const TVexuUTF32String codes = Utf8ToUtf32(bytes);
      const bool nonCharacter = std::find_if(codes.begin(), codes.end(), [](int32_t c) { return c == 0xFFFE || c == 0xFFFF; }) != codes.end();
      ok = ok && (nonCharacter || Utf16ToUtf8(units) == bytes) && Utf32ToUtf8(codes) == bytes;
      // For valid input Utf8Length equals the number of code points, and sanitizing changes
      // nothing.
      ok = ok && Utf8Length(bytes) == static_cast<int64_t>(Utf8ToUtf32(bytes).size()) && Utf8Sanitize(bytes) == bytes;
    } else {
      // Invalid input must come out valid from both Utf8Sanitize and EnsureUtf8.
      ok = ok && Utf8IsValid(Utf8Sanitize(bytes)) && Utf8IsValid(EnsureUtf8(bytes));
    }
    if (!ok && failures++ < 5) ADD_FAILURE() << c[0] << ": valid " << Utf8IsValid(bytes) << " units " << ToHex(units) << " want " << c[1] << " " << c[2];
  }
  EXPECT_EQ(failures, 0);
}

TEST(Unicode, TablesHaveTheirShapes) {
  // The expected sizes fix the number of blocks in each stage, so regenerated tables with a
  // different layout fail here first.
  EXPECT_EQ(sizeof UnicodeCategoryStage1, 272u);
  EXPECT_EQ(sizeof UnicodeCategoryStage2, 29u * 32);
  EXPECT_EQ(sizeof UnicodeCategoryStage3, 217u * 128);
  EXPECT_EQ(sizeof UnicodeScriptStage2, 29u * 32);
  EXPECT_EQ(sizeof UnicodeScriptStage3, 209u * 128);
  EXPECT_EQ(sizeof UnicodeUpperDeltaStage2, 9u * 32);
  EXPECT_EQ(sizeof UnicodeUpperDeltaStage3, 38u * 128 * 4);
  EXPECT_EQ(sizeof UnicodeLowerDeltaStage2, 9u * 32);
  EXPECT_EQ(sizeof UnicodeLowerDeltaStage3, 32u * 128 * 4);
  EXPECT_EQ(sizeof UnicodeTitleDeltaStage2, 9u * 32);
  EXPECT_EQ(sizeof UnicodeTitleDeltaStage3, 38u * 128 * 4);
  // Blocks are numbered in order of first appearance, so block 0 is U+0000..U+007F.
  EXPECT_EQ(UnicodeCategoryStage1[0], 0);
  EXPECT_EQ(UnicodeCategoryStage2[0], 0);
}

TEST(Unicode, CharacterProperties) {
  EXPECT_EQ(UnicodeGetCategory(0x41), 1);
  EXPECT_EQ(UnicodeGetCategory(0x20BF), 0);  // assigned only after 9.0.0
  EXPECT_EQ(UnicodeGetCategory(0xE000), 17);
  EXPECT_EQ(UnicodeGetCategory(0xD800), 18);
  // Values past U+10FFFF get category 0 and keep their value under the case mappings below.
  EXPECT_EQ(UnicodeGetCategory(0x110000), 0);
  EXPECT_EQ(UnicodeGetCategory(0x2029), 14);
  EXPECT_EQ(UnicodeGetCategory(0xAB), 28);
  EXPECT_EQ(UnicodeGetScript(0x41), 2);
  EXPECT_EQ(UnicodeGetScript(0x300), 41);
  EXPECT_EQ(UnicodeGetScript(0x4E00), 36);
  EXPECT_EQ(UnicodeGetScript(0xE000), 0);
  EXPECT_EQ(UnicodeGetScript(0x17000), 137);  // Tangut, new in 9.0.0
  EXPECT_EQ(UnicodeToUpper(0x1C6), 0x1C4);
  EXPECT_EQ(UnicodeToTitle(0x1C6), 0x1C5);
  EXPECT_EQ(UnicodeToLower(0x130), 0x69);
  // U+00DF has no single-code-point uppercase and is returned unchanged.
  EXPECT_EQ(UnicodeToUpper(0xDF), 0xDF);
  EXPECT_EQ(UnicodeToUpper(0x10D0), 0x10D0);  // Georgian capitals came after 9.0.0
  EXPECT_EQ(UnicodeToUpper(0x110000), 0x110000);
  EXPECT_TRUE(UnicodeIsIdentifierStart(0x5F));
  EXPECT_FALSE(UnicodeIsIdentifierStart(0x30));
  EXPECT_TRUE(UnicodeIsIdentifierPart(0x30));
  // U+200B and U+FEFF count as white space but U+0085 does not; the trimming tests below follow
  // the same rule.
  EXPECT_TRUE(UnicodeIsWhiteSpace(0x200B));
  EXPECT_TRUE(UnicodeIsWhiteSpace(0xFEFF));
  EXPECT_FALSE(UnicodeIsWhiteSpace(0x85));
}

TEST(Unicode, DecodersAndEncoders) {
  const std::string s = S({0x41, 0xC3, 0x42});
  int64_t pos = 1;
  // The lenient reader returns a byte that starts no valid sequence as its own value and moves one
  // byte. At the end it returns 0, and pos stays one past the last byte.
  EXPECT_EQ(Utf8ReadCodePoint(s, pos), 0x41);
  EXPECT_EQ(Utf8ReadCodePoint(s, pos), 0xC3);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(Utf8ReadCodePoint(s, pos), 0x42);
  EXPECT_EQ(Utf8ReadCodePoint(s, pos), 0);
  EXPECT_EQ(pos, 4);
  pos = 1;
  // The strict reader returns U+FFFD for the broken sequence instead, and here pos ends at 3.
  EXPECT_EQ(Utf8ReadCodePointStrict(S({0xC3, 0x42}), pos), 0xFFFD);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(CodePointToUtf8(0), std::string(1, '\0'));
  // CodePointToUtf8 replaces surrogates and values above 0x1FFFFF with U+FFFD, but keeps the
  // four-byte form up to 0x1FFFFF.
  EXPECT_EQ(CodePointToUtf8(0xD800), S({0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(CodePointToUtf8(0x1FFFFF), S({0xF7, 0xBF, 0xBF, 0xBF}));
  EXPECT_EQ(CodePointToUtf8(0x200000), S({0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(Utf8CodePointSize(0xD800), 3);
  // The UTF-32 and UTF-16 converters, unlike CodePointToUtf8, keep a lone surrogate and encode it
  // in three bytes.
  EXPECT_EQ(Utf8ToUtf32(S({0xED, 0xA0, 0x80})), TVexuUTF32String{0xD800});
  EXPECT_EQ(Utf32ToUtf8({0xD800}), S({0xED, 0xA0, 0x80}));
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D"), S({0xED, 0xA0, 0xBD}));
  EXPECT_EQ(CodePointToUtf16(0x1F600), u"\xD83D\xDE00");
  // Utf16Sanitize replaces an unpaired surrogate and U+FFFE with U+FFFD and keeps a valid pair.
  EXPECT_EQ(Utf16Sanitize(std::u16string{0xD800, 0xFFFE, 0xD83D, 0xDE00}), (std::u16string{0xFFFD, 0xFFFD, 0xD83D, 0xDE00}));
  std::string put = "ab";
  // Writing at byte position 2 replaces the 'b' with the two-byte encoding of U+00E9.
  EXPECT_EQ(Utf8PutCodePoint(0xE9, put, 2), 2);
  EXPECT_EQ(put, S({0x61, 0xC3, 0xA9}));
}

TEST(Unicode, CountsAndPositions) {
  // Utf8Classify gives 1 for empty or pure ASCII text, 2 when multi-byte sequences occur and 0 for
  // invalid input.
  EXPECT_EQ(Utf8Classify(""), 1);
  EXPECT_EQ(Utf8Classify("abc"), 1);
  EXPECT_EQ(Utf8Classify(S({0xC3, 0xA9})), 2);
  EXPECT_EQ(Utf8Classify(S({0xC3})), 0);
  // Utf8Length counts valid characters up to the first invalid byte. Utf8CharCount counts each
  // invalid byte as one character, and Utf8LengthOrBytes falls back to the byte count.
  EXPECT_EQ(Utf8Length(S({0x61, 0xC3})), 1);
  EXPECT_EQ(Utf8Length(S({0xC3, 0x41})), 0);
  EXPECT_EQ(Utf8CharCount(S({0xC3, 0x41})), 2);
  EXPECT_EQ(Utf8LengthOrBytes(S({0x61, 0xC3, 0xB1})), 2);
  EXPECT_EQ(Utf8LengthOrBytes(S({0x61, 0xC3})), 2);
  // t holds 'a', U+00F1 in two bytes and 'b', at byte positions 1, 2-3 and 4.
  const std::string t = S({0x61, 0xC3, 0xB1, 0x62});
  EXPECT_EQ(Utf8BytePosToCharIndex(t, 4), 2);
  EXPECT_EQ(Utf8BytePosToCharIndex(t, 3), 3);
  EXPECT_EQ(Utf8BytePosToCharIndex(t, 0), -1);
  EXPECT_EQ(Utf8Copy(t, 1, 1), S({0xC3, 0xB1}));
  EXPECT_EQ(Utf8Copy(t, 3, 1), "");
  // Character indexes count from 0 and byte positions from 1, so character 2, 'b', starts at byte
  // 4. An index past the end maps to one past the last byte, or to the last character when
  // clamped.
  EXPECT_EQ(Utf8CharIndexToBytePos(t, 2), 4);
  EXPECT_EQ(Utf8CharIndexToBytePos(t, 9), 5);
  EXPECT_EQ(Utf8CharIndexToBytePosClamped(t, 9), 4);
  EXPECT_EQ(Utf8CodePointAtCharIndex(t, 1), 0xF1);
  int64_t pos = 5;
  // Stepping back from 5 lands on 'b' at 4, then on the lead byte of U+00F1 at 2, skipping its
  // continuation byte.
  Utf8PrevCharPos(t, pos);
  EXPECT_EQ(pos, 4);
  Utf8PrevCharPos(t, pos);
  EXPECT_EQ(pos, 2);
  Utf8NextCharPos(t, pos);
  EXPECT_EQ(pos, 4);
  std::string d = t;
  // Deletes the character whose lead byte is at position 2, both bytes of U+00F1.
  Utf8DeleteChar(d, 2);
  EXPECT_EQ(d, "ab");
  // The needle comes first and results are byte positions. An empty needle is found at 1 in a
  // non-empty text and at 0 in an empty one.
  EXPECT_EQ(Utf8Pos("", "x"), 1);
  EXPECT_EQ(Utf8Pos("", ""), 0);
  EXPECT_EQ(Utf8Pos("b", t), 4);
  EXPECT_EQ(Utf8LastPos("a", "abab"), 3);
}

TEST(Unicode, WholeStrings) {
  EXPECT_EQ(Utf8Trim(" \t\n"), "");
  // Zero-width space and BOM are trimmed from the ends, while NEL (C2 85) is kept.
  EXPECT_EQ(Utf8Trim("\xE2\x80\x8B" "a b\xEF\xBB\xBF"), "a b");
  EXPECT_EQ(Utf8Trim("\xC2\x85" "a"), "\xC2\x85" "a");
  EXPECT_EQ(Utf8TrimLeft("  a  "), "a  ");
  EXPECT_EQ(Utf8TrimRight("  a  "), "  a");
  EXPECT_EQ(Utf8UpperCase(S({0xE9})), S({0xC3, 0x89}));
  // U+00DF stays as it is, while U+01C6 becomes U+01C4.
  EXPECT_EQ(Utf8UpperCase("stra\xC3\x9F" "e \xC7\x86"), "STRA\xC3\x9F" "E \xC7\x84");
  EXPECT_EQ(Utf8LowerCase("\xC4\xB0" "X"), "ix");
  // Surrogate pairs are case-mapped as whole code points.
  EXPECT_EQ(Utf16UpperCase(u"a\xD801\xDC28"), u"A\xD801\xDC00");
  // A byte that starts no valid sequence is re-encoded as the code point of its value, so 0xE9
  // becomes C3 A9.
  EXPECT_EQ(Utf8Sanitize(S({0x61, 0xE9, 0x62})), S({0x61, 0xC3, 0xA9, 0x62}));
  EXPECT_EQ(EnsureUtf8("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(EnsureUtf8(S({0xE9, 0x00})), S({0xC3, 0xA9, 0x00}));
  EXPECT_EQ(Utf8LevenshteinDistance("kitten", "sitting"), 3);
  // Swapping two letters costs two edits in plain Levenshtein and one with Damerau transpositions.
  EXPECT_EQ(Utf8LevenshteinDistance("ca", "ac"), 2);
  EXPECT_EQ(Utf8DamerauLevenshteinDistance("ca", "ac"), 1);
  // Distances count code points, so a two-byte é counts once and a lone invalid byte counts as one
  // character; the comparison is case-sensitive.
  EXPECT_EQ(Utf8LevenshteinDistance(S({0xC3}), "abc"), 3);
  EXPECT_EQ(Utf8LevenshteinDistance("\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"), 1);
}

}  // namespace
