#pragma once

// The command-line assembler mode: a command line of exactly "--assemble"
// and a file name. Returns false for any other command line; otherwise runs
// the mode, sets `exitStatus` (0 when the object was written, 1 on failure)
// and the caller ends the process with it.
bool CommandLineAssemble(int argc, char** argv, int& exitStatus);
