#include "options/common/measurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace opt {

namespace {

TEST(LineFit, FitsSlopeInterceptAndResidual) {
  // Symbols against frequency: 600 Hz per symbol unit, 40 Hz offset, and
  // residuals of +-3 Hz alternating, so the rms residual is 3.
  std::vector<double> x(kLineFitPoints), y(kLineFitPoints);
  static constexpr double kLevels[4] = {-3, -1, 1, 3};
  for (unsigned k = 0; k < kLineFitPoints; ++k) {
    x[k] = kLevels[k % 4];
    y[k] = 600.0 * x[k] + 40.0 + ((k / 4) % 2 == 0 ? 3.0 : -3.0);
  }
  double slope = 0, intercept = 0, rms = 0;
  ASSERT_EQ(Dsp_LineFit(x.data(), y.data(), &slope, &intercept, &rms), 0);
  EXPECT_NEAR(slope, 600.0, 1e-9);
  EXPECT_NEAR(intercept, 40.0, 1e-9);
  EXPECT_NEAR(rms, 3.0, 1e-9);
  EXPECT_EQ(Dsp_LineFit(x.data(), y.data(), nullptr, nullptr, nullptr), 0);

  // All x equal: no line, outputs untouched.
  std::vector<double> flat(kLineFitPoints, 1.0);
  slope = intercept = rms = -7.0;
  EXPECT_EQ(Dsp_LineFit(flat.data(), y.data(), &slope, &intercept, &rms), -1);
  EXPECT_EQ(slope, -7.0);
  EXPECT_EQ(intercept, -7.0);
  EXPECT_EQ(rms, -7.0);
  EXPECT_EQ(Dsp_LineFit(nullptr, y.data(), &slope, nullptr, nullptr), -1);
}

TEST(TxToInt16, ScalesRoundsAndSaturates) {
  const struct {
    double in;
    std::int16_t out;
  } kCases[] = {{1.0, 29490},   {-1.0, -29490}, {-0.5, -14745}, {0.5, 14745},  {0.0, 0},
                {1.2, 32767},  {-2.0, -32768}, {1e300, 32767}, {-1e300, -32768},
                {std::numeric_limits<double>::quiet_NaN(), 0},
                {std::numeric_limits<double>::infinity(), 32767}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    const double i = c.in, q = c.in;
    IqPair out{111, 111};
    EXPECT_EQ(Tx_ToInt16(&out, &i, &q, 1), 1u);
    EXPECT_EQ(out.I, c.out);
    EXPECT_EQ(out.Q, c.out);
  }
}

TEST(BitsFromSymbols, SignThenMagnitude) {
  const std::int8_t symbols[] = {1, 3, -1, -3, 3};
  std::uint8_t bits[10];
  std::fill(std::begin(bits), std::end(bits), 9);
  EXPECT_EQ(Bits_FromSymbols(symbols, 4, bits, 10), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 10),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 0, 1, 1, 9, 9}));
  // Room for two and a half symbols: two symbols written.
  std::fill(std::begin(bits), std::end(bits), 9);
  EXPECT_EQ(Bits_FromSymbols(symbols, 5, bits, 5), 4u);
  EXPECT_EQ(bits[4], 9);
}

// The offset low-pass's difference equation in direct form I, written out
// from its coefficients and run in extended precision: its poles lie within
// 0.0014 of the unit circle, so double rounding is amplified strongly.
std::vector<double> DirectFormOne(const std::vector<double>& x) {
  const long double b[5] = {0.009982442302554009L, -0.039928692482884776L, 0.059892500376311573L,
                            -0.03992869248288477L, 0.009982442302554007L};
  const long double a[5] = {1.0L, -3.996429333341406L, 5.989298590449402L, -3.989309164087985L,
                            0.9964399069958192L};
  std::vector<long double> y(x.size(), 0.0L);
  std::vector<double> out(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    long double acc = 0.0L;
    for (std::size_t k = 0; k < 5 && k <= n; ++k) acc += b[k] * x[n - k];
    for (std::size_t k = 1; k < 5 && k <= n; ++k) acc -= a[k] * y[n - k];
    y[n] = acc;
    out[n] = static_cast<double>(acc);
  }
  return out;
}

TEST(OffsetFilter, TracksTheRingAcrossBlocksAndWraps) {
  // A carrier offset of 250 Hz with noise, written into a 64-entry ring whose
  // write index wraps; each block filters the entries just written.
  constexpr std::uint32_t kRing = 64;
  std::mt19937 gen(1);
  std::normal_distribution<double> noise(0.0, 100.0);
  std::vector<double> input(3000);
  for (double& v : input) v = 250.0 + noise(gen);
  const std::vector<double> want = DirectFormOne(input);

  std::vector<double> ring(kRing, 0.0);
  Rx_OffsetFilterState st{};
  std::uint32_t end = 0;
  std::size_t fed = 0;
  for (std::uint32_t block = 1; fed < input.size(); block = block % 50 + 7) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.size() - fed));
    for (std::uint32_t k = 0; k < n; ++k) {
      ring[end] = input[fed + k];
      end = (end + 1) % kRing;
    }
    fed += n;
    const double track = Rx_OffsetFilter(st, ring.data(), kRing, end, n);
    // Rounding of the double-precision state grows to about 1e-4 Hz over
    // these 3000 samples (checked against exact arithmetic); a wrong
    // coefficient or step is off by hertz.
    ASSERT_NEAR(track, want[fed - 1], 1e-3) << "after " << fed;
  }
  // Nothing new: the track stays.
  EXPECT_EQ(Rx_OffsetFilter(st, ring.data(), kRing, end, 0), st.track_hz);
}

}  // namespace

}  // namespace opt
