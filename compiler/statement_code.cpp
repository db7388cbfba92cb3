// Code of a simplified statement list: line markers, inline assembly,
// jumps, control statements, calls and assignments.
#include "compiler/statement_code.h"

#include "compiler/code_generation.h"
#include "compiler/inline_assembly.h"
#include "compiler/messages.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Reports a generic syntax error at the node's own line and column; it does not return.
[[noreturn]] void ErrorAt(TOstirCompileContext& context, const TNode* node) {
  OstirSyntaxError(context, "Syntax error", node->Line, node->Column);
}

// These are the operators for which an assignment of the form x := x op y first tries an in-place
// update of x.
bool IsInPlaceOperator(TNodeKind kind) {
  switch (kind) {
    case nkNegate: case nkAdd: case nkSubtract: case nkMultiply: case nkDivide: case nkModulo: case nkPower:
    case nkAnd: case nkOr: case nkXor: case nkNot: case nkShl: case nkSar: case nkShr: return true;
    default: return false;
  }
}

// Expects the value to be computed already. Floats are on top of the x87 stack, which fstp pops;
// integers are in AL, AX or EAX by size. Boolean, pointer and function values are stored as
// dwords. Structs, arrays and any other kind are rejected at the target.
void Store(TOstirCompileContext& context, TOstirLines& list, TNode* target, TNode* designator) {
  const TDataType* type = designator->Type;
  if (!type) ErrorAt(context, target);
  const bool isFloat = type->Kind == TTypeKind::Float;
  const std::string x = OstirDesignatorOperand(context, list, designator, !isFloat);
  switch (type->Kind) {
    case TTypeKind::Float: list.push_back(std::string("fstp ") + OstirWidthPtr(type) + x); return;
    case TTypeKind::Integer:
      if (type->Size == 1) list.push_back("mov byte ptr " + x + ",al");
      else if (type->Size == 2) list.push_back("mov word ptr " + x + ",ax");
      else list.push_back("mov dword ptr " + x + ",eax");
      return;
    case TTypeKind::Boolean:
    case TTypeKind::Pointer:
    case TTypeKind::Function: list.push_back("mov dword ptr " + x + ",eax"); return;
    default: ErrorAt(context, target);
  }
}

void CompileAssignment(TOstirCompileContext& context, TNode* node) {
  TNode* target = node->Child(1);
  TNode* value = node->Child(2);
  if (!target || !value || !target->Child(1)) OstirErrorAtToken(context, "Syntax error");
  TNode* designator = target->Child(1);
  TOstirLines& list = context.Code;
  const TDataType* type = designator->Type;
  // Fast path for an integer-class variable assigned an integer constant: one mov of an immediate,
  // truncated to the variable's width. A Byte variable given 300 gets mov byte ptr ...,44.
  if (designator->Kind == nkVariable && OstirIsIntegerClass(type) && value->Kind == nkConstant &&
      OstirIsIntegerClass(value->Type)) {
    const std::string m = OstirSymbolOperandText(context, designator->Symbol, 0);
    if (type->Kind == TTypeKind::Integer && type->Size == 1)
      list.push_back("mov byte ptr " + m + "," + std::to_string(static_cast<uint8_t>(value->Value)));
    else if (type->Kind == TTypeKind::Integer && type->Size == 2)
      list.push_back("mov word ptr " + m + "," + std::to_string(static_cast<uint16_t>(value->Value)));
    else
      list.push_back("mov dword ptr " + m + "," + OstirConstantText(value));
    return;
  }
  // Handles x := x + y and the like, where the first operand reads the same variable. If
  // OstirCompileInPlaceUpdate declines, the general path below still runs.
  if (designator->Kind == nkVariable && IsInPlaceOperator(value->Kind)) {
    const TNode* first = value->Child(1);
    if (first && first->Kind == nkValueOf && first->Child(1) && first->Child(1)->Kind == nkVariable &&
        first->Child(1)->Symbol == designator->Symbol && OstirCompileInPlaceUpdate(context, list, designator, value))
      return;
  }
  // General path: evaluate the value, convert it from the value's type to the target's, then store
  // it. A conversion that fails is a syntax error at the target.
  OstirGenerateExpression(context, list, value);
  if (!OstirGenerateConversion(context, list, value->Type, designator->Type, value->Line, value->Column))
    ErrorAt(context, target);
  Store(context, list, target, designator);
}

