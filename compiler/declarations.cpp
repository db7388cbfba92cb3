/*
 * Parses constant, variable and type declaration blocks into symbols and writes initial values as
 * assembler data directives. OstirParseType recurses through named, pointer, array, struct and
 * function types. Within a type block, a pointer to a name not yet declared is queued in a forward
 * list that OstirParseTypes resolves once the block ends. Uninitialised globals are reserved in
 * context.Bss; initialised ones are labelled in context.Data and filled by OstirEmitInitializer,
 * which recurses through arrays and structs. OstirSymbolOperand then turns a declared symbol into
 * a memory operand according to its storage class.
 */
#include "compiler/declarations.h"

#include <cstdio>
#include <cstring>

#include "compiler/expressions.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/messages.h"
#include "compiler/scopes.h"
#include "compiler/syntax_tree.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Gives lowercase hex zero-padded to the given width, e.g. Hex(0xAB, 4) gives "00ab". Wider values
// print more digits than asked, so callers mask the value first.
std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Case folding covers only ASCII a to z, which are raised by 32; every other byte must match
// exactly.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Builds the .public line for a global's label. In object mode it also attaches a quoted external
// name, looked up through the caller's map using PublicPrefix plus "GLOBALVARS_" plus the name.
std::string PublicLine(TOstirCompileContext& context, const std::string& name) {
  std::string line = ".public(" + context.SymbolPrefix + "GLOBALVARS$" + name;
  if (context.ObjectMode)
    line += "=\"" + OstirExternalName(context, context.PublicPrefix + "GLOBALVARS_" + name) + "\"";
  return line + ")";
}

// One line of identifiers separated by blanks.
std::vector<std::string> ReadNames(TOstirCompileContext& context) {
  std::vector<std::string> names;
  // Stops at the first token that is not an identifier, which the caller then checks; the result
  // is empty if the current token is not an identifier.
  while (context.Token == tkIDENT) {
    names.push_back(context.Text);
    OstirNextToken(context);
  }
  return names;
}

// Callers check after each addition, so a running total is rejected as soon as it passes
// OstirMaxDataSize.
void CheckSize(TOstirCompileContext& context, int64_t size) {
  if (size > OstirMaxDataSize) OstirErrorAtToken(context, "Data size too large");
}

// Parses the rest of STRUCT ... END. Members are laid out in declaration order, each at the sum of
// the sizes before it, with nothing added between them. For example, members of sizes 4, 1 and 4
// land at offsets 0, 4 and 5.
TDataType* ParseStruct(TOstirCompileContext& context, TLevel* level, TOstirForwardList* forwardList) {
  OstirNextToken(context);
  if (context.Token != tkNEWLINE) OstirErrorAtToken(context, "Newline expected");
  OstirSkipLineEnds(context);
  TDataType* type = OstirNewDataType(context, TTypeKind::Struct);
  int64_t size = 0;
  while (context.Token != tkEND) {
    if (context.Token != tkIDENT) OstirErrorAtToken(context, "Identifier expected");
    const std::vector<std::string> names = ReadNames(context);
    if (context.Token != tkAS) OstirErrorAtToken(context, "AS expected");
    OstirNextToken(context);
    TDataType* memberType = OstirParseType(context, level, forwardList);
    for (const std::string& name : names) {
      // The duplicate check is exact and case-sensitive, and it covers members from earlier lines
      // as well as earlier names on this line.
      for (TSymbol* member : type->Members)
        if (member->Name == name) OstirErrorAtToken(context, "Identifier \"" + name + "\" already defined");
      auto symbol = std::make_unique<TSymbol>();
      symbol->Name = name;
      symbol->Kind = TSymbolKind::Variable;
      symbol->Type = memberType;
      symbol->Offset = static_cast<int32_t>(size);
      type->Members.push_back(symbol.get());
      // AllSymbols owns the symbol, while Members holds only the raw pointer, so the context must
      // outlive the type.
      context.AllSymbols.push_back(std::move(symbol));
      size += OstirTypeSize(false, memberType);
      CheckSize(context, size);
    }
    // The last member line may run straight into END; every other line must end in a newline.
    if (context.Token == tkEND) break;
    if (context.Token != tkNEWLINE) OstirErrorAtToken(context, "END or newline expected");
    OstirSkipLineEnds(context);
  }
  OstirNextToken(context);
  type->Size = static_cast<int32_t>(size);
  // Each struct gets its own pointer type, whose target is the struct itself.
  type->PointerType = OstirNewDataType(context, TTypeKind::Pointer);
  type->PointerType->Target = type;
  return type;
}

