/*
 * Parses expressions into typed syntax-tree nodes by recursive descent, then folds constants over
 * the finished tree. ParseLevel climbs five binary precedence tiers before handing off to
 * OstirParseUnary, which reaches ParsePrimary for literals, parentheses, casts, built-in functions
 * and identifiers. Identifiers naming variables go through ParseDesignator, which chains calls,
 * indexing, dereferences and struct member or method access, then wraps the chain in a value node.
 * OstirCheckBinaryTypes picks each binary node's result type and inserts conversions, and
 * OstirParseArguments builds the linked argument list for calls. Every routine reads the current
 * token from the shared context and advances it.
 */
#include "compiler/expressions.h"

#include "compiler/constant_folding.h"
#include "compiler/lexer.h"
#include "compiler/messages.h"
#include "compiler/scopes.h"
#include "compiler/syntax_tree.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// A null type or node maps to None, so callers can compare kinds without null checks.
TTypeKind KindOf(const TDataType* type) { return type ? type->Kind : TTypeKind::None; }
TTypeKind KindOf(const TNode* node) { return node ? KindOf(node->Type) : TTypeKind::None; }

// Reports a syntax error on a mismatch, then advances past the current token in either case.
void Expect(TOstirCompileContext& context, TTokenKind kind) {
  if (context.Token != kind) OstirErrorAtToken(context, "Syntax error");
  OstirNextToken(context);
}

// Matches a token only within the given tier and returns nkNone otherwise, which ends the loop in
// ParseLevel. For example, tkMINUS yields nkSubtract at tier 4 but nkNone at tier 1. Power shares
// tier 5 with multiplication, so it binds no tighter and groups left to right.
TNodeKind BinaryKind(TTokenKind token, int precedence) {
  switch (precedence) {
    case 1:
      if (token == tkAND) return nkAnd;
      if (token == tkOR) return nkOr;
      if (token == tkXOR) return nkXor;
      break;
    case 2:
      if (token == tkLT) return nkLess;
      if (token == tkGT) return nkGreater;
      if (token == tkLTEQ) return nkLessEqual;
      if (token == tkGTEQ) return nkGreaterEqual;
      if (token == tkEQ) return nkEqual;
      if (token == tkNEQ) return nkNotEqual;
      break;
    case 3:
      if (token == tkSHL) return nkShl;
      if (token == tkSAR) return nkSar;
      if (token == tkSHR) return nkShr;
      break;
    case 4:
      if (token == tkPLUS) return nkAdd;
      if (token == tkMINUS) return nkSubtract;
      break;
    case 5:
      if (token == tkMUL) return nkMultiply;
      if (token == tkDIV) return nkDivide;
      if (token == tkMOD) return nkModulo;
      if (token == tkPOWER) return nkPower;
      break;
    default:
      break;
  }
  return nkNone;
}

// Operand kinds each tier accepts. Booleans work only with logical and comparison operators,
// floats cannot be shifted, and tiers 4 and 5 accept integers, floats and pointers.
bool KindAllowed(int precedence, TTypeKind kind) {
  switch (precedence) {
    case 1: return kind == TTypeKind::Integer || kind == TTypeKind::Boolean || kind == TTypeKind::Pointer;
    case 2:
      return kind == TTypeKind::Integer || kind == TTypeKind::Boolean || kind == TTypeKind::Float ||
             kind == TTypeKind::Pointer;
    case 3: return kind == TTypeKind::Integer || kind == TTypeKind::Pointer;
    default: return kind == TTypeKind::Integer || kind == TTypeKind::Float || kind == TTypeKind::Pointer;
  }
}

