/*
 * Drives multi-pass assembly of the parsed TCode tree. TPassDriver walks the items with RunPass
 * again and again, emitting bytes into the main code stream or into the current section's stream,
 * and placing labels as it goes. Passes repeat until label positions stop moving; then one write
 * pass runs, the only pass whose AddFixUp records fix-ups. ProcessFixUps turns those fix-ups, the
 * section states and the symbol table into a TWriterImage, and WriteAssembly passes that image to
 * the writer for the target. Import and export directories are rebuilt around the item walk in
 * each pass, and the run-time target copies the finished image into mapped memory.
 */
#include "assembler/passes.h"

#include <algorithm>

#include "assembler/date_time.h"
#include "assembler/fixup_symbols.h"
#include "assembler/instruction_encoder.h"
#include "assembler/structure_members.h"

namespace {

// Byte widths a data item with an integer value may have; any other width is an internal error in
// ProcessData.
constexpr uint32_t IntegerElementSizes[] = {1, 2, 4, 8, 10, 16, 32, 64};

bool IsIntegerElementSize(int64_t size) {
  for (uint32_t s : IntegerElementSizes)
    if (size == s) return true;
  return false;
}

// Passes beyond the estimate before a layout that keeps moving is an error.
constexpr int32_t MaxExtraPasses = 64;
// How many following labels a moved label takes along.
constexpr size_t LabelShiftWindow = 64;

// Opcode numbers counted as branches; with optimisation on, any of them raises the pass estimate
// to 8.
bool IsBranchOpcode(int32_t opcode) {
  return (opcode >= 397 && opcode <= 409) || (opcode >= 411 && opcode <= 428) || opcode == 430 || opcode == 431;
}

// The target parameter a TARGET group entry sets; -1 for other items.
int TargetParameterOf(uint8_t kind) {
  switch (kind) {
    case ckTargetStack: return tpSTACK;
    case ckTargetHeap: return tpHEAP;
    case ckTargetCodeBase: return tpCODEBASE;
    case ckTargetImageBase: return tpIMAGEBASE;
    case ckTargetSubsystem: return tpSUBSYSTEM;
    case ckTargetCharacteristics: return tpCHARACTERISTICS;
    case ckTargetDllCharacteristics: return tpDLLCHARACTERISTICS;
    case ckTargetSizeOfStackReserve: return tpSIZEOFSTACKRESERVE;
    case ckTargetSizeOfStackCommit: return tpSIZEOFSTACKCOMMIT;
    case ckTargetSizeOfHeapReserve: return tpSIZEOFHEAPRESERVE;
    case ckTargetSizeOfHeapCommit: return tpSIZEOFHEAPCOMMIT;
    case ckTargetType: return tpTYPE;
    default: return -1;
  }
}

// Targets whose output has sections; ProcessSection rejects a section item for any other target.
bool AllowsSections(TTarget target) {
  return target == ttPEEXE32 || target == ttPEEXE64 || target == ttCOFFDOS || target == ttCOFF32 ||
         target == ttCOFF64 || target == ttELF32 || target == ttELFX32 || target == ttELF64 || target == ttOMF16 ||
         target == ttOMF32;
}

}  // namespace

// quiet goes to Evaluate as given and to ValueToInt64 inverted; JumpTarget and IF items pass true,
// while loop counts and most directives pass false.
int64_t TPassDriver::EvaluateInteger(const TAssemblerExpression& expression, bool quiet) {
  return ValueToInt64(A, expression.Evaluate(A, quiet), !quiet);
}

namespace {

// Recursive walk marking every symbol named by a 'v' node anywhere in the tree, so a ckSmartLink
// item for that symbol walks its children.
void MarkSymbolsUsed(const TAssemblerExpression* expression, TAssembler& assembler) {
  if (expression == nullptr) return;
  if (expression->Operation == 'v') assembler.MarkSymbolUsed(expression->MetaValue);
  MarkSymbolsUsed(expression->Left.get(), assembler);
  MarkSymbolsUsed(expression->Right.get(), assembler);
  MarkSymbolsUsed(expression->Extra.get(), assembler);
}

}  // namespace

// Runs before each instruction is assembled, in every pass.
void TPassDriver::MarkOperandSymbolsUsed(const TInstruction& instruction) {
  for (int i = 0; i < instruction.OperandCount; ++i) MarkSymbolsUsed(instruction.Operands[i].OffsetExpression, A);
}

// The value is read quietly, since a forward label may still be undefined. A target with no
// relocatable symbol is a plain number and counts as defined; Usable needs a non-external label in
// the current section.
TJumpTarget TPassDriver::JumpTarget(const TAssemblerExpression& expression) {
  TJumpTarget target;
  target.Value = EvaluateInteger(expression, true);
  const int32_t symbolNumber = expression.FindRelocatableSymbol(A);
  const TUserSymbol* symbol = symbolNumber >= 0 ? A.UserSymbols.Get(symbolNumber) : nullptr;
  if (symbol == nullptr) {
    target.Defined = true;
    return target;
  }
  target.Defined = symbol->Defined;
  target.Usable = symbol->Kind == skLabel && !symbol->External && symbol->Section == A.CurrentSection;
  return target;
}

bool TPassDriver::JumpFits(int templateIndex, TInstruction& instruction) {
  return ::JumpFits(*this, templateIndex, instruction);
}

void TPassDriver::SetConstantScale(TOperand& operand, int64_t value) {
  const TAssemblerValue scale = MakeIntegerValue(value);
  // Every pass makes the same change: keep the node an earlier pass made.
  TAssemblerExpression* old = operand.ScaleExpression;
  if (old != nullptr && old->Operation == 'x' && ValuesEqual(old->Value, scale)) return;
  delete old;
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = 'x';
  node->Value = scale;
  // Ownership passes to the operand's raw pointer; the unique_ptr only guards the node until this
  // point.
  operand.ScaleExpression = node.release();
}

