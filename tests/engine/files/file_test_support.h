#pragma once

// Helpers of the file-format tests: a scratch folder, running the outside
// tools that make fixtures and check our output, and reading files back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace jovra_test {

inline const char* Python = "/usr/bin/python3";

class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "jovra-files-XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TScratchDir() { std::filesystem::remove_all(Path); }
  std::string operator/(const std::string& name) const { return (std::filesystem::path(Path) / name).string(); }
  std::string Path;
};

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// Runs a command and returns what it printed on standard output.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
}

inline std::vector<float> ReadFloats(const std::string& path) {
  auto bytes = ReadBytes(path);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

}  // namespace jovra_test
