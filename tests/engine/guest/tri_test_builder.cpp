/*
 * Turns nasm source into a TRI object for tests. AssembleWithNasm writes the prelude and the
 * source into a fresh temporary directory, runs nasm for a flat binary plus a symbol map, and
 * collects the code bytes and the label offsets from the map. BuildTestObject then resolves fix-up
 * positions and public symbol values from those labels and hands everything to WriteTRICodeObject.
 */
#include "tri_test_builder.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// Prepended to every source. In EXTCALL, %1 - $$ is the field's offset from the start, so the dd
// stores -(offset + 4).
const char* Prelude = R"(bits 32
org 0
%macro EXTCALL 1
  db 0xE8
%1: dd -(%1 - $$ + 4)
%endmacro
%macro ABSREF 2
%1: dd %2
%endmacro
)";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TTestAssembly AssembleWithNasm(const std::string& source) {
  char directory[] = "/tmp/jovra_tri_XXXXXX";
  if (mkdtemp(directory) == nullptr) throw std::runtime_error("no temporary directory");
  const std::string base = std::string(directory) + "/code";
  {
    std::ofstream out(base + ".asm");
    // The map directive makes nasm write the symbol map next to the binary.
    out << "[map symbols " << base << ".map]\n" << Prelude << source << "\n";
  }
  const std::string command = "nasm -w-zeroing -f bin -o " + base + ".bin " + base + ".asm 2>" + base + ".err";
  const int status = std::system(command.c_str());
  TTestAssembly assembly;
  const std::string bytes = ReadFile(base + ".bin");
  const std::string map = ReadFile(base + ".map");
  const std::string errors = ReadFile(base + ".err");
  // The directory is removed before any throw, so a failed run leaves nothing behind.
  std::filesystem::remove_all(directory);
  if (status != 0) throw std::runtime_error("nasm failed: " + errors);
  assembly.Code.assign(bytes.begin(), bytes.end());
  std::istringstream lines(map);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string real, virt, name;
    if (!(fields >> real >> virt >> name)) continue;
    // Only lines whose first field is a hex number count as symbol entries; headers and other map
    // lines are skipped. A label seen twice keeps its last offset.
    if (real.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
    assembly.Labels[name] = static_cast<uint32_t>(std::stoul(real, nullptr, 16));
  }
  return assembly;
}

std::vector<uint8_t> BuildTestObject(const std::string& source, const std::vector<TTestFixUp>& fixUps,
                                     const std::vector<TTestSymbol>& symbols, uint32_t tail,
                                     std::map<std::string, uint32_t>* labels) {
  const TTestAssembly assembly = AssembleWithNasm(source);
  if (labels != nullptr) *labels = assembly.Labels;
  auto label = [&](const std::string& name) {
    const auto found = assembly.Labels.find(name);
    if (found == assembly.Labels.end()) throw std::runtime_error("no label " + name);
    return found->second;
  };
  std::vector<TTRIFixUp> records;
  for (const TTestFixUp& fixUp : fixUps) {
    TTRIFixUp record;
    record.Tag = fixUp.Tag;
    record.Width = fixUp.Width;
    record.Relative = fixUp.Relative;
    // A tfNONE record has no field, so its position is 0 and its label is never looked up; an
    // unknown label on any other record throws.
    record.Position = fixUp.Tag == tfNONE ? 0 : label(fixUp.Label);
    record.Name = fixUp.Name;
    record.Library = fixUp.Library;
    records.push_back(record);
  }
  std::vector<TTRISymbol> publics;
  for (const TTestSymbol& symbol : symbols) publics.push_back({symbol.Name, label(symbol.Label)});
  // The image size is the code size plus tail, so the tail bytes lie beyond the stored code.
  return WriteTRICodeObject(static_cast<uint32_t>(assembly.Code.size()) + tail, assembly.Code, records, publics);
}

// The emulator keeps a small bitmap for code pages that code writes to and
// does not free it when an engine closes (with the threads in these tests).
// That leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }
