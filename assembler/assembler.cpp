/*
 * Implements the assembler job: the constructor fills the keyword tree from the opcode, register,
 * keyword and prefix templates, and Clear resets everything else so one object can assemble again.
 * The parse entry points all end in ParseString, which runs a TSourceParser on the text under a
 * nesting limit, while ParseFile adds file numbering and a self-include check. The symbol queries
 * answer the expression evaluator through TExpressionContext. Fix-ups, code items, segments and
 * sections live in linked lists of raw pointers that FreeLists deletes. The emitters always
 * advance Position but store bytes only while Writing is set, and only the first error is recorded
 * while warnings accumulate.
 */
#include "assembler/assembler.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "assembler/source_parser.h"
#include "assembler/text_helpers.h"
#include "base/text_helpers.h"

namespace {

// Indexed by error code; entries 41 to 43 are empty because ErrorCodeText builds those range
// messages itself.
const char* const ErrorTexts[] = {
    "Invalid operands", "Invalid opcode", "Invalid mod/rm", "Invalid prefix", "Invalid cpu keyword parameter",
    "Invalid cpu", "Invalid bits", "Invalid keyword", "Invalid control keyword", "Symbol not found",
    "Symbol too long", "String parse error", "Unknown symbol", "Symbol not allowed here",
    "User defined symbol expected", "Constant expression error", "Macro syntax error", "Symbol already defined",
    "Macro parameter count doesn't match", "Expression syntax error", "Optimize syntax error", "Group syntax error",
    "Group expected", "File not found", "Struct syntax error", "Only allowed in struct",
    "Struct symbol-define syntax error", "User-defined label or constant symbol expected", "Smartlink syntax error",
    "New symbol expected", "Unit already linked", "No unit Name defined", "Couldn't link unit", "Invalid unit",
    "BYTEDIFF syntax error", "Invalid segment register", "Too many segment registers", "Too many registers",
    "Comment syntax error", "Segment register prefix syntax error", "Invoke syntax error", "", "", "",
    "Section syntax error", "External syntax error", "Public syntax error", "User-defined label symbol expected",
    "Syntax error", "Out of truncate bit range", "Ordinal value expected", "Short IF syntax error", "No sections",
    "Non 32-bit relative jump into another section is impossible", "This jump into another section is impossible",
    "Runtime code image size is smaller than the temporary code image size. Increase the count of passes, please!",
    "Invalid size specifier", "Conflicting address size specifications", "Conflicting opcode size specifications",
    "Prefixes at non-opcode not allowed", "Conflicting lock prefix", "Conflicting wait prefix",
    "Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix", "Invalid operand passed for rex processing",
    "segr6 and segr7 cannot be used as prefixes", "16-bit addressing is not supported in 64-bit mode",
    "64-bit addressing is only supported in 64-bit mode", "Segment syntax error", "Keyword or symbol expected",
    "Floating point constant must be outside a expression", "Unknown character", "Internal error", "Duplicate local",
    "Directory entry syntax error", "User symbol expected"};
// Keeps the table's length in step with the 0..74 range check in ErrorCodeText.
static_assert(sizeof(ErrorTexts) / sizeof(ErrorTexts[0]) == 75);

// Listed in TTargetParameter order and copied into every new assembler; Clear does not touch
// TargetParameters.
constexpr int64_t DefaultTargetParameters[TargetParameterCount] = {
    0xFFFF, 0, 0, 0, 2, 0x30F, 0, 0x100000, 0x2000, 0x100000, 0x2000, 1};

}  // namespace

std::string ErrorCodeText(int32_t code, int64_t overhead) {
  // Codes outside the table give empty text, which AddError still reports as an error with an
  // empty message.
  if (code < 0 || code > 74) return {};
  static const char* const RangeWords[] = {"byte", "word", "dword"};
  if (code >= 41 && code <= 43) {
    // For example, code 42 with overhead 5 picks RangeWords[1] and gives "Invalid word value range
    // (Overhead: 5)".
    return std::string("Invalid ") + RangeWords[code - 41] + " value range (Overhead: " + Int64ToString(overhead) + ")";
  }
  return ErrorTexts[code];
}

