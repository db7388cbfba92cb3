/*
 * Turns the tokens of a function body into doubly linked chains of syntax nodes by recursive
 * descent. OstirParseStatements reads statements until it meets one of its terminators, marks each
 * new source line with a line-marker node, and dispatches on the leading token. Block statements
 * parse their bodies by calling it again with END, ELSE or UNTIL as terminators. Child slots have
 * fixed roles: 1 is a body, 2 an ELSE body, 3 a chained ELSE IF, 4 a condition or start value, 5 a
 * limit, 6 a loop variable and 7 a step.
 */
#include "compiler/statements.h"

#include <algorithm>

#include "compiler/constant_folding.h"
#include "compiler/expressions.h"
#include "compiler/lexer.h"
#include "compiler/messages.h"
#include "compiler/syntax_tree.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Checks the current token's kind, then steps past it; the message names what was expected.
void Require(TOstirCompileContext& context, TTokenKind kind, const char* message) {
  if (context.Token != kind) OstirErrorAtToken(context, message);
  OstirNextToken(context);
}

void RequireLineEnd(TOstirCompileContext& context) { OstirExpectLineEnd(context); }

TNode* ParseCondition(TOstirCompileContext& context, TLevel* level) {
  return OstirParseExpression(context, level, context.Builtin.Boolean);
}

// Parses a unary expression expecting LongInt and folds it; a result that is still null after
// folding is reported as a syntax error.
TNode* ParseUnaryFolded(TOstirCompileContext& context, TLevel* level) {
  TNode* node = OstirParseUnary(context, level, context.Builtin.LongInt);
  OstirFoldConstants(context, level, node);
  if (!node) OstirErrorAtToken(context, "Syntax error");
  return node;
}

TNode* ParseChecked(TOstirCompileContext& context, TLevel* level, TDataType* target) {
  TNode* value = OstirParseExpression(context, level, target);
  OstirCheckAssignable(context, target, value ? value->Type : nullptr, context.TokenLine, context.TokenColumn);
  return value;
}

// Extra holds the direction, 1 for TO and -1 for DOWN TO, and start, limit and step are all
// checked against the variable's type. Example: FOR i = 10 DOWN TO 1 DO gets Extra -1 and the
// default step constant 1, so the direction lives only in Extra.
TNode* ParseFor(TOstirCompileContext& context, TLevel* level, const std::string& functionName) {
  TNode* node = OstirNewNodeAtToken(context, nkFor);
  OstirNextToken(context);
  TNode* variable = ParseUnaryFolded(context, level);
  node->Child(6) = variable;
  Require(context, tkEQ, "\"=\" expected");
  node->Child(4) = ParseChecked(context, level, variable->Type);
  if (context.Token == tkTO) {
    node->Extra = 1;
    OstirNextToken(context);
  } else if (context.Token == tkDOWN) {
    OstirNextToken(context);
    Require(context, tkTO, "TO expected");
    node->Extra = -1;
  } else {
    OstirErrorAtToken(context, "DOWN or TO expected");
  }
  node->Child(5) = ParseChecked(context, level, variable->Type);
  if (context.Token == tkSTEP) {
    OstirNextToken(context);
    node->Child(7) = ParseChecked(context, level, variable->Type);
  } else {
    TNode* one = OstirNewNodeAtToken(context, nkConstant);
    one->Type = context.Builtin.LongInt;
    one->SetInt(1);
    node->Child(7) = one;
  }
  Require(context, tkDO, "DO expected");
  RequireLineEnd(context);
  OstirParseStatements(context, level, functionName, node->Child(1), {tkEND});
  RequireLineEnd(context);
  return node;
}

// Builds one nkIf per branch. An ELSE IF hangs a new node off Child(3) of the previous branch, and
// a final ELSE body goes into Child(2) of the last one. Example: IF a THEN x ELSE IF b THEN y ELSE
// z END yields if(a, x) with Child(3) if(b, y, else z), all closed by a single END.
TNode* ParseIf(TOstirCompileContext& context, TLevel* level, const std::string& functionName) {
  TNode* first = OstirNewNodeAtToken(context, nkIf);
  TNode* branch = first;
  OstirNextToken(context);
  for (;;) {
    branch->Child(4) = ParseCondition(context, level);
    Require(context, tkTHEN, "THEN expected");
    RequireLineEnd(context);
    const TTokenKind ended = OstirParseStatements(context, level, functionName, branch->Child(1), {tkEND, tkELSE});
    if (ended == tkEND) break;
    if (context.Token == tkIF) {
      TNode* next = OstirNewNodeAtToken(context, nkIf);
      OstirNextToken(context);
      branch->Child(3) = next;
      branch = next;
      continue;
    }
    // A plain ELSE must end its line, and its body runs to the END that closes the whole chain.
    RequireLineEnd(context);
    OstirParseStatements(context, level, functionName, branch->Child(2), {tkEND});
    break;
  }
  RequireLineEnd(context);
  return first;
}