// A count of zero or below emits nothing.
void TPassDriver::EmitZeros(int64_t count) {
  for (int64_t i = 0; i < count; ++i) A.EmitByte(0);
}

// Recording happens only in the write pass. Line and column are kept so that errors raised when
// ProcessFixUps resolves the fix-up point at the source item.
void TPassDriver::AddFixUp(const TFixUpRequest& request) {
  if (!A.Writing) return;
  TPassFixUp fixUp;
  fixUp.Section = A.CurrentSection;
  fixUp.Position = A.Position;
  fixUp.Flags = request.Flags;
  fixUp.Constant = request.Constant;
  fixUp.Width = request.Width;
  fixUp.Relative = request.Relative;
  fixUp.Check = {request.Signedness, request.RangeMode, request.Minimum, request.Maximum, request.Message,
                 request.TrailingBytes};
  fixUp.InstructionOffset = request.InstructionOffset;
  fixUp.Line = A.Line;
  fixUp.Column = A.Column;
  if (request.Expression != nullptr) {
    // "$" in the copy means the start of the instruction, whenever it is
    // evaluated; folding it now fixes it.
    fixUp.Expression = request.Expression->Clone();
    // Position is moved to the instruction start while Optimize folds "$", then restored; Optimize
    // repeats until it reports no further change or an error occurs.
    const int32_t position = A.Position;
    A.Position = position + request.InstructionOffset;
    while (!A.HasError && fixUp.Expression->Optimize(A)) {
    }
    A.Position = position;
  }
  FixUps.push_back(std::move(fixUp));
}

// Minimum pass count: 4 for plain code, raised to 8 by anything whose size may depend on later
// values: expressions, constants, loops, conditionals, smart-link blocks, optimised branches and
// operands with offset expressions. Reaching 8 ends the scan, and child and else lists are scanned
// recursively.
int32_t TPassDriver::EstimatePassCount(const TCode* first) const {
  int32_t count = 4;
  for (const TCode* item = first; item != nullptr && count < 8; item = item->Next) {
    if (item->Expression != nullptr || item->Kind == ckConstant || item->Kind == ckRepeat || item->Kind == ckWhile ||
        item->Kind == ckIf || item->Kind == ckSmartLink)
      count = 8;
    if (item->Kind == ckInstruction) {
      if (A.OptimizationLevel > 0 && IsBranchOpcode(item->Instruction.Opcode)) count = 8;
      for (int i = 0; i < item->Instruction.OperandCount; ++i)
        if (item->Instruction.Operands[i].OffsetExpression != nullptr) count = 8;
    }
    count = std::max(count, std::max(EstimatePassCount(item->FirstChild), EstimatePassCount(item->ElseChild)));
  }
  return count;
}

// Snapshot of every label position by symbol number, 0 for other symbols, followed by the final
// position; RunPasses compares successive snapshots to see whether the layout has settled.
std::vector<int64_t> TPassDriver::LabelPositions() const {
  std::vector<int64_t> positions;
  for (int32_t i = 0; i < A.UserSymbols.Count(); ++i) {
    const TUserSymbol* symbol = A.UserSymbols.Get(i);
    positions.push_back(symbol != nullptr && symbol->Kind == skLabel ? symbol->Position : 0);
  }
  positions.push_back(A.Position);
  return positions;
}

// The last pass's placement order becomes PreviousLabelOrder. LabelOrderIndex maps a symbol number
// to its place in that order, or -1, and PassStartPositions holds each position before this pass
// changes it.
void TPassDriver::StartLabelTracking() {
  PreviousLabelOrder = std::move(LabelOrder);
  LabelOrder.clear();
  const auto count = static_cast<size_t>(A.UserSymbols.Count());
  LabelOrderIndex.assign(count, -1);
  // Walking backwards leaves the index of the first placement when a label was placed more than
  // once.
  for (size_t k = PreviousLabelOrder.size(); k-- > 0;)
    LabelOrderIndex[static_cast<size_t>(PreviousLabelOrder[k])] = static_cast<int32_t>(k);
  LabelPlacedInPass.assign(count, 0);
  PassStartPositions.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const TUserSymbol* symbol = A.UserSymbols.Get(static_cast<int32_t>(i));
    if (symbol != nullptr) PassStartPositions[i] = symbol->Position;
  }
}

void TPassDriver::PlaceLabel(int32_t symbolNumber, TUserSymbol& symbol) {
  symbol.Segment = A.CurrentSegment;
  symbol.Section = A.CurrentSection;
  // Outside sections the position includes StartOffset, so it counts from the origin rather than
  // from the stream start.
  symbol.Position = A.Position + (A.CurrentSection == nullptr ? A.StartOffset : 0);
  symbol.Defined = true;
  const auto number = static_cast<size_t>(symbolNumber);
  // Symbols created after StartLabelTracking ran are defined but not tracked.
  if (number >= LabelOrderIndex.size()) return;
  LabelPlacedInPass[number] = 1;
  LabelOrder.push_back(symbolNumber);
  const int32_t index = LabelOrderIndex[number];
  // shift is how far this label moved compared with the start of the pass.
  const int64_t shift = symbol.Position - PassStartPositions[number];
  if (index < 0 || shift == 0) return;
  // Up to LabelShiftWindow labels that followed this one in the previous pass, are not yet placed
  // in this pass and share its section move by the same amount. Forward references read later in
  // this pass then see the shifted value; for example, a move from 100 to 104 takes a following
  // label from 140 to 144.
  const size_t end = std::min(PreviousLabelOrder.size(), static_cast<size_t>(index) + 1 + LabelShiftWindow);
  for (size_t k = static_cast<size_t>(index) + 1; k < end; ++k) {
    const auto next = static_cast<size_t>(PreviousLabelOrder[k]);
    TUserSymbol* following = A.UserSymbols.Get(static_cast<int32_t>(next));
    if (following == nullptr || LabelPlacedInPass[next] != 0 || following->Section != symbol.Section) continue;
    following->Position = PassStartPositions[next] + shift;
  }
}

