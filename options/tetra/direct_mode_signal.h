// Test side: a pi/4-DQPSK direct-mode transmission as the card delivers it
// (208000 pairs per second): random symbols with the normal training
// sequence once per TDMA frame, raised-cosine or root-raised-cosine pulses,
// and a set carrier frequency offset, origin offset and noise. The training
// bits and the modulation are taken from EN 300 392-2, not from the library.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "options/common/test_host/pulses.h"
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
  bool root_raised = false;  // the transmitter's own filter: root-raised-cosine (EN 300 392-2 5.5.3)
};

// EN 300 392-2 9.4.4.3.2: normal training sequence 3, q1 .. q22.
inline constexpr int kNormalTrainingQ[22] = {1, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1};

// EN 300 392-2 5.5.2.2: the phase change of a dibit (B(2k-1), B(2k)) in
// quarters of pi: 00 +1, 01 +3, 10 -1, 11 -3.
inline constexpr int DibitPhaseQuarters(int b1, int b2) { return b1 == 0 ? (b2 == 0 ? 1 : 3) : (b2 == 0 ? -1 : -3); }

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
      const std::uint32_t j = 2 * (in_frame - kTrainingSymbol);
      step = DibitPhaseQuarters(kNormalTrainingQ[j], kNormalTrainingQ[j + 1]);
    }
    phase += step * kPi / 4.0;
    points[k] = std::polar(1.0, phase);
  }
  const auto pulse = [&](double t) {  // t in symbols
    return spec.root_raised ? opt_test::RootRaisedCosine(t, kRollOff) : opt_test::RaisedCosine(t, kRollOff);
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
  // 104 samples take 9 symbols: the pulse's values repeat with the sample
  // index modulo 104, and are taken once for each.
  constexpr int kCycleSamples = 104;
  constexpr int kCycleSymbols = 9;
  constexpr int kTaps = 2 * kSpan + 1;
  std::vector<int> cycle_centre(kCycleSamples);
  std::vector<double> cycle_taps(kCycleSamples * kTaps);
  for (int r = 0; r < kCycleSamples; ++r) {
    const double ts = static_cast<double>(r) * kCycleSymbols / kCycleSamples - t0 * 18000.0;
    cycle_centre[r] = static_cast<int>(std::floor(ts));
    for (int j = -kSpan; j <= kSpan; ++j) cycle_taps[r * kTaps + j + kSpan] = pulse(ts - cycle_centre[r] - j);
  }
  std::vector<IqPair> out(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    const int r = static_cast<int>(n % kCycleSamples);
    const int centre = static_cast<int>(n / kCycleSamples) * kCycleSymbols + cycle_centre[r];
    std::complex<double> s = 0.0;
    for (int k = std::max(0, centre - kSpan); k <= std::min<int>(symbols - 1, centre + kSpan); ++k) {
      s += points[k] * cycle_taps[r * kTaps + k - centre + kSpan];
    }
    s = (s + spec.origin) * spec.amplitude * std::polar(1.0, 2.0 * kPi * spec.freq_hz * n / rate);
    if (noise_power > 0.0) s += std::complex<double>(noise(random), noise(random));
    out[n] = IqPair{static_cast<std::int16_t>(std::lround(std::clamp(s.real(), -32768.0, 32767.0))),
                    static_cast<std::int16_t>(std::lround(std::clamp(s.imag(), -32768.0, 32767.0)))};
  }
  return out;
}

}  // namespace tetra_test
