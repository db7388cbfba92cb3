// Operators and built-in functions. Constants and plain variables on the
// right are folded into the instruction; anything else is evaluated after
// the left operand, which waits in a register, on the machine stack, or (in
// fast mode, for floats) on the x87 stack.
#include <bit>
#include <cmath>

#include "compiler/code_generation.h"
#include "compiler/messages.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Every code-generation failure here raises the same generic message, placed at the node's
// recorded line and column.
[[noreturn]] void ErrorAt(TOstirCompileContext& context, const TNode* node) {
  OstirSyntaxError(context, "Syntax error", node->Line, node->Column);
}

TDataType* Gen(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  return OstirGenerateExpressionNode(context, list, node);
}

void Emit(TOstirLines& list, std::initializer_list<const char*> lines) { list.insert(list.end(), lines.begin(), lines.end()); }

// A constant counts only when it also has a type; an untyped constant node takes the general
// paths.
bool IsConstant(const TNode* node) { return node && node->Kind == nkConstant && node->Type; }
bool IsIntegerConstant(const TNode* node) { return IsConstant(node) && OstirIsIntegerClass(node->Type); }
bool IsFloatConstant(const TNode* node) { return IsConstant(node) && OstirIsFloat(node->Type); }

// Pointers divide, compare and multiply as unsigned, like integers without the Signed flag; a null
// type counts as signed.
bool IsUnsigned(const TDataType* type) {
  return type && (type->Kind == TTypeKind::Pointer || (type->Kind == TTypeKind::Integer && !type->Signed));
}

// Memory operand of the symbol under Child(1) of a value-of node, at offset 0; callers first check
// that the node is a plain variable.
std::string VariableOperand(TOstirCompileContext& context, const TNode* valueOf) {
  return OstirSymbolOperandText(context, valueOf->Child(1)->Symbol, 0);
}

// movsx/movzx of a narrow plain variable into ECX; false for other widths.
bool LoadNarrowIntoEcx(TOstirCompileContext& context, TOstirLines& list, const TNode* valueOf) {
  const TDataType* type = valueOf->Child(1)->Type;
  if (type->Kind != TTypeKind::Integer || (type->Size != 1 && type->Size != 2)) return false;
  list.push_back(std::string(type->Signed ? "movsx" : "movzx") + (type->Size == 1 ? " ecx,byte ptr " : " ecx,word ptr ") +
                 VariableOperand(context, valueOf));
  return true;
}

// Fills ECX from a plain variable of 4, 2 or 1 byte; any other width is a syntax error at the
// operator node.
void LoadEcx(TOstirCompileContext& context, TOstirLines& list, const TNode* node, const TNode* valueOf) {
  if (OstirIsPlain4ByteVariable(valueOf))
    list.push_back("mov ecx,dword ptr " + VariableOperand(context, valueOf));
  else if (!LoadNarrowIntoEcx(context, list, valueOf))
    ErrorAt(context, node);
}

// Shift count for a power of two from 4 up to 2^31, else 0; callers handle 1 and 2 before asking.
// Example: 8 has three trailing zero bits, so it gives 3 and the multiply becomes shl eax,3; 12
// fails the single-bit test and gives 0.
int PowerOfTwo(int64_t value) {
  if (value < 4 || value > (int64_t{1} << 31) || (value & (value - 1))) return 0;
  return std::countr_zero(static_cast<uint64_t>(value));
}

