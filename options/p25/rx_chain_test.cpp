#include "options/p25/rx_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "options/p25/rx_cqpsk.h"
#include "options/p25/rx_test_signal.h"

namespace p25 {
namespace {

using p25_test::C4fmSignal;
using p25_test::RandomSymbols;
using p25_test::Carrier;

// A receiver record as the signal service's attach leaves it, with this
// process's work buffers.
class RxChain : public ::testing::Test {
 protected:
  void SetUp() override {
    Rx_FillSyncReference(*rx_);
    Rx_ResetState(*rx_);
  }

  // Feeds the pairs in receive blocks of 5120; returns the decided bits.
  std::vector<std::uint8_t> Feed(const std::vector<IqPair>& pairs, std::uint32_t flags = 0,
                                 std::size_t begin = 0, std::size_t end = SIZE_MAX) {
    std::vector<std::uint8_t> bits;
    end = std::min(end, pairs.size());
    for (std::size_t at = begin; at < end; at += opt::kRxBlockPairs) {
      const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(opt::kRxBlockPairs, end - at));
      const std::uint32_t n = Rx_ResampleBlock(*rx_, *work_, pairs.data() + at, count);
      const std::uint32_t got = Rx_ProcessBlock(*rx_, *work_, flags, n);
      bits.insert(bits.end(), work_->bits, work_->bits + got);
    }
    return bits;
  }

