#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include <sched.h>

namespace plat {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kMsPerSecond = 1000;

// The held test time; this value means "no test clock, use the real one".
constexpr std::int64_t kRealClock = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> test_clock_ms{kRealClock};

std::mutex& TimeZoneMutex() {
  static std::mutex mutex;
  return mutex;
}

// Bumped (under the zone's lock) whenever SetTimeZoneVariable changes the
// zone; an offset taken under an older value is taken again.
std::atomic<std::uint32_t> zone_generation{1};

// The last offset UtcFieldsAsLocalSeconds took, in one word so that a
// reader sees minute, offset and zone generation of one conversion:
// bits 0..39 the minute of UTC (biased by 2^39; 0 never matches a minute
// asked for), bits 40..57 the offset in seconds (signed, local minus UTC),
// bits 58..63 the zone generation's low bits.
constexpr std::int64_t kMinuteBias = std::int64_t{1} << 39;
constexpr std::int64_t kOffsetLimit = std::int64_t{1} << 17;
std::atomic<std::uint64_t> zone_offset_cache{0};

std::uint64_t PackOffset(std::int64_t minute, std::int64_t offset, std::uint32_t generation) {
  return static_cast<std::uint64_t>(minute + kMinuteBias) |
         ((static_cast<std::uint64_t>(offset) & 0x3FFFFu) << 40) |
         (static_cast<std::uint64_t>(generation & 0x3Fu) << 58);
}

std::int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

std::int64_t RealUnixTimeMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kMsPerSecond + ts.tv_nsec / kNsPerMs;
}

// Splits milliseconds since 1970 into whole seconds and the milliseconds of
// that second, rounding toward minus infinity so times before 1970 work too.
struct SplitTime {
  std::time_t seconds;
  std::uint16_t milliseconds;
};

SplitTime Split(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / kMsPerSecond;
  std::int64_t ms = unix_ms % kMsPerSecond;
  if (ms < 0) {
    ms += kMsPerSecond;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), static_cast<std::uint16_t>(ms)};
}

SystemTime FromCalendar(const std::tm& tm, std::uint16_t milliseconds) {
  SystemTime st{};
  st.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  st.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  st.day_of_week = static_cast<std::uint16_t>(tm.tm_wday);
  st.day = static_cast<std::uint16_t>(tm.tm_mday);
  st.hour = static_cast<std::uint16_t>(tm.tm_hour);
  st.minute = static_cast<std::uint16_t>(tm.tm_min);
  st.second = static_cast<std::uint16_t>(tm.tm_sec);
  st.milliseconds = milliseconds;
  return st;
}

}  // namespace

std::uint32_t TickCount32() {
  // Truncation to 32 bits is the wrap the callers expect.
  return static_cast<std::uint32_t>(MonotonicNs() / kNsPerMs);
}

std::int64_t PerfCounter() { return MonotonicNs(); }

std::int64_t PerfFrequency() { return kNsPerSecond; }

void SleepMs(std::uint32_t ms) {
  // Sleep(0) gives up the rest of the time slice; callers poll with it.
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  timespec left{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * kNsPerMs};
  // Resume after a signal until the whole time has passed.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::int64_t UnixTimeMs() {
  const std::int64_t held = test_clock_ms.load(std::memory_order_acquire);
  return held != kRealClock ? held : RealUnixTimeMs();
}

SystemTime UtcTime() {
  const SplitTime t = Split(UnixTimeMs());
  std::tm tm{};
  ::gmtime_r(&t.seconds, &tm);
  return FromCalendar(tm, t.milliseconds);
}

SystemTime LocalTime() {
  const SplitTime t = Split(UnixTimeMs());
  // TZ may have been changed since the last call (a stack sets it from its
  // settings), so the zone is read again each time.
  const TimeZoneLock zone;
  ::tzset();
  std::tm tm{};
  ::localtime_r(&t.seconds, &tm);
  return FromCalendar(tm, t.milliseconds);
}

TimeZoneLock::TimeZoneLock() : lock_(TimeZoneMutex()) {}

TimeZoneLock::~TimeZoneLock() = default;

std::int64_t UtcFieldsAsLocalSeconds(std::int64_t utc_seconds) {
  std::int64_t minute = utc_seconds / 60;
  if (utc_seconds % 60 < 0) --minute;
  const std::int64_t minute_start = minute * 60;
  const bool cacheable = minute > -kMinuteBias && minute < kMinuteBias;
  const std::uint32_t generation = zone_generation.load(std::memory_order_acquire);
  if (cacheable) {
    const std::uint64_t cached = zone_offset_cache.load(std::memory_order_acquire);
    const std::uint64_t wanted = PackOffset(minute, 0, generation);
    constexpr std::uint64_t kKeyBits = ((std::uint64_t{1} << 40) - 1) | (std::uint64_t{0x3F} << 58);
    if ((cached & kKeyBits) == wanted) {
      // Sign-extend the 18-bit offset.
      const auto offset = static_cast<std::int64_t>(cached << 6) >> 46;
      return utc_seconds - offset;
    }
  }
  // A fresh conversion of the minute's start: UTC fields read as local.
  const auto start = static_cast<std::time_t>(minute_start);
  std::tm fields{};
  if (::gmtime_r(&start, &fields) == nullptr) return utc_seconds;
  fields.tm_isdst = -1;
  std::time_t converted = 0;
  std::uint32_t converted_generation = 0;
  {
    const TimeZoneLock zone;
    converted = std::mktime(&fields);
    converted_generation = zone_generation.load(std::memory_order_relaxed);
  }
  if (converted == static_cast<std::time_t>(-1)) return utc_seconds;
  const std::int64_t offset = minute_start - static_cast<std::int64_t>(converted);
  if (cacheable && offset > -kOffsetLimit && offset < kOffsetLimit) {
    zone_offset_cache.store(PackOffset(minute, offset, converted_generation), std::memory_order_release);
  }
  return utc_seconds - offset;
}

std::optional<std::string> TimeZoneVariable() {
  const TimeZoneLock zone;
  const char* value = std::getenv("TZ");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool SetTimeZoneVariable(std::string_view zone) {
  const TimeZoneLock lock;
  // An empty TZ would mean UTC here; the setting's empty value means the
  // host's own zone, which is what an absent variable gives.
  const int result = zone.empty() ? ::unsetenv("TZ") : ::setenv("TZ", std::string(zone).c_str(), 1);
  if (result != 0) return false;
  ::tzset();
  zone_generation.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void SetTestClock(std::optional<std::int64_t> unix_ms) {
  test_clock_ms.store(unix_ms.value_or(kRealClock), std::memory_order_release);
}

}  // namespace plat
