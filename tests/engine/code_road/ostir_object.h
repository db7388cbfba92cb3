// Ostir source to a TRI code object for the engine, the way the program
// compiles code: our compiler writes the assembly text and our assembler,
// set to the TRI32 target, turns it into the object the engine links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Empty with Error set to the compiler's or the assembler's message when
// compiling or assembling fails.
std::vector<uint8_t> OstirObject(const std::string& source, std::string& error);
