#include "options/common/dsp_block_fir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/random_signal.h"

namespace opt {

namespace {

// A symmetric prototype of odd length n.
std::vector<double> SymmetricTaps(std::size_t n, unsigned seed) {
  std::vector<double> h = RandomSignal(n, seed);
  for (std::size_t k = 0; k < n / 2; ++k) h[n - 1 - k] = h[k];
  return h;
}

// The plain convolution of the whole signal, zero before its start.
std::vector<double> Convolve(const std::vector<double>& x, const std::vector<double>& h) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += h[k] * x[n - k];
  }
  return y;
}

// Streamed in blocks of uneven lengths with the history carried in front,
// on each kernel, the outputs equal the plain convolution to rounding; the
// block lengths leave remainders the vector steps do not cover.
TEST(SymmetricFir, StreamedBlocksEqualThePlainConvolution) {
  struct Case {
    std::size_t taps;
    std::vector<std::uint32_t> blocks;
  };
  const Case cases[] = {{209, {5120, 37, 2560, 1}}, {1, {16, 5}}, {3, {7, 100}}, {121, {15, 16, 17, 300}}};
  for (const Case& c : cases) {
    const std::vector<double> h = SymmetricTaps(c.taps, static_cast<unsigned>(c.taps));
    const std::vector<float> folded = Dsp_FoldSymmetricTaps(h);
    ASSERT_EQ(folded.size(), c.taps / 2 + 1);
    std::size_t total = 0;
    for (std::uint32_t b : c.blocks) total += b;
    const std::vector<double> signal = RandomSignal(total, 7);
    const std::vector<double> expected = Convolve(signal, h);
    for (Dsp_Kernel kernel : {Dsp_Kernel::kAvx512, Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline}) {
      SCOPED_TRACE(::testing::Message() << c.taps << " taps, kernel " << static_cast<int>(kernel));
      std::vector<float> line(c.taps - 1, 0.0f);  // the history, then the block
      std::vector<double> out;
      std::size_t at = 0;
      bool ran = true;
      for (std::uint32_t b : c.blocks) {
        line.resize(c.taps - 1);
        line.insert(line.end(), signal.begin() + static_cast<std::ptrdiff_t>(at),
                    signal.begin() + static_cast<std::ptrdiff_t>(at + b));
        std::vector<double> y(b, std::nan(""));
        ran = Dsp_SymmetricFirBlockOn(kernel, folded, line.data(), b, y.data());
        if (!ran) break;
        out.insert(out.end(), y.begin(), y.end());
        line.erase(line.begin(), line.begin() + b);
        at += b;
      }
      if (!ran) continue;  // the processor lacks this kernel
      ASSERT_EQ(out.size(), expected.size());
      // Single-precision sums of up to 105 terms below 2 in size.
      for (std::size_t n = 0; n < out.size(); ++n) ASSERT_NEAR(out[n], expected[n], 1e-4) << n;
    }
  }
}

// A reference 32 values long, 13 samples apart, correlated at counts that
// leave remainders the vector steps do not cover, on each kernel.
TEST(StridedCorrelation, EqualsThePlainSums) {
  const std::vector<double> ref = RandomSignal(32, 3);
  for (std::uint32_t count : {1u, 16u, 255u, 5120u}) {
    const std::vector<double> x = RandomSignal(count + 13 * 31, count);
    for (Dsp_Kernel kernel : {Dsp_Kernel::kAvx512, Dsp_Kernel::kAvx2, Dsp_Kernel::kBaseline}) {
      SCOPED_TRACE(::testing::Message() << count << " positions, kernel " << static_cast<int>(kernel));
      std::vector<double> out(count, std::nan(""));
      if (!Dsp_StridedCorrelationOn(kernel, ref.data(), 32, 13, x.data(), count, out.data())) continue;
      for (std::uint32_t k = 0; k < count; ++k) {
        double expected = 0.0;
        for (std::uint32_t s = 0; s < 32; ++s) expected += ref[s] * x[k + 13 * s];
        ASSERT_NEAR(out[k], expected, 1e-12) << k;
      }
    }
  }
}

// Only odd, symmetric prototypes fold; the centre tap comes last.
TEST(SymmetricFir, FoldsOnlySymmetricOddPrototypes) {
  EXPECT_EQ(Dsp_FoldSymmetricTaps({1.0, 2.0, 3.0, 2.0, 1.0}), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_TRUE(Dsp_FoldSymmetricTaps({1.0, 2.0, 2.0, 1.0}).empty());
  EXPECT_TRUE(Dsp_FoldSymmetricTaps({1.0, 2.0, 3.0, 2.0, 1.1}).empty());
  EXPECT_TRUE(Dsp_FoldSymmetricTaps({}).empty());
}

}  // namespace

}  // namespace opt
