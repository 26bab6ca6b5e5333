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

// The operations FastAtan2Of needs of a plain double.
struct ScalarPhaseOps {
  static double Splat(double v) { return v; }
  static double Abs(double v) { return std::fabs(v); }
  static double Select(bool c, double a, double b) { return c ? a : b; }
  // x < 0, and x = -0 too (std::signbit would read the sign as an integer,
  // which stops a loop of phases vectorising).
  static bool Negative(double x) { return std::copysign(1.0, x) < 0.0; }
  static double CopySign(double m, double s) { return std::copysign(m, s); }
};

// The phase's steps on values of type T: a double, or (with Ops supplying
// the selects, magnitudes and signs) several vectors of lanes taken step
// by step side by side, so that their chains of operations overlap. Each
// value goes through the same operations in the same order either way, so
// every form gives the same bits.
template <class T, class Ops>
[[gnu::always_inline]] inline T FastAtan2Of(T y, T x) {
  constexpr double kTanPi8 = 0.41421356237309504880;
  constexpr double kG[10] = {0.9999999999999990408,   -0.33333333333221434047, 0.19999999978392662056,
                             -0.14285712661684793837, 0.11111048853751295683,  -0.090895299565623073577,
                             0.076735354281832860176, -0.065059829671708399157, 0.050247621189401280324,
                             -0.02531647957377647565};
  T ax = Ops::Abs(x);
  T ay = Ops::Abs(y);
  // Scaled by a power of two (exact) so that subnormal values compare and
  // divide at full precision and a sum of two huge values cannot overflow.
  // Every choice below is a select of values already computed, so that a
  // loop over many values has no branches.
  const T m = Ops::Select(ax > ay, ax, ay);
  T scale = Ops::Select(m > 0x1p900, Ops::Splat(0x1p-100), Ops::Splat(1.0));
  scale = Ops::Select(m < 0x1p-900, Ops::Splat(0x1p1000), scale);
  ax = ax * scale;
  ay = ay * scale;
  const auto low = ay <= kTanPi8 * ax;  // angle up to pi/8
  const auto high = ax < kTanPi8 * ay;  // angle from 3pi/8 on
  T num = Ops::Select(high, -ax, ay - ax);
  T den = Ops::Select(high, ay, ay + ax);
  T base = Ops::Select(high, Ops::Splat(std::numbers::pi / 2), Ops::Splat(std::numbers::pi / 4));
  num = Ops::Select(low, ay, num);
  den = Ops::Select(low, ax, den);
  base = Ops::Select(low, Ops::Splat(0.0), base);
  den = Ops::Select(den == 0.0, Ops::Splat(1.0), den);  // (0, 0): angle 0
  const T t = num / den;
  const T u = t * t;
  T g = Ops::Splat(kG[9]);
  for (int k = 8; k >= 0; --k) g = g * u + kG[k];
  const T a = base + t * g;
  const T turned = std::numbers::pi - a;
  // x < 0 turns the angle over.
  return Ops::CopySign(Ops::Select(Ops::Negative(x), turned, a), y);
}

// atan2(y, x) for finite y and x, in [-pi, pi], with std::atan2's signs of
// zero: (+-0, +0) gives +-0 and (+-0, -0) gives +-pi. Never NaN.
inline double FastAtan2(double y, double x) { return FastAtan2Of<double, ScalarPhaseOps>(y, x); }

}  // namespace plat
