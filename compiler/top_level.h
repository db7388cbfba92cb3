// Start of a compilation and the top-level declaration loop of a unit.
#pragma once

#include <string>
#include <string_view>

#include "compiler/ostir_types.h"

// Sets up a fresh context for one source text: position (after a UTF-8
// byte-order mark), naming prefixes, the global level with the built-ins and
// the keyword table.
void OstirStartContext(TOstirCompileContext& context, std::string_view source, int32_t codeIndex,
                       const std::string& publicPrefix);
void OstirCompileTopLevel(TOstirCompileContext& context);
