/*
 * Builds root raised cosine filter taps sampled at a given number of samples per symbol and scaled
 * to unit sum.
 */
#include "options/bollard/shaping.h"

#include <cmath>
#include <numbers>

namespace bollard {

double RootRaisedCosine(double t, double a) {
  constexpr double pi = std::numbers::pi;
  // Both special cases are points where the general formula divides by zero: t = 0 and |t| =
  // 1/(4a).
  if (std::fabs(t) < 1e-12) return 1.0 - a + 4.0 * a / pi;
  if (std::fabs(std::fabs(t) - 1.0 / (4.0 * a)) < 1e-12) {
    return a / std::numbers::sqrt2 *
           ((1.0 + 2.0 / pi) * std::sin(pi / (4.0 * a)) + (1.0 - 2.0 / pi) * std::cos(pi / (4.0 * a)));
  }
  return (std::sin(pi * t * (1.0 - a)) + 4.0 * a * t * std::cos(pi * t * (1.0 + a))) /
         (pi * t * (1.0 - (4.0 * a * t) * (4.0 * a * t)));
}

// Tap n is taken at (n - centre) / samples_per_symbol symbols, then every tap is divided by the
// sum so the gain at 0 Hz is one.
void Dsp_RootRaisedCosineTaps(std::span<double> taps, double samples_per_symbol, double roll_off) {
  const double centre = (static_cast<double>(taps.size()) - 1.0) / 2.0;
  double sum = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    taps[n] = RootRaisedCosine((static_cast<double>(n) - centre) / samples_per_symbol, roll_off);
    sum += taps[n];
  }
  for (double& v : taps) v /= sum;
}

}  // namespace bollard
