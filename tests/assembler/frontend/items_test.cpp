/*
 * Checks the items, symbols and assembler state that parsing leaves behind, with instructions left
 * unencoded. TParsed parses a source, requires it to be error-free and collects its top-level
 * items. ConstantOf requires an expression that has folded into a single constant node before
 * reading its value. The tests cover defaults, source stripping, labels and equates, data and
 * repetition items, memory-operand decomposition, immediate size classes, EVEX decorators,
 * directives, structures and imports, the keyword trie and the byte emitters.
 */
#include <gtest/gtest.h>

#include "assembler/source_parser.h"
#include "tests/assembler/frontend/frontend_harness.h"

namespace {

struct TParsed {
  // Any parse error fails the test with the source printed, so later mismatches trace back to it.
  explicit TParsed(const std::string& source) {
    assembler.ParseString(source);
    EXPECT_EQ(assembler.ErrorText, "") << source;
    items = TopItems(assembler);
  }
  TAssembler assembler;
  std::vector<const TCode*> items;
};

// Operation 'x' marks a folded constant; a missing tree records the failure and returns -1.
int64_t ConstantOf(const TAssemblerExpression* tree) {
  EXPECT_NE(tree, nullptr);
  if (tree == nullptr) return -1;
  EXPECT_EQ(tree->Operation, 'x');
  return IntegerToInt64(tree->Value.IntegerValue);
}

TEST(AssemblerFrontEndItems, DefaultsAfterCreate) {
  TAssembler a;
  EXPECT_EQ(a.Target, ttRUNTIME);
  EXPECT_EQ(a.Bits, 32);
  EXPECT_EQ(a.CPULevel, 0x6F);
  EXPECT_EQ(a.EndPosition, -1);
  EXPECT_EQ(a.TargetParameters[tpSTACK], 0xFFFF);
  EXPECT_EQ(a.TargetParameters[tpTYPE], 1);
  EXPECT_EQ(a.TargetParameters[tpCHARACTERISTICS], 0x30F);
  // Empty source produces no items at all and no error.
  a.ParseString("");
  EXPECT_EQ(a.FirstCode, nullptr);
  EXPECT_FALSE(a.HasError);
}

TEST(AssemblerFrontEndItems, SourceStripping) {
  using V = std::vector<std::string>;
  EXPECT_EQ(TSourceParser::StripSource("a/* x\ny */b"), (V{"a    ", "    b"}));
  EXPECT_EQ(TSourceParser::StripSource("// only"), V{});
  // A UTF-8 byte-order mark is dropped, and CRLF, a lone LF and a lone CR each end a line.
  EXPECT_EQ(TSourceParser::StripSource("\xEF\xBB\xBFx\r\ny\rz"), (V{"x", "y", "z"}));
  // Comment markers inside a string with an escaped quote survive; the line comment is cut,
  // leaving the space before it.
  EXPECT_EQ(TSourceParser::StripSource("db \"//\\\"\" // c"), V{"db \"//\\\"\" "});
  TParsed p("/* one\ntwo */ x: nop");
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0]->Line, 2);
  EXPECT_EQ(p.items[1]->Kind, ckInstruction);
}

TEST(AssemblerFrontEndItems, LabelsLocalsAndConstants) {
  // A local label after a label is stored as MAIN@LOOP, and constants fold at parse time: x is 5,
  // so the condition becomes 1 and db y becomes 10.
  TParsed p("main: @loop: dec eax\nx = 2 + 3\ny equ x * 2\n!if (x == 5) { db y }");
  TSymbolTreeLinkType kind;
  int32_t number = 0;
  ASSERT_TRUE(p.assembler.UserSymbolTree.Find("MAIN@LOOP", kind, number));
  EXPECT_EQ(p.assembler.UserSymbols.Get(number)->Kind, skLabel);
  ASSERT_EQ(p.items.size(), 6u);
  EXPECT_EQ(p.items[0]->Kind, ckLabel);
  EXPECT_EQ(p.items[1]->Kind, ckLabel);
  EXPECT_EQ(p.items[1]->SymbolNumber, number);
  EXPECT_EQ(p.items[2]->Kind, ckInstruction);
  EXPECT_EQ(p.items[3]->Kind, ckConstant);
  EXPECT_EQ(p.items[4]->Kind, ckConstant);
  ASSERT_TRUE(p.assembler.UserSymbolTree.Find("Y", kind, number));
  EXPECT_EQ(p.assembler.UserSymbols.Get(number)->Kind, skEquate);
  const TCode* block = p.items[5];
  EXPECT_EQ(block->Kind, ckIf);
  EXPECT_EQ(ConstantOf(block->Expression.get()), 1);
  ASSERT_EQ(CountChain(block->FirstChild), 1);
  EXPECT_EQ(ConstantOf(block->FirstChild->Expression.get()), 10);
}

