#pragma once

#include <map>
#include <string>

// A small INI file: "[section]" lines and "key=value" lines. Section and key
// names compare without regard to ASCII letter case; unknown sections and
// keys are kept, so a rewrite loses nothing another version wrote.
class TIniFile {
public:
  // False when the file cannot be read (the object stays empty).
  bool Load(const std::string& fileName);
  // False when the file cannot be written.
  bool Save(const std::string& fileName) const;

  bool Has(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
  // fallback when the key is missing or its value is no integer.
  int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);

private:
  struct TSection {
    std::string Name;
    std::map<std::string, std::pair<std::string, std::string>> Values;  // lower-case key -> (key, value)
  };
  std::map<std::string, TSection> Sections;  // by lower-case name
};
