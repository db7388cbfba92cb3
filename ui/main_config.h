#pragma once

#include <string>

// The main window's settings as its configuration file holds them.
struct TMainConfig {
  int KeyboardType = 0;  // 0 QWERTY, 1 QWERTZ, 2 AZERTY
  std::string FontName = "Courier New";
  int FontSize = 10;
  int FontStyles = 0;  // bit 0 bold, 1 italic, 2 underline, 3 strike-out
  int PatternFontSize = 16;
};

// Reads the keys present; a missing key or file keeps the current value.
void LoadConfig(const std::string& fileName, TMainConfig& config);
// Writes every key; false when the file cannot be written.
bool SaveConfig(const std::string& fileName, const TMainConfig& config);

// The configuration file of a program at executablePath: beside it with the
// extension ".ini" when that folder is writable; otherwise the same name in
// $XDG_CONFIG_HOME/jovratracker (default ~/.config/jovratracker), so an
// installed program keeps its settings. The folder is created as needed.
std::string ConfigFileName(const std::string& executablePath);
