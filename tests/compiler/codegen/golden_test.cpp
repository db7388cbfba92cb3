// Text goldens of the generator's output for its edge cases.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "compiler/ostir_compile.h"

namespace {

using TLines = std::vector<std::string>;

struct TOutput {
  bool Ok = false;
  std::string Error;
  TLines Body;
};

// The body of procedure RUN, without its frame, listing comments and line
// labels.
TOutput Compile(const std::string& source) {
  // The listing text receives the whole generated assembly, including comments.
  TOutput out;
  std::string text;
  out.Ok = OstirCompile(source, -1, out.Error, text, 0, false, nullptr, nullptr, nullptr, nullptr, "");
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    // Stopping at the end label leaves the epilogue out of the body.
    if (line == "CODE$FUNCTIONEND$RUN:") break;
    if (line == "CODE$FUNCTION$RUN:") {
      inside = true;
      continue;
    }
    // Listing comments and CODE$LINE$ labels are dropped, so goldens see only instructions and
    // jump labels.
    if (!inside || line.rfind("//", 0) == 0 || line.rfind("CODE$LINE$", 0) == 0) continue;
    if (line == "push ebp" || line == "mov ebp,esp" || line.rfind("sub esp,", 0) == 0) {
      // Frame lines are dropped only while the body is still empty, so a later "sub esp,8" from a
      // spill stays in it.
      if (out.Body.empty()) continue;
    }
    out.Body.push_back(line);
  }
  return out;
}

// EXPECT rather than ASSERT lets the caller still compare whatever body came back.
TLines Body(const std::string& declarations, const std::string& statements) {
  const TOutput out = Compile(declarations + "procedure Run\ncode\n" + statements + "end\n");
  EXPECT_TRUE(out.Ok) << out.Error;
  return out.Body;
}

// One variable of each width the goldens need; names appear uppercased in the symbols, so x
// becomes CODE$GLOBALVARS$X.
const std::string kInts = "variable x y as integer\nvariable u v as longword\nvariable w as word\n"
                          "variable b c as shortint\nvariable n as byte\nvariable flag as boolean\n"
                          "variable p as pointer\nvariable d e f as double\nvariable s as float\n";

// Joins by literal concatenation into the label of a global.
#define G(name) "CODE$GLOBALVARS$" name

// A multiplier of 8 becomes shl by 3, 6 an imul with an immediate, 2 an add of eax to itself; two
// variables use the one-operand imul with a memory operand.
TEST(Golden, IntegerMultiplication) {
  EXPECT_EQ(Body(kInts, "x = x * 8\n"), (TLines{"mov eax,dword ptr " G("X"), "shl eax,3", "mov dword ptr " G("X") ",eax"}));
  EXPECT_EQ(Body(kInts, "x = 8 * y\n"), (TLines{"mov eax,dword ptr " G("Y"), "shl eax,3", "mov dword ptr " G("X") ",eax"}));
  EXPECT_EQ(Body(kInts, "x = y * 6\n"), (TLines{"mov eax,dword ptr " G("Y"), "imul eax,6", "mov dword ptr " G("X") ",eax"}));
  EXPECT_EQ(Body(kInts, "u = v * u\n"),
            (TLines{"mov eax,dword ptr " G("V"), "imul dword ptr " G("U"), "mov dword ptr " G("U") ",eax"}));
  EXPECT_EQ(Body(kInts, "x = y * 2\n"), (TLines{"mov eax,dword ptr " G("Y"), "add eax,eax", "mov dword ptr " G("X") ",eax"}));
}

TEST(Golden, ShiftKeepsTheLeftValue) {
  // The left value is computed first and pushed while the count is computed, then the count moves
  // into ecx and the left value is popped back for shl eax,cl.
  EXPECT_EQ(Body(kInts, "x = (x + 1) shl (y + 1)\n"),
            (TLines{"mov eax,dword ptr " G("X"), "inc eax", "push eax", "mov eax,dword ptr " G("Y"), "inc eax",
                    "mov ecx,eax", "pop eax", "shl eax,cl", "mov dword ptr " G("X") ",eax"}));
}

