#include "stacks/framework/fm_modem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "stacks/framework/dsp_exports.h"

namespace stk {
namespace {

struct Deleter {
  void operator()(IFilter* f) const { DeleteFilter(f); }
  void operator()(IFmModulator* m) const { DeleteFmModulator(m); }
  void operator()(IFmDemodulator* d) const { DeleteFmDemodulator(d); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

std::vector<ComplexSample> Tone(std::size_t n, double step, double start = 0.0) {
  std::vector<ComplexSample> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {static_cast<float>(std::cos(start + step * static_cast<double>(i))),
              static_cast<float>(std::sin(start + step * static_cast<double>(i)))};
  }
  return out;
}

TEST(FmDemodulator, ToneAtAnEighthOfTheRateGivesLOverFourDeviations) {
  constexpr std::uint32_t kL = 10;
  constexpr float kDeviation = 0.25f;
  Owned<IFmDemodulator> demod(NewFmDemodulator(kDeviation, kL, nullptr));
  const std::vector<ComplexSample> tone = Tone(64, M_PI / 4);
  std::vector<float> out(64);
  ASSERT_EQ(demod->DemodulateAll(tone.data(), 64, out.data(), 64), 64u);
  EXPECT_EQ(out[0], 0.0f);  // the first sample against the stored (1, 0)
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_NEAR(out[i], kL / (4 * kDeviation), 1e-4) << i;
  }
  // The previous sample carries into the next block.
  std::vector<ComplexSample> next = Tone(4, M_PI / 4, 64 * M_PI / 4);
  ASSERT_EQ(demod->DemodulateAll(next.data(), 4, out.data(), 4), 4u);
  EXPECT_NEAR(out[0], kL / (4 * kDeviation), 1e-4);
}

TEST(FmDemodulator, PhaseStepsFoldIntoAQuarterTurn) {
  // Gain 4 / pi: an eighth of a turn gives 1.
  Owned<IFmDemodulator> demod(NewFmDemodulator(1.0f, 4, nullptr));
  struct Case {
    const char* name;
    ComplexSample next;
    float expected;
  };
  // From (1, 0): a quarter turn has a dot product of 0 and gives 0; three
  // eighths of a turn fold back to minus one eighth.
  const float r = static_cast<float>(M_SQRT1_2);
  const Case cases[] = {{"quarter turn", {0.0f, 1.0f}, 0.0f},
                        {"three eighths", {-r, r}, -1.0f},
                        {"minus one eighth", {r, -r}, -1.0f}};
  for (const Case& c : cases) {
    demod->ResetState();
    float out = 5.0f;
    ASSERT_EQ(demod->DemodulateAll(&c.next, 1, &out, 1), 1u);
    EXPECT_NEAR(out, c.expected, 1e-5) << c.name;
  }
}

TEST(FmDemodulator, RingReadsWrapStopAtTheEndAndNeverPassTheCount) {
  Owned<IFmDemodulator> demod(NewFmDemodulator(1.0f, 4, nullptr));
  const std::vector<ComplexSample> ring = Tone(8, 0.1);
  std::vector<float> out(10, -5.0f);
  // Start at the last sample, continue at 0, stop before index 3.
  EXPECT_EQ(demod->DemodulateRange(ring.data(), 8, 7, 3, out.data(), 10), 4u);
  const double gain = 4 / M_PI;
  EXPECT_NEAR(out[1], -0.7 * gain, 1e-5);  // sample 7 to sample 0
  EXPECT_NEAR(out[2], 0.1 * gain, 1e-5);
  EXPECT_EQ(out[4], -5.0f);
  // end == size reads a plain array to its end.
  EXPECT_EQ(demod->DemodulateRange(ring.data(), 8, 5, 8, out.data(), 10), 3u);
  // The count bounds the outputs; a count of 0 writes nothing.
  EXPECT_EQ(demod->DemodulateRange(ring.data(), 8, 0, 8, out.data(), 2), 2u);
  out.assign(10, -5.0f);
  EXPECT_EQ(demod->DemodulateRange(ring.data(), 8, 0, 8, out.data(), 0), 0u);
  EXPECT_EQ(out[0], -5.0f);
}

TEST(FmDemodulator, SmoothDecideBitsAndMeanOffset) {
  Owned<IFmDemodulator> demod(NewFmDemodulator(1.0f, 3, nullptr));
  const std::vector<float> in = {1, 2, 3, 4, 5, 6};
  std::vector<float> out(6, -1.0f);
  EXPECT_EQ(demod->Smooth(in.data(), 6, out.data(), 6), 6u);
  EXPECT_EQ(out, (std::vector<float>{1, 3, 6, 9, 12, 15}));
  out.assign(6, -1.0f);
  EXPECT_EQ(demod->Smooth(in.data(), 6, out.data(), 4), 4u);
  EXPECT_EQ(out[4], -1.0f);

  // Symbols every 3 samples from sample 1: v = 0, 3, -2, 0.5 (offset 1).
  const std::vector<float> values = {9, 1, 9, 9, 4, 9, 9, -1, 9, 9, 1.5f, 9, 9, 9};
  std::int8_t bits[8] = {};
  EXPECT_EQ(demod->DecideBits(values.data(), 14, 1.0f, 1, bits, 8), 8u);
  const std::int8_t expected[8] = {0, -127, -127, 127, 127, 0, -63, -127};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bits[i], expected[i]) << i;
  std::int8_t untouched[2] = {5, 5};
  EXPECT_EQ(demod->DecideBits(values.data(), 14, 0.0f, 1, untouched, 1), 1u);
  EXPECT_EQ(untouched[0], 5);
  EXPECT_EQ(demod->DecideBits(values.data(), 13, 0.0f, 1, bits, 8), 0u);  // 3 x 4 + 1 >= 13

