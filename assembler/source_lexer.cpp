/*
 * Turns assembler source text into a character stream and reads names from it. StripSource drops a
 * UTF-8 byte-order mark, turns CR and CRLF into LF, blanks out comments outside quotes and splits
 * the result into lines, which the constructor stores. NextChar walks those lines one byte at a
 * time. It yields 10 at each line end and 0 past the last line, and keeps Owner.Line, Owner.Column
 * and a 64-entry history ring current. LoadLine runs in-line macro expansion on each line as it is
 * reached. Run resets the position and primes CurrentChar before the statement loop starts.
 * ReadSymbol resolves a name against the keyword tree and then the user symbol tree, creating a
 * user symbol when no match is found; ReadWord only collects the text.
 */
#include <cstring>

#include "assembler/source_parser.h"
#include "assembler/text_helpers.h"
#include "base/text_helpers.h"

namespace {

// Every control byte and space counts as blank except 0 and 10, because NextChar uses those two
// for end of text and end of line.
bool IsBlank(uint8_t c) { return (c >= 1 && c <= 9) || (c >= 11 && c <= 32); }
bool IsIdentStart(uint8_t c) {
  // The '@'..'Z' range takes in '@', which ReadSymbol treats as the mark of a local label.
  return c == '$' || (c >= '@' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}
bool IsSymbolChar(uint8_t c) { return IsIdentStart(c) || c == '.' || (c >= '0' && c <= '9'); }

// A line that starts with the UNMACRO directive is not searched for in-line
// macros, so that the name reaches the directive as written.
bool IsUnmacroLine(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && static_cast<uint8_t>(line[i]) >= 1 && static_cast<uint8_t>(line[i]) <= 32) ++i;
  // At least one character must follow the seven letters, so a line holding only ".UNMACRO" does
  // not match; the letter comparison ignores case.
  if (i >= line.size() || line[i] != '.' || line.size() < i + 9) return false;
  return UpperCaseASCII(line.substr(i + 1, 7)) == "UNMACRO";
}

}  // namespace

std::vector<std::string> TSourceParser::StripSource(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  if (n >= 3 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
      static_cast<uint8_t>(text[2]) == 0xBF) {
    i = 3;
  }
  while (i < n) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      // A CRLF pair counts as one line end, and so does a lone CR.
      i += (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '"' || c == '\'') {
      out += c;
      ++i;
      while (i < n && text[i] != c) {
        // The escaped character is copied with its backslash, so an escaped quote does not close
        // the literal. The scan does not stop at line ends, so an unclosed quote carries any later
        // comment markers through unchanged.
        if (text[i] == '\\' && i + 1 < n) out += text[i++];
        out += text[i++];
      }
      if (i < n) out += text[i++];
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      out += "  ";
      i += 2;
      while (i < n && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/')) {
        out += text[i] == '\n' ? '\n' : ' ';
        ++i;
      }
      // An unclosed block comment blanks everything up to the end of the text.
      if (i < n) {
        out += "  ";
        i += 2;
      }
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else {
      out += c;
      ++i;
    }
  }
  // Splits on LF. A trailing newline adds no empty last line, so "a\nb\n" gives {"a","b"} and
  // "a\nb" gives the same.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p = 0; p < out.size(); ++p) {
    if (out[p] == '\n') {
      lines.push_back(out.substr(start, p - start));
      start = p + 1;
    }
  }
  if (start < out.size()) lines.push_back(out.substr(start));
  return lines;
}

TSourceParser::TSourceParser(TAssembler& owner, const std::string& text) : Owner(owner) {
  Lines = StripSource(text);
  LineCount = static_cast<int32_t>(Lines.size());
}

// LinePos is 1-based, and an index past the last line loads an empty string. UNMACRO lines skip
// expansion so that the directive sees the macro's own name.
void TSourceParser::LoadLine() {
  CurrentLine = LineIndex < LineCount ? Lines[static_cast<size_t>(LineIndex)] : std::string();
  if (!IsUnmacroLine(CurrentLine)) ExpandInlineMacros(Owner, CurrentLine, std::string());
  LinePos = 1;
}

