// Behaviour of generated code at run time: the faults the generator guards
// against, comparisons at boundary values, designators and loop limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

#include "tests/compiler/codegen/codegen_harness.h"
#include "tests/compiler/run_python.h"

namespace {

// This is an assertion, so a failed load ends the test, and the message carries the compiler's
// error and the generated assembly.
#define LOAD(runner, source) ASSERT_TRUE((runner).Load(source)) << (runner).Error() << "\n" << (runner).Assembly()

TEST(CodeRun, IntegerFunctionsAndCalls) {
  TCodeRunner runner;
  LOAD(runner,
       "function Twice(X as integer) as integer\ncode\nresult = X * 2\nend\n"
       "function Mix(A as integer, B as double, C as integer) as integer\ncode\n"
       "result = A * 100 + trunc(B) * 10 + C\nend\n"
       "function Call() as integer\ncode\nresult = Mix(1, 2.5, Twice(3)) + Twice(Twice(2))\nend\n");
  const TRunResult r = runner.Call("TWICE", {21});
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Eax, 42u);
  const TRunResult c = runner.Call("CALL");
  ASSERT_TRUE(c.Ok);
  // Mix(1, 2.5, Twice(3)) is 100 + 2 * 10 + 6 = 126 and Twice(Twice(2)) is 8. A depth of zero
  // means the double argument left nothing on the x87 stack.
  EXPECT_EQ(c.Eax, 100u + 20u + 6u + 8u);
  EXPECT_EQ(c.X87Depth, 0);
}

TEST(CodeRun, UnusedFloatResultsAreDropped) {
  TCodeRunner runner;
  LOAD(runner,
       "variable R as double\n"
       "function F() as double\ncode\nresult = 1.25\nend\n"
       "procedure P\nvariable i as integer\ncode\n"
       "for i = 1 to 10 do\nF()\nend\nR = F() + 2\nend\n");
  // F is called ten times as a statement, more than the eight x87 registers hold, so each unused
  // result has to be popped. R then gets 1.25 + 2 = 3.25.
  const TRunResult r = runner.Call("P");
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.X87Depth, 0);
  EXPECT_EQ(runner.Get<double>(runner.Global("R")), 3.25);
}

TEST(CodeRun, ContinueInLoops) {
  TCodeRunner runner;
  LOAD(runner,
       "variable N S as integer\n"
       "procedure Repeats\ncode\nN = 0\nrepeat\nN = N + 1\nif N > 0 then\ncontinue\nend\nuntil N >= 3\nend\n"
       "procedure Fors\nvariable i as integer\ncode\nS = 0\nfor i = 1 to 10 do\nif i mod 2 = 0 then\ncontinue\nend\n"
       "S = S + i\nend\nend\n"
       "procedure Whiles\ncode\nN = 0\nS = 0\nwhile N < 10 do\nN = N + 1\nif N > 5 then\ncontinue\nend\n"
       "S = S + 1\nend\nend\n");
  // In Repeats, continue jumps to the until test, so N stops at 3. Fors skips even i and sums 1 +
  // 3 + 5 + 7 + 9 = 25. Whiles counts only N = 1 to 5 but keeps looping to 10, giving 5. The third
  // argument bounds the run.
  ASSERT_TRUE(runner.Call("REPEATS", {}, 10000).Ok);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("N")), 3);
  ASSERT_TRUE(runner.Call("FORS", {}, 10000).Ok);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("S")), 25);
  ASSERT_TRUE(runner.Call("WHILES", {}, 10000).Ok);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("S")), 5);
}