// Each call handles one tier and recurses for tighter operands; above tier 5 it drops into unary
// parsing. The loop makes operators left-associative: "a - b - c" builds Subtract(Subtract(a, b),
// c).
TNode* ParseLevel(TOstirCompileContext& context, TLevel* level, TDataType* expected, int precedence) {
  if (precedence > 5) return OstirParseUnary(context, level, expected);
  TNode* left = ParseLevel(context, level, expected, precedence + 1);
  for (;;) {
    const TNodeKind kind = BinaryKind(context.Token, precedence);
    if (kind == nkNone) return left;
    TNode* node = OstirNewNodeAtToken(context, kind);
    OstirNextToken(context);
    // Skipping line ends after an operator lets an expression continue on the next line.
    OstirSkipLineEnds(context);
    TNode* right = ParseLevel(context, level, expected, precedence + 1);
    // Computed before any conversion is inserted; OstirCheckBinaryTypes reports "Incompatible
    // types" when this is false.
    const bool allowed = KindAllowed(precedence, KindOf(left)) && KindAllowed(precedence, KindOf(right));
    // Both power operands become Double, so the type check then sees two 8-byte floats and types
    // the node Double.
    if (kind == nkPower && allowed) {
      left = OstirConvertNode(context, left, context.Builtin.Double);
      right = OstirConvertNode(context, right, context.Builtin.Double);
    }
    node->Child(1) = left;
    node->Child(2) = right;
    // The check can replace both children and rewrites this call's expected, so operands after the
    // first operator at this tier are parsed expecting the node's type.
    OstirCheckBinaryTypes(context, node, expected, allowed);
    // Comparisons are forced to Boolean after the check, so expected keeps the operand type (for
    // example LongInt) rather than Boolean.
    if (kind >= nkLess && kind <= nkNotEqual) node->Type = context.Builtin.Boolean;
    left = node;
  }
}

// Size 4 or more gives the 32-bit types, size 2 the 16-bit ones, and any other size the 8-bit
// ones.
TDataType* IntegerTypeOf(TOstirCompileContext& context, int32_t size, bool isSigned) {
  const TOstirBuiltinTypes& b = context.Builtin;
  if (size >= 4) return isSigned ? b.LongInt : b.LongWord;
  if (size == 2) return isSigned ? b.SmallInt : b.Word;
  return isSigned ? b.ShortInt : b.Byte;
}

// Builds an address-of node with a fresh pointer type aimed at target, positioned where the
// operand is.
TNode* NewPointerTo(TOstirCompileContext& context, TNode* operand, TDataType* target) {
  TNode* node = OstirNewNode(context);
  node->Kind = nkAddressOf;
  node->Child(1) = operand;
  node->Type = OstirNewDataType(context, TTypeKind::Pointer);
  node->Type->Target = target;
  node->Line = operand->Line;
  node->Column = operand->Column;
  node->Position = operand->Position;
  return node;
}

// Marks the end of a designator chain as a read of its value; "@" in OstirParseUnary unwraps this
// node to take the designator's address instead.
TNode* WrapValue(TOstirCompileContext& context, TNode* designator) {
  TNode* node = OstirNewNode(context);
  node->Kind = nkValueOf;
  node->Child(1) = designator;
  node->Type = designator->Type;
  node->Line = designator->Line;
  node->Column = designator->Column;
  node->Position = designator->Position;
  return node;
}

// Called at the "(" token, since OstirParseArguments consumes it first. The call node keeps the
// function type; callers wrap it with WrapCallResult to get a result-typed node. self is passed
// only for method calls.
TNode* NewCall(TOstirCompileContext& context, TLevel* level, TSymbol* function, TNode* self) {
  TNode* call = OstirNewNodeAtToken(context, nkCall);
  call->Symbol = function;
  call->Type = function->Type;
  call->Child(2) = OstirParseArguments(context, level, function->Type, self);
  return call;
}

// The result type is the function type's Result, or null when the call carries no type.
TNode* WrapCallResult(TOstirCompileContext& context, TNode* call) {
  TNode* node = OstirNewNode(context);
  node->Kind = nkCallResult;
  node->Child(1) = call;
  node->Type = call->Type ? call->Type->Result : nullptr;
  node->Line = call->Line;
  node->Column = call->Column;
  node->Position = call->Position;
  return node;
}

