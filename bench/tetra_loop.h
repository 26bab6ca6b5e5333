// The instrument's transmitter looped back into its receiver for the paced
// TETRA benchmarks, as the signal service's simulated RF loop-back does: the
// transmitted pairs (48,000/s) delayed, attenuated and interpolated to the
// received rate (208,000/s, 13 for 3) by a windowed-sinc filter of 16 taps a
// phase, optionally added to a received signal of the harness's own.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "streaming/iq_stream.h"

namespace bench {

class TetraLoop {
 public:
  // `delay_ms` before the first transmitted pair is heard, `gain` its
  // amplitude factor.
  TetraLoop(double delay_ms, double gain) : gain_(static_cast<float>(gain)) {
    history_.assign(kTaps + static_cast<std::size_t>(std::lround(delay_ms * 48.0)), {0.0f, 0.0f});
    for (int phase = 0; phase < kUp; ++phase) {
      double sum = 0;
      std::array<double, kTaps> h{};
      for (int k = 0; k < kTaps; ++k) {
        // Input sample k of the window against the output's place between
        // samples kTaps/2 - 1 and kTaps/2.
        const double d = (k - (kTaps / 2 - 1)) - static_cast<double>(phase) / kUp;
        const double x = 0.85 * d;
        const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / (kTaps / 2));
        h[k] = sinc * window;
        sum += h[k];
      }
      for (int k = 0; k < kTaps; ++k) taps_[phase][k] = static_cast<float>(h[k] / sum);
    }
  }

  // Takes `tx_count` transmitted pairs and writes the next `rx_count`
  // received pairs: `add` (when not null) plus the loop.
  void Next(const IqPair* tx, std::uint32_t tx_count, const IqPair* add, IqPair* rx, std::uint32_t rx_count) {
    for (std::uint32_t k = 0; k < tx_count; ++k) history_.emplace_back(static_cast<float>(tx[k].I), static_cast<float>(tx[k].Q));
    for (std::uint32_t n = 0; n < rx_count; ++n, ++out_) {
      const std::uint64_t base = out_ * kDown / kUp - dropped_;
      const int phase = static_cast<int>(out_ * kDown % kUp);
      std::complex<float> v{0.0f, 0.0f};
      if (base + kTaps <= history_.size()) {
        for (int k = 0; k < kTaps; ++k) v += taps_[phase][k] * history_[base + k];
      }
      v *= gain_;
      const float i = v.real() + (add != nullptr ? add[n].I : 0);
      const float q = v.imag() + (add != nullptr ? add[n].Q : 0);
      rx[n] = IqPair{Saturate(i), Saturate(q)};
    }
    // What no later output reaches goes.
    const std::uint64_t keep_from = out_ * kDown / kUp - dropped_;
    if (keep_from > 65536) {
      history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(keep_from));
      dropped_ += keep_from;
    }
  }

 private:
  static constexpr int kUp = 13, kDown = 3, kTaps = 16;
  static std::int16_t Saturate(float v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0f, 32767.0f)));
  }
  float gain_;
  std::array<std::array<float, kTaps>, kUp> taps_{};
  std::vector<std::complex<float>> history_;
  std::uint64_t out_ = 0;      // received pairs written
  std::uint64_t dropped_ = 0;  // transmitted pairs no longer held
};

// Halyard's cell on 390,006,250 Hz (band 3, carrier 3600, offset +6.25 kHz),
// MCC 262, MNC 1001, colour code 17, the device's SSI 9000, on the
// simplified layer-3 interface.
inline std::vector<std::uint32_t> HalyardCellConfig() {
  std::vector<std::uint32_t> w(67, 0);
  w[0] = 1;
  w[1] = 2;
  w[2] = 17;
  w[3] = 262;
  w[4] = 1001;
  w[5] = 0x1234;
  w[6] = 390006250;
  w[9] = 9000;
  w[10] = 2;
  w[14] = 10;
  w[15] = w[16] = w[17] = 100;
  w[42] = 1;
  w[44] = 1;
  w[45] = 4;
  return w;
}

}  // namespace bench
