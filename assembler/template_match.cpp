/*
 * Picks the instruction template that encodes a parsed instruction. FindTemplate records each
 * operand's stated size and walks the opcode's template range through MatchTemplate. Along the
 * way, short-jump results become a match or a failure through the context's JumpFits, the best
 * result is kept, and the walk stops at the first full match. If some templates failed only for a
 * missing size and each sizeless non-register operand has a single candidate size, those sizes are
 * written into the operands and the walk runs once more. FixAddressSize settles memory operands'
 * address size and prefix on its own.
 */
#include "assembler/template_match.h"

#include <algorithm>
#include <bit>

namespace {

// First code bytes that mark a short-jump template, for which MatchTemplate answers
// mrMatchIfJumpFits.
constexpr uint8_t ShortJumpCodeJcc = 0370;
constexpr uint8_t ShortJumpCodeJmp = 0371;

// Maps a power-of-two width to its size flag; 80 and any other width give 0.
TOperandFlags SizeBitOf(int bits) {
  switch (bits) {
    case 8: return ofBits8;
    case 16: return ofBits16;
    case 32: return ofBits32;
    case 64: return ofBits64;
    case 128: return ofBits128;
    case 256: return ofBits256;
    case 512: return ofBits512;
    default: return 0;
  }
}

int BitsOfSize(TOperandFlags size) {
  switch (size) {
    case ofBits8: return 8;
    case ofBits16: return 16;
    case ofBits32: return 32;
    case ofBits64: return 64;
    case ofBits80: return 80;
    case ofBits128: return 128;
    case ofBits256: return 256;
    case ofBits512: return 512;
    default: return 0;
  }
}

bool IsBroadcast(const TOperand& operand) { return (operand.Decorators & dfBroadcast) != 0; }

// Element size in bits of a broadcast decorator field (0 when none).
int BroadcastElementBits(TDecoratorFlags decorators) {
  switch (decorators & dfBroadcastSizeMask) {
    case dfBroadcast32: return 32;
    case dfBroadcast64: return 64;
    // With both size bits set the element is 128 bits, which MatchTemplate rejects as wider than
    // 64.
    case dfBroadcastSizeMask: return 128;
    default: return 0;
  }
}

// The operand size the template's size rule gives (0 when it gives none).
int SizeRule(const TInstructionFlags& flags, int bits) {
  // ifSizeByte to ifSizeByte + 6 are taken as consecutive flags for 8 to 512 bits; the first one
  // set wins, and with none set, ifSizeBits gives the mode's bit count.
  static const int sizes[] = {8, 16, 32, 64, 128, 256, 512};
  for (int i = 0; i < 7; ++i) {
    if (flags.Has(ifSizeByte + i)) return sizes[i];
  }
  return flags.Has(ifSizeBits) ? bits : 0;
}

bool RegisterIsGeneral(TRegister reg, int& bits) {
  if (reg == regNone || reg >= RegisterTemplateCount) return false;
  const TOperandFlags flags = TRegisterTemplates[reg].RegisterFlags;
  constexpr TOperandFlags general = ofRegister | ofRegMem | ofClassGPR;
  if ((flags & general) != general) return false;
  bits = BitsOfSize(flags & ofSizeMask);
  // Only 16-, 32- and 64-bit general registers count, so an 8-bit or non-general register never
  // narrows the address size.
  return bits == 16 || bits == 32 || bits == 64;
}

}  // namespace

void FixAddressSize(TTemplateMatchContext& context, TInstruction& instruction, int bits) {
  // Bit k of allowed stands for the address size 16 << k.
  unsigned allowed = bits == 64 ? 0b110 : 0b011;
  // An address-size prefix keeps only its own size; pcASP means 16 in 32-bit mode and 32
  // otherwise, and in 64-bit mode an A16 prefix leaves nothing allowed.
  switch (instruction.Prefixes[psAddressSize]) {
    case pcA16: allowed &= 0b001; break;
    case pcA32: allowed &= 0b010; break;
    case pcA64: allowed &= 0b100; break;
    case pcASP: allowed &= bits == 32 ? 0b001 : 0b010; break;
    default: break;
  }
  const auto narrow = [&allowed](int size) {
    allowed &= size == 16 ? 0b001 : size == 32 ? 0b010 : size == 64 ? 0b100 : 0;
  };
  for (int i = 0; i < instruction.OperandCount && i < MaxOperands; ++i) {
    TOperand& operand = instruction.Operands[i];
    if ((operand.Type & ofMemory) != ofMemory) continue;
    // An index with no scale, or with a scale that evaluates to 0, adds nothing to the address and
    // so does not constrain its size.
    const bool indexDropped =
        operand.IndexRegister != regNone &&
        (operand.ScaleExpression == nullptr || context.ScaleValue(*operand.ScaleExpression) == 0);
    const bool hasIndex = operand.IndexRegister != regNone && !indexDropped;
    if (operand.BaseRegister == regNone && !hasIndex) {
      const int stated = operand.DisplacementSize;
      // A pure displacement narrows only above 8 bits outside 64-bit mode, and only at 16 bits
      // inside it, so a stated 16-bit displacement in 64-bit mode leaves nothing allowed and ends
      // in the error.
      if ((stated > 8 && bits != 64) || (stated == 16 && bits == 64)) narrow(stated);
      continue;
    }
    int size = 0;
    if (RegisterIsGeneral(operand.BaseRegister, size)) narrow(size);
    if (hasIndex && RegisterIsGeneral(operand.IndexRegister, size)) narrow(size);
  }
  const auto allows = [allowed](int size) { return (allowed & (size == 16 ? 1u : size == 32 ? 2u : 4u)) != 0; };
  // The mode's own size wins; otherwise 32-bit mode falls back to 16 and other modes to 32,
  // setting the matching prefix. For example, a 32-bit base register in 64-bit mode allows only
  // 32, so AddressSize becomes 32 and pcA32 is set.
  if (allows(bits)) {
    instruction.AddressSize = bits;
  } else if (bits == 32 && allows(16)) {
    instruction.AddressSize = 16;
    instruction.Prefixes[psAddressSize] = pcA16;
  } else if (bits != 32 && allows(32)) {
    instruction.AddressSize = 32;
    instruction.Prefixes[psAddressSize] = pcA32;
  } else {
    context.AddErrorText("Impossible combination of address sizes");
    instruction.AddressSize = bits;
  }
  for (int i = 0; i < instruction.OperandCount && i < MaxOperands; ++i) {
    TOperand& operand = instruction.Operands[i];
    // The displacement width is the stated one, or else 16 under 16-bit addressing and 32
    // otherwise. For example, an unstated displacement with 64-bit addressing gives 32, which
    // differs from 64 and drops the memory-offset class.
    if ((operand.Type & (ofMemory | ofMemoryOffset)) != (ofMemory | ofMemoryOffset)) continue;
    const int displacement = operand.DisplacementSize != 0 ? operand.DisplacementSize
                                                           : (instruction.AddressSize == 16 ? 16 : 32);
    if (displacement != instruction.AddressSize) operand.Type &= ~ofMemoryOffset;
  }
}