TEST(AssemblerFrontEndItems, DataReservationsAndRepetitions) {
  TParsed p("db 1, 2, 3\ndd 5 dup (?)\ndw 3 dup (7)\nrest 2\ntimes 4 nop\ndb 1 [2]\ndstr \"ab\"\ndwstr \"\\u00e9\"");
  ASSERT_EQ(p.items.size(), 10u);
  // "db 1, 2, 3" makes one data item per value, each with unit size 1.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.items[i]->Kind, ckData);
    EXPECT_EQ(p.items[i]->Value, 1);
  }
  EXPECT_EQ(p.items[3]->Kind, ckReserve);
  // "dd 5 dup (?)" becomes a reservation with unit size 4.
  EXPECT_EQ(p.items[3]->Value, 4);
  EXPECT_EQ(p.items[4]->Kind, ckTimes);
  ASSERT_EQ(CountChain(p.items[4]->FirstChild), 1);
  EXPECT_EQ(p.items[4]->FirstChild->Kind, ckData);
  // "dw 3 dup (7)" becomes a times item whose data child points back to it through Parent.
  EXPECT_EQ(p.items[4]->FirstChild->Parent, p.items[4]);
  EXPECT_EQ(p.items[5]->Kind, ckReserve);
  EXPECT_EQ(p.items[5]->Value, 12);
  EXPECT_EQ(p.items[6]->Kind, ckTimes);
  ASSERT_EQ(CountChain(p.items[6]->FirstChild), 1);
  EXPECT_EQ(p.items[6]->FirstChild->Kind, ckInstruction);
  // The repeated nop is the first item of its own chain, so Previous is null.
  EXPECT_EQ(p.items[6]->FirstChild->Previous, nullptr);
  // The bracketed 2 of "db 1 [2]" is kept as a second expression.
  EXPECT_EQ(ConstantOf(p.items[7]->SecondExpression.get()), 2);
  EXPECT_EQ(p.items[8]->Data, "ab");
  EXPECT_EQ(p.items[9]->Data, std::string("\xE9\x00", 2));
}

TEST(AssemblerFrontEndItems, InstructionOperands) {
  TParsed p("fs: lock add dword [ebx+esi*4+8], 1\nmov eax, [esi*4+ebx]\nmov eax, [eax-eax+4]\n"
            "mov eax, [eax*2]\nmov ax, word [byte eax+4]");
  ASSERT_EQ(p.items.size(), 5u);
  const TInstruction& add = p.items[0]->Instruction;
  // The segment prefix and the lock prefix land in separate slots.
  EXPECT_EQ(add.Prefixes[psSegment], regFS);
  EXPECT_EQ(add.Prefixes[psLock], pcLOCK);
  ASSERT_EQ(add.OperandCount, 2);
  const TOperand& m = add.Operands[0];
  EXPECT_EQ(m.Type & ofMemoryAny, ofMemoryAny);
  EXPECT_EQ(m.Type & ofBits32, ofBits32);
  EXPECT_EQ(m.BaseRegister, regEBX);
  EXPECT_EQ(m.IndexRegister, regESI);
  // [ebx+esi*4+8] splits into base, index, scale and offset, with the scale and offset each folded
  // to a constant.
  EXPECT_EQ(ConstantOf(m.ScaleExpression), 4);
  EXPECT_EQ(ConstantOf(m.OffsetExpression), 8);
  EXPECT_EQ(m.HintType, 1);
  EXPECT_NE(add.Operands[1].Type & ofUnity, 0u);
  // In [esi*4+ebx] the scaled register becomes the index even though it comes first.
  const TOperand& swapped = p.items[1]->Instruction.Operands[1];
  EXPECT_EQ(swapped.BaseRegister, regEBX);
  EXPECT_EQ(swapped.IndexRegister, regESI);
  EXPECT_EQ(p.items[1]->Instruction.Operands[0].BaseRegister, regEAX);
  EXPECT_NE(p.items[1]->Instruction.Operands[0].Type & ofRegister, 0u);
  // eax-eax cancels out, leaving a plain offset operand with no registers.
  const TOperand& cancelled = p.items[2]->Instruction.Operands[1];
  EXPECT_EQ(cancelled.BaseRegister, regNone);
  EXPECT_EQ(cancelled.IndexRegister, regNone);
  EXPECT_NE(cancelled.Type & ofMemoryOffset, 0u);
  EXPECT_EQ(ConstantOf(cancelled.OffsetExpression), 4);
  const TOperand& indexOnly = p.items[3]->Instruction.Operands[1];
  // [eax*2] keeps eax as the index, with no base.
  EXPECT_EQ(indexOnly.HintType, 2);
  EXPECT_EQ(indexOnly.IndexRegister, regEAX);
  const TOperand& sized = p.items[4]->Instruction.Operands[1];
  // The byte override sets an 8-bit displacement, and the word override makes the operand 16-bit.
  EXPECT_EQ(sized.DisplacementSize, 8);
  EXPECT_EQ(sized.EAFlags & 3, 1);
  EXPECT_NE(sized.Type & ofBits16, 0u);
}

