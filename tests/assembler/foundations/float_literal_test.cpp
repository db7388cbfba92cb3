/*
 * Checks the assembler's conversion of float literal text to IEEE bit patterns against several
 * references. The C library's correctly rounded strto* functions serve for the 32-, 64-, 80- and
 * 128-bit widths, nasm for the one- and two-byte widths, and fixed hex patterns for prefixes,
 * special values, overflow and very long inputs. Convert runs StringToFloat into a scratch buffer
 * and Hex prints the result most significant byte first, so every comparison is between hex
 * strings of whole patterns. FloatToText is checked both for its exact output and by reading that
 * output back through StringToFloat.
 */
#include "assembler/float_literal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

// Declared by hand so the 128-bit width can be checked against the C library's own __float128
// conversion, which glibc provides.
extern "C" __float128 strtof128(const char* text, char** end);

namespace {

// The 64-byte buffer fits the widest format used here, IEEEFormat512. The 0xEE filler makes any
// byte the conversion leaves unwritten show up after the resize to the format's width.
std::vector<uint8_t> Convert(const std::string& text, const TIEEEFormat& format) {
  std::vector<uint8_t> bytes(64, 0xEE);
  EXPECT_TRUE(StringToFloat(text, bytes.data(), format));
  bytes.resize(format.ByteCount);
  return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  // Walks from the last byte to the first, so the little-endian pattern prints as a number: {00,
  // 00, 80, 3F} becomes "3F800000".
  for (size_t i = bytes.size(); i-- > 0;) {
    snprintf(b, sizeof b, "%02X", bytes[i]);
    s += b;
  }
  return s;
}

// Random literals over the whole range of each width, subnormals and overflow
// included: decimal ones with up to 40 significant digits, hexadecimal ones
// with up to 40 digits and a binary exponent.
std::vector<std::string> RandomLiterals(std::mt19937_64& rng, int count, int decimalExponentSpan, int binaryExponentSpan) {
  std::vector<std::string> literals;
  // All randomness comes from the caller's generator, so a fixed seed gives the same literals on
  // every run.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < count; ++i) {
    // One literal in four is negative and, just below, one in three is hexadecimal.
    std::string text = pick(0, 3) == 0 ? "-" : "";
    const bool hex = pick(0, 2) == 0;
    const int digits = pick(1, 40);
    // point ranges over 0..digits. At 0 the literal starts with a period, as in ".52e3". At digits
    // the loop never inserts one, so ".0" is appended after the digits, giving "52.0e3" for two
    // digits.
    const int point = pick(0, digits);
    if (hex) text += "0x";
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += ".";
      text += "0123456789abcdef"[pick(0, hex ? 15 : 9)];
    }
    if (point == digits) text += ".0";
    // The caller chooses the spans per width so that exponents go past both ends of that width's
    // range.
    if (hex) text += "p" + std::to_string(pick(-binaryExponentSpan, binaryExponentSpan));
    else text += "e" + std::to_string(pick(-decimalExponentSpan, decimalExponentSpan));
    literals.push_back(text);
  }
  return literals;
}

// Copies the first count bytes of the object's memory, the low-order ones on a little-endian
// machine. On x86 the 10-byte width keeps the 80-bit value of a long double and drops its padding.
template <typename T>
std::vector<uint8_t> Bytes(const T& value, int count) {
  std::vector<uint8_t> bytes(count);
  memcpy(bytes.data(), &value, count);
  return bytes;
}

