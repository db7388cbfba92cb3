/*
 * Rewrites the compiler's assembly text one line at a time into nasm syntax and returns the joined
 * result. Leading spaces are trimmed, and blank lines, comment lines, closing braces and dot
 * directives other than .align are dropped. A 'name: resb N' reservation becomes 'times N db 0'.
 * Two regex passes then bracket sized and bare ptr operands, and the first ',offset ' loses its
 * keyword.
 */
#include "tests/compiler/codegen/nasm_dialect.h"

#include <regex>
#include <sstream>

std::string NasmText(const std::string& assembly) {
  static const std::regex sized(R"(\b(byte|word|dword|qword) ptr (\[[^\]]*\]|[^,\s\[]+))");
  static const std::regex bare(R"(,ptr (\[[^\]]*\]|[^,\s\[]+))");
  static const std::regex reserve(R"(^(\S+): resb (\d+)$)");
  std::istringstream input(assembly);
  std::string out;
  std::string line;
  while (std::getline(input, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string trimmed = line.substr(first);
    if (trimmed.rfind("//", 0) == 0 || trimmed == "}") continue;
    if (trimmed.rfind(".align(", 0) == 0) {
      // Keeps what lies between the 7-character '.align(' and the final ')'. '.align(16)' has size
      // 10, so substr(7, 2) gives '16'.
      out += "align " + trimmed.substr(7, trimmed.size() - 8) + "\n";
      continue;
    }
    if (trimmed[0] == '.') continue;
    std::string text = std::regex_replace(trimmed, reserve, "$1: times $2 db 0");
    std::string result;
    std::smatch match;
    std::string rest = text;
    while (std::regex_search(rest, match, sized)) {
      result += match.prefix().str() + match[1].str() + " ";
      const std::string operand = match[2].str();
      // An operand that already has brackets is kept as it is, so both 'dword ptr [ebp-4]' and
      // 'dword ptr X' end up as 'dword [...]'.
      result += operand[0] == '[' ? operand : "[" + operand + "]";
      rest = match.suffix().str();
    }
    result += rest;
    text = result;
    result.clear();
    rest = text;
    while (std::regex_search(rest, match, bare)) {
      const std::string operand = match[1].str();
      result += match.prefix().str() + "," + (operand[0] == '[' ? operand : "[" + operand + "]");
      rest = match.suffix().str();
    }
    result += rest;
    const size_t offset = result.find(",offset ");
    // Erasing 7 characters after the comma removes 'offset ' but keeps the comma, so 'mov
    // eax,offset L' becomes 'mov eax,L'. Only the first occurrence on a line is handled.
    if (offset != std::string::npos) result.erase(offset + 1, 7);
    out += result + "\n";
  }
  return out;
}
