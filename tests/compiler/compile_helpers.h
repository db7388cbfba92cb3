// Shared helpers of the compiler tests.
#pragma once

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/ostir_compile.h"

struct TCompiled {
  bool Ok = false;
  std::string Error;
  std::string Text;
  std::vector<std::string> Lines;
};

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream stream(text);
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

inline TCompiled CompileSource(const std::string& source) {
  TCompiled result;
  result.Ok = OstirCompile(source, -1, result.Error, result.Text, 0, false, nullptr, nullptr, nullptr, nullptr, "");
  result.Lines = SplitLines(result.Text);
  return result;
}

// Runs a script with the system's own Python and returns what it prints.
inline std::string RunPython(const std::string& script) {
  char path[] = "/tmp/jovra_compiler_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* file = fdopen(fd, "w");
  std::fputs(script.c_str(), file);
  std::fclose(file);
  std::string output;
  const std::string command = std::string("/usr/bin/python3 ") + path;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  std::remove(path);
  return output;
}
