/*
 * Turns a parsed instruction into machine code by interpreting its template's octal byte-code
 * program. WalkProgram decodes that program into steps. InstructionSize walks it once to total the
 * length and to fill the instruction's REX, VEX and EVEX state, and GenerateCode walks it again to
 * write bytes from that state, reserving zeros behind a fix-up request for every field that holds
 * an expression. AssembleInstruction calls them in that order after writing the legacy prefixes,
 * and in pass 1 it writes only zeros of the computed size.
 */
#include "assembler/instruction_encoder.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "assembler/effective_address.h"

namespace {

// The four REX payload bits; any of them, or rexNeeded, is what calls for a REX byte outside VEX
// and EVEX encodings.
constexpr int rexBits = rexW | rexR | rexX | rexB;

// One step of a template's byte-code program: the code, its operand numbers
// (with a preceding extension code applied) and the code bytes it carries.
struct TCodeStep {
  uint8_t Code;
  int N;  // operand from the low two bits
  int A;  // operand from bits 3-4
  // Points at the byte after Code inside the template, and ExtraBytes(Code) bytes from here belong
  // to this step; BytesAfter also uses the pointer to recognise one particular step.
  const uint8_t* Extra;
};

// Number of data bytes behind a code: 01-04 carry that many literal bytes, 010-013, 0172, 0173 and
// 0330 carry one, the EVEX codes three and the VEX codes two; any other code stands alone.
int ExtraBytes(uint8_t code) {
  if (code >= 01 && code <= 04) return code;
  if (code >= 010 && code <= 013) return 1;
  if (code == 0172 || code == 0173 || code == 0330) return 1;
  if ((code >= 0240 && code <= 0243) || code == 0250) return 3;
  if ((code >= 0260 && code <= 0263) || code == 0270) return 2;
  return 0;
}

// Calls visit for every step of the program until it returns false or the
// program ends.
template <typename TVisit>
void WalkProgram(const TInstructionTemplate& tp, TVisit visit) {
  // CodeLength is capped so a bad length cannot walk past the fixed-size code array.
  const int length = std::min<int>(tp.CodeLength, MaxCodeLength);
  int i = 0;
  while (i < length) {
    uint8_t code = tp.Code[i];
    // A zero code ends the program early.
    if (code == 0) return;
    int extension = 0;
    // Codes 05-07 form no step of their own; they widen the next code's operand numbers, with bit
    // 0 adding 4 to N and bit 1 adding 4 to A.
    if (code >= 05 && code <= 07) {
      extension = code - 04;
      // An extension code as the last byte ends the walk without a step.
      if (++i >= length) return;
      code = tp.Code[i];
    }
    const int extra = ExtraBytes(code);
    // Stops when the data bytes would run past the program: length 5, i 3 and two data bytes give
    // 5 >= 5, so the step is dropped. A code without data bytes always passes, since i < length.
    if (i + extra >= length + (extra > 0 ? 0 : 1)) return;
    // Example: extension 05 followed by 0101 gives N = 1 + 4 = 5 and A = 0.
    const TCodeStep step{code, (code & 3) + ((extension & 1) ? 4 : 0), ((code >> 3) & 3) + ((extension & 2) ? 4 : 0),
                         &tp.Code[i + 1]};
    // A visitor returning false ends the walk; InstructionSize uses this to abandon a template.
    if (!visit(step)) return;
    i += 1 + extra;
  }
}

// ModRM codes: 0100-0137 take the reg field from register operand N, 0200-0237 put the code's low
// three bits there; both take the r/m part from operand A.
bool IsModRMCode(uint8_t code) { return (code >= 0100 && code < 0140) || (code >= 0200 && code < 0240); }

// Needs both bits of ofMemory and no register bit, so a register that may also stand as r/m does
// not count as memory.
bool IsMemory(const TOperand& operand) { return (operand.Type & ofMemory) == ofMemory && !(operand.Type & ofRegister); }

const TRegisterTemplate* OperandRegister(const TInstruction& instruction, int n) {
  // Null when n is out of range, the operand is no register, or its register has no table entry;
  // callers read null as "not a register".
  if (n >= MaxOperands) return nullptr;
  const TRegister reg = instruction.Operands[n].BaseRegister;
  if (!(instruction.Operands[n].Type & ofRegister) || reg == regNone || reg >= RegisterTemplateCount) return nullptr;
  return &TRegisterTemplates[reg];
}

// When the operand is no register it records an error and returns 0, so encoding carries on with
// register number 0.
int RegisterNumber(TEncoderContext& context, const TInstruction& instruction, int n) {
  const TRegisterTemplate* tp = OperandRegister(instruction, n);
  if (tp == nullptr) {
    context.AddErrorText("Invalid operands");
    return 0;
  }
  return tp->Number;
}

// The REX bits a register operand in the opcode byte (codes 010-013) needs.
int OperandRex(TEncoderContext& context, const TInstruction& instruction, int n) {
  const TRegisterTemplate* tp = OperandRegister(instruction, n);
  if (tp == nullptr) {
    context.AddErrorText("Invalid operand passed for rex processing");
    return 0;
  }
  // REX.B comes from bit 3 of the register number, and RegisterRexMarkers adds the flags the
  // register itself demands.
  return ((tp->Number & 8) ? rexB : 0) | RegisterRexMarkers(instruction.Operands[n].BaseRegister);
}

// An explicit 16-bit size gives 2 bytes, 32 or 64 gives 4, and otherwise the mode decides (2 in
// 16-bit mode, 4 elsewhere). The whole size mask is compared, so a size combined with far, near or
// short falls to the default.
int StatedWordOrDWordBytes(const TOperand& operand, int bits) {
  switch (operand.Type & ofSizeMask) {
    case ofBits16: return 2;
    case ofBits32:
    case ofBits64: return 4;
    default: return bits == 16 ? 2 : 4;
  }
}

// The fix-up field of an immediate, relative or segment code for operand n
// (a valid operand number); Width 0 for any other code.
TFixUpRequest FieldOf(uint8_t code, int n, const TInstruction& instruction, int bits) {
  TFixUpRequest field;
  const TOperand& operand = instruction.Operands[n];
  // Each group of four codes shares one field kind and differs only in operand number, so the low
  // two bits are dropped.
  switch (code & ~3) {
    case 020:
      field.Width = 8;
      field.RangeMode = 1;
      // Bounds -256..255 take in both the signed and the unsigned reading of a byte.
      field.Minimum = -256;
      field.Maximum = 255;
      field.Message = "Byte value is out of bounds";
      break;
    case 024:
      field.Width = 8;
      field.Signedness = 1;
      field.RangeMode = 1;
      field.Minimum = 0;
      field.Maximum = 255;
      field.Message = "Unsigned byte value is out of bounds";
      break;
    case 030: field.Width = 16; break;
    // Example: an operand without a stated size in 32-bit mode gives 8 * 4 = 32 bits.
    case 034: field.Width = 8 * StatedWordOrDWordBytes(operand, bits); break;
    case 040: field.Width = 32; break;
    case 044: field.Width = instruction.AddressSize; break;
    case 050:
      field.Width = 8;
      field.Signedness = -1;
      field.Relative = true;
      field.RangeMode = 2;
      field.Minimum = -128;
      field.Maximum = 127;
      field.Message = "Short jump is out of range";
      break;
    case 054: field.Width = 64; break;
    case 060:
      field.Width = 16;
      field.Relative = true;
      break;
    case 064:
      field.Width = 8 * StatedWordOrDWordBytes(operand, bits);
      field.Relative = true;
      break;
    case 070:
      field.Width = 32;
      field.Relative = true;
      break;
    case 074: field.Width = 16; break;
    case 0254:
      field.Width = 32;
      field.Signedness = -1;
      field.RangeMode = 1;
      field.Minimum = -2147483648ll;
      field.Maximum = 2147483647ll;
      field.Message = "Signed dword value is ouf of bounds";
      break;
    case 0274: {
      const int32_t sizePrefix = instruction.Prefixes[psOperandSize];
      // s is the effective operand size: REX.W gives 64, an explicit o16 or o32 gives 16 or 32,
      // and otherwise the mode's size applies.
      const int s = (instruction.RexFlags & rexW) ? 64 : sizePrefix == pcO16 ? 16 : sizePrefix == pcO32 ? 32 : bits;
      field.Width = 8;
      field.Signedness = -1;
      field.RangeMode = 3;
      // Below 64 bits the bounds are the top 128 values of the s-bit unsigned range, e.g. s 16
      // gives 65408..65535, which a sign-extended byte reaches as -128..-1; at 64 bits the bounds
      // are -128..-1 directly.
      field.Minimum = s == 64 ? -128 : int64_t((uint64_t(1) << s) - 128);
      field.Maximum = s == 64 ? -1 : int64_t((uint64_t(1) << s) - 1);
      field.Message = "Byte value is out of bounds";
      break;
    }
    default: break;
  }
  // Only real fields take the operand's expression and fix-up flags; Width 0 tells callers there
  // is no field.
  if (field.Width != 0) {
    field.Expression = operand.OffsetExpression;
    field.Flags = operand.FixUpFlags;
  }
  return field;
}

// Must accept exactly the codes FieldOf's switch handles, since an accepted code it misses yields
// a zero-width field.
bool IsFieldCode(uint8_t code) {
  return (code >= 020 && code <= 077) || (code >= 0254 && code <= 0257) || (code >= 0274 && code <= 0277);
}

// The ModRM operand and reg field of a ModRM code.
struct TModRMOperands {
  // Operand number A, which supplies the r/m part.
  int Operand;
  // Either a register with its number or, for 0200-0237 codes, a fixed digit with regNone.
  TRegField Reg;
};

TModRMOperands ModRMOperands(TEncoderContext& context, const TInstruction& instruction, const TCodeStep& step) {
  // The fixed digit is code & 7, e.g. 0205 gives 5.
  if (step.Code >= 0200) return {step.A, TRegField{step.Code & 7, regNone}};
  TRegField reg{RegisterNumber(context, instruction, step.N), regNone};
  // RegisterNumber has already reported a non-register; this lookup only adds the register's
  // identity when there is one.
  if (const TRegisterTemplate* tp = OperandRegister(instruction, step.N)) {
    reg.Register = instruction.Operands[step.N].BaseRegister;
    reg.Number = tp->Number;
  }
  return {step.A, reg};
}

// Checks an operand number before its operand is read.
bool ValidOperand(const TInstruction& instruction, int n) { return n < MaxOperands && n < instruction.OperandCount; }

// Bytes that the codes after the step at position emit (the immediates and
// opcode suffixes behind a ModRM operand).
int BytesAfter(const TInstructionTemplate& tp, const TInstruction& instruction, int bits, const uint8_t* position) {
  // Counting starts only after the step whose data pointer equals position, which is the ModRM
  // step that asked.
  bool after = false;
  int count = 0;
  WalkProgram(tp, [&](const TCodeStep& step) {
    const uint8_t code = step.Code;
    if (step.Extra == position) {
      after = true;
    } else if (after) {
      if (code >= 01 && code <= 04) {
        count += code;
      } else if (IsFieldCode(code)) {
        // A field naming a bad operand adds nothing; InstructionSize refuses such templates before
        // any code is generated.
        if (ValidOperand(instruction, step.N)) count += int(FieldOf(code, step.N, instruction, bits).Width / 8);
      } else if ((code >= 010 && code <= 013) || (code >= 0172 && code <= 0177) || code == 0330 || code == 0373) {
        count += 1;
      }
    }
    return true;
  });
  return count;
}

// Any code other than XACQUIRE is named XRELEASE; callers pass only those two.
const char* RepeatName(int32_t code) { return code == pcXACQUIRE ? "XACQUIRE" : "XRELEASE"; }


}  // namespace

