/*
 * Rewrites a parsed statement list in place before code generation: it folds constant expressions,
 * drops statements that can never run and lowers each for loop into assignments and a while loop.
 * Lists are doubly linked through Previous and Next and passed by reference to their head, so
 * removing the first statement updates the caller's head. SimplifyList walks a list and hands if
 * and for statements to SimplifyIf and LowerFor, which recurse into nested lists through it.
 * Inline assembly keeps a branch or a trailing statement from being dropped, and break or continue
 * also keep a constant loop.
 */
#include "compiler/statement_simplify.h"

#include <algorithm>

#include "compiler/constant_folding.h"
#include "compiler/messages.h"
#include "compiler/scopes.h"
#include "compiler/syntax_tree.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

bool ContainsAsmOrJump(TOstirCompileContext& context, const TNode* list) {
  return OstirStatementsContain(context, list, {nkAsm, nkBreak, nkContinue});
}

bool ContainsAsm(TOstirCompileContext& context, const TNode* list) {
  return OstirStatementsContain(context, list, {nkAsm});
}

void Fold(TOstirCompileContext& context, TLevel* scope, TNode*& node) {
  if (node) OstirFoldConstants(context, scope, node);
}

// Turns the node into a block in place: all children are cleared and the list becomes child 1.
// Previous and Next are untouched, so the node keeps its place in the surrounding list.
void MakeBlock(TNode* node, TNode* list) {
  node->Kind = nkBlock;
  node->Children.fill(nullptr);
  node->Child(1) = list;
}

// Removes Node from its list; returns the node that followed it.
TNode* Unlink(TNode*& head, TNode* node) {
  TNode* next = node->Next;
  if (node->Previous) node->Previous->Next = next;
  else head = next;
  if (next) next->Previous = node->Previous;
  node->Previous = node->Next = nullptr;
  return next;
}

TNode* NewNode(TOstirCompileContext& context, const TNode* at, TNodeKind kind, TDataType* type) {
  TNode* node = OstirNewNode(context);
  node->Kind = kind;
  node->Type = type;
  node->Line = at->Line;
  node->Column = at->Column;
  node->Position = at->Position;
  return node;
}

TNode* NewBinary(TOstirCompileContext& context, const TNode* at, TNodeKind kind, TDataType* type, TNode* left,
                 TNode* right) {
  TNode* node = NewNode(context, at, kind, type);
  node->Child(1) = left;
  node->Child(2) = right;
  return node;
}

TNode* Chain(std::initializer_list<TNode*> nodes) {
  TNode* head = nullptr;
  TNode* last = nullptr;
  for (TNode* node : nodes) {
    if (!node) continue;
    node->Previous = last;
    (last ? last->Next : head) = node;
    last = node;
  }
  if (last) last->Next = nullptr;
  return head;
}

// Declares a local variable named after the loop's line, such as FOR$TEMP$TO$12, whose space is
// added to the scope's LocalSize. Returns a value-of node over it, usable as an operand and,
// through its child 1, as an assignment target.
TNode* HiddenTemporary(TOstirCompileContext& context, TLevel* scope, const TNode* loop, const char* name,
                       TDataType* type, const char* guard) {
  TSymbol* symbol = OstirDeclareVariable(context, scope, name + std::to_string(loop->Line), type, false, false,
                                         false, 0, "");
  if (!symbol) OstirErrorAtToken(context, guard);
  TNode* variable = NewNode(context, loop, nkVariable, symbol->Type);
  variable->Symbol = symbol;
  TNode* value = NewNode(context, loop, nkValueOf, symbol->Type);
  value->Child(1) = variable;
  return value;
}

void SimplifyList(TOstirCompileContext& context, TLevel* scope, TNode*& head);