// Parses ARRAY [count] OF type. The count must fold to an integer constant of at least 1. The
// total size is multiplied in 64 bits, so 100000 elements of 100000 bytes is caught by CheckSize
// rather than wrapping.
TDataType* ParseArray(TOstirCompileContext& context, TLevel* level, TOstirForwardList* forwardList) {
  OstirNextToken(context);
  if (context.Token != tkLBRA) OstirErrorAtToken(context, "[ expected");
  OstirNextToken(context);
  // LongInt is passed as the expected type, but the result is still checked to be an integer
  // constant.
  TNode* size = OstirParseExpression(context, level, context.Builtin.LongInt);
  if (!OstirIsConstant(size) || !size->Type || size->Type->Kind != TTypeKind::Integer)
    OstirErrorAtToken(context, "Integer value expected");
  const int32_t count = static_cast<int32_t>(size->IntValue());
  if (count < 1) OstirErrorAtToken(context, "Array size must be greater or equal 1");
  if (context.Token != tkRBRA) OstirErrorAtToken(context, "] expected");
  OstirNextToken(context);
  if (context.Token != tkOF) OstirErrorAtToken(context, "OF expected");
  OstirNextToken(context);
  TDataType* element = OstirParseType(context, level, forwardList);
  CheckSize(context, static_cast<int64_t>(count) * OstirTypeSize(false, element));
  TDataType* type = OstirNewDataType(context, TTypeKind::Array);
  type->Count = count;
  type->Element = element;
  return type;
}

// A bare POINTER yields the shared builtin pointer type; POINTER TO creates a new pointer type. A
// named target must be a type when found. If it is not found, it is queued when a forward list
// exists, and is an error otherwise.
TDataType* ParsePointer(TOstirCompileContext& context, TLevel* level, TOstirForwardList* forwardList) {
  OstirNextToken(context);
  if (context.Token != tkTO) return context.Builtin.Pointer;
  OstirNextToken(context);
  TDataType* type = OstirNewDataType(context, TTypeKind::Pointer);
  if (context.Token != tkIDENT) {
    type->Target = OstirParseType(context, level, forwardList);
    return type;
  }
  TSymbol* symbol = OstirFindSymbol(context, level, context.Text, false);
  if (symbol) {
    if (symbol->Kind != TSymbolKind::Type) OstirErrorAtToken(context, "Type expected");
    type->Target = symbol->Type;
  } else if (forwardList) {
    forwardList->emplace_back(context.Text, type);
  } else {
    OstirErrorAtToken(context, "Identifier \"" + context.Text + "\" not found");
  }
  // Consumes the identifier in both cases, whether it was resolved or queued.
  OstirNextToken(context);
  return type;
}

// Writes one scalar initial value. Integers and pointers keep only their low 1, 2 or 4 bytes (a
// pointer always takes 4), e.g. -1 into a 2-byte integer gives dw 0xffff. Booleans become a full
// word of ones or zeros. The remaining kinds take the float path, widened to double and written as
// 8 bytes or narrowed to single precision.
void EmitScalar(TOstirCompileContext& context, TLevel* level, TDataType* type) {
  TNode* value = OstirParseExpression(context, level, type);
  if (!OstirIsConstant(value)) OstirErrorAtLexer(context, "Incompatible constant value");
  const bool floatValue = value->Type && value->Type->Kind == TTypeKind::Float;
  std::vector<std::string>& data = context.Data;
  switch (type->Kind) {
    case TTypeKind::Integer:
    case TTypeKind::Pointer: {
      // A float would be read as 0 here; it needs an explicit conversion.
      if (floatValue) OstirErrorAtLexer(context, "Incompatible constant value");
      const uint64_t bits = static_cast<uint64_t>(OstirConstantAsInt64(value));
      const int32_t size = type->Kind == TTypeKind::Pointer ? 4 : type->Size;
      if (size == 1) data.push_back("db 0x" + Hex(bits & 0xFF, 2));
      else if (size == 2) data.push_back("dw 0x" + Hex(bits & 0xFFFF, 4));
      else data.push_back("dd 0x" + Hex(bits & 0xFFFFFFFF, 8));
      break;
    }
    case TTypeKind::Boolean:
      data.push_back(OstirConstantAsBoolean(value) ? "dd 0xffffffff" : "dd 0x00000000");
      break;
    default: {
      double number = 0;
      // A boolean counts as 1 when the low 32 bits of its value are nonzero; a pointer is read as
      // its signed low 32 bits.
      switch (value->Type ? value->Type->Kind : TTypeKind::None) {
        case TTypeKind::Float: number = value->FloatValue(); break;
        case TTypeKind::Integer: number = static_cast<double>(value->IntValue()); break;
        case TTypeKind::Boolean: number = static_cast<uint32_t>(value->Value) != 0 ? 1 : 0; break;
        case TTypeKind::Pointer: number = static_cast<int32_t>(value->Value); break;
        default: break;
      }
      if (type->Size == 8) {
        uint64_t bits;
        std::memcpy(&bits, &number, 8);
        data.push_back("dq 0x" + Hex(bits, 16));
      } else {
        const float single = static_cast<float>(number);
        uint32_t bits;
        std::memcpy(&bits, &single, 4);
        data.push_back("dd 0x" + Hex(bits, 8));
      }
      break;
    }
  }
}