TEST(Golden, Constants) {
  // Both the double literal and the float literal load with fldpi.
  EXPECT_EQ(Body(kInts, "d = 3.14159265358979\ns = 3.1415927410125732f\n"),
            (TLines{"fldpi", "fstp qword ptr " G("D"), "fldpi", "fstp dword ptr " G("S")}));
  // Tiny values are real values, not zero.
  const TLines tiny = Body(kInts, "d = 1e-20\n");
  // Loaded from a constant as two lines, fld and fstp, rather than folded to zero.
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_EQ(tiny[0].rfind("fld qword ptr CODE$CONSTANT$", 0), 0u) << tiny[0];
  // -1 stored into a byte comes out as 255.
  EXPECT_EQ(Body(kInts, "x = -1\nn = -1\nw = 65535\n"),
            (TLines{"mov dword ptr " G("X") ",-1", "mov byte ptr " G("N") ",255", "mov word ptr " G("W") ",65535"}));
  // True is built as xor then not, giving -1.
  EXPECT_EQ(Body(kInts, "flag = true\n"), (TLines{"xor eax,eax", "not eax", "mov dword ptr " G("FLAG") ",eax"}));
}

TEST(Golden, FloatModes) {
  const std::string decl = "variable a b c r as double\nfunction F() as double\ncode\nresult = 1\nend\n";
  // Without a call, a stays on the x87 stack while b * c is computed, then faddp combines them.
  EXPECT_EQ(Body(decl, "r = a + b * c\n"),
            (TLines{"fld qword ptr " G("A"), "fld qword ptr " G("B"), "fmul qword ptr " G("C"), "faddp st1,st0",
                    "fstp qword ptr " G("R")}));
  // After a call every expression of the unit spills through the stack.
  EXPECT_EQ(Body(decl, "F()\nr = a + b * c\n"),
            (TLines{"call CODE$FUNCTION$F", "fstp st0", "fld qword ptr " G("A"), "sub esp,8", "fstp qword ptr [esp]",
                    "fld qword ptr " G("B"), "fmul qword ptr " G("C"), "fadd qword ptr [esp]", "add esp,8",
                    "fstp qword ptr " G("R")}));
  // Adding 0.0, multiplying by 1.0 and subtracting 0.0 leave only the load and store.
  EXPECT_EQ(Body(decl, "r = a + 0.0\nr = a * 1.0\nr = a - 0.0\n"),
            (TLines{"fld qword ptr " G("A"), "fstp qword ptr " G("R"), "fld qword ptr " G("A"), "fstp qword ptr " G("R"),
                    "fld qword ptr " G("A"), "fstp qword ptr " G("R")}));
}

TEST(Golden, CallArguments) {
  const TLines body = Body("variable x as integer\nprocedure Q(A as integer, B as double, C as integer)\ncode\nend\n",
                           "Q(1, 2.5, x)\n");
  // Arguments are pushed from last to first: x, then the double as two dword pushes, then 1.
  EXPECT_EQ(body, (TLines{"mov eax,dword ptr " G("X"), "push eax", "push dword 1074003968", "push dword 0",
                          "push dword 1", "call CODE$FUNCTION$Q"}));
}

TEST(Golden, InPlaceUpdates) {
  // n + b sign-extends the shortint into eax and adds only al into the byte.
  EXPECT_EQ(Body(kInts, "w = w + 1\nx = x - 1\nn = n + b\nx = x shl y\nflag = not flag\np = p + 4\nx = -x\n"),
            (TLines{"inc word ptr " G("W"), "dec dword ptr " G("X"), "movsx eax,byte ptr " G("B"),
                    "add byte ptr " G("N") ",al", "mov ecx,dword ptr " G("Y"), "shl dword ptr " G("X") ",cl",
                    "not dword ptr " G("FLAG"), "add dword ptr " G("P") ",4", "neg dword ptr " G("X")}));
  // Not in place: the first operand must read the target.
  EXPECT_EQ(Body(kInts, "x = 1 + x\n"), (TLines{"mov eax,dword ptr " G("X"), "inc eax", "mov dword ptr " G("X") ",eax"}));
}

