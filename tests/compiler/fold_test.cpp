/*
 * Checks constant folding. Fold parses one expression in a fresh compile context and reports
 * whether the tree is a constant node, its type name from TypeName, its raw 64-bit payload and any
 * syntax-error text. Integer and boolean rows compare the payload read as signed. Float rows
 * compare exact double bits, either against a Python script's output or against Extended's long
 * double arithmetic turned into bits by Bits.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/top_level.h"
#include "tests/compiler/compile_helpers.h"

namespace {

// Result of one fold. If the parse throws, every field except Error keeps its default.
struct TFolded {
  bool Constant = false;
  std::string Type;
  uint64_t Value = 0;
  std::string Error;
};

// Matches type records by identity against the context's builtin records. Every pointer kind
// collapses to "pointer", and a null or unlisted type gives "?".
std::string TypeName(const TOstirCompileContext& c, const TDataType* t) {
  const TOstirBuiltinTypes& b = c.Builtin;
  if (t == b.Byte) return "byte";
  if (t == b.Word) return "word";
  if (t == b.LongWord) return "longword";
  if (t == b.ShortInt) return "shortint";
  if (t == b.SmallInt) return "smallint";
  if (t == b.LongInt) return "longint";
  if (t == b.Boolean) return "boolean";
  if (t == b.Float) return "float";
  if (t == b.Double) return "double";
  if (t && t->Kind == TTypeKind::Pointer) return "pointer";
  return "?";
}

// Parses and folds one expression as a constant declaration would.
TFolded Fold(const std::string& expression) {
  TOstirCompileContext context;
  OstirStartContext(context, expression, -1, "");
  TFolded folded;
  try {
    // Loads the first token before the parser starts reading.
    OstirNextToken(context);
    TAbstractSyntaxTreeNode* node = OstirParseExpression(context, &context.GlobalLevel, context.Builtin.LongInt);
    // A tree that does not fold is still reported, with Constant false, so that case fails an
    // expectation instead of escaping as an exception. Only EOstirSyntaxError is caught.
    folded.Constant = node->Kind == nkConstant;
    folded.Type = TypeName(context, node->Type);
    folded.Value = node->Value;
  } catch (const EOstirSyntaxError& error) {
    folded.Error = error.what();
  }
  return folded;
}

// Copies the double's 8 bytes into an integer, the form in which folded doubles are compared. For
// example, 1.0 gives 0x3FF0000000000000.
uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return bits;
}

// Widens both operands, applies the operator once in long double and rounds the result once to
// double. Any op other than '+', '-' or '*' divides.
double Extended(double a, char op, double b) {
  const long double x = a, y = b;
  switch (op) {
    case '+': return static_cast<double>(x + y);
    case '-': return static_cast<double>(x - y);
    case '*': return static_cast<double>(x * y);
    default: return static_cast<double>(x / y);
  }
}

}  // namespace

// Results wrap to the target width. 4000000000 as a longint is 4000000000 - 2^32 = -294967296,
// byte(300) is 300 - 256 = 44, and shortint(200) is 200 - 256 = -56. Division and mod truncate
// toward zero, so -7 / 2 = -3. True is -1.
TEST(Folding, IntegerAndBooleanTable) {
  const std::tuple<const char*, const char*, int64_t> cases[] = {
      {"1 + 2 * 3", "longint", 7},
      {"7 / 2", "longint", 3},
      {"-7 / 2", "longint", -3},
      {"-7 % 2", "longint", -1},
      {"-7 mod -2", "longint", -1},
      {"byte(300)", "byte", 44},
      {"shortint(200)", "shortint", -56},
      {"word(-1)", "word", 65535},
      {"byte(200) + word(1)", "word", 201},
      {"byte(200) + shortint(1)", "shortint", -55},
      {"longword(7) / longword(2)", "longword", 3},
      {"sqr(3)", "longint", 9},
      {"sqr(byte(200))", "longword", 40000},
      {"abs(-5)", "longint", 5},
      {"1 shl 70", "longint", 0},
      {"1 shl -1", "longint", INT32_MIN},
      {"256 shr 4", "longint", 16},
      {"-5 sar 1", "longint", -2},
      {"-1 sar 1", "longint", 0},
      {"5 sar 1", "longint", 2},
      {"not 0", "longint", -1},
      {"6 and 3", "longint", 2},
      {"6 or 3", "longint", 7},
      {"6 xor 3", "longint", 5},
      {"4000000000", "longint", -294967296},
      {"not true", "boolean", 0},
      {"true and false", "boolean", 0},
      {"true or false", "boolean", -1},
      {"true xor true", "boolean", 0},
      {"1 < 2", "boolean", -1},
      {"-1 > 1", "boolean", 0},
      {"longword(-1) > longword(1)", "boolean", -1},
      {"2 <= 2", "boolean", -1},
      {"2 <> 2", "boolean", 0},
      {"1.0 < 2.0", "boolean", -1},
      {"boolean(2)", "boolean", -1},
      {"boolean(0.0)", "boolean", 0},
      {"integer(true)", "longint", 1},
      {"integer(2.7)", "longint", 2},
      {"integer(-2.7)", "longint", -2},
      {"byte(257.0)", "byte", 1},
      {"pointer(5)", "pointer", 5},
      {"sizeof(double)", "longint", 8},
      {"sizeof(pointer)", "longint", 4},
      {"sizeof(1.5f)", "longint", 4},
      {"sizeof(1 + 2)", "longint", 4},
      {"trunc(7)", "longint", 7},
  };
  for (const auto& [expression, type, value] : cases) {
    const TFolded folded = Fold(expression);
    EXPECT_TRUE(folded.Constant) << expression << " " << folded.Error;
    EXPECT_EQ(folded.Type, type) << expression;
    // The payload is read as signed, so negative rows match only if 32-bit results are stored
    // sign-extended, while word(-1) shows that unsigned ones are zero-extended.
    EXPECT_EQ(static_cast<int64_t>(folded.Value), value) << expression;
  }
}

// Float folding against Python (math and struct for the single-precision
// roundings) and the x87's own extended arithmetic where only that fits.
TEST(Folding, FloatTableAgainstPython) {
  struct TCase {
    const char* Expression;
    const char* Type;
    const char* Python;  // the expected value
  };
  const TCase cases[] = {
      {"exp(1.0)", "double", "f32(math.e)"},
      {"exp(0.5f)", "double", "f32(math.exp(0.5))"},
      {"exp(-2.25)", "double", "f32(math.exp(-2.25))"},
      {"arctan(1.0)", "double", "math.atan(1.0)"},
      {"arctan(0.1)", "double", "math.atan(f32(0.1))"},
      {"arctan2(0, 1)", "double", "math.atan2(1, 0)"},
      {"arctan2(-1.0, -1.0)", "double", "math.atan2(-1.0, -1.0)"},
      {"arctan2(0.3, 0.7)", "double", "math.atan2(f32(0.7), f32(0.3))"},
      {"sin(1.0)", "double", "math.sin(1.0)"},
      {"cos(1.0)", "double", "math.cos(1.0)"},
      {"sqrt(2.0)", "double", "math.sqrt(2.0)"},
      {"sqrt(2.0f)", "double", "math.sqrt(2.0)"},
      {"ln(10.0)", "double", "math.log(10.0)"},
      {"sqr(1.5)", "double", "2.25"},
      {"abs(-2.5)", "double", "2.5"},
      {"-2.5f", "float", "-2.5"},
      {"2 ** 10", "double", "1024.0"},
      {"4 ** 0.5", "double", "2.0"},
      {"2.0 ** 3", "double", "8.0"},
      {"frac(2.75)", "double", "0.75"},
      {"frac(-2.75)", "double", "-0.75"},
      {"7.5 % 2.0", "double", "1.5"},
      {"-7.5 % 2.0", "double", "-1.5"},
      {"1e10 % 3.0", "double", "math.fmod(f32(1e10), 3.0)"},
      {"1 + 2.0f", "float", "3.0"},
      {"1.5f + 2.0", "double", "3.5"},
      {"1.0 + 2", "double", "3.0"},
      {"float(7)", "float", "7.0"},
      {"double(true)", "double", "1.0"},
      {"pi", "double", "math.pi"},
      {"halfpi", "double", "math.pi / 2"},
      {"twopi", "double", "math.pi * 2"},
      {"pi2", "double", "math.pi * 2"},
      {"degtorad", "double", "180 / math.pi"},
      {"radtodeg", "double", "math.pi / 180"},
  };
  // One Python program serves the whole table. f32 round-trips its argument through a
  // little-endian single, and each row prints its double as 16 little-endian hex digits on its own
  // line.
  std::string script =
      "import math, struct\n"
      "def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]\n";
  for (const TCase& c : cases)
    script += "print(struct.pack('<d', float(" + std::string(c.Python) + ")).hex())\n";
  const std::vector<std::string> expected = SplitLines(RunPython(script));
  // Python's error text is returned as output too, so a failing script changes the line count, and
  // this assertion stops the test before expected[i] is read out of range.
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TFolded folded = Fold(cases[i].Expression);
    EXPECT_TRUE(folded.Constant) << cases[i].Expression << " " << folded.Error;
    EXPECT_EQ(folded.Type, cases[i].Type) << cases[i].Expression;
    uint64_t bits = 0;
    // The hex is little-endian, so byte pairs are read from the last to the first. For example,
    // "000000000000f03f" rebuilds as 0x3FF0000000000000.
    for (int b = 7; b >= 0; --b) bits = bits << 8 | std::stoul(expected[i].substr(b * 2, 2), nullptr, 16);
    EXPECT_EQ(folded.Value, bits) << cases[i].Expression;
  }
}

// Round sends ties to even (2.5 gives 2, 3.5 gives 4), trunc goes toward zero, floor goes down and
// ceil goes up. 16777217 is 2^24 + 1, which a single cannot hold, so it becomes 16777216.
TEST(Folding, RoundingAndExtendedArithmetic) {
  // The x87 conversions under each rounding mode, on single-rounded values.
  const std::pair<const char*, int64_t> conversions[] = {
      {"round(2.5)", 2},  {"round(3.5)", 4},   {"round(-2.5)", -2}, {"trunc(-1.5)", -1}, {"trunc(2.9)", 2},
      {"floor(-1.5)", -2}, {"floor(1.5)", 1},  {"ceil(1.2)", 2},    {"ceil(-1.2)", -1},
      {"round(16777217.0)", 16777216},  // rounded to single first
  };
  for (const auto& [expression, value] : conversions) {
    const TFolded folded = Fold(expression);
    EXPECT_EQ(folded.Type, "longint") << expression;
    EXPECT_EQ(static_cast<int64_t>(folded.Value), value) << expression;
  }
  // Each row gives Extended its operands and operator. 1.1f enters as the double 1.1, in line with
  // the rule checked at the end of this test.
  const std::tuple<const char*, double, char, double> arithmetic[] = {
      {"0.1 + 0.2", 0.1, '+', 0.2},      {"1.0 / 3.0", 1.0, '/', 3.0},
      {"1.1f * 3.3", 1.1, '*', 3.3},
      {"2.0 / 3", 2.0, '/', 3.0},
  };
  for (const auto& [expression, a, op, b] : arithmetic) {
    EXPECT_EQ(Fold(expression).Value, Bits(Extended(a, op, b))) << expression;
  }
  // Each folded step is stored as a double, so an intermediate overflow is
  // reported even where the extended result would come back in range.
  EXPECT_EQ(Fold("1e308 + 1e308 - 1e308").Error, "Floating point overflow at line 1");
  // Float constants keep their double value; single rounding happens only
  // where a routine asks for it.
  EXPECT_EQ(Fold("0.1f").Value, Bits(0.1));
  EXPECT_EQ(Fold("0.1f").Type, "float");
}
