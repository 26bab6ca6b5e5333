// Both builds of the library through their exports, as the front end and
// the signal service call them.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "options/tetra/direct_mode_signal.h"
#include "streaming/iq_stream.h"
#include "testing/service_front.h"

namespace tetra {
namespace {

using q4700_test::Entry;

// One library build under test: its display name, its load path, the constellation point count one
// burst yields, and whether it is the legacy build, the only one that fills the burst measure.
struct Build {
  const char* name;
  const char* path;
  unsigned points;  // constellation points of a burst
  bool legacy;
};

// A burst yields 1020 points in the current build and 940 in the legacy one; the constellation
// buffers below are sized for the larger.
const Build kBuilds[] = {{"Current", TETRA_LIBRARY_PATH, 1020, false},
                         {"Legacy", TETRA_LEGACY_LIBRARY_PATH, 940, true}};

class TetraExports : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    // Loaded once and kept, as the front end and the service keep them.
    library_ = ::dlopen(GetParam().path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // dlerror gives the loader's reason when the path or a dependency fails to load.
    ASSERT_NE(library_, nullptr) << ::dlerror();
    // Each entry is looked up by its exported name; the assertion below fails the setup if any is
    // null.
    write_rx_ = Entry<iq_stream::RxIqEntry>(library_, iq_stream::kRxEntryName);
    read_tx_ = Entry<iq_stream::TxIqEntry>(library_, iq_stream::kTxEntryName);
    config_mon_ = Entry<int (*)(int, unsigned, int)>(library_, "Opt_ConfigMon");
    rf_ = Entry<int (*)(double*, double*, double*, double*)>(library_, "Opt_RFMeasurements");
    test_ = Entry<int (*)(double*, double*, double*, double*, double*)>(library_, "Opt_TestMeasurements");
    power_ = Entry<int (*)(float*, unsigned)>(library_, "Opt_QueryPower");
    constellation_ = Entry<int (*)(double*, double*, unsigned*)>(library_, "Opt_QueryConstellation");
    spectrum_ = Entry<int (*)(double*, unsigned)>(library_, "Opt_QueryModulationSpectrum");
    rx_reset_ = Entry<int (*)()>(library_, "Opt_RxReset");
    config_gen_ = Entry<int (*)(int, int)>(library_, "Opt_ConfigGen");
    tx_reset_ = Entry<int (*)()>(library_, "Opt_TxReset");
    ASSERT_TRUE(write_rx_ && read_tx_ && config_mon_ && rf_ && test_ && power_ && constellation_ && spectrum_ &&
                rx_reset_ && config_gen_ && tx_reset_);
    // The sections outlive a test run in this process: start empty.
    rx_reset_();
    // Reading the constellation, power and spectrum once consumes anything a previous test left
    // fresh. A burst's constellation is handed out only once.
    std::vector<double> i(1020), q(1020);
    unsigned n = 1020;
    constellation_(i.data(), q.data(), &n);
    std::vector<float> power(1032);
    power_(power.data(), 1032);
    spectrum_(i.data(), 600);
  }
  // Stops the generator and empties the receive side so the kept library is idle for the next
  // test; skipped when the load failed.
  void TearDown() override {
    if (library_ != nullptr) {
      rx_reset_();
      config_gen_(0, 0);
      ::dlclose(library_);
    }
  }

  // Feeds the signal in pieces of at most kRxBlockPairs, because the receive entry answers 1 for a
  // longer block; the last piece carries the remainder.
  void Stream(const std::vector<IqPair>& signal) {
    for (std::size_t at = 0; at < signal.size(); at += iq_stream::kRxBlockPairs) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(iq_stream::kRxBlockPairs, signal.size() - at));
      ASSERT_EQ(write_rx_(signal.data() + at, n), 0);
    }
  }

  void* library_ = nullptr;
  iq_stream::RxIqEntry write_rx_ = nullptr;
  iq_stream::TxIqEntry read_tx_ = nullptr;
  int (*config_mon_)(int, unsigned, int) = nullptr;
  int (*rf_)(double*, double*, double*, double*) = nullptr;
  int (*test_)(double*, double*, double*, double*, double*) = nullptr;
  int (*power_)(float*, unsigned) = nullptr;
  int (*constellation_)(double*, double*, unsigned*) = nullptr;
  int (*spectrum_)(double*, unsigned) = nullptr;
  int (*rx_reset_)() = nullptr;
  int (*config_gen_)(int, int) = nullptr;
  int (*tx_reset_)() = nullptr;
};

