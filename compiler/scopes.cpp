/*
 * Creates, stores and looks up the compiler's data types and symbols, and lays out variables in
 * scope levels. The context's AllTypes and AllSymbols lists own every object made here, so the raw
 * pointers handed out live as long as the context. Symbols are kept under upper-case names in a
 * level's list. Lookup walks a level and then its parents, taking the first match. Declaring a
 * local or instance variable also gives it an offset from the level's running size.
 */
#include "compiler/scopes.h"

#include "compiler/messages.h"

namespace {

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Stores the name upper-cased, so "count" is kept as "COUNT". The new symbol is not yet in any
// level.
TSymbol* NewSymbol(TOstirCompileContext& context, const std::string& name, TSymbolKind kind, TDataType* type) {
  auto symbol = std::make_unique<TSymbol>();
  symbol->Name = UpperCase(name);
  symbol->Kind = kind;
  symbol->Type = type;
  context.AllSymbols.push_back(std::move(symbol));
  return context.AllSymbols.back().get();
}

// There is no duplicate check: a second symbol with the same name in one level goes after the
// first, and lookups keep finding the first.
TSymbol* AddToLevel(TLevel* level, TSymbol* symbol) {
  symbol->Owner = level;
  level->Symbols.push_back(symbol);
  return symbol;
}

int32_t RoundUp4(int32_t size) { return (size + 3) & ~3; }

// A running frame or instance size that would pass the data limit is a
// compile error rather than a wrapped offset.
int32_t Grow(TOstirCompileContext& context, int32_t& running, int32_t size) {
  // Rounds the size up to a multiple of 4 and returns the offset before growth: running 12 and
  // size 5 give offset 12 and leave running at 20. The sum is formed in 64 bits so the limit test
  // cannot overflow itself.
  const int32_t offset = running;
  const int64_t grown = static_cast<int64_t>(running) + RoundUp4(size);
  if (grown > OstirMaxDataSize) OstirErrorAtToken(context, "Data size too large");
  running = static_cast<int32_t>(grown);
  return offset;
}

TDataType* IntegerType(TOstirCompileContext& context, int32_t size, bool isSigned) {
  TDataType* type = OstirNewDataType(context, TTypeKind::Integer);
  type->Size = size;
  type->Signed = isSigned;
  return type;
}

}  // namespace

// Reinterprets the 64 stored bits as a double with no numeric conversion; SetFloat does the
// reverse.
double TAbstractSyntaxTreeNode::FloatValue() const {
  double v;
  static_assert(sizeof v == sizeof Value);
  __builtin_memcpy(&v, &Value, sizeof v);
  return v;
}

void TAbstractSyntaxTreeNode::SetFloat(double v) { __builtin_memcpy(&Value, &v, sizeof v); }

// Clears every field, Parent and the symbol list included; the symbols themselves stay owned by
// the context.
void OstirInitLevel(TLevel& level) { level = TLevel{}; }
void OstirDoneLevel(TLevel& level) { level = TLevel{}; }

TDataType* OstirNewDataType(TOstirCompileContext& context, TTypeKind kind) {
  auto type = std::make_unique<TDataType>();
  type->Kind = kind;
  context.AllTypes.push_back(std::move(type));
  return context.AllTypes.back().get();
}

// As an argument, an integer of any width takes 4 bytes. Arrays multiply the count by the
// element's own stored size, so 10 Words give 20 bytes whether or not they are an argument. A null
// type counts as 0.
int32_t OstirTypeSize(bool asArgument, const TDataType* type) {
  if (!type) return 0;
  switch (type->Kind) {
    case TTypeKind::Integer: return asArgument ? 4 : type->Size;
    case TTypeKind::Float:
    case TTypeKind::Struct: return type->Size;
    case TTypeKind::Array: return type->Count * OstirTypeSize(false, type->Element);
    case TTypeKind::Boolean:
    case TTypeKind::Pointer:
    case TTypeKind::Function:
    case TTypeKind::Untyped: return 4;
    case TTypeKind::None: return 0;
  }
  return 0;
}

// Compares the name exactly with the stored upper-case names, so callers must pass it upper-cased.
// With thisLevelOnly the parents are not searched. Returns null when nothing matches.
TSymbol* OstirFindSymbol(TOstirCompileContext&, TLevel* level, const std::string& name, bool thisLevelOnly) {
  for (; level; level = level->Parent) {
    for (TSymbol* symbol : level->Symbols)
      if (symbol->Name == name) return symbol;
    if (thisLevelOnly) break;
  }
  return nullptr;
}

TSymbol* OstirDeclareType(TOstirCompileContext& context, TLevel* level, const std::string& name, TDataType* type) {
  return AddToLevel(level, NewSymbol(context, name, TSymbolKind::Type, type));
}

