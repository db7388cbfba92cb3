// The one way a compile error leaves the compiler.
#pragma once

#include <string>

#include "compiler/ostir_types.h"

// Raises EOstirSyntaxError with Text + " at line " + Line. The column is
// kept in the signature for callers that know it; messages name lines only.
[[noreturn]] void OstirSyntaxError(TOstirCompileContext& context, const std::string& text, int32_t line,
                                   int32_t column);

// Shorthands: at the current token, and at the line the lexer has reached.
[[noreturn]] void OstirErrorAtToken(TOstirCompileContext& context, const std::string& text);
[[noreturn]] void OstirErrorAtLexer(TOstirCompileContext& context, const std::string& text);
