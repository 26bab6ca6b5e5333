#include "stacks/bowline/air/four_fsk_modulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/bowline/air/shaping_tables.h"
#include "stacks/bowline/air/test_bursts/air_channel.h"
#include "testing/command_output.h"

namespace bowline {
namespace {

using stk::ComplexSample;

struct Shape {
  std::uint16_t oversampling;
  const float* taps;
  std::uint32_t tap_count;
};
const Shape kShapes[] = {{10, kShapingTaps10.data(), 120}, {17, kShapingTaps17.data(), 204}};

std::vector<std::uint8_t> HeldDibit(unsigned dibit) {
  std::vector<std::uint8_t> bits(288);
  for (unsigned s = 0; s < 144; ++s) {
    bits[2 * s] = static_cast<std::uint8_t>(dibit >> 1);
    bits[2 * s + 1] = static_cast<std::uint8_t>(dibit & 1);
  }
  return bits;
}

double FrequencyHz(ComplexSample a, ComplexSample b, double rate) {
  const std::complex<double> x(a.i, a.q), y(b.i, b.q);
  return std::arg(y * std::conj(x)) * rate / (2 * std::numbers::pi);
}

TEST(ShapingTables, AreTheRootRaisedCosineWithUnitBranches) {
  EXPECT_NEAR(kShapingTaps10[59], 1.054648f, 1e-6);
  EXPECT_NEAR(kShapingTaps17[102], 1.054648f, 1e-6);
  EXPECT_EQ(std::max_element(kShapingTaps10.begin(), kShapingTaps10.end()) - kShapingTaps10.begin(), 59);
  EXPECT_EQ(std::max_element(kShapingTaps17.begin(), kShapingTaps17.end()) - kShapingTaps17.begin(), 102);
  EXPECT_EQ(kShapingTaps10[119], 0.0f);
  // Zeros of the root raised cosine are not at whole symbols: h(1) is not 0.
  EXPECT_GT(std::abs(kShapingTaps10[69]), 0.01f);
  for (const Shape& s : kShapes) {
    for (unsigned k = 0; k < s.oversampling; ++k) {
      double branch = 0;
      for (unsigned t = 0; t < s.tap_count / s.oversampling; ++t) branch += s.taps[k + t * s.oversampling];
      EXPECT_NEAR(branch, 1.0, 0.03) << s.oversampling << " phase " << k;
    }
  }
}

TEST(ShapingTables, AreWhatTheirScriptWrites) {
  const std::string source = AIR_SOURCE_DIR;
  int status = 0;
  const std::string written =
      q4700_test::CommandOutput("/usr/bin/python3 " + source + "/tools/make_shaping_tables.py", status);
  ASSERT_EQ(status, 0) << "the script needs python3 with numpy";
  EXPECT_EQ(q4700_test::GeneratedTextMismatch(written, q4700_test::FileText(source + "/shaping_tables.h")), "");
}

TEST(FourFskModulator, HeldDibitsSettleAtTheirDeviationWithUnitMagnitude) {
  const struct {
    unsigned dibit;
    double hz;
  } kCases[] = {{0, 648}, {1, 1944}, {2, -648}, {3, -1944}};
  for (const Shape& s : kShapes) {
    for (std::uint32_t mode : {0u, 1u}) {
      for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << s.oversampling << " samples/symbol, mode " << mode << ", dibit "
                                          << c.dibit);
        FourFskModulator m(s.oversampling, s.taps, s.tap_count, mode);
        const std::uint32_t n = s.oversampling * 144u;
        std::vector<ComplexSample> out(2 * n);
        const auto bits = HeldDibit(c.dibit);
        ASSERT_EQ(m.ModulateBurst(bits.data(), out.data(), n), n);
        ASSERT_EQ(m.ModulateBurst(bits.data(), out.data() + n, n), n);
        const double rate = s.oversampling * 4800.0;
        // Past the filter's transient of the first call, across the call boundary.
        for (std::uint32_t k = 20 * s.oversampling; k + 1 < 2 * n; ++k) {
          ASSERT_NEAR(FrequencyHz(out[k], out[k + 1], rate), c.hz, 0.02 * std::abs(c.hz)) << k;
        }
        for (const ComplexSample& x : out) ASSERT_NEAR(std::hypot(x.i, x.q), 1.0, 1e-6);
      }
    }
  }
}

TEST(FourFskModulator, OnlyBitZeroOfEachByteCounts) {
  std::vector<std::uint8_t> bits(288), marked(288);
  for (unsigned k = 0; k < 288; ++k) {
    bits[k] = static_cast<std::uint8_t>((k * 7 + k / 5) & 1);
    marked[k] = static_cast<std::uint8_t>(bits[k] | 2);
  }
  FourFskModulator a(10, kShapingTaps10.data(), 120, 1), b(10, kShapingTaps10.data(), 120, 1);
  std::vector<ComplexSample> x(1440), y(1440);
  ASSERT_EQ(a.ModulateBurst(bits.data(), x.data(), 1440), 1440u);
  ASSERT_EQ(b.ModulateBurst(marked.data(), y.data(), 1440), 1440u);
  EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin()));
}

