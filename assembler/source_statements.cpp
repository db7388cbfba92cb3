/*
 * Turns source text into the parser's list of code items, one statement at a time.
 * RunStatementLoop finds where each statement starts and sends it to name, control, directive or
 * brace-group parsing. ParseNameStatement gathers prefixes, then dispatches on the symbol kind to
 * instructions, data, strings, reservations, TIMES or user-symbol statements. Items are made by
 * NewItem, which stamps them with the statement position held in Owner, so a nested parse that
 * overwrites that position must restore it before making its own item. Errors go to Owner, and the
 * steps check Failed() before going on.
 */
#include "assembler/source_parser.h"
#include "assembler/structure_members.h"
#include "assembler/text_helpers.h"

namespace {

// Gives the byte size of one element for a data keyword and points format at the float layout of
// that width, so a float literal under DD is read as 32-bit. For any other keyword it returns 0
// and leaves format unchanged, which ParseNameStatement uses to tell data keywords apart.
int DataElementSize(int32_t keyword, const TIEEEFormat*& format) {
  switch (keyword) {
    case kwDB: format = &IEEEFormat8; return 1;
    case kwDW: format = &IEEEFormat16; return 2;
    case kwDD: format = &IEEEFormat32; return 4;
    case kwDQ: format = &IEEEFormat64; return 8;
    case kwDT: format = &IEEEFormat80; return 10;
    case kwDDQ: case kwDO: format = &IEEEFormat128; return 16;
    case kwDY: format = &IEEEFormat256; return 32;
    case kwDZ: format = &IEEEFormat512; return 64;
    default: return 0;
  }
}

// Bytes per unit for a reservation keyword, or 0 when the keyword is not one; ParseNameStatement
// tests for 0 and ParseReservation stores the unit in the item.
int ReservationUnit(int32_t keyword) {
  switch (keyword) {
    case kwRESB: return 1;
    case kwRESW: return 2;
    case kwRESD: return 4;
    case kwRESQ: return 8;
    case kwREST: return 12;
    case kwRESDQ: case kwRESO: return 16;
    case kwRESY: return 32;
    case kwRESZ: return 64;
    default: return 0;
  }
}

// Byte size of a structure member type keyword, with alias names sharing a size; 0 means the
// keyword is no member type, which ParseUserSymbolStatement uses to decide whether a member
// declaration follows.
int MemberSize(int32_t keyword) {
  switch (keyword) {
    case kwBYTE: return 1;
    case kwWORD: return 2;
    case kwDWORD: case kwFLOAT: return 4;
    case kwQWORD: case kwDOUBLE: return 8;
    case kwTWORD: case kwEXTENDED: return 10;
    case kwOWORD: case kwDQWORD: case kwXMMWORD: return 16;
    case kwYWORD: case kwYMMWORD: return 32;
    case kwZWORD: case kwZMMWORD: return 64;
    default: return 0;
  }
}

// A constant count beyond `limit` is refused at once: the passes would
// otherwise try to emit it.
bool ConstantAbove(const TAssemblerExpression* tree, int64_t limit, int64_t scale) {
  // Only a bare integer constant leaf is judged; any other tree returns false and is left for the
  // passes to size.
  if (tree == nullptr || tree->Operation != 'x' || tree->Value.ValueType != vkINTEGER) return false;
  const TIntegerValue& v = tree->Value.IntegerValue;
  // A value wider than 63 bits counts as too large when positive and is let through when negative.
  if (!IntegerFitsBits(v, 63)) return !IntegerIsNegative(v);
  const int64_t count = IntegerToInt64(v);
  // Dividing the limit by scale avoids overflowing count times scale: with limit 100 and scale 8,
  // limit/scale is 12, so a count of 12 passes and 13 is refused. Zero and negative counts are
  // never refused here.
  return count > 0 && count > limit / scale;
}

}  // namespace

// Allocates a code item from Owner, stamps it with the current statement's start line and column
// rather than the present reading position, and makes it CurrentItem.
TCode* TSourceParser::NewItem(uint8_t kind) {
  TCode* item = Owner.NewCodeItem();
  item->Kind = kind;
  item->Line = Owner.StatementLine;
  item->Column = Owner.StatementColumn;
  item->Location = Owner.Location;
  CurrentItem = item;
  return item;
}