// A function named without a call; its type is the function type itself.
TNode* FunctionReference(TOstirCompileContext& context, TSymbol* function) {
  TNode* node = OstirNewNodeAtToken(context, nkFunctionRef);
  node->Symbol = function;
  node->Type = function->Type;
  return node;
}

// Each suffix wraps the current node as Child(1) of a new node, so "a[i].x" becomes
// Member(Index(Variable a, i), x). Any other token ends the chain in a value node. A node with no
// type leaves the loop and is returned unwrapped.
TNode* ParseDesignator(TOstirCompileContext& context, TLevel* level, TSymbol* variable) {
  TNode* node = OstirNewNodeAtToken(context, nkVariable);
  node->Symbol = variable;
  node->Type = variable->Type;
  OstirNextToken(context);
  while (node->Type) {
    const TTypeKind kind = node->Type->Kind;
    switch (context.Token) {
      case tkLPAR: {
        if (kind != TTypeKind::Function)
          OstirErrorAtToken(context, "Function/Procedure-call from/to non-function/non-procedure is not allowed");
        TNode* call = OstirNewNodeAtToken(context, nkCall);
        call->Child(1) = node;
        call->Child(2) = OstirParseArguments(context, level, node->Type, nullptr);
        // Unlike NewCall, this call through a function-typed variable is typed directly with the
        // function's result.
        call->Type = node->Type->Result;
        node = call;
        continue;
      }
      case tkLBRA: {
        if (kind != TTypeKind::Array) OstirErrorAtToken(context, "Array-index-access from/to non-array is not allowed");
        TNode* index = OstirNewNodeAtToken(context, nkIndex);
        OstirNextToken(context);
        index->Child(1) = node;
        // Index expressions are parsed expecting LongInt.
        index->Child(2) = OstirParseExpression(context, level, context.Builtin.LongInt);
        index->Type = node->Type->Element;
        Expect(context, tkRBRA);
        node = index;
        continue;
      }
      case tkFROM: {
        if (kind != TTypeKind::Pointer) OstirErrorAtToken(context, "Dereference from/to non-pointer is not allowed");
        TNode* dereference = OstirNewNodeAtToken(context, nkDereference);
        OstirNextToken(context);
        dereference->Child(1) = node;
        dereference->Type = node->Type->Target;
        node = dereference;
        continue;
      }
      case tkDOT: {
        if (kind != TTypeKind::Struct) OstirErrorAtToken(context, "Struct-field-access from/to non-struct is not allowed");
        OstirNextToken(context);
        if (context.Token != tkIDENT) OstirErrorAtToken(context, "Syntax error");
        TDataType* structType = node->Type;
        // Methods are searched by ShortName before members are searched by Name. A matching method
        // returns at once, so no further suffixes follow a method access.
        for (TSymbol* method : structType->Methods) {
          if (method->ShortName != context.Text) continue;
          OstirNextToken(context);
          // Without "(" the method is referenced rather than called, and no self pointer is built.
          if (context.Token != tkLPAR) return FunctionReference(context, method);
          // The self pointer is the struct designator's address, retyped to the struct's shared
          // pointer type instead of the fresh one NewPointerTo made.
          TNode* self = NewPointerTo(context, node, structType);
          self->Type = structType->PointerType;
          TNode* call = NewCall(context, level, method, self);
          // Methods without a result type return the bare call node.
          return method->Type->Result ? WrapCallResult(context, call) : call;
        }
        TSymbol* member = nullptr;
        for (TSymbol* candidate : structType->Members)
          if (candidate->Name == context.Text) {
            member = candidate;
            break;
          }
        if (!member) OstirErrorAtToken(context, "Struct member \"" + context.Text + "\" not defined");
        TNode* access = OstirNewNodeAtToken(context, nkMember);
        OstirNextToken(context);
        access->Child(1) = node;
        access->Symbol = member;
        access->Type = member->Type;
        node = access;
        continue;
      }
      default:
        return WrapValue(context, node);
    }
  }
  return node;
}