TSymbol* OstirDeclareConstant(TOstirCompileContext& context, TLevel* level, const std::string& name,
                              const TOstirConstantValue& value, TDataType* type) {
  TSymbol* symbol = NewSymbol(context, name, TSymbolKind::Constant, type);
  symbol->Value = value;
  return AddToLevel(level, symbol);
}

TSymbol* OstirDeclareVariable(TOstirCompileContext& context, TLevel* level, const std::string& name, TDataType* type,
                              bool global, bool instance, bool parameter, int32_t parameterOffset,
                              const std::string& label) {
  TSymbol* symbol = NewSymbol(context, name, TSymbolKind::Variable, type);
  symbol->Global = global;
  symbol->Instance = instance;
  symbol->Parameter = parameter;
  symbol->Label = label;
  // Parameters take the caller's offset and globals keep offset 0, so neither grows a level. A
  // local Byte followed by a local LongInt get offsets 0 and 4, leaving LocalSize at 8.
  const int32_t size = OstirTypeSize(false, type);
  if (parameter)
    symbol->Offset = parameterOffset;
  else if (instance)
    symbol->Offset = Grow(context, level->InstanceSize, size);
  else if (!global)
    symbol->Offset = Grow(context, level->LocalSize, size);
  return AddToLevel(level, symbol);
}

TSymbol* OstirDeclareFunction(TOstirCompileContext& context, TLevel* level, const std::string& name,
                              const std::string& alias, TDataType* functionType) {
  TSymbol* symbol = NewSymbol(context, name, TSymbolKind::Function, functionType);
  symbol->Label = alias;
  return AddToLevel(level, symbol);
}

TSymbol* OstirDeclareMethod(TOstirCompileContext& context, TDataType* structType, const std::string& fullName,
                            const std::string& methodName, TDataType* functionType) {
  // Methods join no level, so Owner stays null. They sit only in the struct's Methods list, with
  // the upper-cased method name in ShortName.
  TSymbol* symbol = NewSymbol(context, fullName, TSymbolKind::Function, functionType);
  symbol->ShortName = UpperCase(methodName);
  structType->Methods.push_back(symbol);
  return symbol;
}

void OstirCreateBuiltins(TOstirCompileContext& context, TLevel* level) {
  TOstirBuiltinTypes& b = context.Builtin;
  // Several names below share one type object: "integer", "longint", "sint32" and "int32" are the
  // same LongInt type and compare equal by pointer.
  b.Byte = IntegerType(context, 1, false);
  b.Word = IntegerType(context, 2, false);
  b.LongWord = IntegerType(context, 4, false);
  b.ShortInt = IntegerType(context, 1, true);
  b.SmallInt = IntegerType(context, 2, true);
  b.LongInt = IntegerType(context, 4, true);
  b.Boolean = OstirNewDataType(context, TTypeKind::Boolean);
  b.Float = OstirNewDataType(context, TTypeKind::Float);
  b.Float->Size = 4;
  b.Double = OstirNewDataType(context, TTypeKind::Float);
  b.Double->Size = 8;
  b.Pointer = OstirNewDataType(context, TTypeKind::Pointer);
  b.Pointer->Target = OstirNewDataType(context, TTypeKind::Untyped);

  const std::pair<const char*, TDataType*> names[] = {
      {"byte", b.Byte},     {"word", b.Word},         {"longword", b.LongWord}, {"shortint", b.ShortInt},
      {"smallint", b.SmallInt}, {"longint", b.LongInt}, {"integer", b.LongInt}, {"uint8", b.Byte},
      {"uint16", b.Word},   {"uint32", b.LongWord},   {"sint8", b.ShortInt},    {"sint16", b.SmallInt},
      {"sint32", b.LongInt}, {"int8", b.ShortInt},    {"int16", b.SmallInt},    {"int32", b.LongInt},
      {"boolean", b.Boolean}, {"float", b.Float},     {"double", b.Double},     {"pointer", b.Pointer}};
  for (const auto& [name, type] : names) OstirDeclareType(context, level, name, type);

  // Computed in extended precision, stored as doubles. DEGTORAD and
  // RADTODEG are swapped against their names; stored sources rely on that.
  const long double pi = 3.14159265358979323846264338327950288L;
  const std::pair<const char*, long double> constants[] = {
      {"halfpi", pi * 0.5L}, {"pi", pi},         {"pi2", pi * 2.0L},
      {"twopi", pi * 2.0L},  {"degtorad", 180.0L / pi}, {"radtodeg", pi / 180.0L}};
  // Both "pi2" and "twopi" hold 2π. Each constant is an 8-byte Float of the Double type.
  for (const auto& [name, value] : constants) {
    TOstirConstantValue constant;
    constant.Kind = TTypeKind::Float;
    constant.FloatSize = 8;
    constant.FloatValue = static_cast<double>(value);
    OstirDeclareConstant(context, level, name, constant, b.Double);
  }
}