// Besides the count it leaves REX, VEX and EVEX state and some prefix slots on the instruction,
// which GenerateCode reads, so the two must run in that order with the same template.
int InstructionSize(TEncoderContext& context, int templateIndex, TInstruction& instruction) {
  const TInstructionTemplate& tp = TInstructionTemplates[templateIndex];
  const int bits = context.Bits();
  int size = 0;
  // Bits cleared from this mask are removed after the walk, whichever step set them.
  int rexMask = ~0;
  TRegister mibIndex = regNone;
  int hleKind = 0;
  bool lockCheck = true;
  int expectedType = atScalar;
  bool failed = false;
  // The encoding state is rebuilt on every call, so an earlier sizing of the instruction leaves
  // nothing behind.
  instruction.RexFlags = 0;
  instruction.VexRegister = 0;
  instruction.VexMap = 0;
  instruction.VexWLP = 0;
  instruction.EvexTuple = 0;
  std::fill(std::begin(instruction.EvexBytes), std::end(instruction.EvexBytes), 0);
  // An explicit o64 prefix sets REX.W before the template adds its own bits.
  if (instruction.Prefixes[psOperandSize] == pcO64) instruction.RexFlags |= rexW;

  WalkProgram(tp, [&](const TCodeStep& step) {
    const uint8_t code = step.Code;
    if (code >= 01 && code <= 04) {
      size += code;
    } else if (code >= 010 && code <= 013) {
      instruction.RexFlags |= OperandRex(context, instruction, step.N);
      size += 1;
    } else if (code >= 014 && code <= 017) {
      // Codes 014-017 write nothing; they record the register that becomes the MIB index of a
      // later ModRM memory operand, so they must come before it.
      if (const TRegisterTemplate* reg = OperandRegister(instruction, step.N)) {
        (void)reg;
        mibIndex = instruction.Operands[step.N].BaseRegister;
      }
    } else if (IsFieldCode(code)) {
      // A field naming an operand the instruction lacks makes the template unusable.
      if (!ValidOperand(instruction, step.N)) {
        failed = true;
        return false;
      }
      size += int(FieldOf(code, step.N, instruction, bits).Width / 8);
    } else if (IsModRMCode(code)) {
      const TModRMOperands which = ModRMOperands(context, instruction, step);
      if (!ValidOperand(instruction, which.Operand)) {
        failed = true;
        return false;
      }
      TOperand& operand = instruction.Operands[which.Operand];
      // EVEX decoration bits are set before EncodeEffectiveAddress, whose P0 and P2 bits are then
      // ORed in.
      if (instruction.RexFlags & rexEVEX) {
        uint8_t* evex = instruction.EvexBytes;
        const int carrier = instruction.BroadcastOperand;
        const TDecoratorFlags carried =
            carrier >= 0 && carrier < MaxOperands ? instruction.Operands[carrier].Decorators : 0;
        // Rounding or SAE on the broadcast-carrying operand sets the broadcast bit, and rounding
        // puts EvexRounding - 5 where the length bits go; otherwise length and W come from VexWLP.
        if (carried & (dfRounding | dfSAE)) {
          evex[2] |= evexP2Broadcast;
          if (carried & dfRounding) evex[2] |= uint8_t(((instruction.EvexRounding - 5) << 5) & evexP2Length);
        } else {
          evex[2] |= uint8_t((instruction.VexWLP << 3) & evexP2Length);
          evex[1] |= uint8_t((instruction.VexWLP << 3) & evexP1W);
          if (operand.Decorators & dfBroadcast) evex[2] |= evexP2Broadcast;
        }
      }
      // In the MIB form the register recorded by 014-017 becomes the index with scale 1, and the
      // hint keeps it from being taken as base.
      if ((tp.InstructionFlags.Has(ifMIB) || instruction.Flags.Has(ifMIB)) && IsMemory(operand)) {
        operand.EAFlags |= eaMIB;
        if (mibIndex != regNone) {
          operand.IndexRegister = mibIndex;
          context.SetConstantScale(operand, 1);
          operand.HintBase = mibIndex;
          operand.HintType = htNotBase;
        }
      }
      TEffectiveAddress address;
      // expectedType is scalar unless a 0374-0376 code asked for a vector index, so a mismatch in
      // either direction refuses the template.
      if (EncodeEffectiveAddress(context, operand, address, instruction, which.Reg, bits) != expectedType) {
        context.AddErrorText("Invalid effective address");
        failed = true;
        return false;
      }
      // The address's REX and EVEX register-extension bits merge into the instruction, and its own
      // length is added.
      instruction.RexFlags |= address.RexFlags;
      instruction.EvexBytes[0] |= address.EvexP0;
      instruction.EvexBytes[2] |= address.EvexP2;
      size += address.Size;
    } else if (code == 0172 || code == 0173 || (code >= 0174 && code <= 0177)) {
      size += 1;
    } else if ((code >= 0240 && code <= 0243) || code == 0250) {
      // EVEX codes carry the map, VexWLP and the tuple type plus 0xC0; code 0250 has no vvvv
      // register.
      instruction.RexFlags |= rexEVEX;
      instruction.VexRegister = code == 0250 ? 0 : RegisterNumber(context, instruction, step.N);
      instruction.VexMap = step.Extra[0];
      instruction.VexWLP = step.Extra[1];
      instruction.EvexTuple = step.Extra[2] - 0xC0;
      // Register numbers 16-31 need the V' bit, which the four vvvv bits cannot hold.
      if (instruction.VexRegister & 16) instruction.EvexBytes[2] |= evexP2VPrime;
    } else if ((code >= 0260 && code <= 0263) || code == 0270) {
      instruction.RexFlags |= rexVEX;
      instruction.VexRegister = code == 0270 ? 0 : RegisterNumber(context, instruction, step.N);
      instruction.VexMap = step.Extra[0];
      instruction.VexWLP = step.Extra[1];
    } else if (code >= 0271 && code <= 0273) {
      // 0271-0273 record HLE kinds 1 to 3, checked after the walk.
      hleKind = code - 0270;
    } else if (code == 0310) {
      // 0310 cannot be used in 64-bit mode and costs one 0x67 byte unless the mode or an a16
      // prefix already gives 16-bit addressing; GenerateCode applies the same test.
      if (bits == 64) {
        failed = true;
        return false;
      }
      if (bits != 16 && instruction.Prefixes[psAddressSize] != pcA16) size += 1;
    } else if (code == 0311) {
      if (bits != 32 && instruction.Prefixes[psAddressSize] != pcA32) size += 1;
    } else if (code == 0313) {
      // 0313 accepts only 64-bit mode without an a16 or a32 prefix.
      const int32_t prefix = instruction.Prefixes[psAddressSize];
      if (bits != 64 || prefix == pcA16 || prefix == pcA32) {
        failed = true;
        return false;
      }
    } else if (code == 0320 || code == 0321) {
      const int32_t wanted = code == 0320 ? pcO16 : pcO32;
      int32_t& slot = instruction.Prefixes[psOperandSize];
      // An empty slot takes the template's size so EmitLegacyPrefixes writes it; a conflicting
      // explicit prefix is only reported after pass 1.
      if (slot == pcNone) {
        slot = wanted;
      } else if (slot != wanted && context.Pass() > 1) {
        context.AddErrorText("Invalid operand size prefix");
      }
    } else if (code == 0323) {
      // Because rexMask applies after the walk, 0323 wins over both o64 and 0324.
      rexMask &= ~rexW;
    } else if (code == 0324) {
      instruction.RexFlags |= rexW;
    } else if (code == 0325) {
      // Checked against rexHighByte after the walk.
      instruction.RexFlags |= rexNoHigh;
    } else if (code == 0330 || code == 0332 || code == 0333 || code == 0361 || code == 0366 || code == 0367 ||
               code == 0373) {
      size += 1;
    } else if (code == 0334) {
      // Lets LOCK stand in for REX.R outside 64-bit mode; see the REX branch after the walk.
      instruction.RexFlags |= rexLockAsR;
    } else if (code == 0336 || code == 0337) {
      // An implied REP or REPNE applies only when the source gave no repeat prefix.
      if (instruction.Prefixes[psRepeat] == pcNone) instruction.Prefixes[psRepeat] = code == 0336 ? pcREP : pcREPNE;
    } else if (code == 0340) {
      const TAssemblerExpression* count = instruction.Operands[0].OffsetExpression;
      if (count == nullptr || !context.NeedsFixUp(*count)) {
        // A missing count gives 0, and the value is clamped to 0..INT32_MAX, so a count of -5
        // reserves nothing.
        size += int(std::clamp<int64_t>(count ? context.EvaluateInteger(*count, false) : 0, 0, INT32_MAX));
      } else {
        // A count still needing a fix-up adds nothing to the size here; GenerateCode tests it
        // again for absoluteness.
        context.AddWarning("Attempt to reserve non-constant quantity of BSS space");
      }
    } else if (code == 0341) {
      if (instruction.Prefixes[psWait] == pcNone) instruction.Prefixes[psWait] = pcWAIT;
    } else if (code >= 0374 && code <= 0376) {
      expectedType = atXMMIndex + (code - 0374);
    }
    return true;
  });
  // One refused step makes the whole template unusable.
  if (failed) return -1;

  int& rex = instruction.RexFlags;
  rex &= rexMask;
  // An instruction barred from AH-DH fails when it uses one; otherwise it drops rexNeeded so no
  // REX byte is forced.
  if (rex & rexNoHigh) {
    if (rex & rexHighByte) {
      context.AddWarning("Instruction can't use high register");
      return -1;
    }
    rex &= ~rexNeeded;
  }
  const int32_t encoding = instruction.Prefixes[psEncoding];
  // A forced EVEX or VEX encoding that the template lacks gives -1 without an error text; the
  // caller reports it.
  if ((encoding == pcEVEX && !(rex & rexEVEX)) || ((encoding == pcVEX3 || encoding == pcVEX2) && !(rex & rexVEX))) {
    return -1;
  }
  if (rex & (rexVEX | rexEVEX)) {
    if (rex & rexHighByte) {
      context.AddErrorText("Cannot use high register in AVX instruction");
      return -1;
    }
    // Bits 4-5 of VexWLP hold the W rule: 0 and 2 clear W, 1 sets it, 3 keeps what the operands
    // and prefixes gave.
    const int wRule = (instruction.VexWLP >> 4) & 3;
    if (wRule == 0 || wRule == 2) rex &= ~rexW;
    if (wRule == 1) rex |= rexW;
    // Registers 8 to 31 exist only in 64-bit mode: that covers the EVEX
    // register bits R', X and V' as much as REX.R, X and B.
    const bool highRegister = (instruction.EvexBytes[0] & (evexP0RPrime | evexP0X)) ||
                              (instruction.EvexBytes[2] & evexP2VPrime) || instruction.VexRegister > 7;
    // Outside 64-bit mode any register extension, a W the template did not demand, or a register
    // above 7 refuses the template.
    if (bits != 64 && ((rex & (rexR | rexX | rexB)) || ((rex & rexW) && wRule != 1) || highRegister)) {
      context.AddErrorText("Invalid operands in non-64-bit mode");
      return -1;
    }
    // Registers 16-31 and the upper EVEX P0 bits are only valid with EVEX.
    if (!(rex & rexEVEX) && (instruction.VexRegister > 15 || (instruction.EvexBytes[0] & 0xF0))) {
      context.AddErrorText("Invalid high-16 register in non-AVX-512");
      return -1;
    }
    if (rex & rexEVEX) {
      size += 4;
    } else {
      // The two-byte VEX form needs map 1, no W, X or B, and no forced three-byte encoding;
      // GenerateCode repeats this test, so both must change together. Map 1 with only REX.R gives
      // 2.
      size += (instruction.VexMap != 1 || (rex & (rexW | rexX | rexB)) || encoding == pcVEX3) ? 3 : 2;
    }
  } else if (rex & (rexBits | rexNeeded)) {
    if (rex & rexHighByte) {
      context.AddErrorText("Can't use high register in rex instruction");
      return -1;
    }
    if (bits == 64) {
      size += 1;
    } else if ((rex & rexLockAsR) && (rex & rexR) && !(rex & (rexW | rexX | rexB | rexNeeded)) &&
               context.CPULevel() >= cpuX86_64) {
      lockCheck = false;
      size += 1;
    } else {
      context.AddErrorText("Invalid operands in non-64-bit mode");
      return -1;
    }
  }

  // The lock and HLE checks require a memory operand 0.
  const bool memoryFirst = instruction.OperandCount > 0 && IsMemory(instruction.Operands[0]);
  // Warnings are given only in pass 2.
  if (instruction.Prefixes[psLock] == pcLOCK && lockCheck && (!tp.InstructionFlags.Has(ifLockable) || !memoryFirst) &&
      context.Pass() == 2) {
    context.AddWarning("Instruction is not lockable");
  }
  const int32_t repeat = instruction.Prefixes[psRepeat];
  if (context.Pass() == 2 && (repeat == pcXACQUIRE || repeat == pcXRELEASE)) {
    // Example: hleKind 3 with memory operand 0 accepts both prefixes but warns without LOCK, kind
    // 1 accepts only XRELEASE, and a register operand 0 gives kind 0, refusing both.
    const int kind = memoryFirst ? hleKind : 0;
    const bool lockNeeded = kind == 3;
    const bool valid = repeat == pcXACQUIRE ? kind >= 2 : kind >= 1;
    if (!valid) {
      context.AddWarning(std::string(RepeatName(repeat)) + " invalid with this instruction");
    } else if (lockNeeded && instruction.Prefixes[psLock] != pcLOCK) {
      context.AddWarning(std::string(RepeatName(repeat)) + " with this instruction requires lock");
    }
  }
  // This replaces any other repeat prefix; only an explicit nobnd keeps it off.
  if (context.DefaultBND() && tp.InstructionFlags.Has(ifBND) && repeat != pcNOBND) {
    instruction.Prefixes[psRepeat] = pcBND;
  }
  return size;
}

