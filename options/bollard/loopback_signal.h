// Test helpers: the generator's 48000-pair stream interpolated to the
// receiver's 208000 pairs per second, as the instrument's loop from its
// generator to its receiver would deliver it.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options/bollard/generator.h"
#include "signal_service/iq_pair.h"

namespace bollard::testing {

// A generator with every pattern file loaded from the build's data folder.
inline std::unique_ptr<BollardTxShared> MakeGenerator() {
  auto tx = std::make_unique<BollardTxShared>();
  Bollard_TxClear(*tx);
  for (unsigned p = 0; p < kPatternCount; ++p) {
    const std::string path = std::string(BOLLARD_DATA_DIR) + std::string(kPatterns[p].file);
    Bollard_LoadPattern(tx->patterns, p, path.c_str());
  }
  return tx;
}

// Interpolation by 13/3 (48000 to 208000 pairs per second), with a delay in
// output samples: amplitude and unwrapped phase are interpolated linearly,
// so the instantaneous frequency of the FM signal is kept (interpolating I
// and Q would bend the FM sidebands).
inline std::vector<IqPair> To208k(const std::vector<IqPair>& in, double delay_samples = 0.0) {
  std::vector<double> phase(in.size()), magnitude(in.size());
  double unwrapped = 0.0, last = 0.0;
  for (std::size_t k = 0; k < in.size(); ++k) {
    const double p = std::atan2(in[k].Q, in[k].I);
    double d = p - last;
    while (d > M_PI) d -= 2 * M_PI;
    while (d < -M_PI) d += 2 * M_PI;
    unwrapped += k == 0 ? p : d;
    last = p;
    phase[k] = unwrapped;
    magnitude[k] = std::hypot(in[k].I, in[k].Q);
  }
  const std::size_t n = in.size() * 13 / 3;
  std::vector<IqPair> out(n);
  for (std::size_t m = 0; m < n; ++m) {
    const double t = (static_cast<double>(m) - delay_samples) * 3.0 / 13.0;
    if (t < 0) {
      out[m] = IqPair{0, 0};
      continue;
    }
    const auto k = static_cast<std::size_t>(t);
    const std::size_t k1 = k + 1 < in.size() ? k + 1 : k;
    const double f = t - static_cast<double>(k);
    const double a = magnitude[k] * (1.0 - f) + magnitude[k1] * f;
    const double p = phase[k] * (1.0 - f) + phase[k1] * f;
    out[m].I = static_cast<std::int16_t>(std::lround(a * std::cos(p)));
    out[m].Q = static_cast<std::int16_t>(std::lround(a * std::sin(p)));
  }
  return out;
}

// `pairs` pairs of the generator's stream.
inline std::vector<IqPair> Generate(BollardTxShared& tx, int pairs) {
  std::vector<IqPair> out(static_cast<std::size_t>(pairs));
  int count = pairs;
  Bollard_TxFetch(tx, out.data(), &count);
  return out;
}

}  // namespace bollard::testing
