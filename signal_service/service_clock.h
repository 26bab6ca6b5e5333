// The service clock and the time of the next register-81 poll.
#pragma once

#include <atomic>
#include <cstdint>

namespace sheave {

// Service clock: milliseconds of the performance counter, truncated to 32
// bits. Compare two readings with ClockDiffMs.
std::int32_t ServiceClockMs();
// Signed 32-bit difference later - earlier, correct across the 32-bit wrap.
constexpr std::int32_t ClockDiffMs(std::int32_t later, std::int32_t earlier) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                   static_cast<std::uint32_t>(earlier));
}
// now + delay_ms in the clock's wrapping arithmetic.
constexpr std::int32_t ClockAddMs(std::int32_t now, std::int32_t delay_ms) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                   static_cast<std::uint32_t>(delay_ms));
}

// Earliest service-clock time of the next register-81 poll. A synthesizer
// write sets it to now + 25; the FFT and sweep spectra set now + 2147483647
// while they run.
extern std::atomic<std::int32_t> NextPollTime;
// NextPollTime = now + delay_ms.
void DeferPoll(std::int32_t delay_ms);

}  // namespace sheave
