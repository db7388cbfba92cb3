// Statements of a function body.
#pragma once

#include <initializer_list>
#include <string>

#include "compiler/ostir_types.h"

// Parses statements until one of the terminators, which it consumes and
// returns.
TTokenKind OstirParseStatements(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                                TAbstractSyntaxTreeNode*& first, std::initializer_list<TTokenKind> terminators);
