/*
 * Fuzzes the encoder with generated instances of instruction templates whose operands, prefixes
 * and EVEX fields are scrambled by a fixed-seed generator. It then counts encoded and refused
 * results and checks each refusal's message.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encoder_harness.h"
#include "instance_generator.h"

namespace {

// Operand instances of every template with their registers, addresses,
// decorators and prefixes scrambled: the encoder either refuses them with a
// message or lays them out with the same size in every pass.
TEST(EncoderRobustness, MutatedInstancesKeepTheirLayout) {
  TTestEncoderContext context;
  // mt19937's sequence is fixed by the standard, but uniform_int_distribution's mapping is not, so
  // exact counts can differ between standard libraries.
  std::mt19937 random(20261212);
  const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Mixes the encodable SIB scales 1, 2, 4 and 8 with values x86 cannot encode.
  const int scales[] = {0, 1, 2, 3, 4, 5, 8, 9, 16, -1};
  const int64_t displacements[] = {0, 1, -1, 127, 128, -128, -129, 256, 4096, 0x7FFFFFFF, -0x80000000ll};
  const int displacementSizes[] = {0, 8, 16, 32, 64};
  int encoded = 0;
  int refused = 0;
  for (int bits : {16, 32, 64}) {
    // Only odd template indices are visited.
    for (int t = 1; t < InstructionTemplateCount; t += 2) {
      for (const TInstance& instance : InstancesOf(context, t, bits)) {
        TInstruction ins = instance.Instruction;
        for (int i = 0; i < ins.OperandCount; ++i) {
          TOperand& op = ins.Operands[i];
          if (pick(0, 3) == 0) op.Decorators = TDecoratorFlags(pick(0, 0xFFF));
          if (op.Type & ofRegister) {
            if (pick(0, 1) == 0) op.BaseRegister = TRegister(pick(0, 250));
          } else if (op.Type & ofMemoryBit) {
            op.BaseRegister = pick(0, 2) == 0 ? regNone : TRegister(pick(0, 250));
            op.IndexRegister = pick(0, 1) == 0 ? regNone : TRegister(pick(0, 250));
            op.ScaleExpression = context.Constant(scales[pick(0, 9)]);
            op.OffsetExpression = pick(0, 5) == 0 ? nullptr : context.Constant(displacements[pick(0, 10)]);
            op.DisplacementSize = displacementSizes[pick(0, 4)];
            // Random low three bits, with 0x40 added one time in four.
            op.EAFlags = pick(0, 7) | (pick(0, 3) == 0 ? 0x40 : 0);
            op.HintBase = pick(0, 1) ? op.BaseRegister : op.IndexRegister;
            op.HintType = pick(0, 3);
            op.ExplicitRip = pick(0, 5) == 0 ? -1 : 0;
          }
        }
        for (int slot = 0; slot < PrefixSlotCount; ++slot) {
          // Each slot is overwritten one time in eight; the segment slot draws from a wider range
          // than the others.
          if (pick(0, 7) == 0) ins.Prefixes[slot] = pick(0, slot == psSegment ? 80 : 24);
        }
        ins.EvexRounding = pick(0, 3) == 0 ? pick(0, 10) : ins.EvexRounding;
        ins.BroadcastOperand = int8_t(pick(0, 3) == 0 ? pick(-1, 5) : ins.BroadcastOperand);
        const TEncodeResult result = EncodeAt(context, ins, bits, 0x1000);
        if (result.Ok) {
          ++encoded;
        } else {
          ++refused;
          // Refusals are accepted, but never one whose message starts with "size ", nor an empty
          // message.
          EXPECT_TRUE(result.Error.rfind("size ", 0) != 0) << bits << ": " << instance.Text << ": " << result.Error;
          EXPECT_FALSE(result.Error.empty());
        }
      }
    }
  }
  // Both counts must exceed 1000, so the mutations neither break every instance nor leave all of
  // them encodable.
  EXPECT_GT(encoded, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
