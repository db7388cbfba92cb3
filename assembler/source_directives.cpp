/*
 * Reads one directive keyword and dispatches it to a handler that parses that directive's
 * arguments. Handlers either change assembler state on Owner at once (bits, target, default flags,
 * symbol kinds, sections) or append TCode items that the passes evaluate later; many do both.
 * Directives with a braced group parse it and move the items made inside it under the directive's
 * item through CutItemsAfter and AttachChildren. INCLUDE parses the named files in place. The
 * SCRIPT handler copies the braced text unchanged, using a short character history to tell regular
 * expression literals from division.
 */
#include <cstring>

#include "assembler/source_parser.h"
#include "assembler/text_helpers.h"

namespace {

// Pairs a CPU name with the level value that a CPU directive stores.
struct TCPUName {
  const char* Name;
  int32_t Level;
};

// Searched from start to end; when several entries match, the last one wins.
constexpr TCPUName CPUNames[] = {
    {"8086", 0x60}, {"86", 0x60}, {"80186", 0x61}, {"186", 0x61}, {"80286", 0x62}, {"286", 0x62},
    {"80386", 0x63}, {"386", 0x63}, {"486", 0x64}, {"80586", 0x65}, {"586", 0x65}, {"PENTIUM", 0x65},
    {"80686", 0x66}, {"686", 0x66}, {"PENTIUM2", 0x66}, {"P2", 0x66}, {"PENTIUMPRO", 0x66}, {"PPRO", 0x66},
    {"KATMAI", 0x67}, {"PENTIUM3", 0x67}, {"P3", 0x67}, {"WILLAMETTE", 0x68}, {"PENTIUM4", 0x68}, {"P4", 0x68},
    {"PRESCOTT", 0x69}, {"X86_64", 0x6A}, {"X8664", 0x6A}, {"X64", 0x6A}, {"AMD64", 0x6A}, {"NEHALEM", 0x6B},
    {"WESTMERE", 0x6C}, {"SANDYBRIDGE", 0x6D}, {"FUTURE", 0x6E}, {"IA64", 0x6F}, {"IA_64", 0x6F},
    {"ITANIUM", 0x6F}, {"ITANIC", 0x6F}, {"MERCED", 0x6F}, {"ALL", 0x6F}};

// Describes one output format: its target, start offset, default bit width and which group of
// default parameters it gets.
struct TTargetName {
  const char* Name;
  TTarget Target;
  int32_t StartOffset;
  int32_t Bits;
  int Parameters;  // 0 none, 1 stack and heap, 2 PE32, 3 PE64, 4 object formats, 5 object formats with TYPE
};

constexpr TTargetName TargetNames[] = {
    {"BIN", ttBIN, 0, 16, 1},          {"COM", ttCOM, 0x100, 16, 1},     {"MZEXE", ttMZEXE, 0x100, 16, 1},
    {"PE32", ttPEEXE32, 0, 32, 2},     {"PE64", ttPEEXE64, 0, 64, 3},    {"COFFDOS", ttCOFFDOS, 0, 32, 4},
    {"COFF32", ttCOFF32, 0, 32, 4},    {"COFF64", ttCOFF64, 0, 64, 4},   {"ELF32", ttELF32, 0, 32, 5},
    {"ELFX32", ttELFX32, 0, 64, 5},    {"ELF64", ttELF64, 0, 64, 5},     {"OMF16", ttOMF16, 0, 16, 4},
    {"OMF32", ttOMF32, 0, 16, 4},      {"RUNTIME", ttRUNTIME, 0, 32, 0}, {"TRI32", ttTRI32, 0, 32, 4},
    {"TRI64", ttTRI64, 0, 64, 4}};

// Pairs a target parameter name with the item kind that carries its assigned expression.
struct TTargetParameterName {
  const char* Name;
  uint8_t Kind;
};

constexpr TTargetParameterName TargetParameterNames[] = {
    {"STACK", 38}, {"HEAP", 39}, {"CODEBASE", 40}, {"IMAGEBASE", 41}, {"SUBSYSTEM", 62}, {"CHARACTERISTICS", 63},
    {"DLLCHARACTERISTICS", 64}, {"SIZEOFSTACKRESERVE", 65}, {"SIZEOFSTACKCOMMIT", 66},
    {"SIZEOFHEAPRESERVE", 67}, {"SIZEOFHEAPCOMMIT", 68}, {"STARTOFFSET", 34}, {"TYPE", 69}};

}  // namespace