// Runs presizing passes until at least the estimated count has run and two successive snapshots
// agree, at most MaxExtraPasses more, and then one write pass.
bool TPassDriver::RunPasses() {
  A.EndPosition = -1;
  DirectoryEntries = {};
  FixUps.clear();
  const int32_t passCount = std::max(1, EstimatePassCount(A.FirstCode));
  A.CodeStream.clear();
  A.Position = 0;
  A.RepeatCount = 0;
  // The estimated count is a minimum: a long chain of branches that grow
  // one after the other needs more passes, so they go on while labels move.
  std::vector<int64_t> previous;
  int32_t pass = 1;
  for (; pass <= passCount + MaxExtraPasses && !A.HasError; ++pass) {
    A.Status("Processing Presizing/Prechecking Pass " + std::to_string(pass) + "/" + std::to_string(passCount));
    PassNumber = pass;
    // During the first half of the estimated passes, RunPass clears the import, library and export
    // lists before the walk; with an estimate of 8 that is passes 1 to 4.
    RunPass(false, pass <= passCount / 2);
    std::vector<int64_t> layout = LabelPositions();
    // On a break, pass keeps the number of the settling pass; if the loop runs out instead, it
    // ends one beyond the limit, which the message below reports.
    if (pass >= passCount && layout == previous) break;
    previous = std::move(layout);
  }
  // On error the streams and location are reset and no write pass runs.
  if (A.HasError) {
    A.CodeStream.clear();
    A.Position = 0;
    A.CurrentSection = nullptr;
    A.CurrentSegment = nullptr;
    return false;
  }
  const std::vector<int64_t> presized = LabelPositions();
  A.Status("Write Pass");
  RunPass(true, false);
  // A ckEnd item truncates the main stream at the position it recorded.
  if (A.EndPosition >= 0 && static_cast<int64_t>(A.CodeStream.size()) > A.EndPosition)
    A.CodeStream.resize(static_cast<size_t>(A.EndPosition));
  // The run-time memory was sized by the last presizing pass; the whole
  // image must fit, its uninitialised tail included, since the code uses it.
  if (A.Target == ttRUNTIME && !A.HasError &&
      std::max<int64_t>(A.Position, static_cast<int64_t>(A.CodeStream.size())) >
          static_cast<int64_t>(A.RuntimeMemory.Size()))
    A.AddError(55);
  // Sizes chosen from values that were still moving would give code whose
  // jumps and addresses miss their targets: refuse it rather than write it.
  if (!A.HasError && LabelPositions() != presized)
    A.AddErrorText("Code layout did not settle within " + std::to_string(pass) + " passes");
  // ImageSize is the final position, which exceeds the stored bytes when reserved space was only
  // skipped.
  A.ImageSize = A.Position;
  if (A.Target == ttRUNTIME) FinishRuntimeImage();
  return !A.HasError;
}

// Memory is mapped only when none exists or it is smaller than the previous pass's end, so the
// image keeps its address once it fits; if Map fails, the error is reported and RunPass stops
// before walking any item.
bool TPassDriver::PrepareRuntimeImage(int64_t previousEnd) {
  const auto needed = static_cast<size_t>(std::max<int64_t>(previousEnd, 0));
  if (A.RuntimeMemory.Address() == nullptr || A.RuntimeMemory.Size() < needed) {
    // Cleared first so that a failed mapping leaves no stale base or size.
    A.RuntimeImage = A.RuntimeImageSize = 0;
    std::string error;
    if (!A.RuntimeMemory.Map(needed, error)) {
      A.AddErrorText(error);
      return false;
    }
    // The memory lies where a sign-extended 32-bit value reaches it.
    A.RuntimeImage = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(A.RuntimeMemory.Address()));
    A.RuntimeImageSize = static_cast<uint32_t>(A.RuntimeMemory.Size());
  }
  A.RuntimeEntry = 0;
  // Labels outside sections include StartOffset, so they take addresses inside the mapped memory.
  A.StartOffset = static_cast<int32_t>(A.RuntimeImage);
  return true;
}

// Resolves fix-ups in flat format, then copies the code stream into memory and sets the entry
// address from EntryOffset.
void TPassDriver::FinishRuntimeImage() {
  A.RuntimeEntry = 0;
  if (A.HasError) return;
  ProcessFixUps(ffFlat);
  // An image with errors is not code anyone should run: no entry address.
  if (A.HasError || A.RuntimeMemory.Address() == nullptr) return;
  uint8_t* memory = A.RuntimeMemory.Address();
  std::copy(A.CodeStream.begin(), A.CodeStream.end(), memory);
  // The tail after the stored bytes is the image's uninitialised data; an
  // earlier image in the same memory must not show through.
  std::fill(memory + A.CodeStream.size(), memory + A.RuntimeMemory.Size(), 0);
  A.RuntimeEntry = A.RuntimeImage + static_cast<uint32_t>(A.EntryOffset);
}

namespace {

// "R" + position: the relative virtual address of a position of the current
// section, once the output format knows where the section lies.
std::unique_ptr<TAssemblerExpression> AddressInSection(int64_t position) {
  auto sum = std::make_unique<TAssemblerExpression>();
  sum->Operation = '+';
  sum->Left = std::make_unique<TAssemblerExpression>();
  sum->Left->Operation = 'R';
  sum->Right = std::make_unique<TAssemblerExpression>();
  sum->Right->Operation = 'x';
  sum->Right->Value = MakeIntegerValue(position);
  return sum;
}

// Linear search by name; nullptr when no section has that name.
TAssemblerSection* FindSection(const TAssembler& assembler, const std::string& name) {
  for (TAssemblerSection* section = assembler.FirstSection; section != nullptr; section = section->Next)
    if (section->Name == name) return section;
  return nullptr;
}

bool HasImportDirectory(TTarget target) {
  return target == ttPEEXE32 || target == ttPEEXE64 || target == ttCOFF32 || target == ttCOFF64;
}

}  // namespace