namespace {

// Writes bytes through the context and counts them from the instruction's start, legacy prefixes
// included, so fix-ups can locate the instruction.
struct TCodeWriter {
  TCodeWriter(TEncoderContext& context, TInstruction& instruction, int emitted)
      : Context(context), Instruction(instruction), Emitted(emitted) {}

  void Byte(int value) {
    Context.EmitByte(uint8_t(value));
    ++Emitted;
  }

  void Zeros(int count) {
    Context.EmitZeros(count);
    Emitted += count;
  }

  // Writes at most one REX byte per GenerateCode run, before the first opcode byte, only in 64-bit
  // mode and never for VEX or EVEX instructions.
  void Rex() {
    const int rex = Instruction.RexFlags;
    if (Context.Bits() == 64 && (rex & (rexBits | rexNeeded)) && !(rex & (rexVEX | rexEVEX)) &&
        !Instruction.RexWritten) {
      Instruction.RexWritten = true;
      Byte(0x40 | (rex & 0x4F));
    }
  }

  void Field(TFixUpRequest field) {
    // Minus the bytes already emitted for this instruction, e.g. -3 after one prefix and two
    // opcode bytes; the field itself is reserved as zeros.
    field.InstructionOffset = -Emitted;
    Context.AddFixUp(field);
    Zeros(int(field.Width / 8));
  }

