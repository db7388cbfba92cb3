/*
 * Folds constant subtrees of a typed syntax tree in place. OstirFoldConstants recurses into both
 * children before the node itself, under a nesting guard. FoldNode then rewrites a node whose
 * operands are constants into an nkConstant leaf, choosing integer, float, mixed or Boolean
 * folding by the operands' kinds. Float work runs through the x87 helpers inside a
 * TFloatFaultCheck, which turns a division by zero, an overflow or an invalid operation into a
 * compile error. Every integer result is finally cut to the width of its type.
 */
#include "compiler/constant_folding.h"

#include <cfenv>

#include "compiler/messages.h"
#include "compiler/scopes.h"
#include "compiler/syntax_tree.h"
#include "compiler/x87_math.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Gives None for a null or untyped node, so the Is*Const tests need no null checks of their own.
TTypeKind KindOf(const TNode* node) { return node && node->Type ? node->Type->Kind : TTypeKind::None; }
bool IsIntConst(const TNode* node) { return OstirIsConstant(node) && KindOf(node) == TTypeKind::Integer; }
bool IsFloatConst(const TNode* node) { return OstirIsConstant(node) && KindOf(node) == TTypeKind::Float; }
bool IsSigned(const TNode* node) { return node->Type->Signed; }
// Rounds a constant to single precision. The trunc, round, mod, power and several transcendental
// helpers receive this rounded value rather than the full double.
float Single(const TNode* node) { return static_cast<float>(node->FloatValue()); }

// Cuts a value to an integer type's width and extends it back to 64 bits.
int64_t Normalise(const TDataType* type, int64_t value) {
  switch (type->Size) {
    case 1: return type->Signed ? static_cast<int8_t>(value) : static_cast<int64_t>(static_cast<uint8_t>(value));
    case 2: return type->Signed ? static_cast<int16_t>(value) : static_cast<int64_t>(static_cast<uint16_t>(value));
    case 4: return type->Signed ? static_cast<int32_t>(value) : static_cast<int64_t>(static_cast<uint32_t>(value));
    default: return value;
  }
}

// Turns the node into a leaf constant. Its children are unlinked but not freed here.
void MakeInt(TNode* node, TDataType* type, int64_t value) {
  node->Kind = nkConstant;
  node->Type = type;
  node->SetInt(value);
  node->Child(1) = nullptr;
  node->Child(2) = nullptr;
}

void MakeFloat(TNode* node, TDataType* type, double value) {
  node->Kind = nkConstant;
  node->Type = type;
  node->SetFloat(value);
  node->Child(1) = nullptr;
  node->Child(2) = nullptr;
}

// Float folding runs on the x87 unit with its exceptions masked; a fault
// that the generated code would trap on is reported as a compile error
// instead of producing an infinity or NaN (or crashing the compiler).
class TFloatFaultCheck {
 public:
  // The flags are cleared on construction, so only faults raised by this fold are seen.
  TFloatFaultCheck(TOstirCompileContext& context, const TNode* node) : context_(context), node_(node) {
    std::feclearexcept(FE_ALL_EXCEPT);
  }
  double Check(long double value) {
    // The volatile store forces the narrowing to double before the flags are read, so a long
    // double result too large for a double raises overflow here. With no fault, the stored value
    // is returned.
    volatile double stored = static_cast<double>(value);
    Raise();
    return stored;
  }
  int64_t CheckInt(int32_t value) {
    volatile int32_t stored = value;
    Raise();
    return stored;
  }

 private:
  void Raise() {
    // Underflow and inexact are ignored. When several flags are set, division by zero is reported
    // before overflow, and overflow before invalid.
    const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    if (!flags) return;
    const char* text = (flags & FE_DIVBYZERO) ? "Division by zero"
                       : (flags & FE_OVERFLOW) ? "Floating point overflow"
                                               : "Invalid floating point operation";
    OstirSyntaxError(context_, text, node_->Line, node_->Column);
  }
  TOstirCompileContext& context_;
  const TNode* node_;
};

