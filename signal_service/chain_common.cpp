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

namespace {
constexpr double kSimReceiveRate = 208000.0;  // pairs a second
constexpr std::int32_t kIdleMs = 1000;
static_assert(kSimTxLeadLowestMs == SimStreamClock::kReceiveAheadMs);
static_assert(kSimTxLeadHighestMs == kIdleMs);
}  // namespace

SimReceived SimStreamClock::Received(std::uint32_t pairs, std::int32_t now_ms) {
  const std::uint64_t place = received_.load(std::memory_order_relaxed);
  if (pairs == 0) return {SimReceive::kPlaysOn, place};
  const bool again = place == 0 || ClockDiffMs(now_ms, received_at_ms_.load(std::memory_order_relaxed)) > kIdleMs;
  if (again) receive_runs_.fetch_add(1, std::memory_order_relaxed);
  received_at_ms_.store(now_ms, std::memory_order_relaxed);
  received_.fetch_add(pairs, std::memory_order_release);
  return {again ? SimReceive::kPlaysAgain : SimReceive::kPlaysOn, place};
}

SimFollow SimStreamClock::TransmitSleep(double transmit_ms, double block_ms, SimBlock block, std::int32_t now_ms,
                                        std::uint32_t& sleep_ms) {
  constexpr double kMostSleepMs = 200.0;
  sleep_ms = 0;
  const std::uint64_t received = received_.load(std::memory_order_acquire);
  if (received == 0 || ClockDiffMs(now_ms, received_at_ms_.load(std::memory_order_relaxed)) > kIdleMs) {
    locked_ = false;
    iq_pairs_ = block == SimBlock::kIqPairs;
    following_.store(false, std::memory_order_release);
    return SimFollow::kPacesItself;
  }
  const double received_ms = static_cast<double>(received) * 1000.0 / kSimReceiveRate;
  // A transmission starts: the first I/Q pairs after other blocks, or the
  // first block since the receive stream played again (the transmit thread
  // held up meanwhile). A transmit stream a second behind its lead was held
  // up while the receive stream played on: it takes its lead anew rather
  // than making up the pause in one burst.
  const bool starts = block == SimBlock::kIqPairs && !iq_pairs_;
  iq_pairs_ = block == SimBlock::kIqPairs;
  const std::uint32_t runs = receive_runs_.load(std::memory_order_relaxed);
  SimFollow follow = SimFollow::kKeepsItsLead;
  if (!locked_ || starts || runs != runs_seen_ || transmit_ms - offset_ms_ - received_ms - lead_ms_ < -kIdleMs) {
    runs_seen_ = runs;
    // The block just read goes on the air now, wherever the stream's own
    // time stood.
    offset_ms_ = transmit_ms - block_ms - received_ms;
    lead_ms_ = set_lead_ms_.value_or(block_ms);
    locked_ = true;
    follow = SimFollow::kTakesItsLead;
  }
  const double air_ms = transmit_ms - offset_ms_;
  air_place_ = (air_ms - block_ms) * kSimReceiveRate / 1000.0;
  const double ahead = air_ms - received_ms - lead_ms_;
  if (ahead > 0.0) sleep_ms = static_cast<std::uint32_t>(ahead < kMostSleepMs ? ahead : kMostSleepMs);
  followed_ms_.store(air_ms - lead_ms_, std::memory_order_relaxed);
  transmitted_at_ms_.store(now_ms, std::memory_order_relaxed);
  following_.store(true, std::memory_order_release);
  return follow;
}

void SimStreamClock::TransmitIdle() {
  locked_ = false;
  iq_pairs_ = false;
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
  if (end == text || *end != '\0' || !(lead >= kSimTxLeadLowestMs && lead <= kSimTxLeadHighestMs)) return std::nullopt;
  return lead;
}

SimStreamClock& SimClock() {
  static SimStreamClock clock;
  return clock;
}

}  // namespace sheave