// The directive word has to be a keyword: a non-identifier or a non-keyword gives error 8, and a
// keyword with no handler here gives error 7.
void TSourceParser::ParseDirective() {
  TokenMode = 8;
  SkipBlanks();
  if (!IsIdentifierStart()) {
    Owner.AddError(8);
    return;
  }
  ReadSymbol();
  if (Failed()) return;
  if (SymbolKind != stKEYWORD) {
    Owner.AddError(8);
    return;
  }
  switch (SymbolIndex) {
    case kwALIGN: DirectiveExpression(ckAlign); return;
    case kwBITS: DirectiveBits(0, true); return;
    case kwBYTEDIFF: DirectiveOwnedGroup(ckByteDiff, 34, false); return;
    case kwCODE: DirectiveCode(); return;
    case kwCOMMENT: DirectiveComment(); return;
    case kwCPU: DirectiveCPU(); return;
    case kwDEFAULT: DirectiveDefault(); return;
    case kwDEFINE: DefineConstantText(); return;
    case kwDIRECTORYENTRY: DirectiveOwnedGroup(ckDirectoryEntry, 73, true); return;
    case kwEND: NewItem(ckEnd); return;
    case kwENTRYPOINT: {
      TCode* item = NewItem(ckEntryPoint);
      // Records where the entry point was written.
      item->Line = Owner.Line;
      item->Column = Owner.Column;
      return;
    }
    case kwERROR: DirectiveExpression(ckError); return;
    case kwEXPORT: DirectiveExport(); return;
    case kwEXTERNAL: DirectiveExternal(false); return;
    case kwIF: ParseItemIf(false); return;
    case kwINCBIN: DirectiveIncbin(); return;
    case kwINCLUDE: DirectiveInclude(); return;
    case kwLIBRARY: DirectiveLibrary(); return;
    case kwMACRO: DefineMacro(); return;
    // OFFSET and ORG produce the same kind of item.
    case kwOFFSET: case kwORG: DirectiveExpression(ckOrigin); return;
    // OPTIMIZE creates no item of its own; the group's contents are parsed in place.
    case kwOPTIMIZE: ParseGroup(20); return;
    case kwPUBLIC: DirectiveExternal(true); return;
    case kwREPEAT: ParseItemLoop(ckRepeat); return;
    case kwSCRIPT: DirectiveScript(); return;
    case kwSECTION: DirectiveSection(); return;
    case kwSEGMENT: DirectiveSegment(); return;
    case kwSMARTLINK: DirectiveSmartLink(); return;
    case kwSTARTOFFSET: DirectiveExpression(ckStartOffset); return;
    case kwSTRUCT: DirectiveStruct(); return;
    case kwTARGET: DirectiveTarget(); return;
    case kwUNMACRO: UnMacro(); return;
    case kwUSE16: DirectiveBits(16, false); return;
    case kwUSE32: DirectiveBits(32, false); return;
    case kwUSE64: DirectiveBits(64, false); return;
    case kwWARNING: DirectiveExpression(ckWarning); return;
    case kwWHILE: ParseItemLoop(ckWhile); return;
    default: Owner.AddError(7); return;
  }
}

// Parses "(expression)" and stores the tree on a new item; nothing is added if the parentheses or
// the expression fail.
void TSourceParser::DirectiveExpression(uint8_t kind) {
  if (!OpenParenthesis()) return;
  auto tree = ParseExpression();
  if (Failed()) return;
  if (!CloseParenthesis()) return;
  TCode* item = NewItem(kind);
  item->Expression = std::move(tree);
}

// BITS(expression) is evaluated now and must give 16, 32 or 64, otherwise error 6; USE16, USE32
// and USE64 pass a fixed width instead. Owner.Bits changes at once for the text that follows, and
// a ckBits item carries the width to the passes.
void TSourceParser::DirectiveBits(int32_t bits, bool parenthesised) {
  if (parenthesised) {
    if (!OpenParenthesis()) return;
    auto tree = ParseExpression();
    TIntegerValue value;
    if (Failed() || !EvaluateNow(tree.get(), value)) return;
    bits = static_cast<int32_t>(IntegerToInt64(value));
    if (bits != 16 && bits != 32 && bits != 64) {
      Owner.AddError(6);
      return;
    }
    if (!CloseParenthesis()) return;
  }
  Owner.Bits = bits;
  NewItem(ckBits)->Value = bits;
}

