/*
 * Builds test instances of instruction templates. For each template and mode, up to four variants
 * (registers, memory, decorated, rounding) each become a nasm source line plus the TInstruction
 * the statement parser would produce, built operand by operand in lockstep. Operands come from
 * register-table searches, fixed address tables and edge-of-range immediates. InstancesOf drops
 * templates that cannot appear in the mode or whose program carries a code from 074 to 077, then
 * keeps each variant whose text is new. Every expression is a pool entry of the passed context, so
 * the context must outlive the instances; OwnSyntax and WithoutMemorySizes rewrite a finished
 * instance afterwards.
 */
#include "instance_generator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "assembler/effective_address.h"

namespace {

// The variant number also picks the immediate edge (even variants take the high edge, odd ones the
// low), and it is mixed into the register seed and the address-table index.
enum TVariant : int {
  vRegisters,      // r/m operands as registers, low register numbers
  vMemory,         // r/m operands as memory; high register numbers in 64-bit mode
  vDecorated,      // opmask, zeroing and broadcast
  vRounding,       // embedded rounding or SAE
  VariantCount,
};

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A negative value prints as a minus sign and its magnitude; negating through uint64_t keeps the
// lowest int64_t defined, printing "-0x8000000000000000".
std::string Hex(int64_t value) {
  char buffer[32];
  if (value < 0) {
    std::snprintf(buffer, sizeof buffer, "-0x%llX", static_cast<unsigned long long>(-static_cast<uint64_t>(value)));
  } else {
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
  }
  return buffer;
}

// Far, near and short share the size mask and are removed first; a value with no size bit, or a
// combination matching no single case, gives 0.
int SizeBits(TOperandFlags flags) {
  switch (flags & ofSizeMask & ~(ofFar | ofNear | ofShort)) {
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

TOperandFlags SizeFlag(int bits) {
  switch (bits) {
    case 8: return ofBits8;
    case 16: return ofBits16;
    case 32: return ofBits32;
    case 64: return ofBits64;
    case 80: return ofBits80;
    case 128: return ofBits128;
    case 256: return ofBits256;
    case 512: return ofBits512;
    default: return 0;
  }
}

// The trailing space lets the keyword be prefixed directly to "["; an unknown width gives an empty
// string, leaving the address unsized.
const char* SizeKeyword(int bits) {
  switch (bits) {
    case 8: return "byte ";
    case 16: return "word ";
    case 32: return "dword ";
    case 64: return "qword ";
    case 80: return "tword ";
    case 128: return "oword ";
    case 256: return "yword ";
    case 512: return "zword ";
    default: return "";
  }
}

// Value classes the operand parser gives a constant.
TOperandFlags ImmediateClasses(int64_t value) {
  TOperandFlags type = ofImmediate;
  if (value == 1) type |= ofUnity;
  // Adding 128 and truncating tests the range -128..127 within 32 bits: -128 gives 0 and passes,
  // 128 gives 256 and fails, and 0xFFFFFF80 wraps to 0 and passes too.
  if (uint32_t(uint64_t(value) + 128) <= 255) type |= ofSignedByteDWord;
  // The same test truncated to 16 bits, so 0xFF80 also counts as a signed byte of a word.
  if (uint16_t(uint64_t(value) + 128) <= 255) type |= ofSignedByteWord;
  if (value >= 0 && value <= 0xFFFFFFFFll) type |= ofUnsignedDWord;
  if (value >= -0x80000000ll && value <= 0x7FFFFFFFll) type |= ofSignedDWord;
  return type;
}

// An immediate at an edge of the range the template position names.
int64_t ImmediateValue(TOperandFlags flags, int variant, int bits) {
  const bool high = variant % 2 == 0;
  if (flags & ofUnity) return 1;
  // The switch matches one exact subclass combination; ofUnity was checked first and always yields
  // 1.
  switch (flags & (ofSubclass0 | ofSubclass1 | ofSubclass2 | ofSubclass3)) {
    case ofSignedByteWord:
    case ofSignedByteDWord: return high ? 127 : -128;
    case ofSignedDWord: return high ? 0x7FFFFFFF : -0x80000000ll;
    // The low edge 0x80000000 is above 0x7FFFFFFF, so ImmediateClasses does not also mark it as a
    // signed dword.
    case ofUnsignedDWord: return high ? 0xFFFFFFFFll : 0x80000000ll;
    default: break;
  }
  switch (SizeBits(flags)) {
    case 8: return high ? 0xFF : -128;
    case 16: return high ? 0xFFFF : -32768;
    case 32: return high ? 0xFFFFFFFFll : -0x80000000ll;
    // The low edge is the lowest int64_t, written as -max - 1 because its magnitude does not fit
    // the literal type.
    case 64: return high ? 0x123456789ABCDEF0ll : -0x7FFFFFFFFFFFFFFFll - 1;
    default: return high ? 0x7F : (bits == 16 ? 0x1234 : 0x12345678);
  }
}

// Rejects registers that cannot be named in the mode: RIP and segment registers 6 and 7 always;
// control registers other than 0, 2, 3, 4 and (64-bit only) 8; test registers outside 3..7;
// outside 64-bit, numbers 8 and up, 64-bit GPRs and REX-only byte registers; in 64-bit, high-byte
// registers; without EVEX, numbers 16 and up.
bool Usable(const TRegisterTemplate& reg, TRegister code, int bits, bool evex) {
  if (code == regRIP || code == regSEGR6 || code == regSEGR7) return false;
  const TOperandFlags flags = reg.RegisterFlags;
  if (flags & ofClassCDT) {
    if (flags & ofControlRegister) return reg.Number == 0 || reg.Number == 2 || reg.Number == 3 || reg.Number == 4 ||
                                          (reg.Number == 8 && bits == 64);
    if (flags & ofTestRegister) return reg.Number >= 3 && reg.Number <= 7;
    return reg.Number < 8;
  }
  if (bits != 64) {
    if (reg.Number >= 8) return false;
    if ((flags & ofClassGPR) && ((flags & ofBits64) || ((flags & ofBits8) && (flags & ofRexByte)))) return false;
  } else if ((flags & ofClassGPR) && (flags & ofBits8) && (flags & ofHighByte)) {
    return false;
  }
  if (!evex && reg.Number >= 16) return false;
  return true;
}

// A register for template position flags: low numbers for the register
// variant, high ones (8 and up, 16 and up for EVEX vectors) for the others.
TRegister PickRegister(TOperandFlags flags, int bits, bool evex, int seed, bool high) {
  std::vector<TRegister> low, upper;
  // The class bits the template position demands; size, modifier and regmem bits are left out and
  // matched separately.
  const TOperandFlags required = flags & ~ofSizeMask & ~ofModifierMask & ~ofRegMem;
  const int size = SizeBits(flags);
  // Index 0 of the register table is skipped.
  for (int r = 1; r < RegisterTemplateCount; ++r) {
    const TRegisterTemplate& reg = TRegisterTemplates[r];
    if ((reg.RegisterFlags & required) != required || !(reg.RegisterFlags & ofRegister)) continue;
    if (size != 0 && SizeBits(reg.RegisterFlags) != size) continue;
    // Without a size, a GPR is taken only when the position itself asks for the GPR class.
    if (size == 0 && (reg.RegisterFlags & ofClassGPR) && (flags & ofClassGPR) == 0) continue;
    if (!Usable(reg, TRegister(r), bits, evex)) continue;
    (reg.Number >= (evex && (reg.RegisterFlags & (ofClassXMM | ofClassYMM | ofClassZMM)) ? 16 : 8) ? upper : low)
        .push_back(TRegister(r));
  }
  // The high request prefers the upper pool when it has entries; otherwise the low pool, falling
  // back to the upper one when the low one is empty.
  const std::vector<TRegister>& pool = high && !upper.empty() ? upper : low.empty() ? upper : low;
  if (pool.empty()) return regNone;
  // The seed gives a stable choice: seed 17 among 8 candidates picks index 1.
  return pool[size_t(seed) % pool.size()];
}

std::string RegisterName(TRegister reg) { return Lower(TRegisterTemplates[reg].Name); }

TOperand RegisterOperand(TRegister reg) {
  TOperand operand{};
  operand.Type = TRegisterTemplates[reg].RegisterFlags | ofRegister;
  operand.BaseRegister = reg;
  return operand;
}

// Each entry pairs nasm text with the fields the parsed operand needs, so both stay in agreement;
// Scale is 0 when there is no index.
struct TAddress {
  const char* Text;  // address text without brackets, "$" meaning the instruction start
  TRegister Base;
  TRegister Index;
  int Scale;
  int64_t Displacement;
  bool Rip;
};

// Entries are reached as (template + variant) modulo the table size, and entry 3 of each table is
// taken directly for memory-offset positions, so it must stay a plain absolute address.
const TAddress Addresses16[] = {
    {"bx+si", regBX, regSI, 1, 0, false},      {"bp+0x12", regBP, regNone, 0, 0x12, false},
    {"di+0x1234", regDI, regNone, 0, 0x1234, false}, {"0x1234", regNone, regNone, 0, 0x1234, false},
    {"bx+di-0x80", regBX, regDI, 1, -0x80, false},  {"bp", regBP, regNone, 0, 0, false},
    {"si+0x7F", regSI, regNone, 0, 0x7F, false},
};
const TAddress Addresses32[] = {
    {"eax", regEAX, regNone, 0, 0, false},
    {"ebp+0x12", regEBP, regNone, 0, 0x12, false},
    {"esp+0x1234", regESP, regNone, 0, 0x1234, false},
    {"0x12345678", regNone, regNone, 0, 0x12345678, false},
    {"ecx+edx*4+0x80", regECX, regEDX, 4, 0x80, false},
    {"ebx*2", regNone, regEBX, 2, 0, false},
    {"edi-0x80", regEDI, regNone, 0, -0x80, false},
    {"ebp", regEBP, regNone, 0, 0, false},
    {"esi*8+0x100", regNone, regESI, 8, 0x100, false},
};
// The 64-bit table also holds a RIP-relative entry and one with 32-bit address registers.
const TAddress Addresses64[] = {
    {"rax", regRAX, regNone, 0, 0, false},
    {"r13+0x12", regR13, regNone, 0, 0x12, false},
    {"rsp+0x1234", regRSP, regNone, 0, 0x1234, false},
    {"0x12345678", regNone, regNone, 0, 0x12345678, false},
    {"r9+r12*4+0x80", regR9, regR12, 4, 0x80, false},
    {"rbx*2", regNone, regRBX, 2, 0, false},
    {"rel $+0x40", regNone, regNone, 0, 0x40, true},
    {"r12", regR12, regNone, 0, 0, false},
    {"rbp", regRBP, regNone, 0, 0, false},
    {"r15*8-0x100", regNone, regR15, 8, -0x100, false},
    {"eax+ecx*2", regEAX, regECX, 2, 0, false},
};

// A scale expression is made only with an index; the RIP entry's displacement becomes an
// instruction-relative expression, and an address with neither base nor index is flagged as a
// memory offset.
TOperand MemoryOperand(TTestEncoderContext& context, const TAddress& address) {
  TOperand operand{};
  operand.Type = ofMemoryAny;
  operand.BaseRegister = address.Base;
  operand.IndexRegister = address.Index;
  if (address.Index != regNone) operand.ScaleExpression = context.Constant(address.Scale);
  if (address.Rip) {
    operand.Type |= ofRipRelative;
    operand.OffsetExpression = context.HerePlus(address.Displacement);
  } else {
    operand.OffsetExpression = context.Constant(address.Displacement);
    if (address.Base == regNone && address.Index == regNone) operand.Type |= ofMemoryOffset;
  }
  return operand;
}

// Bytes a program code carries after itself.
int CarriedBytes(uint8_t code) {
  if (code >= 01 && code <= 04) return code;
  if ((code >= 010 && code <= 013) || code == 0172 || code == 0173 || code == 0330) return 1;
  if ((code >= 0240 && code <= 0243) || code == 0250) return 3;
  if ((code >= 0260 && code <= 0263) || code == 0270) return 2;
  return 0;
}

// The relative-branch operand of the template, -1 when it has none.
int RelativeOperand(const TInstructionTemplate& tp, bool& isShort) {
  // A first code of 0370 or 0371 makes operand 0 a short branch; otherwise the first code in group
  // 050, 060, 064 or 070 names the operand in its low two bits, and only 050 is short (061 gives
  // operand 1, not short).
  isShort = tp.Code[0] == 0370 || tp.Code[0] == 0371;
  if (isShort) return 0;
  // Stepping over carried bytes keeps a carried byte from being read as a code.
  for (int i = 0; i < tp.CodeLength; i += 1 + CarriedBytes(tp.Code[i])) {
    const uint8_t code = tp.Code[i];
    const uint8_t group = code & ~3;
    if (group == 050 || group == 060 || group == 064 || group == 070) {
      isShort = group == 050;
      return code & 3;
    }
  }
  return -1;
}

bool HasCode(const TInstructionTemplate& tp, uint8_t low, uint8_t high) {
  for (int i = 0; i < tp.CodeLength; i += 1 + CarriedBytes(tp.Code[i])) {
    if (tp.Code[i] >= low && tp.Code[i] <= high) return true;
  }
  return false;
}

// Returns false when the template has no form for the variant; on true, the text and the
// instruction describe the same operands.
bool BuildInstance(TTestEncoderContext& context, int t, int bits, int variant, TInstance& instance) {
  const TInstructionTemplate& tp = TInstructionTemplates[t];
  const bool evex = tp.InstructionFlags.Has(ifEVEX);
  TInstruction& ins = instance.Instruction;
  ins = TInstruction{};
  ins.Opcode = TOpcodes(tp.Opcode);
  ins.OperandCount = uint8_t(tp.OperandCount);
  // -1 means no operand carries a broadcast or rounding decorator.
  ins.BroadcastOperand = -1;
  bool isShort = false;
  const int relative = RelativeOperand(tp, isShort);

  bool anyDecorator = false;
  bool anyRounding = false;
  bool anyRegMem = false;
  bool anyImmediate = false;
  for (int i = 0; i < tp.OperandCount; ++i) {
    anyDecorator |= (tp.DecoratorFlags[i] & (dfOpmaskMask | dfBroadcast)) != 0;
    anyRounding |= (tp.DecoratorFlags[i] & (dfRounding | dfSAE)) != 0;
    const TOperandFlags f = tp.OperandFlags[i];
    anyRegMem |= (f & ofRegMem) && !(f & ofMemoryBit) && !(f & ofRegister);
    anyImmediate |= (f & ofImmediate) && i != relative;
  }
  if (variant == vDecorated && !anyDecorator) return false;
  if (variant == vRounding && !anyRounding) return false;
  // In 64-bit mode the memory variant is always tried; elsewhere it needs a regmem position or an
  // immediate other than the branch target.
  if (variant == vMemory && !anyRegMem && !anyImmediate && bits != 64) return false;

  // The size an unsized memory position gets from the template's size rules;
  // nasm wants it stated where no register operand shows it.
  const auto impliedSize = [&](int position) {
    // Under ifSizeMatch all operands agree and under ifSizeMatchFirstTwo only the first two; a
    // position in that set takes the first stated size. Otherwise a size rule applies only to the
    // operand it names, or to every position when none is named; 0 leaves the position unsized.
    const int agreeing = tp.InstructionFlags.Has(ifSizeMatch)           ? tp.OperandCount
                         : tp.InstructionFlags.Has(ifSizeMatchFirstTwo) ? std::min(tp.OperandCount, 2)
                                                                        : 0;
    for (int i = 0; i < agreeing && position < agreeing; ++i) {
      if (SizeBits(tp.OperandFlags[i]) != 0) return SizeBits(tp.OperandFlags[i]);
    }
    int ruleOperand = -1;
    for (int i = 0; i < MaxOperands && ruleOperand < 0; ++i) {
      if (tp.InstructionFlags.Has(ifSizeOperand0 + i)) ruleOperand = i;
    }
    if (ruleOperand >= 0 && ruleOperand != position) return 0;
    static const int ruleSizes[] = {8, 16, 32, 64, 128, 256, 512};
    // Relies on the seven size-rule flags following ifSizeByte in the order of ruleSizes.
    for (int k = 0; k < 7; ++k) {
      if (tp.InstructionFlags.Has(ifSizeByte + k)) return ruleSizes[k];
    }
    return tp.InstructionFlags.Has(ifSizeBits) ? bits : 0;
  };

  // A VEX form that comes after an EVEX form of its mnemonic is reached
  // only with a VEX prefix.
  bool laterVex = false;
  if (tp.InstructionFlags.Has(ifVEX)) {
    const TOpcodeTemplate& opcode = TOpcodeTemplates[tp.Opcode];
    // Scans only the templates of the same opcode that come before this one.
    for (int other = opcode.FirstTemplate; other < t; ++other) {
      laterVex |= TInstructionTemplates[other].InstructionFlags.Has(ifEVEX);
    }
  }
  // The memory variant of every VEX template goes through the forced
  // three-byte form, which also reaches the forms nasm takes only with a prefix.
  const bool vex3 = laterVex || (tp.InstructionFlags.Has(ifVEX) && variant == vMemory);
  // The forced three-byte encoding goes into both the prefix slot and the text, so nasm and the
  // encoder see the same request.
  if (vex3) ins.Prefixes[psEncoding] = pcVEX3;
  std::string text = (vex3 ? "{vex3} " : "") + Lower(tp.Name);
  std::string rounding;
  for (int i = 0; i < tp.OperandCount; ++i) {
    const TOperandFlags f = tp.OperandFlags[i];
    const TDecoratorFlags d = tp.DecoratorFlags[i];
    TOperand& op = ins.Operands[i];
    std::string operandText;
    // Deterministic per template, operand and variant, so every run picks the same registers.
    const int seed = t * 7 + i * 3 + variant;
    if (f & ofImmediate) {
      if (f & ofFar) return false;
      if (i == relative) {
        // The long target 0x300 lies beyond a signed byte, so it cannot take a byte displacement.
        const int64_t delta = isShort ? 0x20 : 0x300;
        op.Type = ofImmediate | (f & (ofNear | ofShort));
        op.OffsetExpression = context.HerePlus(delta);
        operandText = std::string((f & ofShort) ? "short " : (f & ofNear) ? "near " : "") + "$+" + Hex(delta);
      } else {
        const int64_t value = ImmediateValue(f, variant, bits);
        op.Type = ImmediateClasses(value);
        op.OffsetExpression = context.Constant(value);
        operandText = Hex(value);
      }
      // The colon flag also makes the next separator ":" instead of ", ".
      if (f & ofColon) op.Type |= ofColon;
    } else if ((f & ofMemoryBit) || ((f & ofRegMem) && !(f & ofRegister) &&
                                     (variant == vMemory || (variant == vDecorated && (d & dfBroadcast))))) {
      const bool broadcast = variant == vDecorated && (d & dfBroadcast);
      const TOperandFlags vector = f & (ofXMMIndex | ofYMMIndex | ofZMMIndex);
      std::string address;
      if ((f & ofMemoryBit) && vector != 0) {
        const TOperandFlags cls = vector == ofXMMIndex ? ofClassXMM : vector == ofYMMIndex ? ofClassYMM : ofClassZMM;
        // The vector index comes from the class the position names, limited to ofLow16 without
        // EVEX; base, scale 4 and displacement 0x40 are fixed.
        const TRegister index = PickRegister(ofRegister | cls | (evex ? 0 : ofLow16), bits, evex, seed, variant != vRegisters);
        const TRegister base = bits == 64 ? regRAX : regEAX;
        op.Type = ofMemoryAny | vector;
        op.BaseRegister = base;
        op.IndexRegister = index;
        op.ScaleExpression = context.Constant(4);
        op.OffsetExpression = context.Constant(0x40);
        address = RegisterName(base) + "+" + RegisterName(index) + "*4+0x40";
      } else if ((f & ofMemoryOffset) && (f & ofMemoryBit)) {
        const TAddress& a = bits == 16 ? Addresses16[3] : bits == 32 ? Addresses32[3] : Addresses64[3];
        op = MemoryOperand(context, a);
        address = a.Text;
      } else {
        const TAddress* table = bits == 16 ? Addresses16 : bits == 32 ? Addresses32 : Addresses64;
        const size_t count = bits == 16 ? std::size(Addresses16) : bits == 32 ? std::size(Addresses32)
                                                                               : std::size(Addresses64);
        // For example, 32-bit mode, template 10, variant 1 gives 11 % 9 = 2, "esp+0x1234".
        const TAddress& a = table[size_t(t + variant) % count];
        op = MemoryOperand(context, a);
        address = a.Text;
      }
      int size = SizeBits(f);
      // Only an unsized memory position that is neither far nor near takes the implied size.
      if (size == 0 && (f & ofMemoryBit) && !(f & (ofFar | ofNear))) size = impliedSize(i);
      if (broadcast) {
        const int element = (d & dfBroadcastSizeMask) == dfBroadcast64 ? 64 : 32;
        // The field is the smallest with 2 << field not below the lane count, stored from bit 10:
        // 512 bits of 32-bit elements give 16 lanes and field 3, 128 bits of 64-bit elements give
        // 2 lanes and field 0.
        const int lanes = size / element;
        int field = 0;
        while ((2 << field) < lanes) ++field;
        op.Decorators |= dfBroadcast | (d & dfBroadcastSizeMask) | (TDecoratorFlags(field) << 10);
        ins.BroadcastOperand = int8_t(i);
        // A broadcast operand is then sized by its element, and its text gains "{1toN}" after the
        // bracket.
        size = element;
        address += "]{1to" + std::to_string(lanes) + "}";
      } else {
        address += "]";
      }
      op.Type |= SizeFlag(size) | (f & (ofFar | ofNear));
      // The opening bracket is added here; the closing one was added with the broadcast check.
      operandText = std::string((f & ofFar) ? "far " : (f & ofNear) ? "near " : "") + SizeKeyword(size) + "[" +
                    address;
    } else if (f & (ofRegister | ofRegMem)) {
      const TRegister reg = PickRegister(f | ofRegister, bits, evex, seed, variant != vRegisters);
      if (reg == regNone) return false;
      op = RegisterOperand(reg);
      operandText = RegisterName(reg);
      if (f & ofTo) {
        op.Type |= ofTo;
        operandText = "to " + operandText;
      }
      // Only the first eligible register takes the decorator; value 8 goes with the "{rz-sae}"
      // text and 9 with "{sae}", and BroadcastOperand records the carrier for OwnSyntax.
      if (variant == vRounding && (d & (dfRounding | dfSAE)) && rounding.empty()) {
        const bool embedded = (d & dfRounding) != 0;
        op.Decorators |= embedded ? (dfRounding | dfSAE) : dfSAE;
        ins.EvexRounding = embedded ? 8 : 9;
        ins.BroadcastOperand = int8_t(i);
        rounding = embedded ? "{rz-sae}" : "{sae}";
      }
    } else {
      return false;
    }
    // Only operand 0 gets an opmask; decorator value 3 matches the "{k3}" text, and zeroing is
    // added only when that operand is a register.
    if (i == 0 && variant == vDecorated && (d & dfOpmaskMask)) {
      op.Decorators |= 3;
      operandText += "{k3}";
      if ((d & dfZeroing) && (op.Type & ofRegister)) {
        op.Decorators |= dfZeroing;
        operandText += "{z}";
      }
    }
    text += i == 0 ? " " : (tp.OperandFlags[i - 1] & ofColon) ? ":" : ", ";
    text += operandText;
  }
  // The rounding variant fails unless a decorator was placed; nasm reads it as a last operand.
  if (variant == vRounding) {
    if (rounding.empty()) return false;
    text += ", " + rounding;
  }
  instance.Template = t;
  instance.Variant = variant;
  instance.Text = text;
  return true;
}

}  // namespace

std::vector<TInstance> InstancesOf(TTestEncoderContext& context, int templateIndex, int bits) {
  std::vector<TInstance> result;
  const TInstructionTemplate& tp = TInstructionTemplates[templateIndex];
  // Mode flags rule the template out before any variant is built.
  if (bits == 64 ? tp.InstructionFlags.Has(ifNotLong) : tp.InstructionFlags.Has(ifLongOnly)) return result;
  if (HasCode(tp, 074, 077)) return result;
  std::set<std::string> seen;
  for (int variant = 0; variant < VariantCount; ++variant) {
    TInstance instance;
    if (!BuildInstance(context, templateIndex, bits, variant, instance)) continue;
    // A variant whose text repeats an earlier one is dropped, though its pool entries stay in the
    // context.
    if (!seen.insert(instance.Text).second) continue;
    result.push_back(std::move(instance));
  }
  return result;
}

std::string OwnSyntax(const TInstance& instance) {
  std::string text = instance.Text;
  const std::string vex3 = "{vex3} ";
  // Only a prefix at the very start of the text is rewritten.
  if (text.rfind(vex3, 0) == 0) text = "vex3 " + text.substr(vex3.size());
  const size_t rounding = text.rfind(", {");
  const int carrier = instance.Instruction.BroadcastOperand;
  // The last ", {" marks a rounding decorator; broadcast and opmask texts never follow ", "
  // directly, so without rounding the text comes back unchanged apart from the prefix.
  if (rounding == std::string::npos || carrier < 0) return text;
  const std::string decorator = text.substr(rounding + 2);
  text.erase(rounding);
  // Operand k ends at the (k + 1)-th separator after the mnemonic.
  size_t end = text.find(' ');
  // With carrier 0, "vaddps zmm1, zmm2, zmm3" becomes "vaddps zmm1{rz-sae}, zmm2, zmm3"; when the
  // carrier is the last operand no separator is found and the decorator goes at the end.
  for (int k = 0; k <= carrier && end != std::string::npos; ++k) end = text.find(", ", end + 1);
  return text.insert(end == std::string::npos ? text.size() : end, decorator);
}

bool WithoutMemorySizes(const TInstance& instance, TInstance& unsized) {
  unsized = instance;
  bool changed = false;
  for (int i = 0; i < unsized.Instruction.OperandCount; ++i) {
    TOperand& operand = unsized.Instruction.Operands[i];
    // Broadcast operands keep their element size; far and near bits survive on every operand.
    if (!(operand.Type & ofMemoryBit) || (operand.Decorators & dfBroadcast)) continue;
    if (operand.Type & ofSizeMask & ~(ofFar | ofNear)) changed = true;
    operand.Type &= ~(ofSizeMask & ~(ofFar | ofNear));
  }
  if (!changed) return false;
  // Drop the size keyword in front of every address that is not a broadcast.
  const std::string& text = instance.Text;
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t skip = 0;
    for (int bits : {8, 16, 32, 64, 80, 128, 256, 512}) {
      const std::string sized = std::string(SizeKeyword(bits)) + "[";
      // The space test stops a keyword matching inside a longer one: "word [" inside "qword ["
      // follows a 'q', so only the full "qword " is dropped.
      if (text.compare(i, sized.size(), sized) != 0 || (i > 0 && text[i - 1] != ' ')) continue;
      const size_t close = text.find(']', i);
      // Skipping stops one short so the "[" itself is still copied; a keyword before a broadcast
      // address ("]{1to" after it) is kept.
      if (close == std::string::npos || text.compare(close + 1, 4, "{1to") != 0) skip = sized.size() - 1;
    }
    i += skip;
    result += text[i];
  }
  unsized.Text = result;
  return true;
}