// "(" expression ")" of a built-in function or a cast.
TNode* ParenthesisedArgument(TOstirCompileContext& context, TLevel* level, TDataType* expected) {
  // Also used by ParsePrimary for a plain parenthesised subexpression, passing the caller's
  // expected type through.
  Expect(context, tkLPAR);
  TNode* argument = OstirParseExpression(context, level, expected);
  Expect(context, tkRPAR);
  return argument;
}

// Tokens that name built-in functions; nkNone makes ParsePrimary report a syntax error.
TNodeKind BuiltinKind(TTokenKind token) {
  switch (token) {
    case tkARCTAN: return nkArcTan;
    case tkARCTAN2: return nkArcTan2;
    case tkTAN: return nkTan;
    case tkSIN: return nkSin;
    case tkCOS: return nkCos;
    case tkSQRT: return nkSqrt;
    case tkSQR: return nkSqr;
    case tkSIZEOF: return nkSizeOf;
    case tkEXP: return nkExp;
    case tkLN: return nkLn;
    case tkFRAC: return nkFrac;
    case tkABS: return nkAbs;
    case tkTRUNC: return nkTrunc;
    case tkROUND: return nkRound;
    case tkCEIL: return nkCeil;
    case tkFLOOR: return nkFloor;
    default: return nkNone;
  }
}

// Entered on the built-in's name token. The node is created there and the name is consumed before
// the argument list is read.
TNode* ParseBuiltinFunction(TOstirCompileContext& context, TLevel* level, TDataType* expected, TNodeKind kind) {
  TOstirBuiltinTypes& builtin = context.Builtin;
  TNode* node = OstirNewNodeAtToken(context, kind);
  OstirNextToken(context);
  switch (kind) {
    case nkArcTan2: {
      Expect(context, tkLPAR);
      // Both arguments are converted to Double, and the result is Double.
      node->Child(1) = OstirConvertNode(context, OstirParseExpression(context, level, builtin.Double), builtin.Double);
      Expect(context, tkCOMMA);
      node->Child(2) = OstirConvertNode(context, OstirParseExpression(context, level, builtin.Double), builtin.Double);
      Expect(context, tkRPAR);
      node->Type = builtin.Double;
      return node;
    }
    case nkSqr:
    case nkAbs:
      // Sqr parses with the caller's expected type and Abs with LongInt. Either way the node takes
      // its argument's type and no conversion is added.
      node->Child(1) = ParenthesisedArgument(context, level, kind == nkSqr ? expected : builtin.LongInt);
      node->Type = node->Child(1) ? node->Child(1)->Type : nullptr;
      return node;
    case nkTrunc:
    case nkRound:
    case nkCeil:
    case nkFloor: {
      TNode* argument = ParenthesisedArgument(context, level, builtin.Double);
      // An argument whose type is exactly LongInt or Pointer is returned as is, with no rounding
      // node: "ROUND(n)" for a LongInt n yields just n. Any other argument is converted to Double
      // and the result is typed LongInt.
      if (argument && (argument->Type == builtin.LongInt || argument->Type == builtin.Pointer)) return argument;
      node->Child(1) = OstirConvertNode(context, argument, builtin.Double);
      node->Type = builtin.LongInt;
      return node;
    }
    case nkSizeOf: {
      Expect(context, tkLPAR);
      node->Type = builtin.LongInt;
      // The pointer keyword becomes the constant 4.
      if (context.Token == tkPOINTER) {
        OstirNextToken(context);
        node->Kind = nkConstant;
        node->SetInt(4);
      } else if (context.Token == tkIDENT && OstirFindSymbol(context, level, context.Text, false) &&
                 OstirFindSymbol(context, level, context.Text, false)->Kind == TSymbolKind::Type) {
        node->Kind = nkConstant;
        node->SetInt(OstirTypeSize(false, OstirFindSymbol(context, level, context.Text, false)->Type));
        OstirNextToken(context);
      } else {
        // Otherwise the node stays nkSizeOf with the parsed expression as its child, typed
        // LongInt.
        node->Child(1) = OstirParseExpression(context, level, builtin.LongInt);
      }
      Expect(context, tkRPAR);
      return node;
    }
    default:
      // The remaining built-ins take one argument converted to Double and return Double.
      node->Child(1) = OstirConvertNode(context, ParenthesisedArgument(context, level, builtin.Double), builtin.Double);
      node->Type = builtin.Double;
      return node;
  }
}

