// Clocks: the millisecond tick, the performance counter, the system time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Milliseconds of a monotonic clock as 32 bits; wraps after 49.7 days, so
// differences are taken as unsigned 32-bit.
std::uint32_t TickCount32();

// Performance counter: CLOCK_MONOTONIC in nanoseconds, frequency 1e9 (the
// named objects' waits take their deadlines on it).
std::int64_t PerfCounter();
std::int64_t PerfFrequency();

void SleepMs(std::uint32_t ms);

// Calendar time as the Windows SYSTEMTIME gives it (month 1..12, day of week
// 0 = Sunday).
struct SystemTime {
  std::uint16_t year;
  std::uint16_t month;
  std::uint16_t day_of_week;
  std::uint16_t day;
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
  std::uint16_t milliseconds;
};

// Milliseconds since 1970-01-01 UTC, from the settable clock below.
std::int64_t UnixTimeMs();
SystemTime UtcTime();
// Local time in the process's time zone (TZ).
SystemTime LocalTime();

// The process's TZ variable and the C library's zone are shared by every
// thread: changing them while another thread converts to local time (or
// reads the variable) is a data race. The lock below is held by whatever
// changes or reads TZ and by every local-time conversion (localtime_r,
// mktime, LocalTime), so a zone change never races them.
class TimeZoneLock {
 public:
  TimeZoneLock();
  ~TimeZoneLock();
  TimeZoneLock(const TimeZoneLock&) = delete;
  TimeZoneLock& operator=(const TimeZoneLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The seconds since 1970 whose local date and time are the UTC date and
// time of `utc_seconds` (what mktime gives for gmtime's fields, the zone's
// rules deciding daylight saving); `utc_seconds` itself when the zone cannot
// convert them. The zone's offset is taken for a whole minute of UTC at a
// time, and again when SetTimeZoneVariable changes the zone: the C library
// checks the host's zone file at every conversion while TZ is unset, which
// a per-record time stamp cannot afford. No zone moves its clocks within a
// minute, and a host's new zone (TZ unset) applies from the next minute.
std::int64_t UtcFieldsAsLocalSeconds(std::int64_t utc_seconds);

// The TZ variable of the process; nothing when it is not set.
std::optional<std::string> TimeZoneVariable();
// Sets TZ to `zone` (an empty zone removes the variable, so the host's own
// zone applies) and has the C library read the zone again; false when the
// environment could not be changed.
bool SetTimeZoneVariable(std::string_view zone);

// Holds the time that UnixTimeMs, UtcTime and LocalTime report (tests);
// std::nullopt returns to the real clock. The held time does not advance.
void SetTestClock(std::optional<std::int64_t> unix_ms);

}  // namespace plat
