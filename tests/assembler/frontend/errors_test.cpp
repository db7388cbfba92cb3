/*
 * Checks the first error the parser reports for many malformed sources, each tied to a line and
 * column. It also checks how errors are located for defines and macros, and that only the first
 * error is kept while warnings accumulate. Table cases go through FirstError, which parses a
 * string and strips the trailing CRLF; the expected text is the shared location prefix followed by
 * each row's suffix. The other tests drive a TAssembler directly to cover unreadable paths, NUL
 * bytes, runaway macro expansion and the rules for recording errors and warnings.
 */
#include <gtest/gtest.h>

#include "tests/assembler/frontend/frontend_harness.h"

namespace {

// One table row: a source, and the expected error text that follows the shared prefix, beginning
// with its (line,column).
struct TErrorCase {
  const char* Source;
  const char* Error;  // without "Error(unknown)[?]"
};

// Each source records exactly this first error at this line and column (the
// column counts the characters of the line read so far).
const TErrorCase ErrorCases[] = {
    // Statements.
    {"nop\n}", "(2,1): \"}\" outside group"},
    {"{ nop", "(2,0): Group syntax error"},
    {"db 1 2", "(1,6): Line end expected"},
    {"ret 1, 2", "(1,8): Invalid combination of opcode and operands"},
    {"x: nop\nx: nop", "(2,3): Symbol already defined"},
    {"o16 o32 nop", "(1,8): Conflicting opcode size specifications"},
    {"lock foo ; c", "(1,9): Prefixes at non-opcode not allowed"},
    {"fs nop", "(1,4): Segment register prefix syntax error"},
    {"fs: gs: nop", "(1,8): Too many segment registers"},
    {"rep repne movsb", "(1,10): Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix"},
    {"#", "(1,1): Unknown character"},
    {"!foo 1", "(1,5): Invalid control keyword"},
    {".else 1", "(1,6): Invalid keyword"},
    {"!error \"boom\"", "(2,0): boom"},
    {"x dword ; c", "(1,8): Only allowed in struct"},
    {"!set 5", "(1,6): Symbol expected"},
    // EQU on a name that already means something.
    {"x equ 1\nx equ 2", "(2,6): Symbol already defined"},
    {"x:\nx equ 1", "(2,6): Symbol already defined"},
    {"x = 1\nx equ 2", "(2,6): Symbol already defined"},
    // Literals.
    {"db 1F ; c", "(1,6): Invalid digit in number"},
    {"db 0x1G ; c", "(1,8): Syntax error"},
    {"db 129q ; c", "(1,8): Invalid digit in number"},
    {"db 0BEh ;", "(1,8): Syntax error"},
    {"db 'abc", "(2,0): Unterminated string"},
    {"db \"a\\1234\"", "(1,10): Syntax error"},
    {"db \"\\xZ1\"", "(1,7): Syntax error"},
    {"dd 0p1234 ; c", "(1,10): Packed BCD isn't allowed in this case"},
    {"dd too.long ; c", "(1,12): User defined symbol expected"},
    // Expressions.
    {"db 1 + ) ; c", "(1,8): Expression syntax error"},
    {"db (1 + 2 ; c", "(1,11): Expression syntax error"},
    {"db 1 ? 2 ; c", "(1,10): Short IF syntax error"},
    {"mov eax, eax:5 ; c", "(1,14): Invalid segment register"},
    {"db __parameter__(x) ; c", "(1,20): longint constant expected"},
    // Operands.
    {"mov eax, [eax*ebx] ; c", "(1,20): Invalid mod/rm"},
    {"mov eax, [eax+ebx+ecx] ; c", "(1,24): Too many registers"},
    {"mov eax, es:fs:[eax] ; c", "(1,22): Too many segment registers"},
    {"vaddps zmm0{k9}, zmm1, zmm2", "(1,16): Unknown decorator \"k9\""},
    {"vaddps zmm0{}, zmm1, zmm2", "(1,14): Decorator is empty"},
    {"vaddps zmm0{k1, zmm1, zmm2", "(2,0): Decorator syntax error"},
    {"mov rax, [rip+eax] ; c", "(1,20): RIP register can't combined with other registers"},
    // Directives.
    {".cpu(pentium9) ; c", "(1,14): Unknown CPU level"},
    {".target(vax)", "(1,12): Unknown target file format"},
    {".align 4", "(1,8): \"(\" expected"},
    {".default(rel, far)", "(1,18): REL, ABS, BND or NOBND expected"},
    {".include(\"/nonexistent/x.asm\")", "(1,30): File not found"},
    {".incbin(\"/nonexistent/x.bin\")", "(1,29): File not found"},
    {".bits(17)", "(1,9): Invalid bits"},
    // Limits that keep bad source from hanging or exhausting memory.
    {"times 100000000 nop", "(1,17): Repeat count too large"},
    {"resb 0x7fffffffffff ; c", "(1,21): Reservation too large"},
    {"dq 0x7fffffffffff dup (?) ; c", "(1,25): Reservation too large"},
    {"!while (1) { }", "(1,11): Too many loop passes"},
    {"!repeat (1000000) { }", "(1,18): Too many loop passes"},
    {".repeat (1000000) { }", "(1,19): Too many loop passes"},
    // Macros.
    {".macro(m2)(a, b) {\nnop\n}\nm2 1", "(5,0): Macro parameter count doesn't match"},
    {".macro(e)(a) {\ndb #1\n}", "(4,0): Stringify operator can be applied only to parameters"},
    {".macro(d) {\n!local a, a\n}", "(4,0): Duplicate local"},
    {"k = 1\n.unmacro(k)", "(2,11): \"k\" is not a macro"},
    {".macro(m)(a, b", "(2,0): Macro syntax error"},
    {".define(d) {1}", "(1,12): Defines must be single-line"},
    {"!if (1) { db 1 } db 2", "(1,20): Syntax error"},
    {"!if (undefined_thing) { }", "(1,23): Symbol not found"},
};

// Rebuilds the full text for each row and prints the source on failure, so a failing row can be
// told apart.
TEST(AssemblerFrontEndErrors, FirstErrorWithPosition) {
  for (const TErrorCase& c : ErrorCases) {
    std::string want = "Error(unknown)[?]";
    want += c.Error;
    EXPECT_EQ(FirstError(c.Source), want) << c.Source;
  }
}

// A directory path is not a readable file, so include, incbin and a direct ParseFile all report
// File not found.
TEST(AssemblerFrontEndErrors, UnreadableFilesAreErrors) {
  // Column 16 is the end of the 16-character line, and 15 for the shorter incbin line.
  EXPECT_EQ(FirstError(".include(\"/tmp\")"), "Error(unknown)[?](1,16): File not found");
  EXPECT_EQ(FirstError(".incbin(\"/tmp\")"), "Error(unknown)[?](1,15): File not found");
  TAssembler direct;
  direct.ParseFile("/tmp");
  EXPECT_EQ(direct.ErrorText, "Error(unknown)[?](1,0): File not found\r\n");
}

TEST(AssemblerFrontEndErrors, NulByteIsAnErrorNotTheEnd) {
  EXPECT_EQ(FirstError(std::string("db 1\n\0db 2", 10)), "Error(unknown)[?](2,1): Null character in source text");
}

TEST(AssemblerFrontEndErrors, InfiniteMacroExpansionStops) {
  // Each level doubles the text; the job's expansion budget ends it.
  std::string source;
  // Defines m0 to m39: m0 emits one byte and each later macro calls the one before it twice, so
  // m39 would expand to 2^39 data lines unless the budget stops it.
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::to_string(i), inner = std::to_string(i - 1);
    source += ".macro(m";
    source += name;
    source += ") {\n";
    if (i == 0) {
      source += "db 0\n";
    } else {
      for (int k = 0; k < 2; ++k) {
        source += 'm';
        source += inner;
        source += '\n';
      }
    }
    source += "}\n";
  }
  // Only this call starts any expansion; the definitions alone expand nothing.
  source += "m39\n";
  const std::string error = FirstError(source);
  // Only the message is required; the position where the budget runs out is left open.
  EXPECT_NE(error.find("Macro expansion too large"), std::string::npos) << error;
  // A macro that calls itself ends at the nesting limit, inside its own body.
  EXPECT_EQ(FirstError(".macro(r) {\nr\n}\nr"), "Error(macro)[R](1,0): Nesting too deep");
}

