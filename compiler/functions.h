// Function and procedure definitions, methods and external declarations.
#pragma once

#include <string>

#include "compiler/declarations.h"
#include "compiler/ostir_types.h"

void OstirCompileFunction(TOstirCompileContext& context, bool external);
// Returns the parsed header's data type; name, plainName and alias are taken by non-const
// reference, so the parse can hand them back to the caller.
TDataType* OstirParseFunctionHeader(TOstirCompileContext& context, TLevel* level, std::string& name,
                                    std::string& plainName, std::string& alias, bool named,
                                    TOstirForwardList* forwardList);