// A negative value is never an unsigned dword: "mov rax, -1" must not take
// the zero-extending 32-bit form.
TEST(AssemblerFrontEndItems, ImmediateClassesCheckBothBounds) {
  struct {
    const char* Value;
    TOperandFlags Want;
  } const cases[] = {
      {"1", ofUnity | ofSignedByteWord | ofSignedByteDWord | ofSignedDWord | ofUnsignedDWord},
      {"-1", ofSignedByteWord | ofSignedByteDWord | ofSignedDWord},
      {"0x80", ofSignedDWord | ofUnsignedDWord},
      {"0xFFFF", ofSignedByteWord | ofSignedDWord | ofUnsignedDWord},
      {"0xFFFFFFFF", ofSignedByteDWord | ofUnsignedDWord},
      {"0x80000000", ofUnsignedDWord},
      {"-0x80000000", ofSignedDWord},
      {"-0x80000001", 0},
      {"0x100000000", 0},
      {"0x100000001", 0},
      {"strict 1", ofUnity},
  };
  // Only these class bits are compared, so other flags on the operand do not matter.
  const TOperandFlags classes = ofUnity | ofSignedByteWord | ofSignedByteDWord | ofSignedDWord | ofUnsignedDWord;
  for (const auto& c : cases) {
    TParsed p(std::string("push ") + c.Value);
    ASSERT_EQ(p.items.size(), 1u);
    // Each class must hold for the value's sign as well as its size: 0xFFFFFFFF is an unsigned
    // dword and, as a 32-bit -1, a sign-extended byte, but never a signed dword.
    EXPECT_EQ(p.items[0]->Instruction.Operands[0].Type & classes, c.Want) << c.Value;
  }
}

TEST(AssemblerFrontEndItems, DecoratorsAndRipRelative) {
  TParsed p("vaddps zmm0{k1}{z}, zmm1, zmm2\nvaddps zmm0{k1,z}, zmm1, zmm2\nvaddps zmm0, zmm1, [eax]{1to16}\n"
            "vaddps zmm0, zmm1, zmm2{rz-sae}\n.bits(64)\nlea rax, [rip+x]\nx:");
  // At least six, because the lea must be item 5 and the directive and label may add items after
  // the decorated lines.
  ASSERT_GE(p.items.size(), 6u);
  EXPECT_EQ(p.items[0]->Instruction.Operands[0].Decorators, 0x11u);
  // {k1}{z} and {k1,z} must give the same decorator bits.
  EXPECT_EQ(p.items[1]->Instruction.Operands[0].Decorators, 0x11u);
  EXPECT_EQ(p.items[2]->Instruction.Operands[2].Decorators, 0xC20u);
  // The broadcast operand's index is recorded on the instruction.
  EXPECT_EQ(p.items[2]->Instruction.BroadcastOperand, 2);
  EXPECT_EQ(p.items[3]->Instruction.EvexRounding, 8);
  const TOperand& rip = p.items[5]->Instruction.Operands[1];
  // rip+x becomes RIP-relative addressing, with no base register and ExplicitRip set to -1.
  EXPECT_EQ(rip.ExplicitRip, -1);
  EXPECT_NE(rip.Type & ofRipRelative, 0u);
  EXPECT_EQ(rip.BaseRegister, regNone);
}

