#pragma once

#include <string>
#include <vector>

// A shared library opened at run time. The sound libraries are never linked:
// a machine without one of them must still start the program, so each is
// looked for under a list of file names and its functions fetched by name.
class TDynamicLibrary {
public:
  TDynamicLibrary() = default;
  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // Opens the first name of the list that loads; false when none does.
  bool Open(const std::vector<std::string>& names);
  void Close();
  bool IsOpen() const { return Handle != nullptr; }
  // The address of an exported symbol, or nullptr when absent.
  void* Symbol(const char* name) const;

private:
  void* Handle = nullptr;
};

// Fetches a function by its own name into a pointer of its declared type;
// false when the library does not export it.
template <typename TFunction>
bool LookUp(const TDynamicLibrary& library, const char* name, TFunction& function) {
  function = reinterpret_cast<TFunction>(library.Symbol(name));
  return function != nullptr;
}