  TEncoderContext& Context;
  TInstruction& Instruction;
  // Starts at prefixCount, not zero.
  int Emitted;
};

}  // namespace

// Pass 1 reserved exactly InstructionSize's count, so the bytes written here must add up to the
// same number.
void GenerateCode(TEncoderContext& context, int prefixCount, int templateIndex, TInstruction& instruction) {
  const TInstructionTemplate& tp = TInstructionTemplates[templateIndex];
  const int bits = context.Bits();
  TCodeWriter out(context, instruction, prefixCount);
  int expectedType = atScalar;
  // Cleared so this run writes its own REX byte.
  instruction.RexWritten = false;
  int& rex = instruction.RexFlags;
  WalkProgram(tp, [&](const TCodeStep& step) {
    const uint8_t code = step.Code;
    if (code >= 01 && code <= 04) {
      out.Rex();
      for (int k = 0; k < code; ++k) out.Byte(step.Extra[k]);
    } else if (code >= 010 && code <= 013) {
      out.Rex();
      // The opcode takes the low three register bits; bit 3 went into REX.B during sizing.
      out.Byte(step.Extra[0] + (RegisterNumber(context, instruction, step.N) & 7));
    } else if (IsFieldCode(code)) {
      out.Field(FieldOf(code, step.N, instruction, bits));
    } else if (IsModRMCode(code)) {
      const TModRMOperands which = ModRMOperands(context, instruction, step);
      const TOperand& operand = instruction.Operands[which.Operand];
      TEffectiveAddress address;
      // The error is recorded, but the ModRM bytes are still written.
      if (EncodeEffectiveAddress(context, operand, address, instruction, which.Reg, bits) != expectedType) {
        context.AddErrorText("Invalid effective address");
      }
      out.Byte(address.ModRM);
      if (address.HasSIB) out.Byte(address.SIB);
      if (address.DisplacementBytes > 0) {
        TFixUpRequest field;
        // A compressed displacement already holds a constant from EncodeEffectiveAddress, so no
        // expression goes into the fix-up.
        if (address.Compressed) {
          field.Constant = address.CompressedDisplacement;
        } else {
          field.Expression = operand.OffsetExpression;
        }
        field.Flags = operand.FixUpFlags;
        field.Width = uint32_t(address.DisplacementBytes * 8);
        // A byte displacement is sign-extended by the processor, so it is
        // checked as a signed value; wider ones may also hold unsigned addresses.
        field.Signedness = address.DisplacementBytes == 1 ? -1 : 0;
        field.Relative = address.RipRelative;
        // RIP-relative values count from the end of the instruction, so the bytes still to come
        // after this displacement are passed along.
        if (field.Relative) field.TrailingBytes = BytesAfter(tp, instruction, bits, step.Extra);
        out.Field(field);
      }
    } else if (code == 0172) {
      // Data bits 0-2 pick the value operand and bits 3-5 the register operand; the register
      // number goes in the high nibble and the value in the low, so register 5 with value 3 gives
      // 0x53.
      const int valueOperand = step.Extra[0] & 7;
      const int regNumber = RegisterNumber(context, instruction, (step.Extra[0] >> 3) & 7);
      uint64_t value = 0;
      const TAssemblerExpression* expression =
          valueOperand < MaxOperands ? instruction.Operands[valueOperand].OffsetExpression : nullptr;
      if (expression != nullptr && !context.IsAbsolute(*expression)) {
        context.AddErrorText("Non-absolute expression not permitted as argument " + std::to_string(valueOperand));
      } else if (expression != nullptr) {
        value = uint64_t(context.EvaluateInteger(*expression, false));
        if (value >= 16) context.AddWarning("Four-bit argument exceeds bounds");
      }
      out.Byte(int((uint64_t(regNumber) << 4 | value) & 0xFF));
    } else if (code == 0173) {
      // Register from data bits 4-6 in the high nibble, the data byte's low four bits as a
      // constant in the low one.
      out.Byte((RegisterNumber(context, instruction, (step.Extra[0] >> 4) & 7) << 4 | (step.Extra[0] & 15)) & 0xFF);
    } else if (code >= 0174 && code <= 0177) {
      out.Byte((RegisterNumber(context, instruction, step.N) << 4) & 0xFF);
    } else if ((code >= 0240 && code <= 0243) || code == 0250) {
      uint8_t* evex = instruction.EvexBytes;
      const TDecoratorFlags mask = instruction.Operands[0].Decorators;
      // The opmask number goes in the low three bits of the last byte, zeroing in its top bit.
      if (mask & dfOpmaskMask) evex[2] |= uint8_t(mask & 7);
      if (mask & dfZeroing) evex[2] |= 0x80;
      // V' is stored inverted, so the bit set during sizing for registers 16-31 is flipped here.
      evex[2] ^= evexP2VPrime;
      out.Byte(0x62);
      // Register-extension bits are written inverted: R, X, B and the address's P0 bits pass
      // through XOR 0xF0, and vvvv is complemented, so register 15 gives field 0.
      out.Byte(((((rex & 7) << 5) | (evex[0] & 0x50)) ^ 0xF0) + (instruction.VexMap & 0x0F));
      out.Byte(((rex & rexW) ? 0x80 : 0) | ((~instruction.VexRegister & 15) << 3) | 0x04 | (instruction.VexWLP & 3));
      out.Byte(evex[2]);
    } else if ((code >= 0260 && code <= 0263) || code == 0270) {
      const int vvvv = (~instruction.VexRegister & 15) << 3;
      const int w = (rex & rexW) ? 0x80 : 0;
      // Same test as InstructionSize for the three-byte form; maps of 64 and above use the 0x8F
      // escape in place of 0xC4.
      if (instruction.VexMap != 1 || (rex & (rexW | rexX | rexB)) || instruction.Prefixes[psEncoding] == pcVEX3) {
        out.Byte(instruction.VexMap >= 64 ? 0x8F : 0xC4);
        out.Byte(((~rex & 7) << 5) | (instruction.VexMap & 0x1F));
        out.Byte(w | vvvv | (instruction.VexWLP & 7));
      } else {
        out.Byte(0xC5);
        // The two-byte form keeps only an inverted R bit.
        out.Byte(((rex & rexR) ? 0 : 0x80) | vvvv | (instruction.VexWLP & 7));
      }
    } else if (code == 0310) {
      if (bits != 16 && instruction.Prefixes[psAddressSize] != pcA16) out.Byte(0x67);
    } else if (code == 0311) {
      if (bits != 32 && instruction.Prefixes[psAddressSize] != pcA32) out.Byte(0x67);
    } else if (code == 0330) {
      out.Byte(step.Extra[0]);
    } else if (code == 0332 || code == 0333) {
      out.Byte(code == 0332 ? 0xF2 : 0xF3);
    } else if (code == 0334) {
      // In 64-bit mode REX.R reaches the register itself; elsewhere a LOCK
      // prefix stands in for it.
      if (bits != 64) {
        // This LOCK byte is the one InstructionSize counted for a lone REX.R.
        if (rex & rexR) out.Byte(0xF0);
        rex &= ~(rexR | rexLockAsR);
      }
    } else if (code == 0340) {
      const TAssemblerExpression* count = instruction.Operands[0].OffsetExpression;
      // Here the count must be absolute; otherwise nothing is written and an error is recorded.
      if (count == nullptr || context.IsAbsolute(*count)) {
        out.Zeros(int(std::clamp<int64_t>(count ? context.EvaluateInteger(*count, false) : 0, 0, INT32_MAX)));
      } else {
        context.AddErrorText("Non-constant BSS size in pass " + std::to_string(context.Pass()));
      }
    } else if (code == 0361 || code == 0366) {
      out.Byte(0x66);
    } else if (code == 0367) {
      out.Byte(0x67);
    } else if (code == 0373) {
      out.Byte(bits == 16 ? 3 : 5);
    } else if (code >= 0374 && code <= 0376) {
      // Must come before the ModRM code it governs, since the walk runs in order.
      expectedType = atXMMIndex + (code - 0374);
    }
    return true;
  });
}

