#include <gtest/gtest.h>

#include "assembler/passes.h"
#include "tests/assembler/frontend/frontend_harness.h"

namespace {

// Assembles a flat binary through the parser, the passes and the writer.
std::vector<uint8_t> AssembleBin(TAssembler& assembler, const std::string& source) {
  assembler.Target = ttBIN;
  assembler.ParseString(source);
  std::vector<uint8_t> out;
  EXPECT_TRUE(WriteAssembly(assembler, out)) << source;
  EXPECT_EQ(assembler.ErrorText, "") << source;
  return out;
}

std::vector<uint8_t> AssembleBin(const std::string& source) {
  TAssembler assembler;
  return AssembleBin(assembler, source);
}

struct TNasmCase {
  const char* Ours;
  const char* Nasm;
};

// Structures against nasm's struc/endstruc: the structure symbol is the size
// (nasm's NAME_size), each member its offset.
const TNasmCase StructureCases[] = {
    // Constant sizes and counts.
    {".struct(S) { a dword\n b byte(6)\n c word\n d qword(2)\n e oword() }\ndd S, S.A, S.B, S.C, S.D, S.e",
     "struc S\n.a: resd 1\n.b: resb 6\n.c: resw 1\n.d: resq 2\n.e: reso 1\nendstruc\n"
     "dd S_size, S.a, S.b, S.c, S.d, S.e"},
    // A structure as a member type, with a count from a constant; two
    // structures one after the other.
    {"N = 3\n.struct(P) { x word; y word }\n.struct(R) { tl P\n br P(N)\n f byte\n g tword }\n"
     "dd P, R, P.X, P.Y, R.TL, R.BR, R.F, R.G",
     "N equ 3\nstruc P\n.x: resw 1\n.y: resw 1\nendstruc\nstruc R\n.tl: resb P_size\n.br: resb P_size*N\n"
     ".f: resb 1\n.g: rest 1\nendstruc\ndd P_size, R_size, P.x, P.y, R.tl, R.br, R.f, R.g"},
    // Uses of the size in code and data, one before the definition.
    {".use32\ndd S\n.struct(S) { a dword; b byte(3) }\ntimes S db 0xAA\nresb S * 2\nmov ecx, S\n"
     "mov eax, [ebx + S.B]\nlea ecx, [S * 4 + S.B]\ndb S.B",
     "bits 32\ndd S_size\nstruc S\n.a: resd 1\n.b: resb 3\nendstruc\ntimes S_size db 0xAA\nresb S_size * 2\n"
     "mov ecx, S_size\nmov eax, [ebx + S.b]\nlea ecx, [S_size * 4 + S.b]\ndb S.b"},
    // A count defined further on, as the difference of labels placed after
    // code whose length is the structure's size: it settles over the passes.
    {".struct(S) { a dword; b byte(N); c word }\ntimes S db 0xEE\nlo: db 1, 2, 3, 4, 5\nhi:\ndd S, S.B, S.C\n"
     "N equ hi - lo",
     "struc S\n.a: resd 1\n.b: resb 5\n.c: resw 1\nendstruc\ntimes S_size db 0xEE\ndb 1, 2, 3, 4, 5\n"
     "dd S_size, S.b, S.c"},
    // A constant assigned after the structure, and a member named like a
    // constant outside it.
    {"a = 9\n.struct(T) { a byte(M)\n b dword }\ndd T, T.B, a\nM = 7",
     "struc T\n.a: resb 7\n.b: resd 1\nendstruc\ndd T_size, T.b, 9"},
};

TEST(AssemblerStructures, OffsetsAndSizesMatchNasm) {
  for (const TNasmCase& c : StructureCases) EXPECT_EQ(HexBytes(AssembleBin(c.Ours)), HexBytes(NasmBytes(c.Nasm))) << c.Ours;
}

TEST(AssemblerStructures, MembersSettleInThePasses) {
  // Before the passes the count is not known yet; afterwards every member
  // and the size hold the settled values.
  TAssembler assembler;
  assembler.ParseString(".struct(S) { a word; b byte(N); c dword }\nN equ hi - lo\nlo: resb 6\nhi:");
  TSymbolTreeLinkType kind;
  int32_t c = 0, s = 0;
  ASSERT_TRUE(assembler.UserSymbolTree.Find("S.C", kind, c));
  ASSERT_TRUE(assembler.UserSymbolTree.Find("S", kind, s));
  EXPECT_EQ(IntegerToInt64(assembler.UserSymbols.Get(c)->Value.IntegerValue), 2);
  TPassDriver driver(assembler);
  ASSERT_TRUE(driver.RunPasses()) << assembler.ErrorText;
  EXPECT_EQ(IntegerToInt64(assembler.UserSymbols.Get(c)->Value.IntegerValue), 8);
  EXPECT_EQ(IntegerToInt64(assembler.UserSymbols.Get(s)->Value.IntegerValue), 12);
}

TEST(AssemblerStructures, Faults) {
  const std::pair<const char*, const char*> cases[] = {
      {".struct(S) { a dword\n a byte }", "Error(unknown)[?](2,8): Symbol already defined\r\n"},
      {".struct(S) { a byte(\"x\" + 1.5) }\ndd S", "Error(unknown)[?](1,14): Structure member size must be an integer\r\n"},
      {".struct(S) { a byte(missing) }\ndd S", "Error(unknown)[?](1,14): Symbol not found\r\n"},
  };
  for (const auto& [source, error] : cases) {
    TAssembler assembler;
    assembler.Target = ttBIN;
    assembler.ParseString(source);
    std::vector<uint8_t> out;
    if (!assembler.HasError) {
      EXPECT_FALSE(WriteAssembly(assembler, out)) << source;
    }
    EXPECT_EQ(assembler.ErrorText, error) << source;
  }
}

TEST(AssemblerTargetParameters, SetInEveryPass) {
  TAssembler assembler;
  assembler.Target = ttCOFF32;
  assembler.ParseString(
      ".target(coff32) { stack = e - s + 0x100; heap = HEAPSIZE\n subsystem = 3; type = 2 }\n"
      ".section(\".text\", 0x60000020) { s: nop; nop; nop; e: }\nHEAPSIZE equ 0x8000");
  ASSERT_EQ(assembler.ErrorText, "");
  std::vector<uint8_t> out;
  ASSERT_TRUE(WriteAssembly(assembler, out)) << assembler.ErrorText;
  const int64_t* p = assembler.TargetParameters;
  EXPECT_EQ(p[tpSTACK], 0x103);
  EXPECT_EQ(p[tpHEAP], 0x8000);
  EXPECT_EQ(p[tpSUBSYSTEM], 3);
  EXPECT_EQ(p[tpTYPE], 2);
  // What the group does not name keeps the format's values.
  EXPECT_EQ(p[tpIMAGEBASE], 0x400000);
  EXPECT_EQ(p[tpCODEBASE], 0x1000);
  EXPECT_EQ(p[tpSIZEOFSTACKRESERVE], 0x100000);

  TAssembler pe;
  pe.ParseString(".target(pe64) { characteristics = 0x22; dllcharacteristics = 0x140; imagebase = 0x10000\n"
                 "codebase = 0x2000; sizeofstackreserve = 1 << 21; sizeofstackcommit = 0x3000\n"
                 "sizeofheapreserve = 0x200000; sizeofheapcommit = 0x4000 }\nnop");
  ASSERT_EQ(pe.ErrorText, "");
  TPassDriver driver(pe);
  ASSERT_TRUE(driver.RunPasses()) << pe.ErrorText;
  const int64_t expected[] = {0x1000000, 0x4000000, 0x10000, 0x2000, 2, 0x22, 0x140, 1 << 21, 0x3000, 0x200000, 0x4000, 1};
  for (int k = 0; k < TargetParameterCount; ++k) EXPECT_EQ(pe.TargetParameters[k], expected[k]) << k;
}

// Quoted text standing alone as a data value is text, padded with zeros to
// whole elements; a character constant inside an expression stays a number.
TEST(AssemblerDataStrings, QuotedTextMatchesNasm) {
  const TNasmCase cases[] = {
      {"dw 'abc'\ndd \"ab\"\ndq 'abcdefghi'", nullptr},
      {"dw 'a', 'abcd', \"xyz\", 7\ndd 'abcde', 1\ndb 'abc', 0, ''\ndd ''", nullptr},
      {"dw 3 dup ('xyz')\ndd 2 dup (\"q\")", "times 3 dw 'xyz'\ntimes 2 dd 'q'"},
      {"dt 'ab'\ndo 'abc'\ndy 'x'", nullptr},
      {"dw 'a,b', 'c;d'\ndw ' '", nullptr},
      {"db 'a' + 1, ('b')\ndw 'c' - 1", "db 'b', 'b'\ndw 'b'"},
  };
  for (const TNasmCase& c : cases) {
    const std::string nasm = c.Nasm != nullptr ? c.Nasm : c.Ours;
    EXPECT_EQ(HexBytes(AssembleBin(c.Ours)), HexBytes(NasmBytes(nasm))) << c.Ours;
  }
}

}  // namespace