void CompileCall(TOstirCompileContext& context, TNode* node) {
  const TDataType* result = OstirGenerateExpression(context, context.Code, node);
  // An unused float result would stay on the x87 stack; eight of them fill
  // it and every later float operation yields NaN.
  if (result && result->Kind == TTypeKind::Float) context.Code.push_back("fstp st0");
}

}  // namespace

void OstirCompileStatement(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                           TNode* first) {
  // Each nested statement list passes through this guard, so deeply nested sources end in an error
  // rather than a stack overflow.
  const TOstirNestingGuard guard(context, OstirMaxNesting);
  for (TNode* node = first; node; node = node->Next) {
    switch (node->Kind) {
      case nkCallResult:
      case nkCall: CompileCall(context, node); break;
      case nkLineMarker:
        // A line marker emits a comment holding the source line's text, then a label named after
        // the line number, such as LINE$12 after the symbol prefix.
        context.Code.push_back(context.CommentPrefix + " [Line " + std::to_string(node->Line) + "] " +
                               OstirSourceLineText(context, node->Position));
        context.Code.push_back(context.SymbolPrefix + "LINE$" + std::to_string(node->Line) + ":");
        break;
      case nkAsm: {
        std::string text;
        OstirTranslateAsm(context, level, node->Text, text, functionName);
        context.Code.push_back(text);
        break;
      }
      case nkBreak:
        // An empty target is treated as being outside every loop.
        if (context.BreakTarget.empty())
          OstirSyntaxError(context, "Break outside loop forbidden", node->Line, node->Column);
        context.Code.push_back("jmp " + context.BreakTarget);
        break;
      case nkContinue:
        if (context.ContinueTarget.empty())
          OstirSyntaxError(context, "Continue outside loop forbidden", node->Line, node->Column);
        context.Code.push_back("jmp " + context.ContinueTarget);
        break;
      // Exit jumps to the function's end label, which is built from the symbol prefix and the
      // function name.
      case nkExit: context.Code.push_back("jmp " + context.SymbolPrefix + "FUNCTIONEND$" + functionName); break;
      case nkBlock: OstirCompileStatement(context, level, functionName, node->Child(1)); break;
      case nkIf: OstirCompileIf(context, level, functionName, node); break;
      // Only the lowered form in child 2 is compiled; a for node that was never lowered emits
      // nothing.
      case nkFor:
        if (node->Child(2)) OstirCompileStatement(context, level, functionName, node->Child(2));
        break;
      case nkWhile: OstirCompileWhile(context, level, functionName, node); break;
      case nkRepeat: OstirCompileRepeat(context, level, functionName, node); break;
      case nkAssign: CompileAssignment(context, node); break;
      default: OstirSyntaxError(context, "Ups, something went wrong here!", node->Line, node->Column);
    }
  }
}

// Returns the whole source line that contains the 1-based position, without its line break; a
// negative position uses the lexer's current position. For a source of "ab", a newline and "cd",
// position 5 gives "cd". Position 3, which falls on the break itself, or any position outside the
// text gives an empty string.
std::string OstirSourceLineText(const TOstirCompileContext& context, int32_t position) {
  const std::string_view text = context.Source;
  const int64_t length = static_cast<int64_t>(text.size());
  int64_t at = position < 0 ? context.Position - 1 : static_cast<int64_t>(position) - 1;
  if (at < 0 || at >= length) return {};
  auto isBreak = [&](int64_t i) { return text[i] == '\r' || text[i] == '\n'; };
  if (isBreak(at)) return {};
  int64_t end = at;
  while (end < length && !isBreak(end)) ++end;
  int64_t start = at;
  while (start > 0 && !isBreak(start - 1)) --start;
  return std::string(text.substr(start, end - start));
}
