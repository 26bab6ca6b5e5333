#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

struct CalendarCase {
  const char* name;
  std::int64_t unix_ms;
  plat::SystemTime utc;
};

// Day of week 0 = Sunday, as SYSTEMTIME gives it.
const CalendarCase kCalendarCases[] = {
    {"epoch", 0, {1970, 1, 4, 1, 0, 0, 0, 0}},
    {"leap day", 951782400123, {2000, 2, 2, 29, 0, 0, 0, 123}},
    {"end of 2023", 1704067199999, {2023, 12, 0, 31, 23, 59, 59, 999}},
    {"before 1970", -1, {1969, 12, 3, 31, 23, 59, 59, 999}},
    {"beyond 32-bit seconds", 4102444800500, {2100, 1, 5, 1, 0, 0, 0, 500}},
};

void ExpectSame(const plat::SystemTime& got, const plat::SystemTime& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day_of_week, want.day_of_week);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
  EXPECT_EQ(got.milliseconds, want.milliseconds);
}

TEST(Clock, HeldTimeGivesCalendarFields) {
  for (const CalendarCase& c : kCalendarCases) {
    SCOPED_TRACE(c.name);
    plat::SetTestClock(c.unix_ms);
    EXPECT_EQ(plat::UnixTimeMs(), c.unix_ms);
    ExpectSame(plat::UtcTime(), c.utc);
  }
  plat::SetTestClock(std::nullopt);
}

TEST(Clock, LocalTimeFollowsTzEvenWhenChangedAtRunTime) {
  plat::SetTestClock(1704067199999);  // 2023-12-31 23:59:59.999 UTC
  ::setenv("TZ", "UTC0", 1);
  ExpectSame(plat::LocalTime(), {2023, 12, 0, 31, 23, 59, 59, 999});
  // POSIX TZ: "XYZ-2" is two hours east of UTC, so the new year has begun.
  ::setenv("TZ", "XYZ-2", 1);
  ExpectSame(plat::LocalTime(), {2024, 1, 1, 1, 1, 59, 59, 999});
  ::setenv("TZ", "XYZ5", 1);
  ExpectSame(plat::LocalTime(), {2023, 12, 0, 31, 18, 59, 59, 999});
  // UTC does not depend on the zone.
  ExpectSame(plat::UtcTime(), {2023, 12, 0, 31, 23, 59, 59, 999});
  ::unsetenv("TZ");
  plat::SetTestClock(std::nullopt);
}

// A zone set through the platform is what local time follows; an empty zone
// removes the variable (an empty TZ would be UTC, not the host's zone).
TEST(Clock, SetTimeZoneVariableSetsTheZoneAndAnEmptyOneRemovesIt) {
  plat::SetTestClock(1704067199999);
  ASSERT_TRUE(plat::SetTimeZoneVariable("XYZ-2"));
  EXPECT_EQ(plat::TimeZoneVariable(), std::optional<std::string>("XYZ-2"));
  ExpectSame(plat::LocalTime(), {2024, 1, 1, 1, 1, 59, 59, 999});
  ASSERT_TRUE(plat::SetTimeZoneVariable(""));
  EXPECT_EQ(plat::TimeZoneVariable(), std::nullopt);
  EXPECT_EQ(std::getenv("TZ"), nullptr);
  plat::SetTestClock(std::nullopt);
}

// UTC fields read as local time: the same seconds as mktime of gmtime's
// fields, second by second across both daylight-saving changes of a zone with
// rules (the spring gap and the autumn overlap), in fixed zones east and west
// of UTC, and on the second of a zone change (no minute's offset is kept).
TEST(Clock, UtcFieldsAsLocalSecondsMatchTheCLibrarysConversion) {
  const std::optional<std::string> old_zone = plat::TimeZoneVariable();
  auto reference = [](std::int64_t utc) {
    const auto t = static_cast<std::time_t>(utc);
    std::tm fields{};
    ::gmtime_r(&t, &fields);
    fields.tm_isdst = -1;
    const plat::TimeZoneLock zone;
    return static_cast<std::int64_t>(std::mktime(&fields));
  };
  struct Case {
    const char* tz;
    std::int64_t first;  // UTC seconds, each of the next `count` seconds checked
    std::int64_t count;
  };
  const Case cases[] = {
      // 2026-03-29 from 01:57 and 02:57 UTC: the fields pass local 02:00
      // and 03:00, the hour CET skips on moving to CEST.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774749420, 400},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774753020, 400},
      // 2026-10-25 from 01:57 and 02:57 UTC: the fields pass local 02:00
      // and 03:00, the hour CEST's end repeats.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792893420, 400},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792897020, 400},
      {"UTC0", 1772366340, 130},
      {"XYZ-5:45", 1772366340, 130},
      {"XYZ9:30", -130, 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ASSERT_TRUE(plat::SetTimeZoneVariable(c.tz));
    for (std::int64_t utc = c.first; utc < c.first + c.count; ++utc) {
      ASSERT_EQ(plat::UtcFieldsAsLocalSeconds(utc), reference(utc)) << utc;
    }
  }
  // The zone changes within a minute already converted.
  ASSERT_TRUE(plat::SetTimeZoneVariable("XYZ-2"));
  EXPECT_EQ(plat::UtcFieldsAsLocalSeconds(1772366400), 1772366400 - 7200);
  ASSERT_TRUE(plat::SetTimeZoneVariable("XYZ3"));
  EXPECT_EQ(plat::UtcFieldsAsLocalSeconds(1772366401), 1772366401 + 3 * 3600);
  plat::SetTimeZoneVariable(old_zone.value_or(""));
}

TEST(Clock, ReleasedTestClockReturnsToTheRealTime) {
  plat::SetTestClock(5);
  EXPECT_EQ(plat::UnixTimeMs(), 5);
  plat::SetTestClock(std::nullopt);
  // Any real time now is well after 2020-01-01.
  EXPECT_GT(plat::UnixTimeMs(), 1577836800000);
  EXPECT_GE(plat::UtcTime().year, 2020);
}

TEST(Clock, MonotonicClocksAdvanceAcrossASleep) {
  EXPECT_EQ(plat::PerfFrequency(), 1000000000);
  const std::uint32_t tick0 = plat::TickCount32();
  const std::int64_t perf0 = plat::PerfCounter();
  plat::SleepMs(20);
  // Differences of the 32-bit tick are taken unsigned, as callers do.
  EXPECT_GE(static_cast<std::uint32_t>(plat::TickCount32() - tick0), 19u);
  EXPECT_GE(plat::PerfCounter() - perf0, 20 * 1000000);
}

}  // namespace
