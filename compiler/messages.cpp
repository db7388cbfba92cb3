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