TAssembler::TAssembler() {
  std::copy(std::begin(DefaultTargetParameters), std::end(DefaultTargetParameters), TargetParameters);
  // Pseudo-op keywords go in first: a name keeps the kind of the first table
  // that enters it, so no mnemonic can hide DB, RESB, TIMES and their kin.
  for (int i = 1; i < KeywordTemplateCount; ++i) {
    if ((TKeywordTemplates[i].Kinds & (1u << kkPSEUDOOP)) != 0) KeywordTree.Add(TKeywordTemplates[i].Name, stKEYWORD, false, i);
  }
  // Every loop starts at index 1, so template 0 is never entered; the stored number is the
  // template index, which a tree lookup hands back.
  for (int i = 1; i < OpcodeTemplateCount; ++i) {
    if (TOpcodeTemplates[i].Name[0] != '\0') KeywordTree.Add(TOpcodeTemplates[i].Name, stOPCODE, false, i);
  }
  for (int i = 1; i < RegisterTemplateCount; ++i) {
    if (TRegisterTemplates[i].Name[0] != '\0') KeywordTree.Add(TRegisterTemplates[i].Name, stREGISTER, false, i);
  }
  // This also re-adds the pseudo-op keywords, which the first-entry rule leaves with the kind they
  // already have.
  for (int i = 1; i < KeywordTemplateCount; ++i) KeywordTree.Add(TKeywordTemplates[i].Name, stKEYWORD, false, i);
  for (int i = 1; i < PrefixTemplateCount; ++i) KeywordTree.Add(TPrefixTemplates[i].Name, stPREFIX, false, i);
  // Clear runs after the tree is built and never empties KeywordTree, so the keywords survive
  // every later Clear.
  Clear();
}

TAssembler::~TAssembler() { FreeLists(); }

// Each list is walked through Next while deleting, and the Last pointers are reset so the append
// functions start a fresh list afterwards.
void TAssembler::FreeLists() {
  while (FirstFixUp != nullptr) {
    TFixUpExpression* next = FirstFixUp->Next;
    delete FirstFixUp;
    FirstFixUp = next;
  }
  LastFixUp = nullptr;
  FreeCodeChain(FirstCode);
  FirstCode = LastCode = nullptr;
  while (FirstSegment != nullptr) {
    TAssemblerSegment* next = FirstSegment->Next;
    delete FirstSegment;
    FirstSegment = next;
  }
  LastSegment = nullptr;
  while (FirstSection != nullptr) {
    TAssemblerSection* next = FirstSection->Next;
    delete FirstSection;
    FirstSection = next;
  }
  LastSection = nullptr;
}

void TAssembler::Clear() {
  HereOffset = 0;
  // Only element 5 of OptionBytes is reset; the others keep their values across Clear.
  OptionBytes[5] = 0;
  FileList.clear();
  FileTree.Clear();
  UserSymbolTree.Clear();
  FreeLists();
  CodeStream.clear();
  Writing = false;
  Position = PositionCompanion = 0;
  CurrentSegment = nullptr;
  CurrentSection = nullptr;
  ImageSize = 0;
  CurrentFileName.clear();
  Line = 1;
  Column = 0;
  StatementLine = 1;
  StatementColumn = 0;
  Location = 0;
  MacroLocalCounter = 0;
  ErrorText.clear();
  WarningText.clear();
  HasError = HasWarning = false;
  RepeatCount = 0;
  EntrySection = nullptr;
  EntryOffset = 0;
  CodeStartPosition = 0;
  Options = 0;
  Imports.clear();
  ImportLibraries.clear();
  Exports.clear();
  UserSymbols.Clear();
  RuntimeMemory.Release();
  RuntimeImage = RuntimeImageSize = RuntimeEntry = 0;
  CurrentLibrary.clear();
  LabelScope.clear();
  ParseDepth = 0;
  ExpandedBytes = 0;
  IncludeStack.clear();
  StructSymbol = -1;
  StructPrefix.clear();
  ResetPassState();
}

// These are the per-pass defaults; EndPosition of -1 means no end limit in EmitByte.
void TAssembler::ResetPassState() {
  StartOffsetSet = false;
  EntrySection = nullptr;
  EntryOffset = 0;
  CodeStartPosition = 0;
  CPULevel = 0x6F;
  Bits = 32;
  MacroLocalCounter = 0;
  EndPosition = -1;
}

