/*
 * The reference object: the Ostir source goes through the same compiler call OstirObject uses, and
 * the assembly is turned into nasm text with extern and global lines built from its .external and
 * .public directives. nasm assembles it as ELF32 in a temporary folder. ElfToTRI then keeps the
 * .text bytes, rewrites each supported relocation into a TRI fix-up with an adjusted field, and
 * turns the global .text symbols into public symbols. The names that the fix-ups and symbols refer
 * to live in a deque that must outlive WriteTRICodeObject's call.
 */
#include "tests/engine/code_road/nasm_elf_object.h"

#include <elf.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/tri_code_object.h"
#include "compiler/ostir_compile.h"
#include "tests/compiler/codegen/nasm_dialect.h"

namespace {

// A file that cannot be opened reads as an empty string.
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
    // The starts-with test comes first, so an empty line is skipped before back() is called. With
    // the directive ".external(", the line ".external(F)" yields "F".
    if (line.rfind(directive, 0) != 0 || line.back() != ')') continue;
    names.push_back(line.substr(directive.size(), line.size() - directive.size() - 1));
  }
  return names;
}

template <typename T>
bool Read(const std::string& elf, size_t offset, T& out) {
  // The check is written as a subtraction so that offset + sizeof(T) cannot wrap.
  if (offset > elf.size() || elf.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, elf.data() + offset, sizeof(T));
  return true;
}

// Code, fix-ups and symbols of nasm's one .text section. nasm resolves
// branches inside the section itself and leaves absolute references to it
// (R_386_32 against the section or one of its labels) and relative calls to
// externals (R_386_PC32, with the field holding -4).
bool ElfToTRI(const std::string& elf, std::vector<uint8_t>& object, std::string& error) {
  Elf32_Ehdr header;
  if (!Read(elf, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_machine != EM_386) {
    error = "nasm wrote no 32-bit ELF object";
    return false;
  }
  std::vector<Elf32_Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!Read(elf, header.e_shoff + i * sizeof(Elf32_Shdr), sections[i])) {
      error = "section table outside the object";
      return false;
    }
  }
  // Strings run to the first NUL, and c_str() guarantees one past the last byte. sections.at
  // throws for a bad table index, and an offset past the end gives an empty name.
  auto name = [&](size_t table, uint32_t offset) {
    const Elf32_Shdr& strings = sections.at(table);
    const size_t at = strings.sh_offset + offset;
    return at < elf.size() ? std::string(elf.c_str() + at) : std::string();
  };
  size_t text = 0, symtab = 0, rel = 0;
  // Section 0 is ELF's null section. A REL section is taken only if it targets .text and comes
  // after .text in the table. Any other non-empty PROGBITS section is rejected, because a TRI
  // object carries one image.
  for (size_t i = 1; i < sections.size(); ++i) {
    const std::string sectionName = name(header.e_shstrndx, sections[i].sh_name);
    if (sectionName == ".text") text = i;
    if (sections[i].sh_type == SHT_SYMTAB) symtab = i;
    if (sections[i].sh_type == SHT_REL && sections[i].sh_info == text && text != 0) rel = i;
    if (sections[i].sh_type == SHT_PROGBITS && sections[i].sh_size > 0 && sectionName != ".text") {
      error = "code outside .text: " + sectionName;
      return false;
    }
  }
  if (text == 0 || symtab == 0) {
    error = "no .text or symbol table";
    return false;
  }
  const Elf32_Shdr& code = sections[text];
  // The sum is done in 64 bits so that a huge offset plus size cannot wrap past the check.
  if (code.sh_offset + uint64_t(code.sh_size) > elf.size()) {
    error = ".text outside the object";
    return false;
  }
  std::vector<uint8_t> bytes(elf.begin() + code.sh_offset, elf.begin() + code.sh_offset + code.sh_size);
  std::vector<Elf32_Sym> symbols(sections[symtab].sh_size / sizeof(Elf32_Sym));
  for (size_t i = 0; i < symbols.size(); ++i) Read(elf, sections[symtab].sh_offset + i * sizeof(Elf32_Sym), symbols[i]);
  const size_t strtab = sections[symtab].sh_link;

  // push_back on a deque never moves existing elements, so every view taken earlier stays valid. A
  // vector could reallocate and leave them dangling.
  std::deque<std::string> names;  // the records' views point here
  std::vector<TTRIFixUp> fixUps;
  const size_t relocationCount = rel != 0 ? sections[rel].sh_size / sizeof(Elf32_Rel) : 0;
  for (size_t i = 0; i < relocationCount; ++i) {
    Elf32_Rel relocation;
    Read(elf, sections[rel].sh_offset + i * sizeof(Elf32_Rel), relocation);
    const uint32_t position = relocation.r_offset;
    const size_t index = ELF32_R_SYM(relocation.r_info);
    if (index >= symbols.size() || position + uint64_t(4) > bytes.size()) {
      error = "relocation outside the object";
      return false;
    }
    const Elf32_Sym& symbol = symbols[index];
    uint32_t field;
    std::memcpy(&field, bytes.data() + position, 4);
    // In REL form the addend sits in the field, and adding the symbol's offset within .text gives
    // an image offset. A label at 0x40 with field 0 gives 0x40, and the section symbol (value 0)
    // with field 0x40 gives the same result.
    if (ELF32_R_TYPE(relocation.r_info) == R_386_32 && symbol.st_shndx == text) {
      field += symbol.st_value;
      fixUps.push_back({tfRELOCATION, 32, 0, position, {}, {}});
    } else if (ELF32_R_TYPE(relocation.r_info) == R_386_PC32 && symbol.st_shndx == SHN_UNDEF) {
      // TRI relative fields are relative to the image, ELF's to the field.
      field -= position;
      names.push_back(name(strtab, symbol.st_name));
      fixUps.push_back({tfEXTERNAL, 32, 1, position, {}, names.back()});
    } else {
      error = "unexpected relocation of type " + std::to_string(ELF32_R_TYPE(relocation.r_info));
      return false;
    }
    std::memcpy(bytes.data() + position, &field, 4);
  }
  std::vector<TTRISymbol> publics;
  for (const Elf32_Sym& symbol : symbols) {
    // Only global symbols defined in .text become publics. Local labels and undefined externals
    // are dropped.
    if (ELF32_ST_BIND(symbol.st_info) != STB_GLOBAL || symbol.st_shndx != text) continue;
    names.push_back(name(strtab, symbol.st_name));
    publics.push_back({names.back(), symbol.st_value});
  }
  // The image is exactly the .text bytes, with the adjusted fields written back.
  object = WriteTRICodeObject(static_cast<uint32_t>(bytes.size()), bytes, fixUps, publics);
  return true;
}

}  // namespace