int MatchTemplate(TTemplateMatchContext& context, int templateIndex, const TInstruction& instruction, int bits) {
  const TInstructionTemplate& tp = TInstructionTemplates[templateIndex];
  // Opcode and operand count must equal the template's, and optimize-only templates need
  // optimization level 1 or more.
  if (tp.Opcode != instruction.Opcode || tp.OperandCount != instruction.OperandCount) return mrInvalidOperands;
  if (tp.InstructionFlags.Has(ifOptimizeOnly) && context.OptimizationLevel() < 1) return mrInvalidOperands;

  const int encoding = instruction.Prefixes[psEncoding];
  if (encoding == pcEVEX && !tp.InstructionFlags.Has(ifEVEX)) return mrEncodingNotAvailable;
  if ((encoding == pcVEX3 || encoding == pcVEX2) && !tp.InstructionFlags.Has(ifVEX)) return mrEncodingNotAvailable;

  const int count = tp.OperandCount;
  for (int i = 0; i < count; ++i) {
    // A colon or "to" flag on an operand must also appear in the template's flags for that
    // position.
    if (instruction.Operands[i].Type & (ofColon | ofTo) & ~tp.OperandFlags[i]) return mrInvalidOperands;
  }

  const int ruleSize = SizeRule(tp.InstructionFlags, bits);
  int ruleOperand = -1;
  // The first ifSizeOperandN flag limits the size rule to operand N; with none set, the rule
  // applies to every position.
  for (int i = 0; i < MaxOperands; ++i) {
    if (tp.InstructionFlags.Has(ifSizeOperand0 + i)) {
      ruleOperand = i;
      break;
    }
  }

  TOperandFlags operandSize[MaxOperands] = {};
  bool sizeMissing = false;
  for (int i = 0; i < count; ++i) {
    const TOperand& operand = instruction.Operands[i];
    TOperandFlags size = operand.Type & ofSizeMask;
    if (size == 0 && ruleSize != 0 && (ruleOperand < 0 || ruleOperand == i)) size = SizeBitOf(ruleSize);
    operandSize[i] = size;

    // A position without a size of its own has the size the rule gives it,
    // so that a stated size picks the template written for that size.
    TOperandFlags templateSize = tp.OperandFlags[i] & ofSizeMask;
    if (templateSize == 0 && ruleSize != 0 && (ruleOperand < 0 || ruleOperand == i)) templateSize = SizeBitOf(ruleSize);
    int expectedCount = 0;
    if (IsBroadcast(operand)) {
      const int element = BroadcastElementBits(tp.DecoratorFlags[i]);
      if (element > 64) {
        context.AddErrorText("Size of broadcasting element is greater than 64 bits");
      } else if (element != 0) {
        const int vectorBits = BitsOfSize(templateSize);
        // A 64-bit vector holds 64 / element and a larger one vectorBits / element. For example, a
        // 512-bit template with 32-bit elements gives 4 × 2 × 2 = 16. After this, the operand is
        // compared against the element size rather than the vector size.
        expectedCount = vectorBits == 64 ? 64 / element : (vectorBits / 128) * (64 / element) * 2;
        templateSize = SizeBitOf(element);
      }
    }
    if (tp.OperandFlags[i] & ~ofSizeMask & ~operand.Type) return mrInvalidOperands;
    // The broadcast count bits are exempt here because they are checked against expectedCount
    // below.
    if (operand.Decorators & ~tp.DecoratorFlags[i] & ~dfBroadcastCountMask) return mrInvalidOperands;
    if (templateSize != 0 && templateSize != size) {
      // A stated size that differs rejects the template at once, while an unstated one marks the
      // size missing only for non-register operands; a sizeless register passes.
      if (size != 0) return mrInvalidOperands;
      if (!(operand.Type & ofRegister)) sizeMissing = true;
    } else if (templateSize != 0 && IsBroadcast(operand)) {
      // The written count is 2 << field, so a field value of 3 states 16 elements.
      const int written = 2 << ((operand.Decorators & dfBroadcastCountMask) >> 10);
      if (written != expectedCount) return mrBroadcastCountMismatch;
    }
  }
  // Reported only once every operand has passed the other checks, since those return at once.
  if (sizeMissing) return mrSizeMissing;

  if (tp.InstructionFlags.Has(ifSizeMatch) || tp.InstructionFlags.Has(ifSizeMatchFirstTwo)) {
    const int agreeing = tp.InstructionFlags.Has(ifSizeMatch) ? count : std::min(count, 2);
    TOperandFlags required = 0;
    // The required size is the first fixed size among the agreeing template positions; positions
    // without a fixed size must hold operand sizes within it.
    for (int i = 0; i < agreeing && required == 0; ++i) required = tp.OperandFlags[i] & ofSizeMask;
    for (int i = 0; i < agreeing; ++i) {
      if ((tp.OperandFlags[i] & ofSizeMask) == 0 && (operandSize[i] & ~required) != 0) return mrSizeMismatch;
    }
  }

  if (CPULevelOf(tp.InstructionFlags) > context.CPULevel()) return mrCPULevelTooLow;
  if (bits == 64 ? tp.InstructionFlags.Has(ifNotLong) : tp.InstructionFlags.Has(ifLongOnly)) return mrWrongBitMode;

  const int repeat = instruction.Prefixes[psRepeat];
  // XACQUIRE and XRELEASE are refused by ifNoHLE templates, BND and NOBND are accepted only by
  // ifBND templates, and REPNE and REPNZ are refused by them.
  if (tp.InstructionFlags.Has(ifNoHLE) && (repeat == pcXACQUIRE || repeat == pcXRELEASE)) return mrHLENotAllowed;
  if (!tp.InstructionFlags.Has(ifBND) && (repeat == pcBND || repeat == pcNOBND)) return mrBNDNotAllowed;
  if (tp.InstructionFlags.Has(ifBND) && (repeat == pcREPNE || repeat == pcREPNZ)) return mrREPNENotAllowed;

  return tp.Code[0] == ShortJumpCodeJcc || tp.Code[0] == ShortJumpCodeJmp ? mrMatchIfJumpFits : mrMatch;
}

