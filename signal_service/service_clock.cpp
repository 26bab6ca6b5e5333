#include "signal_service/service_clock.h"

#include "platform/clock.h"

namespace sheave {

std::atomic<std::int32_t> NextPollTime{0};

std::int32_t ServiceClockMs() {
  // The frequency is read once. Splitting the counter into whole seconds and
  // remainder gives the truncated counter x 1000 / frequency without
  // overflowing 64 bits, which a nanosecond counter would after 106 days.
  static const std::int64_t frequency = plat::PerfFrequency();
  const std::int64_t counter = plat::PerfCounter();
  const std::int64_t ms = (counter / frequency) * 1000 + (counter % frequency) * 1000 / frequency;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

void DeferPoll(std::int32_t delay_ms) { NextPollTime.store(ClockAddMs(ServiceClockMs(), delay_ms)); }

}  // namespace sheave
