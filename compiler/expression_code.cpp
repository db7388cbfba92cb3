// Expressions: register discipline, the x87 modes, constants, reads,
// addresses and calls. Operators are in operator_code.cpp.
#include <bit>
#include <cmath>
#include <cstring>

#include "compiler/code_generation.h"
#include "compiler/constant_pool.h"
#include "compiler/declarations.h"
#include "compiler/messages.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Reports at the node's stored line and column rather than at the lexer's current token.
[[noreturn]] void ErrorAt(TOstirCompileContext& context, const TNode* node) {
  OstirSyntaxError(context, "Syntax error", node->Line, node->Column);
}

// A function's own label wins when it is set; otherwise the prefixed FUNCTION$ name is used.
std::string FunctionLabel(TOstirCompileContext& context, const TSymbol* symbol) {
  return symbol->Label.empty() ? context.SymbolPrefix + "FUNCTION$" + symbol->Name : symbol->Label;
}

// Loads a constant into EAX or ST(0). Integer zero is tested on the full 64-bit value, while
// booleans and pointers are tested on the low 32 bits. All ones uses xor then not, except for
// pointers. Floats use fldz, fld1 or fldpi where they match and load from the pool otherwise; an
// untyped node emits nothing.
void GenerateConstant(TOstirCompileContext& context, TOstirLines& list, const TNode* node) {
  const TDataType* type = node->Type;
  if (!type) return;
  switch (type->Kind) {
    case TTypeKind::Integer:
    case TTypeKind::Boolean:
    case TTypeKind::Pointer: {
      const uint32_t low = static_cast<uint32_t>(node->Value);
      const bool zero = type->Kind == TTypeKind::Integer ? node->Value == 0 : low == 0;
      if (zero) {
        list.push_back("xor eax,eax");
      } else if (low == 0xFFFFFFFFu && type->Kind != TTypeKind::Pointer) {
        list.push_back("xor eax,eax");
        list.push_back("not eax");
      } else if (type->Kind == TTypeKind::Integer) {
        list.push_back("mov eax," + std::to_string(node->IntValue()));
      } else {
        list.push_back("mov eax," + std::to_string(static_cast<int32_t>(low)));
      }
      return;
    }
    case TTypeKind::Float: {
      const double v = node->FloatValue();
      // Zero only when it is zero: tiny constants are real values.
      if (v == 0 && !std::signbit(v))
        list.push_back("fldz");
      else if (OstirFloatMatches(v, 1))
        list.push_back("fld1");
      else if (OstirFloatMatches(v, 3.1415927410125732) || OstirFloatMatches(v, 3.141592653589793))
        list.push_back("fldpi");
      else
        list.push_back(std::string("fld ") + OstirWidthPtr(type) + OstirFloatConstantLabel(context, node));
      return;
    }
    default: return;
  }
}

TDataType* GenerateCall(TOstirCompileContext& context, TOstirLines& list, TNode* node);

// Reads from operand x into EAX, sign- or zero-extending 1- and 2-byte integers by their Signed
// flag, or pushes a float onto the x87 stack. Any other integer size or kind is reported at node.
TDataType* LoadFrom(TOstirCompileContext& context, TOstirLines& list, const TNode* node, const TDataType* type,
                    const std::string& x) {
  if (!type) ErrorAt(context, node);
  switch (type->Kind) {
    case TTypeKind::Float: list.push_back(std::string("fld ") + OstirWidthPtr(type) + x); break;
    case TTypeKind::Integer:
      if (type->Size == 1)
        list.push_back(std::string(type->Signed ? "movsx" : "movzx") + " eax,byte ptr " + x);
      else if (type->Size == 2)
        list.push_back(std::string(type->Signed ? "movsx" : "movzx") + " eax,word ptr " + x);
      else if (type->Size == 4)
        list.push_back("mov eax,dword ptr " + x);
      else
        ErrorAt(context, node);
      break;
    case TTypeKind::Boolean:
    case TTypeKind::Pointer:
    case TTypeKind::Function: list.push_back("mov eax,dword ptr " + x); break;
    default: ErrorAt(context, node);
  }
  return const_cast<TDataType*>(type);
}