// Appends a built directory table to the named section and records it in the given slot. Outside
// the write pass the table bytes are emitted as they are. In the write pass each address field
// becomes zeros plus a fix-up, valued at the section position decoded from those bytes. The
// current section and position are restored afterwards.
void TPassDriver::EmitDirectoryTable(int32_t entry, const std::string& sectionName, const TImportTable& table) {
  TDirectoryEntry& directory = DirectoryEntries[static_cast<size_t>(entry)];
  directory = {};
  if (table.Bytes.empty()) return;
  TAssemblerSection* section = A.FindOrAddSection(sectionName);
  TSectionState& state = Sections[section];
  state.Flags = 0x40000040;
  state.Alignment = 0;
  TAssemblerSection* const savedSection = A.CurrentSection;
  const int32_t savedPosition = A.Position;
  A.CurrentSection = section;
  // The table follows whatever the section already holds in this pass.
  A.Position = static_cast<int32_t>(state.Size);
  const int64_t start = A.Position;
  size_t field = 0;
  for (size_t offset = 0; offset < table.Bytes.size();) {
    // Address fields are matched in order, one at a time, against the running offset.
    if (field < table.AddressFields.size() && static_cast<size_t>(table.AddressFields[field].Offset) == offset) {
      const uint32_t width = table.AddressFields[field].Width;
      if (A.Writing) {
        uint64_t position = 0;
        // Little-endian decode: width 32 with bytes 10 20 00 00 gives position 0x2010.
        for (uint32_t i = width / 8; i-- > 0;) position = position << 8 | table.Bytes[offset + i];
        const std::unique_ptr<TAssemblerExpression> address = AddressInSection(static_cast<int64_t>(position));
        TFixUpRequest request;
        request.Expression = address.get();
        request.Width = width;
        // The field holds an address relative to the image base, which only
        // the output format can complete.
        request.Flags = FixUpForceRelocationFlag | FixUpNoBaseFlag;
        AddFixUp(request);
        EmitZeros(width / 8);
      } else {
        for (uint32_t i = 0; i < width / 8; ++i) A.EmitByte(table.Bytes[offset + i]);
      }
      offset += width / 8;
      ++field;
      continue;
    }
    A.EmitByte(table.Bytes[offset++]);
  }
  // Built marks a generated table, as opposed to an entry a ckDirectoryEntry item declared.
  directory = {section, start, A.Position - start, true};
  Sections[section].Size = A.Position;
  A.CurrentSection = savedSection;
  A.Position = savedPosition;
}

void TPassDriver::EmitImportDirectory() {
  if (!HasImportDirectory(A.Target)) return;
  TDirectoryEntry& entry = DirectoryEntries[1];
  // This runs before the walk, so an entry a directory item declared in an earlier pass (Built
  // false) suppresses the generated table.
  if (entry.Section != nullptr && !entry.Built) return;
  // Address slots are 8 bytes for 64-bit PE and 4 bytes otherwise.
  const uint32_t entryBytes = A.Target == ttPEEXE64 ? 8 : 4;
  TAssemblerSection* section = FindSection(A, ".idata");
  // The first build uses the existing section and its size; when no .idata section exists and the
  // table has content, it is rebuilt against a newly created section at offset 0.
  TImportTable table = BuildImportDirectory(A, section, section != nullptr ? Sections[section].Size : 0, entryBytes);
  // The section is made only for a directory that has something in it.
  if (section == nullptr && !table.Bytes.empty())
    table = BuildImportDirectory(A, A.FindOrAddSection(".idata"), 0, entryBytes);
  EmitDirectoryTable(1, ".idata", table);
}

void TPassDriver::EmitExportDirectory() {
  if ((A.Target != ttPEEXE32 && A.Target != ttPEEXE64) || A.Exports.empty()) return;
  TDirectoryEntry& entry = DirectoryEntries[0];
  // Runs after the walk, so a directory item in this pass or an earlier one suppresses the
  // generated table.
  if (entry.Section != nullptr && !entry.Built) return;
  TAssemblerSection* section = FindSection(A, ".edata");
  EmitDirectoryTable(0, ".edata", BuildExportDirectory(A, section != nullptr ? Sections[section].Size : 0));
}

// Streams, section states and location are reset, while symbols keep the positions the last pass
// gave them until this pass places them again.
void TPassDriver::RunPass(bool write, bool clearImportLists) {
  // The previous pass's end position sizes the run-time memory.
  const int32_t previousEnd = A.Position;
  A.ResetPassState();
  StartOffsetSet = false;
  for (TAssemblerSection* section = A.FirstSection; section != nullptr; section = section->Next) section->Stream.clear();
  Sections.clear();
  A.CodeStream.clear();
  A.Writing = write;
  A.Position = 0;
  A.CurrentSegment = nullptr;
  A.CurrentSection = nullptr;
  A.RepeatCount = 0;
  if (write) FixUps.clear();
  StartLabelTracking();
  // The import directory comes before any item, then the run-time import slots; the default entry
  // point and code start are the position after them.
  EmitImportDirectory();
  if (A.Target == ttRUNTIME) {
    if (!PrepareRuntimeImage(previousEnd)) return;
    const std::vector<uint8_t> slots = BuildRuntimeImportTable(A, A.RuntimeImage, A.Position, write);
    for (uint8_t byte : slots) A.EmitByte(byte);
  }
  A.EntrySection = A.CurrentSection;
  A.EntryOffset = A.Position;
  A.CodeStartPosition = A.Position;
  if (clearImportLists) {
    A.Imports.clear();
    A.ImportLibraries.clear();
    A.Exports.clear();
  }
  A.CurrentLibrary.clear();
  WalkItems(A.FirstCode);
  EmitExportDirectory();
}