TEST(Golden, Conditions) {
  // 5 < x becomes cmp x,5 with jng: the operands swap, and the jump to the skip label fires when x
  // is not greater.
  EXPECT_EQ(Body(kInts, "if 5 < x then\nx = 0\nend\n"),
            (TLines{"cmp dword ptr " G("X") ",5", "jng CODE$LABEL$1", "mov dword ptr " G("X") ",0", "jmp CODE$LABEL$0",
                    "CODE$LABEL$1:", "CODE$LABEL$0:"}));
  // A signed test against zero uses test and jns on the sign flag.
  EXPECT_EQ(Body(kInts, "if b < 0 then\nx = 0\nend\n"),
            (TLines{"movsx eax,byte ptr " G("B"), "test eax,eax", "jns CODE$LABEL$1", "mov dword ptr " G("X") ",0",
                    "jmp CODE$LABEL$0", "CODE$LABEL$1:", "CODE$LABEL$0:"}));
  // An unsigned value is never below zero: no code reads it.
  EXPECT_EQ(Body(kInts, "if n < 0 then\nx = 0\nend\n").front(), "jmp CODE$LABEL$1");
  // A NaN makes the comparison false: the parity flag leads to the skip.
  const TLines fp = Body(kInts, "if d < 0.5 then\nx = 0\nend\n");
  ASSERT_GE(fp.size(), 6u);
  EXPECT_EQ(fp[0], "fld qword ptr " G("D"));
  EXPECT_EQ(fp[1].rfind("fcomp qword ptr CODE$CONSTANT$", 0), 0u);
  // jp leaves on an unordered result before jnb tests the ordered one.
  EXPECT_EQ((TLines{fp[2], fp[3], fp[4], fp[5]}), (TLines{"fstsw ax", "sahf", "jp CODE$LABEL$1", "jnb CODE$LABEL$1"}));
  // A loop on true has no test, only a back jump; a loop on false produces no code at all.
  EXPECT_EQ(Body(kInts, "while true do\nx = 1\nend\n"),
            (TLines{"CODE$LABEL$0:", "mov dword ptr " G("X") ",1", "jmp CODE$LABEL$0", "CODE$LABEL$1:"}));
  EXPECT_TRUE(Body(kInts, "while false do\nx = 1\nend\n").empty());
}

TEST(Golden, IfChainsAndRepeat) {
  const TLines chain = Body(kInts, "if x = 1 then\ny = 1\nelse if x = 2 then\ny = 2\nelse\ny = 3\nend\n");
  EXPECT_EQ(chain, (TLines{"cmp dword ptr " G("X") ",1", "jne CODE$LABEL$1", "mov dword ptr " G("Y") ",1",
                           "jmp CODE$LABEL$0", "CODE$LABEL$1:", "cmp dword ptr " G("X") ",2", "jne CODE$LABEL$2",
                           "mov dword ptr " G("Y") ",2", "jmp CODE$LABEL$0", "CODE$LABEL$2:",
                           "mov dword ptr " G("Y") ",3", "CODE$LABEL$0:"}));
  // The false branch vanishes, so the first test emitted is x = 2.
  EXPECT_EQ(Body(kInts, "if false then\ny = 1\nelse if x = 2 then\ny = 2\nelse\ny = 3\nend\n"),
            (TLines{"cmp dword ptr " G("X") ",2", "jne CODE$LABEL$1", "mov dword ptr " G("Y") ",2", "jmp CODE$LABEL$0",
                    "CODE$LABEL$1:", "mov dword ptr " G("Y") ",3", "CODE$LABEL$0:"}));
  // A repeat whose condition is true runs its body once with no jump.
  EXPECT_EQ(Body(kInts, "repeat\nx = 1\nuntil true\n"), (TLines{"mov dword ptr " G("X") ",1"}));
}

TEST(Golden, Addresses) {
  const std::string decl =
      "type TRec as struct\n  a b c as integer\nend\n"
      "variable a as array[4] of integer\nvariable r as array[4] of TRec\nvariable i as integer\n"
      "variable q as pointer to array[4] of byte\nvariable k as byte\n";
  // A constant index folds into the displacement: 3 × 4 bytes gives +12.
  EXPECT_EQ(Body(decl, "i = a[3]\n"), (TLines{"mov eax,dword ptr [" G("A") "+12]", "mov dword ptr " G("I") ",eax"}));
  // Each record of three integers takes 12 bytes, and field b sits at +4.
  EXPECT_EQ(Body(decl, "i = r[i].b\n"),
            (TLines{"lea edi,ptr " G("R"), "mov eax,dword ptr " G("I"), "imul eax,12", "add edi,eax",
                    "mov eax,dword ptr [edi+4]", "mov dword ptr " G("I") ",eax"}));
  // A negative constant index becomes a -1 displacement off the pointer in edi.
  EXPECT_EQ(Body(decl, "q^[-1] = k\n"),
            (TLines{"movzx eax,byte ptr " G("K"), "mov edi,dword ptr " G("Q"), "mov byte ptr [edi-1],al"}));
}