// Integer operators leave their result in EAX. The left operand is generated first, except for an
// addition whose left side is a constant, where the order cannot change the sum.
void IntegerBinary(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  TNode* left = node->Child(1);
  TNode* right = node->Child(2);
  // The constant text is empty when the right operand is not an integer constant, so !c.empty()
  // selects the immediate forms below.
  const std::string c = IsIntegerConstant(right) ? OstirConstantText(right) : "";
  const bool plain = OstirIsPlainVariable(right, false);
  const bool plain4 = OstirIsPlain4ByteVariable(right);
  // Left waits on the machine stack while right is generated into EAX. For order-sensitive
  // operators (moveCount) right moves to ECX and left returns to EAX; otherwise left simply pops
  // into ECX, which suits the commutative ones.
  auto general = [&](bool moveCount) {
    Gen(context, list, left);
    list.push_back("push eax");
    Gen(context, list, right);
    if (moveCount) Emit(list, {"mov ecx,eax", "pop eax"});
    else list.push_back("pop ecx");
  };
  switch (node->Kind) {
    case nkAdd:
      if (IsIntegerConstant(left)) {
        Gen(context, list, right);
        // Adding 1 uses inc; any other constant becomes an immediate operand.
        list.push_back(left->IntValue() == 1 ? "inc eax" : "add eax," + OstirConstantText(left));
      } else if (!c.empty()) {
        Gen(context, list, left);
        list.push_back(right->IntValue() == 1 ? "inc eax" : "add eax," + c);
      } else if (plain) {
        Gen(context, list, left);
        // A 4-byte variable is added straight from memory; 1- and 2-byte ones are first widened
        // into ECX by movsx or movzx according to their signedness.
        if (plain4) list.push_back("add eax,dword ptr " + VariableOperand(context, right));
        else if (LoadNarrowIntoEcx(context, list, right)) list.push_back("add eax,ecx");
        else ErrorAt(context, node);
      } else {
        general(false);
        list.push_back("add eax,ecx");
      }
      return;
    case nkSubtract:
      if (!c.empty()) {
        Gen(context, list, left);
        list.push_back(right->IntValue() == 1 ? "dec eax" : "sub eax," + c);
      } else if (plain) {
        Gen(context, list, left);
        if (plain4) list.push_back("sub eax,dword ptr " + VariableOperand(context, right));
        else if (LoadNarrowIntoEcx(context, list, right)) list.push_back("sub eax,ecx");
        else ErrorAt(context, node);
      } else {
        general(true);
        list.push_back("sub eax,ecx");
      }
      return;
    case nkMultiply: {
      const bool isUnsigned = IsUnsigned(node->Type);
      // Either side may be the constant because multiplication commutes; the other side is
      // generated into EAX.
      TNode* constant = IsIntegerConstant(left) ? left : IsIntegerConstant(right) ? right : nullptr;
      if (constant) {
        Gen(context, list, constant == left ? right : left);
        const int64_t value = constant->IntValue();
        // Multiplying by 1 emits nothing beyond the other operand.
        if (value == 1) return;
        if (value == 2) {
          list.push_back("add eax,eax");
        } else if (const int k = PowerOfTwo(value)) {
          list.push_back("shl eax," + std::to_string(k));
        } else if (isUnsigned) {
          list.push_back("mov ecx," + OstirConstantText(constant));
          list.push_back("mul ecx");
        } else {
          list.push_back("imul eax," + OstirConstantText(constant));
        }
      } else if (plain4) {
        Gen(context, list, left);
        // One-operand imul multiplies EAX by the memory operand into EDX:EAX, so EAX keeps the low
        // 32 bits and EDX is overwritten.
        list.push_back("imul dword ptr " + VariableOperand(context, right));
      } else {
        general(false);
        list.push_back(isUnsigned ? "mul ecx" : "imul eax,ecx");
      }
      return;
    }
    case nkDivide: {
      // Signedness comes from the left operand's type. Division by the constant 1 emits only the
      // left operand.
      const bool isUnsigned = IsUnsigned(left->Type);
      if (!c.empty() && right->IntValue() == 1) {
        Gen(context, list, left);
      } else if (plain4) {
        Gen(context, list, left);
        if (isUnsigned) {
          // div and idiv divide EDX:EAX, so EDX is cleared for unsigned operands and filled with
          // EAX's sign by cdq for signed ones.
          list.push_back("xor edx,edx");
          list.push_back("mov ecx,dword ptr " + VariableOperand(context, right));
          list.push_back("div ecx");
        } else {
          list.push_back("cdq");
          list.push_back("idiv dword ptr " + VariableOperand(context, right));
        }
      } else {
        general(true);
        if (isUnsigned) Emit(list, {"xor edx,edx", "div ecx"});
        else Emit(list, {"cdq", "idiv ecx"});
      }
      return;
    }
    case nkModulo:
      if (!c.empty()) {
        Gen(context, list, left);
        // Division instructions take no immediate, so a constant divisor is loaded into ECX.
        list.push_back("mov ecx," + c);
      } else if (plain) {
        Gen(context, list, left);
        LoadEcx(context, list, node, right);
      } else {
        general(true);
      }
      // The remainder lands in EDX and is moved to EAX as the result. Example: signed -7 mod 3
      // gives quotient -2 and remainder -1.
      if (IsUnsigned(left->Type)) Emit(list, {"xor edx,edx", "div ecx"});
      else Emit(list, {"cdq", "idiv ecx"});
      list.push_back("mov eax,edx");
      return;
    case nkAnd:
    case nkOr:
    case nkXor: {
      const char* op = node->Kind == nkAnd ? "and" : node->Kind == nkOr ? "or" : "xor";
      if (!c.empty()) {
        Gen(context, list, left);
        list.push_back(std::string(op) + " eax," + c);
      } else if (plain4) {
        Gen(context, list, left);
        list.push_back(std::string(op) + " eax,dword ptr " + VariableOperand(context, right));
      } else {
        general(false);
        list.push_back(std::string(op) + " eax,ecx");
      }
      return;
    }
    case nkShl:
    case nkSar:
    case nkShr: {
      const char* op = node->Kind == nkShl ? "shl" : node->Kind == nkSar ? "sar" : "shr";
      if (!c.empty()) {
        Gen(context, list, left);
        // Shifting left by 1 becomes add eax,eax.
        if (node->Kind == nkShl && right->IntValue() == 1) list.push_back("add eax,eax");
        else list.push_back(std::string(op) + " eax," + c);
        return;
      }
      if (plain4) {
        Gen(context, list, left);
        // A variable shift count must sit in CL; x86 uses only its low 5 bits.
        list.push_back("mov ecx,dword ptr " + VariableOperand(context, right));
      } else {
        general(true);
      }
      list.push_back(std::string(op) + " eax,cl");
      return;
    }
    default: ErrorAt(context, node);
  }
}

