#include "platform/fast_phase.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

// Values where folding or scaling changes branch: the axes, the octant
// boundaries, signed zeros, subnormal and huge components, and (0, 0).
TEST(FastPhase, SpecialInputsMatchTheLibraryPhase) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double tan8 = std::tan(std::numbers::pi / 8);
  const struct { double y, x; } cases[] = {
      {0.0, 0.0},        {-0.0, 0.0},        {0.0, -0.0},         {-0.0, -0.0},
      {0.0, 1.0},        {0.0, -1.0},        {-0.0, -1.0},        {1.0, 0.0},
      {-1.0, 0.0},       {1.0, 1.0},         {-1.0, -1.0},        {tan8, 1.0},
      {1.0, tan8},       {-tan8, -1.0},      {1.0, -tan8},        {tiny, tiny},
      {tiny, 0.0},       {-tiny, -tiny},     {3 * tiny, -tiny},   {DBL_MIN / 3, DBL_MIN / 7},
      {tiny, 1.0},       {1.0, -tiny},       {DBL_MAX, DBL_MAX},  {-DBL_MAX, DBL_MAX / 3},
      {DBL_MAX, tiny},   {1e-300, -1e300},   {1e300, 1e-300},     {-1e-320, 1e-310},
  };
  for (const auto& c : cases) {
    const double got = plat::FastAtan2(c.y, c.x);
    const double want = std::atan2(c.y, c.x);
    EXPECT_FALSE(std::isnan(got)) << c.y << ", " << c.x;
    EXPECT_NEAR(got, want, plat::kFastPhaseMaxError) << c.y << ", " << c.x;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << c.y << ", " << c.x;
  }
}

// A dense sweep of angles round the circle at magnitudes from subnormal to
// huge, and random points in all four quadrants.
TEST(FastPhase, ErrorBoundHoldsRoundTheCircle) {
  double worst = 0.0;
  auto check = [&](double y, double x) {
    const double e = std::fabs(plat::FastAtan2(y, x) - std::atan2(y, x));
    if (!(e <= worst)) worst = std::isnan(e) ? INFINITY : e;
  };
  for (int scale : {-1070, -1030, -500, 0, 500, 1020}) {
    for (int k = 0; k < 20000; ++k) {
      const double a = -std::numbers::pi + 2.0 * std::numbers::pi * k / 20000.0;
      check(std::ldexp(std::sin(a), scale), std::ldexp(std::cos(a), scale));
    }
  }
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < 200000; ++k) check(unit(random), unit(random));
  EXPECT_LE(worst, plat::kFastPhaseMaxError);
}

}  // namespace
