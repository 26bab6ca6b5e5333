// Test side: the pulse shapes the options' outside signal generators use,
// written from their textbook definitions, not from any library's filters.
#pragma once

#include <cmath>
#include <numbers>

namespace opt_test {

// Root-raised-cosine pulse of roll-off b at t symbols, unit area over t:
// 1 - b + 4b / pi at its centre.
inline double RootRaisedCosine(double t, double b) {
  constexpr double kPi = std::numbers::pi;
  if (t == 0.0) return 1.0 - b + 4.0 * b / kPi;
  if (std::fabs(std::fabs(4.0 * b * t) - 1.0) < 1e-9) {
    return b / std::sqrt(2.0) *
           ((1.0 + 2.0 / kPi) * std::sin(kPi / (4.0 * b)) + (1.0 - 2.0 / kPi) * std::cos(kPi / (4.0 * b)));
  }
  return (std::sin(kPi * t * (1.0 - b)) + 4.0 * b * t * std::cos(kPi * t * (1.0 + b))) /
         (kPi * t * (1.0 - (4.0 * b * t) * (4.0 * b * t)));
}

// Raised-cosine (Nyquist) pulse of roll-off b at t symbols, 1 at its centre.
inline double RaisedCosine(double t, double b) {
  constexpr double kPi = std::numbers::pi;
  if (t == 0.0) return 1.0;
  const double d = 2.0 * b * t;
  if (std::fabs(std::fabs(d) - 1.0) < 1e-9) return kPi / 4.0 * std::sin(kPi * t) / (kPi * t);
  return std::sin(kPi * t) / (kPi * t) * std::cos(kPi * b * t) / (1.0 - d * d);
}

}  // namespace opt_test