// Folds a type conversion of a constant and leaves the node untouched for pairs of kinds not
// listed. Integer results are cut to width later, in FoldNode.
void FoldConversion(TOstirCompileContext& context, TNode* node) {
  TNode* operand = node->Child(1);
  if (!OstirIsConstant(operand) || !node->Type) return;
  const TTypeKind from = KindOf(operand);
  const int64_t value = operand->IntValue();
  switch (node->Type->Kind) {
    case TTypeKind::Integer:
      if (from == TTypeKind::Integer || from == TTypeKind::Pointer) return MakeInt(node, node->Type, value);
      // Boolean true is stored as -1, so value & 1 maps true to 1 and false to 0.
      if (from == TTypeKind::Boolean) return MakeInt(node, node->Type, value & 1);
      if (from == TTypeKind::Float) {
        TFloatFaultCheck check(context, node);
        return MakeInt(node, node->Type, check.CheckInt(OstirFoldTrunc(Single(operand))));
      }
      return;
    case TTypeKind::Boolean:
      // To Boolean, any nonzero value becomes -1 (true) and zero stays 0. A pointer is tested on
      // its low 32 bits only.
      if (from == TTypeKind::Integer) return MakeInt(node, node->Type, value != 0 ? -1 : 0);
      if (from == TTypeKind::Float) return MakeInt(node, node->Type, OstirConstantAsBoolean(operand) ? -1 : 0);
      if (from == TTypeKind::Pointer) return MakeInt(node, node->Type, static_cast<uint32_t>(value) != 0 ? -1 : 0);
      return;
    case TTypeKind::Float:
      if (from == TTypeKind::Integer) return MakeFloat(node, node->Type, static_cast<double>(value));
      if (from == TTypeKind::Boolean) return MakeFloat(node, node->Type, static_cast<double>(value & 1));
      // A pointer becomes a float as a signed 32-bit value.
      if (from == TTypeKind::Pointer) return MakeFloat(node, node->Type, static_cast<int32_t>(value));
      if (from == TTypeKind::Float) return MakeFloat(node, node->Type, operand->FloatValue());
      return;
    case TTypeKind::Pointer:
      if (from == TTypeKind::Integer || from == TTypeKind::Float) return MakeInt(node, node->Type, value);
      if (from == TTypeKind::Boolean) return MakeInt(node, node->Type, value & 1);
      return;
    default:
      return;
  }
}

// The count is taken from the low 32 bits, and a negative count is masked to 0..31, so -1 shifts
// by 31. A count of 64 or more gives 0 for every kind.
int64_t Shift(TNodeKind kind, int64_t value, int64_t countValue) {
  int32_t count = static_cast<int32_t>(countValue);
  if (count < 0) count &= 31;
  if (count >= 64) return 0;
  const uint64_t u = static_cast<uint64_t>(value);
  switch (kind) {
    case nkShl: return static_cast<int64_t>(u << count);
    case nkShr: return static_cast<int64_t>(u >> count);
    default:
      // Folded SAR rounds toward zero, unlike the instruction.
      if (value >= 0) return value >> count;
      // Worked example for -7 SAR 1: 0 - u is 7, 7 >> 1 is 3, and the result is -3, where the
      // instruction gives -4.
      return static_cast<int64_t>(0 - ((0 - u) >> count));
  }
}