TEST(CodeRun, ForLoopsAtTheLimitsOfTheirTypes) {
  // Count is the expected number of iterations and Last the value V holds afterwards. With '250 to
  // 255 step 2', V takes 250, 252 and 254, because 256 does not fit a byte. '-2147483648 to
  // 2147483647 step 2147483647' runs -2147483648, -1 and 2147483646.
  struct TCase {
    const char* Type;
    const char* Loop;
    int32_t Count;
    int64_t Last;
  };
  const TCase cases[] = {
      {"byte", "250 to 255", 6, 255},
      {"byte", "250 to 255 step 2", 3, 254},
      {"byte", "250 to 255 step 5", 2, 255},
      {"byte", "3 down to 0", 4, 0},
      {"shortint", "-126 down to -128", 3, -128},
      {"shortint", "125 to 127", 3, 127},
      {"word", "65534 to 65535", 2, 65535},
      {"smallint", "-32767 down to -32768", 2, -32768},
      {"integer", "2147483645 to 2147483647", 3, 2147483647},
      {"integer", "-2147483647 down to -2147483648 step 1", 2, -2147483648LL},
      {"integer", "-2147483648 to 2147483647 step 2147483647", 3, 2147483646},
      {"longword", "4294967294 to 4294967295", 2, 4294967295LL},
      {"integer", "5 to 4", 0, 5},
      {"integer", "1 to E", 7, 7},
      {"byte", "Lo to Hi step St", 3, 254},
  };
  for (const TCase& c : cases) {
    TCodeRunner runner;
    // Lo, Hi, St and E are assigned inside P before the loop, so the last two cases have run-time
    // bounds: 250 to 255 step 2, and 1 to 7.
    const std::string source = std::string("variable V as ") + c.Type +
                               "\nvariable Lo Hi St as byte\nvariable C E as integer\n"
                               "procedure P\ncode\nV = 0\nC = 0\nE = 7\nLo = 250\nHi = 255\nSt = 2\nfor V = " +
                               c.Loop + " do\nC = C + 1\nend\nend\n";
    LOAD(runner, source);
    const TRunResult r = runner.Call("P", {}, 100000);
    // Budget set on the result tells a loop that ran past the 100000 limit apart from a fault.
    ASSERT_TRUE(r.Ok) << c.Type << " " << c.Loop << (r.Budget ? ": did not end" : ": fault");
    EXPECT_EQ(runner.Get<int32_t>(runner.Global("C")), c.Count) << c.Type << " " << c.Loop;
    const std::string type = c.Type;
    int64_t last = 0;
    // V is read at the width and signedness of its declared type and widened to int64_t, so Last
    // can hold both -2147483648 and 4294967295.
    if (type == "byte") last = runner.Get<uint8_t>(runner.Global("V"));
    else if (type == "shortint") last = runner.Get<int8_t>(runner.Global("V"));
    else if (type == "word") last = runner.Get<uint16_t>(runner.Global("V"));
    else if (type == "smallint") last = runner.Get<int16_t>(runner.Global("V"));
    else if (type == "longword") last = runner.Get<uint32_t>(runner.Global("V"));
    else last = runner.Get<int32_t>(runner.Global("V"));
    // When the body never runs, as in '5 to 4', the value of V is not compared.
    if (c.Count) {
      EXPECT_EQ(last, c.Last) << c.Type << " " << c.Loop;
    }
  }
}

TEST(CodeRun, ForVariableMustBeAnInteger) {
  TCodeRunner runner;
  // Compilation rejects the float loop variable, so Load fails and the error text names the rule.
  EXPECT_FALSE(runner.Load("variable F as float\nprocedure P\ncode\nfor F = 1 to 3 do\nend\nend\n"));
  EXPECT_NE(runner.Error().find("FOR variable must be an integer"), std::string::npos) << runner.Error();
}

TEST(CodeRun, IndexWithCallKeepsTheArrayAddress) {
  TCodeRunner runner;
  LOAD(runner,
       "variable A B as array[8] of integer\n"
       "function F(X as integer) as integer\ncode\nresult = B[X]\nend\n"
       "procedure P\ncode\nB[2] = 5\nA[F(2)] = 7\nA[1] = A[F(2)] + 1\nend\n");
  ASSERT_TRUE(runner.Call("P").Ok);
  // F(2) reads B[2] = 5, so A[5] = 7 and A[1] = A[5] + 1 = 8. B[5] staying 0 shows the stores went
  // to A and not to the array F read. Each integer element is 4 bytes.
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("A") + 5 * 4), 7);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("A") + 1 * 4), 8);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("B") + 5 * 4), 0);
}

