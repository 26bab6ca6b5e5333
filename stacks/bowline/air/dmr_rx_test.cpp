#include "stacks/bowline/air/dmr_rx.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "stacks/bowline/air/burst_measurement.h"
#include "stacks/bowline/air/four_fsk_modulator.h"
#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/air/receive_tables.h"
#include "stacks/bowline/air/rx_resamplers.h"
#include "stacks/bowline/air/shaping_tables.h"
#include "stacks/bowline/air/test_bursts/air_channel.h"
#include "stacks/bowline/air/test_bursts/ms_burst.h"
#include "stacks/framework/resampler.h"
#include "testing/command_output.h"

namespace bowline {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace dmr_rx_test {

using stk::ComplexSample;
using test::SlotBits;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kSlot = 1440;
// Where the first slot's sync lands in the window.
constexpr std::uint32_t kSyncAt = 66 * 10 + 59 + 99;
// Delay of the test's 13/3 interpolator (312 taps) and the 3/13 decimator
// (112 taps), their half lengths at 624000/s in 48000/s samples.
constexpr double kResamplingDelay = (311 / 2.0 + 111 / 2.0) / 13;

class RecordingTrace : public LMacTrace {
 public:
  void Text(const char* text) override { texts.emplace_back(text); }
  void Value(std::uint32_t, std::uint32_t) override {}
  std::vector<std::string> texts;
};

RxPhyConfig Config(std::uint32_t type = kSearchMsSourced, std::uint8_t two_slot = 0) {
  return {10, kReceiveFilterTaps.data(), 200, two_slot, type, 0.9f};
}

std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

SlotBits VoiceBurst(unsigned seed) { return test::MsVoiceBurst(Bytes(27, seed).data()); }
SlotBits DataBurst(unsigned seed) { return test::MsDataBurst(1, 3, Bytes(12, seed).data()); }

// The first `symbols` sync symbols sent at +-1 instead of +-3 (dibit 01 -> 00,
// 11 -> 10): a weaker sync peak.
SlotBits Weakened(SlotBits slot, unsigned symbols) {
  for (unsigned k = 0; k < symbols; ++k) slot[test::kSyncStart + 2 * k + 1] = 0;
  return slot;
}

using test::Channel;
using test::Transmit;

// Physical mode 0's road: the 48000 samples/s interpolated to 208000 in the
// test, then taken back to 48000 by the mode-0 receive decimator in
// 6240-sample slots, as the lower MAC receives them.
std::vector<ComplexSample> Through208k(const std::vector<ComplexSample>& in) {
  const std::vector<ComplexSample> fast = test::InterpolateTo208k(in);
  const stk::ResamplerStageSpec down{3, 13, 112, kRxResampler0.data()};
  std::unique_ptr<stk::Resampler> decimator(stk::Resampler::Create(stk::kResamplerComplex, &down, 1, 12672));
  decimator->SetContinuous(1);
  std::vector<ComplexSample> out;
  std::vector<ComplexSample> slot(12240);
  for (std::size_t at = 0; at + 6240 <= fast.size(); at += 6240) {
    const std::uint32_t n = decimator->ResampleComplex(fast.data() + at, 6240, slot.data(), 12240);
    out.insert(out.end(), slot.begin(), slot.begin() + n);
  }
  return out;
}

// Feeds one slot of samples; true when the window was searched.
bool Feed(dmrRx& rx, const std::vector<ComplexSample>& samples, std::size_t slot) {
  std::uint32_t count = kSlot;
  const bool searched = rx.AnalyzeBuffer(samples.data() + slot * kSlot, &count);
  EXPECT_EQ(count, kSlot);
  return searched;
}

int Level(const SlotBits& slot, unsigned symbol) {
  constexpr int kLevel[4] = {1, 3, -1, -3};
  return kLevel[2 * slot[2 * symbol] + slot[2 * symbol + 1]];
}

TEST(ReceiveTables, AreWhatTheirScriptWrites) {
  const std::string source = AIR_SOURCE_DIR;
  int status = 0;
  const std::string written =
      q4700_test::CommandOutput("/usr/bin/python3 " + source + "/tools/make_receive_tables.py", status);
  ASSERT_EQ(status, 0) << "the script needs python3 with numpy and scipy";
  EXPECT_EQ(q4700_test::GeneratedTextMismatch(written, q4700_test::FileText(source + "/receive_tables.h")), "");
}

TEST(ReceiveTables, ReceiveFilterIsTheScaledRootRaisedCosine) {
  EXPECT_NEAR(kReceiveFilterTaps[100], 0.1054648f, 1e-7);
  double sum = 0;
  for (float t : kReceiveFilterTaps) sum += t;
  EXPECT_NEAR(sum, 1.0005, 1e-4);
  // Symmetric about tap 100.
  for (unsigned i = 1; i < 100; ++i) EXPECT_FLOAT_EQ(kReceiveFilterTaps[100 - i], kReceiveFilterTaps[100 + i]) << i;
}

TEST(ReceiveTables, InterpolatorIsALowPassWhosePhasesShiftBySubSamples) {
  const double rate = 32 * kRate;
  auto gain_db = [&](double hz) {
    std::complex<double> sum;
    for (std::size_t k = 0; k < kMeasInterpolatorTaps.size(); ++k) {
      sum += static_cast<double>(kMeasInterpolatorTaps[k]) * std::polar(1.0, -2 * std::numbers::pi * hz * k / rate);
    }
    return 20 * std::log10(std::abs(sum) / 32.0);
  };
  EXPECT_NEAR(gain_db(0), 0.0, 0.01);
  EXPECT_NEAR(gain_db(6100), -3.0, 0.8);
  EXPECT_NEAR(gain_db(8400), -40.0, 4.0);
  for (unsigned p = 0; p < 32; ++p) {
    double branch = 0;
    for (unsigned k = p; k < kMeasInterpolatorTaps.size(); k += 32) branch += kMeasInterpolatorTaps[k];
    EXPECT_NEAR(branch, 1.0, 1e-5) << p;
  }
  // Phase p delays the sampling by p / 32 of a sample: a slow sine comes out
  // sampled that much later.
  const stk::ResamplerStageSpec stage{32, 32, 1536, kMeasInterpolatorTaps.data()};
  std::unique_ptr<stk::Resampler> interpolator(stk::Resampler::Create(stk::kResamplerFloat, &stage, 1, 1450));
  ASSERT_NE(interpolator, nullptr);
  interpolator->SetContinuous(0);
  std::vector<float> in(1450), out(1450);
  auto sine = [](double n) { return std::sin(2 * std::numbers::pi * 1000.0 * n / kRate); };
  for (unsigned n = 0; n < in.size(); ++n) in[n] = static_cast<float>(sine(n));
  for (unsigned phase : {8u, 16u, 31u}) {
    ASSERT_EQ(interpolator->ResampleFloatFrom(in.data(), 1450, out.data(), 1450, phase), 1450u);
    for (unsigned j = 100; j < 1350; j += 37) EXPECT_NEAR(out[j], sine(j + phase / 32.0), 2e-3) << phase << " " << j;
  }
}

TEST(ReceiveTables, ModeZeroDecimatorPassesTheChannelAndStopsItsImages) {
  const double rate = 3 * 208000.0;
  auto gain = [&](double hz) {
    std::complex<double> sum;
    for (std::size_t k = 0; k < kRxResampler0.size(); ++k) {
      sum += static_cast<double>(kRxResampler0[k]) * std::polar(1.0, -2 * std::numbers::pi * hz * k / rate);
    }
    return std::abs(sum);
  };
  EXPECT_NEAR(gain(0), 3.0, 1e-5);
  EXPECT_NEAR(20 * std::log10(gain(18900) / 3), -3.0, 0.05);
  for (double hz = 30000; hz < 104000; hz += 500) EXPECT_LT(20 * std::log10(gain(hz) / 3), -40.0) << hz;
}

TEST(ReadSoftBitBlock, TakesSyncTypesZeroToNineAndRefusesTheRest) {
  std::array<std::uint8_t, kSoftBitBlockBytes> block{};
  for (unsigned k = 1; k < block.size(); ++k) block[k] = static_cast<std::uint8_t>(k * 37);
  const struct {
    std::uint8_t type;
    bool taken;
  } kCases[] = {{0, true}, {4, true}, {9, true}, {10, false}, {0x7F, false}, {0x80, false}, {0xFF, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    block[0] = c.type;
    SoftBurst burst{};
    burst.sync_type = 77;
    EXPECT_EQ(ReadSoftBitBlock(block.data(), &burst), c.taken);
    EXPECT_EQ(burst.sync_type, c.taken ? c.type : 77u);
    if (c.taken) {
      EXPECT_EQ(burst.soft_bits[5], static_cast<std::int8_t>(block[6]));
    }
  }
}

TEST(DmrRx, FillsItsWindowBeforeSearchingAndCutsABlockToTheFreeSpace) {
  const auto samples = Transmit({VoiceBurst(1), VoiceBurst(2), VoiceBurst(3), VoiceBurst(4)}, {});
  for (std::uint8_t two_slot : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(two_slot));
    dmrRx rx(Config(kSearchMsSourced, two_slot), nullptr);
    const std::uint32_t slots = two_slot != 0 ? 2 : 3;
    for (std::uint32_t s = 0; s + 1 < slots; ++s) EXPECT_FALSE(Feed(rx, samples, s));
    // The rest of the stream is offered at once; only the free space is taken.
    std::uint32_t count = static_cast<std::uint32_t>(samples.size()) - (slots - 1) * kSlot;
    EXPECT_TRUE(rx.AnalyzeBuffer(samples.data() + (slots - 1) * kSlot, &count));
    EXPECT_EQ(count, kSlot);
    EXPECT_EQ(rx.fill_level(), slots * kSlot);
    count = 100;
    EXPECT_FALSE(rx.AnalyzeBuffer(samples.data(), &count));
    EXPECT_EQ(count, 0u);
    // Dropping keeps one slot fewer; with one slot held nothing moves.
    rx.Raw_Drop_Samples();
    EXPECT_EQ(rx.fill_level(), (slots - 1) * kSlot);
  }
  dmrRx single(Config(), nullptr);
  EXPECT_FALSE(Feed(single, samples, 0));
  single.Raw_Drop_Samples();
  EXPECT_EQ(single.fill_level(), kSlot);
}

// Mobile bursts, voice and data in turn, through the modulator, a carrier
// offset and noise: every slot's burst is found at one steady position with
// its sync type, its soft bits give the bits sent, the offset is read in Hz,
// and the capture measures the deviation, FSK error, eye and histogram.
TEST(DmrRx, ReceivesAndMeasuresMobileBurstsWithOffsetAndNoise) {
  const struct {
    double offset_hz;
    double noise_rms;
    float fsk_error_below;
    bool at_208k;
  } kCases[] = {{0.0, 0.0, 1.0f, false}, {648.0, 0.03, 5.0f, false}, {-250.0, 0.05, 6.0f, false},
                {0.0, 0.0, 1.5f, true}, {648.0, 0.03, 5.0f, true}};
  constexpr std::size_t kBursts = 6;
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.offset_hz << " Hz, noise " << c.noise_rms << (c.at_208k ? ", 208000/s" : ""));
    std::vector<SlotBits> slots;
    for (unsigned k = 0; k < kBursts + 3; ++k) slots.push_back(k % 2 == 0 ? VoiceBurst(10 + k) : DataBurst(10 + k));
    const auto sent = Transmit(slots, {c.offset_hz, c.noise_rms, 0});
    const auto samples = c.at_208k ? Through208k(sent) : sent;
    ASSERT_GE(samples.size(), (kBursts + 2) * kSlot);
    RecordingTrace trace;
    dmrRx rx(Config(), &trace);
    EXPECT_FALSE(Feed(rx, samples, 0));
    EXPECT_FALSE(Feed(rx, samples, 1));
    std::uint32_t position = 0;
    for (std::size_t k = 0; k < kBursts; ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(Feed(rx, samples, k + 2));
      ASSERT_EQ(rx.result_count(), 1u);
      static DmrMeasResults meas{};
      CBowline_Meas meter;
      meter.Raw_Init_Meas(&meas, &trace);
      meas.frame_alignment_capture_us = meas.frame_alignment_capture_symbols = NAN;
      SoftBurst burst{};
      EXPECT_FALSE(rx.Raw_MakeSoftBits(&burst, kSyncAt, &meas, 0.0f));
      EXPECT_EQ(burst.sync_type, k % 2 == 0 ? kSyncTypeMsVoice : kSyncTypeMsData);
      EXPECT_GT(std::fabs(burst.correlation_value), c.noise_rms > 0 ? 0.93f : 0.99f);
      // Slot start + 66 symbols + the chain's delay: the modulator's 6
      // symbols less a sample (its peak is tap 59) and the receive filter's
      // 99 samples.
      // The 208000/s road adds the two resampling filters' delay.
      EXPECT_NEAR(burst.sync_position + burst.correlation_fraction, kSyncAt + (c.at_208k ? kResamplingDelay : 0), 0.3);
      if (k == 0) position = burst.sync_position;
      EXPECT_EQ(burst.sync_position, position);
      EXPECT_NEAR(burst.frequency_figure_hz, c.offset_hz, 12.0);
      EXPECT_NEAR(burst.frequency_offset * 648.0f, burst.frequency_figure_hz, 1e-3);
      for (unsigned b = 0; b < 24; ++b) ASSERT_EQ(burst.soft_bits[b], 0) << b;
      unsigned errors = 0;
      for (unsigned b = 24; b < 288; ++b) errors += (burst.soft_bits[b] > 0) != (slots[k][b] == 1);
      EXPECT_EQ(errors, 0u);

      ASSERT_EQ(meas.ready, 1);
      std::uint32_t flags = 0;
      meter.MeasureDmr(&flags);
      EXPECT_EQ(flags, kMeasAlwaysValid | kMeasFrequencyErrorValid);
      EXPECT_NEAR(meas.frequency_error_hz, c.offset_hz, 12.0);
      EXPECT_NEAR(meas.deviation_hz, 1944.0, 30.0);
      EXPECT_NEAR(meas.mean_deviation_hz[0], 1944.0, 30.0);
      EXPECT_NEAR(meas.mean_deviation_hz[1], 648.0, 20.0);
      EXPECT_NEAR(meas.mean_deviation_hz[2], -648.0, 20.0);
      EXPECT_NEAR(meas.mean_deviation_hz[3], -1944.0, 30.0);
      EXPECT_LT(meas.fsk_error_pct, c.fsk_error_below);
      EXPECT_GT(meas.fsk_error_pct, 0.0f);
      EXPECT_NEAR(meas.level_db, 0.0, 0.5);
      // Eye: the two points either side of each centre sit at the symbol sent
      // (the sync word and what follows it, burst symbols 54 on).
      for (unsigned e = 0; e < kMeasEyeSymbols; ++e) {
        const double centre = (meas.eye_diagram_hz[e * 26 + 12] + meas.eye_diagram_hz[e * 26 + 13]) / 2;
        EXPECT_NEAR(centre, 648.0 * Level(slots[k], 12 + 54 + e), 100.0) << e;
      }
      // Histogram: each level's symbols within 160 Hz of its deviation.
      int per_level[4] = {};
      for (unsigned s = 12; s < 144; ++s) ++per_level[(Level(slots[k], s) + 3) / 2];
      float total = 0;
      for (float count : meas.deviation_histogram) total += count;
      EXPECT_EQ(total, 132.0f);
      for (int level = -3; level <= 3; level += 2) {
        const int centre = static_cast<int>((648.0 * level + 2400.0) * 0.124166675);
        float near = 0;
        for (int bin = centre - 20; bin <= centre + 20; ++bin) near += meas.deviation_histogram[std::clamp(bin, 0, 595)];
        EXPECT_EQ(near, static_cast<float>(per_level[(level + 3) / 2])) << level;
      }
      rx.Raw_Drop_Samples();
    }
    EXPECT_NE(std::find(trace.texts.begin(), trace.texts.end(), "Raw_MakeSoftBits() from best result."),
              trace.texts.end());
  }
}

