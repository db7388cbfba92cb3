/*
 * Checks that faulty sources fail with the exact message, line number included. CompileSource
 * returns Ok, the error text and the output. Every row of the first table must fail with its
 * message verbatim and leave no output. Body wraps statements in a procedure, and decls declares a
 * struct, a global, two functions and an open procedure for the cases that need them. The second
 * test pins size limits, errors during constant evaluation, duplicate methods, nesting depth and
 * literal ranges.
 */
#include <gtest/gtest.h>

#include "tests/compiler/compile_helpers.h"

namespace {

struct TMessageCase {
  const char* Source;
  const char* Message;
};

// Wraps statements into a procedure whose body starts on line 3.
std::string Body(const std::string& statements) {
  return "variable I as integer\nprocedure P\ncode\n" + statements + "\nend\n";
}

}  // namespace

TEST(Messages, EveryMessageWithItsLine) {
  const std::string decls =
      "type TS as struct\nA as integer\nend\n"          // lines 1-3
      "variable S as TS\n"                                // 4
      "function F(A as integer) as integer\ncode\nend\n"  // 5-7
      "function G(A B as integer) as integer\ncode\nend\n"
      "procedure Q\nvariable I as integer\ncode\n";      // 11-13
  const std::pair<std::string, std::string> cases[] = {
      {"\n\"\\q\"", "Unrecognized string escape sequence at line 2"},
      {"\n\n\"abc\ndef", "Unterminated string at line 3"},
      {"0x", "Invalid number literal at line 1"},
      {"\n$", "Invalid token at line 2"},
      {"x", "Syntax error at line 1"},
      {"external variable X as integer", "Syntax error at line 1"},
      {"procedure P\n5\ncode\nend", "Syntax error at line 2"},
      {"variable A B as integer = 5", "Newline expected at line 1"},
      {"type T as struct A as integer\nend", "Newline expected at line 1"},
      {"procedure P\ncode x\nend", "Newline expected at line 2"},
      {"procedure P\ncode\nend x", "Newline expected at line 3"},
      {"function F(Result as integer) as integer\ncode\nend", "Identifier \"RESULT\" already defined at line 2"},
      {"type FT as function() as integer\nfunction G() as FT\ncode\nend\n", "Invalid result data type at line 4"},
      {"external function F [\"X\"]() as integer", "Function with an alias name can't be external at line 1"},
      {"function (x as integer) as integer", "Identifier expected at line 1"},
      {"procedure P(A as integer,)", "Identifier expected at line 1"},
      {"type T as struct\n5 as integer\nend", "Identifier expected at line 2"},
      {"type T as struct\nend\nprocedure T\ncode\nend", "Dot expected at line 3"},
      {"variable X as integer\nprocedure X\ncode\nend", "Identifier redeclared at line 2"},
      {"procedure Pi\ncode\nend", "Identifier redeclared at line 1"},
      {"variable X [5] as integer", "String constant expected at line 1"},
      {"variable X [\"a\" as integer", "] expected at line 1"},
      {"variable X integer", "AS expected at line 1"},
      {"function F()\ncode\nend", "AS expected at line 2"},
      {"procedure P(A B A as integer)", "Parameter \"A\" already defined at line 1"},
      {"function F() as array[2] of integer\ncode\nend", "Invalid function data type at line 1"},
      {"constant X 5", "= expected at line 1"},
      {"variable V as integer\nconstant C = V", "Constant value expected at line 2"},
      {"constant X = 1\nconstant X = 2", "Identifier \"X\" already defined at line 2"},
      {"type T as struct\nA A as integer\nend", "Identifier \"A\" already defined at line 2"},
      {"variable X as integer\nvariable X as byte", "Variable \"X\" already defined at line 2"},
      {"variable Byte as integer", "Variable \"BYTE\" already defined at line 1"},
      {"type T as integer\ntype T as byte", "Type \"T\" already defined at line 2"},
      {"constant C = 1\nvariable V as C", "Type expected at line 2"},
      {"variable V as Q", "Identifier \"Q\" not found at line 1"},
      {"type P as pointer to Q\ntype Q as integer", "Unresolved forwarded pointer references at line 2"},
      {"variable V as integer = 2.5", "Incompatible constant value at line 1"},
      {"variable V as integer = I", "Identifier \"I\" not defined at line 1"},
      {"variable V as array 3 of byte", "[ expected at line 1"},
      {"variable V as array[2.5] of byte", "Integer value expected at line 1"},
      {"variable V as array[0] of byte", "Array size must be greater or equal 1 at line 1"},
      {"variable V as array[3] byte", "OF expected at line 1"},
      {"type T as struct\nA as integer B\nend", "END or newline expected at line 2"},
      {"variable V as 5", "POINTER, ARRAY, STRUCT, FUNCTION, PROCEDURE or identifier expected at line 1"},
      {"variable V as\n", "POINTER, ARRAY, STRUCT, FUNCTION, PROCEDURE or identifier expected at line 2"},
      {Body("X = 1"), "Identifier \"X\" not defined at line 4"},
      {decls + "S.Z = 1\nend", "Struct member \"Z\" not defined at line 14"},
      {Body("I(1)"), "Function/Procedure-call from/to non-function/non-procedure is not allowed at line 4"},
      {Body("I[1] = 2"), "Array-index-access from/to non-array is not allowed at line 4"},
      {Body("I^ = 2"), "Dereference from/to non-pointer is not allowed at line 4"},
      {Body("I.A = 2"), "Struct-field-access from/to non-struct is not allowed at line 4"},
      {decls + "I = F(1, 2)\nend", "Too many function arguments at line 14"},
      {decls + "I = G()\nend", "Too few function arguments at line 15"},
      {decls + "I = G(1,)\nend", "Too few function arguments at line 15"},
      {decls + "I = G(1\n)\nend", "Too few function arguments at line 15"},
      {decls + "Q(1)\nend", "Syntax error at line 14"},
      {Body("I = 2.5"), "Incompatible types at line 4"},
      {Body("I = I +\n true"), "Incompatible types at line 4"},
      {Body("for I 1 to 2 do\nend"), "\"=\" expected at line 4"},
      {Body("for I = 1 down 0 do\nend"), "TO expected at line 4"},
      {Body("for I = 10 downto 1 do\nend"), "DOWN or TO expected at line 4"},
      {Body("while true\nend"), "DO expected at line 4"},
      {Body("I = 1\n\n\nif true\nend"), "THEN expected at line 7"},
      {Body("5 = I"), "Invalid lvalue at line 4"},
      {Body("I 5"), "= expected at line 4"},
      {Body("if true then\nbreak\nend"), "Break outside loop forbidden at line 5"},
      {Body("continue"), "Continue outside loop forbidden at line 4"},
  };
  // A failed compile must also leave Text empty, with no partial output.
  for (const auto& [source, message] : cases) {
    const TCompiled result = CompileSource(source);
    EXPECT_FALSE(result.Ok) << source;
    EXPECT_EQ(result.Error, message) << source;
    EXPECT_TRUE(result.Text.empty());
  }
}

