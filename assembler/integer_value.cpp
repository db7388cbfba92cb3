/*
 * Implements 1024-bit two's-complement integers held in TIntegerValue as 32 words of 32 bits,
 * least significant first. It covers conversion to and from 64-bit integers, literal parsing,
 * decimal and hex text, wrapping add, subtract and multiply, truncating division, an integer
 * square root, comparisons, range tests and shifts. Signed division, remainder, square root and
 * text output all reduce operands to magnitudes with Magnitude. The unsigned helpers in the
 * anonymous namespace then compute the result, and the sign is put back afterwards.
 */
#include "assembler/integer_value.h"

#include <algorithm>

namespace {

// Word count, 32, so each loop covers all 1024 bits.
constexpr int W = TIntegerValue::WordCount;

// Value-initialised, so every word is zero; used where a result is not fully overwritten by the
// loop that builds it.
TIntegerValue Zero() { return TIntegerValue{}; }

// Count 0..1023; the public shifts clamp before they get here.
TIntegerValue IntegerShiftLeftBy(const TIntegerValue& a, int count) {
  // Starts cleared because the loop writes only words wordShift..W-1, leaving the low wordShift
  // words zero.
  TIntegerValue d = Zero();
  // Example: count 40 gives wordShift 1 and bitShift 8, so word i takes word i-1 shifted up 8 plus
  // the top 8 bits of word i-2.
  const int wordShift = count / 32, bitShift = count % 32;
  for (int i = W - 1; i >= wordShift; --i) {
    // Widened to 64 bits so the shift cannot be undefined; only the low 32 bits are kept, and the
    // bits pushed out reach the next word through its own lower-word term.
    uint64_t v = static_cast<uint64_t>(a.Words[i - wordShift]) << bitShift;
    // Skipped for bitShift 0, where a 32-bit shift by 32 would be undefined, and for the lowest
    // source word, which has nothing below it.
    if (bitShift != 0 && i - wordShift - 1 >= 0) v |= a.Words[i - wordShift - 1] >> (32 - bitShift);
    d.Words[i] = static_cast<uint32_t>(v);
  }
  return d;
}

// fill supplies the words that enter from above: 0 for a logical shift, all ones for an arithmetic
// shift of a negative value; count must be 0..1023 like the left shift.
TIntegerValue IntegerShiftRightBy(const TIntegerValue& a, int count, uint32_t fill) {
  TIntegerValue d;
  const int wordShift = count / 32, bitShift = count % 32;
  for (int i = 0; i < W; ++i) {
    const int src = i + wordShift;
    // Source words past the top read as fill, so the vacated high bits take the fill pattern.
    const uint32_t lo = src < W ? a.Words[src] : fill;
    const uint32_t hi = src + 1 < W ? a.Words[src + 1] : fill;
    // bitShift 0 is handled apart because hi << 32 would be undefined for uint32_t.
    d.Words[i] = bitShift == 0 ? lo : (lo >> bitShift) | (hi << (32 - bitShift));
  }
  return d;
}

// Number of significant bits: top set bit index plus one, or 0 for zero; __builtin_clz is only
// reached for a nonzero word, where it is defined. Example: only Words[1] = 1 gives 32 + 32 - 31 =
// 33.
int BitLength(const TIntegerValue& a) {
  for (int i = W - 1; i >= 0; --i)
    if (a.Words[i] != 0) return i * 32 + 32 - __builtin_clz(a.Words[i]);
  return 0;
}

// Divides an unsigned magnitude by a small divisor in place; returns the remainder.
uint32_t DivideSmall(TIntegerValue& a, uint32_t divisor) {
  // Long division from the top word down: rest stays below divisor, so (rest << 32) | word fits in
  // 64 bits and each quotient word fits in 32; divisor must be nonzero.
  uint64_t rest = 0;
  for (int i = W - 1; i >= 0; --i) {
    const uint64_t cur = (rest << 32) | a.Words[i];
    a.Words[i] = static_cast<uint32_t>(cur / divisor);
    rest = cur % divisor;
  }
  return static_cast<uint32_t>(rest);
}

void MultiplyAddSmall(TIntegerValue& a, uint32_t factor, uint32_t addend) {
  // Computes a * factor + addend in one pass with the addend as the first carry; (2^32-1)^2 +
  // 2^32-1 still fits in 64 bits, and any carry out of the top word is dropped.
  uint64_t carry = addend;
  for (int i = 0; i < W; ++i) {
    const uint64_t cur = static_cast<uint64_t>(a.Words[i]) * factor + carry;
    a.Words[i] = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
}

// Unsigned quotient and remainder of two magnitudes. The quotient bits are
// found from the top bit of the dividend down, so the loop runs at most 1024
// times whatever the operands; shifting the divisor up until it passes the
// dividend would overflow for a dividend of 2^1023 and never end.
void DivideUnsigned(const TIntegerValue& a, const TIntegerValue& b, TIntegerValue& quotient,
                    TIntegerValue& remainder) {
  quotient = Zero();
  remainder = a;
  // shift is how far b's top bit lies below a's; a negative shift means a < b, giving quotient 0
  // and the whole of a as remainder.
  const int shift = BitLength(a) - BitLength(b);
  if (shift < 0) return;
  // Aligning b's top bit with a's cannot overflow, since shift plus BitLength(b) equals
  // BitLength(a), at most 1024.
  TIntegerValue d = IntegerShiftLeftBy(b, shift);
  for (int bit = shift; bit >= 0; --bit) {
    // Example: a = 13, b = 3 gives shift 2; d = 12 fits in 13, setting bit 2 and leaving 1; d = 6
    // and d = 3 do not fit; quotient 4, remainder 1.
    if (IntegerCompareUnsigned(d, remainder) <= 0) {
      remainder = IntegerSub(remainder, d);
      quotient.Words[bit / 32] |= 1u << (bit % 32);
    }
    d = IntegerShiftRightBy(d, 1, 0);
  }
}

// Absolute value; the most negative value negates to itself, and the unsigned helpers read it as
// 2^1023.
TIntegerValue Magnitude(const TIntegerValue& a) { return IntegerIsNegative(a) ? IntegerNeg(a) : a; }

// n is taken by value because DivideSmall consumes it; digits come out least significant first and
// are then reversed; radix must be 2..16 for the digit table.
std::string MagnitudeText(TIntegerValue n, uint32_t radix) {
  if (IntegerIsZero(n)) return "0";
  std::string digits;
  while (!IntegerIsZero(n)) digits.push_back("0123456789abcdef"[DivideSmall(n, radix)]);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// 99 exceeds every radix, so any other character ends the digit loop in IntegerParse.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

}  // namespace

TIntegerValue IntegerFromInt64(int64_t value) {
  TIntegerValue d;
  const uint32_t fill = value < 0 ? 0xFFFFFFFFu : 0;
  std::fill(std::begin(d.Words), std::end(d.Words), fill);
  d.Words[0] = static_cast<uint32_t>(value);
  d.Words[1] = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
  return d;
}

TIntegerValue IntegerFromUInt64(uint64_t value) {
  TIntegerValue d = Zero();
  d.Words[0] = static_cast<uint32_t>(value);
  d.Words[1] = static_cast<uint32_t>(value >> 32);
  return d;
}

int64_t IntegerToInt64(const TIntegerValue& value) {
  return static_cast<int64_t>((static_cast<uint64_t>(value.Words[1]) << 32) | value.Words[0]);
}

TIntegerValue IntegerParse(const std::string& text, int position) {
  // position is 1-based; anything below 1 starts at the first character.
  size_t p = position < 1 ? 0 : static_cast<size_t>(position - 1);
  // at reads past the end as '\0', so the sign and prefix tests need no bounds checks; after it,
  // characters with codes 1..32 before the literal are skipped.
  auto at = [&](size_t i) -> char { return i < text.size() ? text[i] : '\0'; };
  while (p < text.size() && static_cast<unsigned char>(text[p]) >= 1 && static_cast<unsigned char>(text[p]) <= 32) ++p;
  bool negative = false;
  if (at(p) == '-') {
    negative = true;
    ++p;
  } else if (at(p) == '+') {
    ++p;
  }
  uint32_t radix = 10;
  // A 0 followed by a radix letter selects the base and skips both characters; any other leading 0
  // stays a digit. Example: "0x1F" gives radix 16 and value 31.
  if (at(p) == '0') {
    switch (at(p + 1)) {
      case 'b': case 'B': case 'y': case 'Y': radix = 2; p += 2; break;
      case 'o': case 'O': case 'q': case 'Q': radix = 8; p += 2; break;
      case 'h': case 'H': case 'x': case 'X': radix = 16; p += 2; break;
      case 'd': case 'D': case 't': case 'T': radix = 10; p += 2; break;
      default: break;
    }
  }
  TIntegerValue value = Zero();
  // Digits accumulate until the first character that is not a digit of the radix, so "0b102" reads
  // as 2; text with no digits gives 0, and overflow wraps in MultiplyAddSmall.
  for (; p < text.size(); ++p) {
    const int digit = DigitValue(text[p]);
    if (digit >= static_cast<int>(radix)) break;
    MultiplyAddSmall(value, radix, static_cast<uint32_t>(digit));
  }
  // Negation comes after accumulation, so "-0" gives 0.
  return negative ? IntegerNeg(value) : value;
}

// The most negative value has no positive twin; its magnitude read as an
// unsigned number is still 2^1023, so it prints as -2^1023.
std::string IntegerToDecimal(const TIntegerValue& value) {
  const bool negative = IntegerIsNegative(value);
  const std::string digits = MagnitudeText(Magnitude(value), 10);
  return negative ? "-" + digits : digits;
}

// The sign goes before the prefix: -255 prints as -0xff.
std::string IntegerToHex(const TIntegerValue& value) {
  const bool negative = IntegerIsNegative(value);
  const std::string digits = "0x" + MagnitudeText(Magnitude(value), 16);
  return negative ? "-" + digits : digits;
}

// The carry runs word by word and the final carry is dropped, wrapping modulo 2^1024; the same
// code serves signed and unsigned operands.
TIntegerValue IntegerAdd(const TIntegerValue& a, const TIntegerValue& b) {
  TIntegerValue d;
  uint64_t carry = 0;
  for (int i = 0; i < W; ++i) {
    const uint64_t sum = static_cast<uint64_t>(a.Words[i]) + b.Words[i] + carry;
    d.Words[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  return d;
}

TIntegerValue IntegerSub(const TIntegerValue& a, const TIntegerValue& b) {
  TIntegerValue d;
  uint64_t borrow = 0;
  for (int i = 0; i < W; ++i) {
    // When a word underflows, the 64-bit difference wraps with bit 32 set, and that bit becomes
    // the borrow into the next word.
    const uint64_t diff = static_cast<uint64_t>(a.Words[i]) - b.Words[i] - borrow;
    d.Words[i] = static_cast<uint32_t>(diff);
    borrow = (diff >> 32) & 1;
  }
  return d;
}

// 0 - a, the two's-complement negation; the most negative value maps to itself.
TIntegerValue IntegerNeg(const TIntegerValue& a) { return IntegerSub(Zero(), a); }

TIntegerValue IntegerAbs(const TIntegerValue& a) { return Magnitude(a); }

TIntegerValue IntegerNot(const TIntegerValue& a) {
  TIntegerValue d;
  for (int i = 0; i < W; ++i) d.Words[i] = ~a.Words[i];
  return d;
}

TIntegerValue IntegerAnd(const TIntegerValue& a, const TIntegerValue& b) {
  TIntegerValue d;
  for (int i = 0; i < W; ++i) d.Words[i] = a.Words[i] & b.Words[i];
  return d;
}

TIntegerValue IntegerOr(const TIntegerValue& a, const TIntegerValue& b) {
  TIntegerValue d;
  for (int i = 0; i < W; ++i) d.Words[i] = a.Words[i] | b.Words[i];
  return d;
}

TIntegerValue IntegerXor(const TIntegerValue& a, const TIntegerValue& b) {
  TIntegerValue d;
  for (int i = 0; i < W; ++i) d.Words[i] = a.Words[i] ^ b.Words[i];
  return d;
}

// The low 1024 bits of a two's-complement product do not depend on the
// signs, so limb products of the raw words give the signed result directly.
TIntegerValue IntegerMul(const TIntegerValue& a, const TIntegerValue& b) {
  // Schoolbook product truncated to 1024 bits: partial products whose word index i + j reaches W
  // are never formed.
  TIntegerValue d = Zero();
  for (int i = 0; i < W; ++i) {
    // Zero words of a add nothing and are skipped.
    if (a.Words[i] == 0) continue;
    uint64_t carry = 0;
    for (int j = 0; i + j < W; ++j) {
      // The sum stays below 2^64: (2^32-1)^2 plus two terms below 2^32 is at most 2^64 - 1.
      const uint64_t cur = static_cast<uint64_t>(a.Words[i]) * b.Words[j] + d.Words[i + j] + carry;
      d.Words[i + j] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
  }
  return d;
}

TIntegerValue IntegerDiv(const TIntegerValue& a, const TIntegerValue& b) {
  // A zero divisor yields 0 here and never reaches DivideUnsigned.
  if (IntegerIsZero(b)) return Zero();
  TIntegerValue quotient, remainder;
  DivideUnsigned(Magnitude(a), Magnitude(b), quotient, remainder);
  // The magnitude quotient is negated when exactly one operand is negative, truncating toward
  // zero: -7 / 2 gives 3, negated to -3.
  return IntegerIsNegative(a) != IntegerIsNegative(b) ? IntegerNeg(quotient) : quotient;
}

TIntegerValue IntegerMod(const TIntegerValue& a, const TIntegerValue& b) {
  if (IntegerIsZero(b)) return Zero();
  TIntegerValue quotient, remainder;
  DivideUnsigned(Magnitude(a), Magnitude(b), quotient, remainder);
  // The remainder takes the dividend's sign, matching the truncating quotient: -7 mod 2 is -1, 7
  // mod -2 is 1.
  return IntegerIsNegative(a) ? IntegerNeg(remainder) : remainder;
}

TIntegerValue IntegerSqrt(const TIntegerValue& a) {
  // Digit-by-digit root of the magnitude, two bits per step; bit starts at 2^1022 = 4^511, the
  // largest power of four in 1024 bits, and drops by factors of four until it is no larger than n.
  TIntegerValue n = Magnitude(a), result = Zero();
  TIntegerValue bit = IntegerShiftLeftBy(IntegerFromInt64(1), 1022);
  while (IntegerCompareUnsigned(bit, n) > 0) bit = IntegerShiftRightBy(bit, 2, 0);
  while (!IntegerIsZero(bit)) {
    const TIntegerValue trial = IntegerAdd(result, bit);
    // If n holds result + bit, this root bit is 1: subtract, then halve result and add bit;
    // otherwise only halve. Example n = 10: bit 4 gives n 6, result 4; bit 1 gives n 1, result 3,
    // the floor of the root.
    if (IntegerCompareUnsigned(n, trial) >= 0) {
      n = IntegerSub(n, trial);
      result = IntegerAdd(IntegerShiftRightBy(result, 1, 0), bit);
    } else {
      result = IntegerShiftRightBy(result, 1, 0);
    }
    bit = IntegerShiftRightBy(bit, 2, 0);
  }
  return result;
}

bool IntegerIsZero(const TIntegerValue& a) {
  return std::all_of(std::begin(a.Words), std::end(a.Words), [](uint32_t w) { return w == 0; });
}

bool IntegerIsOne(const TIntegerValue& a) {
  // True only for exactly 1: low word 1 and every other word zero.
  return a.Words[0] == 1 && std::all_of(a.Words + 1, a.Words + W, [](uint32_t w) { return w == 0; });
}

// The sign is bit 31 of the top word.
bool IntegerIsNegative(const TIntegerValue& a) { return (a.Words[W - 1] >> 31) != 0; }

bool IntegerEquals(const TIntegerValue& a, const TIntegerValue& b) {
  return std::equal(std::begin(a.Words), std::end(a.Words), std::begin(b.Words));
}

// The first differing word from the top decides.
int IntegerCompareUnsigned(const TIntegerValue& a, const TIntegerValue& b) {
  for (int i = W - 1; i >= 0; --i)
    if (a.Words[i] != b.Words[i]) return a.Words[i] < b.Words[i] ? -1 : 1;
  return 0;
}

int IntegerCompare(const TIntegerValue& a, const TIntegerValue& b) {
  const bool na = IntegerIsNegative(a), nb = IntegerIsNegative(b);
  // Different signs decide at once; with equal signs, two's-complement order matches unsigned
  // order.
  if (na != nb) return na ? -1 : 1;
  return IntegerCompareUnsigned(a, b);
}

// True when words 1..31 are all zeros or all ones; word 0 may hold any value, so for example
// 0x80000000 with zero upper words passes.
bool IntegerFits32(const TIntegerValue& a) {
  const bool allZero = std::all_of(a.Words + 1, a.Words + W, [](uint32_t w) { return w == 0; });
  const bool allOnes = std::all_of(a.Words + 1, a.Words + W, [](uint32_t w) { return w == 0xFFFFFFFFu; });
  return allZero || allOnes;
}

bool IntegerFitsBits(const TIntegerValue& a, int bits) {
  // 1024 or more bits hold every value; negative widths are treated as 0.
  if (bits >= 1024) return true;
  if (bits < 0) bits = 0;
  // Shifts off the low bits arithmetically and accepts a pure sign extension: bits 8 accepts -256
  // through 255, since 255 >> 8 is 0 and -256 >> 8 is all ones.
  const TIntegerValue high = IntegerShiftRightBy(a, bits, IntegerIsNegative(a) ? 0xFFFFFFFFu : 0);
  const uint32_t expect = IntegerIsNegative(a) ? 0xFFFFFFFFu : 0;
  return std::all_of(std::begin(high.Words), std::end(high.Words), [&](uint32_t w) { return w == expect; });
}

TIntegerValue IntegerShl(const TIntegerValue& a, int32_t count) {
  // Counts of 0 or below return a unchanged, and 1024 or more give zero, keeping
  // IntegerShiftLeftBy within 0..1023.
  if (count <= 0) return a;
  if (count >= 1024) return Zero();
  return IntegerShiftLeftBy(a, count);
}

TIntegerValue IntegerShr(const TIntegerValue& a, int32_t count) {
  if (count <= 0) return a;
  if (count >= 1024) return Zero();
  // Logical shift: the vacated high bits are zero whatever the sign.
  return IntegerShiftRightBy(a, count, 0);
}

// Arithmetic shift: counts of 1024 or more leave only sign bits, 0 for non-negative values and -1
// for negative ones.
TIntegerValue IntegerSar(const TIntegerValue& a, int32_t count) {
  const uint32_t fill = IntegerIsNegative(a) ? 0xFFFFFFFFu : 0;
  if (count <= 0) return a;
  if (count >= 1024) {
    TIntegerValue d;
    std::fill(std::begin(d.Words), std::end(d.Words), fill);
    return d;
  }
  return IntegerShiftRightBy(a, count, fill);
}
