/*
 * Defines, expands and removes text macros. DefineMacro reads a name, an optional parameter list
 * and a single-statement or braced body. It stores the body on the user symbol in an encoded form
 * in which parameters, locals, variadic arguments and stringify or conditional pieces become
 * NUL-delimited markers. ExpandBody rebuilds text from such a body and an argument list, charging
 * the result against a running size limit on Owner.ExpandedBytes. In-line macros are expanded
 * inside each source line by ExpandInlineMacros, recursively, with a chain of names that stops a
 * macro from expanding itself. Block macros are expanded by CallMacro and parsed through
 * ParseNested, which saves and restores the owner's position. DefineConstantText turns a define
 * into an "equ" statement.
 */
#include "assembler/source_parser.h"
#include "assembler/text_helpers.h"
#include "base/text_helpers.h"

namespace {

constexpr const char* LocalLabelPrefix = "@Qrvx86$MARCO_LOCAL@";

// A marker is NUL, code, four index bytes low byte first, then NUL: 7 bytes in all, so Marker(1,3)
// gives 00 01 03 00 00 00 00. DefineMacro inserts one extra byte before the final NUL for code 7.
std::string Marker(uint8_t code, int32_t index) {
  std::string marker(1, '\0');
  marker += static_cast<char>(code);
  for (int i = 0; i < 4; ++i) marker += static_cast<char>((static_cast<uint32_t>(index) >> (8 * i)) & 0xFF);
  marker += '\0';
  return marker;
}

bool IsIdentStart(uint8_t c) { return c == '$' || (c >= '@' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z'); }
bool IsNameChar(uint8_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

std::string TrimControl(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<uint8_t>(text[a]) >= 1 && static_cast<uint8_t>(text[a]) <= 32) ++a;
  while (b > a && static_cast<uint8_t>(text[b - 1]) >= 1 && static_cast<uint8_t>(text[b - 1]) <= 32) --b;
  return text.substr(a, b - a);
}

// An empty or blank list gives no names. Every comma splits, so "a, b" gives {"a","b"} and "a,,b"
// has an empty middle name.
std::vector<std::string> SplitParameters(const std::string& list) {
  std::vector<std::string> names;
  if (TrimControl(list).empty()) return names;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    names.push_back(TrimControl(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// Joins arguments from index `from` onward with ", ", which is how the variadic part of a call is
// rebuilt.
std::string JoinArguments(const std::vector<std::string>& arguments, size_t from) {
  std::string joined;
  for (size_t i = from; i < arguments.size(); ++i) {
    if (i > from) joined += ", ";
    joined += arguments[i];
  }
  return joined;
}

// Builds a macro expansion from its encoded body. Returns false (with the
// error recorded) for a malformed record.
bool ExpandBody(TAssembler& owner, const std::string& body, const std::vector<std::string>& arguments,
                bool allowLocals, std::string& out) {
  out.clear();
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '\0') {
      out += body[i++];
      continue;
    }
    // A marker needs at least 7 bytes from its opening NUL, and code 7 needs one more for its
    // stored byte.
    if (i + 7 > body.size()) {
      owner.AddError(16);
      return false;
    }
    const uint8_t code = static_cast<uint8_t>(body[i + 1]);
    uint32_t index = 0;
    for (int k = 0; k < 4; ++k) index |= static_cast<uint32_t>(static_cast<uint8_t>(body[i + 2 + k])) << (8 * k);
    size_t end = i + 6;
    if (code == 7) ++end;
    if (end >= body.size() || body[end] != '\0') {
      owner.AddError(16);
      return false;
    }
    // An argument index past the end of the list expands to nothing for codes 1 and 4.
    const bool present = index < arguments.size();
    switch (code) {
      case 1: if (present) out += arguments[index]; break;
      case 2:
        // Local labels exist only in block macros. Each one becomes the prefix plus
        // MacroLocalCounter+index, so with the counter at 40, local 1 becomes the prefix followed
        // by "41".
        if (!allowLocals) {
          owner.AddError(16);
          return false;
        }
        out += std::string(LocalLabelPrefix) + IntegerToString(owner.MacroLocalCounter + static_cast<int32_t>(index));
        break;
      case 4: if (present) out += std::string("\"") + EscapeString(arguments[index]) + "\""; break;
      case 5: out += JoinArguments(arguments, index); break;
      case 6: out += std::string("\"") + EscapeString(JoinArguments(arguments, index)) + "\""; break;
      // Code 7 carries the parameter count as its index, so its byte appears only when at least
      // one variadic argument was passed.
      case 7: if (arguments.size() > index) out += body[i + 6]; break;
      default: owner.AddError(16); return false;
    }
    // The size of each step is checked against the limit, so one huge argument stops the expansion
    // early.
    if (static_cast<int64_t>(out.size()) > MaxExpansionBytes) {
      owner.AddErrorText("Macro expansion too large");
      return false;
    }
    i = end + 1;
  }
  // ExpandedBytes is a running total across all expansions, with a fixed overhead added for each
  // one, so many small expansions also reach the limit.
  owner.ExpandedBytes += static_cast<int64_t>(out.size()) + ExpansionOverhead;
  if (owner.ExpandedBytes > MaxExpansionBytes) {
    owner.AddErrorText("Macro expansion too large");
    return false;
  }
  return true;
}

// The argument list of an in-line macro, from just after its "(".
void CollectInlineArguments(TAssembler& owner, const std::string& line, size_t& pos, std::vector<std::string>& list) {
  // On return pos is on the closing ')' when the list ended normally. A trailing comma adds an
  // empty last argument, and "()" gives no arguments.
  list.clear();
  std::string current;
  bool seen = false;
  auto at = [&](size_t p) -> uint8_t { return p < line.size() ? static_cast<uint8_t>(line[p]) : 0; };
  auto skipBlanks = [&]() {
    while (at(pos) >= 1 && at(pos) <= 32 && at(pos) != 10) ++pos;
  };
  skipBlanks();
  bool afterComma = false;
  while (!owner.HasError) {
    const uint8_t c = at(pos);
    if (c == 0) break;
    // A ';' ends the list unless it comes right after a comma, in which case it is skipped as a
    // continuation.
    if (c == ';') {
      if (!afterComma) break;
      ++pos;
      skipBlanks();
      continue;
    }
    afterComma = false;
    if (c == '"' || c == '\'') {
      current += static_cast<char>(c);
      ++pos;
      while (at(pos) != c) {
        if (at(pos) == 0) {
          owner.AddErrorText("Unterminated string");
          return;
        }
        if (at(pos) == '\\') current += line[pos++];
        if (at(pos) == 0) continue;
        current += line[pos++];
      }
      current += line[pos++];
      seen = true;
      continue;
    }
    // A bracketed group is copied whole, quotes included, so commas inside it do not split
    // arguments. A closing bracket that does not match the last opener is an error.
    if (c == '(' || c == '[' || c == '{') {
      std::string closers;
      do {
        const uint8_t d = at(pos);
        if (d == 0) break;
        if (d == '(') closers += ')';
        else if (d == '[') closers += ']';
        else if (d == '{') closers += '}';
        else if (d == ')' || d == ']' || d == '}') {
          if (static_cast<char>(d) != closers.back()) {
            owner.AddErrorText("Misplaced closed bracket or parenthesis");
            return;
          }
          closers.pop_back();
        } else if (d == '"' || d == '\'') {
          current += line[pos++];
          while (at(pos) != 0 && at(pos) != d) {
            if (at(pos) == '\\' && at(pos + 1) != 0) current += line[pos++];
            current += line[pos++];
          }
          if (at(pos) == 0) break;
        }
        current += line[pos++];
      } while (!closers.empty());
      seen = true;
      continue;
    }
    if (c == ')') break;
    if (c == ']' || c == '}') {
      owner.AddErrorText("Misplaced closed bracket or parenthesis");
      break;
    }
    if (c == ',') {
      list.push_back(current);
      current.clear();
      seen = true;
      afterComma = true;
      ++pos;
      skipBlanks();
      continue;
    }
    current += static_cast<char>(c);
    seen = true;
    ++pos;
  }
  if (seen) list.push_back(current);
}

}  // namespace

void TSourceParser::ExpandInlineMacros(TAssembler& owner, std::string& line, const std::string& chain) {
  size_t pos = 0;
  while (pos < line.size() && !owner.HasError) {
    const uint8_t c = static_cast<uint8_t>(line[pos]);
    // Quoted text is stepped over so that macro names inside strings stay as written.
    if (c == '"' || c == '\'') {
      ++pos;
      while (pos < line.size() && static_cast<uint8_t>(line[pos]) != c) pos += line[pos] == '\\' ? 2 : 1;
      ++pos;
      continue;
    }
    if (!IsIdentStart(c)) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    while (pos < line.size() && IsNameChar(static_cast<uint8_t>(line[pos]))) ++pos;
    const std::string upper = UpperCaseASCII(line.substr(start, pos - start));
    TSymbolTreeLinkType linkType;
    int32_t number = 0;
    if (!owner.UserSymbolTree.Find(upper, linkType, number) || linkType != stUSER) continue;
    const TUserSymbol* symbol = owner.UserSymbols.Get(number);
    // Only in-line macros expand here. A name already in the chain stays as written, which stops
    // direct or indirect self-expansion.
    if (symbol == nullptr || symbol->Kind != skInlineMacro || chain.find(upper) != std::string::npos) continue;
    size_t end = pos;
    size_t scan = pos;
    while (scan < line.size() && static_cast<uint8_t>(line[scan]) >= 1 && static_cast<uint8_t>(line[scan]) <= 32) ++scan;
    std::vector<std::string> arguments;
    // Arguments are taken only when '(' follows the name. If the list does not end with ')', the
    // arguments are dropped and only the name is replaced.
    if (scan < line.size() && line[scan] == '(') {
      ++scan;
      CollectInlineArguments(owner, line, scan, arguments);
      if (owner.HasError) return;
      if (scan < line.size() && line[scan] == ')') end = scan + 1;
      else arguments.clear();
    }
    if (static_cast<int32_t>(arguments.size()) < symbol->ParamCount) {
      owner.AddError(18);
      return;
    }
    std::string expansion;
    if (!ExpandBody(owner, symbol->Body, arguments, false, expansion)) return;
    // The expansion is fully expanded first and then spliced in. pos moves past it, so the spliced
    // text is not scanned a second time.
    ExpandInlineMacros(owner, expansion, chain + "," + upper);
    if (owner.HasError) return;
    line.replace(start, end - start, expansion);
    if (static_cast<int64_t>(line.size()) > MaxExpansionBytes) {
      owner.AddErrorText("Macro expansion too large");
      return;
    }
    pos = start + expansion.size();
  }
}

// The owner's line, column and location are swapped for the nested parse and put back afterwards,
// so errors in the nested text report the given position.
void TSourceParser::ParseNested(const std::string& text, int32_t line, int32_t column, int32_t location) {
  const int32_t savedLine = Owner.Line, savedColumn = Owner.Column, savedLocation = Owner.Location;
  Owner.Line = line;
  Owner.Column = column;
  Owner.Location = location;
  Owner.ParseString(text);
  Owner.Line = savedLine;
  Owner.Column = savedColumn;
  Owner.Location = savedLocation;
}

void TSourceParser::DefineMacro() {
  if (!OpenParenthesis()) return;
  // TokenMode 0 stops ReadSymbol from matching keywords, so any name becomes a user symbol. Only a
  // new symbol, or one left undefined (for example by UNMACRO), may be defined.
  TokenMode = 0;
  ReadSymbol();
  if (Failed()) return;
  TUserSymbol* symbol = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
  if (symbol == nullptr) {
    Owner.AddError(16);
    return;
  }
  if (!SymbolCreated && symbol->Kind != skUndefined) {
    Owner.AddError(17);
    return;
  }
  if (!CloseParenthesis()) return;
  std::vector<std::string> parameters;
  bool variadic = false;
  SkipBlanks();
  if (CurrentChar == '(') {
    std::string list;
    if (!ReadParenthesisedText(list)) {
      if (!Failed()) Owner.AddError(16);
      return;
    }
    parameters = SplitParameters(list);
    // A final "..." parameter marks the macro variadic and is not counted as a parameter.
    if (!parameters.empty() && parameters.back() == "...") {
      parameters.pop_back();
      variadic = true;
    }
  }
  SkipBlanks();
  std::string body;
  const bool block = CurrentChar == '{';
  if (block) {
    if (!CaptureGroupText(16, body)) return;
  } else {
    while (!AtStatementEnd()) {
      // A single-line body runs to the end of the statement with CR bytes dropped.
      if (CurrentChar != 13) body += static_cast<char>(CurrentChar);
      NextChar();
    }
  }
  std::vector<std::string> lines;
  TextToLines(body, lines);
  std::vector<std::string> locals;
  std::string encoded;
  for (std::string line : lines) {
    size_t i = 0;
    while (i < line.size() && static_cast<uint8_t>(line[i]) >= 1 && static_cast<uint8_t>(line[i]) <= 32) ++i;
    // A "!local" or ".local" line declares local label names, which must be valid, distinct
    // identifiers. In a block body the line is kept as an empty line so the line count stays the
    // same.
    if (i + 1 < line.size() && (line[i] == '!' || line[i] == '.') && IsIdentStart(static_cast<uint8_t>(line[i + 1]))) {
      size_t j = i + 1;
      while (j < line.size() && IsNameChar(static_cast<uint8_t>(line[j]))) ++j;
      if (UpperCaseASCII(line.substr(i + 1, j - i - 1)) == "LOCAL") {
        for (const std::string& name : SplitParameters(line.substr(j))) {
          bool valid = !name.empty() && IsIdentStart(static_cast<uint8_t>(name[0]));
          for (char ch : name) valid = valid && IsNameChar(static_cast<uint8_t>(ch));
          if (!valid) {
            Owner.AddError(16);
            return;
          }
          const std::string upper = UpperCaseASCII(name);
          for (const std::string& existing : locals) {
            if (existing == upper) {
              Owner.AddError(72);
              return;
            }
          }
          locals.push_back(upper);
        }
        if (block) encoded += '\n';
        continue;
      }
    }
    for (size_t k = 0; k < parameters.size(); ++k) {
      line = ReplaceText(line, parameters[k], Marker(1, static_cast<int32_t>(k)), true, true);
    }
    for (size_t k = locals.size(); k-- > 0;) {
      line = ReplaceText(line, locals[k], Marker(2, static_cast<int32_t>(k)), true, true);
    }
    // __VA_ARGS__ gets the parameter count as its index, so expansion joins the arguments from the
    // first extra one on.
    if (variadic) line = ReplaceText(line, "__VA_ARGS__", Marker(5, static_cast<int32_t>(parameters.size())), true, true);
    std::string out;
    uint8_t quote = 0;
    for (size_t p = 0; p < line.size(); ++p) {
      const char c = line[p];
      // Markers are copied intact, with 8 bytes for code 7 and 7 for the others.
      if (c == '\0') {
        const size_t length = line[p + 1] == 7 ? 8 : 7;
        out += line.substr(p, length);
        p += length - 1;
        continue;
      }
      if (quote != 0) {
        out += c;
        if (c == '\\' && p + 1 < line.size()) out += line[++p];
        else if (static_cast<uint8_t>(c) == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = static_cast<uint8_t>(c);
        out += c;
        continue;
      }
      // Outside quotes a backslash is dropped and the next character is copied literally, which
      // lets a '#' pass through unprocessed.
      if (c == '\\') {
        if (p + 1 < line.size()) out += line[++p];
        continue;
      }
      if (c != '#') {
        out += c;
        continue;
      }
      // "####" is copied through with the character after it.
      if (line.compare(p, 4, "####") == 0) {
        out += line.substr(p, 5);
        p += 4;
      } else if (line.compare(p, 3, "###") == 0 && p + 3 < line.size()) {
        std::string marker = Marker(7, static_cast<int32_t>(parameters.size()));
        marker.insert(marker.size() - 1, 1, line[p + 3]);
        out += marker;
        p += 3;
      } else if (line.compare(p, 2, "##") == 0) {
        p += 1;
      } else if (p + 1 < line.size() && line[p + 1] == '\0' && (line[p + 2] == 1 || line[p + 2] == 5)) {
        line[p + 2] = line[p + 2] == 1 ? 4 : 6;
      } else {
        Owner.AddErrorText("Stringify operator can be applied only to parameters");
        return;
      }
    }
    encoded += out;
    if (block) encoded += '\n';
  }
  symbol->Kind = block ? skBlockMacro : skInlineMacro;
  symbol->Body = encoded;
  // -1 is stored for true and 0 for false.
  symbol->IsMultiLine = block ? -1 : 0;
  symbol->IsVariadic = variadic ? -1 : 0;
  symbol->ParamCount = static_cast<int32_t>(parameters.size());
  symbol->LocalCount = static_cast<int32_t>(locals.size());
}

void TSourceParser::UnMacro() {
  if (!OpenParenthesis()) return;
  TokenMode = 0;
  ReadSymbol();
  if (Failed()) return;
  TUserSymbol* symbol = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
  if (symbol == nullptr) {
    Owner.AddErrorText("Macro symbol expected");
    return;
  }
  if (symbol->Kind != skInlineMacro && symbol->Kind != skBlockMacro) {
    Owner.AddErrorText(std::string("\"") + symbol->WrittenName + "\" is not a macro");
    return;
  }
  if (!CloseParenthesis()) return;
  // Resetting the kind to undefined lets DefineMacro reuse the name.
  symbol->Kind = skUndefined;
}

void TSourceParser::DefineConstantText() {
  if (!OpenParenthesis()) return;
  SkipBlanks();
  if (!IsIdentStart(CurrentChar)) {
    Owner.AddError(17);
    return;
  }
  // ReadWord does no symbol lookup, so the name reaches the equ statement as written.
  ReadWord(false);
  const std::string name = SymbolText;
  if (Failed() || !CloseParenthesis()) return;
  std::vector<std::string> parameters;
  SkipBlanks();
  if (CurrentChar == '(') {
    std::string list;
    if (!ReadParenthesisedText(list)) {
      if (!Failed()) Owner.AddError(16);
      return;
    }
    parameters = SplitParameters(list);
  }
  SkipBlanks();
  if (CurrentChar == '{') {
    Owner.AddErrorText("Defines must be single-line");
    return;
  }
  std::string body;
  while (!AtStatementEnd()) {
    if (CurrentChar != 13) body += static_cast<char>(CurrentChar);
    NextChar();
  }
  for (size_t k = 0; k < parameters.size(); ++k) {
    // Each parameter becomes a " __parameter__(k) " call, so a define "inc1(a) a+1" is parsed as
    // "inc1 equ  __parameter__(0) +1".
    body = ReplaceText(body, parameters[k], std::string(" __parameter__(") + IntegerToString(static_cast<int32_t>(k)) + ") ", true, true);
  }
  ParseNested(name + " equ " + body, Owner.StatementLine, 0, Owner.Location);
}

// Copies a quoted literal verbatim, escapes included. Unlike ReadString, the literal must close on
// the same line.
bool TSourceParser::CopyQuoted(std::string& target) {
  const uint8_t quote = CurrentChar;
  target += static_cast<char>(quote);
  NextChar();
  while (CurrentChar != quote) {
    if (CurrentChar == 0 || CurrentChar == 10) {
      Owner.AddErrorText("Unterminated string");
      return false;
    }
    if (CurrentChar == '\\') {
      target += '\\';
      NextChar();
      if (CurrentChar == 0 || CurrentChar == 10) continue;
    }
    target += static_cast<char>(CurrentChar);
    NextChar();
  }
  target += static_cast<char>(quote);
  NextChar();
  return true;
}

// Copies a group from its opener through the matching closer, recursing into nested groups and
// quoted text. A closer that does not match is an error.
bool TSourceParser::CopyBracketGroup(std::string& target, uint8_t closer) {
  target += static_cast<char>(CurrentChar);
  NextChar();
  while (CurrentChar != 0 && !Failed()) {
    const uint8_t c = CurrentChar;
    if (c == closer) {
      target += static_cast<char>(c);
      NextChar();
      return true;
    }
    if (c == '"' || c == '\'') {
      if (!CopyQuoted(target)) return false;
    } else if (c == '(') {
      if (!CopyBracketGroup(target, ')')) return false;
    } else if (c == '[') {
      if (!CopyBracketGroup(target, ']')) return false;
    } else if (c == '{') {
      if (!CopyBracketGroup(target, '}')) return false;
    } else if (c == ')' || c == ']' || c == '}') {
      Owner.AddErrorText("Misplaced closed bracket or parenthesis");
      return false;
    } else {
      target += static_cast<char>(c);
      NextChar();
    }
  }
  return !Failed();
}

void TSourceParser::CollectMacroArguments(std::vector<std::string>& arguments) {
  arguments.clear();
  SkipBlanks();
  std::string current;
  bool seen = false;
  bool afterComma = false;
  while (!Failed()) {
    const uint8_t c = CurrentChar;
    if (c == 0) break;
    // A line end or ';' ends the argument list unless it comes right after a comma, which lets a
    // call continue on the next line.
    if (c == 10 || c == ';') {
      if (!afterComma) break;
      NextChar();
      SkipBlanks();
      continue;
    }
    afterComma = false;
    seen = true;
    if (c == '"' || c == '\'') {
      if (!CopyQuoted(current)) return;
    } else if (c == '(' || c == '[') {
      if (!CopyBracketGroup(current, c == '(' ? ')' : ']')) return;
    } else if (c == '{') {
      // A brace group that begins an argument is stored without its braces, so {a, b} passes "a,
      // b" as one argument. Later in an argument the braces are kept.
      if (TrimControl(current).empty()) {
        current.clear();
        std::string group;
        if (!CopyBracketGroup(group, '}')) return;
        current = group.substr(1, group.size() - 2);
        SkipBlanks();
      } else if (!CopyBracketGroup(current, '}')) {
        return;
      }
    } else if (c == ')' || c == ']' || c == '}') {
      Owner.AddErrorText("Misplaced closed bracket or parenthesis");
      return;
    } else if (c == ',') {
      arguments.push_back(current);
      current.clear();
      afterComma = true;
      NextChar();
      SkipBlanks();
    } else {
      current += static_cast<char>(c);
      NextChar();
    }
  }
  if (seen) arguments.push_back(current);
}

void TSourceParser::CallMacro(int32_t symbolNumber) {
  const TUserSymbol* symbol = Owner.UserSymbols.Get(symbolNumber);
  std::vector<std::string> arguments;
  CollectMacroArguments(arguments);
  if (Failed()) return;
  if (static_cast<int32_t>(arguments.size()) < symbol->ParamCount) {
    Owner.AddError(18);
    return;
  }
  std::string expansion;
  if (!ExpandBody(Owner, symbol->Body, arguments, true, expansion)) return;
  // The counter moves on only after expansion, so each call's locals get numbers no earlier call
  // used.
  Owner.MacroLocalCounter += symbol->LocalCount;
  ParseNested(expansion, 1, 0, -(symbolNumber + 1));
}
