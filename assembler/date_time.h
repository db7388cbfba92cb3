#pragma once

#include <cstdint>
#include <functional>

// Calendar arithmetic for time stamps. Unix seconds count from 1970-01-01
// 00:00 as an unsigned 32-bit number.

struct TDateTimeParts {
  int32_t Year, Month, Day, Hour, Minute, Second;
};

int32_t JulianDayNumber(int32_t year, int32_t month, int32_t day);
void JulianDayToDate(int32_t jdn, int32_t& year, int32_t& month, int32_t& day);
TDateTimeParts UnixTimeToParts(uint32_t seconds);
uint32_t PartsToUnixTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
int32_t DayOfWeek(int32_t year, int32_t month, int32_t day);  // 0 = Sunday
int32_t UnixTimeDayOfWeek(uint32_t seconds);
bool IsLeapYear(int32_t year);
bool UnixTimeIsLeapYear(uint32_t seconds);
bool IsDaylightSavingTime(uint32_t seconds);
bool PartsIsDaylightSavingTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
double UnixEpochAsDateTime();
double UnixTimeToDateTime(int64_t seconds);
int64_t DateTimeToUnixTime(double dateTime);

// Where time stamps come from: the local date and time. Object writers take
// a clock so that a fixed one makes their output reproducible.
using TLocalClock = std::function<TDateTimeParts()>;
TDateTimeParts SystemLocalTime();
// The local time of the clock, read as if it were UTC.
uint32_t CurrentUnixTime(const TLocalClock& clock = SystemLocalTime);
