// The top-level declaration loop of a unit.
#pragma once

#include "compiler/ostir_types.h"

void OstirCompileTopLevel(TOstirCompileContext& context);
