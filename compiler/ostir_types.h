// Records shared by every stage of the Ostir compiler: tokens, data types,
// symbols, scope levels, syntax-tree nodes and the per-call compile context.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

enum TTokenKind : uint8_t {
  tkNONE, tkEOF, tkIDENT, tkINT, tkBOOL, tkFLOAT, tkDOUBLE, tkPTR, tkSTRING, tkASM,
  tkEND, tkTYPE, tkSTRUCT, tkVARIABLE, tkINSTANCE, tkCONSTANT, tkAS, tkFOR, tkDOWN, tkTO,
  tkSTEP, tkFUNCTION, tkPROCEDURE, tkCODE, tkIF, tkTHEN, tkELSE, tkWHILE, tkDO, tkREPEAT,
  tkUNTIL, tkBREAK, tkCONTINUE, tkPOINTER, tkARRAY, tkOF, tkFALSE, tkTRUE, tkNULL, tkAND,
  tkOR, tkXOR, tkNOT, tkSHL, tkSAR, tkSHR, tkEXTERNAL, tkEXIT, tkARCTAN, tkARCTAN2,
  tkTAN, tkSIN, tkCOS, tkSQRT, tkSQR, tkSIZEOF, tkEXP, tkLN, tkFRAC, tkABS,
  tkTRUNC, tkROUND, tkCEIL, tkFLOOR, tkLPAR, tkRPAR, tkLBRA, tkRBRA, tkMUL, tkDIV,
  tkMOD, tkPOWER, tkPLUS, tkMINUS, tkCOLON, tkDOT, tkNEWLINE, tkLT, tkLTEQ, tkEQ,
  tkNEQ, tkGT, tkGTEQ, tkAT, tkFROM, tkQUESTION, tkCOMMA
};
inline constexpr int OstirTokenKindCount = tkCOMMA + 1;
static_assert(OstirTokenKindCount == 87);

enum class TTypeKind : uint8_t { None, Integer, Boolean, Float, Pointer, Array, Struct, Function, Untyped };
enum class TSymbolKind : uint8_t { None, Type, Constant, Variable, Function };

// Node kinds; the numbers are part of the tree's contract with the generator.
enum TNodeKind : uint8_t {
  nkNone, nkConstant, nkFunctionRef, nkCallResult, nkCall, nkArgument, nkValueOf, nkAddressOf,
  nkVariable, nkDereference, nkIndex, nkMember, nkConversion, nkNegate, nkAdd, nkSubtract,
  nkMultiply, nkDivide, nkModulo, nkPower, nkLess, nkGreater, nkLessEqual, nkGreaterEqual,
  nkEqual, nkNotEqual, nkAnd, nkOr, nkXor, nkNot, nkShl, nkSar, nkShr, nkArcTan, nkArcTan2,
  nkTan, nkSin, nkCos, nkSqrt, nkSqr, nkSizeOf, nkExp, nkLn, nkFrac, nkAbs, nkTrunc, nkRound,
  nkCeil, nkFloor, nkLineMarker, nkAsm, nkBreak, nkContinue, nkExit, nkBlock, nkIf, nkFor,
  nkWhile, nkRepeat, nkAssign
};
static_assert(nkFloor == 48 && nkAssign == 59);

struct TSymbol;

struct TDataType {
  std::string Name;
  TTypeKind Kind = TTypeKind::None;
  int32_t Size = 0;            // integer, float, struct: bytes
  bool Signed = false;         // integer
  int32_t Count = 0;           // array: element count
  TDataType* Element = nullptr;      // array
  TDataType* Target = nullptr;       // pointer (nil until a forward reference resolves)
  TDataType* PointerType = nullptr;  // struct: the pointer-to-this-struct type
  std::vector<TSymbol*> Members;     // struct
  std::vector<TSymbol*> Methods;     // struct
  std::vector<TSymbol*> Parameters;  // function
  int32_t ArgumentBytes = 0;         // function
  TDataType* MethodOf = nullptr;     // function: the struct whose method it is
  TDataType* Result = nullptr;       // function: nil for a procedure
};

struct TOstirConstantValue {
  TTypeKind Kind = TTypeKind::None;  // Integer, Boolean, Float or Pointer
  int64_t IntValue = 0;
  int32_t FloatSize = 0;
  double FloatValue = 0;
};

struct TLevel;