// Created at the current token; the caller still has to advance past it.
TNode* ConstantNode(TOstirCompileContext& context, TDataType* type) {
  TNode* node = OstirNewNodeAtToken(context, nkConstant);
  node->Type = type;
  return node;
}

// Dispatches on what the identifier names. A type name followed by "(expr)" is a cast that
// converts the expression to that type.
TNode* ParseIdentifier(TOstirCompileContext& context, TLevel* level) {
  TSymbol* symbol = OstirFindSymbol(context, level, context.Text, false);
  if (!symbol) OstirErrorAtToken(context, "Identifier \"" + context.Text + "\" not defined");
  TOstirBuiltinTypes& builtin = context.Builtin;
  switch (symbol->Kind) {
    case TSymbolKind::Type: {
      OstirNextToken(context);
      return OstirConvertNode(context, ParenthesisedArgument(context, level, symbol->Type), symbol->Type);
    }
    case TSymbolKind::Constant: {
      const TOstirConstantValue& value = symbol->Value;
      TNode* node = ConstantNode(context, nullptr);
      switch (value.Kind) {
        case TTypeKind::Float:
          // Float constants take Float when FloatSize is 4 and Double otherwise; any kind not
          // listed becomes LongInt.
          node->Type = value.FloatSize == 4 ? builtin.Float : builtin.Double;
          node->SetFloat(value.FloatValue);
          break;
        case TTypeKind::Boolean: node->Type = builtin.Boolean; node->SetInt(value.IntValue); break;
        case TTypeKind::Pointer: node->Type = builtin.Pointer; node->SetInt(value.IntValue); break;
        default: node->Type = builtin.LongInt; node->SetInt(value.IntValue); break;
      }
      OstirNextToken(context);
      return node;
    }
    case TSymbolKind::Function: {
      TNode* reference = FunctionReference(context, symbol);
      OstirNextToken(context);
      // A function name without "(" yields a reference, which "@" can take the address of.
      if (context.Token != tkLPAR) return reference;
      TNode* call = NewCall(context, level, symbol, nullptr);
      // NewCall positioned the node at "(", so it is moved back to the function name for
      // diagnostics.
      call->Line = reference->Line;
      call->Column = reference->Column;
      call->Position = reference->Position;
      return WrapCallResult(context, call);
    }
    default:
      // Variables and other symbol kinds are parsed as designators.
      return ParseDesignator(context, level, symbol);
  }
}

// Literal cases break so the shared advance at the end consumes their token. The other cases
// return early because they advance themselves.
TNode* ParsePrimary(TOstirCompileContext& context, TLevel* level, TDataType* expected) {
  TOstirBuiltinTypes& builtin = context.Builtin;
  TNode* node = nullptr;
  switch (context.Token) {
    case tkINT:
      node = ConstantNode(context, builtin.LongInt);
      node->SetInt(context.IntValue);
      break;
    case tkBOOL:
      node = ConstantNode(context, builtin.Boolean);
      node->SetInt(context.IntValue);
      break;
    case tkFLOAT:
    case tkDOUBLE:
      node = ConstantNode(context, context.Token == tkFLOAT ? builtin.Float : builtin.Double);
      node->SetFloat(context.FloatValue);
      break;
    case tkNULL:
      // null is a Pointer constant with no value set on the node.
      node = ConstantNode(context, builtin.Pointer);
      break;
    case tkLPAR:
      return ParenthesisedArgument(context, level, expected);
    case tkPOINTER:
      OstirNextToken(context);
      // "pointer(expr)" converts the expression to the built-in Pointer type.
      return OstirConvertNode(context, ParenthesisedArgument(context, level, builtin.Pointer), builtin.Pointer);
    case tkIDENT:
      return ParseIdentifier(context, level);
    default: {
      const TNodeKind kind = BuiltinKind(context.Token);
      if (kind == nkNone) OstirErrorAtToken(context, "Syntax error");
      return ParseBuiltinFunction(context, level, expected, kind);
    }
  }
  OstirNextToken(context);
  return node;
}

}  // namespace