TEST_P(TetraExports, ArgumentRulesAndNothingMeasuredYet) {
  // One pair more than a block, to hit the limit by one.
  std::vector<IqPair> block(iq_stream::kRxBlockPairs + 1);
  EXPECT_EQ(write_rx_(nullptr, 10), -1);
  EXPECT_EQ(write_rx_(block.data(), iq_stream::kRxBlockPairs + 1), 1);
  EXPECT_EQ(write_rx_(block.data(), 0), 0);

  // The depth is clamped to 1..250; a clamped value answers 1 and an in-range one answers 0.
  EXPECT_EQ(config_mon_(0, 0, 0), 1) << "depth 0 becomes 1";
  EXPECT_EQ(config_mon_(0, 300, 0), 1) << "above 250 becomes 250";
  EXPECT_EQ(config_mon_(0, 10, 1), 0);

  // Buffers one past each query's limit (1020 points, 1032 power values, 600 spectrum bins) are
  // refused with -1, as are null buffers.
  std::vector<double> i(1021);
  std::vector<double> q(1021);
  unsigned n = 1021;
  EXPECT_EQ(constellation_(i.data(), q.data(), &n), -1);
  n = 1020;
  EXPECT_EQ(constellation_(nullptr, q.data(), &n), -1);
  // With nothing fresh, a query answers 1, and the constellation query also sets n to 0.
  EXPECT_EQ(constellation_(i.data(), q.data(), &n), 1);
  EXPECT_EQ(n, 0u) << "nothing fresh";
  std::vector<float> power(1033);
  EXPECT_EQ(power_(nullptr, 10), -1);
  EXPECT_EQ(power_(power.data(), 1033), -1);
  EXPECT_EQ(power_(power.data(), 1032), 1);
  std::vector<double> spectrum(601);
  EXPECT_EQ(spectrum_(spectrum.data(), 601), -1);
  EXPECT_EQ(spectrum_(nullptr, 10), -1);
  EXPECT_EQ(spectrum_(spectrum.data(), 600), 1);

  double x1 = 0, rms = 0, peak = 0, burst = 0, origin = 0, p = 0, f = 0, x3 = 0, x4 = 0;
  // Before any burst, every measure reads NaN while the entry still returns nonzero.
  EXPECT_NE(test_(&x1, &rms, &peak, &burst, &origin), 0);
  EXPECT_TRUE(std::isnan(x1) && std::isnan(rms) && std::isnan(peak) && std::isnan(burst) && std::isnan(origin));
  EXPECT_NE(rf_(&p, &f, &x3, &x4), 0);
  EXPECT_TRUE(std::isnan(p) && std::isnan(f) && std::isnan(x3) && std::isnan(x4)) << "not measured yet";

  std::uint32_t count = 7;
  // A null sample buffer answers 0 and sets the count to all ones without filling anything.
  EXPECT_EQ(read_tx_(nullptr, &count), 0);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  // -1 names no pattern, and (0, 0) stops play. The fetch below therefore yields the idle carrier
  // for all 5000 pairs, past the receive block size.
  EXPECT_NE(config_gen_(-1, 1), 0);
  EXPECT_NE(config_gen_(0, 0), 0);
  count = 5000;
  std::vector<IqPair> tx(5000);
  EXPECT_EQ(read_tx_(tx.data(), &count), 0);
  EXPECT_EQ(count, 5000u) << "no block limit";
  EXPECT_EQ(tx[4999].I, 14745) << "idle carrier";
}