TEST(FloatLiteral, AgreesWithCorrectlyRoundedLibraryConversions) {
  // A fixed seed makes a reported failing literal recur on the next run.
  std::mt19937_64 rng(77);
  struct Width { const TIEEEFormat* format; int decimalSpan, binarySpan; };
  // Each span exceeds the width's exponent range at both ends; for 32 bits, decimal exponents up
  // to ±50 pass the ±38 and -45 limits, and binary ones up to ±160 pass 128 and -149. Overflow to
  // infinity, subnormals and underflow to zero therefore all appear among the random literals.
  const Width widths[] = {{&IEEEFormat32, 50, 160}, {&IEEEFormat64, 330, 1100}, {&IEEEFormat80, 4960, 16500}, {&IEEEFormat128, 4960, 16500}};
  for (const Width& w : widths) {
    // Counts every mismatch of either check for this width, but reports only the first five. The
    // increment runs only when the patterns differ, because && stops at the first false operand.
    int failures = 0;
    // Exact ties between two neighbours, where only exact arithmetic rounds to even.
    std::vector<std::string> literals = {"16777217", "16777219.0", "9.31322630126629746882827021181583404541015625E-10",
                                         "9007199254740995", "9007199254740993e0", "0.5e-45", "1.5e-45", "2.5e-45"};
    const std::vector<std::string> random = RandomLiterals(rng, 4000, w.decimalSpan, w.binarySpan);
    literals.insert(literals.end(), random.begin(), random.end());
    for (const std::string& text : literals) {
      std::vector<uint8_t> want;
      // The reference is picked by byte count. The widths array holds only 4, 8, 10 and 16 bytes,
      // so the default case is the 128-bit format.
      switch (w.format->ByteCount) {
        case 4: want = Bytes(strtof(text.c_str(), nullptr), 4); break;
        case 8: want = Bytes(strtod(text.c_str(), nullptr), 8); break;
        case 10: want = Bytes(strtold(text.c_str(), nullptr), 10); break;
        default: want = Bytes(strtof128(text.c_str(), nullptr), 16); break;
      }
      const std::vector<uint8_t> got = Convert(text, *w.format);
      if (got != want && failures++ < 5) ADD_FAILURE() << text << " as " << w.format->ByteCount * 8 << ": " << Hex(got) << " want " << Hex(want);
      // The exact binary text reads back to the same pattern (80-bit
      // patterns with a zero exponent print as packed BCD instead).
      const std::string exact = FloatToText(got.data(), *w.format);
      if (exact.find("0p") != std::string::npos) continue;
      std::vector<uint8_t> back(64);
      StringToFloat(exact, back.data(), *w.format);
      back.resize(w.format->ByteCount);
      if (back != got && failures++ < 5) ADD_FAILURE() << text << " does not survive its text " << FloatToText(got.data(), *w.format);
    }
    // Streams the width in bits, so a failure names the format.
    EXPECT_EQ(failures, 0) << w.format->ByteCount * 8;
  }
}

// True when the literal lies exactly halfway between two neighbours of a
// format with `mantissaBits` fraction bits and `minExponent` as its smallest
// normal exponent. nasm's decimal conversion is not exact there (27.0 becomes
// 1.101b x 2^4 in eight bits, not the even 1.110b), so those are left out.
bool IsDecimalTie(const std::string& text, int mantissaBits, int minExponent) {
  // Works on the double nearest the literal, which holds every one- and two-byte format value, and
  // the midpoints between them, exactly.
  const double x = std::fabs(strtod(text.c_str(), nullptr));
  // Zero is never halfway between neighbours, and ilogb of zero gives no usable exponent.
  if (x == 0) return false;
  // The spacing between neighbours is 2^exponent, and the clamp at minExponent gives subnormals
  // the spacing of the smallest normals. For 27.0 with 3 fraction bits, ilogb gives 4, exponent is
  // 1 and scaled is 13.5, whose fraction of 0.5 marks a tie.
  const int exponent = std::max(std::ilogb(x), minExponent) - mantissaBits;
  const double scaled = std::ldexp(x, -exponent);
  return scaled - std::floor(scaled) == 0.5;
}

// Minifloat widths are checked against nasm; literals stay below the largest
// finite value, where nasm's overflow handling is its own.
TEST(FloatLiteral, MinifloatsAgreeWithNasm) {
  std::mt19937_64 rng(8);
  std::vector<std::pair<std::string, int>> literals;  // text, width in bytes
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 1500; ++i) {
    // Width 1 selects IEEEFormat8 and width 2 IEEEFormat16 throughout the test.
    const int width = pick(1, 2);
    // 65504 is the largest finite binary16 value; the one-byte limit has the same role for
    // IEEEFormat8.
    const double limit = width == 1 ? 240.0 : 65504.0;
    std::string text;
    if (pick(0, 1) == 0) {
      char buffer[64];
      // A significand in [1, 2) is scaled by a power of two whose range reaches below the smallest
      // subnormal of each width (2^-9 and 2^-24), so underflow and rounding to subnormals are
      // drawn too.
      const double magnitude = std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(rng), pick(width == 1 ? -12 : -26, width == 1 ? 7 : 15));
      // Draws at or above the limit are dropped, so the list may hold fewer than 1500 literals.
      if (magnitude >= limit) continue;
      // Between 0 and 12 digits follow the point, so both coarse literals and ones close to the
      // drawn value appear.
      snprintf(buffer, sizeof buffer, "%.*e", pick(0, 12), magnitude);
      text = buffer;
    } else {
      text = "0x1.";
      // With at most 0x1.ffff as significand and exponents up to 6 or 14, hexadecimal literals
      // stay below 2^7 or 2^15 and never reach the limits.
      for (int d = pick(1, 4); d > 0; --d) text += "0123456789abcdef"[pick(0, 15)];
      text += "p" + std::to_string(pick(width == 1 ? -12 : -26, width == 1 ? 6 : 14));
    }
    // text[1] is 'x' only for the hexadecimal form, since %e output has a period or 'e' there.
    // This test must come before the minus sign is added, because the sign would shift that
    // character.
    if (text[1] != 'x' && IsDecimalTie(text, width == 1 ? 3 : 10, width == 1 ? -6 : -14)) continue;
    if (pick(0, 2) == 0) text = "-" + text;
    literals.push_back({text, width});
  }
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array.
  char dir[] = "/tmp/jovra_float_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string source = std::string(dir) + "/f.asm", output = std::string(dir) + "/f.bin";
  {
    std::ofstream out(source);
    // Writes one directive per literal, in order, so each pattern lies in nasm's output at the sum
    // of the widths before it.
    for (const auto& [text, width] : literals) out << (width == 1 ? "db __float8__(" : "dw __float16__(") << text << ")\n";
  }
  ASSERT_EQ(system(("nasm -f bin -o " + output + " " + source).c_str()), 0);
  std::ifstream in(output, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The directory is removed as soon as the image is in memory, before any assertion below can end
  // the test.
  system(("rm -rf " + std::string(dir)).c_str());
  size_t offset = 0;
  int failures = 0;
  for (const auto& [text, width] : literals) {
    // Stops before slicing past the image if nasm emitted fewer bytes than the literals need.
    ASSERT_LE(offset + width, image.size());
    const std::vector<uint8_t> want(image.begin() + offset, image.begin() + offset + width);
    offset += width;
    const std::vector<uint8_t> got = Convert(text, width == 1 ? IEEEFormat8 : IEEEFormat16);
    if (got != want && failures++ < 5) ADD_FAILURE() << text << ": " << Hex(got) << " want " << Hex(want);
  }
  EXPECT_EQ(failures, 0);
  // Equal sizes show nasm emitted nothing beyond the patterns the literals account for.
  EXPECT_EQ(offset, image.size());
}