// Folds integer operators on 64-bit values. Add, subtract and multiply use unsigned arithmetic so
// overflow wraps, and FoldNode later cuts the result to the type's width.
bool FoldIntegerBinary(TOstirCompileContext& context, TNode* node, TNode* a, TNode* b) {
  const int64_t x = a->IntValue();
  const int64_t y = b->IntValue();
  const uint64_t ux = static_cast<uint64_t>(x);
  const uint64_t uy = static_cast<uint64_t>(y);
  const bool bothUnsigned = !IsSigned(a) && !IsSigned(b);
  TDataType* type = node->Type;
  TOstirBuiltinTypes& builtin = context.Builtin;
  // Writes a Boolean constant: -1 when either argument is true, and 0 otherwise.
  auto compare = [&](auto less, auto equal) { return MakeInt(node, builtin.Boolean, less || equal ? -1 : 0); };
  const int32_t x32 = static_cast<int32_t>(x);
  const int32_t y32 = static_cast<int32_t>(y);
  const uint32_t ux32 = static_cast<uint32_t>(x);
  const uint32_t uy32 = static_cast<uint32_t>(y);
  switch (node->Kind) {
    case nkAdd: MakeInt(node, type, static_cast<int64_t>(ux + uy)); return true;
    case nkSubtract: MakeInt(node, type, static_cast<int64_t>(ux - uy)); return true;
    case nkMultiply: MakeInt(node, type, static_cast<int64_t>(ux * uy)); return true;
    case nkDivide:
      if (y == 0) OstirSyntaxError(context, "Division by zero", node->Line, node->Column);
      // Signed division by -1 is done as an unsigned negation, so the most negative value does not
      // trap. Unsigned types divide as unsigned.
      if (type && type->Signed)
        MakeInt(node, type, y == -1 ? static_cast<int64_t>(0 - ux) : x / y);
      else
        MakeInt(node, type, static_cast<int64_t>(ux / uy));
      return true;
    case nkModulo:
      if (y == 0) OstirSyntaxError(context, "Division by zero", node->Line, node->Column);
      // The remainder uses signed % whatever the operands' signedness, and is typed LongInt. A
      // divisor of -1 gives 0 directly, which avoids the trap for the most negative value.
      MakeInt(node, builtin.LongInt, y == -1 ? 0 : x % y);
      return true;
    case nkPower: {
      // Both operands are taken as 32-bit values, treated as unsigned only when both are unsigned,
      // and the power is computed in single precision. The result is always Double.
      const float base = bothUnsigned ? static_cast<float>(ux32) : static_cast<float>(x32);
      const float exponent = bothUnsigned ? static_cast<float>(uy32) : static_cast<float>(y32);
      TFloatFaultCheck check(context, node);
      MakeFloat(node, builtin.Double, check.Check(OstirFoldPower(base, exponent)));
      return true;
    }
    // Comparisons look only at the low 32 bits and are unsigned only when both sides are unsigned.
    // Equality ignores signedness.
    case nkLess: compare(bothUnsigned ? ux32 < uy32 : x32 < y32, false); return true;
    case nkGreater: compare(bothUnsigned ? ux32 > uy32 : x32 > y32, false); return true;
    case nkLessEqual: compare(bothUnsigned ? ux32 < uy32 : x32 < y32, x32 == y32); return true;
    case nkGreaterEqual: compare(bothUnsigned ? ux32 > uy32 : x32 > y32, x32 == y32); return true;
    case nkEqual: compare(false, x32 == y32); return true;
    case nkNotEqual: compare(false, x32 != y32); return true;
    case nkAnd: MakeInt(node, type, x & y); return true;
    case nkOr: MakeInt(node, type, x | y); return true;
    case nkXor: MakeInt(node, type, x ^ y); return true;
    case nkShl:
    case nkShr:
    case nkSar: MakeInt(node, type, Shift(node->Kind, x, y)); return true;
    default: return false;
  }
}

// Gives Double when either operand is an eight-byte float, otherwise Float; for example, Float
// plus Double gives Double.
TDataType* FloatResultType(TOstirCompileContext& context, const TNode* a, const TNode* b) {
  const bool wide = (a && KindOf(a) == TTypeKind::Float && a->Type->Size == 8) ||
                    (b && KindOf(b) == TTypeKind::Float && b->Type->Size == 8);
  return wide ? context.Builtin.Double : context.Builtin.Float;
}

// Computed in long double; Check then narrows the result to double. Any kind other than the first
// three divides.
long double Arithmetic(TNodeKind kind, long double x, long double y) {
  switch (kind) {
    case nkAdd: return x + y;
    case nkSubtract: return x - y;
    case nkMultiply: return x * y;
    default: return x / y;
  }
}

// Folds two float constants. Arithmetic and comparisons use the full doubles, while modulo, power
// and ArcTan2 use single-precision operands.
bool FoldFloatBinary(TOstirCompileContext& context, TNode* node, TNode* a, TNode* b) {
  const double x = a->FloatValue();
  const double y = b->FloatValue();
  TDataType* type = FloatResultType(context, a, b);
  TFloatFaultCheck check(context, node);
  auto compare = [&](bool result) { MakeInt(node, context.Builtin.Boolean, result ? -1 : 0); };
  switch (node->Kind) {
    case nkAdd:
    case nkSubtract:
    case nkMultiply:
    case nkDivide: MakeFloat(node, type, check.Check(Arithmetic(node->Kind, x, y))); return true;
    case nkModulo: MakeFloat(node, type, check.Check(OstirFoldMod(Single(a), Single(b)))); return true;
    case nkPower:
      MakeFloat(node, context.Builtin.Double, check.Check(OstirFoldPower(Single(a), Single(b))));
      return true;
    case nkLess: compare(x < y); return true;
    case nkGreater: compare(x > y); return true;
    case nkLessEqual: compare(x <= y); return true;
    case nkGreaterEqual: compare(x >= y); return true;
    case nkEqual: compare(x == y); return true;
    // <> is written as !(x == y) so that a NaN operand counts as not equal, while every other
    // comparison with a NaN gives false.
    case nkNotEqual: compare(!(x == y)); return true;
    case nkArcTan2: MakeFloat(node, type, check.Check(OstirFoldArcTan2(Single(a), Single(b)))); return true;
    default: return false;
  }
}

