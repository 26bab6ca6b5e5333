// The receiver's front: filters, training reference, correlation, the sync
// search with its one-frame confirmation, the NCO, and synthetic bursts read
// back through the whole chain in both builds.
#include "options/tetra/receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "options/common/option_mutex.h"
#include "options/tetra/analysis.h"
#include "options/tetra/direct_mode_signal.h"

namespace tetra {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace receiver_test {

constexpr double kPi = std::numbers::pi;

double Gain(const std::vector<double>& h, double hz, double rate) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -2.0 * kPi * hz * n / rate);
  return std::abs(sum);
}

// The normal training sequence of the standard (its third, the q bits) under
// the pi/4-DQPSK mapping 00 -> +pi/4, 01 -> +3pi/4, 11 -> -3pi/4, 10 -> -pi/4.
TEST(TetraTraining, PhaseStepsAreTheStandardsTrainingBitsUnderTheMapping) {
  const int* bits = tetra_test::kNormalTrainingQ;
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(kTrainingSteps[k], tetra_test::DibitPhaseQuarters(bits[2 * k], bits[2 * k + 1])) << "symbol " << k;
    // The fine-timing reference passes through the same steps at each symbol.
    const double at_symbol = kFineTimingReference[4 * k];
    EXPECT_NEAR(at_symbol, kTrainingSteps[k] * kPi / 4.0, 2e-3) << "symbol " << k;
  }
}

TEST(TetraFilters, DecimatorMeetsItsPassAndStopBand) {
  const std::vector<double>& h = Tetra_DecimatorPrototype();
  ASSERT_EQ(h.size(), kDecimatorTaps);
  double sum = 0.0;
  for (std::size_t n = 0; n < h.size(); ++n) {
    sum += h[n];
    ASSERT_NEAR(h[n], h[h.size() - 1 - n], 1e-15);
  }
  EXPECT_NEAR(sum, 9.0, 1e-9);
  const double rate = kInputRate * kDecimatorPhases;
  const auto db = [&](double hz) { return 20.0 * std::log10(Gain(h, hz, rate) / 9.0); };
  EXPECT_NEAR(db(5000.0), -0.01, 0.005);
  EXPECT_NEAR(db(10000.0), -6.0, 0.5);
  for (double f = 12500.0; f <= 104000.0; f += 250.0) ASSERT_LT(db(f), -47.0) << f << " Hz";
}

// Root-raised-cosine twice is a Nyquist pulse: no intersymbol interference
// at the 8-sample symbol spacing.
TEST(TetraFilters, InterpolatorIsRootRaisedCosine) {
  const std::vector<double>& h = Tetra_InterpolatorPrototype();
  ASSERT_EQ(h.size(), kInterpTaps);
  double sum = 0.0;
  for (double v : h) sum += v;
  EXPECT_NEAR(sum, 8.0, 1e-9);
  std::vector<double> full(2 * h.size() - 1, 0.0);
  for (std::size_t a = 0; a < h.size(); ++a)
    for (std::size_t b = 0; b < h.size(); ++b) full[a + b] += h[a] * h[b];
  const std::size_t mid = h.size() - 1;
  for (int k = 1; k <= 6; ++k) {
    EXPECT_LT(std::fabs(full[mid + 8 * k] / full[mid]), 0.01) << "symbol " << k;
  }
  EXPECT_GT(std::fabs(full[mid + 4] / full[mid]), 0.3) << "between symbols the pulse is not zero";
}

TEST(TetraCorrelation, PearsonOverRingWithStrideAndWrap) {
  std::vector<double> ring(kRingSize, 0.0);
  const double ref[4] = {1.0, -2.0, 3.0, 0.5};
  const std::uint32_t start = kRingSize - 6;  // runs over the ring's end
  for (int k = 0; k < 4; ++k) ring[(start + 4 * k) % kRingSize] = 2.0 * ref[k] + 7.0;
  EXPECT_NEAR(Dsp_NormXCorr(ring.data(), start, 4, ref, 4), 1.0, 1e-12);
  for (int k = 0; k < 4; ++k) ring[(start + 4 * k) % kRingSize] = -ref[k];
  EXPECT_NEAR(Dsp_NormXCorr(ring.data(), start, 4, ref, 4), -1.0, 1e-12);
  std::vector<double> flat(kRingSize, 3.0);
  EXPECT_EQ(Dsp_NormXCorr(flat.data(), 0, 4, ref, 4), 0.0);
}

class TetraReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rx_ = std::make_unique<TetraReceiver>();
    Tetra_ResetReceiver(*rx_);
    results_ = std::make_unique<TetraResultSection>();
    results_->depth = 10;
    Tetra_ResetRings(*results_, 10);
  }

  // Feeds the signal block by block; the positions reported, and the
  // frequency error of the first analysed burst.
  std::vector<std::uint32_t> Feed(const std::vector<IqPair>& signal, const TetraVariant& variant) {
    std::vector<std::uint32_t> reported;
    for (std::size_t at = 0; at < signal.size(); at += iq_stream::kRxBlockPairs) {
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(iq_stream::kRxBlockPairs, signal.size() - at));
      Tetra_Ingest(*rx_, signal.data() + at, n);
      if (const std::optional<std::uint32_t> s = Tetra_SyncSearch(*rx_)) {
        reported.push_back(*s);
        const BurstResult r = Tetra_AnalyseReported(*rx_, variant, *s, *results_, mutex_);
        if (r.analysed) {
          if (!first_) first_ = r;
          analysed_.push_back(r);
        }
      }
    }
    return reported;
  }

  std::unique_ptr<TetraReceiver> rx_;
  std::unique_ptr<TetraResultSection> results_;
  std::optional<BurstResult> first_;
  std::vector<BurstResult> analysed_;
  opt::OptMutex mutex_;
};

TEST_F(TetraReceiverTest, BurstIsReportedOnlyWhenRepeatedOneFrameLater) {
  tetra_test::SignalSpec once;
  once.training_every_frame = false;
  once.frames = 3;
  EXPECT_TRUE(Feed(tetra_test::MakeDirectModeSignal(once), kCurrentVariant).empty());

  SetUp();
  tetra_test::SignalSpec repeated;
  repeated.frames = 4;
  const std::vector<std::uint32_t> reported = Feed(tetra_test::MakeDirectModeSignal(repeated), kCurrentVariant);
  ASSERT_EQ(reported.size(), 2u) << "frames 0 and 2, each confirmed by the next";
  EXPECT_NEAR(static_cast<double>(reported[1] - reported[0]), 2.0 * 4080.0, 1.0);
}

TEST_F(TetraReceiverTest, NcoStaysWithinItsLimitAndItsPhaseWrapped) {
  rx_->nco_freq = 1099.0;
  Tetra_SteerNco(*rx_, 2000.0);
  EXPECT_DOUBLE_EQ(rx_->nco_freq, 1199.0) << "moves while inside";
  Tetra_SteerNco(*rx_, 2000.0);
  EXPECT_DOUBLE_EQ(rx_->nco_freq, 1199.0) << "no further out";
  Tetra_SteerNco(*rx_, -2000.0);
  EXPECT_DOUBLE_EQ(rx_->nco_freq, 1099.0) << "back in";
  Tetra_SteerNco(*rx_, std::nan(""));
  EXPECT_DOUBLE_EQ(rx_->nco_freq, 1099.0) << "no burst yet: no move";
  std::vector<IqPair> block(iq_stream::kRxBlockPairs, IqPair{1000, 0});
  for (int k = 0; k < 200; ++k) Tetra_Ingest(*rx_, block.data(), iq_stream::kRxBlockPairs);
  EXPECT_LE(std::fabs(rx_->nco_phase), kPi);
}

