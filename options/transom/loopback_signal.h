// Test helpers: the generator's 48000-pair stream carried to the receiver's
// 208000 pairs per second (band-limited interpolation by 13/3), with the
// impairments a test makes: frequency offset, origin offset, noise, level.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "streaming/iq_stream.h"

namespace transom::testing {

struct Impairments {
  double frequency_hz = 0.0;      // carrier offset
  double origin_i = 0.0;          // added to every pair
  double origin_q = 0.0;
  double snr_db = std::numeric_limits<double>::infinity();  // in the symbol-rate bandwidth
  double symbol_rate = 8000.0;
  double burst_power = 0.0;       // mean I^2 + Q^2 of the bursts, for the noise
  double scale = 1.0;
  double clock_ppm = 0.0;         // the generator's clock fast (+) or slow (-) by this much
  unsigned seed = 1;
};

// Adds the noise at the generator's rate (so that it lies in the band the
// receiver's front end passes, as a band-limited receiver would deliver it),
// interpolates by 13/3 with a Hann-windowed sinc of 32 taps (reading the
// generator's samples faster or slower by its clock offset), then applies
// level, frequency and origin offsets.
inline std::vector<IqPair> To208k(const std::vector<IqPair>& in, const Impairments& imp = {}) {
  constexpr int kHalf = 16;
  const double fast = 1.0 + imp.clock_ppm * 1e-6;
  const double step = 3.0 * fast / 13.0;  // generator samples per output pair
  const std::size_t n_out = static_cast<std::size_t>(static_cast<double>(in.size()) * 13.0 / (3.0 * fast));
  std::vector<IqPair> out(n_out);
  std::mt19937 rng(imp.seed);
  const double noise_power = std::isinf(imp.snr_db)
                                 ? 0.0
                                 : imp.burst_power * std::pow(10.0, -imp.snr_db / 10.0) * 48000.0 / imp.symbol_rate;
  std::normal_distribution<double> noise(0.0, std::sqrt(noise_power / 2.0));
  std::vector<std::complex<double>> x(in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    x[k] = std::complex<double>(in[k].I, in[k].Q);
    if (noise_power > 0.0) x[k] += std::complex<double>(noise(rng), noise(rng));
  }
  const double w = 2.0 * std::numbers::pi * imp.frequency_hz / 208000.0;
  for (std::size_t m = 0; m < n_out; ++m) {
    const double t = static_cast<double>(m) * step;
    const long k0 = static_cast<long>(std::floor(t));
    const double f = t - static_cast<double>(k0);
    // sin(pi d) alternates in sign from one k to the next; the window's
    // cosine turns by pi/16 a step.
    const double sin_f = std::sin(std::numbers::pi * f);
    std::complex<double> window_phase = std::polar(1.0, std::numbers::pi * (f + kHalf - 1) / kHalf);
    const std::complex<double> window_turn = std::polar(1.0, -std::numbers::pi / kHalf);
    double sign = (kHalf - 1) % 2 == 0 ? 1.0 : -1.0;
    double i = 0.0, q = 0.0;
    for (long k = k0 - kHalf + 1; k <= k0 + kHalf; ++k, window_phase *= window_turn, sign = -sign) {
      if (k < 0 || k >= static_cast<long>(in.size())) continue;
      const double d = t - static_cast<double>(k);
      const double sinc = std::fabs(d) < 1e-12 ? 1.0 : sign * sin_f / (std::numbers::pi * d);
      const double win = 0.5 + 0.5 * window_phase.real();
      i += x[static_cast<std::size_t>(k)].real() * sinc * win;
      q += x[static_cast<std::size_t>(k)].imag() * sinc * win;
    }
    std::complex<double> z(i * imp.scale, q * imp.scale);
    z *= std::polar(1.0, w * static_cast<double>(m));
    z += std::complex<double>(imp.origin_i, imp.origin_q);
    auto clip = [](double v) {
      return static_cast<std::int16_t>(std::lround(std::fmin(std::fmax(v, -32768.0), 32767.0)));
    };
    out[m] = IqPair{clip(z.real()), clip(z.imag())};
  }
  return out;
}

// Mean I^2 + Q^2 of the pairs that are not silent.
inline double BurstPower(const std::vector<IqPair>& s) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const IqPair& p : s) {
    const double v = double(p.I) * p.I + double(p.Q) * p.Q;
    if (v > 1e4) {
      sum += v;
      ++n;
    }
  }
  return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

}  // namespace transom::testing
