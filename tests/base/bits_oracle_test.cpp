/*
 * Compares bit arithmetic, number text conversions and a string hash with a Python transcription.
 * Each test draws inputs from a fixed-seed generator, writes its results one line per input,
 * passes the same inputs to a Python script as a literal list, and requires the two texts to match
 * exactly. Python's big integers keep widths explicit, so wrap-around and masking must be written
 * out where the C++ relies on fixed widths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/threading/mulvo_math.h"
#include "base/zelk_string_hash_map.h"
#include "python_oracle.h"

namespace {

// Bit scans, counts, rounding and the integer hash over seeded random values
// of every bit length, against Python's big integers.
TEST(BitsOracle, MathMatchesPythonIntegers) {
  std::mt19937_64 random(99);
  // Hand-picked edges: zero, the 32-bit boundaries, and the lowest and highest 64-bit top bits.
  std::vector<uint64_t> values = {0, 1, 2, 3, 0x80000000, 0xFFFFFFFF, 0x100000000,
                                  0x8000000000000000, 0xFFFFFFFFFFFFFFFF};
  for (int i = 0; i < 300; ++i) {
    // Shifting right by 0 to 63 spreads values over every bit length, down to a single bit.
    values.push_back(random() >> (random() % 64));
  }
  std::ostringstream list;
  std::ostringstream ours;
  for (uint64_t v : values) {
    list << v << ",";
    // The 32-bit overloads see only the low half; the script masks with 0xFFFFFFFF the same way.
    const auto low = static_cast<uint32_t>(v);
    ours << TMulvoMath::BitScanForward(low) << " " << TMulvoMath::BitScanReverse(low) << " "
         << TMulvoMath::CountLeadingZeros(low) << " " << TMulvoMath::CountTrailingZeros(low) << " "
         << TMulvoMath::PopulationCount(low) << " " << TMulvoMath::RoundUpToPowerOfTwo(low) << " "
         << TMulvoMath::HashInteger(low) << " " << TMulvoMath::BitScanForward(v) << " "
         << TMulvoMath::BitScanReverse(v) << " " << TMulvoMath::CountLeadingZeros(v) << " "
         << TMulvoMath::CountTrailingZeros(v) << " " << TMulvoMath::PopulationCount(v) << " "
         << TMulvoMath::FindFirstSetBit(v) << " " << TMulvoMath::RoundUpToPowerOfTwo(v) << "\n";
  }
  // The script states the zero rules: scans give 255, leading zeros 0, trailing zeros the width,
  // and rounding gives 0 for zero or anything above the top power, so roundup(5, 32) is 1 << 3 =
  // 8.
  const std::string expected = RunPython(R"(
import sys
def forward(v): return 255 if v == 0 else (v & -v).bit_length() - 1
def reverse(v): return 255 if v == 0 else v.bit_length() - 1
def leading(v, w): return 0 if v == 0 else w - v.bit_length()
def trailing(v, w): return w if v == 0 else forward(v)
def roundup(v, w): return 0 if v == 0 or v > 1 << (w - 1) else 1 << (v - 1).bit_length()
def hashint(x):
    m = 0xFFFFFFFF
    return ((x >> 24) * 19349669 & m) ^ (x * 83492791 & m) ^ ((x >> 16) * 73856093 & m) ^ ((x >> 8) * 50331653 & m)
out = []
for v in [)" + list.str() + R"(]:
    l = v & 0xFFFFFFFF
    out.append(' '.join(str(x) for x in [
        forward(l), reverse(l), leading(l, 32), trailing(l, 32), bin(l).count('1'), roundup(l, 32),
        hashint(l), forward(v), reverse(v), leading(v, 64), trailing(v, 64), bin(v).count('1'),
        -1 if v == 0 else forward(v), roundup(v, 64)]))
sys.stdout.write('\n'.join(out) + '\n')
)");
  EXPECT_EQ(ours.str(), expected);
}

// Number texts of seeded random values, and hexadecimal texts that mix in
// non-digits, against Python's own formatting and parsing.
TEST(BitsOracle, NumberTextsMatchPython) {
  std::mt19937_64 random(7);
  // The hex digits in both cases plus three non-digits; the script counts a non-digit as a zero
  // digit, so "1g" reads as 0x10 = 16.
  const std::string alphabet = "0123456789abcdefABCDEFgz-";
  std::ostringstream values;
  std::ostringstream texts;
  std::ostringstream ours;
  for (int i = 0; i < 200; ++i) {
    const auto value = static_cast<int64_t>(random() >> (random() % 64));
    // Odd rounds negate, so signed texts and two's-complement hex both get negative inputs.
    const int64_t signedValue = i % 2 == 0 ? value : -value;
    std::string hex;
    // Up to 19 characters, more than 16 hex digits, so parsing must wrap modulo 2^64 or 2^32; an
    // empty text must give 0.
    for (int n = static_cast<int>(random() % 20); n > 0; --n) {
      hex.push_back(alphabet[random() % alphabet.size()]);
    }
    values << signedValue << ",";
    texts << "'" << hex << "',";
    ours << IntToStr64(signedValue) << " " << Int64ToHexText(signedValue) << " "
         << IntToDottedQuad(static_cast<uint32_t>(signedValue)) << " " << HexTextToInt64(hex) << " "
         << HexTextToDWord(hex) << "\n";
  }
  const std::string expected = RunPython(R"(
import sys
def hexval(t, bits):
    v = 0
    for c in t:
        v = (v * 16 + (int(c, 16) if c in '0123456789abcdefABCDEF' else 0)) % (1 << bits)
    return v
out = []
for v, t in zip([)" + values.str() + R"(], [)" + texts.str() + R"(]):
    u = v & 0xFFFFFFFFFFFFFFFF
    q = v & 0xFFFFFFFF
    h = hexval(t, 64)
    out.append('%d %s %s %d %d' % (v, format(u, 'X') if u else '',
        '.'.join(str(q >> s & 255) for s in (0, 8, 16, 24)), h - (1 << 64) if h >> 63 else h, hexval(t, 32)))
sys.stdout.write('\n'.join(out) + '\n')
)");
  EXPECT_EQ(ours.str(), expected);
}

// The string hash over keys of every length up to 40 (all tails of the
// word loop), against a transcription in Python's big integers.
TEST(BitsOracle, StringHashMatchesPython) {
  // Keys are random bytes; the cast to char keeps each generated value's low byte.
  std::mt19937 random(11);
  std::ostringstream keys;
  std::ostringstream ours;
  // Lengths 0 to 40 pass through every remainder modulo 8 several times, covering every tail after
  // the 8-byte loop.
  for (int length = 0; length <= 40; ++length) {
    for (int round = 0; round < 3; ++round) {
      std::string key;
      for (int i = 0; i < length; ++i) {
        key.push_back(static_cast<char>(random()));
      }
      // Bytes are written as unsigned numbers, so a negative char still becomes a valid Python
      // bytes value.
      keys << "bytes([";
      for (unsigned char c : key) {
        keys << static_cast<int>(c) << ",";
      }
      keys << "]),";
      ours << TZelkStringHashMap::HashString(key) << "\n";
    }
  }
  // The model reads little-endian words in 8-byte steps, then one 4-byte step, then up to three
  // bytes with the third at bit 16; a result of 0 becomes 0xFFFFFFFF, so the hash is never zero.
  const std::string expected = RunPython(R"(
import struct, sys
M = 0xFFFFFFFF
K1, K2 = 0x5052ACDB, 0x57559429
def h(key):
    n = len(key)
    a, b = n & M, (n + K1 + 1) & M
    i = 0
    while n - i > 7:
        p = K1 * struct.unpack_from('<I', key, i)[0]; a ^= p & M; b ^= p >> 32
        q = K2 * struct.unpack_from('<I', key, i + 4)[0]; b ^= q & M; a ^= q >> 32
        i += 8
    if n - i > 3:
        p = K1 * struct.unpack_from('<I', key, i)[0]; a ^= p & M; b ^= p >> 32
        i += 4
    if n - i > 0:
        v = 0
        if n - i >= 2:
            v = struct.unpack_from('<H', key, i)[0]; i += 2
        if n - i > 0:
            v |= key[i] << 16
        q = K2 * v; b ^= q & M; a ^= q >> 32
    t = (b + K1) & M
    r = K1 * (a ^ t)
    result = (a ^ (r & M)) ^ (b ^ (r >> 32))
    return result or M
sys.stdout.write(''.join('%d\n' % h(k) for k in [)" + keys.str() + R"(]))
)");
  EXPECT_EQ(ours.str(), expected);
}

}  // namespace
