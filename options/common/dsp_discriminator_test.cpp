#include "options/common/dsp_discriminator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace opt {

namespace {

// Random samples with the previous block's last one in front, and a run of
// zeros (whose steps are 0): the steps equal std::arg's on each kernel, at
// counts that leave remainders the vectors do not cover.
TEST(PhaseSteps, EqualTheStepsOfTheSamples) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> dist(-30000.0, 30000.0);
  for (std::uint32_t count : {1u, 7u, 5120u}) {
    std::vector<double> i(count + 1), q(count + 1);
    for (std::size_t k = 0; k <= count; ++k) {
      i[k] = dist(gen);
      q[k] = dist(gen);
    }
    if (count > 4) i[3] = q[3] = i[4] = q[4] = 0.0;
    for (Dsp_Kernel kernel : {Dsp_Kernel::kAvx512, Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline}) {
      SCOPED_TRACE(::testing::Message() << count << " samples, kernel " << static_cast<int>(kernel));
      std::vector<double> out(count, std::nan(""));
      if (!Dsp_PhaseStepsOn(kernel, i.data() + 1, q.data() + 1, count, 2.0, out.data())) continue;
      for (std::uint32_t k = 0; k < count; ++k) {
        const std::complex<double> step =
            std::complex<double>(i[k + 1], q[k + 1]) * std::conj(std::complex<double>(i[k], q[k]));
        ASSERT_NEAR(out[k], 2.0 * std::arg(step), 1e-12) << k;
      }
    }
  }
}

}  // namespace

}  // namespace opt
