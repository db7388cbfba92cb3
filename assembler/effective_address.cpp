/*
 * Encodes an x86 operand into its ModRM byte, an optional SIB byte, a displacement size and the
 * REX and EVEX extension bits. EncodeEffectiveAddress resets the result, records the reg field's
 * extension bits, and then picks one of five forms: a register operand, an absolute address, a
 * vector-indexed address, a 16-bit register pair, or a 32/64-bit base-index-scale address. Each
 * form fills the same TEffectiveAddress and returns an address type. All forms that take a base
 * register share ChooseDisplacementMode to decide between no displacement, one byte (possibly
 * EVEX-compressed) and a full-width displacement.
 */
#include "assembler/effective_address.h"

#include <utility>

namespace {

// All three flags must be present for a register to count as general.
constexpr TOperandFlags GeneralRegister = ofRegister | ofRegMem | ofClassGPR;

const TRegisterTemplate* RegisterOf(TRegister reg) {
  // regNone and numbers past the template table give nullptr, so callers can treat such registers
  // as absent.
  if (reg == regNone || reg >= RegisterTemplateCount) return nullptr;
  return &TRegisterTemplates[reg];
}

// Size in bits of a general register (0 for anything else).
int GeneralBits(TRegister reg) {
  const TRegisterTemplate* tp = RegisterOf(reg);
  if (tp == nullptr || (tp->RegisterFlags & GeneralRegister) != GeneralRegister) return 0;
  switch (tp->RegisterFlags & ofSizeMask) {
    case ofBits8: return 8;
    case ofBits16: return 16;
    case ofBits32: return 32;
    case ofBits64: return 64;
    default: return 0;
  }
}

// Address type of a vector register used in an address (atInvalid when the
// register is not one).
int VectorIndexType(TRegister reg) {
  const TRegisterTemplate* tp = RegisterOf(reg);
  if (tp == nullptr) return atInvalid;
  if (tp->RegisterFlags & ofClassXMM) return atXMMIndex;
  if (tp->RegisterFlags & ofClassYMM) return atYMMIndex;
  if (tp->RegisterFlags & ofClassZMM) return atZMMIndex;
  return atInvalid;
}

// There is no check here: callers pass only registers that RegisterOf accepts.
int NumberOf(TRegister reg) { return RegisterOf(reg)->Number; }

// Gives the 2-bit SIB scale field, 0 to 3 for scales 1, 2, 4 and 8, and -1 for any other scale.
int ScaleField(int64_t scale) {
  switch (scale) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

bool IsEVEX(const TInstruction& instruction) { return (instruction.RexFlags & rexEVEX) != 0; }

bool CompressDisplacement(TEncoderContext& context, const TOperand& operand, const TInstruction& instruction,
                          int8_t& compressed) {
  // With EVEX, an 8-bit displacement is multiplied by N = Disp8Scale. The offset is stored as
  // value/N when it is a multiple of N and the quotient lies in -128..127. For example, with N=64,
  // 128 is stored as 2, while 100 is not compressed. A scale of 0 never compresses.
  compressed = 0;
  const int64_t value = operand.OffsetExpression ? context.EvaluateInteger(*operand.OffsetExpression, false) : 0;
  const int scale = Disp8Scale(instruction);
  if (scale == 0 || (value & (scale - 1)) != 0) return false;
  const int64_t quotient = value / scale;
  if (quotient < -128 || quotient > 127) return false;
  compressed = int8_t(quotient);
  return true;
}

// Mod field for a base-register address whose r/m (or SIB base) field is rm;
// noBaseRm is the field value that would mean "no base" with mod 0.
int ChooseDisplacementMode(TEncoderContext& context, const TOperand& operand, const TInstruction& instruction,
                           TEffectiveAddress& address, int rm, int noBaseRm) {
  int64_t value = 0;
  bool relocatable = false;
  bool fits = false;
  if (operand.OffsetExpression != nullptr) {
    value = context.EvaluateInteger(*operand.OffsetExpression, true);
    relocatable = context.NeedsFixUp(*operand.OffsetExpression);
    fits = value >= -128 && value <= 127;
  }
  const bool statedByte = (operand.EAFlags & eaByteDisplacement) != 0;
  const bool statedWide = (operand.EAFlags & eaWideDisplacement) != 0;
  // Mod 0 is used only for a zero, non-relocatable offset with no stated size. It is never used
  // when rm equals noBaseRm, because that combination with mod 0 means displacement only. So a
  // base whose field is 5, or [bp] in 16-bit code, gets mod 1 with a zero byte.
  if (rm != noBaseRm && !statedByte && !statedWide && value == 0 && !relocatable) return 0;
  // EVEX compression is tried before a stated byte size is considered, and only for offsets that
  // need no fix-up.
  if (IsEVEX(instruction) && !relocatable) {
    int8_t compressed = 0;
    if (CompressDisplacement(context, operand, instruction, compressed)) {
      address.Compressed = true;
      address.CompressedDisplacement = compressed;
      return 1;
    }
  }
  // Next comes a stated byte size, then a non-EVEX offset that fits in a signed byte. Everything
  // else gets mod 2: offsets that need a fix-up, stated-wide offsets, and EVEX offsets that did
  // not compress.
  if (statedByte) return 1;
  if (!IsEVEX(instruction) && !statedWide && fits && !relocatable) return 1;
  return 2;
}

// Mod 2 means 4 bytes in 32/64-bit addressing. Encode16 uses mod directly instead, so there mod 2
// means 2 bytes.
int DisplacementBytesOfMod(int mod) { return mod == 2 ? 4 : mod; }

int EncodeAbsolute(TEncoderContext& context, const TOperand& operand, TEffectiveAddress& address,
                   const TInstruction& instruction, int reg, int bits) {
  const bool ripClass = (operand.Type & (ofMemory | ofRipRelative)) == (ofMemory | ofRipRelative);
  if (bits == 64 && (operand.EAFlags & eaMIB) && ripClass) {
    context.AddErrorText("RIP-relative addressing is prohibited for MIB");
    return atInvalid;
  }
  const int natural = instruction.AddressSize == 16 ? 16 : 32;
  const bool statedWide = (operand.EAFlags & eaWideDisplacement) != 0;
  // The warning is given only in pass 1, so it appears once however many passes run.
  if (context.Pass() == 1 && ((operand.EAFlags & eaByteDisplacement) ||
                              (statedWide && operand.DisplacementSize != natural))) {
    context.AddWarning("Displacement size ignored on absolute address");
  }
  // In 64-bit mode, ModRM rm 5 with mod 0 means RIP-relative. A plain absolute address therefore
  // goes through a SIB byte of 0x25, which has no index and no base, followed by disp32.
  if (bits == 64 && !ripClass) {
    address.ModRM = uint8_t(0x04 | reg << 3);
    address.HasSIB = true;
    address.SIB = 0x25;
    address.DisplacementBytes = 4;
  } else if (instruction.AddressSize == 16) {
    // In 16-bit addressing, rm 6 with mod 0 is a disp16 with no registers.
    address.ModRM = uint8_t(reg << 3 | 6);
    address.DisplacementBytes = 2;
  } else {
    address.ModRM = uint8_t(reg << 3 | 5);
    address.DisplacementBytes = 4;
    address.RipRelative = bits == 64 && operand.ExplicitRip == 0;
  }
  return atScalar;
}

int EncodeVectorIndex(TEncoderContext& context, const TOperand& operand, TEffectiveAddress& address,
                      const TInstruction& instruction, int reg, TRegister base, TRegister index, int64_t scale) {
  // A vector register written as the base, or a lone register with no index, is swapped into the
  // index position. That move requires scale 1, and a scale of 0 counts as 1.
  if (index == regNone || VectorIndexType(base) != atInvalid) {
    if (scale == 0) scale = 1;
    if (scale != 1) return atInvalid;
    std::swap(base, index);
  }
  const int type = VectorIndexType(index);
  if (type == atInvalid) return atInvalid;
  const int baseBits = GeneralBits(base);
  // The base must be a 32- or 64-bit general register that matches the address size. 16-bit
  // addressing and 16- or 64-bit displacements are refused.
  if (base != regNone && baseBits != 32 && baseBits != 64) return atInvalid;
  if (operand.DisplacementSize == 16 || operand.DisplacementSize == 64) return atInvalid;
  if (instruction.AddressSize == 16) return atInvalid;
  if (base != regNone && baseBits != instruction.AddressSize) return atInvalid;
  const int scaleField = ScaleField(scale);
  if (scaleField < 0) return atInvalid;

  const int indexNumber = NumberOf(index);
  // Bit 3 of the index number sets REX.X, and bit 4, for registers 16 to 31, sets EVEX V' in P2.
  if (indexNumber & 8) address.RexFlags |= rexX;
  if (indexNumber & 16) address.EvexP2 |= evexP2VPrime;
  int baseField = 5;
  int mod = 0;
  // With no base, base field 5 and mod 0 select a disp32 with no base register.
  if (base == regNone) {
    address.DisplacementBytes = 4;
  } else {
    const int baseNumber = NumberOf(base);
    if (baseNumber & 8) address.RexFlags |= rexB;
    baseField = baseNumber & 7;
    mod = ChooseDisplacementMode(context, operand, instruction, address, baseField, 5);
    address.DisplacementBytes = DisplacementBytesOfMod(mod);
  }
  // rm 4 tells the CPU that a SIB byte follows.
  address.ModRM = uint8_t(mod << 6 | reg << 3 | 4);
  address.HasSIB = true;
  address.SIB = uint8_t(scaleField << 6 | (indexNumber & 7) << 3 | baseField);
  return type;
}

int EncodeWide(TEncoderContext& context, const TOperand& operand, TEffectiveAddress& address,
               const TInstruction& instruction, int reg, TRegister base, TRegister index, int64_t scale) {
  // The index and the base must each be 32 or 64 bits wide, must agree with each other, and must
  // match the address size.
  int allowed = 0;  // 0: 32 or 64
  if (index != regNone) {
    allowed = GeneralBits(index);
    if (allowed != 32 && allowed != 64) return atInvalid;
  }
  if (base != regNone) {
    const int baseBits = GeneralBits(base);
    if ((baseBits != 32 && baseBits != 64) || (allowed != 0 && baseBits != allowed)) return atInvalid;
    allowed = baseBits;
  }
  if (operand.DisplacementSize == 16 || operand.DisplacementSize == 64) return atInvalid;
  if (instruction.AddressSize != allowed) return atInvalid;

  const int hintBase = operand.HintBase;
  const int hintType = operand.HintType;
  // With scale 1, a hint can swap base and index. A hinted not-base in the base slot, or a hinted
  // make-base in the index slot, trades places.
  if (scale == 1 && base != regNone && index != regNone && base != index &&
      ((hintBase == base && hintType == htNotBase) || (hintBase == index && hintType == htMakeBase))) {
    std::swap(base, index);
  }
  // With eaMIB set, a lone base hinted not-base becomes an index with scale 1. A summed hint with
  // no base turns reg*scale into reg + reg*(scale-1).
  if (operand.EAFlags & eaMIB) {
    if (index == regNone && base != regNone && hintBase == base && hintType == htNotBase) {
      index = base;
      base = regNone;
      scale = 1;
    } else if (hintType == htSummed && base == regNone) {
      base = index;
      scale -= 1;
    }
  } else {
    const bool noSplit = (operand.EAFlags & eaNoSplit) != 0;
    // Without a base, scales 3, 5 and 9 split into base plus index times (scale-1), so [rax*3]
    // becomes [rax+rax*2]. Scale 2 splits the same way unless the index number is 4, or eaNoSplit
    // is set without a summed hint.
    if (base == regNone && index != regNone &&
        ((scale == 2 && NumberOf(index) != 4 && (!noSplit || hintType == htSummed)) || scale == 3 || scale == 5 ||
         scale == 9)) {
      base = index;
      scale -= 1;
    }
    // With eaNoSplit set, a lone base hinted not-base moves to the index with scale 1, which
    // leaves no base. Bases whose low bits are 4 are excluded.
    if (noSplit && index == regNone && base != regNone && (NumberOf(base) & 7) != 4 && hintBase == base &&
        hintType == htNotBase) {
      index = base;
      base = regNone;
      scale = 1;
    }
  }
  // Register number 4 cannot be an index. With scale 1 it is swapped into the base, and with any
  // other scale the address is refused. Register number 12 remains a valid index through REX.X.
  if (scale == 1 && index != regNone && NumberOf(index) == 4) std::swap(base, index);
  if (index != regNone && (NumberOf(index) == 4 || ScaleField(scale) < 0)) return atInvalid;

  if (index != regNone && (NumberOf(index) & 8)) address.RexFlags |= rexX;
  if (base != regNone && (NumberOf(base) & 8)) address.RexFlags |= rexB;

  // A SIB byte is not needed when there is no index and the base's low bits are not 4. Low bits of
  // 4 in rm would themselves select a SIB byte, so those bases take the SIB path below.
  if (index == regNone && (base == regNone || (NumberOf(base) & 7) != 4)) {
    int rm = 5;
    int mod = 0;
    if (base == regNone) {
      address.DisplacementBytes = 4;
    } else {
      rm = NumberOf(base) & 7;
      mod = ChooseDisplacementMode(context, operand, instruction, address, rm, 5);
      address.DisplacementBytes = DisplacementBytesOfMod(mod);
    }
    address.ModRM = uint8_t(mod << 6 | reg << 3 | rm);
    return atScalar;
  }
  // Index field 4 in a SIB byte means no index, so the scale is forced to 1, field 0.
  int indexField = 4;
  if (index == regNone) {
    scale = 1;
  } else {
    indexField = NumberOf(index) & 7;
  }
  int baseField = 5;
  int mod = 0;
  // With no base, base field 5 and mod 0 mean a disp32 with no base register.
  if (base == regNone) {
    address.DisplacementBytes = 4;
  } else {
    baseField = NumberOf(base) & 7;
    mod = ChooseDisplacementMode(context, operand, instruction, address, baseField, 5);
    address.DisplacementBytes = DisplacementBytesOfMod(mod);
  }
  address.ModRM = uint8_t(mod << 6 | reg << 3 | 4);
  address.HasSIB = true;
  address.SIB = uint8_t(ScaleField(scale) << 6 | indexField << 3 | baseField);
  return atScalar;
}

int Encode16(TEncoderContext& context, const TOperand& operand, TEffectiveAddress& address,
             const TInstruction& instruction, int reg, TRegister base, TRegister index, int64_t scale) {
  // 16-bit registers are refused under 64-bit addressing. Only BX, BP, SI and DI can address
  // memory.
  if (instruction.AddressSize == 64) return atInvalid;
  const auto addressRegister = [](TRegister r) {
    return r == regNone || r == regBX || r == regBP || r == regSI || r == regDI;
  };
  if (!addressRegister(base) || !addressRegister(index)) return atInvalid;
  if (operand.DisplacementSize == 32 || operand.DisplacementSize == 64) return atInvalid;
  if (index != regNone && scale != 1) return atInvalid;
  // A lone register is moved into the base, and SI or DI is moved into the index. The only valid
  // pairs are BX or BP with SI or DI, so pairs such as [si+di] or [bx+bp] are refused.
  if (base == regNone) std::swap(base, index);
  if (index != regNone && (base == regSI || base == regDI)) std::swap(base, index);
  if (index != regNone &&
      (base == index || index == regBX || index == regBP || base == regSI || base == regDI)) {
    return atInvalid;
  }
  int rm = 0;
  if (index == regNone) {
    // A lone register gives rm 4 for SI, 5 for DI, 6 for BP and 7 for BX. A pair gives 0 for
    // BX+SI, 1 for BX+DI, 2 for BP+SI and 3 for BP+DI.
    rm = base == regSI ? 4 : base == regDI ? 5 : base == regBP ? 6 : 7;
  } else {
    rm = (base == regBP ? 2 : 0) + (index == regDI ? 1 : 0);
  }
  // noBaseRm is 6, so [bp] alone gets mod 1 with a zero byte. Mod 2 here gives a 2-byte
  // displacement.
  const int mod = ChooseDisplacementMode(context, operand, instruction, address, rm, 6);
  address.DisplacementBytes = mod;
  address.ModRM = uint8_t(mod << 6 | reg << 3 | rm);
  return atScalar;
}

}  // namespace

int RegisterRexMarkers(TRegister reg) {
  const TRegisterTemplate* tp = RegisterOf(reg);
  // Only general registers report markers: rexW for 64-bit registers, rexHighByte or rexNeeded for
  // byte registers flagged ofHighByte or ofRexByte, and 0 for all others.
  if (tp == nullptr || !(tp->RegisterFlags & ofClassGPR)) return 0;
  if (tp->RegisterFlags & ofBits64) return rexW;
  if (!(tp->RegisterFlags & ofBits8)) return 0;
  if (tp->RegisterFlags & ofHighByte) return rexHighByte;
  if (tp->RegisterFlags & ofRexByte) return rexNeeded;
  return 0;
}

int Disp8Scale(const TInstruction& instruction) {
  // The EVEX disp8*N factor comes from the tuple number, the broadcast bit, L'L (bits 5 and 6 of
  // P2) and W. A result of 0 makes compression fail.
  const int b = (instruction.EvexBytes[2] & evexP2Broadcast) ? 1 : 0;
  const int ll = (instruction.EvexBytes[2] >> 5) & 3;
  const int w = (instruction.EvexBytes[1] & evexP1W) ? 1 : 0;
  const int tuple = instruction.EvexTuple;
  switch (tuple) {
    case 1: return b ? (w ? 8 : 4) : 16 << ll;
    case 2: return b ? 4 : 8 << ll;
    case 3: return 16 << ll;
    case 4: return 1;
    case 5: return 2;
    case 6: return w ? 8 : 4;
    case 7: return 4;
    case 8: return 8;
    case 9:
    case 10:
    // Example: tuple 10 with w=1 and ll=2 gives 9 <= 8, which is false, so the result is
    // 1<<(1+1+3) = 32.
    case 11: return ll + 7 <= w + 5 + (tuple - 8) ? 0 : 1 << (tuple - 9 + w + 3);
    case 12:
    case 13:
    case 14: return 1 << (ll + 15 - tuple);
    case 15: return 16;
    // Tuple 16 gives 8, 32 or 64 as ll is 0, 1 or higher. Tuples 12 to 14 shrink by half per
    // tuple, so tuple 12 with ll=2 gives 32.
    case 16: return ll == 0 ? 8 : ll == 1 ? 32 : 64;
    default: return 0;
  }
}

int EncodeEffectiveAddress(TEncoderContext& context, const TOperand& operand, TEffectiveAddress& address,
                           const TInstruction& instruction, TRegField regField, int bits) {
  address = TEffectiveAddress{};
  address.Type = atScalar;
  // The low 3 bits of the reg field go into ModRM. Bit 3 sets REX.R and bit 4 sets EVEX R'.
  const int reg = regField.Number & 7;
  if (regField.Register != regNone) {
    if (regField.Number & 8) address.RexFlags |= rexR;
    if (regField.Number & 16) address.EvexP0 |= evexP0RPrime;
    address.RexFlags |= RegisterRexMarkers(regField.Register);
  }

  int type = atInvalid;
  if (operand.Type & ofRegister) {
    const TRegisterTemplate* tp = RegisterOf(operand.BaseRegister);
    // A register operand must be usable as r/m, and it is encoded with mod 3.
    if (tp == nullptr || (tp->RegisterFlags & (ofRegister | ofRegMem)) != (ofRegister | ofRegMem)) {
      return address.Type = atInvalid;
    }
    if (operand.Decorators & dfBroadcast) {
      context.AddErrorText("Broadcasting not allowed from a register");
      return address.Type = atInvalid;
    }
    if (tp->Number & 8) address.RexFlags |= rexB;
    // For a register in r/m, bit 4 of its number extends through EVEX X in P0.
    if (tp->Number & 16) address.EvexP0 |= evexP0X;
    address.RexFlags |= RegisterRexMarkers(operand.BaseRegister);
    address.ModRM = uint8_t(0xC0 | reg << 3 | (tp->Number & 7));
    type = atScalar;
  } else if (operand.Decorators & (dfRounding | dfSAE)) {
    context.AddErrorText("Embedded rounding is available only with reg-reg op");
    return address.Type = atInvalid;
  } else {
    TRegister base = RegisterOf(operand.BaseRegister) ? operand.BaseRegister : regNone;
    TRegister index = RegisterOf(operand.IndexRegister) ? operand.IndexRegister : regNone;
    int64_t scale = 0;
    // A general index is dropped when its scale evaluates to 0 or it has no scale expression,
    // since it then adds nothing. A vector index is always kept.
    if (index != regNone && operand.ScaleExpression != nullptr) scale = context.ScaleValue(*operand.ScaleExpression);
    if (scale == 0 && VectorIndexType(index) == atInvalid) index = regNone;
    // Vector registers are checked before 16-bit ones, so any vector register in the address
    // selects the vector-indexed encoding.
    if (base == regNone && index == regNone) {
      type = EncodeAbsolute(context, operand, address, instruction, reg, bits);
    } else if (VectorIndexType(base) != atInvalid || VectorIndexType(index) != atInvalid) {
      type = EncodeVectorIndex(context, operand, address, instruction, reg, base, index, scale);
    } else if (GeneralBits(base) == 16 || GeneralBits(index) == 16) {
      type = Encode16(context, operand, address, instruction, reg, base, index, scale);
    } else {
      type = EncodeWide(context, operand, address, instruction, reg, base, index, scale);
    }
  }
  address.Type = type;
  if (type == atInvalid) return atInvalid;
  // Size counts only the ModRM byte, the SIB byte and the displacement; prefixes and REX or EVEX
  // bytes are not included.
  address.Size = 1 + (address.HasSIB ? 1 : 0) + address.DisplacementBytes;
  return type;
}
