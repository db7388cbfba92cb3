#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assembler/code_items.h"
#include "assembler/expression_context.h"
#include "assembler/runtime_image.h"
#include "assembler/symbol_tree.h"
#include "assembler/user_symbols.h"
#include "base/stream.h"

enum TTarget : uint8_t {
  ttBIN,
  ttCOM,
  ttMZEXE,
  ttPEEXE32,
  ttPEEXE64,
  ttCOFFDOS,
  ttCOFF32,
  ttCOFF64,
  ttELF32,
  ttELFX32,
  ttELF64,
  ttOMF16,
  ttOMF32,
  ttUNIT,
  ttRUNTIME,
  ttTRI32,
  ttTRI64,
};

// The target parameters, in the order the TARGET directive names them.
enum TTargetParameter : int {
  tpSTACK,
  tpHEAP,
  tpIMAGEBASE,
  tpCODEBASE,
  tpSUBSYSTEM,
  tpCHARACTERISTICS,
  tpDLLCHARACTERISTICS,
  tpSIZEOFSTACKRESERVE,
  tpSIZEOFSTACKCOMMIT,
  tpSIZEOFHEAPRESERVE,
  tpSIZEOFHEAPCOMMIT,
  tpTYPE,
  TargetParameterCount,
};

// Location codes of error lines.
inline constexpr int32_t DefinesLocation = -2147483647;

// Limits that keep hostile or mistaken source (instrument code reaches the
// assembler) from hanging the program or exhausting memory.
inline constexpr int64_t MaxLoopPasses = 50000;
inline constexpr int64_t MaxExpansionBytes = 16 * 1024 * 1024;
inline constexpr int MaxNestingDepth = 64;
// What one expansion or loop pass counts against the expansion budget beyond
// its text: the work of a nested parse.
inline constexpr int64_t ExpansionOverhead = 256;
inline constexpr int64_t MaxRepeatCount = 16 * 1024 * 1024;
inline constexpr int64_t MaxReserveBytes = 256 * 1024 * 1024;

using TAssemblerStatus = void (*)(const std::string& text);

// One assembly job: the parsed statements, symbols, sections and everything
// down to the finished image of one source.
class TAssembler : public TExpressionContext {
 public:
  TAssembler();
  TAssembler(const TAssembler&) = delete;
  TAssembler& operator=(const TAssembler&) = delete;
  ~TAssembler() override;

  void Clear();
  void ResetPassState();

  void ParseString(const std::string& text);
  void ParseFile(const std::string& fileName);
  void ParseStream(TStream* stream);
  void ParseDefines(const std::string& text);
  void DefineVariable(const std::string& name, int32_t value);
  // The run-time address of a label (upper-case name), 0 for anything else.
  uint32_t GetSymbolValue(const std::string& name);

  void Status(const std::string& text);
  // A regular file that can be opened for reading: directories and devices
  // are refused like missing files.
  static bool CanReadFile(const std::string& fileName);
  std::string LocationText() const;

  // TExpressionContext
  void AddError(int32_t code, int64_t overhead = 0) override;
  void AddErrorText(const std::string& text) override;
  void AddWarningCode(int32_t code, int64_t overhead = 0) override;
  void AddWarning(const std::string& text) override;
  int64_t HerePosition() override { return Position; }
  int64_t SectionStartPosition() override { return 0; }
  int64_t CurrentSectionAddress() override { return 0; }
  int64_t RepeatCounter() override { return RepeatCount; }
  int32_t SymbolKind(int32_t symbol) override;
  TAssemblerValue SymbolStoredValue(int32_t symbol) override;
  const TAssemblerExpression* SymbolExpression(int32_t symbol) override;
  TAssemblerValue EvaluateSymbol(int32_t symbol, bool quiet) override;
  void MarkSymbolUsed(int32_t symbol) override;
  bool IsSymbolDefined(const std::string& upperCaseName) override;
  uint32_t KeywordFixUpFlag(int32_t keyword) override;

  // Symbols, imports and exports.
  void SetSymbolValueFromExpression(TUserSymbol& symbol, const TAssemblerExpression* expression);
  void AddImport(int32_t symbolNumber, const std::string& libraryName, const std::string& importName);
  void AddExport(int32_t symbolNumber, const std::string& exportName);

