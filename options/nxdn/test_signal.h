// Test helpers: the air between a radio and the library. The generator's
// 48000-pair stream carried to the receiver's 208000; a radio's 4FSK
// signal; and the generator's symbols read back from its stream by a plain
// discriminator.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "options/fsk4/fsk4_internal.h"
#include "streaming/iq_stream.h"

namespace nxdn_test {

inline constexpr double kRxPairsPerSecond = 208000.0;
inline constexpr double kTxPairsPerSecond = 48000.0;

inline std::vector<std::int8_t> RandomSymbols(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static constexpr std::int8_t kLevels[4] = {-3, -1, 1, 3};
  std::vector<std::int8_t> s(n);
  for (auto& v : s) v = kLevels[rng() & 3];
  return s;
}

// The generator's stream at the receiver's rate: amplitude and unwrapped
// phase interpolated linearly by 13/3, so the FM signal's frequency is kept.
class To208k {
 public:
  void Push(const IqPair* in, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const double p = std::atan2(in[k].Q, in[k].I);
      double d = p - last_;
      d -= 2.0 * std::numbers::pi * std::round(d / (2.0 * std::numbers::pi));
      unwrapped_ += phase_.empty() ? p : d;
      last_ = p;
      phase_.push_back(unwrapped_);
      magnitude_.push_back(std::hypot(in[k].I, in[k].Q));
    }
  }
  // Every output pair the pushed input covers.
  std::vector<IqPair> Pull() {
    std::vector<IqPair> out;
    for (;; ++next_) {
      const double t = static_cast<double>(next_) * 3.0 / 13.0;
      const auto k = static_cast<std::size_t>(t);
      if (k + 1 >= phase_.size()) break;
      const double f = t - static_cast<double>(k);
      const double a = magnitude_[k] * (1.0 - f) + magnitude_[k + 1] * f;
      const double p = phase_[k] * (1.0 - f) + phase_[k + 1] * f;
      out.push_back(IqPair{static_cast<std::int16_t>(std::lround(a * std::cos(p))),
                           static_cast<std::int16_t>(std::lround(a * std::sin(p)))});
    }
    return out;
  }

 private:
  std::vector<double> phase_, magnitude_;
  double unwrapped_ = 0.0, last_ = 0.0;
  std::size_t next_ = 0;
};

// A radio's signal at 2400 symbols per second and `unit_hz` per level
// step, shaped as the generator shapes its own (the 220-tap prototype at 20
// pairs a symbol), made at 48000 pairs per second and carried to 208000.
// A symbol value is its level in steps (2: a carrier between +1 and +3).
inline std::vector<IqPair> RadioSignal(const std::vector<std::int8_t>& symbols, double unit_hz,
                                       double amplitude = 8000.0) {
  const auto& h = fsk4::ShapingPrototype20(fsk4::Fsk4Variant::kNxdn, 0);
  constexpr unsigned kPairs = 20;
  std::vector<double> hz(symbols.size() * kPairs + h.size(), 0.0);
  for (std::size_t k = 0; k < symbols.size(); ++k)
    for (std::size_t t = 0; t < h.size(); ++t) hz[k * kPairs + t] += symbols[k] * unit_hz * kPairs * h[t];
  std::vector<IqPair> iq(hz.size());
  double phase = 0.0;
  for (std::size_t i = 0; i < hz.size(); ++i) {
    phase += 2.0 * std::numbers::pi * hz[i] / kTxPairsPerSecond;
    iq[i] = IqPair{static_cast<std::int16_t>(std::lround(amplitude * std::cos(phase))),
                   static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)))};
  }
  To208k air;
  air.Push(iq.data(), iq.size());
  return air.Pull();
}

// Symbol decisions of a 48000-pair FM stream: the discriminator's frequency
// sampled every `pairs_per_symbol` pairs from `first` and sliced at 0 and
// +-2 unit steps.
inline std::vector<std::int8_t> Discriminate(const std::vector<IqPair>& iq, unsigned pairs_per_symbol,
                                             unsigned first, double unit_hz) {
  std::vector<std::int8_t> out;
  for (std::size_t i = first + 1; i < iq.size(); i += pairs_per_symbol) {
    const double re = double(iq[i].I) * iq[i - 1].I + double(iq[i].Q) * iq[i - 1].Q;
    const double im = double(iq[i].Q) * iq[i - 1].I - double(iq[i].I) * iq[i - 1].Q;
    const double hz = std::atan2(im, re) * kTxPairsPerSecond / (2.0 * std::numbers::pi) / unit_hz;
    out.push_back(static_cast<std::int8_t>(hz > 2 ? 3 : hz > 0 ? 1 : hz > -2 ? -1 : -3));
  }
  return out;
}

}  // namespace nxdn_test
