#pragma once

#include <string>

// Thin wrappers over the system's dynamic loader, for the run-time target's
// library imports.
void* LoadDynamicLibrary(const std::string& name);  // nullptr on failure and for an empty name
void* GetDynamicSymbol(void* handle, const std::string& name);
bool FreeDynamicLibrary(void* handle);
