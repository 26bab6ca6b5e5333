#include "options/common/rx_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "options/common/fast_phase.h"
#include "testing/random_signal.h"

namespace {

using opt::Dsp_Kernel;

// Bit equality, so that -0 and +0 (and the last bit) count.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs `body` once on every kernel build the processor has; the baseline
// is left selected.
template <class Body>
void OnEveryKernel(Body body) {
  for (Dsp_Kernel kernel : {Dsp_Kernel::kAvx512, Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline}) {
    if (!opt::Dsp_SelectRxKernel(kernel)) {
      std::printf("kernel %d not run: the processor lacks it\n", static_cast<int>(kernel));
      continue;
    }
    SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(kernel));
    body();
  }
}

class RxKernels : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Dsp_Kernel widest : {Dsp_Kernel::kAvx512, Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline}) {
      if (opt::Dsp_SelectRxKernel(widest)) break;
    }
  }
};

// Every output equals the plain loop's over a zero start, to the bit, for
// tap counts with an even and an odd number of tap pairs, with the pairs
// given in one call or in pieces round the vector widths and the kernel's
// own chunk.
TEST_F(RxKernels, SymmetricFirPairsMatchThePlainSumInAnyPieces) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<IqPair> in(1300);
  for (IqPair& p : in) p = {static_cast<std::int16_t>(sample(gen)), static_cast<std::int16_t>(sample(gen))};
  OnEveryKernel([&] {
    for (std::size_t taps : {2u, 6u, 40u, 64u, 128u}) {
      const std::vector<double> half = RandomSignal(taps / 2, static_cast<unsigned>(taps));
      for (std::size_t piece : {1u, 7u, 9u, 600u, 1300u}) {
        SCOPED_TRACE(::testing::Message() << taps << " taps, pieces of " << piece);
        std::vector<double> history[2] = {std::vector<double>(taps - 1), std::vector<double>(taps - 1)};
        std::vector<double> out[2] = {std::vector<double>(in.size() + 1, 99.0), std::vector<double>(in.size() + 1, 99.0)};
        for (std::size_t at = 0; at < in.size(); at += piece) {
          const std::size_t m = std::min(piece, in.size() - at);
          ASSERT_TRUE(opt::Dsp_SymmetricFirPairs(half.data(), taps, history[0].data(), history[1].data(), &in[at], m,
                                                 &out[0][at], &out[1][at]));
        }
        for (unsigned c = 0; c < 2; ++c) {
          auto x = [&](std::ptrdiff_t n) -> double { return n < 0 ? 0.0 : c == 0 ? in[n].I : in[n].Q; };
          for (std::size_t n = 0; n < in.size(); ++n) {
            double even = 0.0, odd = 0.0;
            for (std::size_t k = 0; k < taps / 2; ++k) {
              const auto nn = static_cast<std::ptrdiff_t>(n);
              (k % 2 == 0 ? even : odd) += half[k] * (x(nn - static_cast<std::ptrdiff_t>(taps - 1 - k)) +
                                                      x(nn - static_cast<std::ptrdiff_t>(k)));
            }
            ASSERT_TRUE(SameBits(out[c][n], even + odd)) << "plane " << c << " output " << n;
          }
          EXPECT_EQ(out[c][in.size()], 99.0);  // nothing written past the end
          EXPECT_EQ(history[c].back(), x(static_cast<std::ptrdiff_t>(in.size()) - 1));
        }
      }
    }
  });
  // Tap counts the filter does not take leave everything as it was.
  double history[2] = {5.0, 5.0}, out[2] = {7.0, 7.0};
  for (std::size_t taps : {0u, 3u, 130u}) {
    EXPECT_FALSE(opt::Dsp_SymmetricFirPairs(history, taps, &history[0], &history[1], in.data(), 1, &out[0], &out[1]));
  }
  EXPECT_EQ(history[0], 5.0);
  EXPECT_EQ(out[0], 7.0);
}