// Requires the token, then skips it and any following line ends, so newlines may follow an opening
// parenthesis.
void SkipLineEndsAndExpect(TOstirCompileContext& context, TTokenKind kind) {
  if (context.Token != kind) OstirErrorAtToken(context, "Syntax error");
  OstirNextToken(context);
  OstirSkipLineEnds(context);
}

// Writes a parenthesised list with one value per element type, in order. Short lists are
// zero-filled up to totalSize, e.g. four 4-byte integers given two values emit two dd lines and
// then eight db 0. A trailing comma before ) is accepted, and an extra value fails at the final )
// check.
void EmitList(TOstirCompileContext& context, TLevel* level, const std::vector<TDataType*>& elements,
              int32_t totalSize) {
  SkipLineEndsAndExpect(context, tkLPAR);
  int64_t written = 0;
  size_t index = 0;
  while (index < elements.size() && context.Token != tkRPAR) {
    OstirEmitInitializer(context, level, elements[index]);
    written += OstirTypeSize(false, elements[index]);
    ++index;
    OstirSkipLineEnds(context);
    if (context.Token == tkCOMMA) {
      OstirNextToken(context);
      OstirSkipLineEnds(context);
    } else if (context.Token != tkRPAR) {
      OstirErrorAtToken(context, "Syntax error");
    }
  }
  for (int64_t i = written; i < totalSize; ++i) context.Data.push_back("db 0");
  if (context.Token != tkRPAR) OstirErrorAtToken(context, "Syntax error");
  OstirNextToken(context);
}

}  // namespace

// Returns the replacement from the first NAME=REPLACEMENT line whose left side matches the name,
// ignoring ASCII case. Lines without = are skipped. A match with nothing after = ends the search
// and keeps the name; without a map, the name is returned unchanged.
std::string OstirExternalName(const TOstirCompileContext& context, const std::string& name) {
  if (!context.ExternalNames) return name;
  for (const std::string& line : *context.ExternalNames) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || !EqualsIgnoringCase(line.substr(0, equals), name)) continue;
    if (equals + 1 < line.size()) return line.substr(equals + 1);
    break;
  }
  return name;
}

// Each line is NAMES = expression, and the expression must fold to a constant. A float keeps its
// size and double value; every other kind keeps the integer value. All names on the line share
// that value and type.
void OstirParseConstants(TOstirCompileContext& context, TLevel* level) {
  OstirNextToken(context);
  OstirSkipLineEnds(context);
  while (context.Token == tkIDENT) {
    const std::vector<std::string> names = ReadNames(context);
    if (context.Token != tkEQ) OstirErrorAtToken(context, "= expected");
    OstirNextToken(context);
    TNode* value = OstirParseExpression(context, level, context.Builtin.LongInt);
    if (!OstirIsConstant(value)) OstirErrorAtToken(context, "Constant value expected");
    TOstirConstantValue constant;
    // An untyped constant is recorded as an integer.
    constant.Kind = value->Type ? value->Type->Kind : TTypeKind::Integer;
    if (constant.Kind == TTypeKind::Float) {
      constant.FloatSize = value->Type->Size;
      constant.FloatValue = value->FloatValue();
    } else {
      constant.IntValue = value->IntValue();
    }
    for (const std::string& name : names) {
      if (OstirFindSymbol(context, level, name, true))
        OstirErrorAtToken(context, "Identifier \"" + name + "\" already defined");
      OstirDeclareConstant(context, level, name, constant, value->Type);
    }
    OstirExpectLineEnd(context);
  }
}

