// Tokens of Ostir source text.
#pragma once

#include "compiler/ostir_types.h"

void OstirBuildKeywordTable(TOstirCompileContext& context);
void OstirNextToken(TOstirCompileContext& context);
int OstirHexDigitValue(char c);

// Skips line-end tokens.
void OstirSkipLineEnds(TOstirCompileContext& context);
// A statement or declaration ends at a line end; the end of the text counts
// as one, so a source need not end with a line break.
void OstirExpectLineEnd(TOstirCompileContext& context);
