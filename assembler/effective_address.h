#pragma once

#include <cstdint>

#include "assembler/encoder_context.h"
#include "assembler/instruction_table.h"

// Address types: what a ModRM operand turned out to be.
enum TAddressType : int {
  atInvalid = 0,
  atScalar = 1,
  atXMMIndex = 2,
  atYMMIndex = 3,
  atZMMIndex = 4,
};

// REX bits and internal markers of TInstruction::RexFlags.
enum TRexFlag : int {
  rexB = 0x01,
  rexX = 0x02,
  rexR = 0x04,
  rexW = 0x08,
  rexLockAsR = 0x20,
  rexNeeded = 0x40,     // SPL, BPL, SIL, DIL
  rexHighByte = 0x80,   // AH, BH, CH, DH
  rexVEX = 0x100,
  rexNoHigh = 0x200,
  rexEVEX = 0x400,
};

// EVEX payload bits kept in TInstruction::EvexBytes.
constexpr uint8_t evexP0RPrime = 0x10;  // reg field register bit 4
constexpr uint8_t evexP0X = 0x40;       // r/m register bit 4
constexpr uint8_t evexP1W = 0x80;
constexpr uint8_t evexP2VPrime = 0x08;  // vvvv or vector index bit 4
constexpr uint8_t evexP2Broadcast = 0x10;
constexpr uint8_t evexP2Length = 0x60;

// Operand EAFlags bits.
constexpr int32_t eaByteDisplacement = 0x01;
constexpr int32_t eaWideDisplacement = 0x02;
constexpr int32_t eaNoSplit = 0x04;
constexpr int32_t eaMIB = 0x40;

// Operand HintType values.
enum THintType : int32_t {
  htNone = 0,
  htMakeBase = 1,
  htNotBase = 2,
  htSummed = 3,
};

// The encoding of one ModRM operand.
struct TEffectiveAddress {
  int Type = atInvalid;
  bool HasSIB = false;
  int DisplacementBytes = 0;  // 0, 1, 2 or 4
  int Size = 0;               // ModRM + SIB + displacement bytes
  uint8_t ModRM = 0;
  uint8_t SIB = 0;
  int RexFlags = 0;
  uint8_t EvexP0 = 0;         // R' and X bits
  uint8_t EvexP2 = 0;         // V' of a vector index
  bool RipRelative = false;
  // A displacement written as one byte scaled by the EVEX memory size.
  bool Compressed = false;
  int8_t CompressedDisplacement = 0;
};

// The ModRM reg field: a register (number and table code) or an opcode digit
// (regNone), which adds no REX bits.
struct TRegField {
  int Number = 0;
  TRegister Register = regNone;
};

// REX needs of a register operand: W for a 64-bit general register (the
// templates whose default operand size is 64 bits take W out again),
// needs-REX for SPL, BPL, SIL and DIL, high-byte for AH, BH, CH and DH.
int RegisterRexMarkers(TRegister reg);

// Encodes operand into address; returns the address type (atInvalid when it
// cannot be encoded). Gives the same result every time it runs with the
// same operand, instruction state and symbol values.
int EncodeEffectiveAddress(TEncoderContext& context, const TOperand& operand, TEffectiveAddress& address,
                           const TInstruction& instruction, TRegField regField, int bits);

// The EVEX disp8*N scale of the instruction's memory operand; 0 when its
// displacement is never compressed.
int Disp8Scale(const TInstruction& instruction);