struct TSymbol {
  TLevel* Owner = nullptr;
  std::string Name;
  std::string ShortName;
  std::string Label;
  TDataType* Type = nullptr;
  TSymbolKind Kind = TSymbolKind::None;
  int32_t Offset = 0;
  TOstirConstantValue Value;
  bool Global = false;
  bool Instance = false;
  bool Parameter = false;
};

struct TLevel {
  TLevel* Parent = nullptr;
  std::vector<TSymbol*> Symbols;
  int32_t LocalSize = 0;
  int32_t InstanceSize = 0;
};

struct TAbstractSyntaxTreeNode {
  TNodeKind Kind = nkNone;
  std::array<TAbstractSyntaxTreeNode*, 9> Children{};
  TAbstractSyntaxTreeNode* Previous = nullptr;
  TAbstractSyntaxTreeNode* Next = nullptr;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t Position = 0;
  int32_t Extra = 0;
  std::string Text;
  TDataType* Type = nullptr;
  TSymbol* Symbol = nullptr;
  uint64_t Value = 0;  // int64 or the bits of a double

  // Children are numbered from 1, as the generator refers to them.
  TAbstractSyntaxTreeNode*& Child(int n) { return Children[n - 1]; }
  TAbstractSyntaxTreeNode* Child(int n) const { return Children[n - 1]; }
  int64_t IntValue() const { return static_cast<int64_t>(Value); }
  double FloatValue() const;
  void SetInt(int64_t v) { Value = static_cast<uint64_t>(v); }
  void SetFloat(double v);
};

class EOstirSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TOstirBuiltinTypes {
  TDataType* Byte = nullptr;
  TDataType* Word = nullptr;
  TDataType* LongWord = nullptr;
  TDataType* ShortInt = nullptr;
  TDataType* SmallInt = nullptr;
  TDataType* LongInt = nullptr;
  TDataType* Boolean = nullptr;
  TDataType* Float = nullptr;
  TDataType* Double = nullptr;
  TDataType* Pointer = nullptr;
  bool Contains(const TDataType* type) const {
    return type == Byte || type == Word || type == LongWord || type == ShortInt || type == SmallInt ||
           type == LongInt || type == Boolean || type == Float || type == Double || type == Pointer;
  }
};

struct TOstirCompileContext {
  // Source and lexer position (Position is 1-based).
  std::string_view Source;
  int32_t Position = 1;
  int32_t Length = 0;
  int32_t Line = 1;
  int32_t Column = 0;

  // Current token.
  TTokenKind Token = tkEOF;
  int32_t TokenLine = 1;
  int32_t TokenColumn = 0;
  int32_t TokenPosition = 0;
  std::string StringValue;
  int64_t IntValue = 0;
  double FloatValue = 0;
  std::string Text;
  int32_t LastMarkerLine = 0;
  // Recursion depth of the parser and the folder, bounded so that hostile
  // sources end in a message rather than a stack overflow.
  int32_t NestingDepth = 0;

  std::array<std::string, OstirTokenKindCount> KeywordNames;
  std::map<std::string, TTokenKind> Keywords;  // lower-case word -> kind

  TLevel GlobalLevel;
  std::vector<std::unique_ptr<TDataType>> AllTypes;
  std::vector<std::unique_ptr<TSymbol>> AllSymbols;
  TOstirBuiltinTypes Builtin;

  std::vector<std::unique_ptr<TAbstractSyntaxTreeNode>> Nodes;

  std::vector<std::string> Code;
  std::vector<std::string> Data;
  std::vector<std::string> Bss;
  std::vector<std::string> PoolLines;
  std::vector<int64_t> PoolValues;
  std::vector<int32_t> PoolSizes;

  std::string SymbolPrefix;
  std::string PublicPrefix;
  std::string CommentPrefix = "//";

  bool ObjectMode = false;
  const std::vector<std::string>* ExternalNames = nullptr;

  // Code generation: values pushed on the x87 stack by the expression being
  // generated; whether float intermediates may stay on the x87 stack (off
  // for good after the first call or overflow); the running label number;
  // the jump targets of the innermost loop; whether EDI was written since
  // the flag was last cleared.
  int32_t FPUDepth = 0;
  bool FastMode = true;
  int32_t LabelCounter = 0;
  std::string BreakTarget;
  std::string ContinueTarget;
  bool EdiInUse = false;
};