TEST(FourFskModulator, ShortCapacityWritesNothingAndKeepsTheState) {
  const auto bits = HeldDibit(1);
  FourFskModulator refused(10, kShapingTaps10.data(), 120, 1), fresh(10, kShapingTaps10.data(), 120, 1);
  std::vector<ComplexSample> out(1440, ComplexSample{7, 7}), ref(1440);
  EXPECT_EQ(refused.ModulateBurst(bits.data(), out.data(), 1439), 0u);
  EXPECT_EQ(out[0], (ComplexSample{7, 7}));
  ASSERT_EQ(refused.ModulateBurst(bits.data(), out.data(), 1440), 1440u);
  ASSERT_EQ(fresh.ModulateBurst(bits.data(), ref.data(), 1440), 1440u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), ref.begin()));
}

TEST(FourFskModulator, ContinuousModeCarriesTheFilterAndSelfContainedWrapsTheBurst) {
  std::vector<std::uint8_t> bits(288);
  for (unsigned k = 0; k < 288; ++k) bits[k] = static_cast<std::uint8_t>((k / 3) & 1);
  // Continuous: the second call's first samples see the first burst's tail.
  {
    FourFskModulator m(10, kShapingTaps10.data(), 120, FourFskModulator::kContinuous);
    std::vector<ComplexSample> a(1440), b(1440);
    m.ModulateBurst(bits.data(), a.data(), 1440);
    m.ResetState();
    m.ModulateBurst(bits.data(), b.data(), 1440);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "a reset brings the first burst back";
    std::vector<ComplexSample> c(1440);
    m.ModulateBurst(bits.data(), c.data(), 1440);
    EXPECT_FALSE(a[0] == c[0]);
  }
  // Self-contained: the last samples' look-ahead sees the burst's first symbols.
  {
    auto other = bits;
    other[0] ^= 1;
    other[1] ^= 1;
    FourFskModulator m1(10, kShapingTaps10.data(), 120, 0), m2(10, kShapingTaps10.data(), 120, 0);
    std::vector<ComplexSample> a(1440), b(1440);
    m1.ModulateBurst(bits.data(), a.data(), 1440);
    m2.ModulateBurst(other.data(), b.data(), 1440);
    // Frequencies of the last symbol differ although its own bits are equal.
    const double fa = FrequencyHz(a[1437], a[1438], 48000), fb = FrequencyHz(b[1437], b[1438], 48000);
    EXPECT_GT(std::abs(fa - fb), 1.0);
  }
  // A value of 2 or more is taken as self-contained.
  {
    FourFskModulator zero(10, kShapingTaps10.data(), 120, 0), seven(10, kShapingTaps10.data(), 120, 7);
    std::vector<ComplexSample> a(1440), b(1440);
    zero.ModulateBurst(bits.data(), a.data(), 1440);
    seven.ModulateBurst(bits.data(), b.data(), 1440);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
  }
}

// The product's continuous modulator against the test radio's, written on
// its own from the standard: sample for sample the same instantaneous
// frequency over three slots of random dibits, within 25 Hz (the tables'
// truncated tail gives up to 16 Hz; a wrong deviation, dibit mapping, filter
// or a sample's delay shows as hundreds of hertz).
TEST(FourFskModulator, ContinuousStreamIsTheStandardsModulation) {
  std::mt19937 rng(9);
  std::vector<test::SlotBits> slots(3);
  for (auto& slot : slots) {
    for (auto& b : slot) b = static_cast<std::uint8_t>(rng() & 1);
  }
  FourFskModulator m(10, kShapingTaps10.data(), 120, FourFskModulator::kContinuous);
  std::vector<ComplexSample> product;
  std::vector<ComplexSample> burst(1440);
  for (const auto& slot : slots) {
    ASSERT_EQ(m.ModulateBurst(slot.data(), burst.data(), 1440), 1440u);
    product.insert(product.end(), burst.begin(), burst.end());
  }
  const std::vector<ComplexSample> reference = test::Transmit(slots, {});
  ASSERT_EQ(reference.size(), product.size());
  for (std::size_t n = 1; n < product.size(); ++n) {
    ASSERT_NEAR(FrequencyHz(product[n - 1], product[n], 48000), FrequencyHz(reference[n - 1], reference[n], 48000), 25.0)
        << "sample " << n;
  }
}

TEST(FourFskModulator, WithoutTapsRefusesToModulate) {
  FourFskModulator m(10, nullptr, 120, 1);
  EXPECT_FALSE(m.Valid());
  const auto bits = HeldDibit(0);
  std::vector<ComplexSample> out(1440);
  EXPECT_EQ(m.ModulateBurst(bits.data(), out.data(), 1440), 0u);
  FourFskModulator too_few(10, kShapingTaps10.data(), 5, 1);
  EXPECT_FALSE(too_few.Valid());
}

}  // namespace
}  // namespace bowline
