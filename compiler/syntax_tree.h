// Syntax-tree nodes: creation, conversions and constant readings.
#pragma once

#include "compiler/ostir_types.h"

TAbstractSyntaxTreeNode* OstirNewNode(TOstirCompileContext& context);
// A new node of a kind at the current token.
TAbstractSyntaxTreeNode* OstirNewNodeAtToken(TOstirCompileContext& context, TNodeKind kind);
TAbstractSyntaxTreeNode* OstirConvertNode(TOstirCompileContext& context, TAbstractSyntaxTreeNode* node,
                                          TDataType* type);
bool OstirIsConstant(const TAbstractSyntaxTreeNode* node);
float OstirConstantAsFloat(const TAbstractSyntaxTreeNode* node);
int64_t OstirConstantAsInt64(const TAbstractSyntaxTreeNode* node);
bool OstirConstantAsBoolean(const TAbstractSyntaxTreeNode* node);
