#include "audio/dynamic_library.h"

#include <dlfcn.h>

TDynamicLibrary::~TDynamicLibrary() { Close(); }

bool TDynamicLibrary::Open(const std::vector<std::string>& names) {
  Close();
  for (const std::string& name : names) {
    // RTLD_LOCAL keeps the library's symbols from resolving anything else in
    // the process, so loading it can never change what our own code calls.
    Handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle != nullptr) return true;
  }
  return false;
}

void TDynamicLibrary::Close() {
  if (Handle != nullptr) {
    dlclose(Handle);
    Handle = nullptr;
  }
}

void* TDynamicLibrary::Symbol(const char* name) const {
  return Handle != nullptr ? dlsym(Handle, name) : nullptr;
}
