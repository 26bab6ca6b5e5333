#include "options/common/dsp_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace opt {

namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace dsp_fft_test {

constexpr std::size_t N = kDspFftSize;

std::vector<double> RandomSignal(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(N);
  for (double& x : v) x = dist(gen);
  return v;
}

// Direct DFT, X[k] = sum x[n] e^(-2 pi i n k / N), with the angle's index
// reduced modulo N so that every term is taken from an exact table.
void DirectDft(const std::vector<double>& re, const std::vector<double>& im, std::vector<double>& out_re,
               std::vector<double>& out_im) {
  std::vector<double> c(N), s(N);
  for (std::size_t n = 0; n < N; ++n) {
    c[n] = std::cos(2.0 * std::numbers::pi * n / N);
    s[n] = -std::sin(2.0 * std::numbers::pi * n / N);
  }
  out_re.assign(N, 0.0);
  out_im.assign(N, 0.0);
  for (std::size_t k = 0; k < N; ++k) {
    double sr = 0.0, si = 0.0;
    std::size_t idx = 0;
    for (std::size_t n = 0; n < N; ++n) {
      sr += re[n] * c[idx] - im[n] * s[idx];
      si += re[n] * s[idx] + im[n] * c[idx];
      idx = (idx + k) & (N - 1);
    }
    out_re[k] = sr;
    out_im[k] = si;
  }
}

TEST(Fft, InitGivesThirteenStagesAndTheBitReversal) {
  EXPECT_EQ(Dsp_FftInit(nullptr), 13u);
  std::vector<std::int32_t> rev(N, -1);
  EXPECT_EQ(Dsp_FftInit(rev.data()), 13u);
  EXPECT_EQ(rev[0], 0);
  EXPECT_EQ(rev[1], 4096);
  EXPECT_EQ(rev[3], 6144);
  EXPECT_EQ(rev[8191], 8191);
  for (std::size_t i = 0; i < N; ++i) ASSERT_EQ(static_cast<std::size_t>(rev[rev[i]]), i);
}

TEST(Fft, MatchesTheDirectTransform) {
  std::vector<std::int32_t> rev(N);
  const std::uint32_t stages = Dsp_FftInit(rev.data());
  const std::vector<double> re = RandomSignal(1), im = RandomSignal(2);
  std::vector<double> want_re, want_im;
  DirectDft(re, im, want_re, want_im);

  std::vector<double> got_re(N), got_im(N);
  Dsp_Fft(re.data(), im.data(), stages, got_re.data(), got_im.data(), rev.data());
  double worst = 0.0;
  for (std::size_t k = 0; k < N; ++k) {
    worst = std::max({worst, std::fabs(got_re[k] - want_re[k]), std::fabs(got_im[k] - want_im[k])});
  }
  // Bins are of size ~sqrt(N); double rounding of 13 stages stays far below this.
  EXPECT_LT(worst, 1e-9);

  // In place and without the table: the same result.
  std::vector<double> ip_re = re, ip_im = im;
  Dsp_Fft(ip_re.data(), ip_im.data(), stages, ip_re.data(), ip_im.data(), nullptr);
  EXPECT_EQ(ip_re, got_re);
  EXPECT_EQ(ip_im, got_im);
}

TEST(Fft, RefusedCallsWriteNothing) {
  const std::vector<double> re = RandomSignal(3), im(N, 0.0);
  std::vector<double> out_re(N, 7.0), out_im(N, 7.0);
  Dsp_Fft(re.data(), im.data(), 14, out_re.data(), out_im.data(), nullptr);  // would need 16384 points
  Dsp_Fft(re.data(), im.data(), 0, out_re.data(), out_im.data(), nullptr);
  Dsp_Fft(nullptr, im.data(), 13, out_re.data(), out_im.data(), nullptr);
  Dsp_Fft(re.data(), im.data(), 13, out_re.data(), nullptr, nullptr);
  EXPECT_EQ(out_re, std::vector<double>(N, 7.0));
  EXPECT_EQ(out_im, std::vector<double>(N, 7.0));
}

}  // namespace dsp_fft_test
}  // namespace

}  // namespace opt
