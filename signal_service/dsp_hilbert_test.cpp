#include "signal_service/dsp_hilbert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "signal_service/dsp_tables.h"

namespace sheave {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace dsp_hilbert_test {

constexpr double kPi = std::numbers::pi;

TEST(HilbertTest, TablesHaveTheTransformerStructure) {
  EXPECT_NEAR(kHilbertTx167[82], -0.636361867937346, 1e-12);
  EXPECT_NEAR(kHilbertTx167[84], 0.636361867937346, 1e-12);
  const auto check = [](const auto& h) {
    const std::size_t c = h.size() / 2;
    for (std::size_t k = 0; k < h.size(); ++k) {
      const std::size_t d = k > c ? k - c : c - k;
      if (d % 2 == 0) ASSERT_EQ(h[k], 0.0) << k;
      else ASSERT_NE(h[k], 0.0) << k;
      ASSERT_EQ(h[k], -h[h.size() - 1 - k]) << k;
    }
  };
  check(kHilbertTx167);
  check(kHilbertRx163);
}

// Over the pass band (600 Hz .. 23.4 kHz at 48 kHz, the same fraction of any
// rate) the transform of cos is sin, and the other branch is the input
// delayed by the centre.
TEST(HilbertTest, TurnsCosineIntoSineOverThePassBand) {
  for (auto make : {MakeHilbertTx, MakeHilbertRx}) {
    for (double f : {650.0, 1000.0, 3000.0, 12000.0, 23000.0}) {
      SCOPED_TRACE(f);
      HilbertStage s = make();
      const double w = 2 * kPi * f / 48000.0;
      double worst = 0.0;
      for (int n = 0; n < 2000; ++n) {
        double delayed = 0.0;
        double transformed = 0.0;
        HilbertPush(s, std::cos(w * n), delayed, transformed);
        if (n < 2 * s.length) continue;
        worst = std::max(worst, std::fabs(transformed - std::sin(w * (n - s.centre))));
        ASSERT_NEAR(delayed, std::cos(w * (n - s.centre)), 1e-12);
      }
      EXPECT_LT(worst, 1e-3);
    }
  }
}

// Power of the positive- and of the negative-frequency tone f in I + jQ.
std::pair<double, double> SidebandPowers(const std::vector<double>& i, const std::vector<double>& q, double w, int from) {
  std::complex<double> pos = 0.0;
  std::complex<double> neg = 0.0;
  for (std::size_t n = static_cast<std::size_t>(from); n < i.size(); ++n) {
    const std::complex<double> z(i[n], q[n]);
    pos += z * std::polar(1.0, -w * static_cast<double>(n));
    neg += z * std::polar(1.0, w * static_cast<double>(n));
  }
  return {std::norm(pos), std::norm(neg)};
}

TEST(HilbertTest, ModulatorKeepsOnlyTheChosenSideband) {
  // Pass-band ripple 4.4e-4 leaves the other sideband about 73 dB down.
  for (double f : {700.0, 1000.0, 2500.0}) {
    const double w = 2 * kPi * f / 48000.0;
    std::vector<double> x(9600);  // whole periods of every f
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = std::cos(w * static_cast<double>(n));
    for (Sideband sb : {Sideband::kUpper, Sideband::kLower}) {
      SCOPED_TRACE(f);
      HilbertStage s = MakeHilbertTx();
      std::vector<double> i(x.size());
      std::vector<double> q(x.size());
      HilbertModulate(s, sb, x.data(), i.data(), q.data(), static_cast<int>(x.size()));
      const auto [pos, neg] = SidebandPowers(i, q, w, 1200);
      const double wanted = sb == Sideband::kUpper ? pos : neg;
      const double other = sb == Sideband::kUpper ? neg : pos;
      EXPECT_LT(10 * std::log10(other / wanted), -70.0);
    }
  }
}

TEST(HilbertTest, DemodulatorCancelsTheOtherSideband) {
  for (double f : {700.0, 1500.0}) {
    const double w = 2 * kPi * f / 48000.0;
    for (const auto& [tone, mode, expect_amp] :
         {std::tuple{+1.0, Sideband::kUpper, 1.0}, std::tuple{-1.0, Sideband::kLower, 1.0},
          std::tuple{+1.0, Sideband::kLower, 0.0}, std::tuple{-1.0, Sideband::kUpper, 0.0}}) {
      SCOPED_TRACE(f * tone);
      HilbertStage si = MakeHilbertRx();
      HilbertStage sq = MakeHilbertRx();
      const int count = 9600;
      std::vector<double> i(count);
      std::vector<double> q(count);
      for (int n = 0; n < count; ++n) {
        i[static_cast<std::size_t>(n)] = std::cos(w * n);
        q[static_cast<std::size_t>(n)] = tone * std::sin(w * n);
      }
      std::vector<double> audio(count);
      HilbertDemodulate(si, sq, mode, i.data(), q.data(), audio.data(), count);
      double peak = 0.0;
      for (int n = 1000; n < count; ++n) peak = std::max(peak, std::fabs(audio[static_cast<std::size_t>(n)]));
      if (expect_amp > 0) EXPECT_NEAR(peak, 1.0, 1e-3);
      else EXPECT_LT(20 * std::log10(peak), -70.0);
    }
  }
}

}  // namespace dsp_hilbert_test
}  // namespace
}  // namespace sheave