// The lowered loop is a while statement that the generator lays out with a
// test before the first pass and, after each pass, a test that ends the
// loop when the variable has reached the end, before it is stepped: a loop
// up to the largest value of the variable's type ends instead of wrapping.
// The variable keeps its last value. Child 5 holds that test, child 6 the
// step.
void LowerFor(TOstirCompileContext& context, TLevel* scope, TNode*& head, TNode*& node, bool& removed) {
  removed = false;
  if (node->Extra != 1 && node->Extra != -1)
    OstirSyntaxError(context, "Internal error 2015111414400000", context.TokenLine, context.TokenColumn);
  Fold(context, scope, node->Child(4));
  Fold(context, scope, node->Child(5));
  Fold(context, scope, node->Child(6));
  Fold(context, scope, node->Child(7));
  TNode* start = node->Child(4);
  TNode* end = node->Child(5);
  TNode* variable = node->Child(6);
  TNode* step = node->Child(7);
  if (variable && (!variable->Type || variable->Type->Kind != TTypeKind::Integer))
    OstirSyntaxError(context, "FOR variable must be an integer", node->Line, node->Column);
  const int direction = node->Extra;
  // A loop missing any part is dropped outright. One with constant bounds that give no pass, such
  // as counting up from 5 to 3, is dropped only if its body holds no asm, break or continue.
  if (!start || !end || !variable || !step ||
      (OstirIsConstant(start) && OstirIsConstant(end) && !ContainsAsmOrJump(context, node->Child(1)) &&
       (direction == 1 ? OstirConstantAsInt64(start) > OstirConstantAsInt64(end)
                       : OstirConstantAsInt64(start) < OstirConstantAsInt64(end)))) {
    node = Unlink(head, node);
    removed = true;
    return;
  }
  TDataType* type = variable->Type;
  // A bound or step that is not constant is copied into a hidden temporary, so it is evaluated
  // once before the loop.
  if (!OstirIsConstant(end))
    node->Child(8) = HiddenTemporary(context, scope, node, "FOR$TEMP$TO$", type, "Internal error 2015111414310000");
  if (!OstirIsConstant(step))
    node->Child(9) = HiddenTemporary(context, scope, node, "FOR$TEMP$STEP$", type, "Internal error 2015111414320000");
  Fold(context, scope, node->Child(8));
  Fold(context, scope, node->Child(9));
  SimplifyList(context, scope, node->Child(1));

  auto assign = [&](TNode* target, TNode* value) { return NewBinary(context, node, nkAssign, nullptr, target, value); };
  TNode* limit = node->Child(8) ? node->Child(8) : end;
  TNode* stride = node->Child(9) ? node->Child(9) : step;
  TOstirBuiltinTypes& builtin = context.Builtin;
  TNode* loop = NewNode(context, node, nkWhile, nullptr);
  // Child 4 of the while is the test before the first pass: variable <= limit when counting up, >=
  // when counting down.
  loop->Child(4) = NewBinary(context, node, direction == 1 ? nkLessEqual : nkGreaterEqual, builtin.Boolean, variable,
                             limit);
  TNode* body = NewNode(context, node, nkBlock, nullptr);
  body->Child(1) = node->Child(1);
  loop->Child(1) = body;
  // With a constant step of 1 the loop ends once the variable equals the limit. For 1 to 3, the
  // passes run with 1, 2 and 3, and the variable stays 3.
  if (OstirIsConstant(stride) && OstirConstantAsInt64(stride) == 1) {
    loop->Child(5) = NewBinary(context, node, nkNotEqual, builtin.Boolean, variable, limit);
  } else {
    // Distance to the end as an unsigned number, exact for any two values
    // of the variable's type, compared with the step.
    TNode* distance = direction == 1 ? NewBinary(context, node, nkSubtract, builtin.LongWord, limit, variable)
                                     : NewBinary(context, node, nkSubtract, builtin.LongWord, variable, limit);
    TNode* unsignedStride;
    if (OstirIsConstant(stride)) {
      unsignedStride = NewNode(context, node, nkConstant, builtin.LongWord);
      unsignedStride->SetInt(static_cast<uint32_t>(OstirConstantAsInt64(stride)));
    } else {
      unsignedStride = OstirConvertNode(context, stride, builtin.LongWord);
    }
    // Counting a Byte up from 250 to 255 by 3, the passes run with 250 and then 253 (distance 5 is
    // at least 3). After that the distance 2 is below 3, so the loop ends at 253 instead of
    // wrapping.
    loop->Child(5) = NewBinary(context, node, nkGreaterEqual, builtin.Boolean, distance, unsignedStride);
  }
  loop->Child(6) = assign(variable, NewBinary(context, node, direction == 1 ? nkAdd : nkSubtract, type, variable,
                                              stride));
  // The start is assigned first, then the end and step temporaries, then the while runs. A
  // non-null child 2 also marks the loop as lowered, so SimplifyList never lowers it twice.
  node->Child(2) = Chain({assign(variable, start), node->Child(8) ? assign(node->Child(8), end) : nullptr,
                          node->Child(9) ? assign(node->Child(9), step) : nullptr, loop});
}

