#include "stacks/framework/resampler.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "stacks/framework/dsp_exports.h"
#include "stacks/framework/dsp_reference.h"

namespace stk {
namespace {

using testing::DspReference;
using testing::ExpectMatches;

struct ResamplerDeleter {
  void operator()(IResampler* r) const { DeleteResampler(r); }
};
using ResamplerPtr = std::unique_ptr<IResampler, ResamplerDeleter>;

ResamplerPtr MakeFloat(std::vector<ResamplerStageSpec> stages, std::uint32_t max_input = 512) {
  return ResamplerPtr(
      NewFloatResampler(stages.data(), static_cast<std::uint32_t>(stages.size()), max_input));
}
ResamplerPtr MakeComplex(std::vector<ResamplerStageSpec> stages, std::uint32_t max_input = 512) {
  return ResamplerPtr(NewResampler(stages.data(), static_cast<std::uint32_t>(stages.size()), max_input));
}

std::uint32_t Feed(IResampler& r, const float* in, std::uint32_t n, std::vector<float>& out) {
  return r.ResampleFloat(in, n, out.data(), static_cast<std::uint32_t>(out.size()));
}
std::uint32_t Feed(IResampler& r, const ComplexSample* in, std::uint32_t n,
                  std::vector<ComplexSample>& out) {
  return r.ResampleComplex(in, n, out.data(), static_cast<std::uint32_t>(out.size()));
}

// A fresh continuous stage fed in uneven blocks, in blocks of one length (a
// steady stream, whose calls may start where the last did) and in a cycle of
// lengths (whose calls start on the places of calls before the last, with a
// block of their length, or on other places with a block of the same
// length), equals scipy's upfirdn over the whole signal, output for output.
template <class T>
void CheckStageAgainstUpfirdn(const std::vector<T>& x, std::int32_t up, std::uint32_t down,
                              const std::vector<float>& h) {
  SCOPED_TRACE("up " + std::to_string(up) + " down " + std::to_string(down));
  const ResamplerStageSpec spec{up, down, static_cast<std::uint32_t>(h.size()), h.data()};
  const auto reference = DspReference().Run(
      "upfirdn", h, x, std::to_string(up < 2 ? 1 : up) + " " + std::to_string(down));
  for (const std::vector<std::uint32_t>& blocks : {std::vector<std::uint32_t>{37, 1, 100, 62},
                                                    std::vector<std::uint32_t>{40, 40, 40, 40, 40},
                                                    std::vector<std::uint32_t>{33, 34, 33, 33, 34, 33}}) {
    SCOPED_TRACE("first block " + std::to_string(blocks[0]));
    ResamplerPtr r = std::is_same_v<T, float> ? MakeFloat({spec}) : MakeComplex({spec});
    ASSERT_NE(r, nullptr);
    std::vector<T> all;
    std::size_t done = 0;
    for (std::uint32_t block : blocks) {
      std::vector<T> out(400);
      const std::uint32_t got = Feed(*r, x.data() + done, block, out);
      out.resize(got);
      all.insert(all.end(), out.begin(), out.end());
      done += block;
    }
    ASSERT_EQ(done, x.size());
    // Every output whose input has arrived (upfirdn also runs out the tail).
    EXPECT_EQ(all.size(), (x.size() * (up < 2 ? 1 : up) + down - 1) / down);
    ExpectMatches(all, reference);
  }
}

TEST(Resampler, StagesMatchScipyUpfirdn) {
  const std::vector<float> x = testing::RandomFloats(200, 11);
  const std::vector<ComplexSample> cx = testing::RandomComplex(200, 12);
  CheckStageAgainstUpfirdn(x, 3, 10, testing::RandomFloats(31, 13));
  CheckStageAgainstUpfirdn(cx, 3, 10, testing::RandomFloats(31, 13));
  CheckStageAgainstUpfirdn(cx, 4, 3, testing::RandomFloats(16, 14));
  // Decimators take their filter as symmetric.
  CheckStageAgainstUpfirdn(x, 1, 2, testing::SymmetricTaps(5, 15));
  CheckStageAgainstUpfirdn(cx, 0, 3, testing::SymmetricTaps(8, 16));
}

TEST(Resampler, CascadeEqualsItsStagesInTurn) {
  const std::vector<float> h1 = testing::SymmetricTaps(9, 21);
  const std::vector<float> h2 = testing::RandomFloats(24, 22);
  const ResamplerStageSpec first{1, 2, 9, h1.data()};
  const ResamplerStageSpec second{3, 4, 24, h2.data()};
  ResamplerPtr cascade = MakeComplex({first, second}, 128);
  ResamplerPtr one = MakeComplex({first}, 128);
  ResamplerPtr two = MakeComplex({second}, 128);
  const std::vector<ComplexSample> x = testing::RandomComplex(384, 23);
  for (std::size_t block = 0; block < 3; ++block) {
    std::vector<ComplexSample> got(200), middle(200), expected(200);
    const std::uint32_t n = Feed(*cascade, x.data() + 128 * block, 128, got);
    const std::uint32_t m = Feed(*one, x.data() + 128 * block, 128, middle);
    ASSERT_EQ(n, Feed(*two, middle.data(), m, expected));
    got.resize(n);
    expected.resize(n);
    EXPECT_EQ(got, expected);
  }
}

TEST(Resampler, BlockModeStartsOnTheGivenPhaseOnlyForOneStage) {
  const std::vector<float> h = testing::RandomFloats(30, 31);  // L 3: P = 10
  const std::vector<float> x = testing::RandomFloats(40, 32);
  ResamplerPtr r = MakeFloat({{3, 10, 30, h.data()}});
  r->SetContinuous(0);
  std::vector<float> out(40);
  ASSERT_GT(r->ResampleFloatFrom(x.data(), 40, out.data(), 40, 2), 0u);
  // First window starts at P div 2 = 5 of the zero-prefixed block: block
  // samples 0..5 under row 2, entry k = coefficient 3 (9 - k) + 2.
  // The same output by the definition: x padded with P-1 zeros in front.
  float direct = 0.0f;
  for (int k = 0; k < 10; ++k) {
    const int i = 5 + k - 9;  // block index of window sample k
    if (i >= 0) direct += h[3 * (9 - k) + 2] * x[i];
  }
  EXPECT_FLOAT_EQ(out[0], direct);
  // Identical calls give identical outputs in block mode.
  std::vector<float> again(40);
  r->ResampleFloatFrom(x.data(), 40, again.data(), 40, 2);
  EXPECT_EQ(out, again);
  // With phase 0 the first output differs.
  r->ResampleFloatFrom(x.data(), 40, again.data(), 40, 0);
  EXPECT_NE(out[0], again[0]);

  // Through a two-stage cascade the phase has no effect.
  const std::vector<float> d = testing::SymmetricTaps(5, 33);
  ResamplerPtr cascade = MakeFloat({{1, 1, 5, d.data()}, {3, 10, 30, h.data()}});
  cascade->SetContinuous(0);
  std::vector<float> a(40), b(40);
  const std::uint32_t na = cascade->ResampleFloatFrom(x.data(), 40, a.data(), 40, 2);
  EXPECT_EQ(cascade->ResampleFloatFrom(x.data(), 40, b.data(), 40, 0), na);
  EXPECT_EQ(a, b);
}

// Selected outputs carry the whole call's bits at their places and leave
// the rest of the output alone, for an interpolate-and-decimate stage in
// block mode (as the burst measurement's realignment runs), a decimator
// carrying its history, and the last stage of a cascade; the count and the
// state the next call starts from are the whole call's.
TEST(Resampler, SelectedOutputsEqualTheWholeCallsAndLeaveTheRest) {
  const std::vector<float> h = testing::RandomFloats(96, 51);  // L 32: P = 3
  const std::vector<float> d = testing::SymmetricTaps(7, 52);
  const std::vector<float> x = testing::RandomFloats(300, 53);
  // Out of range, repeated and descending indices are passed over.
  const std::vector<std::uint32_t> wanted = {0, 3, 3, 2, 40, 41, 97, 298, 299, 5000};
  struct Case {
    const char* name;
    std::vector<ResamplerStageSpec> stages;
    bool continuous;
  };
  const Case cases[] = {
      {"fractional delay, block mode", {{32, 32, 96, h.data()}}, false},
      {"decimator, continuous", {{1, 1, 7, d.data()}}, true},
      {"cascade, continuous", {{1, 1, 7, d.data()}, {32, 32, 96, h.data()}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = std::unique_ptr<Resampler>(Resampler::Create(kResamplerFloat, c.stages.data(),
                                                              static_cast<std::uint32_t>(c.stages.size()), 300));
    auto part = std::unique_ptr<Resampler>(Resampler::Create(kResamplerFloat, c.stages.data(),
                                                             static_cast<std::uint32_t>(c.stages.size()), 300));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(part, nullptr);
    whole->SetContinuous(c.continuous ? 1 : 0);
    part->SetContinuous(c.continuous ? 1 : 0);
    for (std::uint32_t block = 0; block < 2; ++block) {  // the second call starts from the first's state
      std::vector<float> expected(400, -7.0f), got(400, -7.0f);
      const std::uint32_t n = whole->ResampleFloatFrom(x.data(), 300, expected.data(), 400, 9);
      ASSERT_EQ(part->ResampleFloatAt(x.data(), 300, got.data(), 400, 9, wanted.data(),
                                      static_cast<std::uint32_t>(wanted.size())),
                n);
      ASSERT_GT(n, 299u);
      for (std::uint32_t i = 0; i < 400; ++i) {
        const bool chosen = i == 0 || i == 3 || i == 40 || i == 41 || i == 97 || i == 298 || i == 299;
        if (chosen) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expected[i])) << i;
        } else {
          EXPECT_EQ(got[i], -7.0f) << i;
        }
      }
    }
  }
  // A complex resampler selects nothing.
  const std::vector<ResamplerStageSpec> one = {{32, 32, 96, h.data()}};
  auto complex = std::unique_ptr<Resampler>(Resampler::Create(kResamplerComplex, one.data(), 1, 300));
  std::vector<float> out(400);
  EXPECT_EQ(complex->ResampleFloatAt(x.data(), 300, out.data(), 400, 0, wanted.data(), 2), 0u);
}

// In block mode a call whose output overwrites its own block gives the
// outputs of a call into a separate buffer (the stage reads the block in
// place otherwise), the windows past the block's end included.
TEST(Resampler, BlockModeOutputOverTheInputGivesTheSameSamples) {
  const std::vector<float> h = testing::RandomFloats(40, 51);
  const std::vector<ComplexSample> x = testing::RandomComplex(300, 52);
  ResamplerPtr apart = MakeComplex({{3, 2, 40, h.data()}});
  ResamplerPtr over = MakeComplex({{3, 2, 40, h.data()}});
  apart->SetContinuous(0);
  over->SetContinuous(0);
  for (const std::uint32_t n : {120u, 120u, 7u}) {
    SCOPED_TRACE("block of " + std::to_string(n));
    std::vector<ComplexSample> out(500);
    std::vector<ComplexSample> io(x.begin(), x.end());
    io.resize(500);
    const std::uint32_t want = Feed(*apart, io.data(), n, out);
    ASSERT_EQ(over->ResampleComplex(io.data(), n, io.data(), 500), want);
    for (std::uint32_t k = 0; k < want; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(io[k]), std::bit_cast<std::uint64_t>(out[k])) << "output " << k;
    }
  }
}

