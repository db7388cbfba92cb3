/*
 * Runs FindTemplate and FixAddressSize on hand-built instructions and checks which template is
 * chosen or which failure result and message come back. TFixedContext answers the matcher's
 * queries about CPU level, optimisation level and short-jump reach from fields each test sets, and
 * it collects any error text. Helper functions build operands carrying the type bits the operand
 * parser would set. FixAddressSize runs before FindTemplate wherever the address size changes an
 * operand's class.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembler/template_match.h"

namespace {

// Every query is answered from the public fields, every expression scales to 1, and any error text
// lands in Errors so a test can require that none was added.
class TFixedContext : public TTemplateMatchContext {
 public:
  int Level = cpuIA64;
  int Optimization = 1;
  bool JumpFitsAnswer = true;
  std::vector<std::string> Errors;

  int CPULevel() const override { return Level; }
  int OptimizationLevel() const override { return Optimization; }
  // Ignores its arguments; setting JumpFitsAnswer to false steers the matcher away from the
  // short-jump templates, as the far-jump cases show.
  bool JumpFits(int, TInstruction&) override { return JumpFitsAnswer; }
  int64_t ScaleValue(const TAssemblerExpression&) override { return 1; }
  void AddErrorText(const std::string& text) override { Errors.push_back(text); }
};

// The type is the register's table flags plus ofRegister, and BaseRegister holds the register
// itself.
TOperand Reg(TRegister reg) {
  TOperand operand{};
  operand.Type = TRegisterTemplates[reg].RegisterFlags | ofRegister;
  operand.BaseRegister = reg;
  return operand;
}

// A memory operand as the operand parser gives it: size in bits (0 unsized),
// an optional base register, or an absolute address.
TOperand Mem(int bits, TRegister base = regNone) {
  TOperand operand{};
  // Without a base register the operand is an absolute address and gets ofMemoryOffset. A bits
  // value other than 8, 16 or 32, such as 0, leaves the operand unsized.
  operand.Type = ofMemoryAny | (base == regNone ? ofMemoryOffset : 0);
  if (bits == 8) operand.Type |= ofBits8;
  if (bits == 16) operand.Type |= ofBits16;
  if (bits == 32) operand.Type |= ofBits32;
  operand.BaseRegister = base;
  return operand;
}

// An unsized constant immediate with the value classes the parser sets.
TOperand Imm(int64_t value, TOperandFlags extra = 0) {
  TOperand operand{};
  operand.Type = ofImmediate | extra;
  // Adding 128 and casting maps -128..127 onto 0..255. So 5 (133) gets both signed-byte classes,
  // 1000 (1128) gets neither, and -200 wraps to a large unsigned value. 0x80000000 becomes an
  // unsigned dword but not a signed one.
  if (value == 1) operand.Type |= ofUnity;
  if (uint32_t(value + 128) <= 255) operand.Type |= ofSignedByteDWord;
  if (uint16_t(value + 128) <= 255) operand.Type |= ofSignedByteWord;
  if (value <= 0xFFFFFFFFll) operand.Type |= ofUnsignedDWord;
  if (value <= 0x7FFFFFFFll) operand.Type |= ofSignedDWord;
  return operand;
}

// Works on a copy: adds the decorators and any extra type bits, then returns it.
TOperand With(TOperand operand, TDecoratorFlags decorators, TOperandFlags type = 0) {
  operand.Decorators |= decorators;
  operand.Type |= type;
  return operand;
}

// BroadcastOperand is set to -1 rather than the 0 that value-initialisation leaves, since 0 is the
// index of the first operand.
TInstruction Make(TOpcodes opcode, std::vector<TOperand> operands, int repeat = pcNone, int encoding = pcNone) {
  TInstruction instruction{};
  instruction.Opcode = opcode;
  instruction.OperandCount = uint8_t(operands.size());
  for (size_t i = 0; i < operands.size(); ++i) instruction.Operands[i] = operands[i];
  instruction.Prefixes[psRepeat] = repeat;
  instruction.Prefixes[psEncoding] = encoding;
  instruction.BroadcastOperand = -1;
  return instruction;
}

// Code is compared only when Result is mrMatch, and Message only otherwise. JumpFits and Level are
// copied into the TFixedContext.
struct TMatchCase {
  const char* Source;
  int Bits;
  TInstruction Instruction;
  int Result;
  std::vector<uint8_t> Code;  // program of the chosen template when Result is a match
  const char* Message;        // recorded message when Result is not a match
  bool JumpFits = true;
  int Level = cpuIA64;
};

TEST(TemplateMatch, FindsTheExpectedTemplateOrResult) {
  // add eax, 5 takes the 83 /0 ib,s program because Imm(5) has the signed-byte class. add ecx,
  // 1000 lacks that class and falls to the 81 program with a dword immediate. The jump cases flip
  // JumpFits to show the short form giving way to the near one.
  const TMatchCase cases[] = {
      {"add eax, ebx", 32, Make(opADD, {Reg(regEAX), Reg(regEBX)}), mrMatch, {0321, 01, 0x01, 0101}, ""},
      {"add eax, 5", 32, Make(opADD, {Reg(regEAX), Imm(5)}), mrMatch, {0321, 01, 0x83, 0200, 0275}, ""},
      {"add ecx, 1000", 32, Make(opADD, {Reg(regECX), Imm(1000)}), mrMatch, {0273, 0321, 01, 0x81, 0200, 041}, ""},
      {"add dword [ebx], 5", 32, Make(opADD, {Mem(32, regEBX), Imm(5)}), mrMatch,
       {0273, 0321, 01, 0x83, 0200, 0275}, ""},
      {"add [ebx], 5", 32, Make(opADD, {Mem(0, regEBX), Imm(5)}), mrSizeMissing, {}, "Operation size not specified"},
      {"inc [ebx]", 32, Make(opINC, {Mem(0, regEBX)}), mrSizeMissing, {}, "Operation size not specified"},
      {"inc dword [ebx]", 32, Make(opINC, {Mem(32, regEBX)}), mrMatch, {0273, 0321, 01, 0xFF, 0200}, ""},
      {"inc eax", 32, Make(opINC, {Reg(regEAX)}), mrMatch, {0321, 010, 0x40}, ""},
      {"inc eax (64-bit)", 64, Make(opINC, {Reg(regEAX)}), mrMatch, {0273, 0321, 01, 0xFF, 0200}, ""},
      {"aaa (64-bit)", 64, Make(opAAA, {}), mrWrongBitMode, {}, "Instruction not supported in 64-bit mode"},
      {"add rax, rbx (32-bit)", 32, Make(opADD, {Reg(regRAX), Reg(regRBX)}), mrWrongBitMode, {},
       "Instruction not supported in 32-bit mode"},
      {"mov ax, bl", 32, Make(opMOV, {Reg(regAX), Reg(regBL)}), mrInvalidOperands, {},
       "Invalid combination of opcode and operands"},
      {"mov eax, word 5", 32, Make(opMOV, {Reg(regEAX), Imm(5, ofBits16)}), mrSizeMismatch, {},
       "Mismatch in operand sizes"},
      {"pshufb xmm1, xmm2 at cpu 386", 32, Make(opPSHUFB, {Reg(regXMM1), Reg(regXMM2)}), mrCPULevelTooLow, {},
       "No instruction for this CPU level", true, cpu386},
      // Hardware lock elision: only the rows that carry an HLE marker take it.
      {"xacquire lock add [ebx], eax", 32, Make(opADD, {Mem(0, regEBX), Reg(regEAX)}, pcXACQUIRE), mrMatch,
       {0273, 0321, 01, 0x01, 0101}, ""},
      {"xacquire add eax, ebx", 32, Make(opADD, {Reg(regEAX), Reg(regEBX)}, pcXACQUIRE), mrHLENotAllowed, {},
       "Invalid combination of opcode and operands"},
      {"xrelease mov [ebx], eax", 32, Make(opMOV, {Mem(0, regEBX), Reg(regEAX)}, pcXRELEASE), mrMatch,
       {0271, 0321, 01, 0x89, 0101}, ""},
      {"xrelease mov [1234], al", 32, Make(opMOV, {Mem(0), Reg(regAL)}, pcXRELEASE), mrMatch, {0271, 01, 0x88, 0101},
       ""},
      {"mov [1234], al", 32, Make(opMOV, {Mem(0), Reg(regAL)}), mrMatch, {01, 0xA2, 044}, ""},
      {"xacquire mov [ebx], eax", 32, Make(opMOV, {Mem(0, regEBX), Reg(regEAX)}, pcXACQUIRE), mrMatch,
       {0271, 0321, 01, 0x89, 0101}, ""},
      {"xrelease xchg [ebx], eax", 32, Make(opXCHG, {Mem(0, regEBX), Reg(regEAX)}, pcXRELEASE), mrMatch,
       {0272, 0321, 01, 0x87, 0101}, ""},
      {"xacquire inc eax", 32, Make(opINC, {Reg(regEAX)}, pcXACQUIRE), mrMatch, {0273, 0321, 01, 0xFF, 0200}, ""},
      // Jumps and the BND prefix.
      {"jmp near target", 32, Make(opJMP, {Imm(0)}), mrMatch, {0371, 01, 0xEB, 050}, ""},
      {"jmp far target", 32, Make(opJMP, {Imm(0)}), mrMatch, {01, 0xE9, 064}, "", false},
      {"jmp short target", 32, Make(opJMP, {Imm(0, ofShort)}), mrMatch, {01, 0xEB, 050}, "", false},
      {"jnz target", 32, Make(opJNZ, {Imm(0)}), mrMatch, {0370, 01, 0x75, 050}, ""},
      {"jnz far target", 32, Make(opJNZ, {Imm(0)}), mrMatch, {02, 0x0F, 0x85, 064}, "", false},
      {"jnz far target at cpu 8086", 16, Make(opJNZ, {Imm(0)}), mrMatch, {01, 0x74, 0373, 01, 0xE9, 064}, "", false,
       cpu8086},
      {"bnd jmp target", 32, Make(opJMP, {Imm(0)}, pcBND), mrMatch, {01, 0xE9, 064}, ""},
      {"bnd add eax, ebx", 32, Make(opADD, {Reg(regEAX), Reg(regEBX)}, pcBND), mrBNDNotAllowed, {},
       "BND prefix isn't allowed"},
      {"repne jmp far target", 32, Make(opJMP, {Imm(0)}, pcREPNE), mrREPNENotAllowed, {},
       "REPNE prefix isn't allowed", false},
      {"repnz call target", 32, Make(opCALL, {Imm(0)}, pcREPNZ), mrREPNENotAllowed, {}, "REPNZ prefix isn't allowed"},
      // Vector encodings.
      {"vaddps xmm1, xmm2, xmm3", 64, Make(opVADDPS, {Reg(regXMM1), Reg(regXMM2), Reg(regXMM3)}), mrMatch,
       {0261, 0x01, 0x20, 01, 0x58, 0120}, ""},
      {"vaddps xmm1, xmm3", 64, Make(opVADDPS, {Reg(regXMM1), Reg(regXMM3)}), mrMatch,
       {0260, 0x01, 0x20, 01, 0x58, 0110}, ""},
      {"{evex} vaddps xmm1, xmm2, xmm3", 64, Make(opVADDPS, {Reg(regXMM1), Reg(regXMM2), Reg(regXMM3)}, pcNone, pcEVEX),
       mrMatch, {0241, 0x01, 0x00, 0xC1, 01, 0x58, 0120}, ""},
      {"vaddps xmm17, xmm2, xmm3", 64, Make(opVADDPS, {Reg(regXMM17), Reg(regXMM2), Reg(regXMM3)}), mrMatch,
       {0241, 0x01, 0x00, 0xC1, 01, 0x58, 0120}, ""},
      {"vaddps zmm1{k1}{z}, zmm2, zmm3", 64,
       Make(opVADDPS, {With(Reg(regZMM1), 1 | dfZeroing), Reg(regZMM2), Reg(regZMM3)}), mrMatch,
       {0241, 0x01, 0x08, 0xC1, 01, 0x58, 0120}, ""},
      {"vaddps zmm1, zmm2, dword [rax]{1to16}", 64,
       Make(opVADDPS, {Reg(regZMM1), Reg(regZMM2), With(Mem(32, regRAX), dfBroadcast | (3 << 10))}), mrMatch,
       {0241, 0x01, 0x08, 0xC1, 01, 0x58, 0120}, ""},
      {"vaddps zmm1, zmm2, [rax]{1to16}", 64,
       Make(opVADDPS, {Reg(regZMM1), Reg(regZMM2), With(Mem(0, regRAX), dfBroadcast | (3 << 10))}), mrMatch,
       {0241, 0x01, 0x08, 0xC1, 01, 0x58, 0120}, ""},
      {"vaddps zmm1, zmm2, dword [rax]{1to8}", 64,
       Make(opVADDPS, {Reg(regZMM1), Reg(regZMM2), With(Mem(32, regRAX), dfBroadcast | (2 << 10))}),
       mrBroadcastCountMismatch, {}, "Mismatch in the number of broadcasting elements"},
      {"vaddps xmm1{k1}, xmm2, xmm3 without EVEX", 64,
       Make(opVADDPS, {With(Reg(regXMM1), 1), Reg(regXMM2), Reg(regXMM3)}, pcNone, pcVEX3), mrEncodingNotAvailable, {},
       "Specific encoding scheme not available"},
      {"{vex3} add eax, ebx", 32, Make(opADD, {Reg(regEAX), Reg(regEBX)}, pcNone, pcVEX3), mrEncodingNotAvailable, {},
       "Specific encoding scheme not available"},
  };
  // A fresh context per case keeps errors and settings from carrying over, and the instruction is
  // copied out of the const table before being passed on.
  for (const TMatchCase& test : cases) {
    SCOPED_TRACE(test.Source);
    TFixedContext context;
    context.JumpFitsAnswer = test.JumpFits;
    context.Level = test.Level;
    TInstruction instruction = test.Instruction;
    const TTemplateSearch search = FindTemplate(context, instruction, test.Bits);
    EXPECT_EQ(search.Result, test.Result);
    if (test.Result == mrMatch) {
      const TInstructionTemplate& tp = TInstructionTemplates[search.Template];
      EXPECT_EQ(std::vector<uint8_t>(tp.Code, tp.Code + tp.CodeLength), test.Code);
    } else {
      // The expected text comes from MatchResultMessage given the same result, instruction and
      // mode; wrong-mode failures name the mode, as in 64-bit.
      EXPECT_EQ(MatchResultMessage(search.Result, instruction, test.Bits), test.Message);
    }
    // FindTemplate must record no error text of its own; failures come back only through Result.
    EXPECT_TRUE(context.Errors.empty());
  }
}

TEST(TemplateMatch, OptimizeOnlyTemplatesNeedAnOptimizationLevel) {
  // mov rax, 0x80000000 fits a zero-extended dword: B8+r with a dword, but
  // only when optimising; otherwise the full 64-bit immediate.
  TFixedContext context;
  // Imm gives 0x80000000 ofUnsignedDWord but not ofSignedDWord.
  TInstruction instruction = Make(opMOV, {Reg(regRAX), Imm(0x80000000ll)});
  TTemplateSearch search = FindTemplate(context, instruction, 64);
  ASSERT_EQ(search.Result, mrMatch);
  EXPECT_TRUE(TInstructionTemplates[search.Template].InstructionFlags.Has(ifOptimizeOnly));
  // With optimisation off, the same instruction must skip every ifOptimizeOnly template and match
  // a different one.
  context.Optimization = 0;
  search = FindTemplate(context, instruction, 64);
  ASSERT_EQ(search.Result, mrMatch);
  EXPECT_FALSE(TInstructionTemplates[search.Template].InstructionFlags.Has(ifOptimizeOnly));
}

// Each case checks the address size, the address-size prefix after the call and the errors
// reported. In 32-bit mode, [bx] becomes 16-bit and gains A16, and ASP on an absolute address
// turns into A16.
TEST(TemplateMatch, AddressSizeFollowsTheRegistersAndPrefixes) {
  struct {
    const char* Source;
    int Bits;
    TOperand Operand;
    int Prefix;
    int AddressSize;
    int PrefixAfter;
    const char* Error;
  } cases[] = {
      {"[ebx] in 32-bit mode", 32, Mem(32, regEBX), pcNone, 32, pcNone, nullptr},
      {"[bx] in 32-bit mode", 32, Mem(32, regBX), pcNone, 16, pcA16, nullptr},
      {"[eax] in 16-bit mode", 16, Mem(32, regEAX), pcNone, 32, pcA32, nullptr},
      {"[eax] in 64-bit mode", 64, Mem(32, regEAX), pcNone, 32, pcA32, nullptr},
      {"[rax] in 64-bit mode", 64, Mem(32, regRAX), pcNone, 64, pcNone, nullptr},
      {"[bx] in 64-bit mode", 64, Mem(32, regBX), pcNone, 64, pcNone, "Impossible combination of address sizes"},
      {"a16 [ebx] in 32-bit mode", 32, Mem(32, regEBX), pcA16, 32, pcA16, "Impossible combination of address sizes"},
      {"asp [1234] in 32-bit mode", 32, Mem(32), pcASP, 16, pcA16, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Source);
    TFixedContext context;
    TInstruction instruction = Make(opINC, {test.Operand});
    instruction.Prefixes[psAddressSize] = test.Prefix;
    FixAddressSize(context, instruction, test.Bits);
    EXPECT_EQ(instruction.AddressSize, test.AddressSize);
    EXPECT_EQ(instruction.Prefixes[psAddressSize], test.PrefixAfter);
    // A case expects either exactly one error text or none.
    EXPECT_EQ(context.Errors, test.Error ? std::vector<std::string>{test.Error} : std::vector<std::string>{});
  }
}

TEST(TemplateMatch, MemoryOffsetClassOnlyAtTheDefaultDisplacementSize) {
  // In 64-bit code an absolute address has a 32-bit displacement but 64-bit
  // addressing, so mov al,[abs] takes the ModRM form, not A0.
  TFixedContext context;
  TInstruction instruction = Make(opMOV, {Reg(regAL), Mem(0)});
  FixAddressSize(context, instruction, 64);
  // At 64 bits FixAddressSize clears ofMemoryOffset, so the A0 template cannot match and the 8A
  // ModRM form is chosen.
  EXPECT_EQ(instruction.Operands[1].Type & ofMemoryOffset, 0u);
  TTemplateSearch search = FindTemplate(context, instruction, 64);
  ASSERT_EQ(search.Result, mrMatch);
  EXPECT_EQ(TInstructionTemplates[search.Template].Code[1], 0x8A);

  // A new instruction is built because the previous call changed the operand's type.
  instruction = Make(opMOV, {Reg(regAL), Mem(0)});
  FixAddressSize(context, instruction, 32);
  // At 32 bits the class stays set, so the A0 form matches.
  EXPECT_NE(instruction.Operands[1].Type & ofMemoryOffset, 0u);
  search = FindTemplate(context, instruction, 32);
  ASSERT_EQ(search.Result, mrMatch);
  EXPECT_EQ(TInstructionTemplates[search.Template].Code[1], 0xA0);
}

}  // namespace