// Evaluates the right float operand on top of the left one. In fast mode
// both stay on the x87 stack (ST(1) left, ST(0) right) and Fast is emitted;
// in spill mode the left waits on the machine stack and Spill (the memory
// form on [esp]) combines them.
void FloatRight(TOstirCompileContext& context, TOstirLines& list, TNode* left, TNode* right, const std::string& fast,
                const std::string& spill) {
  // The spill slot's width follows the left operand: 8-byte values take a qword, all others a
  // dword.
  const bool wide = left->Type && left->Type->Size == 8;
  if (context.FastMode) {
    // The x87 stack has eight registers; fast mode refuses a right operand once six values are
    // held, and the depth counts the waiting left value while the right one is generated.
    if (context.FPUDepth >= 6) throw EOstirFPUStackOverflow();
    ++context.FPUDepth;
    Gen(context, list, right);
    --context.FPUDepth;
    list.push_back(fast);
    return;
  }
  // Spill mode stores and pops the left value into a new stack slot, so the right operand starts
  // with the x87 stack as it was before the left.
  Emit(list, {wide ? "sub esp,8" : "sub esp,4", wide ? "fstp qword ptr [esp]" : "fstp dword ptr [esp]"});
  Gen(context, list, right);
  list.push_back(spill + (wide ? "qword ptr [esp]" : "dword ptr [esp]"));
  list.push_back(wide ? "add esp,8" : "add esp,4");
}

