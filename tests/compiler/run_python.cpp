/*
 * Writes the script to a mkstemp temporary file, runs it with python3 through popen with stderr
 * merged into stdout, returns everything printed and deletes the file. It returns an empty string
 * if the file cannot be created.
 */
#include "tests/compiler/run_python.h"

#include <stdlib.h>

#include <cstdio>

std::string RunPython(const std::string& script) {
  char path[] = "/tmp/jovra_python_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* file = fdopen(fd, "w");
  std::fputs(script.c_str(), file);
  std::fclose(file);
  std::string output;
  if (FILE* pipe = popen((std::string("/usr/bin/python3 ") + path + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  std::remove(path);
  return output;
}