// A transmitter off its frequency, root-raised-cosine filtered as the
// standard has it, over 5 s: every analysed burst reads the transmitter's
// offset, also while the NCO pulls in and where it stops at its limit, and
// the NCO's steps, taken between analysed bursts, leave no burst's EVM above
// what the same signal on frequency shows. (Beyond the NCO's limit the
// residual offset itself, against the channel filter's edges, raises the
// EVM: there only the offset is checked.)
TEST_F(TetraReceiverTest, TransmitterOffsetReadsBackOnEveryBurstWhileTheNcoPullsIn) {
  tetra_test::SignalSpec spec;
  spec.root_raised = true;
  spec.frames = 90;  // 5.1 s
  Feed(tetra_test::MakeDirectModeSignal(spec), kCurrentVariant);
  ASSERT_GE(analysed_.size(), 40u);
  double evm_peak = 0.0, evm_rms = 0.0;
  for (const BurstResult& r : analysed_) {
    evm_peak = std::max(evm_peak, r.evm_peak);
    evm_rms = std::max(evm_rms, r.evm_rms);
  }
  for (const double hz : {400.0, 1400.0}) {
    SCOPED_TRACE(hz);
    SetUp();
    analysed_.clear();
    spec.freq_hz = hz;
    Feed(tetra_test::MakeDirectModeSignal(spec), kCurrentVariant);
    ASSERT_GE(analysed_.size(), 40u);
    for (std::size_t k = 0; k < analysed_.size(); ++k) {
      SCOPED_TRACE(k);
      // Before the NCO moves, the whole offset is residual, read to 2 %.
      EXPECT_NEAR(analysed_[k].freq_error, hz, k == 0 ? std::max(10.0, 0.02 * std::fabs(hz)) : 10.0);
      if (std::fabs(hz) > kNcoLimit) continue;
      EXPECT_LT(analysed_[k].evm_peak, evm_peak + 2.0);
      EXPECT_LT(analysed_[k].evm_rms, evm_rms + 1.0);
    }
    // The front end's reading: the last burst's offset.
    EXPECT_NEAR(Dsp_RingAverage(results_->rings[kRingFreqError]), hz, 10.0);
    // The NCO took up most of the offset, up to its limit.
    EXPECT_NEAR(rx_->nco_freq, std::clamp(hz, -kNcoLimit, kNcoLimit), 0.5 * std::fabs(hz));
  }
}

struct ReadBackCase {
  const char* name;
  double freq_hz;
  std::complex<double> origin;
  double snr_db;
};

class TetraReadBack : public TetraReceiverTest,
                      public ::testing::WithParamInterface<std::tuple<ReadBackCase, const TetraVariant*>> {};

// Frequency error, origin offset and EVM of synthetic bursts, in both builds.
// The receiver has no matched filter, so its channel filter leaves an EVM
// floor of its own on a raised-cosine signal; noise adds to it in power.
TEST_P(TetraReadBack, SyntheticBurstReadsBack) {
  const auto& [c, variant] = GetParam();
  tetra_test::SignalSpec spec;
  spec.freq_hz = c.freq_hz;
  spec.origin = c.origin;
  spec.frames = 3;
  Feed(tetra_test::MakeDirectModeSignal(spec), *variant);
  ASSERT_TRUE(first_.has_value());
  const double floor = first_->evm_rms;
  EXPECT_LT(floor, 12.0);

  SetUp();
  first_.reset();
  spec.snr_db = c.snr_db;
  Feed(tetra_test::MakeDirectModeSignal(spec), *variant);
  ASSERT_TRUE(first_.has_value());
  const double noise_evm = 100.0 * std::pow(10.0, -c.snr_db / 20.0);
  EXPECT_NEAR(first_->freq_error, c.freq_hz, 5.0);
  EXPECT_NEAR(first_->origin, std::abs(c.origin), 0.005 + 0.002 * noise_evm + 0.15 * std::abs(c.origin));
  // Noise that dominates the floor reads back as 100 x 10^(-SNR/20) %.
  if (noise_evm > 1.5 * floor) {
    EXPECT_NEAR(std::sqrt(std::max(0.0, first_->evm_rms * first_->evm_rms - floor * floor)), noise_evm,
                0.2 * noise_evm);
  }
  EXPECT_GT(first_->evm_peak, first_->evm_rms);
  EXPECT_NEAR(first_->power_db, 20.0 * std::log10(8000.0), 0.5);
}

const ReadBackCase kReadBackCases[] = {
    {"Snr14dB", 0.0, 0.0, 14.0},
    {"Snr18dBOffset200Hz", 200.0, 0.0, 18.0},
    {"Snr16dBOffsetMinus300Hz", -300.0, 0.0, 16.0},
    {"OffsetMinus800Hz", -800.0, 0.0, 30.0},
    {"Offset600Hz", 600.0, 0.0, 30.0},
    {"Origin5Percent", 0.0, {0.03, -0.04}, 30.0},
    {"Origin10PercentOffset400Hz", 400.0, {0.1, 0.0}, 30.0},
};

INSTANTIATE_TEST_SUITE_P(
    Builds, TetraReadBack,
    ::testing::Combine(::testing::ValuesIn(kReadBackCases), ::testing::Values(&kCurrentVariant, &kLegacyVariant)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param)->legacy ? "Legacy" : "Current");
    });

}  // namespace receiver_test
}  // namespace
}  // namespace tetra