// Walks a sibling list, expanding ckRepeat, ckWhile and ckIf itself and handing every other kind
// to ProcessItem; the walk stops at the first error.
void TPassDriver::WalkItems(TCode* first) {
  for (TCode* item = first; item != nullptr && !A.HasError; item = item->Next) {
    switch (item->Kind) {
      case ckRepeat: {
        if (item->Expression == nullptr) break;
        // RepeatCount is the iteration index of the innermost loop, saved and restored so that
        // nested loops each count from 0.
        const int64_t saved = A.RepeatCount;
        A.RepeatCount = 0;
        // The count is evaluated once, before the first iteration; zero or negative counts run
        // nothing.
        for (int64_t n = EvaluateInteger(*item->Expression, false); n > 0 && !A.HasError; --n) {
          WalkItems(item->FirstChild);
          ++A.RepeatCount;
        }
        A.RepeatCount = saved;
        break;
      }
      case ckWhile: {
        if (item->Expression == nullptr) break;
        const int64_t saved = A.RepeatCount;
        A.RepeatCount = 0;
        for (int64_t n = 0; !A.HasError; ++n) {
          // MaxLoopPasses bounds the iterations, so a condition that stays true ends with an
          // error.
          if (n >= MaxLoopPasses) {
            A.AddErrorText("Loop does not end");
            break;
          }
          if (EvaluateInteger(*item->Expression, false) == 0 || A.HasError) break;
          WalkItems(item->FirstChild);
          ++A.RepeatCount;
        }
        A.RepeatCount = saved;
        break;
      }
      case ckIf:
        if (item->Expression == nullptr) break;
        // The condition is read with quiet set, unlike the loop counts.
        WalkItems(EvaluateInteger(*item->Expression, true) != 0 ? item->FirstChild : item->ElseChild);
        break;
      default:
        ProcessItem(item);
        break;
    }
  }
}

// Pads only forwards; a target at or below the position emits nothing.
void TPassDriver::PadTo(int64_t target) {
  if (target > A.Position) EmitNopPadding(*this, target - A.Position);
}

void TPassDriver::ProcessData(const TCode* item) {
  // Value holds the element size in bytes.
  const int64_t size = item->Value;
  const TAssemblerValue value = EvaluateExpression(item->Expression.get(), A, true);
  switch (value.ValueType) {
    case vkNONE:
    case vkINTEGER: {
      if (!IsIntegerElementSize(size)) {
        A.AddError(aeInternal);
        return;
      }
      // Only in the write pass; presizing passes emit zeros of the same size.
      if (item->Expression != nullptr && A.Writing && item->Expression->IsAbsolute(A)) {
        // A value that names no symbol is final now: its bytes go out at
        // once, so that blocks which rework their bytes (BYTEDIFF) see them.
        TWriterImage noSymbols;
        TWriterFixUp field;
        field.Width = static_cast<uint32_t>(size * 8);
        uint8_t bytes[64] = {};
        // ResolveFixUp against an empty image encodes the value at the field width into bytes,
        // which holds the widest element of 64 bytes.
        ResolveFixUp(noSymbols, field, TFixUpCheck{}, EvaluateInteger(*item->Expression, false), ffFlat, 0, A, bytes);
        for (int64_t i = 0; i < size; ++i) A.EmitByte(bytes[i]);
        return;
      }
      // Values that name symbols are resolved later by ProcessFixUps, with zeros holding their
      // place meanwhile.
      if (item->Expression != nullptr && A.Writing) {
        TFixUpRequest request;
        request.Expression = item->Expression.get();
        request.Width = static_cast<uint32_t>(size * 8);
        AddFixUp(request);
      }
      EmitZeros(size);
      return;
    }
    case vkFLOAT:
      // A float value must already have the element's byte count.
      if (value.FloatValue.Count != size) {
        A.AddError(aeInternal);
        return;
      }
      for (int32_t i = 0; i < value.FloatValue.Count; ++i) A.EmitByte(value.FloatValue.Bytes[i]);
      return;
    case vkSTRING: {
      std::string text = ValueToString(value);
      // Strings in wider elements are padded with zero bytes to a whole number of elements: "abc"
      // in 4-byte elements emits one zero after it.
      if (size > 1)
        while (text.size() % static_cast<size_t>(size) != 0) text.push_back('\0');
      for (char c : text) A.EmitByte(static_cast<uint8_t>(c));
      return;
    }
    default:
      A.AddError(aeInternal);
  }
}

// Sections may not nest or sit inside segments. Each section item continues where the section's
// earlier parts ended in this pass (state.Size), its flags and alignment come from the latest
// item, and the main-stream position is restored afterwards.
void TPassDriver::ProcessSection(TCode* item) {
  if (A.CurrentSegment != nullptr) {
    A.AddErrorText("Sections inside segments not allowed");
    return;
  }
  if (A.CurrentSection != nullptr) {
    A.AddErrorText("Nested sections not allowed");
    return;
  }
  if (!AllowsSections(A.Target)) {
    A.AddErrorText("Sections in this target format not allowed");
    return;
  }
  TAssemblerSection* section = item->Section;
  if (section == nullptr) return;
  TSectionState& state = Sections[section];
  state.Flags = static_cast<uint32_t>(
      section->FlagsExpression != nullptr ? EvaluateInteger(*section->FlagsExpression, false) : 0);
  state.Alignment = section->AlignExpression != nullptr ? EvaluateInteger(*section->AlignExpression, false) : 0;
  const int32_t savedPosition = A.Position;
  A.CurrentSection = section;
  A.Position = static_cast<int32_t>(state.Size);
  WalkItems(item->FirstChild);
  Sections[section].Size = A.Position;
  A.CurrentSection = nullptr;
  A.Position = savedPosition;
}

