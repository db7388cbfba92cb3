// The Ostir compiler: one source text in, one assembly text out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Compiles one code unit. CodeIndex -1 builds a code object in memory;
// 0..99 name the unit in object mode, where the code, data and BSS lines are
// also appended to the given lists and public names are built from
// PublicPrefix (ExternalNames, "Name=Value" lines, may replace them). On
// failure ErrorText holds the message of the first source error and
// AssemblyText is empty. Keeps no state between calls.
bool OstirCompile(const std::string& source, int32_t codeIndex, std::string& errorText, std::string& assemblyText,
                  int32_t initialInstanceDataSize, bool objectMode, std::vector<std::string>* codeLines,
                  std::vector<std::string>* dataLines, std::vector<std::string>* bssLines,
                  const std::vector<std::string>* externalNames, const std::string& publicPrefix);