TEST(AssemblerFrontEndItems, DirectivesChangeStateAndMakeItems) {
  TParsed p(".cpu(486)\n.cpu(all)\n.target(tri32)\n.default(rel, bnd)\n.align(4)\n.end\n.org(16)\n.offset(16)");
  EXPECT_EQ(p.assembler.Target, ttTRI32);
  EXPECT_EQ(p.assembler.Bits, 32);
  EXPECT_EQ(p.assembler.DefaultFlags, 3);
  // Eight directives make seven items, because .default only changes state.
  ASSERT_EQ(p.items.size(), 7u);
  EXPECT_EQ(p.items[0]->Kind, ckCPU);
  EXPECT_EQ(p.items[0]->Value, 0x64);
  EXPECT_EQ(p.items[1]->Value, 0x6F);
  EXPECT_EQ(p.items[2]->Kind, ckBits);
  // .target(tri32) shows up as a bits item holding 32.
  EXPECT_EQ(p.items[2]->Value, 32);
  EXPECT_EQ(p.items[3]->Kind, ckAlign);
  EXPECT_EQ(p.items[4]->Kind, ckEnd);
  EXPECT_EQ(p.items[5]->Kind, ckOrigin);
  // .org and .offset with the same argument leave equal expression trees.
  EXPECT_TRUE(TreesEqual(p.items[5]->Expression.get(), p.items[6]->Expression.get()));

  TParsed omf(".target(omf32)\n.target(pe32) { subsystem = 3 }\n.default(abs)");
  // The later .target wins; the earlier omf32 still left a bits item of 16, and the pe32 block
  // adds a subsystem item.
  EXPECT_EQ(omf.assembler.Target, ttPEEXE32);
  EXPECT_EQ(omf.items[0]->Value, 16);
  ASSERT_EQ(omf.items.size(), 3u);
  EXPECT_EQ(omf.items[2]->Kind, ckTargetSubsystem);
  EXPECT_EQ(omf.assembler.TargetParameters[tpIMAGEBASE], 0x400000);
}

TEST(AssemblerFrontEndItems, StructuresSectionsAndSymbols) {
  TParsed p(".struct(S) { a dword\n b byte(4) }\n.section(\"text\", 1) { nop }\n.section(\"text\", 2) { nop }\n"
            ".external(ext = \"_ext\")\n.library(\"libm.so\") { sin = \"sin\" }\n.export(ext = \"e\")");
  TSymbolTreeLinkType kind;
  int32_t number = 0;
  ASSERT_TRUE(p.assembler.UserSymbolTree.Find("S.B", kind, number));
  EXPECT_EQ(p.assembler.UserSymbols.Get(number)->Kind, skStructureMember);
  // A structure member is stored as S.B with its offset as value: b follows one dword, so it sits
  // at 4.
  EXPECT_EQ(IntegerToInt64(p.assembler.UserSymbols.Get(number)->Value.IntegerValue), 4);
  // Two .section blocks with the same name share one section, whose flags expression combines 1
  // and 2 into 3.
  EXPECT_EQ(p.assembler.SectionCount(), 1);
  const TAssemblerExpression* flags = p.assembler.FirstSection->FlagsExpression.get();
  EXPECT_EQ(ConstantOf(flags), 3);
  ASSERT_TRUE(p.assembler.UserSymbolTree.Find("EXT", kind, number));
  EXPECT_EQ(p.assembler.UserSymbols.Get(number)->WrittenName, "_ext");
  EXPECT_TRUE(p.assembler.UserSymbols.Get(number)->External);
  ASSERT_EQ(p.assembler.Imports.size(), 1u);
  EXPECT_EQ(p.assembler.Imports[0]->Library->Name, "libm.so");
  ASSERT_EQ(p.assembler.Exports.size(), 1u);
  EXPECT_EQ(p.assembler.Exports[0]->Name, "e");
  // Neither call adds an entry to the lists.
  p.assembler.AddImport(-1, "other", "sin");
  p.assembler.AddExport(-1, "x");
  EXPECT_EQ(p.assembler.Imports.size(), 1u);
  EXPECT_EQ(p.assembler.Exports.size(), 1u);
}

TEST(AssemblerFrontEndItems, EntryPointsAndSymbolValues) {
  TAssembler a;
  a.RuntimeImage = 0x1000;
  a.DefineVariable("v", -5);
  EXPECT_EQ(a.Line, 1);
  EXPECT_EQ(a.Location, 0);
  a.ParseString("lab: db 0\nk = 1");
  ASSERT_EQ(a.ErrorText, "");
  // A label's value is offset by RuntimeImage; a constant and an unknown name both read as 0 here.
  EXPECT_EQ(a.GetSymbolValue("LAB"), 0x1000u);
  EXPECT_EQ(a.GetSymbolValue("K"), 0u);
  EXPECT_EQ(a.GetSymbolValue("NONE"), 0u);
  EXPECT_TRUE(a.IsSymbolDefined("V$VAR"));
  EXPECT_TRUE(a.IsSymbolDefined("V$CONST"));
  // The emitted bytes hold -5 twice as little-endian dwords, followed by the zero byte from "db
  // 0".
  EXPECT_EQ(HexBytes(EmitDataItems(a)), "FB FF FF FF FB FF FF FF 00");
}

