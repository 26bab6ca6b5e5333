// The shared FFT against a direct DFT at every size the callers use and the
// sizes where the passes change shape (fewer points than vector lanes, an odd
// stage count), on each vector build the processor runs, in both forms; and
// the builds against each other, to the last bit.
#include "platform/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace plat {
namespace {

std::vector<std::complex<double>> Noise(std::uint32_t n) {
  std::mt19937 gen(n);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<std::complex<double>> x(n);
  for (auto& v : x) v = {d(gen), d(gen)};
  return x;
}

// Bin k of the direct transform of x.
std::complex<double> DirectBin(const std::vector<std::complex<double>>& x, std::size_t k) {
  const std::size_t n = x.size();
  std::complex<double> y;
  for (std::size_t m = 0; m < n; ++m) {
    y += x[m] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((m * k) % n) / n);
  }
  return y;
}

// The bins checked against the direct transform: all of them up to 2048
// points, above that every 61st (a prime, so the bins fall in every
// residue of every pass's stride) and the last.
std::vector<std::size_t> CheckedBins(std::size_t n) {
  std::vector<std::size_t> bins;
  const std::size_t step = n <= 2048 ? 1 : 61;
  for (std::size_t k = 0; k < n; k += step) bins.push_back(k);
  if (bins.back() != n - 1) bins.push_back(n - 1);
  return bins;
}

class FftKernels : public ::testing::TestWithParam<FftKernel> {
 protected:
  void SetUp() override {
    if (!FftSelectKernel(GetParam())) GTEST_SKIP() << "the processor lacks this build";
  }
  void TearDown() override { FftSelectKernel(FftKernel::kAvx2) || FftSelectKernel(FftKernel::kBaseline); }
};

TEST_P(FftKernels, BothFormsMatchTheDirectTransform) {
  for (const std::uint32_t n : {2U, 4U, 8U, 16U, 32U, 64U, 128U, 256U, 512U, 1024U, 2048U, 4096U, 8192U}) {
    SCOPED_TRACE(n);
    const auto x = Noise(n);
    std::uint32_t bits = 0;
    while ((1U << bits) < n) ++bits;
    std::vector<double> re(n), im(n);
    for (std::uint32_t m = 0; m < n; ++m) {
      re[FftReverseBits(m, bits)] = x[m].real();
      im[FftReverseBits(m, bits)] = x[m].imag();
    }
    FftFromBitReversed(re.data(), im.data(), n);
    auto pairs = x;
    FftInterleavedInPlace(reinterpret_cast<double*>(pairs.data()), n);
    // Out of place: the same bins, the input left as it was.
    const auto input = x;
    std::vector<std::complex<double>> out(n);
    FftInterleaved(reinterpret_cast<const double*>(input.data()), reinterpret_cast<double*>(out.data()), n);
    EXPECT_EQ(out, pairs);
    EXPECT_EQ(input, x);
    const double tolerance = 1e-12 * n;
    for (const std::size_t k : CheckedBins(n)) {
      const std::complex<double> expected = DirectBin(x, k);
      EXPECT_NEAR(re[k], expected.real(), tolerance) << "bin " << k;
      EXPECT_NEAR(im[k], expected.imag(), tolerance) << "bin " << k;
      EXPECT_NEAR(std::abs(pairs[k] - expected), 0.0, tolerance) << "bin " << k;
    }
  }
}

// Arrays a caller hands over need only the alignment of a double: offset by
// one double from the vector's own (16-byte) alignment, both forms give the
// bits they give on aligned arrays.
TEST_P(FftKernels, ArraysOffsetByOneDoubleGiveTheSameBits) {
  for (const std::uint32_t n : {16U, 32U, 256U, 2048U, 8192U}) {
    SCOPED_TRACE(n);
    const auto x = Noise(n);
    const double* const pairs = reinterpret_cast<const double*>(x.data());
    std::vector<double> aligned(2 * n), offset(2 * n + 1);
    std::copy(pairs, pairs + 2 * n, aligned.begin());
    std::copy(pairs, pairs + 2 * n, offset.begin() + 1);
    FftFromBitReversed(aligned.data(), aligned.data() + n, n);
    FftFromBitReversed(offset.data() + 1, offset.data() + 1 + n, n);
    EXPECT_TRUE(std::equal(aligned.begin(), aligned.end(), offset.begin() + 1));
    std::vector<double> in(2 * n + 1), out(2 * n + 1), expected(2 * n);
    std::copy(pairs, pairs + 2 * n, in.begin() + 1);
    FftInterleaved(pairs, expected.data(), n);
    FftInterleaved(in.data() + 1, out.data() + 1, n);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1));
  }
}

TEST(Fft, SizesNotAPowerOfTwoOrTooLargeAreLeftAlone) {
  std::vector<double> re(2 * kFftPointsMax, 1.0), im(2 * kFftPointsMax, 1.0);
  for (const std::uint32_t n : {0U, 1U, 3U, 12U, 2 * kFftPointsMax}) {
    SCOPED_TRACE(n);
    FftFromBitReversed(re.data(), im.data(), n);
    FftInterleavedInPlace(re.data(), n);
    for (std::size_t k = 0; k < re.size(); ++k) ASSERT_EQ(re[k], 1.0);
    for (std::size_t k = 0; k < im.size(); ++k) ASSERT_EQ(im[k], 1.0);
  }
}

// Both builds, both forms, to the last bit: a spectrum does not change with
// the processor it is computed on.
TEST(Fft, BuildsAgreeToTheLastBit) {
  if (!FftSelectKernel(FftKernel::kAvx2)) GTEST_SKIP() << "the processor lacks the AVX2 build";
  for (std::uint32_t n = 2; n <= kFftPointsMax; n *= 2) {
    SCOPED_TRACE(n);
    const auto x = Noise(n);
    std::vector<std::vector<double>> interleaved, split;
    for (const FftKernel kernel : {FftKernel::kAvx2, FftKernel::kBaseline}) {
      ASSERT_TRUE(FftSelectKernel(kernel));
      std::vector<double> out(2 * n), both(2 * n);
      FftInterleaved(reinterpret_cast<const double*>(x.data()), out.data(), n);
      for (std::uint32_t k = 0; k < n; ++k) {
        both[k] = x[k].real();
        both[n + k] = x[k].imag();
      }
      FftFromBitReversed(both.data(), both.data() + n, n);
      interleaved.push_back(out);
      split.push_back(both);
    }
    FftSelectKernel(FftKernel::kAvx2);
    EXPECT_EQ(interleaved[0], interleaved[1]);
    EXPECT_EQ(split[0], split[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, FftKernels, ::testing::Values(FftKernel::kAvx2, FftKernel::kBaseline),
                         [](const auto& info) { return info.param == FftKernel::kAvx2 ? "Avx2" : "Baseline"; });

}  // namespace
}  // namespace plat
