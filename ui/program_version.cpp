/*
 * Returns the program's version text, and turns the compiler's build date and time into
 * year/month/day order.
 */
#include "ui/program_version.h"

#include <cstdio>
#include <cstring>

std::string ProgramVersionText() {
  return "1.00";
}

std::string BuildDateText() {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;  // "Mmm dd yyyy"
  int month = 1;
  for (int i = 0; i < 12; ++i) {
    // The month is the index of the matching three-letter name plus one; if no name matches, it
    // stays 1.
    if (std::strncmp(months + i * 3, date, 3) == 0) {
      month = i + 1;
    }
  }
  int day = 0;
  int year = 0;
  std::sscanf(date + 4, "%d %d", &day, &year);
  char text[32];
  // The modulo operations keep each number within its printed width, so the text fits the 32-byte
  // buffer.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %s", year % 10000, month % 100, day % 100, __TIME__);
  return text;
}
