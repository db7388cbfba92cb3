// Folding of constant sub-expressions in place.
#pragma once

#include "compiler/ostir_types.h"

void OstirFoldConstants(TOstirCompileContext& context, TLevel* level, TAbstractSyntaxTreeNode*& node);