TEST(Golden, ForLowering) {
  const TOutput out = Compile("variable n k as integer\nprocedure Run\nvariable i as integer\ncode\n"
                              "for i = 1 to n step k do\nend\nfor i = 10 to 1 do\nend\nend\n");
  ASSERT_TRUE(out.Ok) << out.Error;
  // The start goes to [ebp-12] and copies of the limit and step to [ebp-8] and [ebp-4]. The loop
  // leaves when limit minus i falls below the step, compared unsigned by jnae, before adding the
  // step. The 10-to-1 loop emits nothing.
  EXPECT_EQ(out.Body, (TLines{"mov dword ptr [ebp-12],1", "mov eax,dword ptr " G("N"), "mov dword ptr [ebp-8],eax",
                              "mov eax,dword ptr " G("K"), "mov dword ptr [ebp-4],eax", "mov eax,dword ptr [ebp-12]",
                              "cmp eax,dword ptr [ebp-8]", "jnle CODE$LABEL$1", "CODE$LABEL$0:", "CODE$LABEL$2:",
                              "mov eax,dword ptr [ebp-8]", "sub eax,dword ptr [ebp-12]", "push eax",
                              "mov eax,dword ptr [ebp-4]", "pop ecx", "cmp ecx,eax", "jnae CODE$LABEL$1",
                              "mov eax,dword ptr [ebp-4]", "add dword ptr [ebp-12],eax", "jmp CODE$LABEL$0",
                              "CODE$LABEL$1:"}));
  const TOutput text = Compile("variable n as integer\nprocedure Run\nvariable i as integer\ncode\nfor i = 1 to n do\nend\nend\n");
  std::string all;
  EXPECT_TRUE(text.Ok);
  std::string source, error;
  OstirCompile("variable n as integer\nprocedure Run\nvariable i as integer\ncode\nfor i = 1 to n do\nend\nend\n", -1,
               error, all, 0, false, nullptr, nullptr, nullptr, nullptr, "");
  // The unfiltered listing is searched, since Compile drops the allocation comments.
  EXPECT_NE(all.find("// Variable \"FOR$TEMP$TO$5\" is allocated at"), std::string::npos);
}

TEST(Golden, StatementsAndMessages) {
  const TOutput marker = Compile("variable y as integer\nprocedure Run\ncode\n  y = 2\nend\n");
  ASSERT_TRUE(marker.Ok);
  std::string all, error;
  OstirCompile("variable y as integer\nprocedure Run\ncode\n  y = 2\nend\n", -1, error, all, 0, false, nullptr, nullptr,
               nullptr, nullptr, "");
  // Each source line produces a comment with its text followed by its CODE$LINE$ label.
  EXPECT_NE(all.find("// [Line 4]   y = 2\nCODE$LINE$4:\n"), std::string::npos);
  const TOutput gain = Compile("procedure Gain\ncode\nexit\nend\n");
  ASSERT_TRUE(gain.Ok);
  all.clear();
  OstirCompile("procedure Gain\ncode\nexit\nend\n", -1, error, all, 0, false, nullptr, nullptr, nullptr, nullptr, "");
  // Exit jumps to the procedure's end label.
  EXPECT_NE(all.find("jmp CODE$FUNCTIONEND$GAIN\n"), std::string::npos);
  EXPECT_EQ(Compile("procedure P\ncode\n\nbreak\nend\n").Error, "Break outside loop forbidden at line 4");
  EXPECT_EQ(Compile("procedure P\ncode\ncontinue\nend\n").Error, "Continue outside loop forbidden at line 3");
  EXPECT_EQ(Compile("variable f as float\nprocedure P\ncode\nfor f = 1 to 2 do\nend\nend\n").Error,
            "FOR variable must be an integer at line 4");
}

}  // namespace
