#include "app/command_line_assemble.h"

#include <cstdio>
#include <cstring>

bool CommandLineAssemble(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--assemble") != 0) {
    return false;
  }
  std::fprintf(stderr, "JovraTracker: the assembler is not built yet; \"%s\" was not assembled.\n", argv[2]);
  return true;
}
