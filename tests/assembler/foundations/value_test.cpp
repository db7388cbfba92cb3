/*
 * Tests the value arithmetic, conversion and comparison functions on integer, float and string
 * operands. The error context is a stub that records only error codes. Small helpers build values
 * from literals and render each result as plain text, so every expectation is a string. The tests
 * check what mixed kinds produce, which combinations are refused with an error, and that a false
 * final argument keeps a refusal silent. They also check that comparing any pair gives opposite
 * results and equal error counts in either order.
 */
#include "assembler/assembler_value.h"

#include <gtest/gtest.h>

#include "assembler/expression_context.h"
#include "assembler/float_literal.h"

namespace {

// Every query returns zero, -1, empty or false, and only AddError keeps anything, so a test can
// count refused operations by the codes collected.
class TErrorContext : public TExpressionContext {
 public:
  // Codes in call order; the tests check only how many there are, never which.
  std::vector<int32_t> Errors;
  void AddError(int32_t code, int64_t) override { Errors.push_back(code); }
  void AddErrorText(const std::string&) override {}
  void AddWarningCode(int32_t, int64_t) override {}
  void AddWarning(const std::string&) override {}
  int64_t HerePosition() override { return 0; }
  int64_t SectionStartPosition() override { return 0; }
  int64_t CurrentSectionAddress() override { return 0; }
  int64_t RepeatCounter() override { return 0; }
  int32_t SymbolKind(int32_t) override { return -1; }
  TAssemblerValue SymbolStoredValue(int32_t) override { return {}; }
  const TAssemblerExpression* SymbolExpression(int32_t) override { return nullptr; }
  TAssemblerValue EvaluateSymbol(int32_t, bool) override { return {}; }
  void MarkSymbolUsed(int32_t) override {}
  bool IsSymbolDefined(const std::string&) override { return false; }
  uint32_t KeywordFixUpFlag(int32_t) override { return 0; }
};

// The zero-filled 64-byte buffer receives the encoding StringToFloat writes for the format, and
// only the format's ByteCount bytes become the value.
TAssemblerValue F(const char* text, const TIEEEFormat& format) {
  uint8_t bytes[64] = {};
  StringToFloat(text, bytes, format);
  return MakeFloatValue(bytes, format.ByteCount);
}

TAssemblerValue I(int64_t v) { return MakeIntegerValue(v); }
TAssemblerValue S(const char* s) { return MakeStringValue(s); }

std::string Text(const TAssemblerValue& v) {
  // A float prints through the format its byte count maps to, then a slash and the count:
  // "0b1.11p1/8" is binary 1.11 times 2^1, which is 3.5, held in 8 bytes.
  if (v.ValueType == vkFLOAT) return FloatToText(v.FloatValue.Bytes, *IEEEFormatOfByteCount(v.FloatValue.Count)) + "/" + std::to_string(v.FloatValue.Count);
  if (v.ValueType == vkSTRING) return "'" + v.StringValue + "'";
  return IntegerToDecimal(v.IntegerValue);
}

TEST(AssemblerValue, ArithmeticKinds) {
  TErrorContext c;
  // Integer plus float gives a float of the float's width, in either order: 1 + 2.5 = 3.5 in 8
  // bytes.
  EXPECT_EQ(Text(ValueAdd(c, I(1), F("2.5", IEEEFormat64), true)), "0b1.11p1/8");
  EXPECT_EQ(Text(ValueAdd(c, F("2.5", IEEEFormat64), I(1), true)), "0b1.11p1/8");
  // Mixed widths take the wider format: 1.5 (4 bytes) + 2.25 (8 bytes) = 3.75 in 8 bytes, and 1.5
  // * 3 = 4.5, or 0b1.001p2, in 10 bytes.
  EXPECT_EQ(Text(ValueAdd(c, F("1.5", IEEEFormat32), F("2.25", IEEEFormat64), true)), "0b1.111p1/8");
  EXPECT_EQ(Text(ValueMul(c, F("1.5", IEEEFormat32), F("3", IEEEFormat80), true)), "0b1.001p2/10");
  // Dividing by zero yields 0 without an error, as the empty error list below requires, and -7 / 2
  // truncates toward zero to -3.
  EXPECT_EQ(Text(ValueDiv(c, I(7), I(0), true)), "0");
  EXPECT_EQ(Text(ValueDiv(c, I(-7), I(2), true)), "-3");
  // A string plus an integer appends the integer's decimal text on the side where it stood.
  EXPECT_EQ(Text(ValueAdd(c, S("ab"), I(5), true)), "'ab5'");
  EXPECT_EQ(Text(ValueAdd(c, I(5), S("ab"), true)), "'5ab'");
  // Right shift keeps the sign, so -1 stays -1; a count of 1024 clears the value, and a negative
  // count leaves 1 unchanged.
  EXPECT_EQ(Text(ValueShr(c, I(-1), I(4), true)), "-1");
  EXPECT_EQ(Text(ValueShl(c, I(1), I(1024), true)), "0");
  EXPECT_EQ(Text(ValueShl(c, I(1), I(-3), true)), "1");
  // Only the first five characters are pinned, so the digits after "5.0" are left open.
  EXPECT_EQ(ValueAdd(c, S("x="), F("0.5", IEEEFormat64), true).StringValue.substr(0, 5), "x=5.0");
  EXPECT_TRUE(c.Errors.empty());
  // String minus integer, AND with a float, a 16-bit float in addition, NOT of a string, negation
  // of a 256-bit float and an empty operand are each refused and render as 0.
  for (const TAssemblerValue& refused : {ValueSub(c, S("a"), I(1), true), ValueAnd(c, I(1), F("1", IEEEFormat64), true),
                                         ValueAdd(c, F("1", IEEEFormat16), I(1), true), ValueNot(c, S("a"), true),
                                         ValueNeg(c, F("1", IEEEFormat256), true), ValueAdd(c, TAssemblerValue{}, I(1), true)})
    EXPECT_EQ(Text(refused), "0");
  // Six refusals, six errors in total.
  EXPECT_EQ(c.Errors.size(), 6u);
  // With the final argument false, the same refused subtraction records nothing.
  ValueSub(c, S("a"), I(1), false);
  EXPECT_EQ(c.Errors.size(), 6u);
}

TEST(AssemblerValue, NegationConversionsAndComparison) {
  TErrorContext c;
  // Negating the 32-bit float 1.0 gives -1.0, and ValueToInt64 returns its bit pattern 0xBF800000,
  // not a rounded number.
  const TAssemblerValue negated = ValueNeg(c, F("1.0", IEEEFormat32), true);
  EXPECT_EQ(ValueToInt64(c, negated, true), 0xBF800000);
  EXPECT_EQ(Text(ValueNeg(c, F("2", IEEEFormat80), true)), "-0b1.0p1/10");
  EXPECT_EQ(Text(ValueNeg(c, F("2", IEEEFormat128), true)), "-0b1.0p1/16");
  // A string converts to its bytes read big-endian: "AB" gives 0x4142.
  EXPECT_EQ(ValueToInt64(c, S("AB"), true), 0x4142);
  EXPECT_EQ(ValueToInt64(c, F("1.0", IEEEFormat64), true), 0x3FF0000000000000);
  EXPECT_EQ(ValueToInt64(c, F("1.0", IEEEFormat16), true), 0x3C00);
  // An 80-bit float does not fit 64 bits, so ValueToInteger keeps all ten bytes of the encoding.
  EXPECT_EQ(IntegerToHex(ValueToInteger(F("1.0", IEEEFormat80))), "0x3fff8000000000000000");
  EXPECT_EQ(ValueToString(I(-5)), "-5");
  // ValueToString gives decimal text for an integer but an empty string for a float.
  EXPECT_EQ(ValueToString(F("1", IEEEFormat64)), "");
  EXPECT_EQ(ValueCompare(c, S("10"), I(9), true), 1);
  EXPECT_EQ(ValueCompare(c, F("2.0", IEEEFormat64), I(3), true), -1);
  EXPECT_EQ(ValueCompare(c, I(3), F("2.0", IEEEFormat64), true), 1);
  // Strings compare byte by byte as unsigned values: a prefix sorts first, and 0xFF sorts above
  // 'a'.
  EXPECT_EQ(ValueCompare(c, S("ab"), S("abc"), true), -1);
  EXPECT_EQ(ValueCompare(c, S("\xFF"), S("a"), true), 1);
  // A quiet NaN against 1 reports 0 and records no error.
  EXPECT_EQ(ValueCompare(c, F("QNaN", IEEEFormat64), I(1), true), 0);
  EXPECT_TRUE(c.Errors.empty());
  // A string against a float is refused with 0 and exactly one error.
  EXPECT_EQ(ValueCompare(c, S("a"), F("1.0", IEEEFormat64), true), 0);
  EXPECT_EQ(c.Errors.size(), 1u);
}

// An integer against a string used to be refused while the string against
// the integer was compared: comparison must not depend on the order.
TEST(AssemblerValue, ComparisonIsSymmetric) {
  TErrorContext c;
  // Integers, numeric and plain strings, floats of four widths and an empty value, so refused
  // pairings are crossed with accepted ones.
  const TAssemblerValue values[] = {I(9), I(-3), S("10"), S("-3"), S("abc"), F("2.5", IEEEFormat64), F("9", IEEEFormat32),
                                    F("-3", IEEEFormat80), F("1", IEEEFormat16), TAssemblerValue{}};
  for (const TAssemblerValue& a : values) {
    for (const TAssemblerValue& b : values) {
      // Cleared for each pair, so errorsAB counts only the first call.
      c.Errors.clear();
      const int ab = ValueCompare(c, a, b, true);
      const size_t errorsAB = c.Errors.size();
      const int ba = ValueCompare(c, b, a, true);
      EXPECT_EQ(ab, -ba) << Text(a) << " vs " << Text(b);
      // The second call must add as many errors as the first, so a pair is refused in both orders
      // or in neither.
      EXPECT_EQ(errorsAB, c.Errors.size() - errorsAB) << Text(a) << " vs " << Text(b);
    }
  }
}

}  // namespace