// Faults of the language's earlier compilers, refused here with a message.
TEST(Messages, MendedFaults) {
  const std::pair<std::string, std::string> cases[] = {
      // Line breaks in a string count, so later lines are named right.
      {"variable X [\"a\nb\r\nc\"] as integer\nvariable Y as Q", "Identifier \"Q\" not found at line 4"},
      {"constant C = 9223372036854775808", "Invalid number literal at line 1"},
      {"variable V as array[16777217] of byte", "Data size too large at line 1"},
      {"variable V as array[4194305] of integer", "Data size too large at line 1"},
      {"variable V as array[65536] of array[65536] of array[65536] of byte", "Data size too large at line 1"},
      {"type T as struct\nA as array[8388608] of byte\nB as array[8388608] of byte\nC as byte\nend",
       "Data size too large at line 4"},
      {"instance A as array[16777216] of byte\ninstance B as byte", "Data size too large at line 2"},
      {"procedure P\nvariable L as integer = 5\ncode\nend", "Local variables can't have an initial value at line 2"},
      {"variable V as integer = 1.5", "Incompatible constant value at line 1"},
      {"variable V as pointer = 1.5", "Incompatible constant value at line 1"},
      {"constant C = 1 / 0", "Division by zero at line 1"},
      {"constant C = 1 %\n 0", "Division by zero at line 1"},
      {"constant C = 1 mod (2 - 2)", "Division by zero at line 1"},
      {"constant C = 1.0 / 0.0", "Division by zero at line 1"},
      {"constant C = 5.0 % 0.0", "Invalid floating point operation at line 1"},
      {"constant C = sqrt(-1.0)", "Invalid floating point operation at line 1"},
      {"constant C = ln(0.0)", "Division by zero at line 1"},
      {"constant C = 1e308 * 10.0", "Floating point overflow at line 1"},
      {"constant C = trunc(3e9)", "Invalid floating point operation at line 1"},
      {"type TV as struct\nA as float\nend\nprocedure TV.Go\ncode\nend\nprocedure TV.Go\ncode\nend",
       "Identifier redeclared at line 7"},
  };
  for (const auto& [source, message] : cases) EXPECT_EQ(CompileSource(source).Error, message) << source;
  // Hostile nesting ends in a message, not a stack overflow.
  EXPECT_EQ(CompileSource("constant C = " + std::string(100000, '(') + "1" + std::string(100000, ')')).Error,
            "Nesting too deep at line 1");
  std::string chain = "constant C = 1";
  // 6000 chained additions also exceed the depth limit, so depth is counted through operator
  // chains and not only through parentheses. 5000 unary minuses hit the limit inside a statement.
  for (int i = 0; i < 6000; ++i) chain += "+1";
  EXPECT_EQ(CompileSource(chain).Error, "Nesting too deep at line 1");
  EXPECT_EQ(CompileSource(Body(std::string(5000, '-') + "I = 1")).Error, "Nesting too deep at line 4");
  // 1e400 is beyond the double range and is refused as a literal. 1e-400 underflows without an
  // error, so adding 4.9e-324, the smallest subnormal, still compiles.
  EXPECT_EQ(CompileSource("constant C = 1e400").Error, "Invalid number literal at line 1");
  EXPECT_TRUE(CompileSource("constant C = 1e-400 + 4.9e-324").Ok);
  // Division by a constant zero stays legal where it is not folded.
  EXPECT_TRUE(CompileSource(Body("I = I / 0")).Ok);
}
