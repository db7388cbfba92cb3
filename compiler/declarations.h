// Declaration blocks, type expressions, initial values and the storage
// operands of variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "compiler/ostir_types.h"

// Forward "pointer to NAME" references of one type block.
using TOstirForwardList = std::vector<std::pair<std::string, TDataType*>>;

void OstirParseConstants(TOstirCompileContext& context, TLevel* level);
void OstirParseVariables(TOstirCompileContext& context, TLevel* level, bool global, bool instance);
void OstirParseTypes(TOstirCompileContext& context, TLevel* level);
TDataType* OstirParseType(TOstirCompileContext& context, TLevel* level, TOstirForwardList* forwardList);
void OstirEmitInitializer(TOstirCompileContext& context, TLevel* level, TDataType* type);
void OstirSymbolOperand(TOstirCompileContext& context, const TSymbol* symbol, int32_t extraOffset, std::string& text);
// The level a local variable belongs to gives its frame size.
std::string OstirSymbolOperand(TOstirCompileContext& context, const TSymbol* symbol, int32_t extraOffset);

// A public or external name, or its replacement from the caller's map.
std::string OstirExternalName(const TOstirCompileContext& context, const std::string& name);