// An if chain links its branches through child 3. Each branch has its condition in child 4 and its
// then-list in child 1, and the last branch's child 2 holds the else-list. Branches with a
// non-constant condition or asm in their then-list are stepped over.
void SimplifyIf(TOstirCompileContext& context, TLevel* scope, TNode*& head, TNode*& node, bool& removed) {
  removed = false;
  TNode* previous = nullptr;
  TNode* branch = node;
  while (branch) {
    Fold(context, scope, branch->Child(4));
    TNode* condition = branch->Child(4);
    if (!condition || !OstirIsConstant(condition) || ContainsAsm(context, branch->Child(1))) {
      previous = branch;
      branch = branch->Child(3);
      continue;
    }
    TNode* next = branch->Child(3);
    // A constant true branch ends the chain. It becomes a block of its then-list, placed as the
    // previous branch's else-list or, if it is first, replacing the whole if; later branches are
    // dropped.
    if (OstirConstantAsBoolean(condition)) {
      if (previous) {
        previous->Child(2) = branch;
        previous->Child(3) = nullptr;
        branch->Previous = branch->Next = nullptr;
      }
      MakeBlock(branch, branch->Child(1));
      break;
    }
    // A constant false branch is cut out: the chain is linked past it, or, when it is last, its
    // else-list is handed to the previous branch.
    if (previous && next) {
      previous->Child(3) = next;
      branch = next;
      continue;
    }
    if (previous) {
      previous->Child(3) = nullptr;
      previous->Child(2) = branch->Child(2);
      break;
    }
    if (next) {
      // The rest of the chain becomes an if statement of its own, simplified
      // with the block's list.
      next->Previous = next->Next = nullptr;
      MakeBlock(branch, next);
      break;
    }
    // A false first branch with no other branches and no else removes the whole statement; with an
    // else, it becomes a block of the else-list.
    if (!branch->Child(2)) {
      node = Unlink(head, node);
      removed = true;
      return;
    }
    MakeBlock(branch, branch->Child(2));
    break;
  }
  if (node->Kind == nkBlock) {
    SimplifyList(context, scope, node->Child(1));
    return;
  }
  for (TNode* b = node; b; b = b->Child(3)) {
    SimplifyList(context, scope, b->Child(1));
    if (!b->Child(3)) SimplifyList(context, scope, b->Child(2));
  }
}