bool JumpFits(TEncoderContext& context, int templateIndex, TInstruction& instruction) {
  const TInstructionTemplate& tp = TInstructionTemplates[templateIndex];
  const uint8_t first = tp.Code[0];
  const int level = context.OptimizationLevel();
  // Only templates starting with 0370 or 0371 qualify; a strict operand, optimization level 0, or
  // a negative level with 0371 keeps the long form.
  if ((first != 0370 && first != 0371) || instruction.OperandCount < 1 || (instruction.Operands[0].Type & ofStrict) ||
      level == 0 || (level < 0 && first == 0371)) {
    return false;
  }
  // Sizing also fills the instruction's encoding state for this template.
  const int size = InstructionSize(context, templateIndex, instruction);
  const TAssemblerExpression* target = instruction.Operands[0].OffsetExpression;
  if (target == nullptr) return false;
  const TJumpTarget jump = context.JumpTarget(*target);
  if (!jump.Usable) return false;
  // An undefined but usable target counts as fitting.
  if (!jump.Defined) return true;
  // Distance from the end of the instruction: target 100, position 50 and size 2 give 48, which
  // fits.
  int64_t delta = jump.Value - size - context.Position();
  if (!context.InSection()) delta -= context.StartOffset();
  if (delta < -128 || delta > 127) return false;
  // A BND prefix on a short jmp is removed, with the warning only in pass 2.
  if (instruction.Prefixes[psRepeat] == pcBND && first == 0371) {
    instruction.Prefixes[psRepeat] = pcNone;
    if (context.Pass() == 2) context.AddWarning("jmp short does not init bnd regs - bnd prefix dropped");
  }
  return true;
}

