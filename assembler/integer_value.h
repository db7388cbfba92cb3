#pragma once

#include <cstdint>
#include <string>

// The assembler computes every integer as a 1024-bit two's-complement value,
// so that data items up to 512 bits and their intermediate results never lose
// bits. All operations wrap silently modulo 2^1024.
struct TIntegerValue {
  static constexpr int WordCount = 32;
  uint32_t Words[WordCount];  // least significant word first; bit 31 of word 31 is the sign
};
static_assert(sizeof(TIntegerValue) == 128);

TIntegerValue IntegerFromInt64(int64_t value);
TIntegerValue IntegerFromUInt64(uint64_t value);
int64_t IntegerToInt64(const TIntegerValue& value);

// Reads an integer literal from the 1-based position; never fails.
TIntegerValue IntegerParse(const std::string& text, int position);
std::string IntegerToDecimal(const TIntegerValue& value);
std::string IntegerToHex(const TIntegerValue& value);

TIntegerValue IntegerAdd(const TIntegerValue& a, const TIntegerValue& b);
TIntegerValue IntegerSub(const TIntegerValue& a, const TIntegerValue& b);
TIntegerValue IntegerNeg(const TIntegerValue& a);
TIntegerValue IntegerAbs(const TIntegerValue& a);
TIntegerValue IntegerNot(const TIntegerValue& a);
TIntegerValue IntegerAnd(const TIntegerValue& a, const TIntegerValue& b);
TIntegerValue IntegerOr(const TIntegerValue& a, const TIntegerValue& b);
TIntegerValue IntegerXor(const TIntegerValue& a, const TIntegerValue& b);
TIntegerValue IntegerMul(const TIntegerValue& a, const TIntegerValue& b);
// Truncates toward zero. The divisor must not be zero: callers test it first.
TIntegerValue IntegerDiv(const TIntegerValue& a, const TIntegerValue& b);
TIntegerValue IntegerMod(const TIntegerValue& a, const TIntegerValue& b);
TIntegerValue IntegerSqrt(const TIntegerValue& a);

bool IntegerIsZero(const TIntegerValue& a);
bool IntegerIsOne(const TIntegerValue& a);
bool IntegerIsNegative(const TIntegerValue& a);
bool IntegerEquals(const TIntegerValue& a, const TIntegerValue& b);
int IntegerCompare(const TIntegerValue& a, const TIntegerValue& b);
int IntegerCompareUnsigned(const TIntegerValue& a, const TIntegerValue& b);
bool IntegerFits32(const TIntegerValue& a);
bool IntegerFitsBits(const TIntegerValue& a, int bits);

TIntegerValue IntegerShl(const TIntegerValue& a, int32_t count);
TIntegerValue IntegerShr(const TIntegerValue& a, int32_t count);
TIntegerValue IntegerSar(const TIntegerValue& a, int32_t count);