  std::unique_ptr<P25RxShared> rx_ = std::make_unique<P25RxShared>();
  std::unique_ptr<RxBlockWork> work_ = std::make_unique<RxBlockWork>();
};

TEST_F(RxChain, SteadyCarrierReadsItsFrequencyWhileTheFitFails) {
  Feed(Carrier(static_cast<std::size_t>(1.5 * p25_test::kInputRate), 1000.0));
  const std::uint32_t a = rx_->average_index;
  for (std::uint32_t back : {20u, 500u, 1500u}) {
    SCOPED_TRACE(back);
    EXPECT_NEAR(rx_->frequency[(a - back) & kRingMask], 1000.0, 0.5);
  }
  // The offset low-pass settles to its DC gain (0.9886) times the offset.
  EXPECT_NEAR(rx_->offset.track_hz, 988.6, 2.0);
  EXPECT_NEAR(rx_->rf.power_db, 20 * std::log10(8000.0), 0.05);
  // One symbol value throughout: the line fit fails.
  EXPECT_TRUE(std::isnan(rx_->rf.deviation_hz));
  EXPECT_EQ(rx_->rf.fsk_error_percent, 100.0);
  EXPECT_EQ(rx_->rf.carrier_offset_hz, 0.0) << "a failed fit keeps the carrier offset";
}

TEST_F(RxChain, C4fmSignalMeasuresAsItWasMade) {
  const auto symbols = RandomSymbols(14400, 7);  // 3 s
  rx_->rate.rearm = 1;
  p25_test::Extremes made;
  Feed(C4fmSignal(symbols, 500.0, 8000.0, &made));
  EXPECT_NEAR(rx_->rf.deviation_hz, 1800.0, 18.0);
  EXPECT_LT(rx_->rf.fsk_error_percent, 2.0);
  EXPECT_NEAR(rx_->rf.carrier_offset_hz, 500.0, 5.0);
  EXPECT_NEAR(rx_->rate.result, 0.0f, 1000.0f) << "symbol-rate error within 1 Hz (result in mHz)";
  // Peaks of the low-passed deviation of the last 0.2 s, the carrier offset
  // taken off: at most the signal's own extremes, and not far below them.
  std::printf("made %.1f %.1f Hz, peaks %.4f %.4f kHz\n", made.max_hz, made.min_hz,
              rx_->rf.peak_positive_khz, rx_->rf.peak_negative_khz);
  EXPECT_LT(rx_->rf.peak_positive_khz, made.max_hz * 0.001 * 1.02);
  EXPECT_GT(rx_->rf.peak_positive_khz, made.max_hz * 0.001 * 0.8);
  EXPECT_GT(rx_->rf.peak_negative_khz, made.min_hz * 0.001 * 1.02);
  EXPECT_LT(rx_->rf.peak_negative_khz, made.min_hz * 0.001 * 0.8);
  // The symbol rings hold the symbols' values.
  const std::uint32_t w = rx_->symbol_write;
  for (std::uint32_t back = 1; back <= 100; ++back) {
    const float v = rx_->symbol_values[(w - back) & kSymbolRingMask];
    EXPECT_NEAR(std::fabs(v), std::fabs(v) > 1200 ? 1800.0f : 600.0f, 60.0f) << back;
  }
}

TEST_F(RxChain, ResultsRenewEvery12480SamplesAndPeaksEvery12481) {
  std::vector<double> i(kMeasurePeriod, 100.0), q(kMeasurePeriod, 0.0);
  Rx_MeasurePower(*rx_, i.data(), q.data(), kMeasurePeriod - 1);
  EXPECT_EQ(rx_->rf.power_db, 0.0);
  Rx_MeasurePower(*rx_, i.data(), q.data(), 1);
  EXPECT_NEAR(rx_->rf.power_db, 40.0, 1e-9);

  // A steady 1000 Hz: the first period holds the low-pass's step response,
  // the second the settled value, less the last fitted offset of 200 Hz.
  std::fill(std::begin(rx_->frequency), std::end(rx_->frequency), 1000.0);
  Rx_PeakDeviation(*rx_, kMeasurePeriod);
  EXPECT_EQ(rx_->rf.peak_positive_khz, 0.0);
  Rx_PeakDeviation(*rx_, 1);
  EXPECT_GT(rx_->rf.peak_positive_khz, 1.0) << "the step's overshoot";
  rx_->rf.carrier_offset_hz = 200.0;
  Rx_PeakDeviation(*rx_, kMeasurePeriod);
  EXPECT_GT(rx_->rf.peak_positive_khz, 1.0);
  Rx_PeakDeviation(*rx_, 1);
  EXPECT_NEAR(rx_->rf.peak_positive_khz, 0.8, 1e-6) << "offset taken off, in kHz";
  EXPECT_NEAR(rx_->rf.peak_negative_khz, -0.2, 1e-6) << "the minimum restarts at 0";

  // The symbol-timing fit: 80 runs in 80 x 12480 samples of 1536-sample blocks.
  int runs = 0;
  for (int block = 0; block < 650; ++block) runs += Rx_TimingTick(*rx_, 1536).ran ? 1 : 0;
  EXPECT_EQ(runs, 80);
}

TEST_F(RxChain, BitErrorRateIsZeroOnTheReferenceAndCountsFlippedSymbols) {
  const auto pattern = RandomSymbols(1000, 11);  // 4000-bit BER blocks
  struct Case {
    const char* name;
    bool flip;
    double percent;
  } cases[] = {{"clean", false, 0.0}, {"one sign flipped per repetition", true, 100.0 / 2000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<std::int8_t> sent;
    for (int r = 0; r < 16; ++r) {
      sent.insert(sent.end(), pattern.begin(), pattern.end());
      if (c.flip) sent[sent.size() - 1000 + 100] = static_cast<std::int8_t>(-pattern[100]);
    }
    const auto signal = C4fmSignal(sent, -300.0);
    const std::size_t warm_up = 5 * opt::kRxBlockPairs * 10;  // 1.2 s for the timing to settle
    Feed(signal, 0, 0, warm_up);
    opt::Ber_SetReference(rx_->ber, pattern.data(), static_cast<std::uint32_t>(pattern.size()), 0);
    rx_->ber.enabled = 1;
    Feed(signal, 0, warm_up);
    double bits = 0;
    for (double b : rx_->ber.ring_bits) bits += b;
    EXPECT_GE(bits, 4 * 4000.0);
    EXPECT_NEAR(opt::Ber_Percent(rx_->ber), c.percent, 1e-9);
  }
}

TEST(RxSlice, ThresholdsBetweenTheFourSymbols) {
  const struct {
    double value;
    int symbol;
  } cases[] = {{0.0, 1},     {1200.0, 1}, {1200.5, 3}, {-1200.0, -1}, {-1200.5, -3},
               {-0.001, -1}, {1800.0, 3}, {-600.0, -1}, {600.0, 1}};
  for (const auto& c : cases) EXPECT_EQ(Rx_Slice(c.value), c.symbol) << c.value;
}

TEST_F(RxChain, SliceBySyncLocksOnTheFrameSync) {
  // Trunk mode outside a call: the control channel is sliced by its sync.
  std::vector<std::uint8_t> frames;
  for (int k = 0; k < 12; ++k) {
    const auto frame = p25_test::FrameBits(0x2A5, 7, 360);
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  const auto bits = Feed(C4fmSignal(p25_test::SymbolsOfBits(frames), 400.0), kFlagControlSlicing);
  EXPECT_LT(work_->sync.decision_error, 200.0) << "locked";
  // Every sync after the lock comes out whole, with the NAC and DUID after it.
  std::vector<std::uint8_t> sync_and_nid;
  p25_test::AppendBits(sync_and_nid, p25_test::kSync, 48);
  p25_test::AppendBits(sync_and_nid, (0x2A5 << 4) | 7, 16);
  int found = 0;
  for (std::size_t k = 0; k + sync_and_nid.size() <= bits.size(); ++k) {
    if (std::equal(sync_and_nid.begin(), sync_and_nid.end(), bits.begin() + k)) ++found;
  }
  EXPECT_GE(found, 9);
}

TEST(RxCqpsk, CleanDqpskPointsGiveAFigureNearZero) {
  auto rx = std::make_unique<P25RxShared>();
  auto st = std::make_unique<CqpskState>();
  std::mt19937 rng(3);
  constexpr double kSteps[4] = {std::numbers::pi / 4, 3 * std::numbers::pi / 4,
                                -std::numbers::pi / 4, -3 * std::numbers::pi / 4};
  std::vector<double> i(1536), q(1536);
  double phase = 0.0;
  double figure = 0.0;
  for (int block = 0; block < 3; ++block) {
    for (std::size_t s = 0; s < i.size(); ++s) {
      if (s % 13 == 0) phase += kSteps[rng() % 4];
      i[s] = 5000 * std::cos(phase);
      q[s] = 5000 * std::sin(phase);
    }
    figure = Rx_CqpskAnalyse(*st, *rx, i.data(), q.data(), 1536, 0.0);
  }
  EXPECT_EQ(rx->constellation_new, 1536u);
  EXPECT_LT(figure, 0.1);
  EXPECT_GT(figure, 0.0) << "three blocks of the 100 contributed";
  // The points lie on the unit circle at multiples of pi/4.
  const std::uint32_t p = rx->constellation_phase;
  for (std::uint32_t s = p; s < 1536; s += 13) {
    const double angle = std::atan2(rx->constellation_q[s], rx->constellation_i[s]);
    EXPECT_NEAR(std::remainder(angle, std::numbers::pi / 4), 0.0, 1e-3);
    EXPECT_NEAR(std::hypot(rx->constellation_i[s], rx->constellation_q[s]), 1.0, 1e-3);
  }
  // A block without any signal leaves the figure as it was.
  std::fill(i.begin(), i.end(), 0.0);
  std::fill(q.begin(), q.end(), 0.0);
  EXPECT_EQ(Rx_CqpskAnalyse(*st, *rx, i.data(), q.data(), 1536, 0.0), figure);
}

}  // namespace
}  // namespace p25
