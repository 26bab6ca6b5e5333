#include "options/common/rx_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "options/common/fast_phase.h"

namespace {

using opt::Dsp_Kernel;

std::vector<double> Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// Bit equality, so that -0 and +0 (and the last bit) count.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs `body` once on every kernel build the processor has; the baseline
// is left selected.
template <class Body>
void OnEveryKernel(Body body) {
  for (Dsp_Kernel kernel : {Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline}) {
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
    if (!opt::Dsp_SelectRxKernel(Dsp_Kernel::kAvx2)) opt::Dsp_SelectRxKernel(Dsp_Kernel::kBaseline);
  }
};

// Every output equals the plain loop's, to the bit, over tap counts with an
// even and an odd number of tap pairs and lengths round the vector widths.
TEST_F(RxKernels, SymmetricFirMatchesThePlainSum) {
  OnEveryKernel([] {
    for (std::size_t taps : {2u, 6u, 40u, 64u}) {
      const std::vector<double> half = Random(taps / 2, static_cast<unsigned>(taps));
      for (std::size_t count : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 17u, 300u}) {
        SCOPED_TRACE(::testing::Message() << taps << " taps, " << count << " outputs");
        const std::vector<double> x = Random(taps - 1 + count, 7);
        std::vector<double> out(count + 1, 99.0);
        opt::Dsp_SymmetricFir(half.data(), taps, x.data(), out.data(), count);
        for (std::size_t o = 0; o < count; ++o) {
          double even = 0.0, odd = 0.0;
          for (std::size_t k = 0; k < taps / 2; ++k) {
            (k % 2 == 0 ? even : odd) += half[k] * (x[o + k] + x[o + taps - 1 - k]);
          }
          ASSERT_TRUE(SameBits(out[o], even + odd)) << "output " << o << ": " << out[o] << " vs " << even + odd;
        }
        EXPECT_EQ(out[count], 99.0);  // nothing written past the end
      }
    }
  });
}

// Points a decimation step apart, in calls of several points (the groups
// of four and those left over) and of one.
TEST_F(RxKernels, SymmetricFirPointsMatchThePlainSum) {
  constexpr std::size_t kStep = 5;
  OnEveryKernel([] {
    for (std::size_t taps : {1u, 3u, 9u, 17u, 19u, 435u}) {
      const std::vector<double> h = Random(taps, static_cast<unsigned>(taps));
      const std::vector<double> x = Random(taps + 7 * kStep, 11);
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
// whatever the length.
TEST_F(RxKernels, PhasesMatchTheScalarPhase) {
  std::vector<double> iq = Random(2 * 203, 5);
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
    }
  });
}

}  // namespace
