// x = x op y on a plain variable as one read-modify-write instruction.
#include "compiler/code_generation.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Size 1 gives byte, 2 gives word and anything else dword; the caller has already limited integer
// widths to 1, 2 or 4.
const char* WidthPtr(int width) { return width == 1 ? "byte ptr " : width == 2 ? "word ptr " : "dword ptr "; }
// The register comes with its leading comma and matches the target's width, so the memory operand
// and the register are the same size.
const char* Accumulator(int width) { return width == 1 ? ",al" : width == 2 ? ",ax" : ",eax"; }
// The count is loaded into CL, CX or ECX at the count variable's own width, but the shift itself
// only reads CL.
const char* Count(int width) { return width == 1 ? "mov cl,byte ptr " : width == 2 ? "mov cx,word ptr " : "mov ecx,dword ptr "; }

// A null result means the operation has no in-place form, so the caller gives up.
const char* Mnemonic(TNodeKind kind) {
  switch (kind) {
    case nkAdd: return "add ";
    case nkSubtract: return "sub ";
    case nkAnd: return "and ";
    case nkOr: return "or ";
    case nkXor: return "xor ";
    case nkShl: return "shl ";
    case nkSar: return "sar ";
    case nkShr: return "shr ";
    default: return nullptr;
  }
}

}  // namespace

// Emits target = value as a single update of the target's memory; each false return happens before
// any line is pushed, so a refusal leaves list unchanged.
bool OstirCompileInPlaceUpdate(TOstirCompileContext& context, TOstirLines& list, TNode* target, TNode* value) {
  const TDataType* type = target->Type;
  if (!type) return false;
  const bool integer = type->Kind == TTypeKind::Integer;
  const bool pointer = type->Kind == TTypeKind::Pointer;
  // Pointers, and booleans reaching the not case, are handled as 4-byte operands.
  const int width = integer ? type->Size : 4;
  if (integer && width != 1 && width != 2 && width != 4) return false;
  const std::string m = OstirSymbolOperandText(context, target->Symbol, 0);
  if (value->Kind == nkNegate) {
    if (!integer) return false;
    list.push_back(std::string("neg ") + WidthPtr(width) + m);
    return true;
  }
  if (value->Kind == nkNot) {
    // A bitwise not is allowed on integers, pointers and booleans; neg is only allowed on
    // integers.
    if (!integer && !pointer && type->Kind != TTypeKind::Boolean) return false;
    list.push_back(std::string("not ") + WidthPtr(width) + m);
    return true;
  }
  const char* op = Mnemonic(value->Kind);
  if (!op || (!integer && !pointer)) return false;
  const TNode* y = value->Child(2);
  if (!y) return false;
  const bool shift = value->Kind == nkShl || value->Kind == nkSar || value->Kind == nkShr;
  // An integer constant becomes an immediate operand, and +1 and -1 shrink to inc and dec. For a
  // 4-byte x, x = x + 1 gives "inc dword ptr x" and x = x shl 3 gives "shl dword ptr x,3".
  if (y->Kind == nkConstant && OstirIsIntegerClass(y->Type)) {
    if (y->IntValue() == 1 && value->Kind == nkAdd) list.push_back(std::string("inc ") + WidthPtr(width) + m);
    else if (y->IntValue() == 1 && value->Kind == nkSubtract) list.push_back(std::string("dec ") + WidthPtr(width) + m);
    else list.push_back(op + std::string(WidthPtr(width)) + m + "," + OstirConstantText(y));
    return true;
  }
  if (!OstirIsPlainVariable(y, false)) return false;
  const TDataType* yType = y->Child(1)->Type;
  const int yWidth = yType->Kind == TTypeKind::Integer ? yType->Size : 4;
  if (yWidth != 1 && yWidth != 2 && yWidth != 4) return false;
  const std::string n = OstirSymbolOperandText(context, y->Child(1)->Symbol, 0);
  // A shift by a variable count has to go through CL.
  if (shift) {
    list.push_back(Count(yWidth) + n);
    list.push_back(op + std::string(WidthPtr(width)) + m + ",cl");
    return true;
  }
  // The operand is widened into EAX by its own signedness, and the operation then uses AL, AX or
  // EAX to match the target. An int8 y of -1 becomes EAX = 0xFFFFFFFF, so "add dword ptr x,eax"
  // lowers a 4-byte x by 1.
  if (yWidth == 4)
    list.push_back("mov eax,dword ptr " + n);
  else
    list.push_back(std::string(yType->Signed ? "movsx" : "movzx") + (yWidth == 1 ? " eax,byte ptr " : " eax,word ptr ") + n);
  list.push_back(op + std::string(WidthPtr(width)) + m + Accumulator(width));
  return true;
}