// Each line is a list of names, each optionally followed by [string], then AS type. An =
// initialiser is taken only when the line has exactly one name. global && !instance marks a symbol
// global; instance variables are declared here but get no storage.
void OstirParseVariables(TOstirCompileContext& context, TLevel* level, bool global, bool instance) {
  OstirNextToken(context);
  OstirSkipLineEnds(context);
  while (context.Token == tkIDENT) {
    std::vector<std::pair<std::string, std::string>> names;  // name, own label
    while (context.Token == tkIDENT) {
      names.emplace_back(context.Text, "");
      OstirNextToken(context);
      // The bracketed string is passed to OstirDeclareVariable as that name's label.
      if (context.Token != tkLBRA) continue;
      OstirNextToken(context);
      if (context.Token != tkSTRING) OstirErrorAtToken(context, "String constant expected");
      names.back().second = context.StringValue;
      OstirNextToken(context);
      if (context.Token != tkRBRA) OstirErrorAtToken(context, "] expected");
      OstirNextToken(context);
    }
    if (context.Token != tkAS) OstirErrorAtToken(context, "AS expected");
    OstirNextToken(context);
    TDataType* type = OstirParseType(context, level, nullptr);
    // With several names, an = is not consumed here and is left for OstirExpectLineEnd.
    const bool initialised = names.size() == 1 && context.Token == tkEQ;
    // The frame is not initialised on entry, so a local's initial value
    // would be silently lost (and it would claim a global label).
    if (initialised && !global && !instance)
      OstirErrorAtToken(context, "Local variables can't have an initial value");
    for (const auto& [name, label] : names) {
      if (OstirFindSymbol(context, level, name, true))
        OstirErrorAtToken(context, "Variable \"" + name + "\" already defined");
      OstirDeclareVariable(context, level, name, type, global && !instance, instance, false, 0, label);
      // Only uninitialised plain globals are reserved in Bss here; initialised ones get their
      // storage in Data below.
      if (!global || instance || initialised) continue;
      context.Bss.push_back(".align(4)");
      context.Bss.push_back(PublicLine(context, name));
      context.Bss.push_back(context.SymbolPrefix + "GLOBALVARS$" + name + ": resb " +
                            std::to_string(OstirTypeSize(false, type)));
      context.Bss.push_back("");
    }
    if (initialised) {
      // Skipping line ends after = lets the value start on a following line.
      OstirNextToken(context);
      OstirSkipLineEnds(context);
      const std::string& name = names.front().first;
      context.Data.push_back(".align(4)");
      context.Data.push_back(PublicLine(context, name));
      context.Data.push_back(context.SymbolPrefix + "GLOBALVARS$" + name + ":");
      OstirEmitInitializer(context, level, type);
      context.Data.push_back("");
    }
    OstirExpectLineEnd(context);
  }
}

// All names on a line are declared as one shared type object, which takes the first name. Forward
// pointers are resolved only after the whole block, so types in one block may refer to each other
// in either order. Any name that is still missing, is not a type, or is the referring pointer type
// itself causes an error.
void OstirParseTypes(TOstirCompileContext& context, TLevel* level) {
  OstirNextToken(context);
  OstirSkipLineEnds(context);
  TOstirForwardList forwardList;
  while (context.Token == tkIDENT) {
    const std::vector<std::string> names = ReadNames(context);
    for (const std::string& name : names)
      if (OstirFindSymbol(context, level, name, true))
        OstirErrorAtToken(context, "Type \"" + name + "\" already defined");
    if (context.Token != tkAS) OstirErrorAtToken(context, "AS expected");
    OstirNextToken(context);
    TDataType* type = OstirParseType(context, level, &forwardList);
    type->Name = names.front();
    for (const std::string& name : names) OstirDeclareType(context, level, name, type);
    OstirExpectLineEnd(context);
  }
  // An entry whose symbol is the referring pointer type itself, as in T AS POINTER TO T, stays in
  // the list and triggers the error below.
  std::erase_if(forwardList, [&](const std::pair<std::string, TDataType*>& entry) {
    TSymbol* symbol = OstirFindSymbol(context, level, entry.first, true);
    if (!symbol || symbol->Kind != TSymbolKind::Type || symbol->Type == entry.second) return false;
    entry.second->Target = symbol->Type;
    return true;
  });
  if (!forwardList.empty()) OstirErrorAtToken(context, "Unresolved forwarded pointer references");
}