// Bursts streamed through the receive entry read back through the queries.
TEST_P(TetraExports, StreamedBurstsReadBackThroughTheQueries) {
  // Built once for both builds, since the static local is shared by every instantiation of this
  // test.
  static const std::vector<IqPair> signal = [] {
    tetra_test::SignalSpec spec;
    // A 250 Hz offset and an origin offset of 0.05, which reads back below as about 5 percent.
    spec.freq_hz = 250.0;
    spec.origin = {0.0, 0.05};
    spec.snr_db = 30.0;
    return tetra_test::MakeDirectModeSignal(spec);
  }();
  ASSERT_EQ(config_mon_(0, 10, 1), 0);
  Stream(signal);

  double p = 0, f = 0, x3 = 0, x4 = 0;
  EXPECT_NE(rf_(&p, &f, &x3, &x4), 0);
  // 20·log10(8000) ≈ 78.1 dB, checked within 0.5.
  EXPECT_NEAR(p, 20.0 * std::log10(8000.0), 0.5);
  // The NCO has moved toward the offset after the first burst.
  EXPECT_GT(f, 150.0);
  EXPECT_LT(f, 255.0);
  double x1 = 0, rms = 0, peak = 0, burst = 0, origin = 0;
  EXPECT_NE(test_(&x1, &rms, &peak, &burst, &origin), 0);
  EXPECT_TRUE(std::isnan(x1));
  EXPECT_GT(rms, 0.5);
  EXPECT_LT(rms, 12.0);
  EXPECT_GT(peak, rms);
  EXPECT_NEAR(origin, 5.0, 1.5) << "percent";
  if (GetParam().legacy) {
    // Only the legacy build measures over the rest of the frame, and that measure lands within 0.5
    // of the RF power.
    EXPECT_NEAR(burst, p, 0.5) << "the legacy measure over the rest of the frame";
  } else {
    EXPECT_TRUE(std::isnan(burst)) << "no legacy measure in this build";
  }

  // Prefilled with 9.0 so the zero check after the n points sees what the query wrote.
  std::vector<double> i(1020, 9.0);
  std::vector<double> q(1020, 9.0);
  unsigned n = 1020;
  ASSERT_EQ(constellation_(i.data(), q.data(), &n), 0);
  EXPECT_EQ(n, GetParam().points);
  double mean_magnitude = 0.0;
  // Averages every fourth point's magnitude: 255 points for 1020, which should average 1.
  for (unsigned k = 0; k < n; k += 4) mean_magnitude += std::hypot(i[k], q[k]);
  EXPECT_NEAR(mean_magnitude / (n / 4), 1.0, 0.1) << "normalised";
  for (unsigned k = n; k < 1020; ++k) ASSERT_EQ(i[k] + q[k], 0.0) << "zeros after the burst's points";
  n = 1020;
  EXPECT_EQ(constellation_(i.data(), q.data(), &n), 1) << "taken once";

  std::vector<float> power(1032);
  ASSERT_EQ(power_(power.data(), 1032), 0);
  // power[100] is linear; 10·log10 of it must land within 3 dB of the RF power.
  EXPECT_NEAR(10.0 * std::log10(power[100]), p, 3.0);
  std::vector<double> spectrum(600);
  ASSERT_EQ(spectrum_(spectrum.data(), 600), 0);
  // Bins 280–320 straddle the middle of the 600 bins, where 0 Hz lies; bin 20 is near an edge.
  const double centre = *std::max_element(spectrum.begin() + 280, spectrum.begin() + 320);
  EXPECT_GT(centre, spectrum[20] + 40.0) << "the signal's band around 0 Hz stands out of the edges";

  // The reset empties the rings, so the RF power reads NaN again.
  EXPECT_NE(rx_reset_(), 0);
  EXPECT_NE(rf_(&p, &f, &x3, &x4), 0);
  EXPECT_TRUE(std::isnan(p)) << "rings emptied";
}

TEST_P(TetraExports, GeneratedTonePatternPlays) {
  // Pattern 0 plays the tone file and pattern 1 the silence file, in kPatternNames order.
  EXPECT_NE(tx_reset_(), 0);
  ASSERT_NE(config_gen_(0, 1), 0);
  std::vector<IqPair> tx(5000);
  std::uint32_t count = 5000;
  ASSERT_EQ(read_tx_(tx.data(), &count), 0);
  EXPECT_EQ(count, 5000u);
  double power = 0.0;
  // Skips the first 1000 pairs while the interpolator settles, then averages the magnitude of the
  // rest.
  for (std::uint32_t k = 1000; k < 5000; ++k) power += std::hypot(tx[k].I, tx[k].Q);
  EXPECT_NEAR(power / 4000.0, 14745.0, 300.0) << "the tone at the idle carrier's level";
  ASSERT_NE(config_gen_(1, 1), 0);
  // 3200 pairs; index 3000 lies well past the filter's start.
  count = 3200;
  ASSERT_EQ(read_tx_(tx.data(), &count), 0);
  EXPECT_EQ(tx[3000].I, 0);
  EXPECT_EQ(tx[3000].Q, 0) << "silence";
  // Stops play so the idle carrier follows.
  EXPECT_NE(config_gen_(1, 0), 0);
}

// Names each instantiation after Build::name, e.g.
// Builds/TetraExports.GeneratedTonePatternPlays/Current.
INSTANTIATE_TEST_SUITE_P(Builds, TetraExports, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tetra
