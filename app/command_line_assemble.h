#pragma once

// The command-line assembler mode: a command line of exactly "--assemble"
// and a file name. Returns false for any other command line; otherwise runs
// the mode and the caller ends the process with exit code 0.
bool CommandLineAssemble(int argc, char** argv);