// This is the recursive entry for every type expression, holding a TOstirNestingGuard limited by
// OstirMaxNesting across the nested calls. A named type returns the existing type object, so every
// use of the name shares it.
TDataType* OstirParseType(TOstirCompileContext& context, TLevel* level, TOstirForwardList* forwardList) {
  const TOstirNestingGuard guard(context, OstirMaxNesting);
  switch (context.Token) {
    case tkIDENT: {
      TSymbol* symbol = OstirFindSymbol(context, level, context.Text, false);
      if (!symbol) OstirErrorAtToken(context, "Identifier \"" + context.Text + "\" not found");
      if (symbol->Kind != TSymbolKind::Type) OstirErrorAtToken(context, "Type expected");
      OstirNextToken(context);
      return symbol->Type;
    }
    case tkPOINTER: return ParsePointer(context, level, forwardList);
    case tkARRAY: return ParseArray(context, level, forwardList);
    case tkSTRUCT: return ParseStruct(context, level, forwardList);
    case tkFUNCTION:
    case tkPROCEDURE: {
      // Function types reuse the header parser; the name outputs are discarded.
      std::string name, plainName, alias;
      return OstirParseFunctionHeader(context, level, name, plainName, alias, false, forwardList);
    }
    default:
      OstirErrorAtLexer(context, "POINTER, ARRAY, STRUCT, FUNCTION, PROCEDURE or identifier expected");
  }
}

// Arrays expand to one element type per slot and structs to their member types, both written
// through EmitList. Function, untyped and None types emit a single dd 0 without reading any
// tokens.
void OstirEmitInitializer(TOstirCompileContext& context, TLevel* level, TDataType* type) {
  const TOstirNestingGuard guard(context, OstirMaxNesting);
  switch (type->Kind) {
    case TTypeKind::Array:
      EmitList(context, level, std::vector<TDataType*>(type->Count, type->Element), OstirTypeSize(false, type));
      return;
    case TTypeKind::Struct: {
      std::vector<TDataType*> members;
      for (TSymbol* member : type->Members) members.push_back(member->Type);
      EmitList(context, level, members, type->Size);
      return;
    }
    case TTypeKind::Function:
    case TTypeKind::Untyped:
    case TTypeKind::None:
      context.Data.push_back("dd 0");
      return;
    default:
      EmitScalar(context, level, type);
      return;
  }
}

// Globals use their label, with an offset appended only when it is nonzero. Instance fields are
// based on esi and parameters on ebp at their offset. Locals sit below the frame at offset minus
// the owning level's LocalSize, e.g. offset 8 with LocalSize 16 gives [ebp-8].
void OstirSymbolOperand(TOstirCompileContext& context, const TSymbol* symbol, int32_t extraOffset, std::string& text) {
  auto based = [](const char* base, int32_t m) {
    std::string operand = "[";
    operand += base;
    if (m < 0) operand += "-" + std::to_string(-static_cast<int64_t>(m));
    if (m > 0) operand += "+" + std::to_string(m);
    operand += "]";
    return operand;
  };
  if (symbol->Global) {
    const std::string base =
        symbol->Label.empty() ? context.SymbolPrefix + "GLOBALVARS$" + symbol->Name : symbol->Label;
    if (extraOffset < 0)
      text = "[" + base + "-" + std::to_string(-static_cast<int64_t>(extraOffset)) + "]";
    else if (extraOffset > 0)
      text = "[" + base + "+" + std::to_string(extraOffset) + "]";
    else
      text = base;
  } else if (symbol->Instance) {
    text = based("esi", extraOffset + symbol->Offset);
  } else if (symbol->Parameter) {
    text = based("ebp", extraOffset + symbol->Offset);
  } else {
    // A local without an owning level is treated as having LocalSize 0.
    const int32_t localSize = symbol->Owner ? symbol->Owner->LocalSize : 0;
    text = based("ebp", extraOffset + symbol->Offset - localSize);
  }
}

std::string OstirSymbolOperand(TOstirCompileContext& context, const TSymbol* symbol, int32_t extraOffset) {
  std::string text;
  OstirSymbolOperand(context, symbol, extraOffset, text);
  return text;
}