// A callee that uses all eight x87 registers destroys anything the caller
// left there.
TEST(CodeRun, NoFloatWaitsOnTheX87StackAcrossACall) {
  TCodeRunner runner;
  std::string deep = "function F() as double\ncode\n";
  // Eight fld1 fill every x87 register, and eight fstp st0 empty them again before the result is
  // set.
  for (int i = 0; i < 8; ++i) deep += "asm fld1\n";
  for (int i = 0; i < 8; ++i) deep += "asm fstp st0\n";
  deep += "result = 2\nend\n";
  LOAD(runner, "variable X R as double\nvariable T as boolean\n" + deep +
                   "procedure P\ncode\nT = false\nif X < F() then\nT = true\nend\nR = X + F() * X\nend\n");
  runner.Set<double>(runner.Global("X"), 1.0);
  const TRunResult r = runner.Call("P");
  ASSERT_TRUE(r.Ok);
  // X = 1 is less than F() = 2, so T is true, stored as -1. R is 1 + 2 * 1 = 3.
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("T")), -1);
  EXPECT_EQ(runner.Get<double>(runner.Global("R")), 3.0);
  EXPECT_EQ(r.X87Depth, 0);
}

TEST(CodeRun, TinyConstantsAndWideUnsignedConversions) {
  TCodeRunner runner;
  LOAD(runner,
       "variable X Y as double\nvariable U as longword\nvariable S as float\n"
       "procedure P\ncode\nX = 1e-20\nY = 1e-20 * 1e20\nS = U\nend\n");
  // 3000000000 lies above the signed 32-bit range, so S = U must convert it as unsigned. It is
  // exactly representable as a float, so the check below is an exact equality.
  runner.Set<uint32_t>(runner.Global("U"), 3000000000u);
  ASSERT_TRUE(runner.Call("P").Ok);
  // The tiny constant must keep its full double value, while the product only needs to land within
  // 1e-15 of 1.
  EXPECT_EQ(runner.Get<double>(runner.Global("X")), 1e-20);
  EXPECT_NEAR(runner.Get<double>(runner.Global("Y")), 1.0, 1e-15);
  EXPECT_EQ(runner.Get<float>(runner.Global("S")), 3e9f);
}

TEST(CodeRun, IntegerDivisionByZeroFaults) {
  TCodeRunner runner;
  LOAD(runner,
       "variable A B C as integer\nprocedure P\ncode\nC = A / B\nend\n"
       "procedure Q\ncode\nC = A mod B\nend\n");
  runner.Set<int32_t>(runner.Global("A"), -7);
  runner.Set<int32_t>(runner.Global("B"), 2);
  ASSERT_TRUE(runner.Call("P").Ok);
  // Division truncates toward zero: -7 / 2 is -3 and -7 mod 2 is -1, the remainder taking the
  // dividend's sign.
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("C")), -3);
  ASSERT_TRUE(runner.Call("Q").Ok);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("C")), -1);
  runner.Set<int32_t>(runner.Global("B"), 0);
  // With B = 0, both the quotient and the remainder must end in a fault rather than a value.
  EXPECT_TRUE(runner.Call("P").Fault);
  EXPECT_TRUE(runner.Call("Q").Fault);
}

// s.b[2].c, a[b[i]] and p^.x[i] read and written against planted memory.
TEST(CodeRun, NestedDesignators) {
  TCodeRunner runner;
  LOAD(runner,
       "type TInner as struct\n    a as byte\n    c as smallint\n  end\n"
       "  TOuter as struct\n    x as integer\n    b as array[4] of TInner\n  end\n"
       "  TPoint as struct\n    k as word\n    x as array[5] of integer\n  end\n"
       "variable s as TOuter\nvariable a b as array[6] of integer\nvariable p as pointer to TPoint\n"
       "variable i R1 R2 R3 as integer\n"
       "procedure Run\ncode\nR1 = s.b[2].c\nR2 = a[b[i]]\nR3 = p^.x[i]\n"
       "s.b[i].c = -5\na[b[i + 1]] = 77\np^.x[i + 1] = 99\nend\n");
  // Globals are looked up by their upper-case names, so s is found as 'S'.
  const uint32_t s = runner.Global("S");
  const uint32_t a = runner.Global("A");
  const uint32_t b = runner.Global("B");
  // Structs are packed: TInner has a at 0 and c at 1 (3 bytes); TOuter x at
  // 0 and b at 4; TPoint k at 0 and x at 2.
  runner.Set<int16_t>(s + 4 + 2 * 3 + 1, -1234);
  // With i = 3, a[b[3]] reads a[4] = 4444, and a[b[i + 1]] writes through b[4] = 1 into a[1].
  runner.Set<int32_t>(b + 3 * 4, 4);
  runner.Set<int32_t>(b + 4 * 4, 1);
  runner.Set<int32_t>(a + 4 * 4, 4444);
  runner.Set<int32_t>(runner.Global("I"), 3);
  // p points 0x100 bytes into the instance area. p^.x[3] lies at target + 2 + 12, and p^.x[4],
  // which receives 99, lies at target + 2 + 16.
  const uint32_t target = TCodeRunner::kInstanceBase + 0x100;
  runner.Set<uint32_t>(runner.Global("P"), target);
  runner.Set<int32_t>(target + 2 + 3 * 4, 333);
  ASSERT_TRUE(runner.Call("RUN").Ok);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("R1")), -1234);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("R2")), 4444);
  EXPECT_EQ(runner.Get<int32_t>(runner.Global("R3")), 333);
  // s.b[3].c lies at 4 + 3 * 3 + 1 = 14 bytes into s.
  EXPECT_EQ(runner.Get<int16_t>(s + 4 + 3 * 3 + 1), -5);
  EXPECT_EQ(runner.Get<int32_t>(a + 1 * 4), 77);
  EXPECT_EQ(runner.Get<int32_t>(target + 2 + 4 * 4), 99);
}

}  // namespace