void TSourceParser::DirectiveCPU() {
  if (!OpenParenthesis()) return;
  ReadWord(true);
  if (Failed()) return;
  int32_t level = -1;
  for (const TCPUName& name : CPUNames) {
    if (SymbolName == name.Name) level = name.Level;
  }
  if (level < 0) {
    Owner.AddErrorText("Unknown CPU level");
    // An unknown name reports an error and falls back to 0x6F, the level the table gives to ALL.
    level = 0x6F;
  }
  if (Failed() || !CloseParenthesis()) return;
  NewItem(ckCPU)->Value = level;
}

// Sets Target, StartOffset and Bits from the table, then writes the format group's default
// parameters into Owner.TargetParameters. An optional braced group follows with NAME = expression
// lines. Each such line becomes an item of that parameter's kind, to be evaluated in the passes.
void TSourceParser::DirectiveTarget() {
  if (!OpenParenthesis()) return;
  ReadWord(false);
  if (Failed()) return;
  const TTargetName* found = nullptr;
  for (const TTargetName& name : TargetNames) {
    if (SymbolName == name.Name) found = &name;
  }
  if (found == nullptr) {
    Owner.AddErrorText("Unknown target file format");
    return;
  }
  if (!CloseParenthesis()) return;
  Owner.Target = found->Target;
  Owner.StartOffset = found->StartOffset;
  Owner.Bits = found->Bits;
  int64_t* p = Owner.TargetParameters;
  switch (found->Parameters) {
    case 1:
      p[tpSTACK] = 0xFFFF;
      p[tpHEAP] = 0;
      break;
    case 2:
    case 3:
      p[tpCODEBASE] = 0x1000;
      p[tpIMAGEBASE] = 0x400000;
      p[tpSUBSYSTEM] = 2;
      // The two PE formats differ only in this characteristics default.
      p[tpCHARACTERISTICS] = found->Parameters == 2 ? 0x30F : 0x20F;
      p[tpDLLCHARACTERISTICS] = 0;
      p[tpSIZEOFSTACKRESERVE] = 0x100000;
      p[tpSIZEOFSTACKCOMMIT] = 0x2000;
      p[tpSIZEOFHEAPRESERVE] = 0x100000;
      p[tpSIZEOFHEAPCOMMIT] = 0x2000;
      p[tpSTACK] = 0x1000000;
      p[tpHEAP] = 0x4000000;
      break;
    case 4:
    case 5:
      p[tpCODEBASE] = 0x1000;
      p[tpIMAGEBASE] = 0x400000;
      p[tpSTACK] = 0x1000000;
      p[tpHEAP] = 0x4000000;
      // Only the object formats marked 5 in the table also get a TYPE default.
      if (found->Parameters == 5) p[tpTYPE] = 1;
      break;
    default:
      break;
  }
  // Records the format's bit width as an item so that the passes see it too.
  NewItem(ckBits)->Value = Owner.Bits;
  SkipBlanks();
  if (CurrentChar != '{') return;
  NextChar();
  for (;;) {
    SkipBlanks();
    // Skips empty statements between assignments, but stops at the end of the text, where
    // CurrentChar is 0.
    while (AtStatementEnd() && CurrentChar != 0) {
      NextChar();
      SkipBlanks();
    }
    if (CurrentChar == '}') {
      NextChar();
      return;
    }
    if (CurrentChar == 0) {
      Owner.AddErrorText("Target group syntax error");
      return;
    }
    ReadWord(false);
    if (Failed()) return;
    const TTargetParameterName* parameter = nullptr;
    for (const TTargetParameterName& name : TargetParameterNames) {
      if (SymbolName == name.Name) parameter = &name;
    }
    if (parameter == nullptr) {
      Owner.AddErrorText("Unknown target parameter");
      return;
    }
    if (!AcceptChar('=')) {
      Owner.AddErrorText("Target group syntax error");
      return;
    }
    TCode* item = NewItem(parameter->Kind);
    item->Expression = ParseExpression();
    if (Failed()) return;
    SkipBlanks();
    // Every assignment must end at a statement end or at the closing '}'.
    if (!AtStatementEnd() && CurrentChar != '}') {
      Owner.AddErrorText("Target group syntax error");
      return;
    }
  }
}

