#include "signal_service/chain_common.h"
#include "signal_service/service_clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace sheave {

namespace {
constexpr double kNewWeight = 0.01;
constexpr double kOldWeight = 0.99;
constexpr std::uint32_t kWarningEvery = 100;
}  // namespace

std::uint32_t PacingStep(PacingRecord& record, double rate, std::uint32_t count, std::int32_t now_ms) {
  // A block without pairs (a playback file's end) takes no stream time: it
  // neither sleeps nor enters the smoothed duration, which it would collapse
  // to nothing, so that the following blocks' sleeps built up for seconds.
  if (count == 0) return 0;
  const double nominal_ms = count / rate * 1000.0;
  // The first block has no elapsed time to measure: the stream starts as if
  // its blocks had taken no processing time.
  double d = nominal_ms;
  if (!record.started) record.carry_ms = nominal_ms;
  if (record.started) {
    const double elapsed = ClockDiffMs(now_ms, record.last_ms);
    const double previous = record.measured_rate > 0.0 ? count / record.measured_rate : 0.0;
    d = kNewWeight * elapsed + kOldWeight * previous;
  }
  record.started = true;
  record.last_ms = now_ms;
  record.smoothed_ms = d;
  record.measured_rate = d > 0.0 ? count / d : 0.0;
  double s = nominal_ms - d + record.carry_ms;
  if (s < 0.0) s = 0.0;
  record.carry_ms = s;
  return static_cast<std::uint32_t>(s);
}

std::uint32_t PaceToRate(PacingRecord& record, double rate, std::uint32_t count) {
  const std::uint32_t sleep_ms = PacingStep(record, rate, count, ServiceClockMs());
  if (sleep_ms > 0) plat::SleepMs(sleep_ms);
  return sleep_ms;
}

void RateWarning::Note(std::uint32_t slept_ms, double measured_rate) {
  if (slept_ms != 0) return;
  if (zero_sleeps_ % kWarningEvery == 0) std::printf(format_, measured_rate);
  ++zero_sleeps_;
}

void SimStreamClock::Received(std::uint32_t pairs, std::int32_t now_ms) {
  if (pairs == 0) return;
  received_at_ms_.store(now_ms, std::memory_order_relaxed);
  received_.fetch_add(pairs, std::memory_order_release);
}

namespace {
constexpr double kSimReceiveRate = 208000.0;  // pairs a second
constexpr std::int32_t kIdleMs = 1000;
}  // namespace

SimFollow SimStreamClock::TransmitSleep(double transmit_ms, std::int32_t now_ms, std::uint32_t& sleep_ms) {
  constexpr double kMostSleepMs = 200.0;
  const std::uint64_t received = received_.load(std::memory_order_acquire);
  if (received == 0 || ClockDiffMs(now_ms, received_at_ms_.load(std::memory_order_relaxed)) > kIdleMs) {
    locked_ = false;
    following_.store(false, std::memory_order_release);
    return SimFollow::kPacesItself;
  }
  const double received_ms = static_cast<double>(received) * 1000.0 / kSimReceiveRate;
  // A transmit stream a second behind its lead was stopped while the
  // receive stream played on: it takes its lead anew rather than making up
  // the pause in one burst.
  SimFollow follow = SimFollow::kKeepsItsLead;
  if (!locked_ || transmit_ms - received_ms - lead_ms_ < -kIdleMs) {
    // A set lead is reached by reading on without sleeping (behind it) or
    // by sleeping (ahead of it), as any lead is kept.
    lead_ms_ = set_lead_ms_.value_or(transmit_ms - received_ms);
    locked_ = true;
    follow = SimFollow::kTakesItsLead;
  }
  const double ahead = transmit_ms - received_ms - lead_ms_;
  sleep_ms = ahead > 0.0 ? static_cast<std::uint32_t>(ahead < kMostSleepMs ? ahead : kMostSleepMs) : 0;
  followed_ms_.store(transmit_ms - lead_ms_, std::memory_order_relaxed);
  transmitted_at_ms_.store(now_ms, std::memory_order_relaxed);
  following_.store(true, std::memory_order_release);
  return follow;
}

void SimStreamClock::TransmitIdle() {
  locked_ = false;
  following_.store(false, std::memory_order_release);
}

std::uint32_t SimStreamClock::ReceiveSleep(std::uint32_t pairs, std::int32_t now_ms) const {
  constexpr double kMostWaitMs = 20.0;
  if (!following_.load(std::memory_order_acquire) ||
      ClockDiffMs(now_ms, transmitted_at_ms_.load(std::memory_order_relaxed)) > kIdleMs) {
    return 0;
  }
  const double received_ms =
      static_cast<double>(received_.load(std::memory_order_relaxed) + pairs) * 1000.0 / kSimReceiveRate;
  const double ahead = received_ms - followed_ms_.load(std::memory_order_relaxed) - kReceiveAheadMs;
  if (ahead <= 0.0) return 0;
  return static_cast<std::uint32_t>(std::ceil(ahead < kMostWaitMs ? ahead : kMostWaitMs));
}

std::optional<double> SimTxLeadFromText(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double lead = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(lead) || lead < 0.0) return std::nullopt;
  return lead;
}

SimStreamClock& SimClock() {
  static SimStreamClock clock;
  return clock;
}

}  // namespace sheave
