/*
 * Checks the generated instruction, register, keyword and prefix tables against the rules the
 * encoder and parser depend on. Three small helpers decode a template's byte-code program.
 * CarriedBytes gives how many literal bytes follow each code, and OperandsOf gives which operand
 * numbers a code names. HasHLECode uses the carried-byte counts to step code by code. The tests
 * pin table sizes and the empty entries at index 0. They also check that the mnemonic index is
 * sorted with contiguous template groups, that every program decodes cleanly, and that hand-worked
 * database rows match the templates FindRow locates.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "assembler/instruction_table.h"

namespace {

// Bytes that each byte code carries after itself, or -1 for a code the
// encoder does not know.
int CarriedBytes(uint8_t code) {
  // Codes 01 to 04 carry that many literal bytes, as in {01, 0x89, ...} where 01 carries the
  // single opcode byte 0x89.
  if (code >= 01 && code <= 04) return code;
  // In the range 05 to 0177, only 010 to 013, 0172 and 0173 carry a byte; in {0321, 010, 0xB8,
  // 041} the 010 carries 0xB8. The rest of the range, including the extension codes 05 to 07,
  // carries nothing.
  if (code >= 05 && code <= 0177) return (code >= 010 && code <= 013) || code == 0172 || code == 0173 ? 1 : 0;
  if (code >= 0200 && code <= 0237) return 0;
  // EVEX codes carry three bytes, as 0241 followed by 0x01, 0x08, 0xC1 in the AVX-512 rows.
  if ((code >= 0240 && code <= 0243) || code == 0250) return 3;
  if (code >= 0254 && code <= 0257) return 0;
  // VEX codes carry two bytes, as 0261 followed by 0x01, 0x20.
  if ((code >= 0260 && code <= 0263) || code == 0270) return 2;
  if (code >= 0271 && code <= 0277) return 0;
  if (code == 0310 || code == 0311 || code == 0313 || code == 0320 || code == 0321 || code == 0323 ||
      code == 0324 || code == 0325 || code == 0332 || code == 0333 || code == 0334 || code == 0336 ||
      code == 0337 || code == 0341 || code == 0361 || code == 0370 || code == 0371 || code == 0373 ||
      (code >= 0374 && code <= 0376))
    return 0;
  if (code == 0330) return 1;
  // -1 marks a code outside every range above; EveryProgramIsWellFormed fails on it.
  return -1;
}

// The operand numbers a byte code refers to (with the extension in front).
std::vector<int> OperandsOf(uint8_t code, int extension) {
  // n comes from the low two bits and a from bits 3 and 4. Each gains 4 when its bit in the
  // extension set by a preceding 05 to 07 code is on. For 0120, n = 0 and a = (0120 >> 3) & 3 = 2,
  // giving operands 0 and 2.
  const int n = (code & 3) + ((extension & 1) ? 4 : 0);
  const int a = ((code >> 3) & 3) + ((extension & 2) ? 4 : 0);
  if ((code >= 010 && code <= 0177 && code != 0172 && code != 0173) || (code >= 0240 && code <= 0243) ||
      (code >= 0254 && code <= 0263) || (code >= 0274 && code <= 0277)) {
    // Codes 0100 to 0137 name two operands, e.g. 0101 gives {1, 0}; the other listed ranges name
    // only n.
    if (code >= 0100 && code <= 0137) return {n, a};
    return {n};
  }
  // 0200 to 0237 name only the a operand, so 0200 names operand 0.
  if (code >= 0200 && code <= 0237) return {a};
  return {};
}

// Steps over each code's carried bytes so payload bytes are never read as codes. It is called only
// after the loop in EveryProgramIsWellFormed has asserted every code known, since an unknown code
// would add 0 to i and never advance.
bool HasHLECode(const TInstructionTemplate& t) {
  for (int i = 0; i < t.CodeLength;) {
    const uint8_t code = t.Code[i];
    if (code >= 0271 && code <= 0273) return true;
    i += 1 + CarriedBytes(code);
  }
  return false;
}

// Index 0 of every table is an empty entry, so an index of 0 can mean none, as FindRow's return of
// 0 does.
TEST(InstructionTables, ShapesAndPlaceholders) {
  EXPECT_EQ(RegisterTemplateCount, 242);
  EXPECT_EQ(KeywordTemplateCount, 131);
  EXPECT_EQ(PrefixTemplateCount, 23);
  EXPECT_STREQ(TOpcodeTemplates[1].Name, "AAA");
  EXPECT_STREQ(TOpcodeTemplates[OpcodeTemplateCount - 1].Name, "XTEST");

  const TInstructionTemplate& empty = TInstructionTemplates[0];
  EXPECT_STREQ(empty.Name, "");
  EXPECT_EQ(empty.OperandCount, 0);
  EXPECT_EQ(empty.CodeLength, 0);
  EXPECT_EQ(empty.Opcode, 0);
  EXPECT_EQ(empty.InstructionFlags.Words[0] | empty.InstructionFlags.Words[1], 0u);
  EXPECT_STREQ(TOpcodeTemplates[0].Name, "");
  // FirstTemplate -1 with LastTemplate -2 makes a first-to-last loop over the placeholder run
  // execute zero times.
  EXPECT_EQ(TOpcodeTemplates[0].FirstTemplate, -1);
  EXPECT_EQ(TOpcodeTemplates[0].LastTemplate, -2);
  EXPECT_STREQ(TRegisterTemplates[0].Name, "");
  EXPECT_EQ(TRegisterTemplates[0].RegisterFlags, 0u);
  EXPECT_STREQ(TKeywordTemplates[0].Name, "");
  EXPECT_STREQ(TPrefixTemplates[0].Name, "");
  EXPECT_EQ(PrefixTemplateCodes[0], pcNone);
}

// next tracks where the following mnemonic's run must begin. Ending at InstructionTemplateCount
// proves the runs cover every template from 1 with no gaps or overlaps.
TEST(InstructionTables, MnemonicIndexIsSortedAndGroupsAreContiguous) {
  int next = 1;
  for (int op = 1; op < OpcodeTemplateCount; ++op) {
    const TOpcodeTemplate& entry = TOpcodeTemplates[op];
    if (op > 1) {
      // Requiring strcmp below 0, not at most 0, also rejects two entries with the same name.
      EXPECT_LT(std::strcmp(TOpcodeTemplates[op - 1].Name, entry.Name), 0) << entry.Name;
    }
    ASSERT_EQ(entry.FirstTemplate, next) << entry.Name;
    ASSERT_LE(entry.FirstTemplate, entry.LastTemplate) << entry.Name;
    int most = 0;
    for (int t = entry.FirstTemplate; t <= entry.LastTemplate; ++t) {
      EXPECT_STREQ(TInstructionTemplates[t].Name, entry.Name);
      EXPECT_EQ(TInstructionTemplates[t].Opcode, op);
      most = std::max(most, TInstructionTemplates[t].OperandCount);
    }
    // MaxOperands must equal the largest OperandCount in the run, not merely bound it.
    EXPECT_EQ(entry.MaxOperands, most) << entry.Name;
    next = entry.LastTemplate + 1;
  }
  EXPECT_EQ(next, InstructionTemplateCount);
}

// Every program is one the encoder can run: known codes, carried bytes inside
// the program, operand numbers inside the template's operands, a VEX/EVEX code
// exactly when the flag says so, and the HLE bit exactly where no HLE code is.
TEST(InstructionTables, EveryProgramIsWellFormed) {
  // Template 0 is the empty placeholder and is skipped.
  for (int t = 1; t < InstructionTemplateCount; ++t) {
    const TInstructionTemplate& tp = TInstructionTemplates[t];
    SCOPED_TRACE(std::string(tp.Name) + " #" + std::to_string(t));
    ASSERT_GE(tp.CodeLength, 1);
    ASSERT_LE(tp.CodeLength, MaxCodeLength);
    ASSERT_GE(tp.OperandCount, 0);
    ASSERT_LE(tp.OperandCount, MaxOperands);
    // Bytes past CodeLength and operand flags past OperandCount must be zero, so the arrays hold
    // nothing beyond the program and its operands.
    for (int i = tp.CodeLength; i < MaxCodeLength; ++i) EXPECT_EQ(tp.Code[i], 0);
    for (int i = tp.OperandCount; i < MaxOperands; ++i) EXPECT_EQ(tp.OperandFlags[i], 0u);
    bool vex = false, evex = false;
    int extension = 0;
    for (int i = 0; i < tp.CodeLength;) {
      const uint8_t code = tp.Code[i];
      const int carried = CarriedBytes(code);
      ASSERT_GE(carried, 0) << "unknown code 0" << std::oct << int(code);
      // A code near the end of the program cannot claim bytes past CodeLength.
      ASSERT_LE(i + 1 + carried, tp.CodeLength);
      for (int operand : OperandsOf(code, extension)) EXPECT_LT(operand, tp.OperandCount);
      vex = vex || (code >= 0260 && code <= 0270);
      evex = evex || (code >= 0240 && code <= 0250);
      // An extension from codes 05 to 07 applies only to the very next code; any other code resets
      // it to 0.
      extension = code >= 05 && code <= 07 ? code & 3 : 0;
      i += 1 + carried;
    }
    EXPECT_EQ(vex, tp.InstructionFlags.Has(ifVEX));
    EXPECT_EQ(evex, tp.InstructionFlags.Has(ifEVEX));
    // EXPECT_NE makes ifNoHLE the exact negation of having an HLE code: it is set when no HLE code
    // is present and clear when one is.
    EXPECT_NE(HasHLECode(tp), tp.InstructionFlags.Has(ifNoHLE));
  }
}

struct TRegisterCase {
  TRegister Register;
  const char* Name;
  int Number;
};

// indices lists the enum values in the same order as cases, e.g. regR8B is 37 and encodes as 8.
// After the samples, every name must be unique, and Special must be 2 for K1 to K7 and 0 for every
// other register.
TEST(InstructionTables, RegisterOrderNumbersAndFlags) {
  const TRegisterCase cases[] = {
      {regAL, "AL", 0},     {regAH, "AH", 4},      {regRAX, "RAX", 0},     {regBH, "BH", 7},
      {regECX, "ECX", 1},   {regRDX, "RDX", 2},    {regSPL, "SPL", 4},     {regRDI, "RDI", 7},
      {regR8B, "R8B", 8},   {regR15, "R15", 15},   {regES, "ES", 0},       {regSEGR7, "SEGR7", 7},
      {regCR0, "CR0", 0},   {regDR15, "DR15", 15}, {regTR7, "TR7", 7},     {regST0, "ST0", 0},
      {regMM7, "MM7", 7},   {regXMM0, "XMM0", 0},  {regXMM31, "XMM31", 31}, {regYMM16, "YMM16", 16},
      {regZMM31, "ZMM31", 31}, {regK7, "K7", 7},   {regBND3, "BND3", 3},   {regRIP, "RIP", 0},
  };
  const int indices[] = {1, 2, 5, 7, 14, 20, 21, 36, 37, 68, 69, 76, 77, 108, 116, 117,
                         132, 133, 164, 181, 228, 236, 240, 241};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(int(cases[i].Register), indices[i]) << cases[i].Name;
    EXPECT_STREQ(TRegisterTemplates[cases[i].Register].Name, cases[i].Name);
    EXPECT_EQ(TRegisterTemplates[cases[i].Register].Number, cases[i].Number) << cases[i].Name;
  }
  std::set<std::string> names;
  for (int r = 1; r < RegisterTemplateCount; ++r) {
    // insert returns false in .second for a repeated name, so any duplicate fails here.
    EXPECT_TRUE(names.insert(TRegisterTemplates[r].Name).second) << TRegisterTemplates[r].Name;
    EXPECT_EQ(TRegisterTemplates[r].Special, r >= regK1 && r <= regK7 ? 2u : 0u) << TRegisterTemplates[r].Name;
  }
  EXPECT_EQ(TRegisterTemplates[regAL].RegisterFlags,
            ofRegister | ofRegMem | ofClassGPR | ofSubclass0 | ofBits8);
  EXPECT_EQ(TRegisterTemplates[regECX].RegisterFlags,
            ofRegister | ofRegMem | ofClassGPR | (1ull << 19) | (1ull << 22) | ofBits32);
  // XMM1 carries an extra bit 23 that XMM17 lacks; their other flag bits are the same.
  EXPECT_EQ(TRegisterTemplates[regXMM1].RegisterFlags, ofRegister | ofRegMem | ofClassXMM | (1ull << 23));
  EXPECT_EQ(TRegisterTemplates[regXMM17].RegisterFlags, ofRegister | ofRegMem | ofClassXMM);
  // CS's subclass bits are masked off, so only its register, class and size bits are compared.
  EXPECT_EQ(TRegisterTemplates[regCS].RegisterFlags & ~ofSubclassMask, ofRegister | ofClassSReg | ofBits16);
  // The operand parser gives memory references these fixed class bits.
  EXPECT_EQ(ofMemoryAny, 0x81F90Cu);
}

// The prefix table is checked two ways. Names must be strictly ascending, and each entry's code
// from PrefixTemplateCodes must index the same name in codeNames, which lists prefixes by code
// value.
TEST(InstructionTables, KeywordsAndPrefixes) {
  struct {
    TKeywordIndex Index;
    const char* Name;
    TKeywordKinds Kinds;
  } keywords[] = {
      {kwU_BASE, "__BASE__", 0x0020}, {kwU_VALUE, "__VALUE___", 0x0020}, {kwSTRICT, "STRICT", 0x0020},
      {kwDWORD, "DWORD", 0x0060},     {kwTIMES, "TIMES", 0x0080},         {kwIF, "IF", 0x0408},
      {kwOFFSET, "OFFSET", 0x0028},   {kwWHILE, "WHILE", 0x0008},         {kwDUP, "DUP", 0x0100},
      {kwEQU, "EQU", 0x0200},
  };
  for (const auto& k : keywords) {
    EXPECT_STREQ(TKeywordTemplates[k.Index].Name, k.Name);
    EXPECT_EQ(TKeywordTemplates[k.Index].Kinds, k.Kinds) << k.Name;
  }
  std::set<std::string> names;
  for (int k = 1; k < KeywordTemplateCount; ++k) {
    EXPECT_TRUE(names.insert(TKeywordTemplates[k].Name).second) << TKeywordTemplates[k].Name;
  }
  // Prefix slot codes in their fixed order; the table itself is alphabetical.
  const char* codeNames[] = {"", "A16", "A32", "A64", "ASP", "LOCK", "O16", "O32", "O64", "OSP", "REP", "REPE",
                             "REPNE", "REPNZ", "REPZ", "WAIT", "XACQUIRE", "XRELEASE", "BND", "NOBND", "EVEX",
                             "VEX3", "VEX2"};
  for (int p = 1; p < PrefixTemplateCount; ++p) {
    if (p > 1) {
      EXPECT_LT(std::strcmp(TPrefixTemplates[p - 1].Name, TPrefixTemplates[p].Name), 0);
    }
    // codeNames is indexed by slot code, so this ties each alphabetical entry to its code; an
    // entry named LOCK must carry code 5.
    EXPECT_STREQ(codeNames[PrefixTemplateCodes[p]], TPrefixTemplates[p].Name);
  }
}

// Rows of the database and the templates they must give, worked out by hand.
struct TRowCase {
  const char* Row;  // the database line
  const char* Name;
  std::vector<TOperandFlags> Operands;
  // One decorator value per operand, or empty when every operand's decorators are 0.
  std::vector<TDecoratorFlags> Decorators;
  std::vector<uint8_t> Code;
  // Instruction flag bits that must be set, then bits that must be clear; bits in neither list go
  // unchecked.
  std::vector<int> FlagsSet;
  std::vector<int> FlagsClear;
};

// Reg32 is Rm32 plus ofRegister, which is how a register-only operand class differs from a
// register-or-memory one.
const TOperandFlags Reg32 = ofRegister | ofRegMem | ofClassGPR | ofBits32;
const TOperandFlags Rm32 = ofRegMem | ofClassGPR | ofBits32;
const TOperandFlags Imm = ofImmediate;
const TOperandFlags Zmm = ofRegister | ofRegMem | ofClassZMM;
const TOperandFlags Xmm16 = ofRegister | ofRegMem | ofClassXMM | ofLow16;

// Returns the first template whose name, operand count, program bytes, operand flags and
// decorators all equal the row's, or 0 when none does. A 0 result is reported by the caller
// together with the database line.
int FindRow(const TRowCase& row) {
  for (int t = 1; t < InstructionTemplateCount; ++t) {
    const TInstructionTemplate& tp = TInstructionTemplates[t];
    if (std::strcmp(tp.Name, row.Name) != 0 || tp.OperandCount != int(row.Operands.size())) continue;
    if (std::vector<uint8_t>(tp.Code, tp.Code + tp.CodeLength) != row.Code) continue;
    bool same = true;
    for (size_t i = 0; i < row.Operands.size(); ++i) {
      same = same && tp.OperandFlags[i] == row.Operands[i] &&
             tp.DecoratorFlags[i] == (row.Decorators.empty() ? 0 : row.Decorators[i]);
    }
    if (same) return t;
  }
  return 0;
}

// The rows show how database encodings become programs. For example, "o32 89 /r" becomes 0321, 01,
// 0x89, 0101, where 0101 names operands 1 and 0. The hlexr, hlenl and hle markers add a leading
// 0271, 0272 or 0273.
TEST(InstructionTables, WellKnownRowsMatchTheDatabase) {
  const TDecoratorFlags maskZ = dfOpmaskMask | dfZeroing;
  const TDecoratorFlags b32er = dfBroadcast | dfBroadcast32 | dfRounding | dfSAE;
  const TRowCase rows[] = {
      {"MOV mem,reg32 [mr: hlexr o32 89 /r] 386,SM", "MOV", {ofMemory, Reg32}, {}, {0271, 0321, 01, 0x89, 0101},
       {ifSizeMatch, cpu386}, {ifNoHLE, ifLockable}},
      {"MOV reg32,imm [ri: o32 b8+r id] 386,SM", "MOV", {Reg32, Imm}, {}, {0321, 010, 0xB8, 041},
       {ifSizeMatch, ifNoHLE, cpu386}, {}},
      {"MOV mem_offs,reg_al [i-: a2 iwdq] 8086,SM,NOHLE", "MOV",
       {ofMemory | ofMemoryOffset, ofRegister | ofRegMem | ofClassGPR | ofAccumulator | ofBits8}, {}, {01, 0xA2, 044},
       {ifSizeMatch, ifNoHLE, cpu8086}, {}},
      {"MOV reg32,reg_creg [mr: rex.l 0f 20 /r] 386,PRIV,NOLONG", "MOV",
       {Reg32, ofRegister | ofClassCDT | ofControlRegister}, {}, {0334, 02, 0x0F, 0x20, 0101}, {ifNotLong, cpu386}, {}},
      {"ADD rm32,imm8 [mi: hle o32 83 /0 ib,s] 386,LOCK", "ADD", {Rm32, Imm | ofBits8}, {},
       {0273, 0321, 01, 0x83, 0200, 0275}, {ifLockable, cpu386}, {ifNoHLE, ifSizeMatch}},
      {"ADD reg_eax,sbytedword [mi: o32 83 /0 ib,s] 386,SM,ND", "ADD",
       {ofRegister | ofRegMem | ofClassGPR | ofAccumulator | ofBits32, Imm | ofSignedByteDWord}, {},
       {0321, 01, 0x83, 0200, 0275}, {ifSizeMatch, ifNoHLE}, {ifLockable}},
      {"ADD reg64,reg64 [rm: o64 03 /r] X86_64,LONG", "ADD",
       {ofRegister | ofRegMem | ofClassGPR | ofBits64, ofRegister | ofRegMem | ofClassGPR | ofBits64}, {},
       {0324, 01, 0x03, 0110}, {ifLongOnly, cpuX86_64}, {ifNotLong}},
      {"XCHG reg32,mem [rm: hlenl o32 87 /r] 386,SM,LOCK", "XCHG", {Reg32, ofMemory}, {}, {0272, 0321, 01, 0x87, 0110},
       {ifLockable}, {ifNoHLE}},
      {"JMP imm|short [i: eb rel8] 8086", "JMP", {Imm | ofShort}, {}, {01, 0xEB, 050}, {cpu8086}, {ifBND}},
      {"JMP imm [i: jmp8 eb rel8] 8086,ND", "JMP", {Imm}, {}, {0371, 01, 0xEB, 050}, {}, {}},
      {"JMP imm [i: odf e9 rel] 8086,BND", "JMP", {Imm}, {}, {01, 0xE9, 064}, {ifBND}, {}},
      {"JMP imm:imm [ji: odf ea iwd iw] 8086,NOLONG", "JMP", {Imm | ofColon, Imm}, {}, {01, 0xEA, 035, 030},
       {ifNotLong}, {}},
      {"JMP rm32 [m: o32 ff /4] 386,NOLONG,BND", "JMP", {Rm32}, {}, {0321, 01, 0xFF, 0204}, {ifNotLong, ifBND}, {}},
      {"Jcc imm [i: jcc8 70+c rel8] as JNZ", "JNZ", {Imm}, {}, {0370, 01, 0x75, 050}, {ifBND}, {}},
      {"Jcc imm [i: 71+c jlen e9 rel] as JGE", "JGE", {Imm}, {}, {01, 0x7C, 0373, 01, 0xE9, 064}, {}, {}},
      {"SETcc reg8 [m: 0f 90+c /0] as SETB", "SETB", {ofRegister | ofRegMem | ofClassGPR | ofBits8}, {},
       {02, 0x0F, 0x92, 0200}, {cpu386}, {}},
      {"VADDPS xmmreg,xmmreg*,xmmrm128 [rvm: vex.nds.128.0f 58 /r] AVX,SANDYBRIDGE", "VADDPS",
       {Xmm16, Xmm16, ofRegMem | ofClassXMM | ofLow16 | ofBits128}, {}, {0261, 0x01, 0x20, 01, 0x58, 0120},
       {ifVEX, cpuSandyBridge}, {ifEVEX}},
      {"VADDPS zmmreg|mask|z,zmmreg*,zmmrm512|b32|er [rvm:fv: evex.nds.512.0f.w0 58 /r] AVX512", "VADDPS",
       {Zmm, Zmm, ofRegMem | ofClassZMM | ofBits512}, {maskZ, 0, b32er}, {0241, 0x01, 0x08, 0xC1, 01, 0x58, 0120},
       {ifEVEX, cpuFuture}, {ifVEX}},
      {"the same row without the optional operand", "VADDPS", {Zmm, ofRegMem | ofClassZMM | ofBits512}, {maskZ, b32er},
       {0240, 0x01, 0x08, 0xC1, 01, 0x58, 0110}, {ifEVEX}, {}},
      {"VADDPD xmmreg|mask|z,xmmreg*,xmmrm128|b64 [rvm:fv: evex.nds.128.66.0f.w1 58 /r] AVX512VL", "VADDPD",
       {ofRegister | ofRegMem | ofClassXMM, ofRegister | ofRegMem | ofClassXMM, ofRegMem | ofClassXMM | ofBits128},
       {maskZ, 0, dfBroadcast | dfBroadcast64}, {0241, 0x01, 0x11, 0xC1, 01, 0x58, 0120}, {ifEVEX}, {}},
      {"VGATHERDPS xmmreg|mask,xmem32 [rm:t1s: vsibx evex.128.66.0f38.w0 92 /r]", "VGATHERDPS",
       {ofRegister | ofRegMem | ofClassXMM, ofMemory | ofXMMIndex | ofBits32}, {dfOpmaskMask, 0},
       {0374, 0250, 0x02, 0x01, 0xC6, 01, 0x92, 0110}, {ifEVEX}, {}},
  };
  for (const TRowCase& row : rows) {
    const int t = FindRow(row);
    ASSERT_NE(t, 0) << row.Row;
    for (int bit : row.FlagsSet) EXPECT_TRUE(TInstructionTemplates[t].InstructionFlags.Has(bit)) << row.Row << " bit " << bit;
    for (int bit : row.FlagsClear) EXPECT_FALSE(TInstructionTemplates[t].InstructionFlags.Has(bit)) << row.Row << " bit " << bit;
  }
}

// The first matching template wins, so within a mnemonic the short-jump form
// must come before the near form.
TEST(InstructionTables, ShorterEncodingsComeFirst) {
  // The run is scanned backwards, so shortJump and nearJump each end up holding the lowest index
  // of their form, the one a first-match search meets first.
  const TOpcodeTemplate& jmp = TOpcodeTemplates[opJMP];
  int shortJump = 0, nearJump = 0;
  for (int t = jmp.LastTemplate; t >= jmp.FirstTemplate; --t) {
    const TInstructionTemplate& tp = TInstructionTemplates[t];
    // Only one-operand immediate forms count. A program starting with 0371 is the short form, and
    // one starting 01, 0xE9 is the near form, as in the JMP rows above.
    if (tp.OperandCount == 1 && tp.OperandFlags[0] == ofImmediate) {
      if (tp.Code[0] == 0371) shortJump = t;
      if (tp.Code[0] == 01 && tp.Code[1] == 0xE9) nearJump = t;
    }
  }
  ASSERT_NE(shortJump, 0);
  ASSERT_NE(nearJump, 0);
  EXPECT_LT(shortJump, nearJump);
}

}  // namespace