namespace {

// Emits the legacy prefixes of the instruction's slots; returns their count.
int EmitLegacyPrefixes(TEncoderContext& context, const TInstruction& instruction) {
  const int bits = context.Bits();
  int count = 0;
  const auto emit = [&](int value) {
    context.EmitByte(uint8_t(value));
    ++count;
  };
  // Prefix order: wait, repeat, lock, segment, operand size, address size.
  if (instruction.Prefixes[psWait] == pcWAIT) emit(0x9B);
  // XRELEASE shares the REP byte; XACQUIRE and BND share the REPNE byte.
  switch (instruction.Prefixes[psRepeat]) {
    case pcREP:
    case pcREPE:
    case pcREPZ:
    case pcXRELEASE: emit(0xF3); break;
    case pcREPNE:
    case pcREPNZ:
    case pcXACQUIRE:
    case pcBND: emit(0xF2); break;
    default: break;
  }
  if (instruction.Prefixes[psLock] == pcLOCK) emit(0xF0);
  const int32_t segment = instruction.Prefixes[psSegment];
  // fs and gs carry no name, so only es, cs, ss and ds warn in 64-bit mode.
  static const struct {
    TRegister Register;
    uint8_t Byte;
    const char* Name;
  } segments[] = {{regES, 0x26, "es"}, {regCS, 0x2E, "cs"}, {regSS, 0x36, "ss"},
                  {regDS, 0x3E, "ds"}, {regFS, 0x64, nullptr}, {regGS, 0x65, nullptr}};
  for (const auto& each : segments) {
    if (segment != each.Register) continue;
    emit(each.Byte);
    if (each.Name != nullptr && bits == 64 && context.Pass() == 2) {
      context.AddWarning(std::string(each.Name) + " segment base generated, but will be ignored in 64-bit mode");
    }
  }
  if (segment == regSEGR6 || segment == regSEGR7) context.AddErrorText("segr6 and segr7 cannot be used as prefixes");
  // o16 and o32 write 0x66 only when they differ from the mode's default, and osp always writes
  // it.
  switch (instruction.Prefixes[psOperandSize]) {
    case pcO16:
      if (bits != 16) emit(0x66);
      break;
    case pcO32:
      if (bits == 16) emit(0x66);
      break;
    case pcOSP: emit(0x66); break;
    default: break;
  }
  // a16 is an error in 64-bit mode, a64 writes nothing and is an error outside it, and asp always
  // writes 0x67.
  switch (instruction.Prefixes[psAddressSize]) {
    case pcA16:
      if (bits == 64) {
        context.AddErrorText("16-bit addressing is not supported in 64-bit mode");
      } else if (bits != 16) {
        emit(0x67);
      }
      break;
    case pcA32:
      if (bits != 32) emit(0x67);
      break;
    case pcA64:
      if (bits != 64) context.AddErrorText("64-bit addressing is only supported in 64-bit mode");
      break;
    case pcASP: emit(0x67); break;
    default: break;
  }
  return count;
}

}  // namespace

