/*
 * Checks how memory operands are encoded: SIB forms, forced and byte displacements, split scales,
 * 16-bit register pairs, address-size prefixes, RIP-relative addresses and EVEX compressed
 * displacements. Memory and Build turn each TAddressCase into an instruction record, EncodeAt
 * encodes it, and nasm must produce the same bytes for the case's text. All of a mode's bytes are
 * then joined into one image, and objdump must read it back as the expected text. Two further
 * tests cover displacement choices nasm cannot express, with error messages, and the RIP-relative
 * fix-up that must count a following immediate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembler/effective_address.h"
#include "encoder_harness.h"

namespace {

// Type is the register table's flags plus ofRegister; the register goes in BaseRegister with no
// hint or decorators.
TOperand Register(TRegister reg) {
  TOperand operand{};
  operand.Type = TRegisterTemplates[reg].RegisterFlags | ofRegister;
  operand.BaseRegister = reg;
  return operand;
}

struct TAddressCase {
  int Bits;
  const char* Nasm;      // the instruction as nasm reads it
  const char* Objdump;   // how objdump reads our bytes back
  TRegister Target;      // destination register
  // Also selects the shape in Build: opVADDPS gets three operands and opVGATHERDPS a decorator on
  // the destination.
  TOpcodes Opcode;
  TRegister Base;
  TRegister Index;
  int Scale;             // 0: no scale expression
  // Offset value, or the distance from "$" when Extra holds ofRipRelative.
  int64_t Displacement;
  bool HasDisplacement;  // false: the operand has no offset expression
  // Copied as is; eaByteDisplacement also sets an 8-bit displacement size in Memory.
  int32_t EAFlags;
  int32_t HintType;      // hint on the base register
  TOperandFlags Extra;   // further operand classes (RIP-relative, broadcast size)
  TDecoratorFlags Decorators;
};

// Builds the memory operand the way the operand parser would for the case's text.
TOperand Memory(TTestEncoderContext& context, const TAddressCase& c) {
  TOperand operand{};
  operand.Type = ofMemoryAny | c.Extra;
  operand.BaseRegister = c.Base;
  operand.IndexRegister = c.Index;
  // Scale 0 leaves no scale expression, so [esp] differs from [nosplit eax*1], which passes a
  // scale of 1.
  if (c.Scale != 0) operand.ScaleExpression = context.Constant(c.Scale);
  // A RIP-relative case addresses "$" plus its displacement.
  if (c.HasDisplacement) {
    // HasDisplacement false leaves no offset expression, which is how the "EBP without an offset"
    // case is expressed.
    operand.OffsetExpression =
        (c.Extra & ofRipRelative) ? context.HerePlus(c.Displacement) : context.Constant(c.Displacement);
  }
  // Neither base nor index and not RIP-relative marks a plain absolute offset such as
  // [0x12345678].
  if (c.Base == regNone && c.Index == regNone && !(c.Extra & ofRipRelative)) operand.Type |= ofMemoryOffset;
  operand.EAFlags = c.EAFlags;
  operand.Decorators = c.Decorators;
  // A hint is only attached when one is given, and it always names the case's base register.
  if (c.HintType != htNone) {
    operand.HintBase = c.Base;
    operand.HintType = c.HintType;
  }
  if (c.EAFlags & eaByteDisplacement) operand.DisplacementSize = 8;
  return operand;
}

// Decorator set for the single broadcast case, whose nasm text states {1to16}.
constexpr TDecoratorFlags Broadcast1to16 = dfBroadcast | dfBroadcast32 | (3ull << 10);

// Address forms that need a SIB byte, a forced displacement, a split scale,
// a swapped register pair, an address-size prefix, RIP-relative addressing
// or an EVEX compressed displacement. nasm gives the bytes; objdump says what
// our bytes address.
const TAddressCase AddressCases[] = {
    {32, "mov ecx, [esp]", "mov ecx,DWORD PTR [esp]", regECX, opMOV, regESP, regNone, 0, 0, true, 0, 0, 0, 0},
    {32, "mov ecx, [ebp]", "mov ecx,DWORD PTR [ebp+0x0]", regECX, opMOV, regEBP, regNone, 0, 0, true, 0, 0, 0, 0},
    {32, "mov ecx, [eax*3]", "mov ecx,DWORD PTR [eax+eax*2]", regECX, opMOV, regNone, regEAX, 3, 0, true, 0, 0, 0, 0},
    {32, "mov ecx, [eax*2+8]", "mov ecx,DWORD PTR [eax+eax*1+0x8]", regECX, opMOV, regNone, regEAX, 2, 8, true, 0, 0, 0, 0},
    {32, "mov ecx, [nosplit eax*2+8]", "mov ecx,DWORD PTR [eax*2+0x8]", regECX, opMOV, regNone, regEAX, 2, 8, true,
     eaNoSplit, 0, 0, 0},
    {32, "mov ecx, [nosplit eax*1]", "mov ecx,DWORD PTR [eax*1+0x0]", regECX, opMOV, regNone, regEAX, 1, 0, true, eaNoSplit, 0,
     0, 0},
    {32, "mov ecx, [esp+ecx*4+0x12]", "mov ecx,DWORD PTR [esp+ecx*4+0x12]", regECX, opMOV, regESP, regECX, 4, 0x12,
     true, 0, 0, 0, 0},
    {32, "mov ecx, [esp*1+ebx]", "mov ecx,DWORD PTR [esp+ebx*1]", regECX, opMOV, regEBX, regESP, 1, 0, true, 0, 0, 0,
     0},
    {32, "mov ecx, [ebp+edi*8-0x80]", "mov ecx,DWORD PTR [ebp+edi*8-0x80]", regECX, opMOV, regEBP, regEDI, 8, -0x80,
     true, 0, 0, 0, 0},
    {32, "mov ecx, [ebx+0x80]", "mov ecx,DWORD PTR [ebx+0x80]", regECX, opMOV, regEBX, regNone, 0, 0x80, true, 0, 0, 0,
     0},
    {32, "mov ecx, [byte ebx+0x7f]", "mov ecx,DWORD PTR [ebx+0x7f]", regECX, opMOV, regEBX, regNone, 0, 0x7F, true,
     eaByteDisplacement, 0, 0, 0},
    {32, "mov ecx, [0x12345678]", "mov ecx,DWORD PTR ds:0x12345678", regECX, opMOV, regNone, regNone, 0, 0x12345678,
     true, 0, 0, 0, 0},
    {32, "mov cx, [bx+si+4]", "mov cx,WORD PTR [bx+si+0x4]", regCX, opMOV, regBX, regSI, 1, 4, true, 0, 0, 0, 0},
    {16, "mov cx, [si+bx]", "mov cx,WORD PTR [bx+si]", regCX, opMOV, regSI, regBX, 1, 0, true, 0, 0, 0, 0},
    {16, "mov cx, [bp]", "mov cx,WORD PTR [bp+0x0]", regCX, opMOV, regBP, regNone, 0, 0, true, 0, 0, 0, 0},
    {16, "mov cx, [bp+di+0x1234]", "mov cx,WORD PTR [bp+di+0x1234]", regCX, opMOV, regBP, regDI, 1, 0x1234, true, 0, 0,
     0, 0},
    {16, "mov cx, [di-1]", "mov cx,WORD PTR [di-0x1]", regCX, opMOV, regDI, regNone, 0, -1, true, 0, 0, 0, 0},
    {16, "mov cx, [0x1234]", "mov cx,WORD PTR ds:0x1234", regCX, opMOV, regNone, regNone, 0, 0x1234, true, 0, 0, 0, 0},
    {16, "mov ecx, [eax+edx*8]", "mov ecx,DWORD PTR [eax+edx*8]", regECX, opMOV, regEAX, regEDX, 8, 0, true, 0, 0, 0,
     0},
    {64, "mov rcx, [r12]", "mov rcx,QWORD PTR [r12]", regRCX, opMOV, regR12, regNone, 0, 0, true, 0, 0, 0, 0},
    {64, "mov rcx, [r13]", "mov rcx,QWORD PTR [r13+0x0]", regRCX, opMOV, regR13, regNone, 0, 0, true, 0, 0, 0, 0},
    {64, "mov rcx, [rsp+r13*8+0x10]", "mov rcx,QWORD PTR [rsp+r13*8+0x10]", regRCX, opMOV, regRSP, regR13, 8, 0x10,
     true, 0, 0, 0, 0},
    {64, "mov r9d, [r12+r12*2]", "mov r9d,DWORD PTR [r12+r12*2]", regR9D, opMOV, regR12, regR12, 2, 0, true, 0, 0, 0,
     0},
    {64, "mov rcx, [r13*3]", "mov rcx,QWORD PTR [r13+r13*2+0x0]", regRCX, opMOV, regNone, regR13, 3, 0, true, 0, 0,
     0, 0},
    {64, "mov rcx, [0x1000]", "mov rcx,QWORD PTR ds:0x1000", regRCX, opMOV, regNone, regNone, 0, 0x1000, true, 0, 0, 0,
     0},
    {64, "mov rcx, [rel $+0x1000]", "mov rcx,QWORD PTR [rip+0xff9] # 0x101e", regRCX, opMOV, regNone, regNone, 0, 0x1000, true, 0,
     0, ofRipRelative, 0},
    {64, "mov ecx, [eax+ebx]", "mov ecx,DWORD PTR [eax+ebx*1]", regECX, opMOV, regEAX, regEBX, 1, 0, true, 0, 0, 0, 0},
    {64, "vmovups zmm1, [rax+256]", "vmovups zmm1,ZMMWORD PTR [rax+0x100]", regZMM1, opVMOVUPS, regRAX, regNone, 0, 256,
     true, 0, 0, 0, 0},
    {64, "vmovups zmm1, [rax+4096]", "vmovups zmm1,ZMMWORD PTR [rax+0x1000]", regZMM1, opVMOVUPS, regRAX, regNone, 0,
     4096, true, 0, 0, 0, 0},
    {64, "vmovups zmm1, [rax+100]", "vmovups zmm1,ZMMWORD PTR [rax+0x64]", regZMM1, opVMOVUPS, regRAX, regNone, 0, 100,
     true, 0, 0, 0, 0},
    {64, "vmovups zmm17, [r13-8192]", "vmovups zmm17,ZMMWORD PTR [r13-0x2000]", regZMM17, opVMOVUPS, regR13, regNone, 0,
     -8192, true, 0, 0, 0, 0},
    {32, "vaddps zmm1, zmm1, [eax+0x40]{1to16}", "vaddps zmm1,zmm1,DWORD BCST [eax+0x40]", regZMM1, opVADDPS, regEAX,
     regNone, 0, 0x40, true, 0, 0, ofBits32, Broadcast1to16},
    {32, "vgatherdps zmm1{k1}, [eax+zmm2*4+0x100]", "vgatherdps zmm1{k1},DWORD PTR [eax+zmm2*4+0x100]", regZMM1,
     opVGATHERDPS, regEAX, regZMM2, 4, 0x100, true, 0, 0, ofBits32 | ofZMMIndex, 0},
};

// The target register comes first and the memory operand last; only opVADDPS repeats the target as
// a second source.
TInstruction Build(TTestEncoderContext& context, const TAddressCase& c) {
  TInstruction instruction{};
  instruction.Opcode = c.Opcode;
  // -1 means no operand carries a broadcast.
  instruction.BroadcastOperand = -1;
  instruction.OperandCount = 2;
  instruction.Operands[0] = Register(c.Target);
  TOperand memory = Memory(context, c);
  if (c.Opcode == opVADDPS) {
    instruction.OperandCount = 3;
    instruction.Operands[1] = Register(c.Target);
    instruction.Operands[2] = memory;
    instruction.BroadcastOperand = 2;
  } else {
    instruction.Operands[1] = memory;
  }
  // Destination decorator value 1, which must match the {k1} in that case's text.
  if (c.Opcode == opVGATHERDPS) instruction.Operands[0].Decorators = 1;
  return instruction;
}

TEST(EffectiveAddress, FormsAgainstNasmAndObjdump) {
  TTestEncoderContext context;
  for (int bits : {16, 32, 64}) {
    std::vector<const TAddressCase*> cases;
    std::vector<std::string> lines;
    for (const TAddressCase& c : AddressCases) {
      if (c.Bits != bits) continue;
      cases.push_back(&c);
      lines.push_back(c.Nasm);
    }
    // One nasm run per mode; cases of other modes are skipped above.
    const std::vector<TAssembledLine> nasm = AssembleWithNasm(bits, lines);
    std::vector<uint8_t> image;
    for (size_t k = 0; k < cases.size(); ++k) {
      const TAddressCase& c = *cases[k];
      SCOPED_TRACE(c.Nasm);
      // A refused line aborts the whole test, since later offsets would no longer line up.
      ASSERT_TRUE(nasm[k].Ok) << nasm[k].Error;
      // The origin is the image size so far, which matches nasm's offset while our sizes agree.
      // For the 64-bit RIP case the six earlier cases take 30 bytes, so "$" is 0x1E and the target
      // is 0x101E. The displacement counts from the instruction end at 0x25, giving 0xFF9, as
      // objdump shows.
      const TEncodeResult ours = EncodeAt(context, Build(context, c), bits, int64_t(image.size()));
      ASSERT_TRUE(ours.Ok) << ours.Error;
      EXPECT_EQ(HexBytes(ours.Bytes), HexBytes(nasm[k].Bytes));
      // Joined in case order, so objdump's k-th row belongs to case k.
      image.insert(image.end(), ours.Bytes.begin(), ours.Bytes.end());
    }
    // One text per instruction row; an instruction that decoded as two would break the count
    // check.
    const std::vector<std::string> text = DisassembleWithObjdump(bits, image);
    ASSERT_EQ(text.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(text[k], cases[k]->Objdump);
  }
}

// The mod field chosen for a memory operand and the displacement bytes that
// follow, in cases nasm cannot state or states differently.
TEST(EffectiveAddress, DisplacementChoices) {
  TTestEncoderContext context;
  // Encodes at origin 0 and returns hex or the error text, so one expectation checks either
  // outcome.
  const auto encode = [&](const TAddressCase& c, int bits) {
    const TEncodeResult result = EncodeAt(context, Build(context, c), bits, 0);
    return result.Ok ? HexBytes(result.Bytes) : result.Error;
  };
  // EBP without an offset expression keeps a full-size zero displacement.
  EXPECT_EQ(encode({32, "", "", regECX, opMOV, regEBP, regNone, 0, 0, false, 0, 0, 0, 0}, 32), "8B 8D 00 00 00 00");
  // A stated byte displacement is a byte even when the value does not fit.
  EXPECT_EQ(encode({32, "", "", regECX, opMOV, regEBX, regNone, 0, 200, true, eaByteDisplacement, 0, 0, 0}, 32),
                   "8B 4B C8");
  // A stated dword displacement of an EVEX operand still compresses.
  EXPECT_EQ(encode({64, "", "", regZMM1, opVMOVUPS, regRAX, regNone, 0, 256, true, eaWideDisplacement, 0, 0, 0}, 64),
            "62 F1 7C 48 10 48 04");
  // A base that the operand parser met in "not a base" position becomes the
  // index when NOSPLIT is stated: [nosplit eax] is [eax*1+0].
  EXPECT_EQ(encode({32, "", "", regECX, opMOV, regEAX, regNone, 0, 0, true, eaNoSplit, htNotBase, 0, 0}, 32),
            "8B 0C 05 00 00 00 00");
  // 16-bit pairs that do not exist, and 16-bit registers in 64-bit mode.
  EXPECT_EQ(encode({16, "", "", regCX, opMOV, regBX, regBP, 1, 0, true, 0, 0, 0, 0}, 16), "Invalid effective address");
  // SI with DI, like BX with BP above, is not a base and index pair that 16-bit addressing has.
  EXPECT_EQ(encode({16, "", "", regCX, opMOV, regSI, regDI, 1, 0, true, 0, 0, 0, 0}, 16), "Invalid effective address");
  // In 64-bit mode a 16-bit base cannot be addressed at all, so the expected result is an
  // address-size error.
  EXPECT_EQ(encode({64, "", "", regCX, opMOV, regBX, regNone, 0, 0, true, 0, 0, 0, 0}, 64),
            "Impossible combination of address sizes");
  // ESP cannot be an index, with or without a base.
  EXPECT_EQ(encode({32, "", "", regECX, opMOV, regEAX, regESP, 2, 0, true, 0, 0, 0, 0}, 32), "Invalid effective address");
}

// In 64-bit mode a RIP-relative displacement that an immediate follows
// counts from the end of the whole instruction.
TEST(EffectiveAddress, RipRelativeFieldCountsTheImmediateAfterIt) {
  TTestEncoderContext context;
  TInstruction instruction{};
  instruction.Opcode = opMOV;
  instruction.OperandCount = 2;
  instruction.BroadcastOperand = -1;
  // A 32-bit memory operand with no base or index, addressed through RIP at "$" plus 0x100.
  instruction.Operands[0].Type = ofMemoryAny | ofRipRelative | ofBits32;
  instruction.Operands[0].OffsetExpression = context.HerePlus(0x100);
  // A dword immediate follows the displacement, so the displacement field is not the last field of
  // the instruction.
  instruction.Operands[1].Type = ofImmediate | ofSignedDWord | ofUnsignedDWord;
  instruction.Operands[1].OffsetExpression = context.Constant(0x11223344);
  const std::vector<TAssembledLine> nasm = AssembleWithNasm(64, {"mov dword [rel $+0x100], 0x11223344"});
  ASSERT_TRUE(nasm[0].Ok) << nasm[0].Error;
  const TEncodeResult ours = EncodeAt(context, instruction, 64, 0);
  ASSERT_TRUE(ours.Ok) << ours.Error;
  EXPECT_EQ(HexBytes(ours.Bytes), HexBytes(nasm[0].Bytes));
  // The first fix-up must be the RIP-relative displacement.
  ASSERT_EQ(context.FixUps.size(), 2u);
  EXPECT_TRUE(context.FixUps[0].Request.Relative);
  // In EncodeAt this subtracts field position + 4 + 4, so the displacement reaches past the
  // immediate to the instruction's end.
  EXPECT_EQ(context.FixUps[0].Request.TrailingBytes, 4);
}

}  // namespace