  const float reference[2] = {1.0f, -2.0f};
  // (1 - 1 + 4 - (-2)) / 2 = 3; inverted: (1 + 1 + 4 - 2) / 2 = 2.
  EXPECT_FLOAT_EQ(demod->MeanOffset(values.data(), 13, reference, 2, 1, 0), 3.0f);
  EXPECT_FLOAT_EQ(demod->MeanOffset(values.data(), 13, reference, 2, 1, 1), 2.0f);
  EXPECT_EQ(demod->MeanOffset(values.data(), 7, reference, 2, 1, 0), 0.0f);
}

// A modulator whose filter passes the symbols through unchanged (one tap,
// continuous), so its output is the integrated level.
struct ModulatorFixture {
  explicit ModulatorFixture(std::vector<std::uint32_t> levels, std::uint32_t capacity = 64) {
    const float one = 1.0f;
    filter.reset(NewFilter(&one, 1, kFilterContinuous, 0, kFilterReal));
    // Level i x 2 / 1 / 2 = level i; 8 samples per turn at level 1.
    modulator.reset(NewFmModulator(2, static_cast<std::uint32_t>(levels.size()), 1.0f,
                                   levels.data(), 8, capacity, filter.get()));
  }
  Owned<IFilter> filter;
  Owned<IFmModulator> modulator;
};

TEST(FmModulator, PhaseContinuesAcrossCallsAndZeroLevelsHoldThePhasor) {
  ModulatorFixture one_call({0, 1, 2, 3});
  ModulatorFixture two_calls({0, 1, 2, 3});
  const std::vector<std::uint8_t> bits = {0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  std::vector<ComplexSample> whole(6), first(3), second(3);
  ASSERT_EQ(one_call.modulator->Modulate(bits.data(), 12, whole.data(), 6), 6u);
  ASSERT_EQ(two_calls.modulator->Modulate(bits.data(), 6, first.data(), 3), 3u);
  ASSERT_EQ(two_calls.modulator->Modulate(bits.data() + 6, 6, second.data(), 3), 3u);
  first.insert(first.end(), second.begin(), second.end());
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(first[i].i, whole[i].i, 1e-6);
    EXPECT_NEAR(first[i].q, whole[i].q, 1e-6);
  }
  // Bits 01 name level 1: an eighth of a turn per symbol.
  EXPECT_NEAR(whole[0].i, std::cos(M_PI / 4), 1e-6);
  EXPECT_NEAR(whole[0].q, std::sin(M_PI / 4), 1e-6);

  ModulatorFixture zeros({0, 0, 0, 0});
  std::vector<ComplexSample> still(6);
  ASSERT_EQ(zeros.modulator->Modulate(bits.data(), 12, still.data(), 6), 6u);
  for (const ComplexSample& s : still) EXPECT_EQ(s, (ComplexSample{1.0f, 0.0f}));
}

TEST(FmModulator, OutputStopsAtTheCapacityAndAtWhatTheFilterMade) {
  const std::vector<std::uint8_t> bits(40, 1);
  const ComplexSample mark{-7.0f, -7.0f};
  // Capacity of the caller's array.
  ModulatorFixture fixture({0, 1, 2, 3});
  std::vector<ComplexSample> out(20, mark);
  EXPECT_EQ(fixture.modulator->Modulate(bits.data(), 40, out.data(), 5), 5u);
  EXPECT_EQ(out[5], mark);
  // The object's own buffers: made for 8 symbols.
  ModulatorFixture small({0, 1, 2, 3}, 16);
  out.assign(20, mark);
  EXPECT_EQ(small.modulator->Modulate(bits.data(), 40, out.data(), 20), 8u);
  EXPECT_EQ(out[8], mark);
  // A filter that makes nothing for a short block passes nothing on.
  const std::vector<float> taps = {0.25f, 0.5f, 0.25f};
  Owned<IFilter> filter(NewFilter(taps.data(), 3, kFilterContinuous, 0, kFilterReal));
  const std::uint32_t levels[4] = {0, 1, 2, 3};
  Owned<IFmModulator> modulator(NewFmModulator(2, 4, 1.0f, levels, 8, 64, filter.get()));
  ASSERT_EQ(modulator->Modulate(bits.data(), 20, out.data(), 20), 10u);
  out.assign(20, mark);
  EXPECT_EQ(modulator->Modulate(bits.data(), 4, out.data(), 20), 0u);
  EXPECT_EQ(out[0], mark);
  // A bit pair naming a level the table lacks takes the closing zero.
  ModulatorFixture two_levels({1, 1});
  out.assign(20, mark);
  ASSERT_EQ(two_levels.modulator->Modulate(bits.data(), 2, out.data(), 1), 1u);
  EXPECT_EQ(out[0], (ComplexSample{1.0f, 0.0f}));
}

}  // namespace
}  // namespace stk