namespace {

// Built-in functions against Python's math module.
TEST(CodeRun, BuiltInFunctions) {
  // Ostir is the expression compiled into the generated code, and Python the same value computed
  // by the math module. arctan2 takes its arguments in the opposite order to math.atan2. frac and
  // mod keep the dividend's sign like math.fmod, so frac(-3.75) is -0.75.
  struct TCase {
    const char* Ostir;
    const char* Python;
  };
  // The round(2.5 ...) case expects 2.0, which is Python's rounding of a half to the even
  // neighbour.
  const TCase cases[] = {
      {"X ** Y", "X ** Y"},
      {"exp(Y)", "math.exp(Y)"},
      {"exp(-X)", "math.exp(-X)"},
      {"ln(X)", "math.log(X)"},
      {"arctan(Y)", "math.atan(Y)"},
      {"arctan2(X, Y)", "math.atan2(Y, X)"},
      {"arctan2(-X, Y * 1.5)", "math.atan2(Y * 1.5, -X)"},
      {"arctan2(X, 0.0)", "math.atan2(0.0, X)"},
      {"tan(Y)", "math.tan(Y)"},
      {"frac(X)", "math.fmod(X, 1.0)"},
      {"frac(-X)", "math.fmod(-X, 1.0)"},
      {"X mod Y", "math.fmod(X, Y)"},
      {"-X mod Y", "math.fmod(-X, Y)"},
      {"trunc(-X)", "float(math.trunc(-X))"},
      {"round(X)", "float(round(X))"},
      {"round(2.5 + Y * 0)", "2.0"},
      {"ceil(-X)", "float(math.ceil(-X))"},
      {"floor(-X)", "float(math.floor(-X))"},
      {"sqr(X) + sqrt(Y) + abs(-X) + sin(Y) + cos(Y)", "X * X + math.sqrt(Y) + X + math.sin(Y) + math.cos(Y)"},
      {"X + (Y + (X + (Y + (X + (Y + (X + (Y * X)))))))", "X + (Y + (X + (Y + (X + (Y + (X + (Y * X)))))))"},
  };
  // R has room for 32 doubles. Case i stores into R[i], which is read back at offset 8 * i.
  std::string source = "variable X Y as double\nvariable R as array[32] of double\nprocedure Run\ncode\n";
  // The script gives X and Y the same values that are set in the runner below.
  std::string script = "import math\nX, Y = 3.75, 0.625\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    source += "R[" + std::to_string(i) + "] = " + cases[i].Ostir + "\n";
    script += "print(repr(float(" + std::string(cases[i].Python) + ")))\n";
  }
  source += "end\n";
  TCodeRunner runner;
  LOAD(runner, source);
  runner.Set(runner.Global("X"), 3.75);
  runner.Set(runner.Global("Y"), 0.625);
  const TRunResult r = runner.Call("RUN");
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.X87Depth, 0);
  // repr prints each double with enough digits to read it back exactly, one line per case in case
  // order.
  std::istringstream expected(RunPython(script));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    const double want = std::stod(line);
    // The tolerance is 1e-12 relative for results above 1 in magnitude and 1e-12 absolute below
    // that.
    EXPECT_NEAR(runner.Get<double>(runner.Global("R") + static_cast<uint32_t>(8 * i)), want,
                1e-12 * std::max(1.0, std::fabs(want)))
        << cases[i].Ostir;
  }
}

}  // namespace
