// Conditions fused with their branches, and the label layout of if, while
// and repeat statements.
#include "compiler/code_generation.h"
#include "compiler/messages.h"
#include "compiler/statement_code.h"
#include "compiler/syntax_tree.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// The relation number is Kind minus nkLess, so the six comparison kinds must lie in one run, in
// the relation order listed at IntegerJumpIfFalse.
bool IsComparison(const TNode* node) { return node->Kind >= nkLess && node->Kind <= nkNotEqual; }

bool IsIntegerConstant(const TNode* node) {
  return node && node->Kind == nkConstant && OstirIsIntegerClass(node->Type);
}

// Gives the relation with its operands swapped: XOR 1 turns < into > and <= into >=, and back
// again, while = and <> stay as they are.
int Mirror(int relation) { return relation < 4 ? relation ^ 1 : relation; }

// Relations 0..5: <, >, <=, >=, =, <>.
const char* IntegerJumpIfFalse(int relation, bool isUnsigned) {
  // Each entry jumps when the relation fails. For example, <= uses "jnbe" when unsigned and "jnle"
  // when signed.
  static const char* const kUnsigned[] = {"jnb ", "jna ", "jnbe ", "jnae ", "jne ", "je "};
  static const char* const kSigned[] = {"jnl ", "jng ", "jnle ", "jnge ", "jne ", "je "};
  return isUnsigned ? kUnsigned[relation] : kSigned[relation];
}

std::string Operand(TOstirCompileContext& context, const TNode* valueOf) {
  return OstirSymbolOperandText(context, valueOf->Child(1)->Symbol, 0);
}

// Emits a compare of left against right and a jump to label when the relation is false. It picks
// the shortest form for plain four-byte variables and constants; in the general forms, left ends
// in ECX and right in EAX.
void IntegerCondition(TOstirCompileContext& context, TOstirLines& list, TNode* left, TNode* right, int relation,
                      const std::string& label) {
  const bool isUnsigned = OstirUnsignedComparison(left, right);
  const bool leftPlain = OstirIsPlain4ByteVariable(left);
  const bool rightPlain = OstirIsPlain4ByteVariable(right);
  if (leftPlain && IsIntegerConstant(right)) {
    list.push_back("cmp dword ptr " + Operand(context, left) + "," + OstirConstantText(right));
  } else if (leftPlain && rightPlain) {
    list.push_back("mov eax,dword ptr " + Operand(context, left));
    list.push_back("cmp eax,dword ptr " + Operand(context, right));
  } else if (leftPlain) {
    list.push_back("mov ecx,dword ptr " + Operand(context, left));
    list.push_back("push ecx");
    OstirGenerateExpression(context, list, right);
    list.push_back("pop ecx");
    list.push_back("cmp ecx,eax");
  } else if (IsIntegerConstant(left) && rightPlain) {
    // A constant cannot stand first in cmp, so the operands are swapped and the relation mirrored:
    // 5 < x is tested as x > 5, which jumps on "jng" when signed.
    list.push_back("cmp dword ptr " + Operand(context, right) + "," + OstirConstantText(left));
    relation = Mirror(relation);
  } else if (rightPlain) {
    OstirGenerateExpression(context, list, left);
    list.push_back("cmp eax,dword ptr " + Operand(context, right));
  } else if (IsIntegerConstant(right) && right->Value == 0 && relation == 0) {
    if (isUnsigned) {
      list.push_back("jmp " + label);
    } else {
      OstirGenerateExpression(context, list, left);
      list.push_back("test eax,eax");
      list.push_back("jns " + label);
    }
    return;
  } else if (IsIntegerConstant(right) && right->Value == 0 && relation >= 4) {
    OstirGenerateExpression(context, list, left);
    list.push_back("test eax,eax");
    list.push_back((relation == 4 ? "jnz " : "jz ") + label);
    return;
  } else if (IsIntegerConstant(right)) {
    OstirGenerateExpression(context, list, left);
    list.push_back("cmp eax," + OstirConstantText(right));
  } else {
    OstirGenerateExpression(context, list, left);
    // Left is pushed because the right operand's value also lands in EAX.
    list.push_back("push eax");
    OstirGenerateExpression(context, list, right);
    list.push_back("pop ecx");
    list.push_back("cmp ecx,eax");
  }
  list.push_back(IntegerJumpIfFalse(relation, isUnsigned) + label);
}

// After "fstsw ax" and "sahf": jump when the relation does not hold. An
// unordered result (NaN) sets CF, ZF and PF, and makes every relation but
// <> false.
void FloatJumpIfFalse(TOstirCompileContext& context, TOstirLines& list, int relation, bool reversed,
                      const std::string& label) {
  // Reversed means the flags compare right with left, so < and > trade places, and so do <= and
  // >=.
  if (reversed && relation < 4) relation ^= 1;
  switch (relation) {
    // For <, "jnb" alone would fall through on a NaN because CF is set, so "jp" sends it to the
    // false label. Cases 2 and 4 need the same guard, while "jna" and "jnae" already jump when CF
    // is set.
    case 0: list.push_back("jp " + label); list.push_back("jnb " + label); return;
    case 1: list.push_back("jna " + label); return;
    case 2: list.push_back("jp " + label); list.push_back("jnbe " + label); return;
    case 3: list.push_back("jnae " + label); return;
    case 4: list.push_back("jp " + label); list.push_back("jne " + label); return;
    // For <>, the false jump is taken only when the operands are equal and ordered. "jp" skips the
    // "je", so a NaN counts as not equal.
    default: {
      const std::string unordered = OstirNewLabel(context);
      list.push_back("jp " + unordered);
      list.push_back("je " + label);
      list.push_back(unordered + ":");
    }
  }
}