// The single-precision filter: each output within a few float roundings of
// the sum of its terms' magnitudes from the double filter's, in any pieces;
// the histories hold the last inputs exactly, as the double filter's do;
// every build gives the baseline's bits; tap counts it does not take
// change nothing.
TEST_F(RxKernels, SingleFirPairsFollowTheDoubleFilterOnEveryBuild) {
  std::mt19937 gen(4);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<IqPair> in(1300);
  for (IqPair& p : in) p = {static_cast<std::int16_t>(sample(gen)), static_cast<std::int16_t>(sample(gen))};
  constexpr std::size_t kTaps = 40;
  const std::vector<double> half = RandomSignal(kTaps / 2, 8);
  double bound = 0.0;
  for (double h : half) bound += 2.0 * std::fabs(h) * 32768.0;
  bound *= 8 * std::numeric_limits<float>::epsilon();
  auto run = [&](bool single, std::size_t piece, std::vector<double> (&out)[2], std::vector<double> (&history)[2]) {
    for (unsigned c = 0; c < 2; ++c) {
      out[c].assign(in.size() + 1, 99.0);
      history[c].assign(kTaps - 1, 0.0);
    }
    for (std::size_t at = 0; at < in.size(); at += piece) {
      const std::size_t m = std::min(piece, in.size() - at);
      auto fir = single ? opt::Dsp_SymmetricFirPairsSingle : opt::Dsp_SymmetricFirPairs;
      ASSERT_TRUE(fir(half.data(), kTaps, history[0].data(), history[1].data(), &in[at], m, &out[0][at],
                      &out[1][at]));
    }
  };
  std::vector<double> want[2], want_history[2], baseline[2], history[2];
  ASSERT_TRUE(opt::Dsp_SelectRxKernel(Dsp_Kernel::kBaseline));
  run(false, in.size(), want, want_history);
  run(true, in.size(), baseline, history);
  double worst = 0.0;
  for (unsigned c = 0; c < 2; ++c) {
    for (std::size_t n = 0; n < in.size(); ++n) worst = std::max(worst, std::fabs(baseline[c][n] - want[c][n]));
    EXPECT_EQ(history[c], want_history[c]);
  }
  EXPECT_LE(worst, bound);
  EXPECT_GT(worst, 0.0);  // single precision indeed
  OnEveryKernel([&] {
    for (std::size_t piece : {1u, 7u, 9u, 600u, 1300u}) {
      SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
      std::vector<double> out[2];
      run(true, piece, out, history);
      for (unsigned c = 0; c < 2; ++c) {
        for (std::size_t n = 0; n <= in.size(); ++n) {
          ASSERT_TRUE(SameBits(out[c][n], baseline[c][n])) << "plane " << c << " output " << n;
        }
        EXPECT_EQ(history[c], want_history[c]);
      }
    }
  });
  double kept[2] = {5.0, 5.0}, out[2] = {7.0, 7.0};
  for (std::size_t taps : {0u, 3u, 130u}) {
    EXPECT_FALSE(opt::Dsp_SymmetricFirPairsSingle(half.data(), taps, &kept[0], &kept[1], in.data(), 1, &out[0], &out[1]));
  }
  EXPECT_EQ(kept[0], 5.0);
  EXPECT_EQ(out[0], 7.0);
}

// Points a decimation step apart, in calls of several points (the groups
// of four and those left over) and of one.
TEST_F(RxKernels, SymmetricFirPointsMatchThePlainSum) {
  constexpr std::size_t kStep = 5;
  OnEveryKernel([] {
    for (std::size_t taps : {1u, 3u, 9u, 17u, 19u, 435u}) {
      const std::vector<double> h = RandomSignal(taps, static_cast<unsigned>(taps));
      const std::vector<double> x = RandomSignal(taps + 7 * kStep, 11);
      for (std::size_t count : {1u, 4u, 7u}) {
        SCOPED_TRACE(::testing::Message() << taps << " taps, " << count << " points");
        std::vector<double> out(count + 1, 99.0);
        opt::Dsp_SymmetricFirPoints(h.data(), taps, x.data(), kStep, out.data(), count);
        for (std::size_t m = 0; m < count; ++m) {
          const double* xm = x.data() + m * kStep;
          const std::size_t centre = taps / 2, whole = centre / 4 * 4, last = taps - 1;
          double s[4] = {0.0, 0.0, 0.0, 0.0};
          for (std::size_t k = 0; k < whole; ++k) s[k % 4] += h[k] * (xm[k] + xm[last - k]);
          for (std::size_t k = whole; k < centre; ++k) s[0] += h[k] * (xm[k] + xm[last - k]);
          const double want = (s[0] + s[1]) + (s[2] + s[3]) + h[centre] * xm[centre];
          EXPECT_TRUE(SameBits(out[m], want)) << "point " << m << ": " << out[m] << " vs " << want;
        }
        EXPECT_EQ(out[count], 99.0);
      }
    }
  });
}

