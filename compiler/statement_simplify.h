// Rewrites a parsed body before code generation: constants folded again,
// dead statements removed, constant conditions resolved, FOR loops lowered.
#pragma once

#include <initializer_list>

#include "compiler/ostir_types.h"

void OstirSimplifyStatements(TOstirCompileContext& context, TLevel* scope, TAbstractSyntaxTreeNode*& head);
bool OstirStatementsContain(TOstirCompileContext& context, const TAbstractSyntaxTreeNode* list,
                            std::initializer_list<TNodeKind> kinds);