TDataType* GenerateValueOf(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  TNode* child = node->Child(1);
  if (!child) ErrorAt(context, node);
  // A call through a function pointer reads as a designator.
  if (child->Kind == nkCall) return GenerateCall(context, list, child);
  const std::string x = OstirDesignatorOperand(context, list, child, false);
  return LoadFrom(context, list, node, child->Type, x);
}

// Puts an address in EAX: a function label directly, or a plain variable by lea. For other
// designators the constant part is folded into offset, and a variable base needs one lea.
// Otherwise the base address is computed into EDI and the offset added, e.g. offset 12 gives lea
// eax,[edi+12].
void GenerateAddressOf(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  TNode* child = node->Child(1);
  if (!child) ErrorAt(context, node);
  if (child->Kind == nkFunctionRef) {
    list.push_back("mov eax,offset " + FunctionLabel(context, child->Symbol));
    return;
  }
  if (child->Kind == nkVariable) {
    list.push_back("lea eax,ptr " + OstirSymbolOperandText(context, child->Symbol, 0));
    return;
  }
  TNode* base = nullptr;
  const int32_t offset = OstirFoldDesignatorOffset(context, child, base);
  if (base && base->Kind == nkVariable) {
    list.push_back("lea eax,ptr " + OstirSymbolOperandText(context, base->Symbol, offset));
    return;
  }
  OstirGenerateAddress(context, list, base, false);
  if (offset == 0)
    list.push_back("mov eax,edi");
  else
    list.push_back("lea eax," + OstirEdiOperand(offset));
}

// Constants are pushed as immediates without touching EAX or the x87 stack. A double pushes its
// high half first, so the low half lands at the lower address. Other values are generated first:
// integer-class values are pushed from EAX, and floats are popped from ST(0) into 4 or 8 bytes of
// new stack space.
void PushArgument(TOstirCompileContext& context, TOstirLines& list, TNode* argument) {
  TNode* value = argument->Child(2);
  if (!value) ErrorAt(context, argument);
  const TDataType* type = value->Type;
  if (value->Kind == nkConstant && type) {
    switch (type->Kind) {
      case TTypeKind::Integer: list.push_back("push dword " + std::to_string(value->IntValue())); return;
      case TTypeKind::Boolean:
      case TTypeKind::Pointer:
        list.push_back("push dword " + std::to_string(static_cast<int32_t>(value->Value)));
        return;
      case TTypeKind::Float:
        if (type->Size == 8) {
          list.push_back("push dword " + std::to_string(static_cast<int32_t>(value->Value >> 32)));
          list.push_back("push dword " + std::to_string(static_cast<int32_t>(value->Value)));
        } else {
          const float single = static_cast<float>(value->FloatValue());
          list.push_back("push dword " + std::to_string(std::bit_cast<int32_t>(single)));
        }
        return;
      default: break;
    }
  }
  const TDataType* result = OstirGenerateExpressionNode(context, list, value);
  if (!result) ErrorAt(context, argument);
  switch (result->Kind) {
    case TTypeKind::Integer:
    case TTypeKind::Boolean:
    case TTypeKind::Pointer:
    case TTypeKind::Function: list.push_back("push eax"); return;
    case TTypeKind::Float:
      if (result->Size == 8) {
        list.push_back("sub esp,8");
        list.push_back("fstp qword ptr [esp]");
      } else {
        list.push_back("sub esp,4");
        list.push_back("fstp dword ptr [esp]");
      }
      return;
    default: ErrorAt(context, argument);
  }
}

