// The generator's packets carried back to the receiver at 208000 pairs per
// second through the library's own exports, as the instrument's loop from
// its generator to its receiver would deliver them.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <vector>

#include "options/transom/loopback_signal.h"
#include "options/transom/transom_frame.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"

namespace transom {
namespace {

using q4700_test::Entry;

struct Results {
  double level, peak, frequency, evm, imbalance, phase, mean_evm, ratio, sync_loss;
};

class TransomLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(TRANSOM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    write_rx_ = Entry<iq_stream::RxIqEntry>(library_, "Ext_Write_RxIQ_Data");
    read_tx_ = Entry<iq_stream::TxIqEntry>(library_, "Ext_Read_TxIQ_Data");
    config_gen_ = Entry<int (*)(int, int, int)>(library_, "Opt_ConfigGen");
    config_rate_ = Entry<int (*)(int)>(library_, "Opt_ConfigMonSymbolRate");
    config_ber_ = Entry<int (*)(int, int)>(library_, "Opt_ConfigBER");
    query_ber_ = Entry<int (*)(float*)>(library_, "Opt_QueryBER");
    bit_sync_ = Entry<int (*)(int*)>(library_, "Opt_QueryBitSync");
    stats_ = Entry<int (*)(int*, int*, int*)>(library_, "Opt_QueryPatternStats");
    rf_ = Entry<int (*)(double*, double*, double*, double*, double*, double*, double*, double*, double*)>(
        library_, "Opt_RFMeasurements");
    constellation_ = Entry<int (*)(double*, double*, int*)>(library_, "Opt_QueryConstellation");
    ASSERT_TRUE(write_rx_ && read_tx_ && config_gen_ && config_rate_ && config_ber_ && query_ber_ && bit_sync_ &&
                stats_ && rf_ && constellation_);
  }
  void TearDown() override {
    if (library_ != nullptr) {
      config_gen_(0, 0, 0);
      config_rate_(0);
      ::dlclose(library_);
    }
  }

  // `packets` packet periods of the generator playing `set`.
  std::vector<IqPair> Generate(int set, int rate16k, int packets) {
    EXPECT_NE(config_gen_(set, rate16k, 1), 0);
    std::vector<IqPair> out(static_cast<std::size_t>(packets) * kPacketPeriod);
    for (std::size_t at = 0; at < out.size(); at += 3200) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(3200, out.size() - at));
      EXPECT_EQ(read_tx_(&out[at], &n), 0);
    }
    return out;
  }

  // Receiver at the rate, BER against `set`, fed with the stream in full
  // blocks.
  void Receive(const std::vector<IqPair>& s) {
    for (std::size_t at = 0; at + iq_stream::kRxBlockPairs <= s.size(); at += iq_stream::kRxBlockPairs) {
      ASSERT_EQ(write_rx_(&s[at], iq_stream::kRxBlockPairs), 0);
    }
  }
  // A fresh receiver (filters, NCO and its loop restarted by a block at the
  // other rate) at `rate16k`, measuring against `set`.
  void StartReceiver(int set, int rate16k) {
    ASSERT_NE(config_rate_(rate16k == 0 ? 1 : 0), 0);
    std::vector<IqPair> silence(iq_stream::kRxBlockPairs);
    ASSERT_EQ(write_rx_(silence.data(), iq_stream::kRxBlockPairs), 0);
    ASSERT_NE(config_rate_(rate16k), 0);
    ASSERT_NE(config_ber_(set, 1), 0);
  }

  Results Read() {
    Results r{};
    EXPECT_NE(rf_(&r.level, &r.peak, &r.frequency, &r.evm, &r.imbalance, &r.phase, &r.mean_evm, &r.ratio,
                  &r.sync_loss),
              0);
    return r;
  }
  float Ber() {
    float ber = -1.0f;
    return query_ber_(&ber) == 0 ? ber : -1.0f;
  }

  void* library_ = nullptr;
  iq_stream::RxIqEntry write_rx_ = nullptr;
  iq_stream::TxIqEntry read_tx_ = nullptr;
  int (*config_gen_)(int, int, int) = nullptr;
  int (*config_rate_)(int) = nullptr;
  int (*config_ber_)(int, int) = nullptr;
  int (*query_ber_)(float*) = nullptr;
  int (*bit_sync_)(int*) = nullptr;
  int (*stats_)(int*, int*, int*) = nullptr;
  int (*rf_)(double*, double*, double*, double*, double*, double*, double*, double*, double*) = nullptr;
  int (*constellation_)(double*, double*, int*) = nullptr;
};