// Applies a comma list of words to DefaultFlags at once and creates no item. Bit 0 is set by REL
// and cleared by ABS; bit 1 is set by BND and cleared by NOBND. In DEFAULT(REL,NOBND) bit 0 is set
// and bit 1 is cleared; when words conflict, the later one wins.
void TSourceParser::DirectiveDefault() {
  if (!OpenParenthesis()) return;
  do {
    SkipBlanks();
    ReadWord(false);
    if (Failed()) return;
    if (SymbolName == "REL") Owner.DefaultFlags |= 1;
    else if (SymbolName == "ABS") Owner.DefaultFlags &= static_cast<uint8_t>(~1u);
    else if (SymbolName == "BND") Owner.DefaultFlags |= 2;
    else if (SymbolName == "NOBND") Owner.DefaultFlags &= static_cast<uint8_t>(~2u);
    else {
      Owner.AddErrorText("REL, ABS, BND or NOBND expected");
      return;
    }
  } while (AcceptChar(','));
  CloseParenthesis();
}

// PUBLIC needs a symbol that is undefined or a label and is not external, otherwise error 46.
// EXTERNAL turns an undefined symbol into an external label and accepts a symbol that is already
// external. Any other defined symbol gives error 45. An optional = "name" sets the symbol's
// WrittenName.
void TSourceParser::DirectiveExternal(bool isPublic) {
  if (!OpenParenthesis()) return;
  TokenMode = 0;
  ReadSymbol();
  if (Failed()) return;
  TUserSymbol* symbol = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
  if (symbol == nullptr) {
    Owner.AddError(14);
    return;
  }
  if (isPublic) {
    if ((symbol->Kind != skUndefined && symbol->Kind != skLabel) || symbol->External) {
      Owner.AddError(46);
      return;
    }
    symbol->External = false;
    symbol->Public = true;
  } else if (symbol->Kind == skUndefined) {
    symbol->Kind = skLabel;
    symbol->Public = false;
    symbol->External = true;
  } else if (!symbol->External) {
    Owner.AddError(45);
    return;
  }
  if (AcceptChar('=')) {
    ReadString();
    if (Failed()) return;
    symbol->WrittenName = StringValue;
  }
  CloseParenthesis();
}

// EXPORT(symbol = "name") registers the export with Owner at once and also records it as a
// ckExport item.
void TSourceParser::DirectiveExport() {
  if (!OpenParenthesis()) return;
  TokenMode = 0;
  ReadSymbol();
  if (Failed()) return;
  if (SymbolKind != stUSER) {
    Owner.AddError(14);
    return;
  }
  const int32_t number = SymbolIndex;
  if (!AcceptChar('=')) {
    Owner.AddErrorText("\"=\" expected");
    return;
  }
  ReadString();
  if (Failed() || !CloseParenthesis()) return;
  Owner.AddExport(number, StringValue);
  TCode* item = NewItem(ckExport);
  item->SymbolNumber = number;
  item->Data = StringValue;
}

// Each file in the comma list is resolved relative to the current file and checked for
// readability. Owner.ParseFile then parses it in place before the next name is read. The include
// depth is limited to half of MaxNestingDepth.
void TSourceParser::DirectiveInclude() {
  if (!OpenParenthesis()) return;
  do {
    ReadString();
    if (Failed()) return;
    const std::string name = ExpandRelativePath(Owner.CurrentFileName, StringValue);
    if (!TAssembler::CanReadFile(name)) {
      Owner.AddError(23);
      return;
    }
    if (static_cast<int>(Owner.IncludeStack.size()) >= MaxNestingDepth / 2) {
      Owner.AddErrorText("Include nesting too deep");
      return;
    }
    Owner.ParseFile(name);
    if (Failed()) return;
    if (Owner.OnStatus != nullptr) {
      Owner.Status(std::string("Parsing ") + Owner.LocationText() + "(" + IntegerToString(Owner.Line) + "," +
                   IntegerToString(Owner.Column) + ")");
    }
  } while (AcceptChar(','));
  CloseParenthesis();
}