// Fast mode throws here, so OstirGenerateExpression retries with FastMode off. Arguments form a
// chain through Child(1) with each value in Child(2). Each is generated into its own buffer, and
// the buffers are emitted last to first, leaving the first argument on top of the stack.
TDataType* GenerateCall(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  if (context.FastMode) throw EOstirFPUStackOverflow();
  std::vector<TOstirLines> pushes;
  for (TNode* argument = node->Child(2); argument; argument = argument->Child(1)) {
    if (argument->Kind != nkArgument) ErrorAt(context, argument);
    pushes.emplace_back();
    PushArgument(context, pushes.back(), argument);
  }
  for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) list.insert(list.end(), it->begin(), it->end());
  if (node->Child(1)) {
    OstirGenerateAddress(context, list, node->Child(1), false);
    // For an indirect call, the pointer's address is computed into EDI and the call goes through
    // it.
    list.push_back("call dword ptr [edi]");
  } else if (node->Symbol) {
    list.push_back("call " + FunctionLabel(context, node->Symbol));
  } else {
    ErrorAt(context, node);
  }
  return node->Type;
}

}  // namespace

// Dispatches on node kind: constants, calls, reads, addresses and conversions are handled here.
// The operator range nkNegate to nkFloor, except nkSizeOf, goes to OstirGenerateOperator. A bare
// function reference is not a value and is reported.
TDataType* OstirGenerateExpressionNode(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  if (!node) OstirErrorAtToken(context, "Syntax error");
  const TOstirNestingGuard guard(context, OstirMaxTreeDepth);
  switch (node->Kind) {
    case nkConstant: GenerateConstant(context, list, node); return node->Type;
    case nkFunctionRef: ErrorAt(context, node);
    case nkCallResult:
      // Child(1), when present, is the call node; otherwise the node itself is generated as the
      // call.
      GenerateCall(context, list, node->Child(1) ? node->Child(1) : node);
      return node->Type;
    case nkCall: return GenerateCall(context, list, node);
    case nkValueOf: return GenerateValueOf(context, list, node);
    case nkAddressOf: GenerateAddressOf(context, list, node); return node->Type;
    case nkConversion: {
      const TDataType* from = OstirGenerateExpressionNode(context, list, node->Child(1));
      return OstirGenerateConversion(context, list, from, node->Type, node->Line, node->Column);
    }
    default:
      if ((node->Kind >= nkNegate && node->Kind <= nkFloor) && node->Kind != nkSizeOf)
        return OstirGenerateOperator(context, list, node);
      ErrorAt(context, node);
  }
}

// Generates into a scratch buffer and appends it only on success. On EOstirFPUStackOverflow the
// attempt's depth is restored, the partial lines are dropped, and generation is redone with
// FastMode off. FastMode is cleared up front for calls and once FPUDepth reaches 7 of the 8 x87
// slots. FPUDepth is restored on both normal and exceptional exit.
TDataType* OstirGenerateExpression(TOstirCompileContext& context, TOstirLines& list, TNode* node) {
  const int32_t depth = context.FPUDepth;
  const bool call = node && (node->Kind == nkCall || node->Kind == nkCallResult ||
                             (node->Kind == nkValueOf && node->Child(1) && node->Child(1)->Kind == nkCall));
  if (context.FPUDepth >= 7 || call)
    context.FastMode = false;
  TDataType* result = nullptr;
  try {
    for (;;) {
      const int32_t attemptDepth = context.FPUDepth;
      TOstirLines lines;
      try {
        result = OstirGenerateExpressionNode(context, lines, node);
        list.insert(list.end(), lines.begin(), lines.end());
        break;
      } catch (const EOstirFPUStackOverflow&) {
        context.FPUDepth = attemptDepth;
        context.FastMode = false;
      }
    }
  } catch (...) {
    context.FPUDepth = depth;
    throw;
  }
  context.FPUDepth = depth;
  return result;
}

std::string OstirNewLabel(TOstirCompileContext& context) {
  // The counter is post-incremented, so each call in one context yields a distinct label.
  return context.SymbolPrefix + "LABEL$" + std::to_string(context.LabelCounter++);
}

std::string OstirSymbolOperandText(TOstirCompileContext& context, const TSymbol* symbol, int32_t offset) {
  return OstirSymbolOperand(context, symbol, offset);
}

