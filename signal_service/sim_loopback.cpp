#include "signal_service/sim_loopback.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sheave {
namespace {

bool NumberAt(const char*& p, double& out) {
  while (*p == ' ') ++p;
  if (*p == '\0' || *p == ',' || *p == '-' || *p == '+') return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(p, &end);
  if (end == p || errno != 0 || !std::isfinite(v) || v < 0.0) return false;
  p = end;
  while (*p == ' ') ++p;
  out = v;
  return true;
}

std::int16_t Saturate(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

std::optional<SimLoopBackSettings> SimLoopBackFromText(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  SimLoopBackSettings s;
  const char* p = text;
  if (!NumberAt(p, s.delay_ms) || *p++ != ',') return std::nullopt;
  if (!NumberAt(p, s.attenuation_db) || *p++ != ',') return std::nullopt;
  if (!NumberAt(p, s.noise_rms) || *p != '\0') return std::nullopt;
  // The delay must fit in the loop's buffer.
  if (s.delay_ms * kLoopBackRxRate / 1000.0 >= kLoopBackCapacity / 2) return std::nullopt;
  return s;
}

void SimLoopBack::Configure(const std::optional<SimLoopBackSettings>& settings) {
  std::lock_guard hold(lock_);
  on_ = settings.has_value();
  if (!on_) {
    ring_i_ = {};
    ring_q_ = {};
    return;
  }
  gain_ = std::pow(10.0, -settings->attenuation_db / 20.0);
  noise_rms_ = settings->noise_rms;
  resample_i_ = MakeCubicResampler(kLoopBackTxRate, kLoopBackRxRate);
  resample_q_ = MakeCubicResampler(kLoopBackTxRate, kLoopBackRxRate);
  ring_i_.assign(kLoopBackCapacity, 0.0f);
  ring_q_.assign(kLoopBackCapacity, 0.0f);
  next_read_ = 0;
  delay_places_ = static_cast<std::uint64_t>(std::lround(settings->delay_ms * kLoopBackRxRate / 1000.0));
  next_looped_ = delay_places_;
  transmission_ = Transmission::kPaused;
}

// The first pair of a transmission is heard the delay after it goes on the
// air: at the stream clock's place, or at the receive side's, should that
// have read on since (its pairs are then heard a little late, never lost).
// The resampler starts afresh, as at the start. What the transmission
// before had placed beyond is not on the air yet: a transmitter started
// afresh does not send it.
void SimLoopBack::StartTransmission(double air_place) {
  const auto on_air = static_cast<std::uint64_t>(std::max(0.0, std::round(air_place)));
  ClearFrom(std::max(on_air, next_read_) + delay_places_);
  resample_i_ = MakeCubicResampler(kLoopBackTxRate, kLoopBackRxRate);
  resample_q_ = MakeCubicResampler(kLoopBackTxRate, kLoopBackRxRate);
  transmission_ = Transmission::kOn;
}

// Nothing held from `place` on (not before the receive side's place) is
// heard; the next pair placed goes there.
void SimLoopBack::ClearFrom(std::uint64_t place) {
  place = std::max(place, next_read_);
  for (std::uint64_t at = place; at < next_looped_; ++at) {
    ring_i_[at % kLoopBackCapacity] = ring_q_[at % kLoopBackCapacity] = 0.0f;
  }
  next_looped_ = place;
}

// The receive side goes on at `place` (the stream clock's count; it does
// not go back), as if it had read the places before unheard.
void SimLoopBack::SkipTo(std::uint64_t place) {
  if (place <= next_read_) return;
  const std::uint64_t held_to = std::min({next_looped_, place, next_read_ + kLoopBackCapacity});
  for (std::uint64_t at = next_read_; at < held_to; ++at) {
    ring_i_[at % kLoopBackCapacity] = ring_q_[at % kLoopBackCapacity] = 0.0f;
  }
  next_read_ = place;
}

bool SimLoopBack::On() const {
  std::lock_guard hold(lock_);
  return on_;
}

void SimLoopBack::PushTransmitted(const IqPair* pairs, std::uint32_t count, SimFollow follow, double air_place) {
  std::lock_guard hold(lock_);
  if (!on_ || count == 0) return;
  // No receive stream plays: nothing sent is heard, and what is held is
  // dropped when one plays again.
  if (follow == SimFollow::kPacesItself) {
    transmission_ = Transmission::kPaused;
    return;
  }
  if (follow == SimFollow::kTakesItsLead || transmission_ == Transmission::kPaused) StartTransmission(air_place);
  in_i_.resize(count);
  in_q_.resize(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    in_i_[k] = pairs[k].I * gain_;
    in_q_[k] = pairs[k].Q * gain_;
  }
  const int capacity = CubicResampleCapacity(resample_i_, static_cast<int>(count));
  out_i_.resize(static_cast<std::size_t>(capacity));
  out_q_.resize(static_cast<std::size_t>(capacity));
  const int made = CubicResample(resample_i_, out_i_.data(), static_cast<int>(count), in_i_.data(), capacity);
  CubicResample(resample_q_, out_q_.data(), static_cast<int>(count), in_q_.data(), capacity);
  for (int k = 0; k < made; ++k) {
    const std::uint64_t at = next_looped_++;
    // Its place was read before it was transmitted: too late to be heard.
    if (at < next_read_) continue;
    // The receive side stopped reading: its oldest place is given up.
    if (at - next_read_ >= kLoopBackCapacity) next_read_ = at - kLoopBackCapacity + 1;
    ring_i_[at % kLoopBackCapacity] = static_cast<float>(out_i_[static_cast<std::size_t>(k)]);
    ring_q_[at % kLoopBackCapacity] = static_cast<float>(out_q_[static_cast<std::size_t>(k)]);
  }
}

std::uint32_t SimLoopBack::MixInto(IqPair* block, std::uint32_t count, const SimReceived& received) {
  std::lock_guard hold(lock_);
  if (!on_) return 0;
  SkipTo(received.place);
  if (received.run == SimReceive::kPlaysAgain) {
    ClearFrom(next_read_);
    transmission_ = Transmission::kPaused;
  }
  const std::uint64_t held = next_looped_ > next_read_ ? next_looped_ - next_read_ : 0;
  const auto looped = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, held));
  std::normal_distribution<double> noise(0.0, noise_rms_ > 0.0 ? noise_rms_ : 1.0);
  for (std::uint32_t k = 0; k < count; ++k) {
    double i = block[k].I, q = block[k].Q;
    if (k < looped) {
      const std::size_t at = (next_read_ + k) % kLoopBackCapacity;
      i += ring_i_[at];
      q += ring_q_[at];
      ring_i_[at] = ring_q_[at] = 0.0f;
    }
    if (noise_rms_ > 0.0) {
      i += noise(random_);
      q += noise(random_);
    }
    block[k] = IqPair{Saturate(i), Saturate(q)};
  }
  next_read_ += count;
  return looped;
}

SimLoopBack& SimRfLoopBack() {
  static SimLoopBack loop;
  return loop;
}

}  // namespace sheave