std::string TAssembler::LocationText() const {
  // Location encodes the source: DefinesLocation for defines, a positive 1-based FileList index (3
  // gives FileList[2]), or a negative macro symbol number -(Location+1) (so -1 is symbol 0); 0 is
  // unknown.
  if (Location == DefinesLocation) return "(defines)";
  if (Location > 0) {
    const size_t index = static_cast<size_t>(Location) - 1;
    return std::string("(file)[") + (index < FileList.size() ? FileList[index] : std::string()) + "]";
  }
  if (Location < 0) {
    const TUserSymbol* symbol = UserSymbols.Get(-(Location + 1));
    return std::string("(macro)[") + (symbol != nullptr ? symbol->Name : std::string()) + "]";
  }
  return "(unknown)[?]";
}

// Builds, for example, "Error(file)[a.asm](12,4): Symbol not found" plus CR LF, using Line and
// Column as they stand at the call.
void TAssembler::AppendMessage(std::string& target, const char* word, const std::string& text) {
  target += word;
  target += LocationText();
  target += '(';
  target += IntegerToString(Line);
  target += ',';
  target += IntegerToString(Column);
  target += "): ";
  target += text;
  target += "\r\n";
}

void TAssembler::AddError(int32_t code, int64_t overhead) { AddErrorText(ErrorCodeText(code, overhead)); }

void TAssembler::AddErrorText(const std::string& text) {
  // Only the first error is kept; later ones are dropped, so ErrorText holds a single message and
  // HasError stops further parsing.
  if (HasError) return;
  AppendMessage(ErrorText, "Error", text);
  HasError = true;
}

void TAssembler::AddWarningCode(int32_t code, int64_t overhead) {
  std::string text;
  // Codes 0 to 2 are range overflows with their overhead; any other code outside 0..4 still adds a
  // warning with empty text.
  switch (code) {
    case 0: text = std::string("Invalid byte value range (Overhead: ") + Int64ToString(overhead) + ")"; break;
    case 1: text = std::string("Invalid word value range (Overhead: ") + Int64ToString(overhead) + ")"; break;
    case 2: text = std::string("Invalid dword value range (Overhead: ") + Int64ToString(overhead) + ")"; break;
    case 3: text = "Symbol not found"; break;
    case 4: text = "Fix up in BSS range"; break;
    default: break;
  }
  AddWarning(text);
}

void TAssembler::AddWarning(const std::string& text) {
  AppendMessage(WarningText, "Warning", text);
  HasWarning = true;
}

bool TAssembler::CanReadFile(const std::string& fileName) {
  std::error_code error;
  // The error_code overload makes a missing path return false rather than throw.
  return std::filesystem::is_regular_file(fileName, error) && FileIsReadable(fileName);
}

void TAssembler::Status(const std::string& text) {
  if (OnStatus != nullptr) OnStatus(text);
}

// Parse entry points.

void TAssembler::ParseString(const std::string& text) {
  // Empty text or a pending error does nothing, not even advancing Line.
  if (text.empty() || HasError) return;
  if (ParseDepth >= MaxNestingDepth) {
    AddErrorText("Nesting too deep");
    return;
  }
  // The first parse of a job places a ckStart item at the head of the code list.
  if (FirstCode == nullptr && LastCode == nullptr) NewCodeItem()->Kind = ckStart;
  ++ParseDepth;
  {
    // The parser is scoped so it is destroyed before ParseDepth is lowered again.
    TSourceParser parser(*this, text);
    parser.Run();
  }
  --ParseDepth;
  // The caller's position moves one line on after each parsed text; ParseFile and ParseDefines
  // restore their saved values afterwards anyway.
  ++Line;
  Column = 0;
}