// The tolerance is 1e-12 relative to the smaller magnitude, with an absolute floor of 1e-12. For
// example, 1.0000000000001 matches 1 (a difference of 1e-13), while 1.00001 does not.
bool OstirFloatMatches(double value, double constant) {
  const double tolerance = std::max(std::min(std::fabs(value), std::fabs(constant)) * 1e-12, 1e-12);
  return std::fabs(value - constant) <= tolerance;
}

bool OstirIsIntegerClass(const TDataType* type) {
  return type && (type->Kind == TTypeKind::Integer || type->Kind == TTypeKind::Pointer);
}

bool OstirIsFloat(const TDataType* type) { return type && type->Kind == TTypeKind::Float; }

// True only for a direct read of a named variable whose read type and variable type are both in
// the requested class: float, or integer and pointer.
bool OstirIsPlainVariable(const TNode* node, bool floatClass) {
  if (!node || node->Kind != nkValueOf || !node->Child(1) || node->Child(1)->Kind != nkVariable) return false;
  const TDataType* outer = node->Type;
  const TDataType* inner = node->Child(1)->Type;
  if (!node->Child(1)->Symbol) return false;
  return floatClass ? OstirIsFloat(outer) && OstirIsFloat(inner)
                    : OstirIsIntegerClass(outer) && OstirIsIntegerClass(inner);
}

bool OstirIsPlain4ByteVariable(const TNode* node) {
  if (!OstirIsPlainVariable(node, false)) return false;
  const TDataType* type = node->Child(1)->Type;
  // Pointers count as 4 bytes regardless of their Size field.
  return type->Kind == TTypeKind::Pointer || type->Size == 4;
}

// Any pointer operand makes the comparison unsigned. Otherwise each side must be unsigned or a
// non-negative integer constant, but two such constants compare signed. For example, unsigned x <
// 5 is unsigned and signed x < 5 is signed.
bool OstirUnsignedComparison(const TNode* left, const TNode* right) {
  auto isUnsigned = [](const TDataType* type) {
    return type->Kind == TTypeKind::Pointer || (type->Kind == TTypeKind::Integer && !type->Signed);
  };
  auto nonNegativeConstant = [](const TNode* node) {
    return node->Kind == nkConstant && node->Type->Kind == TTypeKind::Integer && node->IntValue() >= 0;
  };
  const TDataType* a = left->Type;
  const TDataType* b = right->Type;
  if (a->Kind == TTypeKind::Pointer || b->Kind == TTypeKind::Pointer) return true;
  return (isUnsigned(a) || nonNegativeConstant(left)) && (isUnsigned(b) || nonNegativeConstant(right)) &&
         !(nonNegativeConstant(left) && nonNegativeConstant(right));
}

// Searches every descendant, so a call nested at any depth counts.
bool OstirContainsCall(const TNode* node) {
  if (!node) return false;
  if (node->Kind == nkCall || node->Kind == nkCallResult) return true;
  for (const TNode* child : node->Children)
    if (OstirContainsCall(child)) return true;
  return false;
}

std::string OstirConstantText(const TNode* node) { return std::to_string(node->IntValue()); }

// An 8-byte float pools the raw bits held in Value. Otherwise the value is rounded to single
// precision and its 4-byte pattern is pooled, so equal constants share one label.
std::string OstirFloatConstantLabel(TOstirCompileContext& context, const TNode* node) {
  std::string label;
  if (node->Type && node->Type->Size == 8) {
    OstirEmitConstantPool(context, 8, node->Value, label);
  } else {
    const float single = static_cast<float>(node->FloatValue());
    OstirEmitConstantPool(context, 4, std::bit_cast<uint32_t>(single), label);
  }
  return label;
}

const char* OstirWidthPtr(const TDataType* type) { return type && type->Size == 8 ? "qword ptr " : "dword ptr "; }

std::string OstirEdiOperand(int32_t offset) {
  if (offset > 0) return "[edi+" + std::to_string(offset) + "]";
  // Negating in 64 bits keeps the most negative 32-bit offset printable.
  if (offset < 0) return "[edi-" + std::to_string(-static_cast<int64_t>(offset)) + "]";
  return "[edi]";
}