// The file's whole content is loaded now into the item's Data, and an exception while loading
// becomes error 23. The optional start and length expressions are only stored, for evaluation
// later.
void TSourceParser::DirectiveIncbin() {
  if (!OpenParenthesis()) return;
  ReadString();
  if (Failed()) return;
  const std::string name = ExpandRelativePath(Owner.CurrentFileName, StringValue);
  std::string content;
  bool loaded = TAssembler::CanReadFile(name);
  if (loaded) {
    try {
      LoadFileAsString(name, content);
    } catch (const std::exception&) {
      loaded = false;
    }
  }
  if (!loaded) {
    Owner.AddError(23);
    return;
  }
  std::unique_ptr<TAssemblerExpression> start, length;
  if (AcceptChar(',')) {
    start = ParseExpression();
    if (Failed()) return;
    if (AcceptChar(',')) {
      length = ParseExpression();
      if (Failed()) return;
    }
  }
  if (!CloseParenthesis()) return;
  TCode* item = NewItem(ckRawBytes);
  item->Data = std::move(content);
  item->Expression = std::move(start);
  item->SecondExpression = std::move(length);
}

// Sets CurrentLibrary and records a ckLibrary item. An optional braced group of symbol = "name"
// lines follows, and each line becomes an import of that library plus a ckLibraryEntry item.
void TSourceParser::DirectiveLibrary() {
  if (!AcceptChar('(')) {
    Owner.AddErrorText("Library import syntax error");
    return;
  }
  ReadString();
  if (Failed()) return;
  if (!AcceptChar(')')) {
    Owner.AddErrorText("Library import syntax error");
    return;
  }
  Owner.CurrentLibrary = StringValue;
  NewItem(ckLibrary)->Data = StringValue;
  SkipBlanks();
  if (CurrentChar != '{') return;
  NextChar();
  for (;;) {
    SkipBlanks();
    while (AtStatementEnd() && CurrentChar != 0) {
      NextChar();
      SkipBlanks();
    }
    if (CurrentChar == '}') {
      NextChar();
      return;
    }
    TokenMode = 0;
    ReadSymbol();
    if (Failed()) return;
    if (SymbolKind != stUSER || !AcceptChar('=')) {
      Owner.AddErrorText("Library import group syntax error");
      return;
    }
    const int32_t number = SymbolIndex;
    ReadString();
    if (Failed()) return;
    Owner.AddImport(number, Owner.CurrentLibrary, StringValue);
    TCode* item = NewItem(ckLibraryEntry);
    item->SymbolNumber = number;
    item->Data = StringValue;
    SkipBlanks();
    if (!AtStatementEnd() && CurrentChar != '}') {
      Owner.AddErrorText("Library import group syntax error");
      return;
    }
  }
}

// A section is found or created by name, so several SECTION directives can share one. New flags
// are ORed with the flags already stored and then folded. SECTION(".x", 1) followed by
// SECTION(".x", 2) leaves the flags 1|2. A new alignment replaces the old one, and the braced
// group becomes the item's children.
void TSourceParser::DirectiveSection() {
  if (!AcceptChar('(')) {
    Owner.AddError(44);
    return;
  }
  ReadString();
  if (Failed()) return;
  TAssemblerSection* section = Owner.FindOrAddSection(StringValue);
  if (AcceptChar(',')) {
    auto flags = ParseExpression();
    if (Failed()) return;
    if (section->FlagsExpression != nullptr && flags != nullptr) {
      auto combined = std::make_unique<TAssemblerExpression>();
      combined->Operation = '|';
      combined->Left = std::move(section->FlagsExpression);
      combined->Right = std::move(flags);
      flags = std::move(combined);
    }
    Fold(flags);
    section->FlagsExpression = std::move(flags);
    if (AcceptChar(',')) {
      auto alignment = ParseExpression();
      if (Failed()) return;
      section->AlignExpression = std::move(alignment);
    }
  }
  if (!AcceptChar(')')) {
    if (!Failed()) Owner.AddError(44);
    return;
  }
  TCode* item = NewItem(ckSection);
  item->Section = section;
  if (!ParseGroup(44)) return;
  Owner.AttachChildren(item, Owner.CutItemsAfter(item), false);
}