TEST(AssemblerFrontEndErrors, LocationForms) {
  TAssembler defines;
  // Errors during ParseDefines are located as "(defines)" with no bracketed name, and column 4
  // follows the four characters of "db )".
  defines.ParseDefines("db 1\ndb 2\ndb )");
  EXPECT_EQ(defines.ErrorText, "Error(defines)(3,4): Expression syntax error\r\n");

  TAssembler macro;
  // An error inside a macro body names the macro, in upper case, in the location.
  macro.ParseString(".macro(bad) {\ndb 1\ndb )\n}\nbad");
  EXPECT_EQ(macro.ErrorText, "Error(macro)[BAD](3,4): Expression syntax error\r\n");
}

TEST(AssemblerFrontEndErrors, OnlyTheFirstErrorIsKeptWarningsAccumulate) {
  TAssembler assembler;
  // Code 9 becomes the recorded error; the later code 10 is dropped.
  assembler.AddError(9);
  assembler.AddError(10);
  // Warnings append in call order, and a code given an amount gets "(Overhead: n)" after its
  // message.
  assembler.AddWarning("w1");
  assembler.AddWarningCode(0, 5);
  EXPECT_EQ(assembler.ErrorText, "Error(unknown)[?](1,0): Symbol not found\r\n");
  EXPECT_EQ(assembler.WarningText,
            "Warning(unknown)[?](1,0): w1\r\nWarning(unknown)[?](1,0): Invalid byte value range (Overhead: 5)\r\n");
  // With an error already recorded, parsing leaves FirstCode null even for valid source.
  assembler.ParseString("db 1");
  EXPECT_EQ(assembler.FirstCode, nullptr);

  TAssembler outside;
  // A code without message text still sets HasError and writes the location with an empty message.
  outside.AddError(75);
  EXPECT_TRUE(outside.HasError);
  EXPECT_EQ(outside.ErrorText, "Error(unknown)[?](1,0): \r\n");
  TAssembler range;
  // The second argument is printed as the overhead after the message.
  range.AddError(42, 7);
  EXPECT_EQ(range.ErrorText, "Error(unknown)[?](1,0): Invalid word value range (Overhead: 7)\r\n");
}

}  // namespace
