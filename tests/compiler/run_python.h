// Runs a script with Debian's Python (numpy comes with it there).
#pragma once

#include <string>

// What the script printed, standard error included.
std::string RunPython(const std::string& script);
