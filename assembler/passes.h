#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "assembler/encoder_context.h"
#include "assembler/fixup_resolve.h"
#include "assembler/import_tables.h"
#include "assembler/writer_image.h"

// One field of the write pass whose value depends on a symbol.
struct TPassFixUp {
  TAssemblerSection* Section = nullptr;
  int32_t Position = 0;
  uint32_t Flags = 0;
  std::unique_ptr<TAssemblerExpression> Expression;  // nil: Constant is the value
  int64_t Constant = 0;
  uint32_t Width = 0;
  bool Relative = false;
  TFixUpCheck Check;
  int32_t InstructionOffset = 0;
  int32_t Line = 0, Column = 0;
};

// Runs the passes over a parsed job and turns it into the image the
// writers lay out. It is the encoder's view of the job while the passes run.
class TPassDriver : public TEncoderContext {
 public:
  explicit TPassDriver(TAssembler& assembler) : A(assembler) {}

  // The presizing passes, then the write pass; false when an error is
  // recorded, including a layout that still moved in the write pass.
  bool RunPasses();
  // Evaluates every fix-up of the write pass for `format`, writes the fields
  // and returns the image with its sections, symbols and relocations.
  TWriterImage ProcessFixUps(TFixUpFormat format);

  // TEncoderContext
  int CPULevel() const override { return A.CPULevel; }
  int OptimizationLevel() const override { return A.OptimizationLevel; }
  bool JumpFits(int templateIndex, TInstruction& instruction) override;
  int64_t ScaleValue(const TAssemblerExpression& expression) override { return EvaluateInteger(expression, true); }
  void AddErrorText(const std::string& text) override { A.AddErrorText(text); }
  int Bits() const override { return A.Bits; }
  int Pass() const override { return PassNumber; }
  bool Writing() const override { return A.Writing; }
  int64_t Position() const override { return A.Position; }
  bool InSection() const override { return A.CurrentSection != nullptr; }
  int64_t StartOffset() const override { return A.StartOffset; }
  bool DefaultBND() const override { return (A.DefaultFlags & 1) != 0; }
  int64_t EvaluateInteger(const TAssemblerExpression& expression, bool quiet) override;
  bool NeedsFixUp(const TAssemblerExpression& expression) override { return expression.NeedsFixUp(A); }
  bool IsAbsolute(const TAssemblerExpression& expression) override { return expression.IsAbsolute(A); }
  TJumpTarget JumpTarget(const TAssemblerExpression& expression) override;
  void SetConstantScale(TOperand& operand, int64_t value) override;
  void EmitByte(uint8_t value) override { A.EmitByte(value); }
  void EmitZeros(int64_t count) override;
  void AddFixUp(const TFixUpRequest& request) override;
  void AddWarning(const std::string& text) override { A.AddWarning(text); }

 private:
  int32_t EstimatePassCount(const TCode* first) const;
  // One pass; the first half of the presizing passes let the import and
  // export lists fill again from the items.
  void RunPass(bool write, bool clearImportLists);
  // Maps the run-time memory for an image of `previousEnd` bytes when the
  // memory is missing or smaller, and makes the image's address the origin;
  // false with an error when the memory cannot be mapped.
  bool PrepareRuntimeImage(int64_t previousEnd);
  // After the write pass: the fields of the image, then the image into the
  // run-time memory and the entry address.
  void FinishRuntimeImage();
  // The import directory (entry 1) in ".idata" and the export directory
  // (entry 0) in ".edata", each rebuilt in every pass so that the write pass
  // emits them, unless a DIRECTORYENTRY item of the source took the entry.
  void EmitImportDirectory();
  void EmitExportDirectory();
  void EmitDirectoryTable(int32_t entry, const std::string& sectionName, const TImportTable& table);
  void WalkItems(TCode* first);
  void ProcessItem(TCode* item);
  // An operand that names a symbol uses it, even when the encoder leaves its
  // value to a fix-up: the import directory holds the imports the code uses.
  void MarkOperandSymbolsUsed(const TInstruction& instruction);
  void ProcessData(const TCode* item);
  void ProcessSection(TCode* item);
  void ProcessByteDiff(TCode* item);
  // Checks the entry's index, lays out its items and records the entry; the
  // data directories that use the entries belong to executable formats not
  // written here.
  void ProcessDirectoryEntry(TCode* item);
  void PadTo(int64_t target);
  std::vector<int64_t> LabelPositions() const;
  void StartLabelTracking();
  void PlaceLabel(int32_t symbolNumber, TUserSymbol& symbol);

  // What the passes find out about a section: where its data ends so far,
  // its flags and its alignment.
  struct TSectionState {
    int64_t Size = 0;
    uint32_t Flags = 0;
    int64_t Alignment = 0;
  };

  // One of the sixteen directory entries: the part of a section that holds
  // a table of the executable formats.
  struct TDirectoryEntry {
    TAssemblerSection* Section = nullptr;
    int64_t Start = 0;
    int64_t Size = 0;
    bool Built = false;  // made by the import or export builder, not by the source
  };

  TAssembler& A;
  std::map<const TAssemblerSection*, TSectionState> Sections;
  std::array<TDirectoryEntry, 16> DirectoryEntries;
  // Labels in the order the previous pass placed them, with their positions
  // at the start of this pass: a label placed earlier or later than before
  // moves the labels just after it along, so the branches between them see
  // nearly final distances one pass sooner.
  std::vector<int32_t> LabelOrder, PreviousLabelOrder, LabelOrderIndex, LabelPlacedInPass;
  std::vector<int64_t> PassStartPositions;
  int32_t PassNumber = 0;
  bool StartOffsetSet = false;
  std::vector<TPassFixUp> FixUps;
};

// Assembles the parsed job into the output format of its target; false
// with the first error in the assembler's ErrorText. Targets without a
// writer here give false and no error.
bool WriteAssembly(TAssembler& assembler, std::vector<uint8_t>& out);