// The first line must be loaded before the first NextChar, because NextChar reads from
// CurrentLine. That first call sets CurrentChar before the statement loop looks at it.
void TSourceParser::Run() {
  LineIndex = 0;
  LoadLine();
  CharCount = 0;
  FloatFormat = &IEEEFormat32;
  NextChar();
  if (Owner.OnStatus != nullptr) {
    Owner.Status(std::string("Parsing ") + Owner.LocationText() + "(" + IntegerToString(Owner.Line) + "," +
                 IntegerToString(Owner.Column) + ")");
  }
  RunStatementLoop(false, false);
}

uint8_t TSourceParser::NextChar() {
  // The next line is prepared when its first character is read, so that an
  // in-line macro defined on the line before already applies to it.
  if (PendingLine) {
    PendingLine = false;
    LoadLine();
  }
  uint8_t c;
  if (LineIndex >= LineCount) {
    c = 0;
  } else if (LinePos >= 1 && LinePos <= static_cast<int32_t>(CurrentLine.size())) {
    c = static_cast<uint8_t>(CurrentLine[static_cast<size_t>(LinePos - 1)]);
    ++LinePos;
    ++Owner.Column;
    // A NUL byte would otherwise read as the end of the text and silently
    // drop everything after it.
    if (c == 0) {
      Owner.AddErrorText("Null character in source text");
      // Pushing LineIndex to LineCount makes every later call return 0, which ends parsing.
      LineIndex = LineCount;
    }
  } else {
    c = 10;
    ++LineIndex;
    PendingLine = true;
    ++Owner.Line;
    Owner.Column = 0;
  }
  // The mask keeps the ring index within 0..63, so only the last 64 characters are kept.
  HistoryIndex = (HistoryIndex + 1) & 63;
  History[HistoryIndex] = c;
  CurrentChar = c;
  ++CharCount;
  return c;
}

// Returns what the next NextChar would give without consuming it. When a line is pending, it reads
// the stored line before macro expansion.
uint8_t TSourceParser::PeekNextChar() const {
  if (LineIndex >= LineCount) return 0;
  if (PendingLine) {
    const std::string& next = Lines[static_cast<size_t>(LineIndex)];
    return next.empty() ? 10 : static_cast<uint8_t>(next[0]);
  }
  if (LinePos >= 1 && LinePos <= static_cast<int32_t>(CurrentLine.size())) {
    return static_cast<uint8_t>(CurrentLine[static_cast<size_t>(LinePos - 1)]);
  }
  return 10;
}

void TSourceParser::SkipBlanks() {
  while (IsBlank(CurrentChar)) NextChar();
}

// Blanks are skipped before the comparison, and the character is consumed only when it matches.
bool TSourceParser::AcceptChar(uint8_t c) {
  SkipBlanks();
  if (CurrentChar != c) return false;
  NextChar();
  return true;
}

bool TSourceParser::ExpectChar(uint8_t c) {
  if (AcceptChar(c)) return true;
  Owner.AddErrorText(std::string("\"") + static_cast<char>(c) + "\" expected");
  return false;
}

bool TSourceParser::IsIdentifierStart() {
  SkipBlanks();
  return IsIdentStart(CurrentChar);
}

bool TSourceParser::IsExpressionStart() {
  SkipBlanks();
  // strchr also matches the string's terminating NUL, so a CurrentChar of 0 has to be excluded on
  // its own.
  return std::strchr("!\"'(+-0123456789[~", CurrentChar) != nullptr && CurrentChar != 0;
}

