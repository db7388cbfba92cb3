// Shared helpers of the compiler tests.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/ostir_compile.h"
#include "tests/compiler/run_python.h"

// Result of one compile; Lines is Text split at newlines.
struct TCompiled {
  bool Ok = false;
  std::string Error;
  std::string Text;
  std::vector<std::string> Lines;
};

// std::getline drops the final newline, so 'a\nb\n' gives two lines, not three.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream stream(text);
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// Compiles in memory mode with unit -1, no output lists or renames, and an empty prefix.
inline TCompiled CompileSource(const std::string& source) {
  TCompiled result;
  result.Ok = OstirCompile(source, -1, result.Error, result.Text, 0, false, nullptr, nullptr, nullptr, nullptr, "");
  result.Lines = SplitLines(result.Text);
  return result;
}