bool AssembleInstruction(TEncoderContext& context, TInstruction& instruction) {
  // Every refusal happens before EmitLegacyPrefixes, so a refused instruction writes no bytes.
  if (instruction.Opcode >= OpcodeTemplateCount) {
    context.AddErrorText("Invalid opcode");
    return false;
  }
  const int bits = context.Bits();
  // Runs first so that FindTemplate sees the final address size.
  FixAddressSize(context, instruction, bits);
  const TTemplateSearch search = FindTemplate(context, instruction, bits);
  if (search.Result < 0) {
    context.AddErrorText(MatchResultMessage(search.Result, instruction, bits));
    return false;
  }
  // A non-negative result other than a match is unexpected here.
  if (search.Result != mrMatch) {
    context.AddErrorText("Internal error");
    return false;
  }
  const int size = InstructionSize(context, search.Template, instruction);
  if (size < 0) {
    context.AddErrorText("Invalid operands");
    return false;
  }
  const int prefixCount = EmitLegacyPrefixes(context, instruction);
  // Pass 1 needs only the length, so zeros hold the place; later passes write the real bytes at
  // the same positions.
  if (context.Pass() == 1) {
    context.EmitZeros(size);
  } else {
    GenerateCode(context, prefixCount, search.Template, instruction);
  }
  return true;
}