// An integer and a float operand that reached the folder unconverted.
bool FoldMixedBinary(TOstirCompileContext& context, TNode* node, TNode* a, TNode* b) {
  // Only kinds from nkAdd to nkDivide fold here; any other kind leaves the node unchanged. The
  // integer side is read as a 32-bit value of its own signedness, and the result takes the float
  // side's width: 3 + 0.5 as Float gives 3.5 as Float.
  if (node->Kind < nkAdd || node->Kind > nkDivide) return false;
  auto read = [](const TNode* n) -> long double {
    if (KindOf(n) == TTypeKind::Float) return n->FloatValue();
    return IsSigned(n) ? static_cast<long double>(static_cast<int32_t>(n->IntValue()))
                       : static_cast<long double>(static_cast<uint32_t>(n->IntValue()));
  };
  TDataType* type = KindOf(a) == TTypeKind::Float ? FloatResultType(context, a, nullptr)
                                                   : FloatResultType(context, b, nullptr);
  TFloatFaultCheck check(context, node);
  MakeFloat(node, type, check.Check(Arithmetic(node->Kind, read(a), read(b))));
  return true;
}

void FoldIntegerUnary(TOstirCompileContext& context, TNode* node, TNode* a) {
  const int64_t x = a->IntValue();
  const uint64_t ux = static_cast<uint64_t>(x);
  TOstirBuiltinTypes& builtin = context.Builtin;
  switch (node->Kind) {
    // Negation wraps through unsigned arithmetic. Sqr is typed LongInt or LongWord by the
    // operand's signedness, and Abs of a signed operand is typed LongInt.
    case nkNegate: MakeInt(node, a->Type, static_cast<int64_t>(0 - ux)); return;
    case nkNot: MakeInt(node, a->Type, ~x); return;
    case nkSqr: MakeInt(node, IsSigned(a) ? builtin.LongInt : builtin.LongWord, static_cast<int64_t>(ux * ux)); return;
    case nkAbs:
      if (IsSigned(a))
        MakeInt(node, builtin.LongInt, x < 0 ? static_cast<int64_t>(0 - ux) : x);
      else
        MakeInt(node, a->Type, x);
      return;
    case nkTrunc:
    case nkRound:
    case nkCeil:
    // Rounding an integer keeps its value; a signed operand becomes LongInt.
    case nkFloor: MakeInt(node, IsSigned(a) ? builtin.LongInt : a->Type, x); return;
    default: return;
  }
}

void FoldFloatUnary(TOstirCompileContext& context, TNode* node, TNode* a) {
  const double x = a->FloatValue();
  TDataType* type = FloatResultType(context, a, nullptr);
  TFloatFaultCheck check(context, node);
  switch (node->Kind) {
    // Negate and Abs run without a check, since a sign change raises no fault.
    case nkNegate: MakeFloat(node, type, -x); return;
    case nkArcTan: MakeFloat(node, type, check.Check(OstirFoldArcTan(Single(a)))); return;
    case nkTan: MakeFloat(node, type, check.Check(OstirFoldTan(Single(a)))); return;
    case nkExp: MakeFloat(node, type, check.Check(OstirFoldExp(Single(a)))); return;
    case nkFrac: MakeFloat(node, type, check.Check(OstirFoldFrac(Single(a)))); return;
    case nkSin: MakeFloat(node, type, check.Check(OstirX87Sin(x))); return;
    case nkCos: MakeFloat(node, type, check.Check(OstirX87Cos(x))); return;
    case nkSqrt: MakeFloat(node, type, check.Check(OstirX87Sqrt(x))); return;
    // Squared in long double, so an overflow shows only when Check narrows the result to double.
    case nkSqr: MakeFloat(node, type, check.Check(static_cast<long double>(x) * x)); return;
    case nkLn: MakeFloat(node, type, check.Check(OstirX87Ln(x))); return;
    case nkAbs: MakeFloat(node, type, x < 0 ? -x : x); return;
    // These produce LongInt from the helpers' 32-bit results, with CheckInt catching any fault
    // raised while computing them.
    case nkTrunc: MakeInt(node, context.Builtin.LongInt, check.CheckInt(OstirFoldTrunc(Single(a)))); return;
    case nkRound: MakeInt(node, context.Builtin.LongInt, check.CheckInt(OstirFoldRound(Single(a)))); return;
    case nkCeil: MakeInt(node, context.Builtin.LongInt, check.CheckInt(OstirFoldCeil(Single(a)))); return;
    case nkFloor: MakeInt(node, context.Builtin.LongInt, check.CheckInt(OstirFoldFloor(Single(a)))); return;
    default: return;
  }
}

