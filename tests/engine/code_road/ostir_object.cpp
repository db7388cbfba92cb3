#include "tests/engine/code_road/ostir_object.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/tri_code_object.h"
#include "compiler/ostir_compile.h"
#include "tests/compiler/codegen/nasm_dialect.h"

namespace {

constexpr uint32_t kShift = 0x10000;
// Externals are placed far above any image so that their call fields are
// told apart from calls inside the image.
constexpr uint32_t kExternalBase = 0x40000000;
constexpr uint32_t kExternalSpacing = 0x1000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Directive arguments such as ".public(NAME)".
std::vector<std::string> Directives(const std::string& assembly, const std::string& directive) {
  std::vector<std::string> names;
  std::istringstream lines(assembly);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(directive, 0) != 0 || line.back() != ')') continue;
    names.push_back(line.substr(directive.size(), line.size() - directive.size() - 1));
  }
  return names;
}

bool Assemble(const std::string& text, uint32_t origin, std::string& bytes, std::map<std::string, uint32_t>* labels,
              std::string& error) {
  char directory[] = "/tmp/jovra_code_road_XXXXXX";
  if (!mkdtemp(directory)) {
    error = "no temporary folder";
    return false;
  }
  const std::string base = std::string(directory) + "/unit";
  {
    std::ofstream out(base + ".asm");
    out << "bits 32\norg " << origin << "\n[map symbols " << base << ".map]\n" << text;
  }
  const std::string command =
      "nasm -w-zeroing -w-other -f bin -o " + base + ".bin " + base + ".asm 2>" + base + ".err";
  const int status = std::system(command.c_str());
  bytes = ReadFile(base + ".bin");
  const std::string map = ReadFile(base + ".map");
  error = ReadFile(base + ".err");
  std::filesystem::remove_all(directory);
  if (status != 0 || bytes.empty()) return false;
  if (labels) {
    std::istringstream lines(map);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string real, virt, name, extra;
      if (!(fields >> real >> virt >> name) || (fields >> extra)) continue;
      if (real.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
      (*labels)[name] = static_cast<uint32_t>(std::stoul(real, nullptr, 16));
    }
  }
  return true;
}

}  // namespace

std::vector<uint8_t> OstirObject(const std::string& source, std::string& error) {
  std::string assembly;
  if (!OstirCompile(source, -1, error, assembly, 0, false, nullptr, nullptr, nullptr, nullptr, "")) return {};
  const std::vector<std::string> externals = Directives(assembly, ".external(");
  const std::vector<std::string> publics = Directives(assembly, ".public(");
  std::string text;
  for (size_t k = 0; k < externals.size(); ++k)
    text += externals[k] + " equ " + std::to_string(kExternalBase + k * kExternalSpacing) + "\n";
  text += NasmText(assembly);
  std::string low, high;
  std::map<std::string, uint32_t> labels;
  if (!Assemble(text, 0, low, &labels, error) || !Assemble(text, kShift, high, nullptr, error)) return {};
  if (low.size() != high.size()) {
    error = "the image changed size with its origin";
    return {};
  }
  std::vector<uint8_t> code(low.begin(), low.end());
  std::vector<TTRIFixUp> fixUps;
  for (size_t i = 0; i + 4 <= code.size();) {
    uint32_t a, b;
    std::memcpy(&a, low.data() + i, 4);
    std::memcpy(&b, high.data() + i, 4);
    if (b - a == kShift) {
      fixUps.push_back({tfRELOCATION, 32, 0, static_cast<uint32_t>(i), {}, {}});
      i += 4;
    } else if (a - b == kShift) {
      // A relative call to an external: the field holds the external's
      // placeholder address minus the end of the field.
      const uint32_t target = a + static_cast<uint32_t>(i) + 4;
      const uint32_t k = (target - kExternalBase) / kExternalSpacing;
      if (target < kExternalBase || k >= externals.size() || target != kExternalBase + k * kExternalSpacing) {
        error = "a relative field at " + std::to_string(i) + " reaches outside the image";
        return {};
      }
      const uint32_t addend = static_cast<uint32_t>(-static_cast<int64_t>(i + 4));
      std::memcpy(code.data() + i, &addend, 4);
      fixUps.push_back({tfEXTERNAL, 32, 1, static_cast<uint32_t>(i), {}, externals[k]});
      i += 4;
    } else {
      ++i;
    }
  }
  std::vector<TTRISymbol> symbols;
  for (const std::string& name : publics) {
    const auto found = labels.find(name);
    if (found == labels.end()) {
      error = "no label " + name;
      return {};
    }
    symbols.push_back({name, found->second});
  }
  return WriteTRICodeObject(static_cast<uint32_t>(code.size()), code, fixUps, symbols);
}
