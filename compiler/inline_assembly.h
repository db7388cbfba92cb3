// Rewriting of inline-assembly lines so they can name the unit's symbols.
#pragma once

#include <string>

#include "compiler/ostir_types.h"

void OstirTranslateAsm(TOstirCompileContext& context, TLevel* level, const std::string& text, std::string& result,
                       const std::string& functionName);
// 1-based position of the next whole-word occurrence of Word at or after
// Start, or -1.
int32_t OstirFindWord(const std::string& text, const std::string& word, int32_t start, bool dotMode);
