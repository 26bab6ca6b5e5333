#include "stacks/framework/fir_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stacks/framework/dsp_exports.h"
#include "stacks/framework/dsp_reference.h"

namespace stk {
namespace {

using testing::DspReference;
using testing::ExpectMatches;

struct FilterDeleter {
  void operator()(IFilter* f) const { DeleteFilter(f); }
};
using FilterPtr = std::unique_ptr<IFilter, FilterDeleter>;

FilterPtr Make(const std::vector<float>& h, std::uint32_t mode, std::uint32_t type,
               std::uint32_t ring = 0) {
  return FilterPtr(NewFilter(h.data(), static_cast<std::uint32_t>(h.size()), mode, ring, type));
}

std::uint32_t Apply(IFilter& f, const std::vector<float>& x, std::vector<float>& out) {
  return f.FilterFloat(x.data(), static_cast<std::uint32_t>(x.size()), out.data(),
                       static_cast<std::uint32_t>(out.size()));
}
std::uint32_t Apply(IFilter& f, const std::vector<ComplexSample>& x,
                    std::vector<ComplexSample>& out) {
  return f.FilterComplex(x.data(), static_cast<std::uint32_t>(x.size()), out.data(),
                         static_cast<std::uint32_t>(out.size()));
}

// Each edge mode against numpy/scipy: pad is the middle of the full
// correlation, valid the valid correlation, continuous (from zero history)
// the causal filter; for odd and even tap counts, real and complex samples.
template <class T>
void CheckAgainstReference(const std::vector<T>& x, std::uint32_t type) {
  DspReference reference;
  const std::size_t n = x.size();
  for (std::size_t taps : {5u, 8u}) {
    SCOPED_TRACE("taps " + std::to_string(taps));
    const std::vector<float> h = testing::SymmetricTaps(taps, 7 + static_cast<unsigned>(taps));
    std::vector<T> out(n);

    auto pad = Make(h, kFilterPad, type);
    ASSERT_EQ(Apply(*pad, x, out), n);
    ExpectMatches(out, reference.Run("correlate", h, x, "full"), taps - (taps + 1) / 2);

    auto valid = Make(h, kFilterValid, type);
    ASSERT_EQ(Apply(*valid, x, out), n - taps + 1);
    out.resize(n - taps + 1);
    ExpectMatches(out, reference.Run("correlate", h, x, "valid"));

    // Continuous, fed in two pieces of at least N samples.
    auto continuous = Make(h, kFilterContinuous, type);
    std::vector<T> first(x.begin(), x.begin() + 17), second(x.begin() + 17, x.end());
    std::vector<T> out1(first.size()), out2(second.size());
    ASSERT_EQ(Apply(*continuous, first, out1), first.size());
    ASSERT_EQ(Apply(*continuous, second, out2), second.size());
    out1.insert(out1.end(), out2.begin(), out2.end());
    ExpectMatches(out1, reference.Run("lfilter", h, x, ""));
  }
}

TEST(FirFilter, EdgeModesMatchNumpyAndScipy) {
  CheckAgainstReference(testing::RandomFloats(40, 1), kFilterReal);
  CheckAgainstReference(testing::RandomComplex(40, 2), kFilterComplex);
}

TEST(FirFilter, ShortBlocksAndSmallOutputsAreRefusedAndCapacityCutsTheRest) {
  const std::vector<float> h = {1, 2, 3, 2, 1};
  auto f = Make(h, kFilterPad, kFilterReal);
  const std::vector<float> x(8, 1.0f);
  std::vector<float> out(8, -9.0f);
  EXPECT_EQ(f->FilterFloat(x.data(), 4, out.data(), 8), 0u);   // n < N
  EXPECT_EQ(f->FilterFloat(x.data(), 8, out.data(), 4), 0u);   // capacity < N
  EXPECT_EQ(out, std::vector<float>(8, -9.0f));
  EXPECT_EQ(f->FilterFloat(x.data(), 8, out.data(), 6), 6u);
  EXPECT_EQ(out[5], 9.0f);
  EXPECT_EQ(out[6], -9.0f);
  // Output 0 holds samples 0..2 under coefficients 2..4.
  EXPECT_EQ(out[0], 6.0f);

  std::uint32_t taps = 0;
  f->GetTaps(&taps);
  EXPECT_EQ(taps, 5u);
  f->GetTaps(nullptr);
  EXPECT_EQ(NewFilter(nullptr, 5, 0, 0, 0), nullptr);
}

TEST(FirFilter, FloatWorkOnAComplexFilterUsesItsHistoryAsFloats) {
  const std::vector<float> h = testing::SymmetricTaps(7, 3);
  const std::vector<float> x = testing::RandomFloats(30, 4);
  auto real = Make(h, kFilterContinuous, kFilterReal);
  auto complex = Make(h, kFilterContinuous, kFilterComplex);
  for (int block = 0; block < 2; ++block) {
    std::vector<float> a(30), b(30);
    ASSERT_EQ(Apply(*real, x, a), 30u);
    ASSERT_EQ(Apply(*complex, x, b), 30u);
    EXPECT_EQ(a, b);
  }
  // Complex work in continuous mode needs a complex history.
  std::vector<ComplexSample> cx(30), cout(30);
  EXPECT_EQ(Apply(*real, cx, cout), 0u);
}

TEST(FirFilter, RingOperationsReadAroundTheRingEnd) {
  const std::vector<float> h = testing::SymmetricTaps(5, 5);
  const std::vector<ComplexSample> ring = testing::RandomComplex(32, 6);
  const std::uint32_t start = 25;
  const std::uint32_t n = 20;
  std::vector<ComplexSample> unwrapped;
  for (std::uint32_t i = 0; i < n; ++i) unwrapped.push_back(ring[(start + i) % 32]);

  for (std::uint32_t mode : {kFilterValid, kFilterContinuous}) {
    SCOPED_TRACE(mode);
    auto at = Make(h, mode, kFilterComplexRing, 32);
    auto plain = Make(h, mode, kFilterComplex);
    std::vector<ComplexSample> got(n), expected(n);
    const std::uint32_t count = at->FilterComplexAt(ring.data(), n, start, got.data(), n);
    ASSERT_EQ(count, Apply(*plain, unwrapped, expected));
    got.resize(count);
    expected.resize(count);
    EXPECT_EQ(got, expected);
    // The history continues from the ring: the next block agrees too.
    std::vector<ComplexSample> next(8), next_expected(8);
    const std::vector<ComplexSample> following(ring.begin() + 13, ring.begin() + 21);
    EXPECT_EQ(at->FilterComplexAt(ring.data(), 8, 13, next.data(), 8),
              Apply(*plain, following, next_expected));
    EXPECT_EQ(next, next_expected);
  }

  // A block that does not wrap reads straight from its start.
  auto at = Make(h, kFilterPad, kFilterComplexRing, 32);
  auto plain = Make(h, kFilterPad, kFilterComplex);
  std::vector<ComplexSample> got(10), expected(10);
  const std::vector<ComplexSample> straight(ring.begin() + 3, ring.begin() + 13);
  EXPECT_EQ(at->FilterComplexAt(ring.data(), 10, 3, got.data(), 10), 10u);
  Apply(*plain, straight, expected);
  EXPECT_EQ(got, expected);
  // Zero padding cannot wrap; the plain type has no ring operations.
  EXPECT_EQ(at->FilterComplexAt(ring.data(), n, start, got.data(), n), 0u);
  EXPECT_EQ(plain->FilterComplexAt(ring.data(), 10, 3, got.data(), 10), 0u);
  const SampleBuffer in{const_cast<ComplexSample*>(ring.data()), 10};
  const SampleBuffer out{got.data(), 10};
  EXPECT_EQ(at->FilterComplexAtBuffers(in, 3, out), 10u);
}

}  // namespace
}  // namespace stk
