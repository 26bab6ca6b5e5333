// Test side: a pi/4-DQPSK direct-mode transmission as the card delivers it
// (208000 pairs per second): random symbols with the normal training
// sequence once per TDMA frame, raised-cosine pulses, and a set carrier
// frequency offset, origin offset and noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "options/tetra/receiver.h"
#include "options/tetra/tetra_frame.h"
#include "streaming/iq_stream.h"

namespace tetra_test {

inline constexpr std::uint32_t kFrameSymbols = 1020;
// The training sequence's first symbol in each frame.
inline constexpr std::uint32_t kTrainingSymbol = 300;

struct SignalSpec {
  double freq_hz = 0.0;
  std::complex<double> origin = 0.0;  // carrier leak, relative to the amplitude
  double snr_db = std::numeric_limits<double>::infinity();  // after the receiver's filter
  double amplitude = 8000.0;
  std::uint32_t frames = 4;
  double timing = 0.3;  // start offset in receiver samples (72000 per second)
  std::uint32_t seed = 7;
  bool training_every_frame = true;  // false: only in the first frame
  double roll_off = 0.35;
};

inline std::vector<IqPair> MakeDirectModeSignal(const SignalSpec& spec) {
  constexpr double kPi = std::numbers::pi;
  const double kRollOff = spec.roll_off;
  constexpr int kSpan = 10;  // symbols each side of a pulse
  const std::uint32_t symbols = spec.frames * kFrameSymbols;
  std::mt19937 random(spec.seed);
  std::vector<std::complex<double>> points(symbols);
  double phase = 0.0;
  for (std::uint32_t k = 0; k < symbols; ++k) {
    const std::uint32_t in_frame = k % kFrameSymbols;
    int step = static_cast<int>(random() % 4) * 2 - 3;  // -3, -1, 1, 3
    const bool training_frame = spec.training_every_frame || k < kFrameSymbols;
    if (training_frame && in_frame >= kTrainingSymbol && in_frame < kTrainingSymbol + 11) {
      step = tetra::kTrainingSteps[in_frame - kTrainingSymbol];
    }
    phase += step * kPi / 4.0;
    points[k] = std::polar(1.0, phase);
  }
  const auto pulse = [&](double t) {  // raised cosine, t in symbols
    if (t == 0.0) return 1.0;
    const double d = 2.0 * kRollOff * t;
    if (std::fabs(std::fabs(d) - 1.0) < 1e-9) return kPi / 4.0 * std::sin(kPi * t) / (kPi * t);
    return std::sin(kPi * t) / (kPi * t) * std::cos(kPi * kRollOff * t) / (1.0 - d * d);
  };
  const double rate = tetra::kInputRate;
  const double t0 = spec.timing / 72000.0 + 20.0 / 18000.0;
  const std::size_t samples = static_cast<std::size_t>((symbols + 40) / 18000.0 * rate);
  // Noise at the input whose share in the receiver's band gives the SNR.
  const std::vector<double>& h = tetra::Tetra_DecimatorPrototype();
  double h2 = 0.0;
  for (double v : h) h2 += v * v;
  const double noise_power = std::isinf(spec.snr_db) ? 0.0
                                                     : spec.amplitude * spec.amplitude *
                                                           std::pow(10.0, -spec.snr_db / 10.0) *
                                                           tetra::kDecimatorPhases / h2;
  std::normal_distribution<double> noise(0.0, std::sqrt(noise_power / 2.0));
  std::vector<IqPair> out(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    const double t = n / rate - t0;  // seconds after symbol 0
    const double ts = t * 18000.0;
    std::complex<double> s = 0.0;
    const int centre = static_cast<int>(std::floor(ts));
    for (int k = std::max(0, centre - kSpan); k <= std::min<int>(symbols - 1, centre + kSpan); ++k) {
      s += points[k] * pulse(ts - k);
    }
    s = (s + spec.origin) * spec.amplitude * std::polar(1.0, 2.0 * kPi * spec.freq_hz * n / rate);
    if (noise_power > 0.0) s += std::complex<double>(noise(random), noise(random));
    out[n] = IqPair{static_cast<std::int16_t>(std::lround(std::clamp(s.real(), -32768.0, 32767.0))),
                    static_cast<std::int16_t>(std::lround(std::clamp(s.imag(), -32768.0, 32767.0)))};
  }
  return out;
}

}  // namespace tetra_test
