#pragma once

// The program's version as the four numbers of its version record, taken
// from the build's project version (1.0.0 -> "1.0.0.0"); saved WAV files
// name it in their software text.
inline constexpr char ProgramVersionText[] = "1.0.0.0";
