// The reference road the tests hold ours against: the compiler's output
// assembled by nasm into an ELF32 relocatable object, whose relocations and
// global symbols become a TRI object's fix-ups and symbols.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Empty with Error set when compiling, assembling or converting fails.
std::vector<uint8_t> NasmElfObject(const std::string& source, std::string& error);
