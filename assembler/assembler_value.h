#pragma once

#include <cstdint>
#include <string>

#include "assembler/integer_value.h"

class TExpressionContext;

enum : int32_t { vkNONE = 0, vkINTEGER = 1, vkFLOAT = 2, vkSTRING = 3 };

// An IEEE bit pattern of 1, 2, 4, 8, 10, 16, 32 or 64 bytes, least
// significant byte first; bytes past Count are zero.
struct TFloatValue {
  uint8_t Bytes[64];
  int32_t Count;
};

// The single value type of the assembler: a 1024-bit integer, a float of a
// stated width, or a string.
struct TAssemblerValue {
  std::string StringValue;
  int32_t ValueType = vkNONE;
  union {
    TIntegerValue IntegerValue{};
    TFloatValue FloatValue;
  };
};

TAssemblerValue MakeIntegerValue(const TIntegerValue& value);
TAssemblerValue MakeIntegerValue(int64_t value);
TAssemblerValue MakeStringValue(const std::string& value);
// `count` bytes of `bytes`; the rest of the pattern is zero.
TAssemblerValue MakeFloatValue(const uint8_t* bytes, int32_t count);
// An extended-precision result rounded once to a float of 4, 8 or 10 bytes.
TAssemblerValue MakeFloatFromExtended(long double value, int32_t count);

int64_t ValueToInt64(TExpressionContext& context, const TAssemblerValue& value, bool reportErrors);
TIntegerValue ValueToInteger(const TAssemblerValue& value);
std::string ValueToString(const TAssemblerValue& value);

// Every operation records error 19 on a refused combination of operand kinds
// when `reportErrors` is set, and then yields the integer 0.
TAssemblerValue ValueAdd(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueSub(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueMul(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueDiv(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueXor(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueOr(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueAnd(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueShl(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueShr(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
TAssemblerValue ValueNeg(TExpressionContext& context, const TAssemblerValue& a, bool reportErrors);
TAssemblerValue ValueNot(TExpressionContext& context, const TAssemblerValue& a, bool reportErrors);
// -1, 0 or 1; 0 with error 19 for kinds that cannot be compared.
int ValueCompare(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors);
// True when ValueCompare accepts the two kinds (and so records no error).
bool ValuesComparable(const TAssemblerValue& a, const TAssemblerValue& b);

// True for a float of 4, 8 or 10 bytes, the widths arithmetic is done in.
bool IsArithmeticFloat(const TAssemblerValue& value);
long double FloatToExtended(const TAssemblerValue& value);