TEST(AssemblerFrontEndItems, SymbolTrie) {
  TSymbolTree tree;
  // Add refuses an existing name unless the replace flag is true, and a prefix of a stored name is
  // not found.
  EXPECT_TRUE(tree.Add("MOV", stOPCODE, false, 1));
  EXPECT_TRUE(tree.Add("MOVS", stOPCODE, false, 2));
  TSymbolTreeLinkType kind;
  int32_t value = 0;
  EXPECT_FALSE(tree.Find("MO", kind, value));
  EXPECT_FALSE(tree.Add("MOV", stUSER, false, 9));
  ASSERT_TRUE(tree.Find("MOV", kind, value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(tree.Add("MOV", stUSER, true, 9));
  ASSERT_TRUE(tree.Find("MOV", kind, value));
  EXPECT_EQ(kind, stUSER);
  // An empty name is refused.
  EXPECT_FALSE(tree.Add("", stUSER, true, 1));
  TSymbolTree order;
  for (const char* name : {"B", "A", "C"}) order.Add(name, stUSER, false, 0);
  std::string levels;
  // Root-level siblings stay sorted by character whatever the insertion order.
  for (const TSymbolTreeNode* n = order.Root(); n != nullptr; n = n->Next) levels += static_cast<char>(n->Character);
  EXPECT_EQ(levels, "ABC");
  // Deleting MOVS leaves its prefix MOV in place.
  EXPECT_TRUE(tree.Delete("MOVS"));
  EXPECT_FALSE(tree.Find("MOVS", kind, value));
  EXPECT_TRUE(tree.Find("MOV", kind, value));
}

TEST(AssemblerFrontEndItems, PseudoOpsAreNeverShadowedByMnemonics) {
  TAssembler a;
  // Every template flagged as a pseudo-op must resolve to its own keyword index rather than to an
  // opcode of the same name; index 0 is skipped.
  for (int i = 1; i < KeywordTemplateCount; ++i) {
    if ((TKeywordTemplates[i].Kinds & (1u << kkPSEUDOOP)) == 0) continue;
    TSymbolTreeLinkType kind;
    int32_t value = 0;
    ASSERT_TRUE(a.KeywordTree.Find(TKeywordTemplates[i].Name, kind, value));
    EXPECT_EQ(kind, stKEYWORD) << TKeywordTemplates[i].Name;
    EXPECT_EQ(value, i);
  }
}

TEST(AssemblerFrontEndItems, ByteEmitters) {
  TAssembler a;
  a.Writing = true;
  // -1 fits a signed byte, so no warning.
  a.EmitByte(-1);
  EXPECT_FALSE(a.HasWarning);
  // Out-of-range values still write their low bytes (-129 as 7F, 256 as 00), each with a warning.
  a.EmitByte(-129);
  a.EmitByte(256);
  a.EmitWord(0x12345);
  a.EmitDWord(-1);
  EXPECT_EQ(HexBytes(a.CodeStream), "FF 7F 00 45 23 FF FF FF FF");
  EXPECT_EQ(a.WarningText,
            "Warning(unknown)[?](1,0): Invalid byte value range (Overhead: 129)\r\n"
            "Warning(unknown)[?](1,0): Invalid byte value range (Overhead: 1)\r\n"
            "Warning(unknown)[?](1,0): Invalid word value range (Overhead: 9030)\r\n");
  TAssembler end;
  end.Writing = true;
  end.EndPosition = 4;
  // With EndPosition 4, an 8-byte fill writes only 4 bytes, while Position still advances to 8.
  end.EmitFill(0xAA, 8);
  EXPECT_EQ(end.CodeStream.size(), 4u);
  EXPECT_EQ(end.Position, 8);
  TAssembler quiet;
  // With Writing off, a byte only advances Position: nothing reaches the stream and no range
  // warning is raised.
  quiet.EmitByte(999);
  EXPECT_EQ(quiet.Position, 1);
  EXPECT_FALSE(quiet.HasWarning);
  EXPECT_TRUE(quiet.CodeStream.empty());
  // Section lookup returns the existing section for a repeated name and tells names apart by case.
  EXPECT_EQ(quiet.FindOrAddSection("a"), quiet.FindOrAddSection("a"));
  EXPECT_NE(quiet.FindOrAddSection("a"), quiet.FindOrAddSection("A"));
}

}  // namespace
