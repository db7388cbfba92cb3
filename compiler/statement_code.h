// Code of a parsed function body.
#pragma once

#include <string>

#include "compiler/ostir_types.h"

void OstirCompileStatement(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                           TAbstractSyntaxTreeNode* first);