TAbstractSyntaxTreeNode* OstirParseUnary(TOstirCompileContext& context, TLevel* level, TDataType* expected) {
  // The guard stays in scope for the whole call, so each nested unary or parenthesised operand
  // counts toward OstirMaxNesting.
  const TOstirNestingGuard guard(context, OstirMaxNesting);
  switch (context.Token) {
    case tkNOT:
    case tkMINUS: {
      TNode* node = OstirNewNodeAtToken(context, context.Token == tkNOT ? nkNot : nkNegate);
      OstirNextToken(context);
      // NOT and minus recurse into unary, so "- - x" nests, and each takes its operand's type.
      node->Child(1) = OstirParseUnary(context, level, expected);
      node->Type = node->Child(1) ? node->Child(1)->Type : nullptr;
      return node;
    }
    case tkAT: {
      OstirNextToken(context);
      TNode* operand = ParsePrimary(context, level, expected);
      // Only a designator value or a function reference can have its address taken. For a value,
      // the wrapper is dropped and the pointer targets the designator's type. Anything else is a
      // syntax error.
      if (operand && operand->Kind == nkValueOf) return NewPointerTo(context, operand->Child(1), operand->Type);
      if (operand && operand->Kind == nkFunctionRef) return NewPointerTo(context, operand, operand->Type);
      OstirErrorAtToken(context, "Syntax error");
    }
    default:
      return ParsePrimary(context, level, expected);
  }
}

TAbstractSyntaxTreeNode* OstirParseExpression(TOstirCompileContext& context, TLevel* level, TDataType* expected) {
  // Parsing starts at tier 1. Nested expressions such as indices and arguments go through here
  // too, so they are folded on their own.
  TNode* node = ParseLevel(context, level, expected, 1);
  OstirFoldConstants(context, level, node);
  return node;
}

// Sets the binary node's type from its operand kinds and inserts conversions, then stores that
// type into the caller's expected.
void OstirCheckBinaryTypes(TOstirCompileContext& context, TAbstractSyntaxTreeNode* node, TDataType*& expected,
                           bool allowed) {
  // The error is reported, but the type rules below still run.
  if (!allowed) OstirSyntaxError(context, "Incompatible types", node->Line, node->Column);
  TNode*& left = node->Child(1);
  TNode*& right = node->Child(2);
  const TTypeKind a = KindOf(left);
  const TTypeKind b = KindOf(right);
  TOstirBuiltinTypes& builtin = context.Builtin;
  // When a pointer is expected, every operand is converted to that pointer type; integers go
  // through LongInt first. In "p + 1", for example, 1 becomes LongInt and then the pointer type.
  if (KindOf(expected) == TTypeKind::Pointer) {
    node->Type = expected;
    for (TNode** operand : {&left, &right}) {
      const TTypeKind kind = KindOf(*operand);
      if (kind == TTypeKind::Integer)
        *operand = OstirConvertNode(context, OstirConvertNode(context, *operand, builtin.LongInt), expected);
      else if (kind == TTypeKind::Pointer)
        *operand = OstirConvertNode(context, *operand, expected);
      else
        OstirSyntaxError(context, "Incompatible types", node->Line, node->Column);
    }
  } else if (a == TTypeKind::Integer && b == TTypeKind::Integer) {
    // Uses the wider size and is signed if either side is. Byte with ShortInt gives ShortInt, and
    // Word with LongInt gives LongInt.
    node->Type = IntegerTypeOf(context, std::max(left->Type->Size, right->Type->Size),
                               left->Type->Signed || right->Type->Signed);
  } else if (a == TTypeKind::Integer && b == TTypeKind::Float) {
    node->Type = right->Type;
    // The integer side is converted to the float operand's type, which the node also takes.
    left = OstirConvertNode(context, left, right->Type);
  } else if (a == TTypeKind::Float && b == TTypeKind::Integer) {
    node->Type = left->Type;
    right = OstirConvertNode(context, right, left->Type);
  } else if (a == TTypeKind::Float && b == TTypeKind::Float) {
    // Double if either float is 8 bytes, otherwise Float.
    node->Type = (left->Type->Size == 8 || right->Type->Size == 8) ? builtin.Double : builtin.Float;
  } else if (a == TTypeKind::Boolean && b == TTypeKind::Boolean) {
    node->Type = builtin.Boolean;
  } else if (a == TTypeKind::Pointer && b == TTypeKind::Pointer) {
    // Two pointers take the left operand's type.
    node->Type = left->Type;
  } else {
    OstirSyntaxError(context, "Incompatible types", node->Line, node->Column);
  }
  expected = node->Type;
}

