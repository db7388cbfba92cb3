#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>

// Runs a script under Debian's Python and returns what it wrote to stdout, as
// raw bytes. The expected bytes of our binary layouts come from Python's own
// struct module, not from code written here.
inline std::string RunPython(const std::string& script) {
  std::string path = ::testing::TempDir() + "oracle_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    throw std::runtime_error("cannot create a temporary script");
  }
  FILE* file = fdopen(fd, "w");
  fwrite(script.data(), 1, script.size(), file);
  fclose(file);
  FILE* pipe = popen(("/usr/bin/python3 " + path).c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot start /usr/bin/python3");
  }
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  const int status = pclose(pipe);
  std::remove(path.c_str());
  if (status != 0) {
    throw std::runtime_error("python script failed");
  }
  return output;
}