// Parses statements until end of input, a failure or a closing brace. With single set it returns
// after one statement, which TIMES relies on; with group set a '}' ends the loop without error and
// is left unconsumed for the caller to check.
void TSourceParser::RunStatementLoop(bool single, bool group) {
  while (!Failed()) {
    // Status is reported only when the character count sits on a multiple of 4096 at a statement
    // start, which keeps progress messages sparse.
    if (Owner.OnStatus != nullptr && CharCount % 4096 == 0) {
      Owner.Status(std::string("Parsing ") + Owner.LocationText() + "(" + IntegerToString(Owner.Line) + "," +
                   IntegerToString(Owner.Column) + ")");
    }
    // The float format is reset for each statement so a width chosen by one data keyword does not
    // carry into the next.
    FloatFormat = &IEEEFormat32;
    SkipBlanks();
    if (CurrentChar == 0) return;
    // Empty lines and ';' separators are skipped without making an item.
    if (CurrentChar == 10 || CurrentChar == ';') {
      NextChar();
      continue;
    }
    if (CurrentChar == '}') {
      if (group) return;
      Owner.AddErrorText("\"}\" outside group");
      return;
    }
    // The statement's start is saved before parsing so items made by NewItem point at it even
    // after the reader has moved on.
    Owner.StatementLine = Owner.Line;
    Owner.StatementColumn = Owner.Column;
    TokenMode = 150;
    bool label = false;
    const uint8_t c = CurrentChar;
    // A name start covers '$', '_', letters and '@'; the name parse sets LabelDefined when the
    // statement turns out to define a label.
    if (c == '$' || (c >= '@' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z')) {
      LabelDefined = false;
      ParseNameStatement();
      label = LabelDefined;
    } else if (c == '!') {
      NextChar();
      ParseControlStatement();
    } else if (c == '.') {
      NextChar();
      ParseDirective();
    } else if (c == '{') {
      NextChar();
      SkipBlanks();
      RunStatementLoop(false, true);
      if (Failed()) return;
      if (CurrentChar != '}') {
        Owner.AddError(21);
        return;
      }
      NextChar();
    } else {
      // The offending character is consumed and the loop stops after reporting it.
      Owner.AddError(70);
      NextChar();
      return;
    }
    if (Failed()) return;
    // A label may be followed by another statement on the same line, so no line end is required
    // after it.
    if (label) continue;
    if (single) return;
    SkipBlanks();
    if (CurrentChar == 0) return;
    if (CurrentChar == 10 || CurrentChar == ';') {
      NextChar();
      continue;
    }
    // Only a line end, ';', '}' or end of input may follow a statement.
    if (CurrentChar == '}') {
      if (group) return;
      Owner.AddErrorText("\"}\" outside group");
      return;
    }
    Owner.AddErrorText("Line end expected");
  }
}

// Requires a brace group and parses its statements; the same error code is reported for a missing
// opening or closing brace. On success the reader is past the '}' and any blanks after it.
bool TSourceParser::ParseGroup(int32_t errorCode) {
  SkipBlanks();
  if (CurrentChar != '{') {
    Owner.AddError(errorCode);
    return false;
  }
  NextChar();
  SkipBlanks();
  RunStatementLoop(false, true);
  if (Failed()) return false;
  if (CurrentChar != '}') {
    Owner.AddError(errorCode);
    return false;
  }
  NextChar();
  SkipBlanks();
  return true;
}

// Copies the raw text between a '{' and its matching '}' without parsing it, leaving out the outer
// braces. Nested braces are counted, and quoted strings are copied whole so braces inside them do
// not count. For {a {b} "}"} the depth goes 1, 2, 1, the quoted brace is skipped, and the last '}'
// returns a {b} "}".
bool TSourceParser::CaptureGroupText(int32_t errorCode, std::string& text) {
  text.clear();
  SkipBlanks();
  if (CurrentChar != '{') {
    Owner.AddError(errorCode);
    return false;
  }
  NextChar();
  int depth = 1;
  while (CurrentChar != 0 && !Failed()) {
    const uint8_t c = CurrentChar;
    if (c == '"' || c == '\'') {
      text += static_cast<char>(c);
      NextChar();
      while (CurrentChar != c && CurrentChar != 0) {
        // A backslash and the character after it are copied as a pair, so an escaped quote does
        // not end the string.
        if (CurrentChar == '\\') {
          text += '\\';
          NextChar();
          if (CurrentChar == 0) break;
        }
        text += static_cast<char>(CurrentChar);
        NextChar();
      }
      if (CurrentChar == 0) {
        Owner.AddErrorText("Unterminated string");
        return false;
      }
      text += static_cast<char>(c);
      NextChar();
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      NextChar();
      SkipBlanks();
      return true;
    }
    text += static_cast<char>(c);
    NextChar();
  }
  // Reaching end of input before the matching brace reports errorCode, unless an error was already
  // raised.
  if (!Failed()) Owner.AddError(errorCode);
  return false;
}

// Checks and steps over a brace group exactly as CaptureGroupText does, discarding the text.
bool TSourceParser::SkipGroup(int32_t errorCode) {
  std::string ignored;
  return CaptureGroupText(errorCode, ignored);
}

bool TSourceParser::OpenParenthesis() {
  if (AcceptChar('(')) return true;
  Owner.AddErrorText("\"(\" expected");
  return false;
}

bool TSourceParser::CloseParenthesis() {
  if (AcceptChar(')')) return true;
  // No second error is added when the expression before it already failed.
  if (!Failed()) Owner.AddErrorText("\")\" expected");
  return false;
}

// Parses a parenthesised expression; the tree is returned even after a failure, so callers must
// check Failed() themselves.
std::unique_ptr<TAssemblerExpression> TSourceParser::ParseCondition() {
  if (!OpenParenthesis()) return nullptr;
  SkipBlanks();
  auto tree = ParseExpression();
  if (Failed()) return tree;
  CloseParenthesis();
  SkipBlanks();
  return tree;
}

// Handles the statement after '!': a keyword selects an error or warning message, a SET
// assignment, or an IF, REPEAT or WHILE block; anything else is error 8.
void TSourceParser::ParseControlStatement() {
  TokenMode = 8;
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
    case kwERROR:
    case kwWARNING: {
      auto tree = ParseExpression();
      if (Failed()) return;
      // The expression is evaluated at parse time and its value turned into the message text.
      const std::string text = ValueToString(EvaluateExpression(tree.get(), Owner, false));
      if (Failed()) return;
      if (SymbolIndex == kwERROR) Owner.AddErrorText(text); else Owner.AddWarning(text);
      return;
    }
    case kwSET: {
      TokenMode = 0;
      ReadSymbol();
      TUserSymbol* symbol = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
      if (Failed()) return;
      // SET may only give a value to a new symbol or to one that is already a constant; labels and
      // other kinds are refused.
      if (symbol == nullptr || (symbol->Kind != skUndefined && symbol->Kind != skConstant)) {
        Owner.AddErrorText("Symbol expected");
        return;
      }
      if (!AcceptChar('=')) {
        Owner.AddErrorText("\"=\" expected");
        return;
      }
      auto tree = ParseExpression();
      if (Failed()) return;
      symbol->Kind = skConstant;
      Owner.SetSymbolValueFromExpression(*symbol, tree.get());
      return;
    }
    case kwIF: ParseLoopIf(false); return;
    case kwREPEAT: ParseLoopLoop(true); return;
    case kwWHILE: ParseLoopLoop(false); return;
    default: Owner.AddError(8); return;
  }
}

