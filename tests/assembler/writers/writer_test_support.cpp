/*
 * Supports assembler writer tests with several helpers. A TExpressionContext answers every
 * position and symbol query with an empty or zero result and turns each reported error or warning
 * into a string. Builders make label and external symbols. Little-endian readers check written
 * images. Other helpers run a shell command and move bytes to and from a per-process file under
 * /tmp.
 */
#include "tests/assembler/writers/writer_test_support.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

// The code and overhead are flattened into one string, so tests compare whole messages rather than
// separate fields.
void TMessageRecorder::AddError(int32_t code, int64_t overhead) {
  Errors.push_back("error " + std::to_string(code) + " +" + std::to_string(overhead));
}

void TMessageRecorder::AddWarningCode(int32_t code, int64_t overhead) {
  Warnings.push_back("warning " + std::to_string(code) + " +" + std::to_string(overhead));
}

// Every symbol index evaluates to integer zero, so expressions that name symbols still produce a
// value.
TAssemblerValue TMessageRecorder::SymbolStoredValue(int32_t) { return MakeIntegerValue(0); }
TAssemblerValue TMessageRecorder::EvaluateSymbol(int32_t, bool) { return MakeIntegerValue(0); }

TWriterSymbol Label(const std::string& name, int32_t section, int64_t position, bool isPublic) {
  TWriterSymbol symbol;
  symbol.WrittenName = name;
  // Name gets an ASCII upper-case copy: only a to z are shifted down by 32 and every other byte is
  // kept. WrittenName keeps the spelling given, so "start1" gives Name "START1".
  for (char c : name) symbol.Name.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  symbol.Kind = wsLabel;
  symbol.Section = section;
  symbol.Position = position;
  symbol.Public = isPublic;
  return symbol;
}

TWriterSymbol External(const std::string& name) {
  // External symbols carry section -1 and position 0, and are flagged used as well as external.
  TWriterSymbol symbol = Label(name, -1, 0);
  symbol.External = true;
  symbol.Used = true;
  return symbol;
}

uint32_t Read32(const std::vector<uint8_t>& data, size_t offset) {
  // Reads little-endian. The top byte is widened to uint32_t first because a uint8_t promotes to
  // int, where shifting 0x80 or more by 24 would leave the int range. Bytes 78 56 34 12 read as
  // 0x12345678, and at() throws std::out_of_range past the end.
  return data.at(offset) | data.at(offset + 1) << 8 | data.at(offset + 2) << 16 | static_cast<uint32_t>(data.at(offset + 3)) << 24;
}

uint32_t Read16(const std::vector<uint8_t>& data, size_t offset) { return data.at(offset) | data.at(offset + 1) << 8; }

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  // Appending 2>&1 folds standard error into the captured text. If popen fails, the output is
  // empty and *status is left untouched.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  size_t count;
  while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), count);
  const int result = pclose(pipe);
  if (status != nullptr) *status = WEXITSTATUS(result);
  return output;
}

std::string TemporaryPath(const std::string& name) {
  // The process id keeps concurrent test runs apart. The file itself is not created here.
  return "/tmp/jovra_writers_" + std::to_string(getpid()) + "_" + name;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
