/*
 * Turns compile errors into EOstirSyntaxError exceptions that name the line of the current token
 * or of the lexer position, and counts recursion depth in the context, refusing to go past a
 * limit.
 */
#include "compiler/messages.h"

void OstirSyntaxError(TOstirCompileContext&, const std::string& text, int32_t line, int32_t) {
  throw EOstirSyntaxError(text + " at line " + std::to_string(line));
}

void OstirErrorAtToken(TOstirCompileContext& context, const std::string& text) {
  OstirSyntaxError(context, text, context.TokenLine, context.TokenColumn);
}

void OstirErrorAtLexer(TOstirCompileContext& context, const std::string& text) {
  OstirSyntaxError(context, text, context.Line, context.Column);
}

TOstirNestingGuard::TOstirNestingGuard(TOstirCompileContext& context, int32_t limit) : context_(context) {
  if (++context.NestingDepth > limit) {
    // The depth is undone here because a constructor that throws never runs its destructor.
    --context.NestingDepth;
    OstirErrorAtToken(context, "Nesting too deep");
  }
}