// Writes padding in chunks of at most 15 bytes: 20 bytes in 32-bit mode give a 15-byte chunk
// (0xEB, 13, thirteen 0x90) and then the 5-byte table row.
void EmitNopPadding(TEncoderContext& context, int64_t count) {
  static const uint8_t nops16[9][9] = {
      {0x90},
      {0x89, 0xF6},
      {0x8D, 0x74, 0x00},
      {0x8D, 0xB4, 0x00, 0x00},
      {0x90, 0x8D, 0xB4, 0x00, 0x00},
      {0x89, 0xF6, 0x8D, 0xB4, 0x00, 0x00},
      {0x8D, 0x74, 0x00, 0x8D, 0xB4, 0x00, 0x00},
      {0x8D, 0xB4, 0x00, 0x00, 0x8D, 0xB4, 0x00, 0x00},
  };
  static const uint8_t nops32[9][9] = {
      {0x90},
      {0x66, 0x90},
      {0x8D, 0x76, 0x00},
      {0x8D, 0x74, 0x26, 0x00},
      {0x90, 0x8D, 0x74, 0x26, 0x00},
      {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00},
      {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},
      {0x90, 0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},
  };
  static const uint8_t nops64[9][9] = {
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  const int bits = context.Bits();
  while (count > 0) {
    const int n = int(std::min<int64_t>(count, 15));
    count -= n;
    // In 64-bit mode 10 to 15 bytes become the 9-byte sequence behind n-9 0x66 prefixes; 12 gives
    // three.
    if (bits == 64 && n >= 10) {
      for (int k = 0; k < n - 9; ++k) context.EmitByte(0x66);
      for (uint8_t byte : {0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}) context.EmitByte(byte);
    } else if (bits != 64 && n >= 9) {
      context.EmitByte(0xEB);
      context.EmitByte(uint8_t(n - 2));
      for (int k = 0; k < n - 2; ++k) context.EmitByte(0x90);
    } else {
      // Row n-1 holds the n-byte sequence; n is at most 8 outside 64-bit mode and at most 9 in it.
      const uint8_t* chunk = bits == 16 ? nops16[n - 1] : bits == 32 ? nops32[n - 1] : nops64[n - 1];
      for (int k = 0; k < n; ++k) context.EmitByte(chunk[k]);
    }
  }
}