void TSourceParser::ReadSymbol() {
  SymbolCreated = false;
  SkipBlanks();
  if (!IsIdentStart(CurrentChar)) {
    SymbolKind = stNONE;
    SymbolIndex = 0;
    return;
  }
  std::string name;
  bool dotted = false;
  while (IsSymbolChar(CurrentChar) && !Failed()) {
    // Names stop at 255 characters. After the error, the rest of the name stays in the stream.
    if (name.size() >= 255) {
      Owner.AddError(10);
      break;
    }
    dotted = dotted || CurrentChar == '.';
    name += static_cast<char>(CurrentChar);
    NextChar();
  }
  // A name that starts with '@' is qualified with the current LabelScope, which keeps local labels
  // in different scopes apart.
  if (name[0] == '@') {
    name = Owner.LabelScope + name;
    SymbolIsLocal = -1;
  } else {
    SymbolIsLocal = 0;
  }
  SymbolText = name;
  SymbolName = UpperCaseASCII(name);
  TSymbolTreeLinkType linkType;
  int32_t value = 0;
  // A keyword counts only when TokenMode has the bit for its kind (0x4 prefixes, 0x2 opcodes, 0x10
  // registers, template kinds for keywords). With TokenMode 0 no keyword matches, and the name
  // falls through to the user symbols.
  if (Owner.KeywordTree.Find(SymbolName, linkType, value)) {
    bool take = false;
    switch (linkType) {
      case stPREFIX: take = (TokenMode & 0x4) != 0; break;
      case stOPCODE: take = (TokenMode & 0x2) != 0; break;
      case stREGISTER: take = (TokenMode & 0x10) != 0; break;
      case stKEYWORD: take = (TKeywordTemplates[value].Kinds & TokenMode) != 0; break;
      default: break;
    }
    if (take) {
      SymbolKind = linkType;
      SymbolIndex = value;
      return;
    }
  }
  const std::string& prefix = Owner.StructPrefix;
  if (Owner.UserSymbolTree.Find(SymbolName, linkType, value)) {
    // While a StructPrefix is set, an unprefixed user, unit or untyped entry is kept only when its
    // symbol kind is one of the listed values. Otherwise the prefixed name is tried next.
    bool take = prefix.empty() || (linkType != stNONE && linkType != stUSER && linkType != stUNIT);
    if (!take) {
      const TUserSymbol* symbol = Owner.UserSymbols.Get(value);
      if (symbol != nullptr) {
        const uint8_t k = symbol->Kind;
        take = k == 2 || k == 5 || k == 6 || k == 9 || k == 10 || k == 11;
      }
    }
    if (take) {
      SymbolKind = linkType;
      SymbolIndex = value;
      return;
    }
  }
  if (!prefix.empty() && Owner.UserSymbolTree.Find(prefix + SymbolName, linkType, value)) {
    SymbolName = prefix + SymbolName;
    SymbolKind = linkType;
    SymbolIndex = value;
    return;
  }
  SymbolName = prefix + SymbolName;
  // A dotted name that no tree knows is an error only outside a structure, and no symbol is
  // created for it.
  if (prefix.empty() && dotted) {
    Owner.AddError(14);
    SymbolKind = stNONE;
    SymbolIndex = 0;
    return;
  }
  // Any other unknown name becomes a new user symbol, stored under its upper-case, prefixed name
  // with the text as written.
  SymbolIndex = Owner.UserSymbols.NewSymbol(SymbolName, SymbolText);
  Owner.UserSymbolTree.Add(SymbolName, stUSER, false, SymbolIndex);
  SymbolKind = stUSER;
  SymbolCreated = true;
}

// Collects a name with no symbol lookup. allowDigit lets the first character be a digit. On error
// both texts are left empty.
void TSourceParser::ReadWord(bool allowDigit) {
  SkipBlanks();
  if (!IsIdentStart(CurrentChar) && !(allowDigit && CurrentChar >= '0' && CurrentChar <= '9')) {
    Owner.AddError(68);
    SymbolText.clear();
    SymbolName.clear();
    return;
  }
  SymbolText.clear();
  while (IsSymbolChar(CurrentChar)) {
    SymbolText += static_cast<char>(CurrentChar);
    NextChar();
  }
  SymbolName = UpperCaseASCII(SymbolText);
}
