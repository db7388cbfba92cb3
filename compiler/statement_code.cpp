// Interim body generator, to be replaced by the full code generator: it
// writes the inline assembly and exits of a body and checks that BREAK and
// CONTINUE stand in loops. Expressions, assignments and control flow are
// not translated yet.
#include "compiler/statement_code.h"

#include "compiler/inline_assembly.h"
#include "compiler/messages.h"

namespace {

void CompileList(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                 TAbstractSyntaxTreeNode* node, int loopDepth) {
  for (; node; node = node->Next) {
    switch (node->Kind) {
      case nkAsm: {
        std::string text;
        OstirTranslateAsm(context, level, node->Text, text, functionName);
        context.Code.push_back(text);
        break;
      }
      case nkBreak:
        if (!loopDepth) OstirSyntaxError(context, "Break outside loop forbidden", node->Line, node->Column);
        break;
      case nkContinue:
        if (!loopDepth) OstirSyntaxError(context, "Continue outside loop forbidden", node->Line, node->Column);
        break;
      case nkExit:
        context.Code.push_back("jmp " + context.SymbolPrefix + "FUNCTIONEND$" + functionName);
        break;
      case nkIf:
        for (TAbstractSyntaxTreeNode* branch = node; branch; branch = branch->Child(3)) {
          CompileList(context, level, functionName, branch->Child(1), loopDepth);
          CompileList(context, level, functionName, branch->Child(2), loopDepth);
        }
        break;
      case nkFor:
      case nkWhile:
      case nkRepeat:
        CompileList(context, level, functionName, node->Child(1), loopDepth + 1);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void OstirCompileStatement(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                           TAbstractSyntaxTreeNode* first) {
  CompileList(context, level, functionName, first, 0);
}