// Loads a constant for power and arctan2, with the short forms for 0, 1, pi.
void LoadFloatConstant(TOstirCompileContext& context, TOstirLines& list, const TNode* node) {
  const double v = node->FloatValue();
  // Only positive zero uses fldz; negative zero keeps its sign through the general memory load.
  if (v == 0 && !std::signbit(v)) list.push_back("fldz");
  else if (OstirFloatMatches(v, 1)) list.push_back("fld1");
  else if (OstirFloatMatches(v, 3.1415927410125732) || OstirFloatMatches(v, 3.141592653589793)) list.push_back("fldpi");
  else list.push_back(std::string("fld ") + OstirWidthPtr(node->Type) + OstirFloatConstantLabel(context, node));
}

// Leaves the left operand in ST(0) and the right in ST(1).
void FloatPair(TOstirCompileContext& context, TOstirLines& list, TNode* left, TNode* right, bool constantForm) {
  Gen(context, list, left);
  if (constantForm && IsFloatConstant(right)) {
    LoadFloatConstant(context, list, right);
    // The right value was pushed on top, so fxch restores left in ST(0) and right in ST(1).
    list.push_back("fxch st1,st0");
  } else if (OstirIsPlainVariable(right, true)) {
    list.push_back(std::string("fld ") + OstirWidthPtr(right->Child(1)->Type) + VariableOperand(context, right));
    list.push_back("fxch st1,st0");
  } else {
    // In spill mode the memory fld pushes the saved left over the right, giving the same order
    // without an exchange.
    FloatRight(context, list, left, right, "fxch st1,st0", "fld ");
  }
}

void FloatBinary(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  TNode* left = node->Child(1);
  TNode* right = node->Child(2);
  // Float modulo repeats fprem until C2, copied to PF by fstsw and sahf, shows the reduction is
  // complete; fstp st1 then drops the divisor and leaves the remainder of left by right.
  if (node->Kind == nkModulo) {
    FloatPair(context, list, left, right, false);
    const std::string label = OstirNewLabel(context);
    list.push_back(label + ":");
    Emit(list, {"fprem", "fstsw ax", "sahf"});
    list.push_back("jp " + label);
    list.push_back("fstp st1");
    return;
  }
  if (node->Kind == nkPower) {
    FloatPair(context, list, left, right, true);
    // fyl2x gives right times log2(left); fprem against 1 keeps its fraction for f2xm1, adding 1
    // gives 2^fraction, fscale applies the integer part, and fstp st1 drops the exponent. Example:
    // 8 ^ 2 gives 2*3 = 6, fraction 0, so 1 scaled by 2^6 is 64.
    Emit(list, {"fyl2x", "fld1", "fld st1", "fprem", "f2xm1", "faddp st1,st0", "fscale", "fstp st1"});
    return;
  }
  const char* op = nullptr;
  const char* fast = nullptr;
  const char* spill = nullptr;
  // neutral is the right constant that leaves the left unchanged: adding or subtracting 0, or
  // multiplying or dividing by 1, emits only the left operand.
  double neutral = 0;
  switch (node->Kind) {
    case nkAdd: op = "fadd "; fast = "faddp st1,st0"; spill = "fadd "; neutral = 0; break;
    // Spill forms are reversed because right is in ST(0) and left in memory: fsubr gives memory
    // minus ST(0), that is left minus right. The popping fast forms compute ST(1) op ST(0), also
    // left op right.
    case nkSubtract: op = "fsub "; fast = "fsubp st1,st0"; spill = "fsubr "; neutral = 0; break;
    case nkMultiply: op = "fmul "; fast = "fmulp st1,st0"; spill = "fmul "; neutral = 1; break;
    case nkDivide: op = "fdiv "; fast = "fdivp st1,st0"; spill = "fdivr "; neutral = 1; break;
    default: ErrorAt(context, node);
  }
  Gen(context, list, left);
  if (IsFloatConstant(right)) {
    const double v = right->FloatValue();
    if (v == neutral) return;
    if (node->Kind == nkMultiply &&
        (OstirFloatMatches(v, 3.1415927410125732) || OstirFloatMatches(v, 3.141592653589793))) {
      // Multiplying by pi loads it with fldpi instead of reading a memory constant.
      Emit(list, {"fldpi", "fmulp st1,st0"});
      return;
    }
    list.push_back(std::string(op) + OstirWidthPtr(right->Type) + OstirFloatConstantLabel(context, right));
  } else if (OstirIsPlainVariable(right, true)) {
    list.push_back(std::string(op) + OstirWidthPtr(right->Child(1)->Type) + VariableOperand(context, right));
  } else {
    FloatRight(context, list, left, right, fast, spill);
  }
}