TNode* ParseSimpleStatement(TOstirCompileContext& context, TLevel* level) {
  TNode* target = ParseUnaryFolded(context, level);
  // A call through a function pointer that returns a value reads as one.
  if (target->Kind == nkValueOf && target->Child(1) && target->Child(1)->Kind == nkCall && context.Token != tkEQ)
    target = target->Child(1);
  // Calls stand alone as statements; anything else must be an nkValueOf target followed by =.
  if (target->Kind == nkCall || target->Kind == nkCallResult) {
    RequireLineEnd(context);
    return target;
  }
  if (target->Kind != nkValueOf) OstirErrorAtToken(context, "Invalid lvalue");
  Require(context, tkEQ, "= expected");
  TNode* value = OstirParseExpression(context, level, target->Type);
  OstirCheckAssignable(context, target->Type, value ? value->Type : nullptr, target->Line, target->Column);
  TNode* node = OstirNewNode(context);
  node->Kind = nkAssign;
  node->Child(1) = target;
  node->Child(2) = value;
  node->Line = context.Line;
  node->Column = context.Column;
  node->Position = context.Position;
  RequireLineEnd(context);
  return node;
}

}  // namespace

// first is reset, so a list that meets its terminator at once stays null. The guard is held for
// the whole call, so each nested body counts one level against OstirMaxNesting.
TTokenKind OstirParseStatements(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                                TAbstractSyntaxTreeNode*& first, std::initializer_list<TTokenKind> terminators) {
  const TOstirNestingGuard guard(context, OstirMaxNesting);
  first = nullptr;
  TNode* last = nullptr;
  auto append = [&](TNode* node) {
    node->Previous = last;
    (last ? last->Next : first) = node;
    last = node;
  };
  for (;;) {
    // Terminators are checked first, and the matched one is consumed and returned, so a caller
    // such as an IF branch can tell END from ELSE.
    if (std::find(terminators.begin(), terminators.end(), context.Token) != terminators.end()) {
      const TTokenKind kind = context.Token;
      OstirNextToken(context);
      return kind;
    }
    // The statement's own line: an inline assembly token has already taken
    // the lexer past its line end.
    if (context.Token != tkEOF && context.Token != tkNEWLINE && context.TokenLine != context.LastMarkerLine) {
      // There is at most one marker per source line, because LastMarkerLine lives in the context
      // and nested lists share it; blank lines and end of file get none.
      TNode* marker = OstirNewNode(context);
      marker->Kind = nkLineMarker;
      marker->Line = context.TokenLine;
      marker->Column = context.TokenColumn;
      marker->Position = context.TokenPosition;
      context.LastMarkerLine = context.TokenLine;
      append(marker);
    }
    switch (context.Token) {
      case tkNEWLINE:
        OstirNextToken(context);
        break;
      case tkASM: {
        // The text is rewritten when the body's code is written, once the
        // frame holds every local it will get.
        TNode* node = OstirNewNodeAtToken(context, nkAsm);
        node->Text = context.Text;
        append(node);
        OstirNextToken(context);
        break;
      }
      case tkFOR: append(ParseFor(context, level, functionName)); break;
      case tkIF: append(ParseIf(context, level, functionName)); break;
      case tkWHILE: {
        TNode* node = OstirNewNodeAtToken(context, nkWhile);
        OstirNextToken(context);
        node->Child(4) = ParseCondition(context, level);
        Require(context, tkDO, "DO expected");
        RequireLineEnd(context);
        OstirParseStatements(context, level, functionName, node->Child(1), {tkEND});
        RequireLineEnd(context);
        append(node);
        break;
      }
      case tkREPEAT: {
        TNode* node = OstirNewNodeAtToken(context, nkRepeat);
        OstirNextToken(context);
        RequireLineEnd(context);
        // The nested call consumes UNTIL, and the condition follows on that same line.
        OstirParseStatements(context, level, functionName, node->Child(1), {tkUNTIL});
        node->Child(4) = ParseCondition(context, level);
        RequireLineEnd(context);
        append(node);
        break;
      }
      case tkBREAK:
      case tkCONTINUE:
      case tkEXIT: {
        const TNodeKind kind = context.Token == tkBREAK ? nkBreak : context.Token == tkCONTINUE ? nkContinue : nkExit;
        TNode* node = OstirNewNodeAtToken(context, kind);
        OstirNextToken(context);
        RequireLineEnd(context);
        append(node);
        break;
      }
      default:
        append(ParseSimpleStatement(context, level));
        break;
    }
  }
}