// Collects instruction prefixes and segment overrides, then dispatches on the first remaining
// symbol. Each prefix kind has one slot: writing the same code twice is allowed, but a different
// code in a filled slot is an error, so 'lock lock' passes while 'o16 o32' gives error 58.
void TSourceParser::ParseNameStatement() {
  std::fill(std::begin(PrefixSlots), std::end(PrefixSlots), 0);
  PrefixCount = 0;
  TokenMode = 150;
  ReadSymbol();
  while (!Failed()) {
    if (SymbolKind == stPREFIX) {
      const int32_t p = SymbolIndex;
      int slot = psEncoding;
      int32_t error = 0;
      if (p >= piA16 && p <= piASP) { slot = psAddressSize; error = 57; }
      else if (p >= piO16 && p <= piOSP) { slot = psOperandSize; error = 58; }
      else if (p == piLOCK) { slot = psLock; error = 60; }
      else if (p == piWAIT) { slot = psWait; error = 61; }
      else if (p == piEVEX || p == piVEX2 || p == piVEX3) { slot = psEncoding; error = 61; }
      else { slot = psRepeat; error = 62; }
      // Slots hold the template code of the prefix, so two prefix names sharing a code do not
      // conflict.
      const int32_t code = PrefixTemplateCodes[p];
      if (PrefixSlots[slot] != 0 && PrefixSlots[slot] != code) {
        if (slot == psEncoding) Owner.AddErrorText("Conflicting encoding prefix");
        else Owner.AddError(error);
        return;
      }
      PrefixSlots[slot] = code;
      ++PrefixCount;
    } else if (SymbolKind == stREGISTER && SymbolIndex >= regES && SymbolIndex <= regSEGR7) {
      if (!AcceptChar(':')) {
        Owner.AddError(39);
        return;
      }
      if (PrefixSlots[psSegment] != 0 && PrefixSlots[psSegment] != SymbolIndex) {
        Owner.AddError(36);
        return;
      }
      PrefixSlots[psSegment] = SymbolIndex;
      ++PrefixCount;
    } else {
      break;
    }
    ReadSymbol();
  }
  if (Failed()) return;
  // Prefixes must lead into an opcode; before a keyword or user symbol they give error 59.
  if (PrefixCount > 0 && SymbolKind != stOPCODE) {
    Owner.AddError(59);
    return;
  }
  switch (SymbolKind) {
    case stOPCODE: ParseInstruction(); return;
    case stKEYWORD: {
      const int32_t keyword = SymbolIndex;
      const TIEEEFormat* format = nullptr;
      // DataElementSize is called here only to test the keyword; the format it yields is not used.
      if (DataElementSize(keyword, format) != 0) ParseData(keyword);
      else if (keyword == kwDSTR || keyword == kwDWSTR) ParseStrings(keyword == kwDWSTR);
      else if (ReservationUnit(keyword) != 0) ParseReservation(keyword);
      else if (keyword == kwTIMES) ParseTimes();
      else Owner.AddErrorText("Internal error (2015-08-17-21-00-0000)");
      return;
    }
    case stUSER: ParseUserSymbolStatement(); return;
    default: Owner.AddErrorText("Internal error (2015-08-17-21-00-0000)"); return;
  }
}