enum class TRelation { Less, Greater, LessEqual, GreaterEqual, Equal, NotEqual };

TRelation RelationOf(TNodeKind kind) {
  switch (kind) {
    case nkLess: return TRelation::Less;
    case nkGreater: return TRelation::Greater;
    case nkLessEqual: return TRelation::LessEqual;
    case nkGreaterEqual: return TRelation::GreaterEqual;
    case nkEqual: return TRelation::Equal;
    default: return TRelation::NotEqual;
  }
}

// Unsigned relations use the below/above conditions and signed ones use less/greater; equality is
// the same for both.
const char* IntegerSet(TRelation relation, bool isUnsigned) {
  switch (relation) {
    case TRelation::Less: return isUnsigned ? "setb al" : "setl al";
    case TRelation::Greater: return isUnsigned ? "seta al" : "setg al";
    case TRelation::LessEqual: return isUnsigned ? "setbe al" : "setle al";
    case TRelation::GreaterEqual: return isUnsigned ? "setae al" : "setge al";
    case TRelation::Equal: return "sete al";
    default: return "setne al";
  }
}

// Spreads the 0 or 1 in AL to 0 or -1 across EAX, whatever its upper bits held: neg sets carry
// only for a nonzero AL, and sbb eax,eax copies carry into every bit. Example: AL=1 gives CF=1 and
// EAX=-1; AL=0 gives EAX=0.
void FinishSet(TOstirLines& list) { Emit(list, {"neg al", "sbb eax,eax"}); }

void Comparison(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  TNode* left = node->Child(1);
  TNode* right = node->Child(2);
  const TDataType* a = left ? left->Type : nullptr;
  const TDataType* b = right ? right->Type : nullptr;
  const TRelation relation = RelationOf(node->Kind);
  if (OstirIsIntegerClass(a) && OstirIsIntegerClass(b)) {
    Gen(context, list, left);
    if (IsIntegerConstant(right)) {
      list.push_back("cmp eax," + OstirConstantText(right));
    } else if (OstirIsPlain4ByteVariable(right)) {
      list.push_back("cmp eax,dword ptr " + VariableOperand(context, right));
    } else {
      // Left waits on the stack while right is computed, then cmp ecx,eax compares left against
      // right.
      list.push_back("push eax");
      Gen(context, list, right);
      Emit(list, {"pop ecx", "cmp ecx,eax"});
    }
    const bool isUnsigned = OstirUnsignedComparison(left, right);
    list.push_back(IntegerSet(relation, isUnsigned));
    FinishSet(list);
    return;
  }
  if (a && b && a->Kind == TTypeKind::Boolean && b->Kind == TTypeKind::Boolean) {
    Gen(context, list, left);
    list.push_back("push eax");
    Gen(context, list, right);
    list.push_back("pop ecx");
    // Booleans compare unsigned, so a true made by FinishSet (all bits set) ranks above false;
    // ordering needs left in ECX first, while equality works in either order.
    list.push_back(relation == TRelation::Equal || relation == TRelation::NotEqual ? "cmp eax,ecx" : "cmp ecx,eax");
    list.push_back(IntegerSet(relation, true));
    FinishSet(list);
    return;
  }
  if (OstirIsFloat(a) && OstirIsFloat(b)) {
    const bool reversed = OstirGenerateFloatCompare(context, list, left, right, true);
    // The relation codes follow OstirEmitFloatSet's 0..5 table; reversed tells it the flags
    // compare right against left.
    OstirEmitFloatSet(list, relation == TRelation::Less ? 0 : relation == TRelation::Greater ? 1
                            : relation == TRelation::LessEqual ? 2 : relation == TRelation::GreaterEqual ? 3
                            : relation == TRelation::Equal ? 4 : 5, reversed);
    FinishSet(list);
    return;
  }
  ErrorAt(context, node);
}

