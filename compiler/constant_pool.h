// Float constants that generated code loads from memory.
#pragma once

#include <string>

#include "compiler/ostir_types.h"

// Returns in Label the pool entry holding exactly these 4 or 8 bytes,
// adding it when needed.
void OstirEmitConstantPool(TOstirCompileContext& context, int32_t size, uint64_t value, std::string& label);