// The run gives the scalar phase of each value, signs of zero included,
// whatever the length, from interleaved pairs and from separate arrays alike.
TEST_F(RxKernels, PhasesMatchTheScalarPhase) {
  std::vector<double> iq = RandomSignal(2 * 203, 5);
  const double specials[] = {0.0, 0.0, -0.0, 0.0, 0.0, -0.0, -0.0, -0.0, -1.0, 0.0, -1.0, -0.0,
                             std::numeric_limits<double>::denorm_min(), 1e300};
  std::copy(std::begin(specials), std::end(specials), iq.begin() + 40);
  OnEveryKernel([&] {
    for (std::size_t count : {0u, 1u, 5u, 203u}) {
      std::vector<double> phase(count + 1, 99.0);
      opt::Dsp_FastPhases(iq.data(), phase.data(), count);
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_TRUE(SameBits(phase[k], opt::FastAtan2(iq[2 * k + 1], iq[2 * k])))
            << count << " values, value " << k << ": " << phase[k];
      }
      EXPECT_EQ(phase[count], 99.0);
      // The same values as separate real and imaginary arrays.
      std::vector<double> re(count), im(count), planar(count + 1, 99.0);
      for (std::size_t k = 0; k < count; ++k) {
        re[k] = iq[2 * k];
        im[k] = iq[2 * k + 1];
      }
      opt::Dsp_FastPhasesPlanar(re.data(), im.data(), planar.data(), count);
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_TRUE(SameBits(planar[k], phase[k])) << count << " planar values, value " << k << ": " << planar[k];
      }
      EXPECT_EQ(planar[count], 99.0);
    }
  });
}

// The single-precision phases: within their bound of atan2 in every
// quadrant, on the axes and the octant borders, at magnitudes across
// float's range, with atan2's signs of zero; every build gives the bits of
// the baseline's, whatever the length.
TEST_F(RxKernels, SinglePhasesStayWithinTheirBoundAndAgreeOnEveryBuild) {
  std::vector<double> re = RandomSignal(4000, 21), im = RandomSignal(4000, 22);
  const double scales[] = {1e-30, 1e-3, 1.0, 3e4, 1e30};
  for (std::size_t k = 0; k < re.size(); ++k) {
    re[k] *= scales[k % 5];
    im[k] *= scales[k % 5];
  }
  const double t8 = std::tan(std::numbers::pi / 8);
  const double specials[][2] = {{0.0, 0.0},  {-0.0, 0.0},      {0.0, -0.0}, {-0.0, -0.0}, {1.0, 0.0},
                                {-1.0, 0.0}, {-1.0, -0.0},     {0.0, 1.0},  {-0.0, -1.0}, {1.0, 1.0},
                                {-1.0, 1.0}, {1.0, t8},        {t8, 1.0},   {-1.0, -t8},  {2e4, -2e4},
                                {1.0, 1e-20}, {-1.0, 1e-20}};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    re[100 + k] = specials[k][0];
    im[100 + k] = specials[k][1];
  }
  std::vector<double> baseline(re.size());
  ASSERT_TRUE(opt::Dsp_SelectRxKernel(Dsp_Kernel::kBaseline));
  opt::Dsp_FastPhasesSingle(re.data(), im.data(), baseline.data(), re.size());
  double worst = 0.0;
  for (std::size_t k = 0; k < re.size(); ++k) {
    const double want = std::atan2(im[k], re[k]);
    worst = std::max(worst, std::fabs(baseline[k] - want));
    if (want == 0.0) {
      EXPECT_EQ(std::signbit(baseline[k]), std::signbit(want)) << re[k] << ", " << im[k];
    }
  }
  EXPECT_LE(worst, opt::kFastPhaseSingleMaxError);
  std::printf("largest difference from atan2: %.3g rad\n", worst);
  OnEveryKernel([&] {
    for (std::size_t count : {0u, 1u, 5u, 17u, 203u, 3900u}) {
      std::vector<double> phase(count + 1, 99.0);
      opt::Dsp_FastPhasesSingle(re.data() + 100, im.data() + 100, phase.data(), count);
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_TRUE(SameBits(phase[k], baseline[100 + k])) << count << " values, value " << k << ": " << phase[k];
      }
      EXPECT_EQ(phase[count], 99.0);
    }
  });
}

}  // namespace