bool IsBuiltinBoolean(TOstirCompileContext& context, const TNode* node) {
  return OstirIsConstant(node) && node->Type == context.Builtin.Boolean;
}

// Only built-in Boolean constants fold here, with any nonzero value taken as true and -1 or 0 as
// the result. For the binary operators, b must be a Boolean constant too, or the node stays as it
// is; Not uses only a and is called with b null.
void FoldBooleanOperators(TOstirCompileContext& context, TNode* node, TNode* a, TNode* b) {
  const bool x = a->Value != 0;
  if (node->Kind == nkNot) return MakeInt(node, context.Builtin.Boolean, x ? 0 : -1);
  if (!IsBuiltinBoolean(context, b)) return;
  const bool y = b->Value != 0;
  bool result;
  switch (node->Kind) {
    case nkAnd: result = x && y; break;
    case nkOr: result = x || y; break;
    case nkXor: result = x != y; break;
    default: return;
  }
  MakeInt(node, context.Builtin.Boolean, result ? -1 : 0);
}

// The work on one node, kept out of the recursion so that its frames stay
// small.
[[gnu::noinline]] void FoldNode(TOstirCompileContext& context, TNode* node) {
  TNode* a = node->Child(1);
  TNode* b = node->Child(2);
  switch (node->Kind) {
    case nkConversion: FoldConversion(context, node); break;
    case nkSizeOf:
      // Gives the size of the operand's type when there is an operand, else of the node's own
      // type, as a LongInt.
      MakeInt(node, context.Builtin.LongInt, OstirTypeSize(false, a ? a->Type : node->Type));
      break;
    case nkNegate:
    case nkNot:
    case nkSqr:
    case nkAbs:
    case nkTrunc:
    case nkRound:
    case nkCeil:
    case nkFloor:
    case nkArcTan:
    case nkTan:
    case nkSin:
    case nkCos:
    case nkSqrt:
    case nkExp:
    case nkLn:
    case nkFrac:
      // Integer constants are tried first. Boolean constants have their own kind, so they reach
      // only the Boolean path.
      if (IsIntConst(a))
        FoldIntegerUnary(context, node, a);
      else if (IsFloatConst(a))
        FoldFloatUnary(context, node, a);
      else if (node->Kind == nkNot && IsBuiltinBoolean(context, a))
        FoldBooleanOperators(context, node, a, nullptr);
      break;
    default:
      // Outside the binary-operator range, only ArcTan2 of two float constants folds.
      if (node->Kind < nkAdd || node->Kind > nkShr) {
        if (node->Kind == nkArcTan2 && IsFloatConst(a) && IsFloatConst(b)) FoldFloatBinary(context, node, a, b);
        break;
      }
      if (IsIntConst(a) && IsIntConst(b))
        FoldIntegerBinary(context, node, a, b);
      else if (IsFloatConst(a) && IsFloatConst(b))
        FoldFloatBinary(context, node, a, b);
      else if ((IsFloatConst(a) && IsIntConst(b)) || (IsIntConst(a) && IsFloatConst(b)))
        FoldMixedBinary(context, node, a, b);
      else if (IsBuiltinBoolean(context, a) && (node->Kind == nkAnd || node->Kind == nkOr || node->Kind == nkXor))
        FoldBooleanOperators(context, node, a, b);
      break;
  }
  // Runs after every fold, so an integer result wraps to its type: a sum of 200 and 100 with a
  // one-byte unsigned type becomes 44.
  if (IsIntConst(node)) node->SetInt(Normalise(node->Type, node->IntValue()));
}

}  // namespace

// Works post-order: (1+2)*3 first turns 1+2 into 3, then folds 3*3 into 9. The guard bounds the
// recursion depth by OstirMaxTreeDepth.
void OstirFoldConstants(TOstirCompileContext& context, TLevel* level, TAbstractSyntaxTreeNode*& node) {
  if (!node) return;
  const TOstirNestingGuard guard(context, OstirMaxTreeDepth);
  OstirFoldConstants(context, level, node->Child(1));
  OstirFoldConstants(context, level, node->Child(2));
  FoldNode(context, node);
}
