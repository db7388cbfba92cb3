/*
 * Pins the exact text OstirCompile produces. Empty source is compared line for line in memory mode
 * and against a stored file in object mode, where the unit's lines also go to the caller's code,
 * data and bss lists. The other tests check instance-data offsets, bss reservations, function
 * prologues and epilogues, object-mode names and renames, and the constant pool's reuse of
 * entries. ContainsInOrder and FunctionLines let a test match only the lines it cares about.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "compiler/constant_pool.h"
#include "compiler/top_level.h"
#include "tests/compiler/compile_helpers.h"

namespace {

// The complete in-memory output for empty source, one entry per line. Each entry gets a newline
// appended, and the empty strings are blank lines.
const std::vector<std::string> kEmptyInMemory = {
    ".cpu(all)", ".target(tri32)", ".code{", "//CODESECTIONBEGIN", "", "", "//CODESECTIONEND", "",
    "//DATASECTIONBEGIN", "", ".align(4)", ".public(CODE$INSTANCEDATASIZE)", "CODE$INSTANCEDATASIZE: dd 0", "",
    "//DATASECTIONEND", "", ".end", "", "//BSSSECTIONBEGIN", "", "", "//BSSSECTIONEND", "}"};

// Binary mode keeps the file's line endings as stored, so the comparison is byte for byte.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// True when the lines appear in this order (other lines may lie between).
bool ContainsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  // Each search starts after the previous match, so one line cannot satisfy two wanted entries. An
  // empty wanted list always passes.
  auto at = lines.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// The lines between the begin and end comments of a function.
std::vector<std::string> FunctionLines(const std::vector<std::string>& lines, const std::string& name) {
  // The markers must match exactly, including the trailing space and the two spaces before 'End'.
  // If either marker is absent the result is empty.
  const auto begin = std::find(lines.begin(), lines.end(), "// ==== Begin of the function \"" + name + "\" ==== ");
  const auto end = std::find(begin, lines.end(), "// ====  End of the function \"" + name + "\" ==== ");
  if (begin == lines.end() || end == lines.end()) return {};
  return std::vector<std::string>(begin + 1, end);
}

}  // namespace

TEST(CompileOutput, EmptySourceInMemory) {
  // The error string is preset so the check below shows that a successful compile leaves it alone.
  std::string error = "untouched", text;
  ASSERT_TRUE(OstirCompile("", -1, error, text, 0, false, nullptr, nullptr, nullptr, nullptr, ""));
  EXPECT_EQ(error, "untouched");
  std::string expected;
  for (const std::string& line : kEmptyInMemory) expected += line + "\n";
  EXPECT_EQ(text, expected);
  // A byte-order mark alone is an empty source; anywhere else it is text.
  EXPECT_EQ(CompileSource("\xEF\xBB\xBF").Text, expected);
  EXPECT_EQ(CompileSource("\n\xEF\xBB\xBF").Error, "Invalid token at line 2");
}

TEST(CompileOutput, EmptySourceObjectMode) {
  std::string error, text;
  std::vector<std::string> code{"kept"}, data, bss;
  // This is object mode with unit 0. The code list already holds 'kept', and the compile appends
  // after it rather than replacing it.
  ASSERT_TRUE(OstirCompile("", 0, error, text, 0, true, &code, &data, &bss, nullptr, "_JOVRATRACKER"));
  EXPECT_EQ(text, ReadFile(JOVRA_TEST_DATA_DIR "/empty_object.asm"));
  const std::vector<std::string> lines = SplitLines(text);
  // In object-mode output, 108 lines come before '.cpu(all)'.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), ".cpu(all)") - lines.begin(), 108);
  EXPECT_EQ(code, (std::vector<std::string>{"kept", "", ""}));
  EXPECT_EQ(data, (std::vector<std::string>{
                      "", ".align(4)", ".public(CODE$0$$INSTANCEDATASIZE=\"_JOVRATRACKER_CODE_0_INSTANCEDATASIZE\")",
                      "CODE$0$$INSTANCEDATASIZE: dd 0", ""}));
  EXPECT_EQ(bss, (std::vector<std::string>{"", ""}));
}

TEST(CompileOutput, FailingUnitAddsNoLinesAndCallsAreIndependent) {
  // text starts non-empty, so the test shows that a failed compile clears it.
  std::string error, text = "stale";
  std::vector<std::string> code, data, bss;
  EXPECT_FALSE(OstirCompile("variable X as integer\nprocedure P\ncode\nx = \nend\n", 1, error, text, 0, true, &code,
                            &data, &bss, nullptr, "_P"));
  EXPECT_EQ(error, "Syntax error at line 4");
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(code.empty() && data.empty() && bss.empty());
  const std::string source = "instance A as byte\nvariable B as word\nprocedure P\ncode\n! mov eax,A\nend\n";
  // Two compiles of the same source must give the same text, so nothing from one call carries into
  // the next.
  EXPECT_EQ(CompileSource(source).Text, CompileSource(source).Text);
}

TEST(CompileOutput, InstanceDataPlacement) {
  std::string error, text;
  ASSERT_TRUE(OstirCompile("instance X as byte\ninstance Y as double\n! mov eax,X\n! mov eax,Y\n", -1, error, text, 5,
                           false, nullptr, nullptr, nullptr, nullptr, ""));
  const std::vector<std::string> lines = SplitLines(text);
  // With the fifth argument set to 5, the byte lands at 8 and the double at 12, both multiples of
  // 4. The recorded size is 12 + 8 = 20.
  EXPECT_TRUE(ContainsInOrder(lines, {" mov eax,[esi+8]", " mov eax,[esi+12]", "CODE$INSTANCEDATASIZE: dd 20"}));
}

TEST(CompileOutput, GlobalVariablesGoToBss) {
  const TCompiled result = CompileSource("variable A B as word\nvariable C [\"MYLABEL\"] as array[3] of byte\n");
  ASSERT_TRUE(result.Ok) << result.Error;
  // Every global gets .align(4) and a resb of its own size: 2 for each word and 3 for the byte
  // array. The bracketed label after C does not change its CODE$GLOBALVARS$ name.
  EXPECT_TRUE(ContainsInOrder(result.Lines, {"//BSSSECTIONBEGIN", "", ".align(4)", ".public(CODE$GLOBALVARS$A)",
                                             "CODE$GLOBALVARS$A: resb 2", "", ".align(4)",
                                             ".public(CODE$GLOBALVARS$B)", "CODE$GLOBALVARS$B: resb 2", "",
                                             ".align(4)", ".public(CODE$GLOBALVARS$C)", "CODE$GLOBALVARS$C: resb 3",
                                             "", "", "//BSSSECTIONEND"}));
}

TEST(CompileOutput, FunctionFrames) {
  const TCompiled result = CompileSource(
      "function Twice(X as integer) as integer\ncode\nresult = X * 2\nend\n"
      "procedure Initialize\ncode\nend\n"
      "procedure Mix(a as double, b as integer)\nvariable t as byte\ncode\nt = 1\nend\n"
      "function F() as double\ncode\nresult = 1\nend\n"
      "type TVoice as struct\nPhase Amp as float\nend\n"
      "procedure TVoice.Start(Note as integer)\ncode\nexit\nend\n"
      "function Flag() as boolean\ncode\nend\n");
  ASSERT_TRUE(result.Ok) << result.Error;
  // Twice's parameter sits at ebp+8 and the result local at ebp-4. X * 2 becomes add eax,eax, the
  // result returns in eax, and ret 4 pops the 4-byte argument.
  EXPECT_EQ(FunctionLines(result.Lines, "TWICE"),
            (std::vector<std::string>{"// Parameter \"X\" is allocated at [ebp+8]",
                                      "// Variable \"RESULT\" is allocated at [ebp-4]", ".align(16)",
                                      ".public(CODE$FUNCTION$TWICE)", "CODE$FUNCTION$TWICE:", "push ebp",
                                      "mov ebp,esp", "sub esp,4", "// [Line 3] result = X * 2", "CODE$LINE$3:",
                                      "mov eax,dword ptr [ebp+8]", "add eax,eax", "mov dword ptr [ebp-4],eax",
                                      "CODE$FUNCTIONEND$TWICE:",
                                      "mov eax,dword ptr [ebp-4]", "mov esp,ebp", "pop ebp", "ret 4"}));
  EXPECT_TRUE(ContainsInOrder(result.Lines, {"// ====  End of the function \"TWICE\" ==== ", ""}));
  // An empty procedure with no parameters or locals gets no frame at all, only its label and ret.
  EXPECT_EQ(FunctionLines(result.Lines, "INITIALIZE"),
            (std::vector<std::string>{".align(16)", ".public(CODE$FUNCTION$INITIALIZE)", "CODE$FUNCTION$INITIALIZE:",
                                      "CODE$FUNCTIONEND$INITIALIZE:", "ret"}));
  // The double a takes 8 bytes, so b starts at ebp+16 and ret pops 12. The byte t still takes a
  // 4-byte slot.
  EXPECT_TRUE(ContainsInOrder(FunctionLines(result.Lines, "MIX"),
                              {"// Parameter \"A\" is allocated at [ebp+8]",
                               "// Parameter \"B\" is allocated at [ebp+16]",
                               "// Variable \"T\" is allocated at [ebp-4]", "ret 12"}));
  // A double result lives in an 8-byte local and is returned both in edx:eax and on the x87 stack.
  EXPECT_TRUE(ContainsInOrder(FunctionLines(result.Lines, "F"),
                              {"sub esp,8", "CODE$FUNCTIONEND$F:", "mov edx,dword ptr [ebp-4]",
                               "mov eax,dword ptr [ebp-8]", "fld qword ptr [ebp-8]", "mov esp,ebp"}));
  // A method gets SELF as its first parameter, so Note moves to ebp+12 and ret pops 8. exit
  // becomes a jump to the end label.
  EXPECT_TRUE(ContainsInOrder(FunctionLines(result.Lines, "TVOICE$START"),
                              {"// Parameter \"SELF\" is allocated at [ebp+8]",
                               "// Parameter \"NOTE\" is allocated at [ebp+12]", "CODE$FUNCTION$TVOICE$START:",
                               "jmp CODE$FUNCTIONEND$TVOICE$START", "ret 8"}));
  // A boolean function with no statements returns zero through xor eax,eax.
  EXPECT_TRUE(ContainsInOrder(FunctionLines(result.Lines, "FLAG"), {"CODE$FUNCTIONEND$FLAG:", "xor eax,eax", "ret"}));
}

TEST(CompileOutput, ObjectModeNames) {
  const std::string source =
      "external function HostGetSampleRate() as integer\n"
      "function F(A B as integer) as integer\ncode\nend\n"
      "variable V as integer = 3\n";
  std::string error, text;
  // Object mode builds link names from the prefix, unit, kind and name, adding '@' and the
  // parameter bytes for functions, so F's two integers give @8. The unit refers to the external
  // through a macro.
  ASSERT_TRUE(OstirCompile(source, 3, error, text, 0, true, nullptr, nullptr, nullptr, nullptr, "_JOVRATRACKER"));
  std::vector<std::string> lines = SplitLines(text);
  EXPECT_TRUE(ContainsInOrder(
      lines, {".external(CODE$$EXTERNAL$FUNCTION$HOSTGETSAMPLERATE=\"_HOSTGETSAMPLERATE@0\")",
              ".macro(CODE$3$$FUNCTION$HOSTGETSAMPLERATE) CODE$$EXTERNAL$FUNCTION$HOSTGETSAMPLERATE",
              ".public(CODE$3$$FUNCTION$F=\"_JOVRATRACKER_CODE_3_FUNCTION_F@8\")", "CODE$3$$FUNCTION$F:",
              ".public(CODE$3$$GLOBALVARS$V=\"_JOVRATRACKER_CODE_3_GLOBALVARS_V\")", "CODE$3$$GLOBALVARS$V:",
              "dd 0x00000003"}));

  // Each entry maps an emitted link name to the name after '='. F's empty right side leaves its
  // name unchanged, while the other two are replaced.
  const std::vector<std::string> names = {"_HOSTGETSAMPLERATE@0=_JovraTrackerHostGetSampleRate@0",
                                          "_JOVRATRACKER_CODE_3_FUNCTION_F@8=", "_JOVRATRACKER_CODE_3_GLOBALVARS_V=VV"};
  ASSERT_TRUE(OstirCompile(source, 3, error, text, 0, true, nullptr, nullptr, nullptr, &names, "_JOVRATRACKER"));
  lines = SplitLines(text);
  EXPECT_TRUE(ContainsInOrder(
      lines, {".external(CODE$$EXTERNAL$FUNCTION$HOSTGETSAMPLERATE=\"_JovraTrackerHostGetSampleRate@0\")",
              ".public(CODE$3$$FUNCTION$F=\"_JOVRATRACKER_CODE_3_FUNCTION_F@8\")",
              ".public(CODE$3$$GLOBALVARS$V=\"VV\")"}));

  const TCompiled memory = CompileSource("external function HostGetValue(Slot as integer) as integer\n");
  // In memory mode an external function gets no quoted link name, and it still sits between
  // function markers.
  EXPECT_TRUE(ContainsInOrder(memory.Lines, {"// ==== Begin of the function \"HOSTGETVALUE\" ==== ",
                                             ".external(CODE$FUNCTION$HOSTGETVALUE)",
                                             "// ====  End of the function \"HOSTGETVALUE\" ==== "}));
}

TEST(CompileOutput, ConstantPool) {
  TOstirCompileContext context;
  // Unit 2 appears in every pool label as CODE$2$$CONSTANT$n.
  OstirStartContext(context, "", 2, "");
  std::string a, b, c, d;
  OstirEmitConstantPool(context, 4, 0xBF800000u, a);
  OstirEmitConstantPool(context, 8, 0xBF800000u, b);
  OstirEmitConstantPool(context, 4, 0xBF800000u, c);
  OstirEmitConstantPool(context, 8, 0x3FF0000000000000ull, d);
  EXPECT_EQ(a, "CODE$2$$CONSTANT$0");
  EXPECT_EQ(b, "CODE$2$$CONSTANT$1");
  EXPECT_EQ(c, a);
  // The same size and bits reuse the first label. The same bits at 8 bytes are a new entry,
  // written as a zero-extended dq. Each entry is aligned to its own size.
  EXPECT_EQ(context.PoolLines,
            (std::vector<std::string>{".align(4)", "CODE$2$$CONSTANT$0: dd 0xBF800000", ".align(8)",
                                      "CODE$2$$CONSTANT$1: dq 0x00000000BF800000", ".align(8)",
                                      "CODE$2$$CONSTANT$2: dq 0x3FF0000000000000"}));
}
