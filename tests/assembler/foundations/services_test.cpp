/*
 * Checks the date and time routines, the string-to-integer hash map and dynamic library loading.
 * The date routines are compared with Python's datetime over generated rows, then at fixed values,
 * including a clock supplied by the caller. The hash map tests follow its growth, value
 * replacement and deletion, and a map whose cells are used up by deletions.
 */
#include <gtest/gtest.h>

#include "assembler/date_time.h"
#include "assembler/dynamic_library.h"
#include "assembler/string_integer_hash_map.h"
#include "tests/assembler/foundations/python_cases.h"

namespace {

std::string Key(const char* prefix, int i) {
  std::string key(prefix);
  key += std::to_string(i);
  return key;
}

TEST(DateTime, AgreesWithPythonDatetime) {
  // Each row starts with a tag. "day" rows give year, month, day, Julian day number and weekday,
  // and "unix" rows give seconds and the six parts. Any other row gives a time and a 0 or 1
  // daylight saving flag.
  const auto cases = RunPythonCases("date_cases.py", "1212");
  ASSERT_GT(cases.size(), 6000u);
  int failures = 0;
  for (const auto& c : cases) {
    std::vector<int64_t> v;
    for (size_t i = 1; i < c.size(); ++i) v.push_back(std::stoll(c[i]));
    bool ok = true;
    if (c[0] == "day") {
      // Checks both directions, date to day number and day number back to date, plus the weekday.
      const int32_t jdn = JulianDayNumber(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]));
      int32_t y, m, d;
      JulianDayToDate(int32_t(v[3]), y, m, d);
      ok = jdn == v[3] && y == v[0] && m == v[1] && d == v[2] && DayOfWeek(int32_t(v[0]), int32_t(v[1]), int32_t(v[2])) == v[4];
    } else if (c[0] == "unix") {
      const uint32_t seconds = uint32_t(v[0]);
      const TDateTimeParts p = UnixTimeToParts(seconds);
      ok = p.Year == v[1] && p.Month == v[2] && p.Day == v[3] && p.Hour == v[4] && p.Minute == v[5] && p.Second == v[6];
      // The parts must also convert back to the same seconds.
      ok = ok && PartsToUnixTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second) == seconds;
    } else {
      ok = IsDaylightSavingTime(uint32_t(v[0])) == (v[1] == 1);
    }
    // Only the first five mismatches are reported; all are counted.
    if (!ok && failures++ < 5) ADD_FAILURE() << c[0] << " " << c[1] << " " << (c.size() > 2 ? c[2] : "");
  }
  EXPECT_EQ(failures, 0);
}

TEST(DateTime, FixedValues) {
  EXPECT_EQ(JulianDayNumber(1970, 1, 1), 2440588);
  EXPECT_EQ(PartsToUnixTime(2000, 3, 1, 0, 0, 0), 951868800u);
  EXPECT_EQ(DayOfWeek(2000, 4, 1), 6);
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(PartsIsDaylightSavingTime(2001, 4, 1, 2, 0, 0));
  EXPECT_FALSE(PartsIsDaylightSavingTime(2001, 4, 1, 1, 59, 59));
  // Day values count from 25569.0 at the Unix epoch, so 86400 seconds give 25570.0, and 25569.5 is
  // 43200 seconds, noon of the first day.
  EXPECT_EQ(UnixTimeToDateTime(86400), 25570.0);
  EXPECT_EQ(DateTimeToUnixTime(25569.5), 43200);
  EXPECT_EQ(UnixEpochAsDateTime(), 25569.0);
  // An injected clock makes the time stamp reproducible.
  EXPECT_EQ(CurrentUnixTime([] { return TDateTimeParts{2000, 3, 1, 0, 0, 1}; }), 951868801u);
  // Without an injected clock the real time is read, which must lie after the fixed stamp above.
  EXPECT_GT(CurrentUnixTime(), 951868800u);
}

TEST(StringIntegerPairHashMap, AddGetGrowDelete) {
  TStringIntegerPairHashMap map;
  // A new map has LogSize 1 and four cells; the third Add grows it to LogSize 2 and eight cells.
  EXPECT_EQ(map.LogSize, 1);
  EXPECT_EQ(map.CellToEntity.size(), 4u);
  // Get answers -1 for a key that is not present.
  EXPECT_EQ(map.Get("absent"), -1);
  ASSERT_NE(map.Add("a", 1), nullptr);
  ASSERT_NE(map.Add("b", 2), nullptr);
  ASSERT_NE(map.Add("c", 3), nullptr);
  EXPECT_EQ(map.LogSize, 2);
  EXPECT_EQ(map.CellToEntity.size(), 8u);
  // Adding an existing key replaces its value and leaves Count unchanged.
  map.Add("b", 20);
  EXPECT_EQ(map.Count, 3);
  EXPECT_EQ(map.Get("b"), 20);
  for (int i = 0; i < 1000; ++i) map.Add(Key("key", i), i);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(map.Get(Key("key", i)), i);
  EXPECT_EQ(map.Get("a"), 1);
  EXPECT_TRUE(map.Delete("a"));
  EXPECT_FALSE(map.Delete("a"));
  EXPECT_EQ(map.Get("a"), -1);
  // With true, GetEntity creates the missing entry with value -1; with false it returns nullptr.
  EXPECT_EQ(map.GetEntity("new", true)->Value, -1);
  EXPECT_EQ(map.GetEntity("other", false), nullptr);
  map.Clear();
  EXPECT_EQ(map.Count, 0);
  EXPECT_EQ(map.Get("b"), -1);
}

// Deleted cells are never reused; a map worn out by deletions answers "no
// entity" instead of probing forever.
TEST(StringIntegerPairHashMap, WornOutMapStaysResponsive) {
  TStringIntegerPairHashMap map;
  int refused = 0;
  // Each cycle adds a fresh key and deletes it, leaving one more used cell, so some later Add is
  // refused with nullptr.
  for (int i = 0; i < 20; ++i) {
    if (map.Add(Key("k", i), i) == nullptr) ++refused;
    map.Delete(Key("k", i));
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(map.Get("missing"), -1);
}

TEST(DynamicLibrary, LoadsAndResolves) {
  // libm.so.6 is the C math library, which exports cos.
  void* handle = LoadDynamicLibrary("libm.so.6");
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(GetDynamicSymbol(handle, "cos"), nullptr);
  EXPECT_EQ(GetDynamicSymbol(handle, "no_such_symbol_here"), nullptr);
  EXPECT_TRUE(FreeDynamicLibrary(handle));
  // A null handle makes FreeDynamicLibrary return false.
  EXPECT_FALSE(FreeDynamicLibrary(nullptr));
  EXPECT_EQ(LoadDynamicLibrary("libdoes-not-exist.so.9"), nullptr);
}

}  // namespace