TEST(Resampler, StateKindAndCapacityRules) {
  const std::vector<float> h = testing::SymmetricTaps(5, 41);
  const std::vector<float> x = testing::RandomFloats(20, 42);
  // A decimator resumes at its stored offset: newest samples 0, 2, ... of the
  // first block, then 1, 3, ... of a block of odd length.
  ResamplerPtr r = MakeFloat({{1, 2, 5, h.data()}});
  std::vector<float> out(20), again(20);
  EXPECT_EQ(Feed(*r, x.data(), 7, out), 4u);  // 0, 2, 4, 6
  EXPECT_EQ(Feed(*r, x.data(), 7, out), 3u);  // 1, 3, 5
  EXPECT_EQ(Feed(*r, x.data(), 7, out), 4u);
  // ResetState clears the history, not the position (1 after these blocks):
  // the next block gives the windows ending at 1, 3, 5 over zero history.
  r->ResetState();
  EXPECT_EQ(Feed(*r, x.data(), 7, out), 3u);
  EXPECT_FLOAT_EQ(out[0], h[0] * x[1] + h[1] * x[0]);

  // Continuous calls carry history; block mode does not.
  ResamplerPtr c = MakeFloat({{1, 2, 5, h.data()}});
  Feed(*c, x.data(), 8, out);
  Feed(*c, x.data(), 8, again);
  EXPECT_NE(out, again);
  c->SetContinuous(0);
  Feed(*c, x.data(), 8, out);
  Feed(*c, x.data(), 8, again);
  EXPECT_EQ(out, again);

  // Outputs beyond the caller's capacity are not written.
  std::vector<float> small(3, -9.0f);
  ResamplerPtr cut = MakeFloat({{1, 2, 5, h.data()}});
  EXPECT_EQ(cut->ResampleFloat(x.data(), 20, small.data(), 2), 2u);
  EXPECT_EQ(small[2], -9.0f);

  // Wrong kind, empty block, malformed stages, null.
  ResamplerPtr complex = MakeComplex({{1, 2, 5, h.data()}});
  EXPECT_EQ(Feed(*complex, x.data(), 8, out), 0u);
  EXPECT_EQ(Feed(*r, x.data(), 0, out), 0u);
  EXPECT_EQ(MakeFloat({{1, 0, 5, h.data()}}), nullptr);
  EXPECT_EQ(MakeFloat({{3, 2, 5, nullptr}}), nullptr);
  EXPECT_EQ(MakeFloat({}), nullptr);
  DeleteResampler(nullptr);
}

}  // namespace
}  // namespace stk
