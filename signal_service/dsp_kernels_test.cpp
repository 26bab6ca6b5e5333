#include "signal_service/dsp_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace sheave;

// Every build the processor runs, each test case once per build; the widest
// build is selected again after each.
class DspBuildTest : public ::testing::TestWithParam<DspBuild> {
 protected:
  void SetUp() override {
    if (!SelectDspBuild(GetParam())) GTEST_SKIP() << "processor lacks this build";
  }
  void TearDown() override {
    if (!SelectDspBuild(DspBuild::kAvx2)) SelectDspBuild(DspBuild::kBaseline);
  }
};

std::vector<double> RandomValues(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<double> v(n);
  std::generate(v.begin(), v.end(), [&] { return std::uniform_real_distribution<double>(-1.0, 1.0)(random); });
  return v;
}

// Counts on both sides of the vector block (16 outputs for AVX2, 8 for
// SSE2) with the tail that follows it, and steps forward and back.
TEST_P(DspBuildTest, TapSumsEqualThePlainSums) {
  const std::vector<double> h = RandomValues(29, 1);
  const std::vector<double> x = RandomValues(400, 2);
  const std::vector<double> start = RandomValues(200, 3);
  const double* mid = x.data() + 200;
  for (const int count : {0, 1, 7, 8, 15, 16, 17, 33, 100}) {
    for (const int step : {1, -1, 2, -2}) {
      const TapPairs pairs{h.data(), 29, mid, -step, mid + 1, step};
      std::vector<double> sums(start.begin(), start.begin() + count);
      std::vector<double> differences = sums;
      std::vector<double> taps = sums;
      AddPairSums(pairs, sums.data(), count);
      AddPairDifferences(pairs, differences.data(), count);
      AddTapSums(h.data(), 29, mid, step, taps.data(), count);
      for (int m = 0; m < count; ++m) {
        double s = start[m];
        double d = start[m];
        double t = start[m];
        for (int k = 0; k < 29; ++k) {
          const double before = mid[m - k * step];
          const double after = mid[1 + m + k * step];
          s += h[k] * (before + after);
          d += h[k] * (before - after);
          t += h[k] * mid[m + k * step];
        }
        ASSERT_NEAR(sums[m], s, 1e-13) << count << " " << step << " " << m;
        ASSERT_NEAR(differences[m], d, 1e-13) << count << " " << step << " " << m;
        ASSERT_NEAR(taps[m], t, 1e-13) << count << " " << step << " " << m;
      }
    }
  }
}

// The phase step against the sample before, the first against the one
// carried in, across every quadrant and through zero; magnitudes when asked.
TEST_P(DspBuildTest, PhaseStepsMatchTheLibraryPhase) {
  std::vector<double> i = RandomValues(37, 4);
  std::vector<double> q = RandomValues(37, 5);
  i[10] = q[10] = 0.0;
  i[20] = -1.0;
  q[20] = 0.0;
  const double pi0 = 0.3;
  const double pq0 = -0.7;
  std::vector<double> step(37);
  std::vector<double> magnitude(37);
  PhaseSteps(i.data(), q.data(), 37, pi0, pq0, step.data(), magnitude.data());
  for (int m = 0; m < 37; ++m) {
    const double a = m == 0 ? pi0 : i[m - 1];
    const double b = m == 0 ? pq0 : q[m - 1];
    EXPECT_NEAR(step[m], std::atan2(q[m] * a - i[m] * b, i[m] * a + q[m] * b), 1e-14) << m;
    EXPECT_DOUBLE_EQ(magnitude[m], std::hypot(i[m], q[m])) << m;
  }
  std::vector<double> again(37, 9.0);
  PhaseSteps(i.data(), q.data(), 37, pi0, pq0, again.data(), nullptr);
  EXPECT_EQ(again, step);
}

INSTANTIATE_TEST_SUITE_P(Builds, DspBuildTest, ::testing::Values(DspBuild::kAvx2, DspBuild::kBaseline),
                         [](const ::testing::TestParamInfo<DspBuild>& p) {
                           return p.param == DspBuild::kAvx2 ? std::string("Avx2") : std::string("Baseline");
                         });

}  // namespace