// The standard set at both rates: synchronised, a clean constellation of
// eight points, small EVM and no bit errors over whole cycles.
TEST_F(TransomLoopback, StandardSetIsReceivedWithoutErrors) {
  for (int rate16k : {0, 1}) {
    SCOPED_TRACE(rate16k);
    StartReceiver(0, rate16k);
    Receive(testing::To208k(Generate(0, rate16k, 20)));
    int sync = 0;
    bit_sync_(&sync);
    EXPECT_EQ(sync, 1);
    int changes = -1, packets = -1, last = -1;
    stats_(&changes, &packets, &last);
    EXPECT_GE(packets, 8);
    EXPECT_EQ(Ber(), 0.0f);
    const Results r = Read();
    EXPECT_LT(r.evm, 3.0);
    EXPECT_LT(r.phase, 1.5);
    EXPECT_NEAR(r.frequency, 0.0, 2.0);
    std::vector<double> i(kConstellationPoints), q(kConstellationPoints);
    int n = kConstellationPoints;
    ASSERT_EQ(constellation_(i.data(), q.data(), &n), 0);
    // One sample in 13 is a symbol instant: those lie on the eight points of
    // the unit circle at multiples of 45 degrees.
    int best = 0;
    for (int phase = 0; phase < kSamplesPerSymbol; ++phase) {
      int on_points = 0, instants = 0;
      for (int k = phase; k < kConstellationPoints; k += kSamplesPerSymbol, ++instants) {
        const std::complex<double> z(i[static_cast<std::size_t>(k)], q[static_cast<std::size_t>(k)]);
        const double deg = std::arg(z) * 180.0 / std::numbers::pi;
        const double off = std::fabs(deg - 45.0 * std::round(deg / 45.0));
        if (std::fabs(std::abs(z) - 1.0) < 0.1 && off < 5.0) ++on_points;
      }
      best = std::max(best, 100 * on_points / instants);
    }
    EXPECT_GE(best, 95) << "percent of the instants on the eight points";
    n = kConstellationPoints;
    EXPECT_EQ(constellation_(i.data(), q.data(), &n), 1) << "taken once";
  }
  // The frequency histogram of the last pass: the symbols' four
  // frequencies, +-1000 Hz and +-3000 Hz at 8000 symbols/s.
  auto distribution = Entry<int (*)(float*, unsigned*)>(library_, "Opt_QueryDistribution");
  auto eye = Entry<int (*)(double*, int*)>(library_, "Opt_ProvideEyeData");
  StartReceiver(0, 0);
  Receive(testing::To208k(Generate(0, 0, 4)));
  std::vector<float> bins(kHistogramBins);
  unsigned count = kHistogramBins;
  ASSERT_EQ(distribution(bins.data(), &count), 0);
  double near_levels = 0.0, total = 0.0;
  for (int b = 0; b < kHistogramBins; ++b) {
    const double hz = (b + 0.5) * 8000.0 / kHistogramBins - 4000.0;
    const double level = 1000.0 * (2.0 * std::round((hz / 1000.0 - 1.0) / 2.0) + 1.0);
    total += bins[static_cast<std::size_t>(b)];
    if (std::fabs(hz - level) < 150.0) near_levels += bins[static_cast<std::size_t>(b)];
  }
  EXPECT_NEAR(total, 100.0, 0.01);
  EXPECT_GT(near_levels, 95.0);
  std::vector<double> trace(kEyeValues);
  int fresh = 0;
  ASSERT_NE(eye(trace.data(), &fresh), 0);
  EXPECT_EQ(fresh, 1);
  // In the middle of each 26-value trace lies a symbol instant: +-2000 or
  // +-6000 (Hz x 2 at 8000 symbols/s).
  for (int k = 0; k < kEyeValues; k += 2 * kSamplesPerSymbol) {
    const double v = std::fabs(trace[static_cast<std::size_t>(k + kSamplesPerSymbol)]);
    EXPECT_TRUE(std::fabs(v - 2000.0) < 300.0 || std::fabs(v - 6000.0) < 300.0) << k << " " << v;
  }
}

// Packets arriving in the order 3, 4, 1, 2: one pattern change at the start,
// no BER until a cycle has seen all four packets; twenty blocks without
// sync put it back to none.
TEST_F(TransomLoopback, CycleBeginsWhereverTheSignalBegins) {
  StartReceiver(0, 0);
  std::vector<IqPair> s = Generate(0, 0, 12);
  s.erase(s.begin(), s.begin() + 2 * kPacketPeriod);
  s.resize(s.size() + kPacketPeriod);  // the last packet's end reaches the receiver
  const std::vector<IqPair> rx = testing::To208k(s);
  // Nine blocks: up to the middle of the fifth packet.
  Receive(std::vector<IqPair>(rx.begin(), rx.begin() + 9 * iq_stream::kRxBlockPairs));
  int changes = -1, packets = -1, last = -1;
  stats_(&changes, &packets, &last);
  EXPECT_EQ(packets, 4);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(Ber(), -1.0f) << "packets 3 and 4 were a cycle's end only";
  Receive(std::vector<IqPair>(rx.begin() + 9 * iq_stream::kRxBlockPairs, rx.end()));
  stats_(&changes, &packets, &last);
  EXPECT_EQ(changes, 1);
  EXPECT_GE(packets, 9);
  EXPECT_EQ(Ber(), 0.0f);

  Receive(std::vector<IqPair>(22 * iq_stream::kRxBlockPairs));
  int sync = -1;
  bit_sync_(&sync);
  EXPECT_EQ(sync, 0);
  EXPECT_EQ(Ber(), -1.0f);
}