void TPassDriver::ProcessByteDiff(TCode* item) {
  // The stream is chosen before the walk; the block's bytes are those appended to it after start.
  std::vector<uint8_t>& stream = A.CurrentSection != nullptr ? A.CurrentSection->Stream : A.CodeStream;
  const size_t start = stream.size();
  WalkItems(item->FirstChild);
  if (!A.Writing) return;
  // In the write pass each byte becomes its difference from the previous original byte, the first
  // from 0: 5 7 6 becomes 5 2 255.
  uint8_t previous = 0;
  for (size_t i = start; i < stream.size(); ++i) {
    const uint8_t byte = stream[i];
    stream[i] = static_cast<uint8_t>(byte - previous);
    previous = byte;
  }
}

// Records the bytes the children emit, in the current section, as directory entry 0..15.
void TPassDriver::ProcessDirectoryEntry(TCode* item) {
  if (A.CurrentSection == nullptr) {
    A.AddErrorText("Directory entries are allowed inside sections only");
    return;
  }
  if (item->Expression == nullptr) {
    A.AddErrorText("Directory entry expression error");
    return;
  }
  const TAssemblerValue value = item->Expression->Evaluate(A, false);
  if (value.ValueType != vkINTEGER) {
    A.AddErrorText("Result of directory entry expression must be a longint content");
    return;
  }
  const int64_t index = ValueToInt64(A, value, false);
  if (index < 0 || index > 15) {
    A.AddErrorText("Result longint constant value of directory entry expression is out of bound");
    return;
  }
  const int64_t start = A.Position;
  WalkItems(item->FirstChild);
  DirectoryEntries[static_cast<size_t>(index)] = {A.CurrentSection, start, A.Position - start, false};
}

void TPassDriver::ProcessItem(TCode* item) {
  // The source location is set before each item so that errors and fix-ups refer to it.
  A.Line = item->Line;
  A.Column = item->Column;
  A.Location = item->Location;
  switch (item->Kind) {
    case ckInstruction:
      MarkOperandSymbolsUsed(item->Instruction);
      AssembleInstruction(*this, item->Instruction);
      break;
    case ckLabel: {
      TUserSymbol* symbol = A.UserSymbols.Get(item->SymbolNumber);
      if (symbol != nullptr) PlaceLabel(item->SymbolNumber, *symbol);
      break;
    }
    case ckConstant: {
      TUserSymbol* symbol = A.UserSymbols.Get(item->SymbolNumber);
      // Uses of an equated symbol read before its definition refer to the
      // symbol's value, which only this item gives it.
      if (symbol != nullptr &&
          (symbol->Kind == skConstant || symbol->Kind == skEquate || symbol->Kind == skStructureMember))
        A.SetSymbolValueFromExpression(*symbol, item->Expression.get());
      break;
    }
    case ckTimes: {
      // Repeats the children count times without touching RepeatCount, unlike ckRepeat.
      const int64_t count = item->Expression != nullptr ? EvaluateInteger(*item->Expression, false) : 0;
      for (int64_t i = 0; i < count && !A.HasError; ++i) WalkItems(item->FirstChild);
      break;
    }
    case ckData:
      ProcessData(item);
      break;
    case ckRawBytes:
      for (char c : item->Data) A.EmitByte(static_cast<uint8_t>(c));
      break;
    case ckReserve: {
      const int64_t count = item->Expression != nullptr ? EvaluateInteger(*item->Expression, false) : 0;
      if (count <= 0) break;
      // count elements of Value bytes each.
      const int64_t bytes = count * item->Value;
      // Zeros are stored only in the write pass, inside a section or before any END position;
      // otherwise only the position advances, so space past END takes no bytes.
      const bool stored = A.Writing && (A.CurrentSection != nullptr || A.EndPosition < 0 || A.Position < A.EndPosition);
      if (stored) EmitZeros(bytes); else A.Position += static_cast<int32_t>(bytes);
      break;
    }
    case ckEntryPoint:
      A.EntrySection = A.CurrentSection;
      A.EntryOffset = A.Position;
      break;
    case ckOrigin:
    case ckStartOffset: {
      // Inside a section both kinds pad to the value. Outside, the first ckOrigin on a BIN target
      // and a first ckStartOffset set StartOffset, while later items pad to value minus
      // StartOffset. Example: StartOffset 0x100 and an origin of 0x180 pad to position 0x80.
      const int64_t value = item->Expression != nullptr ? EvaluateInteger(*item->Expression, false) : 0;
      if (A.CurrentSection != nullptr) {
        PadTo(value);
      } else if (item->Kind == ckOrigin && A.Target == ttBIN && !StartOffsetSet) {
        A.StartOffset = static_cast<int32_t>(value);
        StartOffsetSet = true;
      } else if (item->Kind == ckOrigin || StartOffsetSet) {
        PadTo(value - A.StartOffset);
        StartOffsetSet = true;
      } else {
        A.StartOffset = static_cast<int32_t>(value);
        StartOffsetSet = true;
      }
      break;
    }
    case ckAlign: {
      const int64_t alignment = item->Expression != nullptr ? EvaluateInteger(*item->Expression, false) : 0;
      if (alignment <= 0) break;
      // Counted from the origin outside sections and from the section start inside one; here 0x103
      // with alignment 16 pads 13 bytes.
      const int64_t here = A.Position + (A.CurrentSection == nullptr ? A.StartOffset : 0);
      if (here % alignment != 0) EmitNopPadding(*this, alignment - here % alignment);
      break;
    }
    case ckCPU:
      A.CPULevel = static_cast<int32_t>(item->Value);
      break;
    case ckBits: {
      int64_t bits = item->Value;
      if (item->Expression != nullptr) bits += EvaluateInteger(*item->Expression, false);
      // Value and the expression are added, so either may carry the width; only 16, 32 and 64 are
      // accepted.
      if (bits == 16 || bits == 32 || bits == 64) A.Bits = static_cast<int32_t>(bits); else A.AddError(6);
      break;
    }
    case ckTargetStack:
    case ckTargetHeap:
    case ckTargetCodeBase:
    case ckTargetImageBase:
    case ckTargetSubsystem:
    case ckTargetCharacteristics:
    case ckTargetDllCharacteristics:
    case ckTargetSizeOfStackReserve:
    case ckTargetSizeOfStackCommit:
    case ckTargetSizeOfHeapReserve:
    case ckTargetSizeOfHeapCommit:
    case ckTargetType:
      if (item->Expression != nullptr)
        A.TargetParameters[TargetParameterOf(item->Kind)] = EvaluateInteger(*item->Expression, false);
      break;
    case ckStruct: {
      // The structure symbol holds the running offset of its members; after
      // the last member it is the structure's size.
      TUserSymbol* symbol = A.UserSymbols.Get(item->SymbolNumber);
      if (symbol != nullptr) symbol->Value = MakeIntegerValue(0);
      break;
    }
    case ckStructMember:
      PlaceStructureMember(A, *item, false);
      break;
    case ckLibrary:
      A.CurrentLibrary = item->Data;
      break;
    case ckLibraryEntry:
      A.AddImport(item->SymbolNumber, A.CurrentLibrary, item->Data);
      break;
    case ckExport:
      A.AddExport(item->SymbolNumber, item->Data);
      break;
    case ckEnd:
      // RunPasses truncates the stream at this position; ProcessFixUps and ckReserve also check
      // against it.
      A.EndPosition = A.Position;
      break;
    case ckSmartLink: {
      const TUserSymbol* symbol = A.UserSymbols.Get(item->SymbolNumber);
      // Children are assembled only while the symbol is marked used.
      if (symbol != nullptr && symbol->Used) WalkItems(item->FirstChild);
      break;
    }
    case ckSection:
      ProcessSection(item);
      break;
    case ckSegment:
      if (A.CurrentSection != nullptr) {
        A.AddErrorText("Segments inside sections not allowed");
      } else if (A.Target != ttMZEXE) {
        A.AddErrorText("Segments in this target format not allowed");
      } else if (item->Segment != nullptr) {
        // Segments start on 16-byte boundaries counted from the origin, and the segment's Value
        // receives its start position.
        const int64_t here = A.StartOffset + A.Position;
        if (here % 16 != 0) EmitNopPadding(*this, 16 - here % 16);
        item->Segment->Value = A.Position;
        A.CurrentSegment = item->Segment;
        WalkItems(item->FirstChild);
        A.CurrentSegment = nullptr;
      }
      break;
    case ckByteDiff:
      ProcessByteDiff(item);
      break;
    case ckDirectoryEntry:
      ProcessDirectoryEntry(item);
      break;
    case ckWarning:
      // Warning and error items turn their expression into text and report it in whichever pass
      // reaches them.
      A.AddWarning(ValueToString(EvaluateExpression(item->Expression.get(), A, false)));
      break;
    case ckError:
      A.AddErrorText(ValueToString(EvaluateExpression(item->Expression.get(), A, false)));
      break;
    default:
      break;
  }
}