// Builds an instruction item from the opcode just read and its operands. Operands end at a line
// end, ';' or '}', are separated by ',' or ':', and their number is checked against the opcode
// template's maximum.
void TSourceParser::ParseInstruction() {
  TCode* item = NewItem(ckInstruction);
  TInstruction& instruction = item->Instruction;
  instruction.Opcode = static_cast<TOpcodes>(SymbolIndex);
  instruction.BroadcastOperand = -1;
  const int maxOperands = TOpcodeTemplates[SymbolIndex].MaxOperands;
  for (int number = 1; number <= MaxOperands; ++number) {
    SkipBlanks();
    if (AtStatementEnd() || CurrentChar == '}' || Failed()) break;
    if (number > maxOperands) {
      Owner.AddErrorText("Invalid combination of opcode and operands");
      return;
    }
    // OperandCount is set only once an operand actually starts.
    instruction.OperandCount = static_cast<uint8_t>(number);
    TOperand& operand = instruction.Operands[number - 1];
    ParseOperand(operand, *item);
    if (Failed()) return;
    // An operand with any decorator bit of 0xE0 set is recorded as the broadcast operand; a later
    // such operand replaces an earlier one.
    if ((operand.Decorators & 0xE0) != 0) instruction.BroadcastOperand = static_cast<int8_t>(number - 1);
    // A ':' after an operand marks it with ofColon and still moves on to the next operand, as a
    // comma would.
    if (AcceptChar(':')) {
      operand.Type |= ofColon;
    } else if (!AcceptChar(',')) {
      break;
    }
  }
  if (Failed()) return;
  // Prefixes gathered by ParseNameStatement are copied in only after every operand has parsed.
  for (int slot = 0; slot < PrefixSlotCount; ++slot) instruction.Prefixes[slot] = PrefixSlots[slot];
}