void TAssembler::ParseFile(const std::string& fileName) {
  if (HasError) return;
  // Files are identified by their upper-case name, so names that differ only in case share one
  // number and count as a recursive include.
  const std::string upper = UpperCaseASCII(fileName);
  TSymbolTreeLinkType linkType;
  int32_t number = 0;
  // The number is the file's 1-based FileList position, matching how LocationText decodes a
  // positive Location.
  if (!FileTree.Find(upper, linkType, number)) {
    FileList.push_back(fileName);
    number = static_cast<int32_t>(FileList.size());
    FileTree.Add(upper, stFILE, false, number);
  }
  // The check comes after registration, so a refused file still stays in FileList.
  if (std::find(IncludeStack.begin(), IncludeStack.end(), upper) != IncludeStack.end()) {
    AddErrorText(std::string("Recursive include of \"") + fileName + "\"");
    return;
  }
  std::string content;
  try {
    // An unreadable path and a failed load both end as error 23, "File not found".
    if (!CanReadFile(fileName)) throw std::runtime_error(fileName);
    LoadFileAsString(fileName, content);
  } catch (const std::exception&) {
    AddError(23);
    return;
  }
  // Saved and restored around the nested parse so messages after the include point at the
  // including file again.
  const std::string savedName = CurrentFileName;
  const int32_t savedLine = Line, savedColumn = Column, savedLocation = Location;
  CurrentFileName = fileName;
  Line = 1;
  Column = 0;
  Location = number;
  IncludeStack.push_back(upper);
  ParseString(content);
  IncludeStack.pop_back();
  CurrentFileName = savedName;
  Line = savedLine;
  Column = savedColumn;
  Location = savedLocation;
}

void TAssembler::ParseStream(TStream* stream) {
  if (stream == nullptr || HasError) return;
  const int64_t size = stream->GetSize();
  // A zero or negative size parses nothing; a short read trims the text to the bytes actually
  // read, and a negative read leaves it empty, which ParseString ignores.
  if (size <= 0) return;
  stream->SetPosition(0);
  std::string content(static_cast<size_t>(size), '\0');
  content.resize(static_cast<size_t>(std::max<int64_t>(0, stream->Read(content.data(), size))));
  ParseString(content);
}

// There is no HasError check here; ParseString makes it.
void TAssembler::ParseDefines(const std::string& text) {
  if (text.empty()) return;
  const int32_t savedLine = Line, savedColumn = Column, savedLocation = Location;
  Line = 1;
  Column = 0;
  Location = DefinesLocation;
  ParseString(text);
  Line = savedLine;
  Column = savedColumn;
  Location = savedLocation;
}

void TAssembler::DefineVariable(const std::string& name, int32_t value) {
  // For example, name X and value 5 give "X: dd 5", "X$var: dd 5" and "X$const equ 5", three
  // symbols on three lines.
  const std::string v = IntegerToString(value);
  // Labels take a colon in this dialect; without it "name dd" is no statement.
  std::string text = name;
  text += ": dd ";
  text += v;
  text += '\n';
  text += name;
  text += "$var: dd ";
  text += v;
  text += '\n';
  text += name;
  text += "$const equ ";
  text += v;
  text += '\n';
  ParseDefines(text);
}

uint32_t TAssembler::GetSymbolValue(const std::string& name) {
  TSymbolTreeLinkType linkType;
  int32_t number = 0;
  // The tree is searched with the name as given, so callers pass it upper-case; unknown names and
  // non-labels give 0.
  if (!UserSymbolTree.Find(name, linkType, number)) return 0;
  const TUserSymbol* symbol = UserSymbols.Get(number);
  if (symbol == nullptr || symbol->Kind != skLabel) return 0;
  // Labels outside sections count from the origin, which the run-time
  // target sets to the image's address: the offset in the image is the
  // value less the origin.
  const int64_t offset = ValueToInt64(*this, EvaluateSymbol(number, true), false) - StartOffset;
  return static_cast<uint32_t>(offset) + RuntimeImage;
}

// Symbols.

int32_t TAssembler::SymbolKind(int32_t symbol) {
  const TUserSymbol* s = UserSymbols.Get(symbol);
  // Unknown symbol numbers report kind -1.
  return s == nullptr ? -1 : s->Kind;
}

TAssemblerValue TAssembler::SymbolStoredValue(int32_t symbol) {
  const TUserSymbol* s = UserSymbols.Get(symbol);
  return s == nullptr ? MakeIntegerValue(0) : s->Value;
}

const TAssemblerExpression* TAssembler::SymbolExpression(int32_t symbol) {
  const TUserSymbol* s = UserSymbols.Get(symbol);
  return s == nullptr ? nullptr : s->Expression.get();
}

