/*
 * Parses assembler expressions by recursive descent into TAssemblerExpression trees, where each
 * node names its operation with a single character. ParseExpression is the entry point: it
 * switches TokenMode for the expression and can replace counter and constant references with their
 * present values. It then folds the tree through Optimize until nothing changes. Precedence goes
 * from ParseTernary through the ParseBinary levels to unary operators and primaries. Identifiers
 * are dispatched by symbol kind to keyword forms, registers and user symbols, and equates are
 * expanded by cloning their stored trees with arguments bound. EvaluateNow gives integer results
 * for directives that need a value while the text is read.
 */
#include "assembler/source_parser.h"

namespace {

using TNode = std::unique_ptr<TAssemblerExpression>;

// The value type is set to vkNONE, so only nodes given a value afterwards, such as literals, carry
// one.
TNode MakeNode(char operation, TNode left = nullptr, TNode right = nullptr) {
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = operation;
  node->Value = MakeIntegerValue(0);
  node->Value.ValueType = vkNONE;
  node->Left = std::move(left);
  node->Right = std::move(right);
  return node;
}

// Returns the width in bits that a size keyword gives its operand, or 0 for other keywords.
int SizeKeywordBits(int32_t keyword) {
  switch (keyword) {
    case kwBYTE: return 8;
    case kwWORD: return 16;
    case kwDWORD: case kwFLOAT: return 32;
    case kwQWORD: case kwDOUBLE: return 64;
    case kwTWORD: case kwEXTENDED: return 80;
    case kwDQWORD: case kwOWORD: case kwXMMWORD: return 128;
    case kwYWORD: case kwYMMWORD: return 256;
    case kwZWORD: case kwZMMWORD: return 512;
    default: return 0;
  }
}

// Returns the floating-point format for a float keyword and sets bits to its width; nullptr means
// the keyword is not one of them.
const TIEEEFormat* FloatKeywordFormat(int32_t keyword, int& bits) {
  switch (keyword) {
    case kwU_FLOAT8: bits = 8; return &IEEEFormat8;
    case kwU_FLOAT16: bits = 16; return &IEEEFormat16;
    case kwU_FLOAT32: bits = 32; return &IEEEFormat32;
    case kwU_FLOAT64: bits = 64; return &IEEEFormat64;
    case kwU_FLOAT80: bits = 80; return &IEEEFormat80;
    case kwU_FLOAT128: bits = 128; return &IEEEFormat128;
    case kwU_FLOAT256: bits = 256; return &IEEEFormat256;
    case kwU_FLOAT512: bits = 512; return &IEEEFormat512;
    default: return nullptr;
  }
}

// Maps string function keywords to the code stored on an 'F' node; code 3 takes three arguments
// and the others take one, while 0 means no string function.
int StringFunctionCode(int32_t keyword) {
  switch (keyword) {
    case kwU_STRCOPY: return 3;
    case kwU_STRLEN: return 4;
    case kwU_UTF8: return 5;
    case kwU_UTF16BE: return 6;
    case kwU_UTF16: case kwU_UTF16LE: return 7;
    case kwU_UTF32BE: return 8;
    case kwU_UTF32: case kwU_UTF32LE: return 9;
    default: return 0;
  }
}

}  // namespace

void TSourceParser::Fold(std::unique_ptr<TAssemblerExpression>& tree) {
  // Optimize is called again as long as it reports a change, so one round of folding can expose
  // the next.
  while (tree != nullptr && !Failed() && tree->Optimize(Owner)) {
  }
}

// Returns false for a null tree or on failure. A value that is not an integer is converted through
// ValueToInt64.
bool TSourceParser::EvaluateNow(const TAssemblerExpression* tree, TIntegerValue& result) {
  result = IntegerFromInt64(0);
  if (tree == nullptr) return false;
  const TAssemblerValue value = tree->Evaluate(Owner, false);
  if (Failed()) return false;
  if (value.ValueType == vkINTEGER) {
    result = value.IntegerValue;
  } else {
    result = IntegerFromInt64(ValueToInt64(Owner, value, true));
  }
  return !Failed();
}

