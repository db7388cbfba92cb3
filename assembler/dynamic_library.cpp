#include "assembler/dynamic_library.h"

#include <dlfcn.h>

void* LoadDynamicLibrary(const std::string& name) {
  // The loader takes an empty name for the program itself, whose global
  // symbols would then stand in for a library that was never named.
  if (name.empty()) return nullptr;
  return dlopen(name.c_str(), RTLD_LAZY);
}

void* GetDynamicSymbol(void* handle, const std::string& name) {
  if (handle == nullptr) return nullptr;
  return dlsym(handle, name.c_str());
}

bool FreeDynamicLibrary(void* handle) {
  if (handle == nullptr) return false;
  return dlclose(handle) == 0;
}