// A character constant is an integer inside an expression, but a quoted
// text standing alone as a data value is the text itself, padded with zeros
// to whole elements, as in the other assemblers of this syntax.
std::unique_ptr<TAssemblerExpression> TSourceParser::ParseDataExpression() {
  SkipBlanks();
  if (!QuotedLiteralStandsAlone()) return ParseExpression();
  ReadString();
  if (Failed()) return nullptr;
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = 'x';
  node->Value = MakeStringValue(StringValue);
  return node;
}

// Parses one data value into a ckData item of elementSize bytes. The forms are a value, a value
// with a bracketed second expression, 'count DUP(?)', and 'count DUP(value)' with an optional
// bracketed part; in the DUP forms the first expression becomes the count.
void TSourceParser::ParseDataValue(int elementSize) {
  SkipBlanks();
  // The position is taken after blanks, so the item points at the value itself rather than at the
  // statement start.
  const int32_t line = Owner.Line, column = Owner.Column;
  TCode* item = NewItem(ckData);
  item->Line = line;
  item->Column = column;
  item->Value = elementSize;
  item->Expression = ParseDataExpression();
  if (Failed()) return;
  SkipBlanks();
  if (CurrentChar == '[') {
    NextChar();
    item->SecondExpression = ParseExpression();
    if (Failed()) return;
    if (!AcceptChar(']')) {
      Owner.AddError(48);
      return;
    }
    return;
  }
  // Anything other than a name after the value ends it, leaving the separator to ParseData.
  if (!IsIdentifierStart()) return;
  TokenMode = 256;
  ReadSymbol();
  if (Failed()) return;
  if (!IsKeyword(kwDUP) || !AcceptChar('(')) {
    Owner.AddError(48);
    return;
  }
  // DUP(?) turns the item into a reservation of count elements of elementSize bytes, so the size
  // limit is checked with elementSize as the scale.
  if (AcceptChar('?')) {
    item->Kind = ckReserve;
    if (ConstantAbove(item->Expression.get(), MaxReserveBytes, elementSize)) {
      Owner.AddErrorText("Reservation too large");
      return;
    }
  } else {
    // DUP(value) turns the item into a repeat block whose one child is a data item holding the
    // repeated value; Value is cleared here and the element size moves to the child.
    item->Kind = ckTimes;
    item->Value = 0;
    if (ConstantAbove(item->Expression.get(), MaxRepeatCount, 1)) {
      Owner.AddErrorText("Repeat count too large");
      return;
    }
    TCode* child = Owner.NewDetachedCodeItem();
    child->Kind = ckData;
    child->Line = line;
    child->Column = column;
    child->Location = Owner.Location;
    child->Value = elementSize;
    // The child is attached before its expression is parsed, so a failure part way leaves it
    // already in the tree.
    Owner.AttachChildren(item, child, false);
    child->Expression = ParseDataExpression();
    if (Failed()) return;
    if (AcceptChar('[')) {
      child->SecondExpression = ParseExpression();
      if (Failed()) return;
      if (!AcceptChar(']')) {
        Owner.AddError(48);
        return;
      }
    }
  }
  if (!AcceptChar(')') && !Failed()) Owner.AddError(48);
}

// Parses a comma-separated list of values, each becoming its own item; the float format is set
// before every value so float literals take the element's width, e.g. 4 bytes for DD.
void TSourceParser::ParseData(int32_t keyword) {
  const TIEEEFormat* format = nullptr;
  const int elementSize = DataElementSize(keyword, format);
  do {
    FloatFormat = format;
    ParseDataValue(elementSize);
  } while (!Failed() && AcceptChar(','));
}