void TSourceParser::DirectiveSegment() {
  if (!OpenParenthesis()) return;
  TokenMode = 0;
  ReadSymbol();
  if (Failed()) return;
  TUserSymbol* symbol = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
  // The name must still be undefined; it becomes a segment symbol tied to the segment found or
  // created under its WrittenName.
  if (symbol == nullptr || symbol->Kind != skUndefined) {
    Owner.AddError(29);
    return;
  }
  if (!CloseParenthesis()) return;
  symbol->Kind = skSegment;
  symbol->Segment = Owner.FindOrAddSegment(symbol->WrittenName);
  TCode* item = NewItem(ckSegment);
  item->Segment = symbol->Segment;
  if (!ParseGroup(44)) return;
  Owner.AttachChildren(item, Owner.CutItemsAfter(item), false);
}

// Takes a bare symbol name with no parentheses, which must be undefined; error 14 means it is not
// a user symbol and error 29 means it is already defined. The symbol becomes a label. A
// ckSmartLink item is followed by a ckLabel item, and the group's items become children of the
// label item.
void TSourceParser::DirectiveSmartLink() {
  TokenMode = 0;
  ReadSymbol();
  if (Failed()) return;
  TUserSymbol* symbol = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
  if (symbol == nullptr) {
    Owner.AddError(14);
    return;
  }
  if (symbol->Kind != skUndefined) {
    Owner.AddError(29);
    return;
  }
  const int32_t number = SymbolIndex;
  symbol->Kind = skLabel;
  NewItem(ckSmartLink)->SymbolNumber = number;
  TCode* label = NewItem(ckLabel);
  label->SymbolNumber = number;
  if (!ParseGroup(28)) return;
  Owner.AttachChildren(label, Owner.CutItemsAfter(label), false);
}

void TSourceParser::DirectiveStruct() {
  if (!OpenParenthesis()) return;
  TokenMode = 0;
  ReadSymbol();
  if (Failed()) return;
  TUserSymbol* symbol = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
  if (symbol == nullptr || symbol->Kind != skUndefined) {
    Owner.AddError(17);
    return;
  }
  const int32_t number = SymbolIndex;
  if (!CloseParenthesis()) return;
  // The structure symbol is the running offset of its members while they
  // are read and the structure's size afterwards; the passes recompute both,
  // so that sizes that depend on later definitions settle.
  symbol->Kind = skStructure;
  symbol->Value = MakeIntegerValue(0);
  NewItem(ckStruct)->SymbolNumber = number;
  // StructSymbol and StructPrefix are saved and restored around the group, so nested structures
  // get their own prefix. The restore also runs when the group fails, because the result of
  // ParseGroup is ignored.
  const int32_t savedSymbol = Owner.StructSymbol;
  const std::string savedPrefix = Owner.StructPrefix;
  Owner.StructSymbol = number;
  Owner.StructPrefix = symbol->Name + ".";
  ParseGroup(24);
  Owner.StructSymbol = savedSymbol;
  Owner.StructPrefix = savedPrefix;
}

// Used by directives whose braced group becomes one item's children; withExpression first requires
// a parenthesised expression. errorCode serves for every syntax error here.
void TSourceParser::DirectiveOwnedGroup(uint8_t kind, int32_t errorCode, bool withExpression) {
  std::unique_ptr<TAssemblerExpression> tree;
  if (withExpression) {
    if (!AcceptChar('(')) {
      Owner.AddError(errorCode);
      return;
    }
    tree = ParseExpression();
    if (Failed()) return;
    if (!AcceptChar(')')) {
      Owner.AddError(errorCode);
      return;
    }
  }
  TCode* item = NewItem(kind);
  item->Expression = std::move(tree);
  if (!ParseGroup(errorCode)) return;
  Owner.AttachChildren(item, Owner.CutItemsAfter(item), false);
}

void TSourceParser::DirectiveComment() {
  // Error 38 is added only when the skip failed without already reporting an error.
  if (!SkipGroup(38) && !Failed()) Owner.AddError(38);
}

// A parenthesised argument is read and discarded; the group is parsed in place, with no item of
// its own.
void TSourceParser::DirectiveCode() {
  SkipBlanks();
  if (CurrentChar == '(') {
    std::string ignored;
    if (!ReadParenthesisedText(ignored)) return;
  }
  ParseGroup(22);
}

