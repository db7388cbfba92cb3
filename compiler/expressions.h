// Expressions: parsing into typed, folded syntax trees.
#pragma once

#include "compiler/ostir_types.h"

TAbstractSyntaxTreeNode* OstirParseExpression(TOstirCompileContext& context, TLevel* level, TDataType* expected);
TAbstractSyntaxTreeNode* OstirParseUnary(TOstirCompileContext& context, TLevel* level, TDataType* expected);
void OstirCheckBinaryTypes(TOstirCompileContext& context, TAbstractSyntaxTreeNode* node, TDataType*& expected,
                           bool allowed);
void OstirCheckAssignable(TOstirCompileContext& context, TDataType* target, TDataType* value, int32_t line,
                          int32_t column);
// Entered at the "(" after a callee of function type.
TAbstractSyntaxTreeNode* OstirParseArguments(TOstirCompileContext& context, TLevel* level, TDataType* functionType,
                                             TAbstractSyntaxTreeNode* self);