// The loop counter and "=" / SET constants are values of the moment the text
// is read: a loop body sees the pass it belongs to, not the value after the
// loop.
void TSourceParser::ResolveParseTimeValues(TAssemblerExpression* node) {
  if (node == nullptr) return;
  ResolveParseTimeValues(node->Left.get());
  ResolveParseTimeValues(node->Right.get());
  ResolveParseTimeValues(node->Extra.get());
  // A counter node becomes a literal holding the current pass number.
  if (node->Operation == 'c') {
    node->Operation = 'x';
    node->Value = MakeIntegerValue(Owner.RepeatCount);
  } else if (node->Operation == 'v' && Owner.SymbolKind(node->MetaValue) == skConstant) {
    node->Value = Owner.SymbolStoredValue(node->MetaValue);
    node->Operation = 'x';
    node->MetaValue = 0;
  }
}

std::unique_ptr<TAssemblerExpression> TSourceParser::ParseExpression(bool resolveNow) {
  // The caller's TokenMode is restored before returning.
  const uint16_t savedMode = TokenMode;
  TokenMode = 0x30;
  TNode tree = ParseTernary();
  if (resolveNow) ResolveParseTimeValues(tree.get());
  Fold(tree);
  TokenMode = savedMode;
  return tree;
}

// The conditional operator is right-associative, and its node keeps the condition in Left, the
// true branch in Right and the false branch in Extra. A missing ':' gives error 51 and returns
// only the condition.
std::unique_ptr<TAssemblerExpression> TSourceParser::ParseTernary() {
  if (Failed()) return nullptr;
  TNode condition = ParseBinary(2);
  SkipBlanks();
  if (Failed() || CurrentChar != '?') return condition;
  NextChar();
  TNode a = ParseTernary();
  SkipBlanks();
  if (CurrentChar != ':') {
    Owner.AddError(51);
    return condition;
  }
  NextChar();
  TNode b = ParseTernary();
  TNode node = MakeNode('?', std::move(condition), std::move(a));
  node->Extra = std::move(b);
  return node;
}

// Level 2 binds loosest (||) and level 11 binds tightest (* and /); operators at one level group
// to the left. In "1+2*3", level 10 reads 1, sees '+', and its right operand comes from level 11,
// which reads 2*3. Operators are stored as codes: '=' for ==, '#' for !=, '{' for <=, '}' for >=,
// 's' and 'S' for shifts, 'l' for || and 'L' for &&.
std::unique_ptr<TAssemblerExpression> TSourceParser::ParseBinary(int level) {
  if (Failed()) return nullptr;
  if (level > 11) return ParseUnary();
  TNode left = ParseBinary(level + 1);
  for (;;) {
    if (Failed()) return left;
    SkipBlanks();
    const uint8_t c = CurrentChar;
    const uint8_t d = PeekNextChar();
    char op = 0;
    int length = 1;
    switch (level) {
      case 2: if (c == '|' && d == '|') { op = 'l'; length = 2; } break;
      case 3: if (c == '&' && d == '&') { op = 'L'; length = 2; } break;
      // The check for a second '|' keeps "||" from being read as two bitwise ORs; level 6 does the
      // same for '&'.
      case 4: if (c == '|' && d != '|') op = '|'; break;
      case 5: if (c == '^') op = '^'; break;
      case 6: if (c == '&' && d != '&') op = '&'; break;
      case 7:
        if (c == '=' && d == '=') { op = '='; length = 2; }
        else if (c == '!' && d == '=') { op = '#'; length = 2; }
        break;
      case 8:
        if (c == '<' && d == '=') { op = '{'; length = 2; }
        else if (c == '>' && d == '=') { op = '}'; length = 2; }
        else if (c == '<' && d != '<') op = '<';
        else if (c == '>' && d != '>') op = '>';
        break;
      case 9:
        if (c == '<' && d == '<') { op = 's'; length = 2; }
        else if (c == '>' && d == '>') { op = 'S'; length = 2; }
        break;
      case 10: if (c == '+' || c == '-') op = static_cast<char>(c); break;
      case 11: if (c == '*' || c == '/') op = static_cast<char>(c); break;
      default: break;
    }
    if (op == 0) return left;
    for (int i = 0; i < length; ++i) NextChar();
    SkipBlanks();
    TNode right = ParseBinary(level + 1);
    left = MakeNode(op, std::move(left), std::move(right));
  }
}