// Two data syncs in the free-search window, one weakened: the stronger peak
// wins whichever comes first and wherever the expected position lies; of two
// of like strength the nearer, and on equal distance the first found.
TEST(DmrRx, FreeSearchChoosesTheStrongerPeakThenTheNearerThenTheFirst) {
  enum Expect { kAtFirst, kAtSecond, kMidway };
  const struct {
    const char* name;
    unsigned weak_first, weak_second;
    Expect expected;
    unsigned chosen;  // 0 the earlier candidate, 1 the later
  } kCases[] = {
      {"stronger first, weaker nearer", 0, 7, kAtSecond, 0},
      {"weaker first and nearer", 7, 0, kAtFirst, 1},
      {"like strength, second nearer", 0, 0, kAtSecond, 1},
      {"like strength, equal distance", 0, 0, kMidway, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A window starting 255 samples late holds two syncs 1440 apart in its search range.
    const auto samples = Transmit({Weakened(DataBurst(1), c.weak_first), Weakened(DataBurst(2), c.weak_second),
                                   VoiceBurst(3), VoiceBurst(4)},
                                  {0, 0, 255});
    dmrRx rx(Config(), nullptr);
    Feed(rx, samples, 0);
    Feed(rx, samples, 1);
    ASSERT_TRUE(Feed(rx, samples, 2));
    ASSERT_EQ(rx.result_count(), 2u);
    const SyncCandidate first = rx.results()[0], second = rx.results()[1];
    EXPECT_EQ(second.position - first.position, kSlot);
    EXPECT_LT(first.value, -0.9f);
    EXPECT_LT(second.value, -0.9f);
    if (c.weak_first + c.weak_second > 0) {
      EXPECT_GT(std::fabs(std::fabs(first.value) - std::fabs(second.value)), 0.05f);
    }
    const std::uint32_t expected = c.expected == kAtFirst    ? first.position
                                   : c.expected == kAtSecond ? second.position
                                                             : (first.position + second.position) / 2;
    SoftBurst burst{};
    EXPECT_TRUE(rx.Raw_MakeSoftBits(&burst, expected, nullptr, 0.0f));
    const SyncCandidate chosen = c.chosen == 0 ? first : second, other = c.chosen == 0 ? second : first;
    EXPECT_EQ(burst.sync_position, chosen.position);
    EXPECT_EQ(burst.sync_type, kSyncTypeMsData);
    // The retry decides the other candidate, then finds none left; the
    // window is not touched, so the slot drops exactly one slot of samples.
    SoftBurst retry{};
    EXPECT_TRUE(rx.GetNextBurst(&retry, expected, nullptr, 0.0f));
    EXPECT_EQ(retry.sync_position, other.position);
    EXPECT_FALSE(rx.GetNextBurst(&retry, expected, nullptr, 0.0f));
    EXPECT_EQ(rx.fill_level(), 3 * kSlot);
    rx.Raw_Drop_Samples();
    EXPECT_EQ(rx.fill_level(), 2 * kSlot);
    EXPECT_EQ(rx.result_count(), 0u);
  }
}

TEST(DmrRx, TrackedSearchLooksOnlyAroundTheExpectedPosition) {
  std::vector<SlotBits> slots;
  for (unsigned k = 0; k < 4; ++k) slots.push_back(VoiceBurst(20 + k));
  const auto samples = Transmit(slots, {});
  const struct {
    std::uint32_t position;
    std::uint32_t found;
  } kCases[] = {{kSyncAt, 1}, {kSyncAt + 300, 0}, {kSyncAt + kSlot, 1}, {4300, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.position);
    dmrRx rx(Config(), nullptr);
    rx.SetTsSearchRange(static_cast<std::int32_t>(c.position));
    Feed(rx, samples, 0);
    Feed(rx, samples, 1);
    ASSERT_TRUE(Feed(rx, samples, 2));
    EXPECT_EQ(rx.result_count(), c.found);
    // Reset keeps the search position; a new configuration searches freely.
    rx.Reset();
    EXPECT_EQ(rx.search_position(), static_cast<std::int32_t>(c.position));
    EXPECT_EQ(rx.fill_level(), 0u);
    rx.Reset(Config());
    EXPECT_EQ(rx.search_position(), -1);
  }
}

// The reverse-channel search type is not correlated: the slot is decided at
// the expected position with the caller's offset and no sync type, and the
// capture, even far down the window, stops at the samples held.
TEST(DmrRx, WithoutCandidatesDecidesAtTheExpectedPositionAndClampsTheCapture) {
  std::vector<SlotBits> slots;
  for (unsigned k = 0; k < 3; ++k) slots.push_back(VoiceBurst(30 + k));
  const auto samples = Transmit(slots, {648.0, 0, 0});
  dmrRx rx(Config(kSearchMsReverseChannel), nullptr);
  Feed(rx, samples, 0);
  Feed(rx, samples, 1);
  ASSERT_TRUE(Feed(rx, samples, 2));
  EXPECT_EQ(rx.result_count(), 0u);
  static DmrMeasResults meas{};
  SoftBurst burst{};
  EXPECT_FALSE(rx.Raw_MakeSoftBits(&burst, kSyncAt, &meas, 1.0f));
  EXPECT_EQ(burst.sync_type, kNoSync);
  EXPECT_EQ(burst.sync_position, kSyncAt);
  EXPECT_EQ(burst.frequency_offset, 1.0f);
  EXPECT_EQ(burst.frequency_figure_hz, 648.0f);
  unsigned errors = 0;
  for (unsigned b = 24; b < 288; ++b) errors += (burst.soft_bits[b] > 0) != (slots[0][b] == 1);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(meas.ready, 1);

  // Near the end of the window the decision fails, and the capture copies
  // what the window holds and zeros the rest.
  meas = DmrMeasResults{};
  std::fill(std::begin(meas.captured_deviation), std::end(meas.captured_deviation), 9.0f);
  const std::uint32_t expected = 4319;
  EXPECT_FALSE(rx.Raw_Decide_Symbols(&burst, nullptr, expected, &meas, 0.0f));
  EXPECT_EQ(meas.ready, 1);
  const std::uint32_t filtered_start = expected - 100 - 600 + 100;
  const std::uint32_t held = rx.fill_level() - filtered_start;
  EXPECT_EQ(meas.captured_deviation[held - 1], rx.filtered()[rx.fill_level() - 1]);
  for (std::uint32_t k = held; k < kMeasCaptureSamples; ++k) ASSERT_EQ(meas.captured_deviation[k], 0.0f) << k;
  // Beyond the samples held nothing is decided or captured.
  meas.ready = 0;
  EXPECT_FALSE(rx.Raw_Decide_Symbols(&burst, nullptr, rx.fill_level() + 541, &meas, 0.0f));
  EXPECT_EQ(meas.ready, 0);
}

}  // namespace dmr_rx_test
}  // namespace
}  // namespace bowline