namespace {

// One walk over the mnemonic's templates. Collects, per operand, the sizes
// the templates that only lacked a size would have taken.
TTemplateSearch WalkTemplates(TTemplateMatchContext& context, TInstruction& instruction, int bits,
                              TOperandFlags (&candidates)[MaxOperands], int broadcastOperand, bool& fuzzy) {
  const TOpcodeTemplate& opcode = TOpcodeTemplates[instruction.Opcode];
  TTemplateSearch best{mrInvalidOperands, 0};
  for (int t = opcode.FirstTemplate; t <= opcode.LastTemplate; ++t) {
    int result = MatchTemplate(context, t, instruction, bits);
    // A short-jump candidate is a full match only when the context says the jump reaches its
    // target; otherwise it counts as invalid operands.
    if (result == mrMatchIfJumpFits) result = context.JumpFits(t, instruction) ? mrMatch : mrInvalidOperands;
    const TInstructionTemplate& tp = TInstructionTemplates[t];
    if (result == mrSizeMissing && !tp.InstructionFlags.Has(ifNoFuzzySize)) {
      for (int i = 0; i < instruction.OperandCount; ++i) {
        // The broadcast operand collects broadcast size bits from the decorators, and every other
        // operand collects size flags from the operand flags.
        candidates[i] |= i == broadcastOperand ? tp.DecoratorFlags[i] & dfBroadcastSizeMask
                                               : tp.OperandFlags[i] & ofSizeMask;
      }
      fuzzy = true;
    }
    best.Template = t;
    // Keeping the highest result means a failed search reports the least severe reason seen across
    // all templates.
    best.Result = std::max(best.Result, result);
    if (result == mrMatch) break;
  }
  return best;
}

}  // namespace

TTemplateSearch FindTemplate(TTemplateMatchContext& context, TInstruction& instruction, int bits) {
  // Keeps an out-of-range opcode or too many operands away from the table lookups and the operand
  // arrays.
  if (instruction.Opcode == opNone || instruction.Opcode >= OpcodeTemplateCount ||
      instruction.OperandCount > MaxOperands) {
    return {mrInvalidOperands, 0};
  }
  TOperandFlags candidates[MaxOperands] = {};
  int broadcastOperand = -1;
  for (int i = 0; i < instruction.OperandCount; ++i) {
    const TOperand& operand = instruction.Operands[i];
    // Only the first broadcast operand is tracked. Its candidates start from its broadcast size
    // bits, and the others' start from their stated size.
    if (IsBroadcast(operand) && broadcastOperand < 0) {
      broadcastOperand = i;
      candidates[i] = operand.Decorators & dfBroadcastSizeMask;
    } else {
      candidates[i] = operand.Type & ofSizeMask;
    }
  }
  bool fuzzy = false;
  TTemplateSearch search = WalkTemplates(context, instruction, bits, candidates, broadcastOperand, fuzzy);
  if (search.Result == mrMatch || !fuzzy) return search;

  for (int i = 0; i < instruction.OperandCount; ++i) {
    TOperand& operand = instruction.Operands[i];
    if (operand.Type & ofRegister) continue;
    // Candidates also hold each operand's own stated size, so two or more size bits make the size
    // ambiguous and the first search result stands.
    if (std::popcount(candidates[i]) > 1) return search;
  }
  for (int i = 0; i < instruction.OperandCount; ++i) {
    TOperand& operand = instruction.Operands[i];
    if (operand.Type & ofRegister) continue;
    if (i == broadcastOperand) {
      // For the broadcast operand the size bits go into the decorators and the matching element
      // width into the type.
      operand.Decorators |= candidates[i];
      operand.Type |= SizeBitOf(BroadcastElementBits(candidates[i]));
    } else {
      operand.Type |= candidates[i];
    }
  }
  // The second walk gets throwaway candidates and a throwaway flag, so no third attempt follows.
  bool ignored = false;
  TOperandFlags unused[MaxOperands] = {};
  return WalkTemplates(context, instruction, bits, unused, broadcastOperand, ignored);
}

std::string MatchResultMessage(int result, const TInstruction& instruction, int bits) {
  switch (result) {
    case mrInvalidOperands: return "Invalid combination of opcode and operands";
    case mrSizeMissing: return "Operation size not specified";
    case mrSizeMismatch: return "Mismatch in operand sizes";
    case mrBroadcastCountMismatch: return "Mismatch in the number of broadcasting elements";
    case mrCPULevelTooLow: return "No instruction for this CPU level";
    case mrWrongBitMode: return "Instruction not supported in " + std::to_string(bits) + "-bit mode";
    // HLE failures share the generic invalid-combination text, and results of 0 or more give an
    // empty string.
    case mrHLENotAllowed: return "Invalid combination of opcode and operands";
    case mrEncodingNotAvailable: return "Specific encoding scheme not available";
    case mrBNDNotAllowed: return "BND prefix isn't allowed";
    case mrREPNENotAllowed:
      return instruction.Prefixes[psRepeat] == pcREPNE ? "REPNE prefix isn't allowed" : "REPNZ prefix isn't allowed";
    default: return "";
  }
}