std::unique_ptr<TAssemblerExpression> TSourceParser::ParseUnary() {
  if (Failed()) return nullptr;
  SkipBlanks();
  if (CurrentChar == '!' || CurrentChar == '~' || CurrentChar == '-') {
    // Unary minus is stored as '_' so that it differs from binary '-'; the operand is itself
    // unary, so "--x" nests.
    const char op = CurrentChar == '-' ? '_' : static_cast<char>(CurrentChar);
    NextChar();
    return MakeNode(op, ParseUnary());
  }
  return ParsePrimary();
}

std::unique_ptr<TAssemblerExpression> TSourceParser::ParsePrimary() {
  if (Failed()) return nullptr;
  SkipBlanks();
  const uint8_t c = CurrentChar;
  if (c == '(') {
    NextChar();
    TNode inner = ParseTernary();
    SkipBlanks();
    if (CurrentChar != ')') {
      Owner.AddError(19);
      return inner;
    }
    NextChar();
    // An explicit '(' node is kept in the tree rather than dropped.
    return MakeNode('(', std::move(inner));
  }
  // "[a,b]" gives a '+' node whose Left is the 'm' node for a and whose Right is b; MetaValue 1
  // marks the bracket form.
  if (c == '[') {
    NextChar();
    TNode node = MakeNode('m', ParseTernary());
    node->MetaValue = 1;
    SkipBlanks();
    while (CurrentChar == ',' && !Failed()) {
      NextChar();
      node = MakeNode('+', std::move(node), ParseTernary());
      SkipBlanks();
    }
    if (Failed()) return node;
    if (CurrentChar != ']') {
      Owner.AddError(19);
      return node;
    }
    NextChar();
    return node;
  }
  // '$' is the current position 'h' and '$$' is the base 'H', the same nodes as the HERE and BASE
  // keywords.
  if (c == '$') {
    NextChar();
    if (CurrentChar == '$') {
      NextChar();
      return MakeNode('H');
    }
    return MakeNode('h');
  }
  if (c == '"') {
    ReadString();
    TNode node = MakeNode('x');
    node->Value = MakeStringValue(StringValue);
    return node;
  }
  // A quote here starts a character literal, which ReadNumber reads as a number.
  if ((c >= '0' && c <= '9') || c == '\'' || c == '+') {
    if (c == '+') {
      // A plus sign only stands before a number here.
      NextChar();
      SkipBlanks();
      if (!(CurrentChar >= '0' && CurrentChar <= '9') && CurrentChar != '\'') {
        Owner.AddError(19);
        return nullptr;
      }
    }
    ReadNumber();
    TNode node = MakeNode('x');
    if (NumberIsFloat) node->Value = MakeFloatValue(FloatValue.Bytes, FloatValue.Count);
    else node->Value = MakeIntegerValue(NumberValue);
    return node;
  }
  if ((c >= '@' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z')) return ParseIdentifierPrimary();
  // Nothing starts an operand here ("1 + )"): an error, not a stale number.
  Owner.AddError(19);
  return nullptr;
}

// Unlike ParsePrimary's '(' case, no node is wrapped around the inner expression.
std::unique_ptr<TAssemblerExpression> TSourceParser::ParseParenthesised() {
  SkipBlanks();
  if (CurrentChar != '(') {
    Owner.AddError(19);
    return nullptr;
  }
  NextChar();
  TNode inner = ParseTernary();
  SkipBlanks();
  if (Failed()) return inner;
  if (CurrentChar != ')') {
    Owner.AddError(19);
    return inner;
  }
  NextChar();
  return inner;
}

std::unique_ptr<TAssemblerExpression> TSourceParser::ParseIdentifierPrimary() {
  const uint16_t savedMode = TokenMode;
  TokenMode = 0x30;
  ReadSymbol();
  TokenMode = savedMode;
  if (Failed()) return nullptr;
  const TSymbolTreeLinkType kind = SymbolKind;
  const int32_t index = SymbolIndex;
  SkipBlanks();
  if (kind == stKEYWORD) {
    switch (index) {
      case kwU_HERE: return MakeNode('h');
      case kwU_BASE: return MakeNode('H');
      // These prefix keywords apply to everything after them: the rest of the expression becomes
      // the 'k' node's operand, with the keyword kept in MetaValue.
      case kwADDRESS: case kwDISPLACEMENT: case kwSHORT: case kwNEAR: case kwFAR: case kwTO:
      case kwSTRICT: case kwNOSPLIT: case kwREL: case kwABS: case kwSEG16: case kwOFS16: {
        TNode node = MakeNode('k', ParseTernary());
        node->MetaValue = index;
        return node;
      }
      // Relocation keywords take a parenthesised operand; under NO_RELOCATION that operand is also
      // marked with MarkNoFixUp.
      case kwU_NOBASE: case kwU_GOT: case kwU_GOTPC: case kwU_GOTOFF: case kwU_GOTTPOFF: case kwU_PLT:
      case kwU_TLSIE: case kwU_RELOCATION: case kwU_NO_RELOCATION: {
        TNode node = MakeNode('k', ParseParenthesised());
        node->MetaValue = index;
        if (index == kwU_NO_RELOCATION && node->Left != nullptr) node->Left->MarkNoFixUp();
        return node;
      }
      case kwPTR: {
        TNode node = MakeNode('m', ParseTernary());
        // PTR makes a memory node with MetaValue 0, which tells it apart from the bracket form's
        // 1.
        node->MetaValue = 0;
        return node;
      }
      case kwOFFSET: return MakeNode('o', ParseTernary());
      case kwU_COUNTER: return MakeNode('c');
      case kwU_INTEGER: return MakeNode('i', ParseParenthesised());
      case kwU_RAWINT: return MakeNode('I', ParseParenthesised());
      case kwU_STRING: return MakeNode('T', ParseParenthesised());
      // The parameter number must fold to an integer literal while the text is read; it is stored
      // in MetaValue.
      case kwU_PARAMETER: {
        TNode argument = ParseParenthesised();
        Fold(argument);
        if (Failed()) return nullptr;
        if (argument == nullptr || argument->Operation != 'x' || argument->Value.ValueType != vkINTEGER) {
          Owner.AddErrorText("longint constant expected");
          return nullptr;
        }
        TNode node = MakeNode('P');
        node->MetaValue = static_cast<int32_t>(IntegerToInt64(argument->Value.IntegerValue));
        return node;
      }
      // DEFINED takes a quoted name or a bare word and keeps it as text on a 'D' node, so the name
      // need not be a known symbol.
      case kwU_DEFINED: {
        if (CurrentChar != '(') {
          Owner.AddError(19);
          return nullptr;
        }
        NextChar();
        SkipBlanks();
        std::string name;
        if (CurrentChar == '"' || CurrentChar == '\'') {
          ReadString();
          name = StringValue;
        } else if ((CurrentChar >= '@' && CurrentChar <= 'Z') || CurrentChar == '_' || CurrentChar == '$' ||
                   (CurrentChar >= 'a' && CurrentChar <= 'z')) {
          ReadWord(false);
          name = SymbolText;
        } else {
          Owner.AddErrorText("Identifier expeced");
          return nullptr;
        }
        SkipBlanks();
        if (Failed()) return nullptr;
        if (CurrentChar != ')') {
          Owner.AddError(19);
          return nullptr;
        }
        NextChar();
        TNode node = MakeNode('D');
        node->Value = MakeStringValue(name);
        return node;
      }
      default: break;
    }
    if (const int code = StringFunctionCode(index); code != 0) {
      TNode node = MakeNode('F');
      node->MetaValue = code;
      if (code != 3) {
        node->Left = ParseParenthesised();
        return node;
      }
      if (CurrentChar != '(') {
        Owner.AddError(19);
        return node;
      }
      NextChar();
      node->Left = ParseTernary();
      if (!AcceptChar(',')) {
        if (!Failed()) Owner.AddError(19);
        return node;
      }
      node->Right = ParseTernary();
      if (!AcceptChar(',')) {
        if (!Failed()) Owner.AddError(19);
        return node;
      }
      node->Extra = ParseTernary();
      if (!AcceptChar(')') && !Failed()) Owner.AddError(19);
      return node;
    }
    int bits = 0;
    if (const TIEEEFormat* format = FloatKeywordFormat(index, bits); format != nullptr) {
      const TIEEEFormat* saved = FloatFormat;
      // The float format is switched only while the argument is parsed, so number literals inside
      // it are read in that format.
      FloatFormat = format;
      TNode node = MakeNode('f', ParseParenthesised());
      FloatFormat = saved;
      node->MetaValue = bits;
      return node;
    }
    if (const int size = SizeKeywordBits(index); size != 0) {
      TNode node = MakeNode('t', ParseTernary());
      node->MetaValue = size;
      return node;
    }
    Owner.AddError(14);
    return nullptr;
  }
  if (kind == stREGISTER) {
    if (CurrentChar == ':') {
      NextChar();
      // A register followed by ':' must be in the range regES through regSEGR7; it becomes a '$'
      // node covering the rest of the expression.
      if (index < regES || index > regSEGR7) {
        Owner.AddError(35);
        return nullptr;
      }
      TNode node = MakeNode('$', ParseTernary());
      node->MetaValue = index;
      return node;
    }
    TNode node = MakeNode('r');
    node->MetaValue = index;
    return node;
  }
  if (kind == stUSER) {
    TUserSymbol* symbol = Owner.UserSymbols.Get(index);
    if (symbol == nullptr) {
      Owner.AddError(14);
      return nullptr;
    }
    // A user symbol of a macro kind cannot be an operand and gives error 27.
    if (symbol->Kind == 3 || symbol->Kind == skInlineMacro || symbol->Kind == skBlockMacro || symbol->Kind == 6) {
      Owner.AddError(27);
      return nullptr;
    }
    // An equate with a stored expression is expanded where it is used. Any parenthesised arguments
    // are parsed, the stored tree is cloned, and the clone's parameters are bound to the arguments
    // in order.
    if (symbol->Kind == skEquate && symbol->Expression != nullptr) {
      std::vector<TNode> arguments;
      if (CurrentChar == '(') {
        NextChar();
        SkipBlanks();
        if (CurrentChar != ')') {
          do {
            arguments.push_back(ParseTernary());
          } while (!Failed() && AcceptChar(','));
        }
        if (Failed()) return nullptr;
        if (!AcceptChar(')')) {
          Owner.AddErrorText("\")\" expected");
          return nullptr;
        }
      }
      TNode copy = symbol->Expression->Clone();
      std::vector<const TAssemblerExpression*> bound;
      for (const TNode& argument : arguments) bound.push_back(argument.get());
      copy->ReplaceParameters(bound);
      return copy;
    }
    // Any other user symbol becomes a 'v' node that refers to it by index and is resolved later.
    TNode node = MakeNode('v');
    node->MetaValue = index;
    return node;
  }
  Owner.AddError(14);
  return nullptr;
}