// Builds the writer's image from the section states, one symbol entry per symbol number (left
// empty where a number has no symbol) and every fix-up that applies to format. Each of those
// fix-ups is resolved into the stored bytes.
TWriterImage TPassDriver::ProcessFixUps(TFixUpFormat format) {
  TWriterImage image;
  image.StartOffset = A.StartOffset;
  image.EndPosition = A.EndPosition;
  image.ImageSize = A.ImageSize;
  image.EntryOffset = A.EntryOffset;
  image.SourceName = A.FileList.empty() ? A.CurrentFileName : A.FileList.front();
  for (TAssemblerSection* section = A.FirstSection; section != nullptr; section = section->Next) {
    TWriterSection out;
    const TSectionState& state = Sections[section];
    out.Name = section->Name;
    out.Flags = state.Flags;
    out.Alignment = state.Alignment;
    out.Size = state.Size;
    image.Sections.push_back(std::move(out));
  }
  for (int32_t i = 0; i < A.UserSymbols.Count(); ++i) {
    const TUserSymbol* symbol = A.UserSymbols.Get(i);
    TWriterSymbol out;
    if (symbol != nullptr) {
      out.Name = symbol->Name;
      out.WrittenName = symbol->WrittenName;
      out.Kind = symbol->Kind == skLabel ? wsLabel : symbol->Kind == skImport ? wsImport : wsOther;
      out.Section = symbol->Section != nullptr ? A.SectionNumber(symbol->Section) : -1;
      out.Position = symbol->Position;
      if (symbol->Value.ValueType == vkINTEGER) out.Value = ValueToInt64(A, symbol->Value, false);
      out.Public = symbol->Public;
      out.External = symbol->External;
      out.Used = symbol->Used;
      if (symbol->ImportItem != nullptr) {
        out.ImportName = symbol->ImportItem->Name;
        if (symbol->ImportItem->Library != nullptr) out.ImportLibrary = symbol->ImportItem->Library->Name;
      }
    }
    image.Symbols.push_back(std::move(out));
  }
  // Lets LabelsCancel tell a label placed in a section (IsPlace) from an import or external label
  // (Movable).
  const auto placeOf = [&](int32_t number) {
    TPlace place;
    const TUserSymbol* symbol = A.UserSymbols.Get(number);
    if (symbol == nullptr) return place;
    if (symbol->Kind == skImport || (symbol->Kind == skLabel && symbol->External)) place.Movable = true;
    else if (symbol->Kind == skLabel) place.IsPlace = true;
    place.Section = symbol->Section != nullptr ? A.SectionNumber(symbol->Section) : -1;
    return place;
  };
  for (TPassFixUp& fixUp : FixUps) {
    // Bytes outside sections are not part of a section-based object, and a
    // flat image has no sections.
    const bool processed = fixUp.Section != nullptr ? format != ffFlat && format != ffTRI
                                                    : format == ffFlat || format == ffELF || format == ffTRI;
    if (!processed) continue;
    A.Line = fixUp.Line;
    A.Column = fixUp.Column;
    TWriterFixUp out;
    out.Section = fixUp.Section != nullptr ? A.SectionNumber(fixUp.Section) : -1;
    out.Position = fixUp.Position;
    out.Width = fixUp.Width;
    out.Relative = fixUp.Relative;
    out.Flags = fixUp.Flags;
    // A fix-up at or past the END position lies in truncated bytes; it is passed on with a warning
    // but not resolved.
    if (fixUp.Section == nullptr && A.EndPosition >= 0 && fixUp.Position >= A.EndPosition) {
      A.AddWarningCode(4);
      if (fixUp.Expression != nullptr) out.FixUpSymbol = fixUp.Expression->FindRelocatableSymbol(A);
      image.FixUps.push_back(out);
      continue;
    }
    int64_t value = fixUp.Constant;
    if (fixUp.Expression != nullptr) {
      out.Flags |= fixUp.Expression->FixUpFlags(A);
      out.FixUpSymbol = fixUp.Expression->FindRelocatableSymbol(A);
      out.LabelsCancel = LabelsCancel(fixUp.Expression.get(), out.Section, placeOf);
      const int32_t saved = A.Position;
      // Evaluated with Position at the instruction start, the same "$" that AddFixUp folded.
      A.Position = fixUp.Position + fixUp.InstructionOffset;
      value = EvaluateInteger(*fixUp.Expression, false);
      A.Position = saved;
    }
    std::vector<uint8_t>& stream = fixUp.Section != nullptr ? fixUp.Section->Stream : A.CodeStream;
    const size_t end = static_cast<size_t>(fixUp.Position) + fixUp.Width / 8;
    ResolveFixUp(image, out, fixUp.Check, value, format, 0, A,
                 end <= stream.size() ? stream.data() + fixUp.Position : nullptr);
    image.FixUps.push_back(out);
    // Relocating fix-ups are also listed by index in their section.
    if (out.Relocate && out.Section >= 0)
      image.Sections[static_cast<size_t>(out.Section)].Relocations.push_back(static_cast<int32_t>(image.FixUps.size() - 1));
  }
  int32_t number = 0;
  // Section data is copied after resolution, so the copies hold whatever ResolveFixUp wrote into
  // the streams.
  for (TAssemblerSection* section = A.FirstSection; section != nullptr; section = section->Next, ++number)
    image.Sections[static_cast<size_t>(number)].Data = section->Stream;
  image.Code = A.CodeStream;
  return image;
}

