#pragma once

#include <cstdint>

// The flag words that the instruction templates, the register table and the
// parsed operands share. An operand matches a template position when it has
// every class bit the position requires (sizes are compared separately), so a
// register carries its own class bits plus every broader class it belongs to:
// EAX is a register, a possible r/m operand, a general register and the
// accumulator. tools/gen_instruction_tables.py writes the same values into the
// generated tables; a test holds the two against each other.

using TOperandFlags = uint64_t;

// Operand types.
constexpr TOperandFlags ofRegister = 1ull << 0;
constexpr TOperandFlags ofImmediate = 1ull << 1;
constexpr TOperandFlags ofRegMem = 1ull << 2;
constexpr TOperandFlags ofMemoryBit = 1ull << 3;
constexpr TOperandFlags ofMemory = ofRegMem | ofMemoryBit;

// Modifiers written in the source.
constexpr TOperandFlags ofTo = 1ull << 4;
constexpr TOperandFlags ofColon = 1ull << 5;
constexpr TOperandFlags ofStrict = 1ull << 6;
constexpr TOperandFlags ofModifierMask = ofTo | ofColon | ofStrict;

// Register classes.
constexpr TOperandFlags ofClassCDT = 1ull << 7;
constexpr TOperandFlags ofClassGPR = 1ull << 8;
constexpr TOperandFlags ofClassSReg = 1ull << 9;
constexpr TOperandFlags ofClassFPU = 1ull << 10;
constexpr TOperandFlags ofClassMMX = 1ull << 11;
constexpr TOperandFlags ofClassXMM = 1ull << 12;
constexpr TOperandFlags ofClassYMM = 1ull << 13;
constexpr TOperandFlags ofClassZMM = 1ull << 14;
constexpr TOperandFlags ofClassOpmask = 1ull << 15;
constexpr TOperandFlags ofClassBND = 1ull << 16;

// Subclass bits; their meaning depends on the class they come with.
constexpr TOperandFlags ofSubclass0 = 1ull << 18;
constexpr TOperandFlags ofSubclass1 = 1ull << 19;
constexpr TOperandFlags ofSubclass2 = 1ull << 20;
constexpr TOperandFlags ofSubclass3 = 1ull << 21;
constexpr TOperandFlags ofSubclass4 = 1ull << 22;
constexpr TOperandFlags ofSubclass5 = 1ull << 23;
constexpr TOperandFlags ofSubclass6 = 1ull << 24;
constexpr TOperandFlags ofSubclass7 = 1ull << 25;
constexpr TOperandFlags ofSubclassMask = 0xFFull << 18;

// General registers.
constexpr TOperandFlags ofAccumulator = ofSubclass0;  // AL, AX, EAX, RAX
constexpr TOperandFlags ofNotAccumulator = ofSubclass1;
constexpr TOperandFlags ofDataRegister = ofSubclass2;  // DL, DX, EDX, RDX
constexpr TOperandFlags ofHighByte = ofSubclass3;      // AH, BH, CH, DH
constexpr TOperandFlags ofCountRegister = ofSubclass4;  // CL, CX, ECX, RCX
// Segment registers: one bit per register, and two group bits.
constexpr TOperandFlags ofSegES = ofSubclass0;
constexpr TOperandFlags ofSegCS = ofSubclass1;
constexpr TOperandFlags ofSegSS = ofSubclass2;
constexpr TOperandFlags ofSegDS = ofSubclass3;
constexpr TOperandFlags ofSegFS = ofSubclass4;
constexpr TOperandFlags ofSegGS = ofSubclass5;
constexpr TOperandFlags ofSegDESS = ofSubclass6;  // DS, ES, SS
constexpr TOperandFlags ofSegFSGS = ofSubclass7;  // FS, GS
// SPL, BPL, SIL, DIL: byte registers that exist only with a REX prefix.
constexpr TOperandFlags ofRexByte = ofSubclass6;
// Control, debug and test registers.
constexpr TOperandFlags ofControlRegister = ofSubclass1;
constexpr TOperandFlags ofDebugRegister = ofSubclass2;
constexpr TOperandFlags ofTestRegister = ofSubclass3;
// ST0, K0, XMM0, YMM0, ZMM0: the first register of its class.
constexpr TOperandFlags ofFirstRegister = ofSubclass0;
// XMM, YMM and ZMM registers 0 to 15, which VEX and legacy encodings reach.
// Templates that are not EVEX-encoded require this bit, and memory operands
// carry it, so registers 16 to 31 only match EVEX templates.
constexpr TOperandFlags ofLow16 = ofSubclass5;
// Immediates: value classes the operand parser sets from a constant value
// (the value 1 uses the spare class bit 17).
constexpr TOperandFlags ofUnity = 1ull << 17;
constexpr TOperandFlags ofSignedByteWord = ofSubclass0;   // fits a sign-extended byte at 16 bits
constexpr TOperandFlags ofSignedByteDWord = ofSubclass1;  // ... at 32 or 64 bits
constexpr TOperandFlags ofSignedDWord = ofSubclass2;      // fits a sign-extended dword
constexpr TOperandFlags ofUnsignedDWord = ofSubclass3;    // fits a zero-extended dword
// Memory operands.
constexpr TOperandFlags ofMemoryOffset = ofSubclass0;  // no base and no index
constexpr TOperandFlags ofRipRelative = ofSubclass1;
constexpr TOperandFlags ofXMMIndex = ofSubclass2;  // vector index (VSIB)
constexpr TOperandFlags ofYMMIndex = ofSubclass3;
constexpr TOperandFlags ofZMMIndex = ofSubclass4;