TEST(FloatLiteral, KnownPatterns) {
  struct Case { const char* text; const TIEEEFormat* format; const char* hex; };
  // Prefixes select the base: "$10" gives 41800000, which is 16.0, "%101" gives 5.0 and "&17"
  // gives 15.0. QNaN sets the top fraction bit and SNaN the lowest. Packed BCD keeps the sign in
  // the top byte and the digits in the low nine bytes, so only the last 18 of the 22 digits of the
  // long literal survive.
  const Case cases[] = {
      {"1.0", &IEEEFormat32, "3F800000"},        {"1.0", &IEEEFormat80, "3FFF8000000000000000"},
      {"0.1", &IEEEFormat64, "3FB999999999999A"}, {"-0", &IEEEFormat64, "8000000000000000"},
      {"1e5000", &IEEEFormat64, "7FF0000000000000"}, {"1e-400", &IEEEFormat64, "0000000000000000"},
      {"5e-324", &IEEEFormat64, "0000000000000001"}, {"0x1.8p1", &IEEEFormat64, "4008000000000000"},
      {"$10", &IEEEFormat32, "41800000"},         {"%101", &IEEEFormat32, "40A00000"},
      {"&17", &IEEEFormat32, "41700000"},         {"Inf", &IEEEFormat16, "7C00"},
      {"QNaN", &IEEEFormat16, "7E00"},            {"SNaN", &IEEEFormat16, "7C01"},
      {"-Inf", &IEEEFormat80, "FFFF8000000000000000"}, {"NaN", &IEEEFormat80, "7FFFC000000000000000"},
      {"0p12345", &IEEEFormat80, "00000000000000012345"}, {"-0p12345", &IEEEFormat80, "80000000000000012345"},
      {"0p1234567890123456789012", &IEEEFormat80, "00567890123456789012"},
      {"1.0", &IEEEFormat256, "3FFFF00000000000000000000000000000000000000000000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Convert(c.text, *c.format)), c.hex) << c.text;
}

// A literal with a huge number of digits converts quickly, and the powers
// beyond the exact conversion still land on the right pattern.
TEST(FloatLiteral, LongLiterals) {
  // 10^300000 lies far past the 64-bit range, so the result is positive infinity; the test also
  // relies on the conversion finishing in reasonable time.
  const std::string huge = "1" + std::string(300000, '0') + ".0";
  EXPECT_EQ(Hex(Convert(huge, IEEEFormat64)), "7FF0000000000000");
  // 10^-300001 is far below the smallest 80-bit subnormal, so every byte comes out zero, sign
  // included.
  EXPECT_EQ(Hex(Convert("0." + std::string(300000, '0') + "1", IEEEFormat80)), "00000000000000000000");
  // 10^30000 and 1.234 x 10^-30001, rounded by Python's exact fractions.
  EXPECT_EQ(Hex(Convert("1" + std::string(30000, '0'), IEEEFormat512)).substr(0, 40), "418548CB286D738702ED9700018831A4251BB893");
  EXPECT_EQ(Hex(Convert("0." + std::string(30000, '0') + "1234", IEEEFormat512)).substr(0, 40), "3E7AB219CECB4785AEB93E0E8DA990FE760267B6");
}

// A value just past the largest finite one used to get an all-ones exponent
// over a non-zero fraction, which is a NaN; it must be infinity.
TEST(FloatLiteral, OverflowGivesInfinity) {
  // 1.5e38 is below the largest finite binary32 value, about 3.4e38, and keeps an ordinary
  // pattern. 5e38 and -0x1.8p128 lie past it and give the infinities 7F800000 and FF800000.
  EXPECT_EQ(Hex(Convert("1.5e38", IEEEFormat32)), "7EE1B1E6");
  EXPECT_EQ(Hex(Convert("5e38", IEEEFormat32)), "7F800000");
  EXPECT_EQ(Hex(Convert("-0x1.8p128", IEEEFormat32)), "FF800000");
  EXPECT_EQ(Hex(Convert("0x1.fp15", IEEEFormat16)), "7BC0");
  EXPECT_EQ(Hex(Convert("0x1.8p16", IEEEFormat16)), "7C00");
  // 0x1.ffff has more fraction bits than binary16's ten and rounds up to 2^16, one step past the
  // largest finite value. The carry into the exponent must give infinity.
  EXPECT_EQ(Hex(Convert("0x1.ffffp15", IEEEFormat16)), "7C00");
  // The 80-bit format stores its integer bit explicitly, so its infinity is 7FFF followed by
  // 8000000000000000.
  EXPECT_EQ(Hex(Convert("0x1.8p16384", IEEEFormat80)), "7FFF8000000000000000");
  // 0x1.8p8 is 384, above the one-byte limit of 240, so 78 is that format's positive infinity.
  EXPECT_EQ(Hex(Convert("0x1.8p8", IEEEFormat8)), "78");
}

TEST(FloatLiteral, Errors) {
  struct Case { const char* text; const TIEEEFormat* format; const char* message; };
  const Case cases[] = {
      {"1.2.3", &IEEEFormat64, "Too many periods in floating-point constant"},
      {"1_000.0", &IEEEFormat64, "Invalid character in floating-point constant 1_000.0: '_'"},
      {"0x1.8q", &IEEEFormat64, "Invalid character in floating-point constant 0x1.8q: 'q'"},
      {"1e+5x", &IEEEFormat64, "Invalid character in floating-point constant 1e+5x: 'x'"},
      {"0p12", &IEEEFormat64, "Packed BCD requires an 80-bit format"},
      {"0p1a", &IEEEFormat80, "Invalid character in packed BCD constant 0p1a: 'a'"},
      // Special names are whole words: these are no infinity and no NaN.
      {"Infinity", &IEEEFormat64, "Invalid character in floating-point constant Infinity: 'I'"},
      {"NaNa", &IEEEFormat64, "Invalid character in floating-point constant NaNa: 'N'"},
      {"-SNaN2", &IEEEFormat64, "Invalid character in floating-point constant -SNaN2: 'S'"},
  };
  // Each case must throw EStringToFloat with exactly this message, and a call that returns
  // normally counts as a failure. For the special names the quoted character is the first letter,
  // since the word is rejected as a whole.
  for (const Case& c : cases) {
    uint8_t bytes[64];
    try {
      StringToFloat(c.text, bytes, *c.format);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const EStringToFloat& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(FloatLiteral, Text) {
  struct Case { const char* literal; const TIEEEFormat* format; const char* text; };
  // The significand is written in binary after "0b", with the power of two in decimal after "p"
  // and at least one fraction digit, as in "0b1.0p1". For example, 0.375 is 0.011b, which prints
  // as 1.1b x 2^-2. Subnormals such as 2^-149 come out normalized, and special values and packed
  // BCD print in the forms StringToFloat accepts.
  const Case cases[] = {{"1.5", &IEEEFormat32, "0b1.1p0"},      {"-0.375", &IEEEFormat32, "-0b1.1p-2"},
                        {"2.0", &IEEEFormat64, "0b1.0p1"},      {"QNaN", &IEEEFormat64, "QNaN"},
                        {"SNaN", &IEEEFormat32, "SNaN"},        {"-Inf", &IEEEFormat8, "-Inf"},
                        {"0p12345", &IEEEFormat80, "0p12345"}, {"-0", &IEEEFormat16, "-0"},
                        {"0x1p-149", &IEEEFormat32, "0b1.0p-149"}, {"0x1.8p-1073", &IEEEFormat64, "0b1.1p-1073"},
                        {"3.0", &IEEEFormat512, "0b1.1p1"}};
  for (const Case& c : cases) EXPECT_EQ(FloatToText(Convert(c.literal, *c.format).data(), *c.format), c.text) << c.literal;
}

}  // namespace
