// The compiler's assembly output rewritten for nasm, which the tests use as
// an assembler that no one here wrote. Directives are dropped (".align"
// becomes "align"), "ptr" operands get nasm's brackets and "offset" goes.
#pragma once

#include <string>

std::string NasmText(const std::string& assembly);
