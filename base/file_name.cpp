/*
 * Splits file names into extension, name and folder parts by scanning back from the end, and
 * checks whether a file can be opened for reading.
 */
#include "base/file_name.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// All three separators count on every platform, so "c:\dir/file" splits at its last "/".
bool IsSeparator(char c) {
  return c == '/' || c == ':' || c == '\\';
}

// Index of the extension's dot, or npos.
size_t ExtensionDot(const std::string& name) {
  // A dot counts only when no separator lies between it and the end; a leading dot also starts an
  // extension, so ".profile" gives position 0.
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') {
      return i - 1;
    }
    if (IsSeparator(c)) {
      break;
    }
  }
  return std::string::npos;
}

size_t LastSeparator(const std::string& name) {
  for (size_t i = name.size(); i > 0; --i) {
    if (IsSeparator(name[i - 1])) {
      return i - 1;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string ExtractFileExt(const std::string& name) {
  const size_t dot = ExtensionDot(name);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ExtractFileName(const std::string& name) {
  const size_t separator = LastSeparator(name);
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::string ExtractFilePath(const std::string& name) {
  const size_t separator = LastSeparator(name);
  return separator == std::string::npos ? name : name.substr(0, separator + 1);
}

std::string ChangeFileExt(const std::string& name, const std::string& extension) {
  const size_t dot = ExtensionDot(name);
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

bool FileCanBeRead(const std::string& name) {
  // O_CLOEXEC keeps this short-lived handle out of any child process that another thread starts
  // meanwhile.
  const int handle = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) {
    return false;
  }
  close(handle);
  return true;
}
