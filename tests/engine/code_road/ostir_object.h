// Ostir source to a TRI code object for the engine: compiled by our
// compiler, assembled by nasm at two origins, and the fields that move with
// the origin become the object's fix-ups (absolute references to the image,
// and calls to the host functions the source declares external).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Empty with Error set when compiling or assembling fails.
std::vector<uint8_t> OstirObject(const std::string& source, std::string& error);