TAssemblerValue TAssembler::EvaluateSymbol(int32_t symbol, bool quiet) {
  TUserSymbol* s = UserSymbols.Get(symbol);
  if (s == nullptr) return MakeIntegerValue(0);
  // Every evaluation marks the symbol used first, even an undefined one; labels and imports yield
  // their Position, value kinds their stored Value, segments the segment's Value.
  MarkSymbolUsed(symbol);
  switch (s->Kind) {
    case skLabel:
    case skImport:
      return MakeIntegerValue(s->Position);
    case skConstant:
    case skStructure:
    case skEquate:
    case skStructureMember:
      return s->Value;
    case skSegment:
      return MakeIntegerValue(s->Segment != nullptr ? s->Segment->Value : 0);
    case skUndefined:
      if (!quiet) AddError(aeSymbolNotFound);
      return MakeIntegerValue(0);
    default:
      return MakeIntegerValue(0);
  }
}

void TAssembler::MarkSymbolUsed(int32_t symbol) {
  TUserSymbol* s = UserSymbols.Get(symbol);
  if (s == nullptr) return;
  s->Used = true;
  // A used symbol tied to an import marks the import and its library used and becomes skImport, so
  // evaluation then takes its Position.
  if (s->ImportItem != nullptr) {
    s->ImportItem->Used = true;
    if (s->ImportItem->Library != nullptr) s->ImportItem->Library->Used = true;
    s->Kind = skImport;
  }
  if (s->ExportItem != nullptr) s->ExportItem->Used = true;
}

bool TAssembler::IsSymbolDefined(const std::string& upperCaseName) {
  TSymbolTreeLinkType linkType;
  int32_t value = 0;
  if (!UserSymbolTree.Find(upperCaseName, linkType, value)) return false;
  const TUserSymbol* s = UserSymbols.Get(value);
  return s != nullptr && s->Kind != skUndefined;
}

uint32_t TAssembler::KeywordFixUpFlag(int32_t keyword) {
  // Each keyword maps to its own bit; any other keyword gives 0.
  switch (keyword) {
    case kwSEG16: return 0x1;
    case kwOFS16: return 0x2;
    case kwU_NOBASE: return 0x4;
    case kwU_GOT: return 0x8;
    case kwU_GOTPC: return 0x10;
    case kwU_GOTOFF: return 0x20;
    case kwU_GOTTPOFF: return 0x40;
    case kwU_PLT: return 0x80;
    case kwU_TLSIE: return 0x100;
    case kwU_RELOCATION: return 0x200;
    default: return 0;
  }
}

void TAssembler::SetSymbolValueFromExpression(TUserSymbol& symbol, const TAssemblerExpression* expression) {
  if (expression == nullptr) return;
  // Only constant, equate and structure-member symbols take the evaluated value; other kinds keep
  // theirs.
  if (symbol.Kind == skConstant || symbol.Kind == skEquate || symbol.Kind == skStructureMember) {
    symbol.Value = expression->Evaluate(*this, false);
  }
}

void TAssembler::AddImport(int32_t symbolNumber, const std::string& libraryName, const std::string& importName) {
  // An import name already present is ignored whatever its library, so the first declaration wins.
  for (const auto& item : Imports) {
    if (item->Name == importName) return;
  }
  auto item = std::make_unique<TAssemblerImportItem>();
  item->Name = importName;
  TAssemblerImportLibraryItem* library = nullptr;
  for (const auto& candidate : ImportLibraries) {
    if (candidate->Name == libraryName) library = candidate.get();
  }
  // Libraries are created only when no entry of that name exists, so each name appears once.
  if (library == nullptr) {
    ImportLibraries.push_back(std::make_unique<TAssemblerImportLibraryItem>());
    library = ImportLibraries.back().get();
    library->Name = libraryName;
  }
  item->Library = library;
  TUserSymbol* symbol = UserSymbols.Get(symbolNumber);
  if (symbol != nullptr) {
    item->Symbol = symbol;
    // A symbol used before its import was declared carries that use over to the import and
    // library.
    if (symbol->Used) {
      item->Used = true;
      library->Used = true;
    }
    symbol->ImportItem = item.get();
    symbol->Kind = skImport;
  }
  Imports.push_back(std::move(item));
}

void TAssembler::AddExport(int32_t symbolNumber, const std::string& exportName) {
  TUserSymbol* symbol = UserSymbols.Get(symbolNumber);
  if (symbol == nullptr) return;
  for (const auto& item : Exports) {
    // One export per symbol and per name; a repeat of either is ignored.
    if (item->Symbol == symbol || item->Name == exportName) return;
  }
  auto item = std::make_unique<TAssemblerExportItem>();
  item->Name = exportName;
  item->Symbol = symbol;
  symbol->ExportItem = item.get();
  Exports.push_back(std::move(item));
}