  // Code items and lists.
  TFixUpExpression* NewFixUp();
  TCode* NewCodeItem();
  TCode* NewDetachedCodeItem();
  void AppendCodeItem(TCode* item);
  void RemoveCodeItem(TCode* item, TCode** cursor);
  // Takes the items after `mark` (all items when nil) off the list.
  TCode* CutItemsAfter(TCode* mark);
  // Appends a detached chain to the first or else child chain of `parent`.
  void AttachChildren(TCode* parent, TCode* chain, bool elseChain);
  TAssemblerSegment* NewSegment();
  TAssemblerSegment* FindOrAddSegment(const std::string& name);
  void ResetSegments();
  int32_t SegmentCount() const;
  TAssemblerSegment* SegmentByNumber(int32_t number) const;
  int32_t SegmentNumber(const TAssemblerSegment* segment) const;
  TAssemblerSection* NewSection();
  TAssemblerSection* FindOrAddSection(const std::string& name);
  void ResetSections();
  int32_t SectionCount() const;
  TAssemblerSection* SectionByNumber(int32_t number) const;
  int32_t SectionNumber(const TAssemblerSection* section) const;

  // Byte emitters.
  void EmitByte(int64_t value);
  void EmitWord(int64_t value);
  void EmitDWord(int64_t value);
  void EmitQWordToSection(int64_t value);
  void EmitQWord(int64_t value);
  void EmitFill(int64_t byte, int64_t count);
  void EmitBytes(int64_t count);

  std::string CurrentFileName;
  int32_t Line = 1;
  int32_t Column = 0;
  int32_t Location = 0;
  int32_t MacroLocalCounter = 0;
  int32_t StatementLine = 1;
  int32_t StatementColumn = 0;
  TSymbolTree FileTree;
  std::vector<std::string> FileList;
  TUserSymbolList UserSymbols;
  TAssemblerImportList Imports;
  TAssemblerImportLibraryList ImportLibraries;
  TAssemblerExportList Exports;
  std::string CurrentLibrary;
  bool StartOffsetSet = false;
  // The run-time target's image: the address and size of its memory and the
  // address of its entry, 0 until the passes have placed a runnable image.
  uint32_t RuntimeImage = 0, RuntimeImageSize = 0, RuntimeEntry = 0;
  TRuntimeImageMemory RuntimeMemory;
  int32_t NumberedSymbolCount = 0;
  std::string LabelScope;
  TSymbolTree KeywordTree;
  TSymbolTree UserSymbolTree;
  int32_t StartOffset = 0;
  int32_t Options = 0;
  int32_t CPULevel = 0x6F;
  int32_t Bits = 32;
  TFixUpExpression* FirstFixUp = nullptr;
  TFixUpExpression* LastFixUp = nullptr;
  TCode* FirstCode = nullptr;
  TCode* LastCode = nullptr;
  TAssemblerSegment* FirstSegment = nullptr;
  TAssemblerSegment* LastSegment = nullptr;
  TAssemblerSection* FirstSection = nullptr;
  TAssemblerSection* LastSection = nullptr;
  std::vector<uint8_t> CodeStream;
  bool Writing = false;
  int32_t Position = 0;
  int32_t PositionCompanion = 0;
  TAssemblerSegment* CurrentSegment = nullptr;
  TAssemblerSection* CurrentSection = nullptr;
  int32_t ImageSize = 0;
  std::string ErrorText;
  bool HasError = false;
  std::string WarningText;
  bool HasWarning = false;
  TAssemblerSection* EntrySection = nullptr;
  int64_t EntryOffset = 0;
  int32_t CodeStartPosition = 0;
  int64_t TargetParameters[TargetParameterCount] = {};
  int32_t EndPosition = -1;
  int64_t HereOffset = 0;
  TTarget Target = ttRUNTIME;
  uint8_t OptionBytes[7] = {1, 0, 0, 0, 0, 0, 1};
  int32_t OptimizationLevel = 1;
  int32_t UserPassCount = -1;
  int32_t CurrentPass = 0;
  int32_t PassCount = 4;
  int64_t RepeatCount = 0;
  uint8_t DefaultFlags = 0;
  TAssemblerStatus OnStatus = nullptr;

  // Nesting of parses (macros, loops, includes) and the files being read,
  // for the depth limit and the self-include test.
  int32_t ParseDepth = 0;
  // Bytes of text produced by macro expansion and loop passes in this job.
  int64_t ExpandedBytes = 0;
  // The structure being defined: its symbol (-1 outside STRUCT) and the
  // name prefix of its members.
  int32_t StructSymbol = -1;
  std::string StructPrefix;
  std::vector<std::string> IncludeStack;

 private:
  void AppendMessage(std::string& target, const char* word, const std::string& text);
  void FreeLists();
};

// The text of error `code` of the error table; empty outside it.
std::string ErrorCodeText(int32_t code, int64_t overhead);