void SimplifyList(TOstirCompileContext& context, TLevel* scope, TNode*& head) {
  const TOstirNestingGuard guard(context, OstirMaxNesting);
  TNode* node = head;
  while (node) {
    bool removed = false;
    switch (node->Kind) {
      case nkCallResult: Fold(context, scope, node->Child(1)); break;
      case nkCall: Fold(context, scope, node->Child(1)); break;
      case nkLineMarker:
      case nkAsm: break;
      case nkBreak:
      case nkContinue:
      case nkExit:
        // Statements after break, continue or exit in the same list are detached, unless any of
        // them contains asm, in which case the whole tail stays.
        if (node->Next) {
          bool keep = false;
          for (TNode* after = node->Next; after && !keep; after = after->Next) {
            TNode* saved = after->Next;
            after->Next = nullptr;
            keep = ContainsAsm(context, after);
            after->Next = saved;
          }
          if (!keep) {
            node->Next->Previous = nullptr;
            node->Next = nullptr;
          }
        }
        break;
      case nkBlock: SimplifyList(context, scope, node->Child(1)); break;
      case nkIf: SimplifyIf(context, scope, head, node, removed); break;
      case nkFor:
        if (!node->Child(2)) LowerFor(context, scope, head, node, removed);
        break;
      case nkWhile:
        Fold(context, scope, node->Child(4));
        // A while with no condition is removed. So is one with a constant false condition whose
        // body is free of asm, break and continue.
        if (!node->Child(4) || (OstirIsConstant(node->Child(4)) && !OstirConstantAsBoolean(node->Child(4)) &&
                                !ContainsAsmOrJump(context, node->Child(1)))) {
          node = Unlink(head, node);
          removed = true;
        } else {
          SimplifyList(context, scope, node->Child(1));
        }
        break;
      case nkRepeat:
        SimplifyList(context, scope, node->Child(1));
        Fold(context, scope, node->Child(4));
        // A repeat with a constant true condition runs its body once, so it becomes a block of the
        // body, or is removed when the body is empty.
        if (node->Child(4) && OstirIsConstant(node->Child(4)) && OstirConstantAsBoolean(node->Child(4)) &&
            !ContainsAsmOrJump(context, node->Child(1))) {
          if (node->Child(1)) {
            MakeBlock(node, node->Child(1));
          } else {
            node = Unlink(head, node);
            removed = true;
          }
        }
        break;
      case nkAssign:
        Fold(context, scope, node->Child(1));
        Fold(context, scope, node->Child(2));
        break;
      default: OstirSyntaxError(context, "Ups, something went wrong here!", node->Line, node->Column);
    }
    // Removing the current node already yields its successor, so removed keeps the walk from
    // advancing twice.
    if (!removed) node = node->Next;
  }
  while (head && head->Kind == nkBlock && !head->Child(1)) Unlink(head, head);
}

}  // namespace

// Searches statements and their nested lists, not expressions: loop bodies in child 1 and every
// branch's then-list and else-list. A for loop's lowered list in child 2 is not searched, and an
// unknown statement kind is an error.
bool OstirStatementsContain(TOstirCompileContext& context, const TNode* list, std::initializer_list<TNodeKind> kinds) {
  for (const TNode* node = list; node; node = node->Next) {
    if (std::find(kinds.begin(), kinds.end(), node->Kind) != kinds.end()) return true;
    switch (node->Kind) {
      case nkCallResult:
      case nkCall:
      case nkLineMarker:
      case nkAsm:
      case nkBreak:
      case nkContinue:
      case nkExit:
      case nkAssign: break;
      case nkBlock:
      case nkFor:
      case nkWhile:
      case nkRepeat:
        if (OstirStatementsContain(context, node->Child(1), kinds)) return true;
        break;
      case nkIf:
        for (const TNode* branch = node; branch; branch = branch->Child(3))
          if (OstirStatementsContain(context, branch->Child(1), kinds) ||
              OstirStatementsContain(context, branch->Child(2), kinds))
            return true;
        break;
      default: OstirSyntaxError(context, "Ups, something went wrong here!", node->Line, node->Column);
    }
  }
  return false;
}

void OstirSimplifyStatements(TOstirCompileContext& context, TLevel* scope, TNode*& head) {
  SimplifyList(context, scope, head);
}