// Identical non-null types always match. Otherwise kinds decide: integers of any width match each
// other, floats accept integers, and pointers accept integers. A null target always fails.
void OstirCheckAssignable(TOstirCompileContext& context, TDataType* target, TDataType* value, int32_t line,
                          int32_t column) {
  const TTypeKind t = KindOf(target);
  const TTypeKind v = KindOf(value);
  const bool ok = (target && target == value) || (t == TTypeKind::Integer && v == TTypeKind::Integer) ||
                  (t == TTypeKind::Boolean && v == TTypeKind::Boolean) ||
                  (t == TTypeKind::Float && (v == TTypeKind::Integer || v == TTypeKind::Float)) ||
                  (t == TTypeKind::Pointer && (v == TTypeKind::Integer || v == TTypeKind::Pointer));
  if (!ok) OstirSyntaxError(context, "Incompatible types", line, column);
}

// Consumes the "(" and returns the first argument node, or null when there are none. Arguments are
// chained through Child(1); each one's Child(2) holds its value converted to the parameter type.
TAbstractSyntaxTreeNode* OstirParseArguments(TOstirCompileContext& context, TLevel* level, TDataType* functionType,
                                             TAbstractSyntaxTreeNode* self) {
  OstirNextToken(context);
  const std::vector<TSymbol*>& parameters = functionType->Parameters;
  size_t next = 0;
  TNode* first = nullptr;
  TNode* last = nullptr;
  auto append = [&](TNode* value, TSymbol* parameter) {
    // The error position is the lexer's current position, not the argument's.
    OstirCheckAssignable(context, parameter->Type, value ? value->Type : nullptr, context.Line, context.Column);
    TNode* argument = OstirNewNode(context);
    argument->Kind = nkArgument;
    argument->Child(2) = OstirConvertNode(context, value, parameter->Type);
    argument->Type = parameter->Type;
    argument->Line = value->Line;
    argument->Column = value->Column;
    argument->Position = value->Position;
    (last ? last->Child(1) : first) = argument;
    last = argument;
  };
  // For methods, self fills the first parameter before any written argument is read.
  if (functionType->MethodOf && next < parameters.size()) append(self, parameters[next++]);
  while (next < parameters.size() && context.Token != tkRPAR && context.Token != tkEOF) {
    TSymbol* parameter = parameters[next++];
    append(OstirParseExpression(context, level, parameter->Type), parameter);
    // After the last parameter a comma means too many arguments. Before it, any token other than a
    // comma means too few: "f(a)" for a two-parameter f fails here at ")".
    if (next == parameters.size()) {
      if (context.Token == tkCOMMA) OstirErrorAtLexer(context, "Too many function arguments");
      break;
    }
    if (context.Token != tkCOMMA) OstirErrorAtLexer(context, "Too few function arguments");
    OstirNextToken(context);
    OstirSkipLineEnds(context);
  }
  Expect(context, tkRPAR);
  // Catches "f()" for a function that takes parameters, since the loop never ran.
  if (next < parameters.size()) OstirErrorAtLexer(context, "Too few function arguments");
  return first;
}
