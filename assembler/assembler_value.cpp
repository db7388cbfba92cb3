/*
 * Implements the arithmetic, comparison and conversion rules for assembler values: wide integers,
 * floats held as their raw byte images, and strings. Integer pairs use integer arithmetic; mixes
 * of integers and arithmetic floats are computed in long double and stored back at the wider float
 * width; bitwise operations accept integers only. Refused combinations report a syntax error when
 * asked to and yield the integer 0. Conversions to integers reinterpret bits instead of computing
 * numeric values.
 */
#include "assembler/assembler_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "assembler/expression_context.h"

namespace {

// Shared failure path: reports only when asked, and returns integer 0 so evaluation can go on.
TAssemblerValue Refuse(TExpressionContext& context, bool reportErrors) {
  if (reportErrors) context.AddError(aeExpressionSyntax);
  return MakeIntegerValue(int64_t{0});
}

bool IsInteger(const TAssemblerValue& v) { return v.ValueType == vkINTEGER; }
bool IsString(const TAssemblerValue& v) { return v.ValueType == vkSTRING; }

// An operand of float arithmetic: a float of an arithmetic width, or an
// integer taken by its low 64 bits.
bool IsNumeric(const TAssemblerValue& v) { return IsInteger(v) || IsArithmeticFloat(v); }

long double NumericValue(const TAssemblerValue& v) {
  // An integer contributes its value as a signed 64-bit number; higher words are ignored.
  return IsInteger(v) ? static_cast<long double>(IntegerToInt64(v.IntegerValue)) : FloatToExtended(v);
}

// Width of a float result: the wider of two float operands, or the float operand's width when the
// other is an integer. Example: a 4-byte float plus an integer gives 4 bytes; 4 bytes plus 8 bytes
// gives 8.
int32_t ResultWidth(const TAssemblerValue& a, const TAssemblerValue& b) {
  if (!IsArithmeticFloat(a)) return b.FloatValue.Count;
  if (!IsArithmeticFloat(b)) return a.FloatValue.Count;
  return std::max(a.FloatValue.Count, b.FloatValue.Count);
}

// The float in the default scientific notation of its precision.
std::string FloatDefaultText(const TAssemblerValue& v) {
  char buffer[64];
  const long double x = FloatToExtended(v);
  // Digits after the point: 8 for 4-byte, 16 for 8-byte, 19 for 10-byte floats. Example: 1.5 as an
  // 8-byte float gives 1.5000000000000000E+00.
  const int digits = v.FloatValue.Count == 4 ? 8 : v.FloatValue.Count == 8 ? 16 : 19;
  snprintf(buffer, sizeof buffer, "%.*LE", digits, x);
  return buffer;
}

template <typename IntegerOp, typename FloatOp>
TAssemblerValue Arithmetic(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b,
                           bool reportErrors, IntegerOp integerOp, FloatOp floatOp) {
  // Two integers stay integers; any float operand moves the whole operation to long double.
  if (IsInteger(a) && IsInteger(b)) return MakeIntegerValue(integerOp(a.IntegerValue, b.IntegerValue));
  // The long double result is rounded to the width from ResultWidth.
  if (IsNumeric(a) && IsNumeric(b)) return MakeFloatFromExtended(floatOp(NumericValue(a), NumericValue(b)), ResultWidth(a, b));
  return Refuse(context, reportErrors);
}

template <typename Op>
TAssemblerValue Bitwise(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors, Op op) {
  // Floats and strings are refused rather than reinterpreted.
  if (IsInteger(a) && IsInteger(b)) return MakeIntegerValue(op(a.IntegerValue, b.IntegerValue));
  return Refuse(context, reportErrors);
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

bool IsArithmeticFloat(const TAssemblerValue& value) {
  // 4, 8 and 10 bytes are the widths float arithmetic accepts; other byte counts can be stored but
  // not computed with.
  return value.ValueType == vkFLOAT && (value.FloatValue.Count == 4 || value.FloatValue.Count == 8 || value.FloatValue.Count == 10);
}

long double FloatToExtended(const TAssemblerValue& value) {
  // Any width other than 4 or 8 is read as the 10-byte extended format.
  switch (value.FloatValue.Count) {
    case 4: {
      float f;
      std::memcpy(&f, value.FloatValue.Bytes, 4);
      return f;
    }
    case 8: {
      double d;
      std::memcpy(&d, value.FloatValue.Bytes, 8);
      return d;
    }
    default: {
      long double e = 0;
      // Copies 10 bytes into the long double's storage; any remaining bytes of e stay zero.
      std::memcpy(&e, value.FloatValue.Bytes, 10);
      return e;
    }
  }
}

TAssemblerValue MakeIntegerValue(const TIntegerValue& value) {
  TAssemblerValue v;
  v.ValueType = vkINTEGER;
  v.IntegerValue = value;
  return v;
}

TAssemblerValue MakeIntegerValue(int64_t value) { return MakeIntegerValue(IntegerFromInt64(value)); }

TAssemblerValue MakeStringValue(const std::string& value) {
  TAssemblerValue v;
  v.ValueType = vkSTRING;
  v.StringValue = value;
  return v;
}

TAssemblerValue MakeFloatValue(const uint8_t* bytes, int32_t count) {
  TAssemblerValue v;
  v.ValueType = vkFLOAT;
  // Bytes past count are zeroed, so readers that look at a fixed number of bytes see zeros there.
  std::memset(v.FloatValue.Bytes, 0, sizeof v.FloatValue.Bytes);
  std::memcpy(v.FloatValue.Bytes, bytes, static_cast<size_t>(count));
  v.FloatValue.Count = count;
  return v;
}

TAssemblerValue MakeFloatFromExtended(long double value, int32_t count) {
  uint8_t bytes[16] = {};
  if (count == 4) {
    const float f = static_cast<float>(value);
    std::memcpy(bytes, &f, 4);
  } else if (count == 8) {
    const double d = static_cast<double>(value);
    std::memcpy(bytes, &d, 8);
  } else {
    // Any count other than 4 or 8 produces the 10-byte format, and the count is set to 10.
    std::memcpy(bytes, &value, 10);
    count = 10;
  }
  return MakeFloatValue(bytes, count);
}

// Reads a 64-bit integer from any value kind without numeric conversion; only a kind-less value is
// an error, giving 0.
int64_t ValueToInt64(TExpressionContext& context, const TAssemblerValue& value, bool reportErrors) {
  switch (value.ValueType) {
    case vkINTEGER:
      return IntegerToInt64(value.IntegerValue);
    case vkFLOAT: {
      // One- and two-byte floats are read as unsigned numbers, first byte lowest.
      if (value.FloatValue.Count == 1) return value.FloatValue.Bytes[0];
      if (value.FloatValue.Count == 2) return value.FloatValue.Bytes[0] | value.FloatValue.Bytes[1] << 8;
      uint64_t bits = 0;
      // Builds the number from the first eight bytes, first byte lowest; bytes past the stored
      // count are zero from MakeFloatValue.
      for (int i = 7; i >= 0; --i) bits = bits << 8 | value.FloatValue.Bytes[i];
      return static_cast<int64_t>(bits);
    }
    case vkSTRING: {
      uint64_t v = 0;
      // Characters are packed first-highest, keeping only the last eight: "AB" gives 'A' * 256 +
      // 'B'.
      for (unsigned char c : value.StringValue) v = v << 8 | c;
      return static_cast<int64_t>(v);
    }
    default:
      if (reportErrors) context.AddError(aeExpressionSyntax);
      return 0;
  }
}

TIntegerValue ValueToInteger(const TAssemblerValue& value) {
  TIntegerValue result = IntegerFromInt64(0);
  switch (value.ValueType) {
    case vkINTEGER:
      return value.IntegerValue;
    case vkFLOAT:
      // Bytes go into the words first byte lowest, four per word.
      for (int i = 0; i < value.FloatValue.Count; ++i)
        result.Words[i / 4] |= static_cast<uint32_t>(value.FloatValue.Bytes[i]) << (8 * (i % 4));
      return result;
    case vkSTRING:
      // The first character ends up in the highest byte, as with ValueToInt64.
      for (unsigned char c : value.StringValue) result = IntegerOr(IntegerShl(result, 8), IntegerFromInt64(c));
      return result;
    default:
      return result;
  }
}

std::string ValueToString(const TAssemblerValue& value) {
  if (value.ValueType == vkINTEGER) return IntegerToDecimal(value.IntegerValue);
  if (value.ValueType == vkSTRING) return value.StringValue;
  // Floats and kind-less values give an empty string.
  return std::string();
}

TAssemblerValue ValueAdd(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  // A string on either side turns + into concatenation of the two texts; an integer contributes
  // its decimal form and a float its scientific form. Example: "X" + 5 gives "X5".
  if (IsString(a) || IsString(b)) {
    auto text = [](const TAssemblerValue& v) -> std::optional<std::string> {
      if (IsString(v)) return v.StringValue;
      if (IsInteger(v)) return IntegerToDecimal(v.IntegerValue);
      if (IsArithmeticFloat(v)) return FloatDefaultText(v);
      return std::nullopt;
    };
    const auto left = text(a), right = text(b);
    // A value with no text form, such as a float of an odd width, refuses the whole addition.
    if (!left || !right) return Refuse(context, reportErrors);
    return MakeStringValue(*left + *right);
  }
  return Arithmetic(context, a, b, reportErrors, IntegerAdd, [](long double x, long double y) { return x + y; });
}

TAssemblerValue ValueSub(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Arithmetic(context, a, b, reportErrors, IntegerSub, [](long double x, long double y) { return x - y; });
}

TAssemblerValue ValueMul(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Arithmetic(context, a, b, reportErrors, IntegerMul, [](long double x, long double y) { return x * y; });
}

TAssemblerValue ValueDiv(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Arithmetic(
      context, a, b, reportErrors,
      [](const TIntegerValue& x, const TIntegerValue& y) { return IntegerIsZero(y) ? IntegerFromInt64(0) : IntegerDiv(x, y); },
      [](long double x, long double y) { return x / y; });
}

TAssemblerValue ValueXor(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Bitwise(context, a, b, reportErrors, IntegerXor);
}

TAssemblerValue ValueOr(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Bitwise(context, a, b, reportErrors, IntegerOr);
}

TAssemblerValue ValueAnd(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Bitwise(context, a, b, reportErrors, IntegerAnd);
}

TAssemblerValue ValueShl(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Bitwise(context, a, b, reportErrors, [](const TIntegerValue& x, const TIntegerValue& y) {
    // The shift count is taken from the low 32-bit word of the right operand only.
    return IntegerShl(x, static_cast<int32_t>(y.Words[0]));
  });
}

TAssemblerValue ValueShr(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  return Bitwise(context, a, b, reportErrors, [](const TIntegerValue& x, const TIntegerValue& y) {
    return IntegerSar(x, static_cast<int32_t>(y.Words[0]));
  });
}

TAssemblerValue ValueNeg(TExpressionContext& context, const TAssemblerValue& a, bool reportErrors) {
  if (IsInteger(a)) return MakeIntegerValue(IntegerNeg(a.IntegerValue));
  // Negates a float by flipping the top bit of its last stored byte, with no arithmetic, so any
  // width from 1 to 16 bytes is accepted.
  if (a.ValueType == vkFLOAT && a.FloatValue.Count >= 1 && a.FloatValue.Count <= 16) {
    TAssemblerValue result = a;
    result.FloatValue.Bytes[a.FloatValue.Count - 1] ^= 0x80;
    return result;
  }
  return Refuse(context, reportErrors);
}

TAssemblerValue ValueNot(TExpressionContext& context, const TAssemblerValue& a, bool reportErrors) {
  if (IsInteger(a)) return MakeIntegerValue(IntegerNot(a.IntegerValue));
  return Refuse(context, reportErrors);
}

bool ValuesComparable(const TAssemblerValue& a, const TAssemblerValue& b) {
  // Numbers compare with numbers, strings with strings, and a string with an integer; a string
  // against a float is not comparable.
  if (IsNumeric(a) && IsNumeric(b)) return true;
  if (IsString(a) && IsString(b)) return true;
  return (IsString(a) && IsInteger(b)) || (IsInteger(a) && IsString(b));
}

// A string met by an integer is read as an integer literal, whichever side
// it stands on, so that a < b and b > a always agree.
int ValueCompare(TExpressionContext& context, const TAssemblerValue& a, const TAssemblerValue& b, bool reportErrors) {
  if (!ValuesComparable(a, b)) {
    if (reportErrors) context.AddError(aeExpressionSyntax);
    return 0;
  }
  // Sign turns the result of std::string::compare into -1, 0 or 1.
  if (IsString(a) && IsString(b)) return Sign(a.StringValue.compare(b.StringValue));
  if (IsString(a) || IsString(b)) {
    // Example: "10" against the integer 9 parses to 10 and compares greater.
    const TIntegerValue x = IsString(a) ? IntegerParse(a.StringValue, 1) : a.IntegerValue;
    const TIntegerValue y = IsString(b) ? IntegerParse(b.StringValue, 1) : b.IntegerValue;
    return IntegerCompare(x, y);
  }
  if (IsInteger(a) && IsInteger(b)) return IntegerCompare(a.IntegerValue, b.IntegerValue);
  // Mixed integer and float pairs, and float pairs, compare as long double.
  const long double x = NumericValue(a), y = NumericValue(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}