// Rounds ST(0) into EAX under a temporary rounding mode: the saved control word is copied, Mode
// edits its rounding bits (10 and 11), the edited word is loaded for one fistp into the slot the
// push made, and the saved word is restored before pop eax fetches the integer.
void RoundingSequence(TOstirLines& list, std::initializer_list<const char*> mode) {
  Emit(list, {"push eax", "fstcw word ptr [esp-8]", "mov ax,word ptr [esp-8]"});
  Emit(list, mode);
  Emit(list, {"mov word ptr [esp-4],ax", "fldcw word ptr [esp-4]", "fistp dword ptr [esp]", "fldcw word ptr [esp-8]",
              "pop eax"});
}

void BuiltIn(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  TNode* operand = node->Child(1);
  if (node->Kind == nkArcTan2) {
    if (!OstirIsFloat(operand ? operand->Type : nullptr) || !node->Child(2) || !OstirIsFloat(node->Child(2)->Type))
      ErrorAt(context, node);
    FloatPair(context, list, operand, node->Child(2), true);
    // fpatan takes the arctangent of ST(1) over ST(0), so the result is the second argument over
    // the first, with the quadrant chosen from both signs.
    Emit(list, {"fpatan", "fwait"});
    return;
  }
  const TDataType* type = Gen(context, list, operand);
  const bool isFloat = OstirIsFloat(type);
  const bool isInteger = OstirIsIntegerClass(type);
  if (!isFloat && !isInteger) ErrorAt(context, node);
  switch (node->Kind) {
    case nkSqr:
      // Squaring an integer keeps the low 32 bits; the unsigned form uses mul through ECX.
      if (isFloat) list.push_back("fmul st0");
      else if (IsUnsigned(node->Type)) Emit(list, {"mov ecx,eax", "mul ecx"});
      else list.push_back("imul eax,eax");
      return;
    case nkAbs:
      if (isFloat) list.push_back("fabs");
      else Emit(list, {"cdq", "xor eax,edx", "sub eax,edx"});
      return;
    case nkTrunc:
    case nkRound:
    case nkCeil:
    case nkFloor:
      // Integer operands are already whole, so these leave EAX as it is.
      if (!isFloat) return;
      // 0x0c00 selects truncation, clearing both bits rounds to nearest, 0x0800 rounds up and
      // 0x0400 rounds down. Example: -2.5 gives -2, -2 (nearest even), -2 and -3.
      if (node->Kind == nkTrunc) RoundingSequence(list, {"or ax,0x0c00"});
      else if (node->Kind == nkRound) RoundingSequence(list, {"and ax,0xf3ff"});
      else if (node->Kind == nkCeil) RoundingSequence(list, {"and ax,0xf3ff", "or ax,0x0800"});
      else RoundingSequence(list, {"and ax,0xf3ff", "or ax,0x0400"});
      return;
    default: break;
  }
  // The remaining built-ins are defined only for floats.
  if (!isFloat) ErrorAt(context, node);
  switch (node->Kind) {
    // arctan(x) is fpatan of x over 1.
    case nkArcTan: Emit(list, {"fld1", "fpatan", "fwait"}); return;
    // fsincos leaves cos in ST(0) above sin, and the popping divide gives sin over cos.
    case nkTan: Emit(list, {"fsincos", "fdivp st1,st0"}); return;
    case nkSin: list.push_back("fsin"); return;
    case nkCos: list.push_back("fcos"); return;
    case nkSqrt: list.push_back("fsqrt"); return;
    case nkExp:
      // e^x is computed as 2^(x*log2 e), with the same scaling steps as power.
      Emit(list, {"fldl2e", "fmulp st1,st0", "fld1", "fld st1", "fprem", "f2xm1", "faddp st1,st0", "fscale", "fstp st1"});
      return;
    // ln x is ln 2 times log2 x, from fyl2x with ln 2 moved into ST(1).
    case nkLn: Emit(list, {"fldln2", "fxch st1", "fyl2x"}); return;
    // The fraction is x reduced by 1 with fprem, which keeps x's sign; the 1 is then popped.
    // Example: -2.75 gives -0.75.
    case nkFrac: Emit(list, {"fld1", "fxch st1", "fprem", "fxch st1", "fstp st0"}); return;
    default: ErrorAt(context, node);
  }
}

}  // namespace

