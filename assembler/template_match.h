#pragma once

#include <cstdint>
#include <string>

#include "assembler/instruction_table.h"

// What template matching needs from the assembler job that runs it. The
// assembler object implements it; tests give fixed answers.
class TTemplateMatchContext {
 public:
  virtual ~TTemplateMatchContext() = default;
  // The CPU level bit the job allows (cpu8086 ... cpuIA64).
  virtual int CPULevel() const = 0;
  virtual int OptimizationLevel() const = 0;
  // Whether a short-jump template (match result 0) reaches its target.
  virtual bool JumpFits(int templateIndex, TInstruction& instruction) = 0;
  // The value of a scale expression as a 64-bit integer.
  virtual int64_t ScaleValue(const TAssemblerExpression& expression) = 0;
  virtual void AddErrorText(const std::string& text) = 0;
};

// Match results, larger is better.
enum TMatchResult : int {
  mrInvalidOperands = -10,
  mrSizeMissing = -9,
  mrSizeMismatch = -8,
  mrBroadcastCountMismatch = -7,
  mrCPULevelTooLow = -6,
  mrWrongBitMode = -5,
  mrHLENotAllowed = -4,
  mrEncodingNotAvailable = -3,
  mrBNDNotAllowed = -2,
  mrREPNENotAllowed = -1,
  mrMatchIfJumpFits = 0,
  mrMatch = 1,
};

struct TTemplateSearch {
  int Result;
  int Template;  // the matching template, or the last one tried
};

// Chooses the instruction's address size from the mode, the address-size
// prefix and the registers of its memory operands; may set the address-size
// prefix slot and drop the memory-offset class of operands.
void FixAddressSize(TTemplateMatchContext& context, TInstruction& instruction, int bits);

int MatchTemplate(TTemplateMatchContext& context, int templateIndex, const TInstruction& instruction, int bits);

// Walks the mnemonic's templates in order and returns the first match; when
// none matches and operand sizes were missing, retries once with the sizes
// that only one candidate allows.
TTemplateSearch FindTemplate(TTemplateMatchContext& context, TInstruction& instruction, int bits);

// The message recorded when a search ends with this (negative) result.
std::string MatchResultMessage(int result, const TInstruction& instruction, int bits);
