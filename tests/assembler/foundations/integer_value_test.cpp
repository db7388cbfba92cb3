/*
 * Compares the big-integer routines with Python's integer arithmetic on more than 50000 generated
 * rows. The remaining tests pin down division of the most negative value, the accepted parse forms
 * and the conversions. Each row holds an operation name, its operands and the expected result in
 * its last field. Every result is turned into a string before the comparison: decimal for values
 * and the plain number for comparisons and range tests. Failures are counted per operation, so one
 * broken routine does not hide the others.
 */
#include "assembler/integer_value.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/assembler/foundations/python_cases.h"

namespace {

// Parses from the first character. Positions given to IntegerParse count from 1, as the "x=+0q17;"
// case at position 3 shows.
TIntegerValue Hex(const std::string& text) { return IntegerParse(text, 1); }

TEST(IntegerValue, AgreesWithPythonBigIntegers) {
  const auto cases = RunPythonCases("integer_cases.py", "20261212");
  // The size floor catches a script that did not run, since the helper then returns no rows.
  ASSERT_GT(cases.size(), 50000u);
  std::map<std::string, int> failures;
  for (const auto& c : cases) {
    const std::string& op = c[0];
    std::string got, want = c.back();
    // Rows with four fields are binary operations. The exception is the shift and fitsbits rows,
    // whose second operand is a plain count read with stoi rather than a value.
    if (c.size() == 4 && op != "fitsbits" && op != "shl" && op != "shr" && op != "sar") {
      const TIntegerValue a = Hex(c[1]), b = Hex(c[2]);
      if (op == "add") got = IntegerToDecimal(IntegerAdd(a, b));
      else if (op == "sub") got = IntegerToDecimal(IntegerSub(a, b));
      else if (op == "mul") got = IntegerToDecimal(IntegerMul(a, b));
      else if (op == "div") got = IntegerToDecimal(IntegerDiv(a, b));
      else if (op == "mod") got = IntegerToDecimal(IntegerMod(a, b));
      else if (op == "and") got = IntegerToDecimal(IntegerAnd(a, b));
      else if (op == "or") got = IntegerToDecimal(IntegerOr(a, b));
      else if (op == "xor") got = IntegerToDecimal(IntegerXor(a, b));
      else if (op == "cmp") got = std::to_string(IntegerCompare(a, b));
      else if (op == "cmpu") got = std::to_string(IntegerCompareUnsigned(a, b));
    } else if (op == "fitsbits") {
      got = std::to_string(IntegerFitsBits(Hex(c[1]), std::stoi(c[2])));
    } else if (op == "shl" || op == "shr" || op == "sar") {
      const TIntegerValue a = Hex(c[1]);
      const int count = std::stoi(c[2]);
      got = IntegerToDecimal(op == "shl" ? IntegerShl(a, count) : op == "shr" ? IntegerShr(a, count) : IntegerSar(a, count));
    } else {
      // Everything else has one operand. An unknown operation leaves got empty and is reported as
      // a mismatch.
      const TIntegerValue a = Hex(c[1]);
      if (op == "neg") got = IntegerToDecimal(IntegerNeg(a));
      else if (op == "not") got = IntegerToDecimal(IntegerNot(a));
      else if (op == "dec") got = IntegerToDecimal(a);
      else if (op == "sqrt") got = IntegerToDecimal(IntegerSqrt(a));
      else if (op == "fits32") got = std::to_string(IntegerFits32(a));
      else if (op == "parse") got = IntegerToDecimal(IntegerParse(c[1], 1));
    }
    // Reports at most three mismatches per operation but keeps counting all of them.
    if (got != want && failures[op]++ < 3) ADD_FAILURE() << op << " " << c[1] << " " << (c.size() > 3 ? c[2] : "") << ": got " << got << " want " << want;
  }
  for (const auto& [op, count] : failures) EXPECT_EQ(count, 0) << op;
}

// The most negative value divided by a power of two ran forever when the
// divisor was shifted up past the dividend's top bit.
TEST(IntegerValue, DivisionOfMostNegativeValueTerminates) {
  const TIntegerValue minimum = IntegerShl(IntegerFromInt64(1), 1023);
  for (int k : {0, 1, 2, 64, 1022}) {
    const TIntegerValue quotient = IntegerDiv(minimum, IntegerShl(IntegerFromInt64(1), k));
    // For k = 1 the expected quotient is -(2^1022). For k = 0 it is the negation of minimum, which
    // in two's complement is minimum again.
    EXPECT_TRUE(IntegerEquals(quotient, IntegerNeg(IntegerShl(IntegerFromInt64(1), 1023 - k)))) << k;
  }
  // 1 shl 1023 is the most negative value itself.
  EXPECT_TRUE(IntegerEquals(IntegerDiv(minimum, minimum), IntegerFromInt64(1)));
  // Dividing the most negative value by -1 overflows and wraps back to that value.
  EXPECT_TRUE(IntegerEquals(IntegerDiv(minimum, IntegerFromInt64(-1)), minimum));
}

TEST(IntegerValue, ParseForms) {
  struct Case { const char* text; int position; int64_t value; };
  const Case cases[] = {{"  -0x1F", 1, -31}, {"012", 1, 12}, {"0b102", 1, 2}, {"", 1, 0},
                        {"x=+0q17;", 3, 15}, {"0y", 1, 0}, {"-", 1, 0}, {"\t0hff", 1, 255}};
  // Leading blanks and tabs are skipped, and a leading zero does not mean octal ("012" is 12).
  // Parsing stops at the first digit outside the base ("0b102" is 2), and the q prefix reads octal
  // (17 is 15). An empty string, a bare prefix or a bare sign give 0.
  for (const Case& c : cases) EXPECT_EQ(IntegerToInt64(IntegerParse(c.text, c.position)), c.value) << c.text;
}

TEST(IntegerValue, ConversionsAndRangeTests) {
  const TIntegerValue minusOne = IntegerFromInt64(-1);
  // -1 sets every 32-bit word, so the sign extends to the top.
  for (uint32_t w : minusOne.Words) EXPECT_EQ(w, 0xFFFFFFFFu);
  // An unsigned value is zero-extended: word 1 holds its high half and word 2 stays clear.
  const TIntegerValue wide = IntegerFromUInt64(~uint64_t{0});
  EXPECT_EQ(wide.Words[1], 0xFFFFFFFFu);
  EXPECT_EQ(wide.Words[2], 0u);
  EXPECT_EQ(IntegerToInt64(IntegerFromInt64(-5)), -5);
  EXPECT_TRUE(IntegerIsOne(IntegerFromInt64(1)));
  EXPECT_FALSE(IntegerIsOne(IntegerShl(IntegerFromInt64(1), 64)));
  EXPECT_EQ(IntegerToHex(IntegerFromInt64(0)), "0x0");
  // Hex output is lowercase and negative values get a sign before the prefix, not two's complement
  // digits.
  EXPECT_EQ(IntegerToHex(IntegerFromInt64(-255)), "-0xff");
}

}  // namespace