// Each comma-separated string becomes a raw byte item. Wide strings are stored as UTF-16 units low
// byte first, so the unit 0x0041 gives the bytes 41 00.
void TSourceParser::ParseStrings(bool wide) {
  do {
    SkipBlanks();
    TCode* item = NewItem(ckRawBytes);
    if (wide) {
      ReadWideString();
      for (char16_t unit : WideStringValue) {
        item->Data += static_cast<char>(unit & 0xFF);
        item->Data += static_cast<char>(unit >> 8);
      }
    } else {
      ReadString();
      item->Data = StringValue;
    }
  } while (!Failed() && AcceptChar(','));
}

// Makes a reservation item holding the unit size in Value and the count expression; the limit
// check compares count times unit with MaxReserveBytes.
void TSourceParser::ParseReservation(int32_t keyword) {
  const int unit = ReservationUnit(keyword);
  TCode* item = NewItem(ckReserve);
  item->Value = unit;
  item->Expression = ParseExpression();
  if (!Failed() && ConstantAbove(item->Expression.get(), MaxReserveBytes, unit)) {
    Owner.AddErrorText("Reservation too large");
  }
}

// Parses 'TIMES count statement'. The following statement is parsed by the normal loop and
// appended to Owner's list, then cut off after the saved last item and attached as children of a
// new ckTimes item. For 'times 4 db 0' the DB item becomes the child and 4 the count.
void TSourceParser::ParseTimes() {
  auto count = ParseExpression();
  if (Failed()) return;
  if (ConstantAbove(count.get(), MaxRepeatCount, 1)) {
    Owner.AddErrorText("Repeat count too large");
    return;
  }
  TCode* mark = Owner.LastCode;
  const int32_t line = Owner.StatementLine, column = Owner.StatementColumn;
  SkipBlanks();
  RunStatementLoop(true, false);
  if (Failed()) return;
  TCode* children = Owner.CutItemsAfter(mark);
  // The inner statement overwrote the statement position, so the TIMES position is restored before
  // NewItem stamps the repeat item.
  Owner.StatementLine = line;
  Owner.StatementColumn = column;
  TCode* item = NewItem(ckTimes);
  item->Expression = std::move(count);
  Owner.AttachChildren(item, children, false);
}

