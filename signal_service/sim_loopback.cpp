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

// The first pair of a transmission is heard the delay after the receive
// side's place now, or after what an earlier transmission still has on the
// way, whichever is later. The resampler starts afresh, as at the start.
void SimLoopBack::StartTransmission() {
  next_looped_ = std::max(next_looped_, next_read_ + delay_places_);
  resample_i_ = MakeCubicResampler(kLoopBackTxRate, kLoopBackRxRate);
  resample_q_ = MakeCubicResampler(kLoopBackTxRate, kLoopBackRxRate);
  transmission_ = Transmission::kOn;
}

// No receive stream plays: nothing held is heard when one plays again.
void SimLoopBack::DropHeld() {
  for (std::uint64_t at = next_read_; at < next_looped_; ++at) {
    ring_i_[at % kLoopBackCapacity] = ring_q_[at % kLoopBackCapacity] = 0.0f;
  }
  next_looped_ = next_read_;
  transmission_ = Transmission::kPaused;
}

void SimLoopBack::TransmitPaused() {
  std::lock_guard hold(lock_);
  transmission_ = Transmission::kPaused;
}

bool SimLoopBack::On() const {
  std::lock_guard hold(lock_);
  return on_;
}

void SimLoopBack::PushTransmitted(const IqPair* pairs, std::uint32_t count, SimFollow follow) {
  std::lock_guard hold(lock_);
  if (!on_ || count == 0) return;
  if (follow == SimFollow::kPacesItself) {
    DropHeld();
    return;
  }
  if (follow == SimFollow::kTakesItsLead || transmission_ == Transmission::kPaused) StartTransmission();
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

std::uint32_t SimLoopBack::MixInto(IqPair* block, std::uint32_t count) {
  std::lock_guard hold(lock_);
  if (!on_) return 0;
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
