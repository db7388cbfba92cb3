#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

// Runs one of the case generators of this folder with Debian's Python and
// returns its output split into lines of blank-separated fields.
inline std::vector<std::vector<std::string>> RunPythonCases(const std::string& script, const std::string& args = "") {
  const std::string command = "/usr/bin/python3 " + std::string(JOVRA_SOURCE_DIR) +
                              "/tests/assembler/foundations/" + script + " " + args;
  std::vector<std::vector<std::string>> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    std::string field;
    while (fields >> field) row.push_back(field);
    if (!row.empty()) lines.push_back(row);
  }
  return lines;
}