// Lists.

TFixUpExpression* TAssembler::NewFixUp() {
  // Fix-ups are appended in creation order and owned by the assembler until FreeLists.
  auto* fixUp = new TFixUpExpression;
  if (LastFixUp == nullptr) FirstFixUp = fixUp; else LastFixUp->Next = fixUp;
  LastFixUp = fixUp;
  return fixUp;
}

TCode* TAssembler::NewDetachedCodeItem() { return new TCode; }

void TAssembler::AppendCodeItem(TCode* item) {
  item->Previous = LastCode;
  if (LastCode == nullptr) FirstCode = item; else LastCode->Next = item;
  LastCode = item;
}

TCode* TAssembler::NewCodeItem() {
  // NewCodeItem is a detached item followed by AppendCodeItem.
  TCode* item = NewDetachedCodeItem();
  AppendCodeItem(item);
  return item;
}

void TAssembler::RemoveCodeItem(TCode* item, TCode** cursor) {
  TCode* walk = FirstCode;
  while (walk != nullptr && walk != item) walk = walk->Next;
  if (walk == nullptr) return;
  // Moving the cursor past the item first lets a caller that is walking the list continue after
  // the deletion.
  if (cursor != nullptr && *cursor == item) *cursor = item->Next;
  if (item->Previous != nullptr) item->Previous->Next = item->Next;
  if (item->Next != nullptr) item->Next->Previous = item->Previous;
  if (FirstCode == item) FirstCode = item->Next;
  if (LastCode == item) LastCode = item->Previous;
  delete item;
}

TCode* TAssembler::CutItemsAfter(TCode* mark) {
  // For example, with items A B C and mark A, the chain B C is returned and the list ends at A; a
  // null mark returns the whole list and empties it.
  TCode* first = mark == nullptr ? FirstCode : mark->Next;
  if (first == nullptr) return nullptr;
  if (first->Previous != nullptr) first->Previous->Next = nullptr; else FirstCode = nullptr;
  LastCode = first->Previous;
  first->Previous = nullptr;
  return first;
}

void TAssembler::AttachChildren(TCode* parent, TCode* chain, bool elseChain) {
  if (chain == nullptr) return;
  // Every item of the chain gets the parent, and the chain goes after any children already there;
  // the head's Previous is overwritten, so the chain must be detached.
  for (TCode* walk = chain; walk != nullptr; walk = walk->Next) walk->Parent = parent;
  TCode*& head = elseChain ? parent->ElseChild : parent->FirstChild;
  if (head == nullptr) {
    head = chain;
    return;
  }
  TCode* tail = head;
  while (tail->Next != nullptr) tail = tail->Next;
  tail->Next = chain;
  chain->Previous = tail;
}

TAssemblerSegment* TAssembler::NewSegment() {
  auto* segment = new TAssemblerSegment;
  segment->Previous = LastSegment;
  if (LastSegment == nullptr) FirstSegment = segment; else LastSegment->Next = segment;
  LastSegment = segment;
  return segment;
}

TAssemblerSegment* TAssembler::FindOrAddSegment(const std::string& name) {
  for (TAssemblerSegment* s = FirstSegment; s != nullptr; s = s->Next) {
    if (s->Name == name) return s;
  }
  TAssemblerSegment* segment = NewSegment();
  segment->Name = name;
  return segment;
}

void TAssembler::ResetSegments() {
  for (TAssemblerSegment* s = FirstSegment; s != nullptr; s = s->Next) s->Value = 0;
}

int32_t TAssembler::SegmentCount() const {
  int32_t count = 0;
  for (TAssemblerSegment* s = FirstSegment; s != nullptr; s = s->Next) ++count;
  return count;
}

TAssemblerSegment* TAssembler::SegmentByNumber(int32_t number) const {
  TAssemblerSegment* s = FirstSegment;
  for (int32_t i = 0; s != nullptr && i < number; ++i) s = s->Next;
  // A negative number gives null, as does one past the end, where the walk runs out; number 2
  // gives the third segment.
  return number < 0 ? nullptr : s;
}

