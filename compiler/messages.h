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

// Counts one level of parser or folder recursion for its lifetime and
// refuses to go deeper than the limit.
class TOstirNestingGuard {
 public:
  TOstirNestingGuard(TOstirCompileContext& context, int32_t limit);
  ~TOstirNestingGuard() { --context_.NestingDepth; }
  TOstirNestingGuard(const TOstirNestingGuard&) = delete;
  TOstirNestingGuard& operator=(const TOstirNestingGuard&) = delete;

 private:
  TOstirCompileContext& context_;
};

// Nesting of parentheses, unary operators, statements, types and initial
// values; and the depth of an expression tree, which long operator chains
// make deep without nesting.
inline constexpr int32_t OstirMaxNesting = 500;
inline constexpr int32_t OstirMaxTreeDepth = 5000;
