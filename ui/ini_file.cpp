/*
 * Reads and writes the INI format that TIniFile declares. Sections and keys live in maps keyed by
 * lower-case name, each also holding a spelling to write back. Load rebuilds the maps from a file,
 * the Read and Write methods work on them in memory, and Save writes them out in map order.
 */
#include "ui/ini_file.h"

#include <charconv>
#include <fstream>

#include "base/text_helpers.h"

bool TIniFile::Load(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  // A file that cannot be opened leaves the current sections as they were; only a successful open
  // clears them.
  if (!in) {
    return false;
  }
  Sections.clear();
  std::string line;
  TSection* section = nullptr;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    // After trimming, blank lines and lines starting with ; or # are skipped.
    if (text.empty() || text[0] == ';' || text[0] == '#') {
      continue;
    }
    if (text.front() == '[' && text.back() == ']') {
      const std::string name = Trim(text.substr(1, text.size() - 2));
      // A repeated section header reuses the same entry, so its keys merge, and Name takes the
      // spelling read last.
      section = &Sections[LowerCaseASCII(name)];
      section->Name = name;
      continue;
    }
    const size_t equals = text.find('=');
    // Key lines before the first section, and lines without =, are dropped.
    if (section == nullptr || equals == std::string::npos) {
      continue;
    }
    const std::string key = Trim(text.substr(0, equals));
    // The line is split at the first =, so a value may contain = signs, and a repeated key keeps
    // its last value.
    section->Values[LowerCaseASCII(key)] = {key, Trim(text.substr(equals + 1))};
  }
  return true;
}

bool TIniFile::Save(const std::string& fileName) const {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) {
    return false;
  }
  // Sections and keys are written sorted by lower-case name, not in the file's order, and comments
  // are not written back.
  for (const auto& [lowerName, section] : Sections) {
    out << '[' << section.Name << "]\n";
    for (const auto& [lowerKey, entry] : section.Values) {
      out << entry.first << '=' << entry.second << '\n';
    }
    out << '\n';
  }
  out.flush();
  return static_cast<bool>(out);
}

bool TIniFile::Has(const std::string& section, const std::string& key) const {
  const auto found = Sections.find(LowerCaseASCII(section));
  return found != Sections.end() && found->second.Values.count(LowerCaseASCII(key)) != 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  const auto found = Sections.find(LowerCaseASCII(section));
  if (found == Sections.end()) {
    return fallback;
  }
  const auto value = found->second.Values.find(LowerCaseASCII(key));
  return value == found->second.Values.end() ? fallback : value->second.second;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
  const std::string text = ReadString(section, key, "");
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal integer, so 12abc, an empty value and an out-of-range number
  // all give fallback.
  return text.empty() || error != std::errc() || end != text.data() + text.size() ? fallback : value;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  TSection& entry = Sections[LowerCaseASCII(section)];
  // An existing section keeps its spelling, while the key's spelling is replaced by this call's.
  if (entry.Name.empty()) {
    entry.Name = section;
  }
  entry.Values[LowerCaseASCII(key)] = {key, value};
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}