// Handles a statement that starts with a user symbol: a macro call, a label 'name:', a constant
// 'name = expr', an equate 'name EQU expr', or a structure member 'name type' inside a structure.
void TSourceParser::ParseUserSymbolStatement() {
  const int32_t number = SymbolIndex;
  TUserSymbol* symbol = Owner.UserSymbols.Get(number);
  if (symbol == nullptr) {
    Owner.AddErrorText("Internal error (2015-08-17-21-04-0000)");
    return;
  }
  const bool local = SymbolIsLocal != 0;
  if (symbol->Kind == skBlockMacro || symbol->Kind == 6) {
    CallMacro(number);
    return;
  }
  SkipBlanks();
  if (CurrentChar == ':' ) {
    NextChar();
    if (symbol->Kind != skUndefined) {
      Owner.AddError(17);
      return;
    }
    // Only a non-local label becomes the new label scope.
    if (!local) Owner.LabelScope = symbol->WrittenName;
    symbol->Kind = skLabel;
    TCode* item = NewItem(ckLabel);
    item->SymbolNumber = number;
    LabelDefined = true;
    return;
  }
  // '=' may redefine a constant; its value is set at once as well as kept in the item.
  if (CurrentChar == '=') {
    NextChar();
    if (symbol->Kind != skUndefined && symbol->Kind != skConstant) {
      Owner.AddError(74);
      return;
    }
    symbol->Kind = skConstant;
    TCode* item = NewItem(ckConstant);
    item->SymbolNumber = number;
    item->Expression = ParseExpression();
    if (Failed()) return;
    Owner.SetSymbolValueFromExpression(*symbol, item->Expression.get());
    return;
  }
  if (IsIdentifierStart()) {
    TokenMode = 576;
    // The structure prefix is cleared while the word after the name is read and then restored, so
    // that word is looked up without the prefix.
    const std::string savedPrefix = Owner.StructPrefix;
    Owner.StructPrefix.clear();
    ReadSymbol();
    Owner.StructPrefix = savedPrefix;
    if (Failed()) return;
    // Inside a structure EQU is not accepted here and ends in the syntax error below.
    if (IsKeyword(kwEQU) && Owner.StructSymbol < 0) {
      // Redefining a label, macro or constant through EQU would leave two
      // meanings for one name.
      if (symbol->Kind != skUndefined) {
        Owner.AddError(17);
        return;
      }
      TCode* item = NewItem(ckConstant);
      item->SymbolNumber = number;
      item->Expression = ParseExpression();
      if (Failed()) return;
      symbol->Kind = skEquate;
      // The equate keeps its own copy of the expression, apart from the item's.
      if (item->Expression != nullptr) symbol->Expression = item->Expression->Clone();
      return;
    }
    const bool isSize = SymbolKind == stKEYWORD && MemberSize(SymbolIndex) != 0;
    const TUserSymbol* type = SymbolKind == stUSER ? Owner.UserSymbols.Get(SymbolIndex) : nullptr;
    const bool isStructType = type != nullptr && type->Kind == skStructure;
    // A size keyword or structure type name after the name declares a member, which is allowed
    // only inside a structure.
    if (isSize || isStructType) {
      if (Owner.StructSymbol < 0) {
        Owner.AddError(25);
        return;
      }
      ParseStructMember(number);
      return;
    }
    Owner.AddErrorText("Syntax error");
    return;
  }
  Owner.AddErrorText("Internal error (2015-08-17-21-04-0000)");
}

// Declares a structure member. The member symbol is the name with the structure prefix in front,
// found or created in the symbol tree; a count in parentheses after the type multiplies it, and
// empty or missing parentheses mean one element.
void TSourceParser::ParseStructMember(int32_t memberSymbol) {
  TUserSymbol* member = Owner.UserSymbols.Get(memberSymbol);
  const std::string& prefix = Owner.StructPrefix;
  if (member->Name.compare(0, prefix.size(), prefix) != 0) {
    // The name also means a constant, macro or structure outside; the member
    // is still the structure's own and leaves that meaning alone.
    const std::string name = prefix + member->Name;
    TSymbolTreeLinkType kind;
    if (!Owner.UserSymbolTree.Find(name, kind, memberSymbol)) {
      memberSymbol = Owner.UserSymbols.NewSymbol(name, member->WrittenName);
      Owner.UserSymbolTree.Add(name, stUSER, false, memberSymbol);
    }
    member = Owner.UserSymbols.Get(memberSymbol);
  }
  // A second member of the same name would give one name two offsets.
  if (member->Kind != skUndefined) {
    Owner.AddError(17);
    return;
  }
  TCode* item = NewItem(ckStructMember);
  item->SymbolNumber = memberSymbol;
  item->StructureSymbol = Owner.StructSymbol;
  // A keyword type stores its byte size; a structure type stores 0 here and the type's symbol
  // number instead.
  if (SymbolKind == stKEYWORD) {
    item->ElementSize = MemberSize(SymbolIndex);
  } else {
    item->ElementSize = 0;
    item->StructureType = SymbolIndex;
  }
  item->Value = 1;
  if (AcceptChar('(')) {
    SkipBlanks();
    if (CurrentChar != ')') {
      // Names in the count are ordinary symbols, not members: a constant
      // defined further on must reach the symbol of that name.
      const std::string savedPrefix = Owner.StructPrefix;
      Owner.StructPrefix.clear();
      item->Expression = ParseExpression();
      Owner.StructPrefix = savedPrefix;
      if (Failed()) return;
      // Value 0 marks that the count lives in Expression rather than in Value.
      item->Value = 0;
    }
    if (!AcceptChar(')')) {
      Owner.AddError(26);
      return;
    }
  }
  member->Kind = skStructureMember;
  PlaceStructureMember(Owner, *item, true);
}
