#pragma once

#include <string>

// The program carries no version record, so its version text is "1.00".
std::string ProgramVersionText();
// The program's build time as "YYYY/MM/DD HH:MM:SS".
std::string BuildDateText();
