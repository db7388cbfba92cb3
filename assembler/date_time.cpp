/*
 * Converts between civil dates, Julian day numbers and unsigned 32-bit Unix seconds. It builds
 * weekday, leap-year and daylight-saving checks on top of those conversions. Every calendar
 * conversion goes through JulianDayNumber and JulianDayToDate, with Unix day 0 at Julian day
 * 2440588. It also converts to a fractional day count in which the Unix epoch is day 25569, and
 * reads the local time through a clock function.
 */
#include "assembler/date_time.h"

#include <cmath>
#include <ctime>

namespace {

constexpr int32_t UnixEpochJulianDay = 2440588;

}  // namespace

int32_t JulianDayNumber(int32_t year, int32_t month, int32_t day) {
  uint32_t y = static_cast<uint32_t>(year), m = static_cast<uint32_t>(month);
  // January and February become months 13 and 14 of the year before, so that the leap day falls at
  // the end of the shifted year. The arithmetic is unsigned, so a shifted year below 0 wraps
  // instead of going negative.
  if (month <= 2) {
    y -= 1;
    m += 12;
  }
  const uint32_t c = y / 100, ya = y % 100;
  // Example for Unix day 0: y=1969, m=13, c=19, ya=69. The terms are 1 + 306 + 693960 + 25202 +
  // 1721119, which gives 2440588.
  return static_cast<int32_t>(static_cast<uint32_t>(day) + (153 * m - 457) / 5 + (146097 * c) / 4 + (1461 * ya) / 4 + 1721119);
}

// January and February belong to the year after the March-based year the
// arithmetic works in; the correction is applied after the year is formed.
void JulianDayToDate(int32_t jdn, int32_t& year, int32_t& month, int32_t& day) {
  // Example: 2440588 gives n=2877875, then c=19 and y=69, then d=1532, m=10 and day 1. Because m
  // is greater than 9, the year 1969 becomes 1970 and the month becomes 10-12+3=1.
  const int64_t n = 4 * static_cast<int64_t>(jdn) - 6884477;
  const int64_t c = n / 146097;
  int64_t d = (n % 146097) | 3;
  const int64_t y = d / 1461;
  d = ((d % 1461) + 4) / 4 * 5 - 3;
  int64_t m = d / 153;
  day = static_cast<int32_t>((d % 153 + 5) / 5);
  int64_t fullYear = 100 * c + y;
  if (m > 9) {
    fullYear += 1;
    m -= 12;
  }
  month = static_cast<int32_t>(m + 3);
  year = static_cast<int32_t>(fullYear);
}

TDateTimeParts UnixTimeToParts(uint32_t seconds) {
  TDateTimeParts parts{};
  // Whole days since the epoch are added to the epoch's Julian day, and the remainder becomes the
  // time of day.
  JulianDayToDate(static_cast<int32_t>(seconds / 86400) + UnixEpochJulianDay, parts.Year, parts.Month, parts.Day);
  const uint32_t r = seconds % 86400;
  parts.Hour = static_cast<int32_t>(r / 3600);
  parts.Minute = static_cast<int32_t>((r % 3600) / 60);
  parts.Second = static_cast<int32_t>(r % 60);
  return parts;
}

uint32_t PartsToUnixTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  // Dates before the epoch, or beyond the 32-bit range, wrap modulo 2^32, as unsigned arithmetic
  // does.
  const uint32_t days = static_cast<uint32_t>(JulianDayNumber(year, month, day) - UnixEpochJulianDay);
  return days * 86400u + static_cast<uint32_t>(hour) * 3600u + static_cast<uint32_t>(minute) * 60u + static_cast<uint32_t>(second);
}

// Counted from the Julian day number, which holds for every date; a closed
// formula with a fixed century correction is right only from 1900 to 2100.
int32_t DayOfWeek(int32_t year, int32_t month, int32_t day) {
  const int64_t jdn = JulianDayNumber(year, month, day);
  // Example: JDN 2440588 gives (2440588+1)%7 = 4, which is Thursday with Sunday as 0. The extra +7
  // keeps the result non-negative for negative day numbers.
  return static_cast<int32_t>(((jdn + 1) % 7 + 7) % 7);
}

int32_t UnixTimeDayOfWeek(uint32_t seconds) {
  const TDateTimeParts p = UnixTimeToParts(seconds);
  return DayOfWeek(p.Year, p.Month, p.Day);
}

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool UnixTimeIsLeapYear(uint32_t seconds) { return IsLeapYear(UnixTimeToParts(seconds).Year); }

bool IsDaylightSavingTime(uint32_t seconds) {
  const int32_t year = UnixTimeToParts(seconds).Year;
  // Daylight saving runs from the first Sunday in April to the last Sunday in October, each at
  // 02:00. If April 1 is a Wednesday (3), the start is day 8-3=5. If October 25 is a Friday (5),
  // the end is day 32-5=27.
  const int32_t startDay = DayOfWeek(year, 4, 1) == 0 ? 1 : 8 - DayOfWeek(year, 4, 1);
  const int32_t endDay = DayOfWeek(year, 10, 25) == 0 ? 25 : 32 - DayOfWeek(year, 10, 25);
  return seconds >= PartsToUnixTime(year, 4, startDay, 2, 0, 0) && seconds < PartsToUnixTime(year, 10, endDay, 2, 0, 0);
}

bool PartsIsDaylightSavingTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  return IsDaylightSavingTime(PartsToUnixTime(year, month, day, hour, minute, second));
}

double UnixEpochAsDateTime() { return 25569.0; }

double UnixTimeToDateTime(int64_t seconds) { return static_cast<double>(seconds) / 86400.0 + 25569.0; }

// Truncation goes toward zero, so fractional seconds on either side of the epoch move toward it.
int64_t DateTimeToUnixTime(double dateTime) { return static_cast<int64_t>(std::trunc((dateTime - 25569.0) * 86400.0)); }

TDateTimeParts SystemLocalTime() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted here to calendar values.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

uint32_t CurrentUnixTime(const TLocalClock& clock) {
  const TDateTimeParts p = clock();
  return PartsToUnixTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}
