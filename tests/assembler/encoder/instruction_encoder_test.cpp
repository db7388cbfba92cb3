/*
 * Checks the x86 instruction encoder by building TInstruction values directly and encoding them
 * through the harness's EncodeAt. The small builders below give operands the flags and
 * context-owned expressions the matcher reads, and each test keeps one TTestEncoderContext for all
 * its cases. Results are held against nasm's bytes and expected warnings, against error texts,
 * against the fix-up requests left in the context, and against objdump's reading of nop padding.
 * One test runs the full assembler twice on the same parsed source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "assembler/effective_address.h"
#include "assembler/instruction_encoder.h"
#include "assembler/passes.h"
#include "encoder_harness.h"

namespace {

// Register operand: its Type takes the register's own class and size flags from TRegisterTemplates
// plus ofRegister.
TOperand Reg(TRegister reg) {
  TOperand operand{};
  operand.Type = TRegisterTemplates[reg].RegisterFlags | ofRegister;
  operand.BaseRegister = reg;
  return operand;
}

// Memory operand with only a base register. Bits 8, 16 or 32 add a size flag; any other value,
// such as the 0 every case here passes, leaves the size open. The displacement is always attached
// as a constant expression, zero included.
TOperand Mem(TTestEncoderContext& context, int bits, TRegister base, int64_t displacement = 0) {
  TOperand operand{};
  operand.Type = ofMemoryAny | (bits == 8 ? ofBits8 : bits == 16 ? ofBits16 : bits == 32 ? ofBits32 : 0);
  operand.BaseRegister = base;
  operand.OffsetExpression = context.Constant(displacement);
  return operand;
}

TOperand Imm(TTestEncoderContext& context, int64_t value) {
  TOperand operand{};
  operand.Type = ofImmediate;
  if (value == 1) operand.Type |= ofUnity;
  // Adding 128 and truncating to 32 bits maps exactly the signed bytes onto 0..255: -128 and
  // 0xFFFFFF80 both give 0 and fit, while 128 gives 256 and does not.
  if (uint32_t(uint64_t(value) + 128) <= 255) operand.Type |= ofSignedByteDWord;
  // The same test in 16 bits, so 0xFFFF (0x1007F truncated to 0x7F) counts as a signed byte for
  // word operands.
  if (uint16_t(uint64_t(value) + 128) <= 255) operand.Type |= ofSignedByteWord;
  // Unsigned dword covers 0..0xFFFFFFFF and signed dword covers -2^31..2^31-1, so -1 gets only the
  // signed flag and 0xFFFFFF80 only the unsigned one.
  if (value >= 0 && value <= 0xFFFFFFFFll) operand.Type |= ofUnsignedDWord;
  if (value >= -0x80000000ll && value <= 0x7FFFFFFFll) operand.Type |= ofSignedDWord;
  operand.OffsetExpression = context.Constant(value);
  return operand;
}

// Branch target placed delta bytes from the instruction's own address through HerePlus; no fit
// flags are set here, and extra adds flags such as ofStrict.
TOperand Target(TTestEncoderContext& context, int64_t delta, TOperandFlags extra = 0) {
  TOperand operand{};
  operand.Type = ofImmediate | extra;
  operand.OffsetExpression = context.HerePlus(delta);
  return operand;
}

// Operands keep their order; BroadcastOperand starts at -1, the value the rounding test below
// replaces by an operand index.
TInstruction Make(TOpcodes opcode, std::vector<TOperand> operands) {
  TInstruction instruction{};
  instruction.Opcode = opcode;
  instruction.BroadcastOperand = -1;
  instruction.OperandCount = uint8_t(operands.size());
  for (size_t i = 0; i < operands.size(); ++i) instruction.Operands[i] = operands[i];
  return instruction;
}

// Takes and returns the instruction by value so calls nest; a second call on the same slot
// overwrites the first prefix.
TInstruction With(TInstruction instruction, TPrefixSlot slot, int32_t prefix) {
  instruction.Prefixes[slot] = prefix;
  return instruction;
}

// One comparison: the mode, the line nasm assembles, our hand-built equivalent and the warnings
// expected from the encoder.
struct TCase {
  int Bits;
  const char* Nasm;
  TInstruction Instruction;
  std::vector<std::string> Warnings;  // recorded over the three passes
};

// Prefix rules, lock and HLE checks, the forced VEX form and branch sizes,
// each held against nasm's bytes and our warnings.
TEST(InstructionEncoder, PrefixesAndBranchesAgainstNasm) {
  TTestEncoderContext c;
  // Branch cases sit at the short-jump edges: EB rel8 is two bytes and rel8 counts from its end,
  // so $+129 gives 127 and $+130 gives 128, $-126 gives -128 and $-127 gives -129, one of each
  // pair past the signed byte range.
  const std::vector<TCase> cases = {
      {32, "lock add [eax], ecx", With(Make(opADD, {Mem(c, 0, regEAX), Reg(regECX)}), psLock, pcLOCK), {}},
      {32, "lock add eax, ecx", With(Make(opADD, {Reg(regEAX), Reg(regECX)}), psLock, pcLOCK),
       {"Instruction is not lockable"}},
      {32, "xacquire lock add [eax], ecx",
       With(With(Make(opADD, {Mem(c, 0, regEAX), Reg(regECX)}), psLock, pcLOCK), psRepeat, pcXACQUIRE), {}},
      {32, "xrelease lock add [eax], ecx",
       With(With(Make(opADD, {Mem(c, 0, regEAX), Reg(regECX)}), psLock, pcLOCK), psRepeat, pcXRELEASE), {}},
      {32, "xacquire add [eax], ecx", With(Make(opADD, {Mem(c, 0, regEAX), Reg(regECX)}), psRepeat, pcXACQUIRE),
       {"XACQUIRE with this instruction requires lock"}},
      {32, "xrelease mov [eax], ecx", With(Make(opMOV, {Mem(c, 0, regEAX), Reg(regECX)}), psRepeat, pcXRELEASE), {}},
      {32, "xacquire mov [eax], ecx", With(Make(opMOV, {Mem(c, 0, regEAX), Reg(regECX)}), psRepeat, pcXACQUIRE),
       {"XACQUIRE invalid with this instruction"}},
      {32, "xacquire xchg [eax], ecx", With(Make(opXCHG, {Mem(c, 0, regEAX), Reg(regECX)}), psRepeat, pcXACQUIRE),
       {}},
      {64, "es mov eax, [rbx]", With(Make(opMOV, {Reg(regEAX), Mem(c, 0, regRBX)}), psSegment, regES),
       {"es segment base generated, but will be ignored in 64-bit mode"}},
      {64, "fs mov eax, [rbx]", With(Make(opMOV, {Reg(regEAX), Mem(c, 0, regRBX)}), psSegment, regFS), {}},
      {32, "mov cr8, eax", Make(opMOV, {Reg(regCR8), Reg(regEAX)}), {}},
      {64, "mov cr8, rax", Make(opMOV, {Reg(regCR8), Reg(regRAX)}), {}},
      {32, "{vex3} vaddps xmm1, xmm2, xmm3",
       With(Make(opVADDPS, {Reg(regXMM1), Reg(regXMM2), Reg(regXMM3)}), psEncoding, pcVEX3), {}},
      {64, "{vex2} vaddps xmm1, xmm2, xmm3",
       With(Make(opVADDPS, {Reg(regXMM1), Reg(regXMM2), Reg(regXMM3)}), psEncoding, pcVEX2), {}},
      {32, "add ecx, -128", Make(opADD, {Reg(regECX), Imm(c, -128)}), {}},
      {32, "add ecx, 0xFFFFFF80", Make(opADD, {Reg(regECX), Imm(c, 0xFFFFFF80)}), {}},
      {64, "add rcx, -1", Make(opADD, {Reg(regRCX), Imm(c, -1)}), {}},
      {16, "add cx, 0xFFFF", Make(opADD, {Reg(regCX), Imm(c, 0xFFFF)}), {}},
      {32, "jmp $+129", Make(opJMP, {Target(c, 129)}), {}},
      {32, "jmp $+130", Make(opJMP, {Target(c, 130)}), {}},
      {32, "jmp $-126", Make(opJMP, {Target(c, -126)}), {}},
      {32, "jmp $-127", Make(opJMP, {Target(c, -127)}), {}},
      {32, "jmp strict $+4", Make(opJMP, {Target(c, 4, ofStrict)}), {}},
      {16, "jz $+0x100", Make(opJZ, {Target(c, 0x100)}), {}},
      {64, "call $+0x1000", Make(opCALL, {Target(c, 0x1000)}), {}},
      {32, "loop $+0x10", Make(opLOOP, {Target(c, 0x10)}), {}},
      {32, "mov al, [bx]", Make(opMOV, {Reg(regAL), Mem(c, 0, regBX)}), {}},
      {64, "mov sil, [rax]", Make(opMOV, {Reg(regSIL), Mem(c, 0, regRAX)}), {}},
      {64, "pinsrb xmm0, sil, 1", Make(opPINSRB, {Reg(regXMM0), Reg(regSIL), Imm(c, 1)}), {}},
      {64, "vblendvpd xmm1, xmm2, [rax], xmm12",
       Make(opVBLENDVPD, {Reg(regXMM1), Reg(regXMM2), Mem(c, 0, regRAX), Reg(regXMM12)}), {}},
  };
  // Cases are grouped by mode so nasm assembles each mode's lines in one call; selected keeps the
  // same order as lines, so nasm[k] belongs to selected[k].
  for (int bits : {16, 32, 64}) {
    std::vector<const TCase*> selected;
    std::vector<std::string> lines;
    for (const TCase& each : cases) {
      if (each.Bits != bits) continue;
      selected.push_back(&each);
      lines.push_back(each.Nasm);
    }
    // Each case is then encoded at the offset nasm gave its line, so $-relative targets resolve to
    // the same displacement on both sides.
    const std::vector<TAssembledLine> nasm = AssembleWithNasm(bits, lines);
    for (size_t k = 0; k < selected.size(); ++k) {
      SCOPED_TRACE(selected[k]->Nasm);
      // ASSERT returns from the whole test, so a line nasm rejects also stops the remaining modes.
      ASSERT_TRUE(nasm[k].Ok) << nasm[k].Error;
      const TEncodeResult ours = EncodeAt(c, selected[k]->Instruction, bits, nasm[k].Offset);
      ASSERT_TRUE(ours.Ok) << ours.Error;
      EXPECT_EQ(HexBytes(ours.Bytes), HexBytes(nasm[k].Bytes));
      // Warnings must match exactly and in order; an empty expectation means none at all.
      EXPECT_EQ(ours.Warnings, selected[k]->Warnings);
    }
  }
}

TEST(InstructionEncoder, RefusedInstructionsRecordTheirError) {
  TTestEncoderContext c;
  // Folds both outcomes into one string, so an unexpected success shows up as "encoded" plus its
  // bytes instead of an empty error.
  const auto error = [&](TInstruction instruction, int bits) {
    const TEncodeResult result = EncodeAt(c, instruction, bits, 0);
    return result.Ok ? "encoded " + HexBytes(result.Bytes) : result.Error;
  };
  // An XACQUIRE on an instruction the prefix means nothing to is refused at matching.
  EXPECT_EQ(error(With(Make(opMOV, {Reg(regECX), Mem(c, 0, regEAX)}), psRepeat, pcXACQUIRE), 32),
            "Invalid combination of opcode and operands");
  // SIL needs a REX prefix, and with REX present AH cannot be encoded.
  EXPECT_EQ(error(Make(opMOV, {Reg(regAH), Reg(regSIL)}), 64), "Can't use high register in rex instruction");
  // Without a forced encoding, 64-bit vaddps on low registers takes the two-byte C5 form.
  EXPECT_EQ(error(Make(opVADDPS, {Reg(regXMM1), Reg(regXMM2), Reg(regXMM3)}), 64), "encoded C5 E8 58 CB");
  // R8D exists only with REX, so 32-bit mode refuses it.
  EXPECT_EQ(error(Make(opADD, {Reg(regR8D), Reg(regEAX)}), 32), "Invalid operands in non-64-bit mode");
  // VEX2 does not force the two-byte form on an instruction that needs B.
  EXPECT_EQ(error(With(Make(opVADDPS, {Reg(regXMM1), Reg(regXMM2), Reg(regXMM11)}), psEncoding, pcVEX2), 64),
            "encoded C4 C1 68 58 CB");
  EXPECT_EQ(error(With(Make(opNOP, {}), psSegment, regSEGR6), 32), "segr6 and segr7 cannot be used as prefixes");
  // Registers 16 to 31 exist only in 64-bit mode, in every field of the EVEX prefix.
  EXPECT_EQ(error(Make(opVADDPS, {Reg(regXMM1), Reg(regXMM2), Reg(regXMM17)}), 32), "Invalid operands in non-64-bit mode");
  EXPECT_EQ(error(Make(opVADDPS, {Reg(regXMM17), Reg(regXMM2), Reg(regXMM1)}), 32), "Invalid operands in non-64-bit mode");
  EXPECT_EQ(error(Make(opVADDPS, {Reg(regXMM1), Reg(regXMM17), Reg(regXMM1)}), 32), "Invalid operands in non-64-bit mode");
  // Rounding and SAE decorators on a memory source that is also the broadcast operand, with
  // EvexRounding set; this combination is expected to be refused.
  TInstruction rounding = Make(opVADDPS, {Reg(regZMM1), Reg(regZMM2), Mem(c, 0, regEAX)});
  rounding.Operands[2].Type |= ofBits512;
  rounding.Operands[2].Decorators = dfRounding | dfSAE;
  rounding.EvexRounding = 8;
  rounding.BroadcastOperand = 2;
  EXPECT_EQ(error(rounding, 32), "Embedded rounding is available only with reg-reg op");
}

// The fields an instruction leaves to the fix-up code, with the range each
// is checked against.
TEST(InstructionEncoder, FixUpRequests) {
  TTestEncoderContext c;
  // Copy of the checked TFixUpRequest fields, so expectations can be written as brace lists.
  struct TField {
    uint32_t Width;
    int32_t Signedness;
    bool Relative;
    int32_t RangeMode;
    int64_t Minimum, Maximum;
    int32_t InstructionOffset;
  };
  // Encodes at 0x100 and reads back the requests in c.FixUps; a refused instruction yields an
  // empty list, which no expectation below matches.
  const auto fields = [&](TInstruction instruction, int bits) {
    std::vector<TField> result;
    if (!EncodeAt(c, instruction, bits, 0x100).Ok) return result;
    for (const auto& f : c.FixUps) {
      const TFixUpRequest& r = f.Request;
      result.push_back({r.Width, r.Signedness, r.Relative, r.RangeMode, r.Minimum, r.Maximum, r.InstructionOffset});
    }
    return result;
  };
  // Field-by-field equality, since TField defines no comparison operator; lists of different
  // length never match.
  const auto same = [](const std::vector<TField>& a, const std::vector<TField>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].Width != b[i].Width || a[i].Signedness != b[i].Signedness || a[i].Relative != b[i].Relative ||
          a[i].RangeMode != b[i].RangeMode || a[i].Minimum != b[i].Minimum || a[i].Maximum != b[i].Maximum ||
          a[i].InstructionOffset != b[i].InstructionOffset) {
        return false;
      }
    }
    return true;
  };
  // A byte displacement is sign-extended by the processor: it is checked as signed.
  EXPECT_TRUE(same(fields(Make(opMOV, {Reg(regECX), Mem(c, 0, regEBX, 0x7F)}), 32), {{8, -1, false, 0, 0, 0, -2}}));
  // 0x80 no longer fits a signed byte, so a 32-bit displacement is requested with signedness 0 and
  // no range mode.
  EXPECT_TRUE(same(fields(Make(opMOV, {Reg(regECX), Mem(c, 0, regEBX, 0x80)}), 32), {{32, 0, false, 0, 0, 0, -2}}));
  // Sign-extended byte immediates: the range depends on the operand size.
  EXPECT_TRUE(same(fields(Make(opADD, {Reg(regECX), Imm(c, -1)}), 32),
                   {{8, -1, false, 3, 0xFFFFFF80ll, 0xFFFFFFFFll, -2}}));
  // For -1 the range is given in the operand's width: 0xFFFFFF80..0xFFFFFFFF for dword,
  // 0xFF80..0xFFFF for word and plain -128..-1 for qword, in each case the 128 values that
  // sign-extend from a negative byte.
  EXPECT_TRUE(same(fields(Make(opADD, {Reg(regCX), Imm(c, -1)}), 32), {{8, -1, false, 3, 0xFF80, 0xFFFF, -3}}));
  EXPECT_TRUE(same(fields(Make(opADD, {Reg(regRCX), Imm(c, -1)}), 64), {{8, -1, false, 3, -128, -1, -3}}));
  // Byte immediates, signed dword immediates and branch targets.
  EXPECT_TRUE(same(fields(Make(opMOV, {Reg(regCL), Imm(c, 0x80)}), 32), {{8, 0, false, 1, -256, 255, -1}}));
  EXPECT_TRUE(same(fields(Make(opINT, {Imm(c, 0x21)}), 32), {{8, 1, false, 1, 0, 255, -1}}));
  EXPECT_TRUE(same(fields(Make(opMOV, {Reg(regRCX), Imm(c, -0x1000)}), 64),
                   {{32, -1, false, 1, -2147483648ll, 2147483647ll, -3}}));
  // Relative requests: LOOP's rel8 carries the signed byte range, while a 16-bit JMP's rel16
  // carries no range mode.
  EXPECT_TRUE(same(fields(Make(opLOOP, {Target(c, 0x10)}), 32), {{8, -1, true, 2, -128, 127, -1}}));
  EXPECT_TRUE(same(fields(Make(opJMP, {Target(c, 0x1000)}), 16), {{16, 0, true, 0, 0, 0, -1}}));
}

// The short form of a jump: taken while its target is not placed yet, and
// only when the optimisation level allows it.
TEST(InstructionEncoder, ShortJumpChoice) {
  TTestEncoderContext c;
  // Sets the optimisation level on the shared context before each 32-bit encode at offset 0.
  const auto encode = [&](TInstruction instruction, int optimization) {
    c.Optimization = optimization;
    const TEncodeResult result = EncodeAt(c, instruction, 32, 0);
    return result.Ok ? HexBytes(result.Bytes) : result.Error;
  };
  // Target 0x10 from offset 0: short form rel8 = 0x10 - 2 = 0x0E, near form rel32 = 0x10 - 5 =
  // 0x0B.
  EXPECT_EQ(encode(Make(opJMP, {Target(c, 0x10)}), 1), "EB 0E");
  EXPECT_EQ(encode(Make(opJMP, {Target(c, 0x10)}), 0), "E9 0B 00 00 00");
  EXPECT_EQ(encode(Make(opJMP, {Target(c, 0x10)}), -1), "E9 0B 00 00 00");
  // Level -1 keeps JZ short but not JMP; at level 0 JZ goes near, 0F 84 with 0x10 - 6 = 0x0A.
  EXPECT_EQ(encode(Make(opJZ, {Target(c, 0x10)}), -1), "74 0E");
  EXPECT_EQ(encode(Make(opJZ, {Target(c, 0x10)}), 0), "0F 84 0A 00 00 00");
  // A label further on takes the short form in every pass that has not reached it.
  TOperand later = Target(c, 0);
  // EB FE is rel8 = -2 from offset 0, so in this pass the LaterLabel target is encoded as address
  // 0, in the short form.
  later.OffsetExpression = c.LaterLabel(0x1000);
  EXPECT_EQ(encode(Make(opJMP, {later}), 1), "EB FE");
  // A jump that names no label of the section is never short.
  EXPECT_EQ(encode(Make(opJMP, {Imm(c, 0x10)}), 1), "E9 0B 00 00 00");
}

// The index register the encoder moves into an MIB address stays with the
// parsed statement: a job written twice encodes alike, and its teardown frees
// every node once (this test also runs under the address sanitizer).
TEST(InstructionEncoder, MIBIndexStaysWithTheStatement) {
  TAssembler assembler;
  assembler.Target = ttBIN;
  // Parses once; both WriteAssembly calls below run the full job on the same parsed statements.
  assembler.ParseString(".bits(32)\nbndstx [eax], ecx, bnd0\nbndldx bnd1, [ebx], edx\n");
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(WriteAssembly(assembler, first)) << assembler.ErrorText;
  ASSERT_TRUE(WriteAssembly(assembler, second)) << assembler.ErrorText;
  // Two four-byte instructions: 0F 1B or 0F 1A, a ModRM byte, then a SIB byte whose index field
  // holds the general register operand (ecx, then edx).
  EXPECT_EQ(HexBytes(first), "0F 1B 04 08 0F 1A 0C 13");
  // The second run must reproduce the first byte for byte.
  EXPECT_EQ(second, first);
}

TEST(InstructionEncoder, NopPadding) {
  TTestEncoderContext c;
  // Sets the mode, empties the context's byte buffer and returns only the bytes this call emitted.
  const auto padding = [&](int bits, int64_t count) {
    c.BitsValue = bits;
    c.Bytes.clear();
    EmitNopPadding(c, count);
    return HexBytes(c.Bytes);
  };
  // Twelve bytes in 32-bit mode: EB 0A jumps over the ten 90 bytes that follow.
  EXPECT_EQ(padding(32, 12), "EB 0A 90 90 90 90 90 90 90 90 90 90");
  // Seventeen bytes in 64-bit mode: a 15-byte nop (six 66 prefixes, 2E, 0F 1F, ModRM 84, SIB and a
  // four-byte displacement) followed by the two-byte 66 90.
  EXPECT_EQ(padding(64, 17), "66 66 66 66 66 66 2E 0F 1F 84 00 00 00 00 00 66 90");
  // Seven bytes in 16-bit mode: a three-byte and a four-byte lea of si onto itself.
  EXPECT_EQ(padding(16, 7), "8D 74 00 8D B4 00 00");
  // Zero and negative counts emit nothing.
  EXPECT_EQ(padding(32, 0), "");
  EXPECT_EQ(padding(32, -3), "");
  // Every chunk is whole instructions that objdump reads as no-operations.
  for (int bits : {16, 32, 64}) {
    std::vector<uint8_t> image;
    // Lengths 1 through 15 are concatenated, 120 bytes per mode, and objdump reads the image as
    // one stream, so a chunk ending off an instruction boundary would shift everything after it.
    for (int n = 1; n <= 15; ++n) {
      padding(bits, n);
      image.insert(image.end(), c.Bytes.begin(), c.Bytes.end());
    }
    for (const std::string& line : DisassembleWithObjdump(bits, image)) {
      // rfind(prefix, 0) == 0 tests whether the line starts with prefix.
      EXPECT_TRUE(line.rfind("nop", 0) == 0 || line.rfind("xchg", 0) == 0 || line.rfind("lea", 0) == 0 ||
                  line.rfind("mov", 0) == 0 || line.rfind("jmp", 0) == 0 || line.rfind("cs nop", 0) == 0 ||
                  line.rfind("data16", 0) == 0)
          << bits << ": " << line;
    }
  }
}

}  // namespace
