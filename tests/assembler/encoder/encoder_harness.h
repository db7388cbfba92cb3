#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "assembler/encoder_context.h"

// The encoder's view of a job, reduced to what these tests need: expressions
// are entries of a pool (a constant, or "$" plus a constant, which counts as
// a label of the current section), emitted bytes go to a vector, and the
// write pass's fix-up requests are applied at the end the way the fix-up
// code resolves them for a flat image.
class TTestEncoderContext : public TEncoderContext {
 public:
  struct TExpression {
    int64_t Value = 0;
    bool Here = false;  // the value is relative to the start of the instruction
    bool Defined = true;  // a label not yet placed in this pass
  };

  // Pool entries stand in for expression trees: the encoder only hands the
  // pointers back to this context.
  TAssemblerExpression* Constant(int64_t value);
  TAssemblerExpression* HerePlus(int64_t delta);
  // A label further on that the current pass has not reached yet.
  TAssemblerExpression* LaterLabel(int64_t delta);

  int BitsValue = 32;
  int PassValue = 1;
  bool WritingValue = false;
  int64_t Origin = 0;  // position of the instruction being encoded
  int Optimization = 1;
  std::vector<uint8_t> Bytes;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;
  struct TRecordedFixUp {
    TFixUpRequest Request;
    int64_t Position;
  };
  std::vector<TRecordedFixUp> FixUps;

  int CPULevel() const override { return cpuIA64; }
  int OptimizationLevel() const override { return Optimization; }
  bool JumpFits(int templateIndex, TInstruction& instruction) override;
  int64_t ScaleValue(const TAssemblerExpression& expression) override;
  void AddErrorText(const std::string& text) override { Errors.push_back(text); }
  int Bits() const override { return BitsValue; }
  int Pass() const override { return PassValue; }
  bool Writing() const override { return WritingValue; }
  int64_t Position() const override { return Origin + int64_t(Bytes.size()); }
  bool InSection() const override { return true; }
  int64_t StartOffset() const override { return 0; }
  bool DefaultBND() const override { return false; }
  int64_t EvaluateInteger(const TAssemblerExpression& expression, bool quiet) override;
  bool NeedsFixUp(const TAssemblerExpression& expression) override;
  bool IsAbsolute(const TAssemblerExpression& expression) override { return !NeedsFixUp(expression); }
  TJumpTarget JumpTarget(const TAssemblerExpression& expression) override;
  void SetConstantScale(TOperand& operand, int64_t value) override { operand.ScaleExpression = Constant(value); }
  void EmitByte(uint8_t value) override { Bytes.push_back(value); }
  void EmitZeros(int64_t count) override { Bytes.insert(Bytes.end(), size_t(count), 0); }
  void AddFixUp(const TFixUpRequest& request) override;
  void AddWarning(const std::string& text) override { Warnings.push_back(text); }

 private:
  const TExpression& Get(const TAssemblerExpression& expression) const;
  std::deque<TExpression> Pool;
};

struct TEncodeResult {
  bool Ok = false;
  std::vector<uint8_t> Bytes;
  std::string Error;  // the first error, or a size mismatch between the passes
  std::vector<std::string> Warnings;
};

// Runs the instruction through a first pass, a second pass and the write pass
// at origin, as the pass driver does, applies the fix-ups and returns the
// bytes. A layout that differs between the passes is reported as an error.
TEncodeResult EncodeAt(TTestEncoderContext& context, TInstruction instruction, int bits, int64_t origin);

// Assembles lines with nasm (flat binary, the given mode) and returns the
// bytes of each line; a line nasm refuses gets no bytes and its error text.
// Lines are assembled in one call, split by labels in front of every line.
struct TAssembledLine {
  bool Ok = false;
  int64_t Offset = 0;
  std::vector<uint8_t> Bytes;
  std::string Error;
};
std::vector<TAssembledLine> AssembleWithNasm(int bits, const std::vector<std::string>& lines);

// The same lines, in this assembler's own syntax, through its whole road:
// the statement parser, the passes and the flat-binary writer. A line it
// refuses gets no bytes and its error text.
std::vector<TAssembledLine> AssembleWithOurs(int bits, const std::vector<std::string>& lines);

// Runs objdump on bytes in the given mode and returns its instruction texts.
std::vector<std::string> DisassembleWithObjdump(int bits, const std::vector<uint8_t>& bytes);

std::string HexBytes(const std::vector<uint8_t>& bytes);
