// Fast four-quadrant phase of a complex value, for discriminators and phase
// measurements that take it once per sample.
//
// The angle is folded into |t| <= tan(pi/8) by one division (t = y/x, the
// value rotated by pi/4, or by pi/2), then arctan t = t * g(t^2) with g a
// degree-9 Chebyshev fit of arctan(sqrt u)/sqrt u on [0, tan^2(pi/8)]. No
// branches: a loop over many values vectorises (where floating-point
// operations are compiled as not trapping, -fno-trapping-math).
#pragma once

#include <cmath>
#include <numbers>

namespace plat {

// Largest difference from std::atan2 over all finite inputs, in radians
// (the fit itself is good to 4e-16; the rest is rounding).
inline constexpr double kFastPhaseMaxError = 2e-15;

// atan2(y, x) for finite y and x, in [-pi, pi], with std::atan2's signs of
// zero: (+-0, +0) gives +-0 and (+-0, -0) gives +-pi. Never NaN.
inline double FastAtan2(double y, double x) {
  constexpr double kTanPi8 = 0.41421356237309504880;
  constexpr double kG[10] = {0.9999999999999990408,   -0.33333333333221434047, 0.19999999978392662056,
                             -0.14285712661684793837, 0.11111048853751295683,  -0.090895299565623073577,
                             0.076735354281832860176, -0.065059829671708399157, 0.050247621189401280324,
                             -0.02531647957377647565};
  double ax = std::fabs(x);
  double ay = std::fabs(y);
  // Scaled by a power of two (exact) so that subnormal values compare and
  // divide at full precision and a sum of two huge values cannot overflow.
  // Every choice below is a select of values already computed, so that a
  // loop over many values has no branches.
  const double m = ax > ay ? ax : ay;
  double scale = m > 0x1p900 ? 0x1p-100 : 1.0;
  scale = m < 0x1p-900 ? 0x1p1000 : scale;
  ax *= scale;
  ay *= scale;
  const bool low = ay <= kTanPi8 * ax;  // angle up to pi/8
  const bool high = ax < kTanPi8 * ay;  // angle from 3pi/8 on
  double num = high ? -ax : ay - ax;
  double den = high ? ay : ay + ax;
  double base = high ? std::numbers::pi / 2 : std::numbers::pi / 4;
  num = low ? ay : num;
  den = low ? ax : den;
  base = low ? 0.0 : base;
  den = den == 0.0 ? 1.0 : den;  // (0, 0): angle 0
  const double t = num / den;
  const double u = t * t;
  double g = kG[9];
  for (int k = 8; k >= 0; --k) g = g * u + kG[k];
  const double a = base + t * g;
  const double turned = std::numbers::pi - a;
  // x < 0, and x = -0 too, turns the angle over (std::signbit would read
  // the sign as an integer, which stops the loop vectorising).
  return std::copysign(std::copysign(1.0, x) < 0.0 ? turned : a, y);
}

}  // namespace plat