std::vector<uint8_t> NasmElfObject(const std::string& source, std::string& error) {
  std::string assembly;
  if (!OstirCompile(source, -1, error, assembly, 0, false, nullptr, nullptr, nullptr, nullptr, "")) return {};
  std::string text = "bits 32\n";
  for (const std::string& name : Directives(assembly, ".external(")) text += "extern " + name + "\n";
  for (const std::string& name : Directives(assembly, ".public(")) text += "global " + name + "\n";
  text += NasmText(assembly);
  char directory[] = "/tmp/jovra_code_road_XXXXXX";
  if (!mkdtemp(directory)) {
    error = "no temporary folder";
    return {};
  }
  const std::string base = std::string(directory) + "/unit";
  std::ofstream(base + ".asm") << text;
  // Both warning classes are turned off, and nasm's messages go to a file that becomes the error
  // text.
  const std::string command = "nasm -w-zeroing -w-other -f elf32 -o " + base + ".o " + base + ".asm 2>" + base + ".err";
  const int status = std::system(command.c_str());
  // Both files are read before the folder is removed. On success, error still holds whatever nasm
  // printed.
  const std::string elf = ReadFile(base + ".o");
  error = ReadFile(base + ".err");
  std::filesystem::remove_all(directory);
  std::vector<uint8_t> object;
  // A nonzero exit status returns empty with nasm's messages in error. A failed conversion
  // replaces them with its own message.
  if (status != 0 || !ElfToTRI(elf, object, error)) return {};
  return object;
}
