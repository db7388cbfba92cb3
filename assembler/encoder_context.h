#pragma once

#include <cstdint>
#include <string>

#include "assembler/template_match.h"

class TAssemblerExpression;

// One field the encoder leaves as zero bytes because its value is an
// expression. The fix-up code turns the request into a fix-up record of the
// write pass, evaluates it after the passes, checks its range and writes it.
struct TFixUpRequest {
  // The field's expression; nil when the field holds Constant instead (a
  // compressed displacement, whose byte is already known).
  const TAssemblerExpression* Expression = nullptr;
  int64_t Constant = 0;
  uint32_t Flags = 0;              // the operand's fix-up flags
  int32_t InstructionOffset = 0;   // distance back from the field to the instruction start (0 or negative)
  uint32_t Width = 0;              // field width in bits
  int32_t Signedness = 0;          // below 0 signed, 0 either, above 0 unsigned
  bool Relative = false;           // the field holds a distance from the end of the field
  // A relative field followed by further bytes of its instruction (a
  // RIP-relative displacement before an immediate) measures from the end of
  // the instruction: the fix-up takes these bytes off as well.
  int32_t TrailingBytes = 0;
  int32_t RangeMode = 0;           // 0 width check, 1 and 2 range error, 3 range warning
  int64_t Minimum = 0;
  int64_t Maximum = 0;
  std::string Message;
};

// Where a short jump's target lies, as far as the current pass knows.
struct TJumpTarget {
  bool Usable = false;  // a relocatable symbol of the current section that is not external
  bool Defined = false;
  int64_t Value = 0;    // the expression's value (quiet evaluation)
};

// What the instruction encoder needs from the assembler job that runs it:
// the pass state, expression queries, the byte emitters and the message and
// fix-up records. The assembler object implements it; tests give their own.
class TEncoderContext : public TTemplateMatchContext {
 public:
  virtual int Bits() const = 0;
  // The pass number (1 to N in the presizing passes).
  virtual int Pass() const = 0;
  // True only in the write pass.
  virtual bool Writing() const = 0;
  // Bytes emitted so far in the current section, or in the image outside sections.
  virtual int64_t Position() const = 0;
  virtual bool InSection() const = 0;
  virtual int64_t StartOffset() const = 0;
  // The job's default flags ask for BND prefixes on the branches that take them.
  virtual bool DefaultBND() const = 0;

  // The expression's value as a 64-bit integer; Quiet suppresses messages.
  virtual int64_t EvaluateInteger(const TAssemblerExpression& expression, bool quiet) = 0;
  // The expression refers to a label, import or segment symbol that a fix-up must resolve.
  virtual bool NeedsFixUp(const TAssemblerExpression& expression) = 0;
  // The expression refers to no label, import or segment symbol at all.
  virtual bool IsAbsolute(const TAssemblerExpression& expression) = 0;
  virtual TJumpTarget JumpTarget(const TAssemblerExpression& expression) = 0;
  // Gives the operand an integer constant as its scale (the index register
  // the encoder adds to an MIB operand). The operand owns the node, as it owns
  // the scale the parser gave it, so the change outlives the pass driver.
  virtual void SetConstantScale(TOperand& operand, int64_t value) = 0;

  // Emitters: they advance Position in every pass and store only in the write pass.
  virtual void EmitByte(uint8_t value) = 0;
  virtual void EmitZeros(int64_t count) = 0;
  // Called in every pass, so that the job can simplify the expression each
  // time; only the write pass keeps a record.
  virtual void AddFixUp(const TFixUpRequest& request) = 0;
  virtual void AddWarning(const std::string& text) = 0;
};