// Compares left with right on the x87 and copies the result into the CPU flags with fstsw and
// sahf; returns true when the flags compare right against left instead. asValue selects the value
// generator, otherwise OstirGenerateExpression produces the operands.
bool OstirGenerateFloatCompare(TOstirCompileContext& context, TOstirLines& list, TNode* left, TNode* right,
                               bool asValue) {
  if (asValue) Gen(context, list, left);
  else OstirGenerateExpression(context, list, left);
  // A constant or plain variable on the right is compared from memory against left in ST(0); fcomp
  // pops the left, and the order is not reversed.
  if (IsFloatConstant(right)) {
    list.push_back(std::string("fcomp ") + OstirWidthPtr(right->Type) + OstirFloatConstantLabel(context, right));
    Emit(list, {"fstsw ax", "sahf"});
    return false;
  }
  if (OstirIsPlainVariable(right, true)) {
    list.push_back(std::string("fcomp ") + OstirWidthPtr(right->Child(1)->Type) + VariableOperand(context, right));
    Emit(list, {"fstsw ax", "sahf"});
    return false;
  }
  const bool wide = left->Type && left->Type->Size == 8;
  // The left value may wait on the x87 stack only while no call runs: a
  // called function owns the whole x87 stack.
  const bool onStack = asValue ? context.FastMode : context.FPUDepth < 5 && !OstirContainsCall(right);
  if (onStack) {
    if (asValue && context.FPUDepth >= 6) throw EOstirFPUStackOverflow();
    ++context.FPUDepth;
    if (asValue) Gen(context, list, right);
    else OstirGenerateExpression(context, list, right);
    --context.FPUDepth;
    // fcompp compares the right in ST(0) with the left in ST(1) and pops both.
    Emit(list, {"fcompp", "fstsw ax", "sahf"});
    return true;
  }
  // Otherwise the left is spilled to the machine stack, and the right in ST(0) is compared with it
  // in memory.
  Emit(list, {wide ? "sub esp,8" : "sub esp,4", wide ? "fstp qword ptr [esp]" : "fstp dword ptr [esp]"});
  if (asValue) Gen(context, list, right);
  else OstirGenerateExpression(context, list, right);
  Emit(list, {wide ? "fcomp qword ptr [esp]" : "fcomp dword ptr [esp]", wide ? "add esp,8" : "add esp,4",
              "fstsw ax", "sahf"});
  return true;
}