// Collects the text up to the matching ')' with nesting counted, so "(a(b)c)" gives "a(b)c".
// Carriage returns are dropped. Returns false when there is no '(' or the text ends first.
bool TSourceParser::ReadParenthesisedText(std::string& text) {
  text.clear();
  SkipBlanks();
  if (CurrentChar != '(') return false;
  NextChar();
  int depth = 1;
  while (CurrentChar != 0 && !Failed()) {
    if (CurrentChar == '(') ++depth;
    if (CurrentChar == ')' && --depth == 0) {
      NextChar();
      return true;
    }
    if (CurrentChar != 13) text += static_cast<char>(CurrentChar);
    NextChar();
  }
  return false;
}

void TSourceParser::DirectiveScript() {
  std::string text;
  // An empty script produces no item.
  if (!CaptureScript(text) || text.empty()) return;
  TCode* item = NewItem(ckScript);
  item->Line = Owner.Line;
  item->Column = Owner.Column;
  item->Data = text;
}

// The characters delivered before the current one, most recent first; -1
// past the start of the text or of the 64-character history.
int TSourceParser::PreviousChar(int back) const {
  // Only 63 characters back can be read, and never more than CharCount, the number of characters
  // delivered so far.
  if (back < 1 || back > 63 || static_cast<uint64_t>(back) >= CharCount) return -1;
  // The mask wraps the index around the 64-entry ring.
  return History[(HistoryIndex - back) & 63];
}

// A "/" in script text starts a regular expression literal after an operator
// or one of a few keywords, and is a division elsewhere.
bool TSourceParser::SlashStartsRegex() const {
  // Steps back over blanks so that "x = /a/" sees the '='.
  int back = 1;
  while (PreviousChar(back) >= 1 && PreviousChar(back) <= 32) ++back;
  const int last = PreviousChar(back);
  // A slash at the very start of the text begins a regular expression.
  if (last < 0) return true;
  if (std::strchr("!&(*+,-:;=?[{|~", last) != nullptr) return true;
  for (const char* word : {"return", "typeof", "case", "else", "in"}) {
    const int length = static_cast<int>(std::strlen(word));
    bool match = true;
    // Compares the word against the history, last letter first; for "in", PreviousChar(back) must
    // be 'n' and PreviousChar(back + 1) must be 'i'.
    for (int k = 0; k < length && match; ++k) match = PreviousChar(back + k) == word[length - 1 - k];
    const int before = PreviousChar(back + length);
    // The character before the word must be a blank, a control character or the start of the text,
    // so "within /" stays a division.
    if (match && before < 33) return true;
  }
  return false;
}

// Copies the text between the script's braces into text and drops carriage returns. Strings go
// through CopyQuoted and regular expression literals are copied whole, so quotes and braces inside
// them do not change the depth. On success the closing brace and the blanks after it are consumed,
// and the brace itself is not copied.
bool TSourceParser::CaptureScript(std::string& text) {
  text.clear();
  SkipBlanks();
  if (CurrentChar != '{') {
    Owner.AddErrorText("Script group syntax error");
    return false;
  }
  NextChar();
  SkipBlanks();
  int depth = 1;
  while (CurrentChar != 0 && !Failed()) {
    const uint8_t c = CurrentChar;
    if (c == 13) {
      NextChar();
    } else if (c == '"' || c == '\'') {
      if (!CopyQuoted(text)) return false;
    } else if (c == '/') {
      const bool regex = SlashStartsRegex();
      text += '/';
      NextChar();
      if (!regex) continue;
      // Inside a character class a '/' does not end the literal; a backslash always copies the
      // next character as well.
      bool inClass = false;
      while (CurrentChar != 0) {
        const uint8_t r = CurrentChar;
        text += static_cast<char>(r);
        NextChar();
        if (r == '\\' && CurrentChar != 0) {
          text += static_cast<char>(CurrentChar);
          NextChar();
        } else if (inClass) {
          if (r == ']') inClass = false;
          // A newline inside a character class ends the literal.
          if (r == 10) break;
        } else if (r == '[') {
          inClass = true;
        } else if (r == '/') {
          break;
        }
      }
    } else if (c == '{') {
      ++depth;
      text += '{';
      NextChar();
    } else if (c == '}') {
      // The brace that closes the script is not copied; the NextChar after the loop consumes it.
      if (--depth == 0) break;
      text += '}';
      NextChar();
    } else {
      text += static_cast<char>(c);
      NextChar();
    }
  }
  if (Failed()) return false;
  if (CurrentChar != '}') {
    Owner.AddErrorText("Script group syntax error");
    return false;
  }
  NextChar();
  SkipBlanks();
  return true;
}