// Assembles and writes flat, COFF and TRI targets; any error returns false with out cleared.
bool WriteAssembly(TAssembler& assembler, std::vector<uint8_t>& out) {
  // The run-time target assembles into memory through RunPasses; it has no
  // output to write, and the caller's stream stays as it was.
  if (assembler.Target == ttUNIT || assembler.Target == ttRUNTIME) return false;
  out.clear();
  TPassDriver driver(assembler);
  std::string error;
  bool result = false;
  switch (assembler.Target) {
    case ttBIN:
    case ttCOM:
    case ttMZEXE: {
      // COM and MZ code starts at offset 0x100 and BIN at 0; an origin item can still change BIN's
      // StartOffset.
      assembler.StartOffset = assembler.Target == ttBIN ? 0 : 0x100;
      // The result is not checked here; the HasError test at the end discards the output.
      driver.RunPasses();
      assembler.Status("Process fix ups");
      TWriterImage image = driver.ProcessFixUps(ffFlat);
      NumberSymbols(image);
      assembler.Status("Write image");
      result = assembler.Target == ttMZEXE ? WriteMZ(image, out, error) : WriteBIN(image, out, error);
      break;
    }
    case ttCOFFDOS:
    case ttCOFF32:
    case ttCOFF64: {
      assembler.StartOffset = 0;
      driver.RunPasses();
      assembler.Status("Process fix ups");
      TWriterImage image = driver.ProcessFixUps(assembler.Target == ttCOFFDOS ? ffCOFFDOS : ffCOFF);
      if (assembler.Target == ttCOFF32) {
        // A COFF32 object gets a public @feat.00 symbol unless one is already present.
        bool present = false;
        for (const TWriterSymbol& symbol : image.Symbols) present = present || symbol.WrittenName == "@feat.00";
        if (!present) {
          TWriterSymbol feature;
          feature.Name = "@FEAT.00";
          feature.WrittenName = "@feat.00";
          feature.Kind = wsLabel;
          feature.Public = true;
          feature.Feature = true;
          image.Symbols.push_back(feature);
        }
      }
      const TDateTimeParts now = SystemLocalTime();
      // The timestamp comes from the local clock, converted to Unix time.
      image.TimeStamp = PartsToUnixTime(now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second);
      assembler.Status("Write image");
      result = WriteCOFF(image, assembler.Target == ttCOFF64, out, error);
      break;
    }
    case ttTRI32:
    case ttTRI64: {
      assembler.StartOffset = 0;
      // TRI stops at the first failure, before and after fix-up processing.
      if (!driver.RunPasses()) return false;
      TWriterImage image = driver.ProcessFixUps(ffTRI);
      if (assembler.HasError) return false;
      assembler.Status("Write image");
      result = WriteTRI(image, out, error);
      break;
    }
    default:
      return false;
  }
  if (!error.empty()) assembler.AddErrorText(error);
  // Whatever a failed job produced is not code anyone should run.
  if (!result || assembler.HasError) {
    out.clear();
    return false;
  }
  return true;
}