int32_t TAssembler::SegmentNumber(const TAssemblerSegment* segment) const {
  int32_t number = 0;
  // A segment not in the list gives the segment count.
  for (TAssemblerSegment* s = FirstSegment; s != nullptr && s != segment; s = s->Next) ++number;
  return number;
}

TAssemblerSection* TAssembler::NewSection() {
  auto* section = new TAssemblerSection;
  section->Previous = LastSection;
  if (LastSection == nullptr) FirstSection = section; else LastSection->Next = section;
  LastSection = section;
  return section;
}

TAssemblerSection* TAssembler::FindOrAddSection(const std::string& name) {
  for (TAssemblerSection* s = FirstSection; s != nullptr; s = s->Next) {
    if (s->Name == name) return s;
  }
  TAssemblerSection* section = NewSection();
  section->Name = name;
  return section;
}

void TAssembler::ResetSections() {
  for (TAssemblerSection* s = FirstSection; s != nullptr; s = s->Next) {
    // Sections stay in place; only their bytes and first value are reset so the next pass fills
    // them again.
    s->Stream.clear();
    s->Values64[0] = 0;
  }
}

int32_t TAssembler::SectionCount() const {
  int32_t count = 0;
  for (TAssemblerSection* s = FirstSection; s != nullptr; s = s->Next) ++count;
  return count;
}

TAssemblerSection* TAssembler::SectionByNumber(int32_t number) const {
  TAssemblerSection* s = FirstSection;
  for (int32_t i = 0; s != nullptr && i < number; ++i) s = s->Next;
  return number < 0 ? nullptr : s;
}

int32_t TAssembler::SectionNumber(const TAssemblerSection* section) const {
  int32_t number = 0;
  // A section not in the list gives the section count.
  for (TAssemblerSection* s = FirstSection; s != nullptr && s != section; s = s->Next) ++number;
  return number;
}

// Emitters.

void TAssembler::EmitByte(int64_t value) {
  // Values -128..-1 are taken as two's complement, so -1 becomes 255; anything still outside
  // 0..255 is warned about only while Writing and then truncated.
  if (value >= -128 && value <= -1) value += 256;
  if (Writing) {
    if (value < 0) AddWarningCode(0, -value);
    else if (value > 255) AddWarningCode(0, value - 255);
    const uint8_t byte = static_cast<uint8_t>(value & 0xFF);
    if (CurrentSection != nullptr) CurrentSection->Stream.push_back(byte);
    else if (EndPosition < 0 || Position < EndPosition) CodeStream.push_back(byte);
  }
  // Position advances on every pass, so passes that do not write still measure sizes and label
  // positions.
  ++Position;
}

void TAssembler::EmitWord(int64_t value) {
  // The range is checked at full width here; EmitByte then sees only masked values, so one
  // overflow gives a single warning. For example, -2 becomes 65534 and emits FE FF.
  if (value >= -32768 && value <= -1) value += 65536;
  if (Writing) {
    if (value < 0) AddWarningCode(1, -value);
    else if (value > 65535) AddWarningCode(1, value - 65535);
  }
  EmitByte(value & 0xFF);
  EmitByte((value >> 8) & 0xFF);
}

void TAssembler::EmitDWord(int64_t value) {
  if (value >= -2147483648LL && value <= -1) value += 4294967296LL;
  if (Writing) {
    if (value < 0) AddWarningCode(2, -value);
    else if (value > 4294967295LL) AddWarningCode(2, value - 4294967295LL);
  }
  // Low word first, giving little-endian byte order, as EmitWord does for bytes.
  EmitWord(value & 0xFFFF);
  EmitWord((value >> 16) & 0xFFFF);
}

void TAssembler::EmitQWordToSection(int64_t value) {
  if (Writing) {
    std::vector<uint8_t>& target = CurrentSection != nullptr ? CurrentSection->Stream : CodeStream;
    // Eight little-endian bytes are stored with no range check and no EndPosition limit.
    for (int i = 0; i < 8; ++i) target.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
  }
  Position += 8;
}

void TAssembler::EmitQWord(int64_t value) { EmitQWordToSection(value); }

void TAssembler::EmitFill(int64_t byte, int64_t count) {
  // A zero or negative count emits nothing.
  for (int64_t i = 0; i < count; ++i) EmitByte(byte);
}

void TAssembler::EmitBytes(int64_t count) { EmitFill(0, count); }