void CompileList(TOstirCompileContext& context, TLevel* level, const std::string& functionName, TNode* first) {
  OstirCompileStatement(context, level, functionName, first);
}

}  // namespace

// Jumps to label when the condition is false and falls through when it is true.
void OstirGenerateConditionalJump(TOstirCompileContext& context, TOstirLines& list, TNode* condition,
                                  const std::string& label) {
  if (!condition) OstirErrorAtToken(context, "Syntax error");
  // A constant condition needs no test: false gives an unconditional jump, and true emits nothing.
  if (condition->Kind == nkConstant) {
    if (!OstirConstantAsBoolean(condition)) list.push_back("jmp " + label);
    return;
  }
  if (IsComparison(condition)) {
    TNode* left = condition->Child(1);
    TNode* right = condition->Child(2);
    const int relation = condition->Kind - nkLess;
    // Mixed integer and float comparisons, and ones with missing children or types, fall through
    // to the general path.
    if (left && right && left->Type && right->Type) {
      if (OstirIsIntegerClass(left->Type) && OstirIsIntegerClass(right->Type)) {
        IntegerCondition(context, list, left, right, relation, label);
        return;
      }
      if (OstirIsFloat(left->Type) && OstirIsFloat(right->Type)) {
        const bool reversed = OstirGenerateFloatCompare(context, list, left, right, false);
        FloatJumpIfFalse(context, list, relation, reversed, label);
        return;
      }
    }
  }
  // On the general path the value is converted to Boolean in EAX, where zero means false.
  const TDataType* type = OstirGenerateExpression(context, list, condition);
  OstirGenerateConversion(context, list, type, context.Builtin.Boolean, condition->Line, condition->Column);
  list.push_back("test eax,eax");
  list.push_back("jz " + label);
}

// Each branch node holds its condition in Child(4), its statements in Child(1) and the next branch
// in Child(3); the last branch's Child(2) is the else part. For "if a then X elsif b then Y else
// Z" the layout is: jump-if-false a to L1, X, jmp E, L1:, jump-if-false b to L2, Y, jmp E, L2:, Z,
// E:.
void OstirCompileIf(TOstirCompileContext& context, TLevel* level, const std::string& functionName, TNode* node) {
  const std::string end = OstirNewLabel(context);
  TNode* branch = node;
  for (;;) {
    const std::string next = OstirNewLabel(context);
    OstirGenerateConditionalJump(context, context.Code, branch->Child(4), next);
    CompileList(context, level, functionName, branch->Child(1));
    context.Code.push_back("jmp " + end);
    context.Code.push_back(next + ":");
    if (!branch->Child(3)) break;
    branch = branch->Child(3);
  }
  CompileList(context, level, functionName, branch->Child(2));
  context.Code.push_back(end + ":");
}

void OstirCompileWhile(TOstirCompileContext& context, TLevel* level, const std::string& functionName, TNode* node) {
  const std::string top = OstirNewLabel(context);
  const std::string exit = OstirNewLabel(context);
  // The outer loop's break and continue targets are saved and restored, so a nested loop does not
  // leave its own targets behind.
  const std::string savedBreak = context.BreakTarget;
  const std::string savedContinue = context.ContinueTarget;
  context.BreakTarget = exit;
  TNode* stepTest = node->Child(5);
  if (stepTest) {
    // A lowered FOR loop: the test runs once before the first pass; after
    // each pass the loop ends when the step would go past the end, before
    // the variable is changed, so no value at the limit of its type wraps.
    OstirGenerateConditionalJump(context, context.Code, node->Child(4), exit);
    // Layout: test to exit, top:, body, next:, step test to exit, the step statements from
    // Child(6), jmp top, exit:.
    context.Code.push_back(top + ":");
    TNode* body = node->Child(1);
    const std::string next = OstirNewLabel(context);
    // continue lands on next, so the step test and the step still run.
    context.ContinueTarget = next;
    CompileList(context, level, functionName, body->Child(1));
    // The targets are restored before the step code, so that code sees the outer loop's targets.
    context.ContinueTarget = savedContinue;
    context.BreakTarget = savedBreak;
    context.Code.push_back(next + ":");
    OstirGenerateConditionalJump(context, context.Code, stepTest, exit);
    CompileList(context, level, functionName, node->Child(6));
    context.Code.push_back("jmp " + top);
  } else {
    context.ContinueTarget = top;
    context.Code.push_back(top + ":");
    OstirGenerateConditionalJump(context, context.Code, node->Child(4), exit);
    CompileList(context, level, functionName, node->Child(1));
    context.Code.push_back("jmp " + top);
  }
  context.BreakTarget = savedBreak;
  context.ContinueTarget = savedContinue;
  context.Code.push_back(exit + ":");
}

// Layout: top:, body, test:, a jump back to top while the until condition is false, exit:. break
// lands on exit, after the test.
void OstirCompileRepeat(TOstirCompileContext& context, TLevel* level, const std::string& functionName, TNode* node) {
  const std::string top = OstirNewLabel(context);
  const std::string exit = OstirNewLabel(context);
  const std::string test = OstirNewLabel(context);
  const std::string savedBreak = context.BreakTarget;
  const std::string savedContinue = context.ContinueTarget;
  context.BreakTarget = exit;
  // continue goes to the until test, as the loop's own end would.
  context.ContinueTarget = test;
  context.Code.push_back(top + ":");
  CompileList(context, level, functionName, node->Child(1));
  context.Code.push_back(test + ":");
  OstirGenerateConditionalJump(context, context.Code, node->Child(4), top);
  context.BreakTarget = savedBreak;
  context.ContinueTarget = savedContinue;
  context.Code.push_back(exit + ":");
}