// The five-percent set measured against the standard set reads the errors
// that set carries: 38 of every 756 bits.
TEST_F(TransomLoopback, FivePercentSetReadsItsErrors) {
  StartReceiver(0, 0);
  Receive(testing::To208k(Generate(1, 0, 20)));
  EXPECT_NEAR(Ber(), 100.0 * 38 / 756, 0.01);
}

// A carrier offset is tracked by the loop that steers the NCO and read back
// as made once the loop has settled (its time constant is some hundred
// blocks); an origin offset is taken out of the error vectors.
TEST_F(TransomLoopback, FrequencyAndOriginOffsetsAreReadBack) {
  {
    StartReceiver(0, 0);
    testing::Impairments imp;
    imp.frequency_hz = 300.0;
    const std::vector<IqPair> s = testing::To208k(Generate(0, 0, 40), imp);
    for (int k = 0; k < 8; ++k) Receive(s);
    const Results r = Read();
    EXPECT_NEAR(r.frequency, 300.0, 6.0);
    EXPECT_EQ(Ber(), 0.0f);
  }
  {
    StartReceiver(0, 0);
    testing::Impairments imp;
    imp.origin_i = 1500.0;
    imp.origin_q = -900.0;
    Receive(testing::To208k(Generate(0, 0, 20), imp));
    const Results r = Read();
    EXPECT_LT(r.evm, 3.0);
    EXPECT_EQ(Ber(), 0.0f);
  }
}

// A generator clock fast or slow by some hundred ppm brings the packets
// sooner or later than their 50 ms: the symbol-rate error reads the offset
// made, at both symbol rates, averaged from the restart of the average.
TEST_F(TransomLoopback, SymbolRateErrorReadsTheClockOffset) {
  auto config_sre = Entry<int (*)()>(library_, "Opt_ConfigSRE");
  auto test_measurements = Entry<int (*)(float*)>(library_, "Opt_TestMeasurements");
  ASSERT_TRUE(config_sre && test_measurements);
  struct Case {
    int rate16k;
    double ppm;
  };
  for (const Case c : {Case{0, 0.0}, Case{0, 300.0}, Case{0, -300.0}, Case{1, 0.0}, Case{1, 300.0}, Case{1, -300.0}}) {
    SCOPED_TRACE(::testing::Message() << "rate16k " << c.rate16k << ", " << c.ppm << " ppm");
    StartReceiver(0, c.rate16k);
    testing::Impairments imp;
    imp.clock_ppm = c.ppm;
    const std::vector<IqPair> s = testing::To208k(Generate(0, c.rate16k, 12), imp);
    // A first stretch with an offset of the other sign: the restart of the
    // average must forget it.
    testing::Impairments other;
    other.clock_ppm = -c.ppm - 1000.0;
    Receive(testing::To208k(Generate(0, c.rate16k, 4), other));
    ASSERT_NE(config_sre(), 0);
    Receive(s);
    float sre = std::nanf("");
    ASSERT_NE(test_measurements(&sre), 0);
    EXPECT_NEAR(sre, c.ppm, 2.0);
    EXPECT_EQ(Ber(), 0.0f);
  }
}

// With noise at a known signal-to-noise ratio in the symbol-rate bandwidth,
// the EVM is about 100 x 10^(-SNR/20) %.
TEST_F(TransomLoopback, EvmFollowsTheNoise) {
  const std::vector<IqPair> clean = Generate(0, 0, 20);
  for (double snr : {20.0, 26.0, 32.0}) {
    SCOPED_TRACE(snr);
    StartReceiver(0, 0);
    testing::Impairments imp;
    imp.snr_db = snr;
    imp.burst_power = testing::BurstPower(clean);
    Receive(testing::To208k(clean, imp));
    const double expected = 100.0 * std::pow(10.0, -snr / 20.0);
    const Results r = Read();
    EXPECT_NEAR(r.evm, expected, 0.15 * expected + 0.5);
  }
}

}  // namespace
}  // namespace transom