// Relations 0..5 are <, >, <=, >=, =, <> of left against right. With NaN
// (all of CF, ZF and PF set) only <> holds.
void OstirEmitFloatSet(TOstirLines& list, int relation, bool reversed) {
  // Swapping operands turns < into > and <= into >= (0 and 1, 2 and 3 trade places); equality is
  // symmetric.
  if (reversed && relation < 4) relation ^= 1;
  switch (relation) {
    // After a compare, below is CF and equal is ZF, and an unordered result sets PF as well; setnp
    // masks out the NaN case where CF or ZF alone would read true.
    case 0: Emit(list, {"setb al", "setnp cl", "and al,cl"}); return;
    // seta and setae already fail for NaN because CF is set then.
    case 1: list.push_back("seta al"); return;
    case 2: Emit(list, {"setbe al", "setnp cl", "and al,cl"}); return;
    case 3: list.push_back("setae al"); return;
    case 4: Emit(list, {"sete al", "setnp cl", "and al,cl"}); return;
    // Not-equal also holds when PF marks an unordered result.
    default: Emit(list, {"setne al", "setp cl", "or al,cl"}); return;
  }
}

// Dispatches an operator node by kind and operand type; each path that returns leaves an integer
// or boolean result in EAX or a float in ST(0), and the node's type is returned.
TDataType* OstirGenerateOperator(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  TNode* left = node->Child(1);
  const TDataType* a = left ? left->Type : nullptr;
  switch (node->Kind) {
    case nkNegate:
      if (OstirIsIntegerClass(a)) {
        Gen(context, list, left);
        list.push_back("neg eax");
      } else if (OstirIsPlainVariable(left, true)) {
        list.push_back("fldz");
        list.push_back(std::string("fsub ") + OstirWidthPtr(left->Child(1)->Type) + VariableOperand(context, left));
      } else if (OstirIsFloat(a)) {
        Gen(context, list, left);
        // fsubrp computes ST(0) minus ST(1), that is 0 minus the value, and pops.
        Emit(list, {"fldz", "fsubrp st1,st0"});
      } else {
        ErrorAt(context, node);
      }
      break;
    case nkNot:
      if (!a || (a->Kind != TTypeKind::Boolean && !OstirIsIntegerClass(a))) ErrorAt(context, node);
      Gen(context, list, left);
      // not eax flips every bit, so a 0 or -1 boolean becomes the other.
      list.push_back("not eax");
      break;
    case nkAnd:
    case nkOr:
    case nkXor:
      // Boolean and/or short-circuit: the right side is skipped when the left already decides, and
      // then the left's value stays in EAX; xor always needs both sides.
      if (a && a->Kind == TTypeKind::Boolean) {
        if (node->Kind == nkXor) {
          Gen(context, list, left);
          list.push_back("push eax");
          Gen(context, list, node->Child(2));
          Emit(list, {"pop ecx", "xor eax,ecx"});
        } else {
          Gen(context, list, left);
          list.push_back("test eax,eax");
          const std::string label = OstirNewLabel(context);
          list.push_back((node->Kind == nkAnd ? "jz " : "jnz ") + label);
          Gen(context, list, node->Child(2));
          list.push_back(label + ":");
        }
      } else if (OstirIsIntegerClass(a)) {
        IntegerBinary(context, list, node);
      } else {
        ErrorAt(context, node);
      }
      break;
    case nkAdd:
    case nkSubtract:
    case nkMultiply:
    case nkDivide:
    case nkModulo:
    case nkShl:
    case nkSar:
    case nkShr:
    case nkPower:
      // Binary operators need both children; shifts exist only for integers and power only for
      // floats.
      if (!node->Child(2)) ErrorAt(context, node);
      if (OstirIsIntegerClass(a) && node->Kind != nkPower) IntegerBinary(context, list, node);
      else if (OstirIsFloat(a) && node->Kind != nkShl && node->Kind != nkSar && node->Kind != nkShr)
        FloatBinary(context, list, node);
      else ErrorAt(context, node);
      break;
    case nkLess:
    case nkGreater:
    case nkLessEqual:
    case nkGreaterEqual:
    case nkEqual:
    case nkNotEqual: Comparison(context, list, node); break;
    // Every other kind is handled as a built-in function.
    default: BuiltIn(context, list, node); break;
  }
  return node->Type;
}