// Sizes.
constexpr TOperandFlags ofBits8 = 1ull << 32;
constexpr TOperandFlags ofBits16 = 1ull << 33;
constexpr TOperandFlags ofBits32 = 1ull << 34;
constexpr TOperandFlags ofBits64 = 1ull << 35;
constexpr TOperandFlags ofBits80 = 1ull << 36;
constexpr TOperandFlags ofBits128 = 1ull << 37;
constexpr TOperandFlags ofBits256 = 1ull << 38;
constexpr TOperandFlags ofBits512 = 1ull << 39;
constexpr TOperandFlags ofFar = 1ull << 40;
constexpr TOperandFlags ofNear = 1ull << 41;
constexpr TOperandFlags ofShort = 1ull << 42;
constexpr TOperandFlags ofSizeMask = 0x7FFull << 32;

// What the operand parser gives every memory reference: it may stand where any
// r/m class is accepted.
constexpr TOperandFlags ofMemoryAny = ofMemory | ofClassGPR | ofClassMMX | ofClassXMM | ofClassYMM |
                                      ofClassZMM | ofClassOpmask | ofClassBND | ofLow16;

// Decorator flag word of an operand or template position.
using TDecoratorFlags = uint64_t;
constexpr TDecoratorFlags dfOpmaskMask = 0x0F;  // {k1}..{k7}; a template accepts masking with all four bits
constexpr TDecoratorFlags dfZeroing = 1ull << 4;
constexpr TDecoratorFlags dfBroadcast = 1ull << 5;
constexpr TDecoratorFlags dfRounding = 1ull << 6;  // {rn-sae} ... set together with dfSAE
constexpr TDecoratorFlags dfSAE = 1ull << 7;
constexpr TDecoratorFlags dfBroadcastSizeMask = 3ull << 8;
constexpr TDecoratorFlags dfBroadcast32 = 1ull << 8;
constexpr TDecoratorFlags dfBroadcast64 = 2ull << 8;
constexpr TDecoratorFlags dfBroadcastCountMask = 3ull << 10;  // {1toN}: N = 2 shl the field

// The 128-bit instruction flag set of templates and parsed instructions.
struct TInstructionFlags {
  uint64_t Words[2];

  constexpr bool Has(int bit) const { return ((Words[bit >> 6] >> (bit & 63)) & 1) != 0; }
  constexpr void Set(int bit) { Words[bit >> 6] |= 1ull << (bit & 63); }
  constexpr void Clear(int bit) { Words[bit >> 6] &= ~(1ull << (bit & 63)); }
};
static_assert(sizeof(TInstructionFlags) == 16);

enum TInstructionFlag : int {
  ifSizeMatch = 0,         // all operands agree in size
  ifSizeMatchFirstTwo = 1,  // the first two operands agree in size
  ifSizeByte = 2,          // size rule: 8 bits ...
  ifSizeWord = 3,
  ifSizeDWord = 4,
  ifSizeQWord = 5,
  ifSizeOWord = 6,
  ifSizeYWord = 7,
  ifSizeZWord = 8,         // ... 512 bits
  ifSizeBits = 9,          // size rule: the current bit mode's size
  ifNoFuzzySize = 10,
  ifSizeOperand0 = 11,     // the size rule applies to operand 0 only; 12..15 for operands 1..4
  ifOptimizeOnly = 16,
  ifLockable = 35,
  ifNotLong = 36,
  ifLongOnly = 37,
  ifMIB = 39,
  ifBND = 40,
  ifNoHLE = 42,
  ifVEX = 94,
  ifEVEX = 95,
  ifCPULevelFirst = 96,
  ifCPULevelLast = 111,
};

// CPU levels: the bit of the instruction flag set that a template needs.
enum TCPULevel : int {
  cpu8086 = 96,
  cpu186 = 97,
  cpu286 = 98,
  cpu386 = 99,
  cpu486 = 100,
  cpuPentium = 101,
  cpuP6 = 102,
  cpuKatmai = 103,
  cpuWillamette = 104,
  cpuPrescott = 105,
  cpuX86_64 = 106,
  cpuNehalem = 107,
  cpuWestmere = 108,
  cpuSandyBridge = 109,
  cpuFuture = 110,
  cpuIA64 = 111,
};

// The highest CPU-level bit a flag set holds; cpu8086 when it holds none.
constexpr int CPULevelOf(const TInstructionFlags& flags) {
  for (int bit = ifCPULevelLast; bit > ifCPULevelFirst; --bit) {
    if (flags.Has(bit)) return bit;
  }
  return ifCPULevelFirst;
}
