/*
 * Maps TMainConfig to keys in an INI file and chooses where that file lives. Loading and saving
 * use the same sections and keys. Saving first reads the existing file, so keys it does not know
 * are kept.
 */
#include "ui/main_config.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "base/file_name.h"
#include "ui/ini_file.h"

void LoadConfig(const std::string& fileName, TMainConfig& config) {
  TIniFile ini;
  // An unreadable file leaves config unchanged, and each read below falls back to the field's
  // current value.
  if (!ini.Load(fileName)) {
    return;
  }
  config.KeyboardType = ini.ReadInteger("keyboard", "type", config.KeyboardType);
  config.FontName = ini.ReadString("codeeditor", "fontname", config.FontName);
  config.FontSize = ini.ReadInteger("codeeditor", "fontsize", config.FontSize);
  config.FontStyles = ini.ReadInteger("codeeditor", "fontstyles", config.FontStyles);
  config.PatternFontSize = ini.ReadInteger("patterneditor", "fontsize", config.PatternFontSize);
}

bool SaveConfig(const std::string& fileName, const TMainConfig& config) {
  TIniFile ini;
  // A failed load is ignored here, because the file may not exist yet.
  ini.Load(fileName);
  ini.WriteInteger("keyboard", "type", config.KeyboardType);
  ini.WriteString("codeeditor", "fontname", config.FontName);
  ini.WriteInteger("codeeditor", "fontsize", config.FontSize);
  ini.WriteInteger("codeeditor", "fontstyles", config.FontStyles);
  ini.WriteInteger("patterneditor", "fontsize", config.PatternFontSize);
  return ini.Save(fileName);
}

std::string ConfigFileName(const std::string& executablePath) {
  const std::string besides = ChangeFileExt(executablePath, ".ini");
  const std::string folder = ExtractFilePath(executablePath);
  // An empty folder means the current directory; when the folder is writable, the file sits beside
  // the program.
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0) {
    return besides;
  }
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is absolute; without HOME, the base becomes the relative
  // path .config.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "") / ".config";
  }
  const std::filesystem::path directory = base / "jovratracker";
  std::error_code ignored;
  // Creation errors are ignored and the path is returned anyway; a later SaveConfig reports
  // whether writing worked.
  std::filesystem::create_directories(directory, ignored);
  return (directory / ExtractFileName(besides)).string();
}
