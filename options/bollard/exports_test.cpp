// The library as the front end and the signal service see it: loaded with
// the dynamic loader, driven through its exports only. The generator's
// stream is looped back into the receive entry.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "options/bollard/bollard_frame.h"
#include "options/bollard/duplex.h"
#include "options/bollard/loopback_signal.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"

namespace {

struct Exports {
  int (*write_rx)(const IqPair*, std::uint32_t);
  int (*read_tx)(IqPair*, std::uint32_t*);
  int (*config_mon)(unsigned);
  int (*config_quality)(int);
  int (*status_mon)();
  int (*rf_measurements)(float*, float*);
  int (*extract_fields)(char*, int*);
  void (*process_quality)(float*, float*, float*, double*, float*);
  int (*process_ber)(float*);
  int (*query_power)(float*, int);
  int (*provide_eye)(double*, int*);
  int (*query_distribution)(float*, int*);
  int (*query_symbols)(float*, float*, float*, float*, float*);
  int (*reset_symbol_err_max)();
  int (*query)(unsigned, int*);
  int (*config_gen)(unsigned, unsigned, unsigned, int);
  void (*configure)(unsigned, int);
  int (*status_dup)(int*, char*);
};

using q4700_test::Bind;

class BollardExports : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(BOLLARD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    Bind(library_, "Ext_Write_RxIQ_Data", x.write_rx);
    Bind(library_, "Ext_Read_TxIQ_Data", x.read_tx);
    Bind(library_, "MT_ConfigMon", x.config_mon);
    Bind(library_, "MT_ConfigQuality", x.config_quality);
    Bind(library_, "MT_StatusMon", x.status_mon);
    Bind(library_, "MT_RFMeasurements", x.rf_measurements);
    Bind(library_, "MT_ExtractFields", x.extract_fields);
    Bind(library_, "MT_ProcessQuality", x.process_quality);
    Bind(library_, "MT_ProcessBER", x.process_ber);
    Bind(library_, "QueryPower", x.query_power);
    Bind(library_, "Opt_ProvideEyeData", x.provide_eye);
    Bind(library_, "Opt_QueryDistribution", x.query_distribution);
    Bind(library_, "Opt_QuerySymbols", x.query_symbols);
    Bind(library_, "Opt_ResetSymbolErrMax", x.reset_symbol_err_max);
    Bind(library_, "Opt_Query", x.query);
    Bind(library_, "MT_ConfigGen", x.config_gen);
    Bind(library_, "Opt_Configure", x.configure);
    Bind(library_, "Opt_StatusDup", x.status_dup);
  }
  void TearDown() override {
    if (library_ != nullptr) {
      x.config_gen(0, 0, 0, 0);
      x.configure(0, 0);
      ::dlclose(library_);
    }
  }

  // Fetches `pairs` from the generator in 3200-pair blocks, as the service
  // does, and feeds them, interpolated, to the receive entry in 5120-pair
  // blocks.
  void Loop(int pairs) {
    std::vector<IqPair> block(3200);
    for (int done = 0; done < pairs; done += 3200) {
      std::uint32_t n = 3200;
      ASSERT_EQ(x.read_tx(block.data(), &n), 0);
      Receive(block.data(), n);
    }
  }

  // Sends 48000-pair samples over the air (interpolated, delayed as stream_
  // says) to the receive entry, in 5120-pair blocks.
  void Receive(const IqPair* block, std::uint32_t n) {
    stream_.Push(block, n);
    const std::vector<IqPair> rx = stream_.Pull();
    pending_.insert(pending_.end(), rx.begin(), rx.end());
    std::size_t at = 0;
    for (; at + 5120 <= pending_.size(); at += 5120) ASSERT_EQ(x.write_rx(&pending_[at], 5120), 0);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
  }

  Exports x{};
  void* library_ = nullptr;
  bollard::testing::StreamTo208k stream_;
  std::vector<IqPair> pending_;
};

TEST_F(BollardExports, ExportListIsTheLibrarysDynamicSymbols) {
  const std::set<std::string> expected = {
      "Ext_Write_RxIQ_Data", "MT_ConfigMon",       "MT_ConfigQuality",      "MT_StatusMon",
      "MT_RFMeasurements",   "MT_ExtractFields",   "MT_ProcessQuality",     "MT_ProcessBER",
      "QueryPower",          "Opt_ProvideEyeData", "Opt_QueryDistribution", "Opt_QuerySymbols",
      "Opt_ResetSymbolErrMax", "Opt_Query",        "Ext_Read_TxIQ_Data",    "MT_ConfigGen",
      "Opt_Configure",       "Opt_StatusDup"};
  q4700_test::ExpectExportedFunctions(BOLLARD_LIBRARY_PATH, expected);
}

TEST_F(BollardExports, ArgumentRules) {
  EXPECT_EQ(x.write_rx(nullptr, 5120), 0);
  std::vector<IqPair> block(3200);
  std::uint32_t n = 3200;
  ASSERT_EQ(x.config_gen(0, 0, 1, 0), 1);
  EXPECT_EQ(x.read_tx(block.data(), &n), 2);  // generator off
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(x.read_tx(block.data(), nullptr), -1);
  ASSERT_EQ(x.config_gen(0, 1, 1, 0), 1);
  EXPECT_EQ(x.read_tx(nullptr, &n), 0);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  n = 5000;  // any count is delivered
  std::vector<IqPair> big(5000);
  EXPECT_EQ(x.read_tx(big.data(), &n), 0);
  EXPECT_EQ(n, 5000u);

  EXPECT_EQ(x.config_quality('G'), 0);
  EXPECT_EQ(x.config_quality('@'), 0);
  EXPECT_NE(x.config_quality('F'), 0);
  EXPECT_NE(x.config_quality('A'), 0);
  EXPECT_EQ(x.config_mon(9), 0);

  int value = 5;
  EXPECT_EQ(x.query(13, &value), 1);
  EXPECT_EQ(x.query(6, &value), 1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(x.query(9, nullptr), 0);

  std::vector<float> power(1258, -1.0f);
  EXPECT_EQ(x.query_power(power.data(), 1257), 0);
  EXPECT_EQ(power[0], -1.0f);
  float counts[596];
  int bins = 595;
  EXPECT_EQ(x.query_distribution(counts, &bins), 1);
  float deviation = -1;
  x.process_quality(&deviation, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(deviation, -1);
}

// Every call stores its four settings, whatever the pattern: a pattern past
// the table builds no cycle (the one built before goes on), and on = 0
// always switches the generator off.
TEST_F(BollardExports, GeneratorSettingsAreStoredWhateverThePattern) {
  const auto cycle = [this] {
    std::vector<IqPair> out(bollard::kCyclePairs);
    for (std::uint32_t at = 0; at < out.size(); at += 3200) {
      std::uint32_t n = std::min<std::uint32_t>(3200, static_cast<std::uint32_t>(out.size()) - at);
      EXPECT_EQ(x.read_tx(&out[at], &n), 0);
    }
    return out;
  };
  const auto same = [](const std::vector<IqPair>& a, const std::vector<IqPair>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), [](IqPair p, IqPair q) { return p.I == q.I && p.Q == q.Q; });
  };
  ASSERT_EQ(x.config_gen(0, 1, 1, 0), 1);
  const std::vector<IqPair> pattern0 = cycle();

  struct Case {
    unsigned pattern, on;
    bool sends;       // the generator is on
    bool pattern0_on; // and goes on with pattern 0's cycle
  };
  const Case cases[] = {
      {9, 1, true, true},          {0xFFFFFFFFu, 1, true, true}, {9, 0, false, false},
      {0, 1, true, true},          {12, 0, false, false},        {4, 0, false, false},
      {4, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pattern " << c.pattern << " on " << c.on);
    EXPECT_EQ(x.config_gen(c.pattern, c.on, 1, 0), 1);
    std::uint32_t n = 7;
    EXPECT_EQ(x.read_tx(nullptr, &n), 0);
    EXPECT_EQ(n, c.sends ? 0xFFFFFFFFu : 0u);
    if (c.sends) {
      EXPECT_EQ(same(cycle(), pattern0), c.pattern0_on);
    }
  }
}

TEST_F(BollardExports, LoopbackReadsBackColourCodeAddressesAndLevels) {
  ASSERT_NE(x.config_mon(2), 0);  // mobile station voice sync
  x.configure(1, 0x123456);       // destination
  x.configure(2, 0x654321);       // source
  x.configure(3, 1);              // emergency
  x.configure(4, 9);              // priority held to 3
  x.configure(13, 1);             // O.153 reference
  ASSERT_EQ(x.config_gen(2, 1, 5, 0), 1);  // MS_O153, colour code 5
  Loop(5 * static_cast<int>(bollard::kCyclePairs));

  const unsigned status = static_cast<unsigned>(x.status_mon());
  EXPECT_NE(status & 0x80000000u, 0u) << "a measured sync less than 0.5 s back";
  EXPECT_GE(status & 0x7FFFFFFFu, 4u);

  char colour_code = -1;
  int source = -1;
  ASSERT_NE(x.extract_fields(&colour_code, &source), 0);
  EXPECT_EQ(colour_code, 5);
  EXPECT_EQ(source, 0x654321);
  const struct {
    unsigned type;
    int value;
  } queries[] = {{9, 0x123456}, {10, 0x83}, {11, 1}, {12, 3}, {7, -1}, {8, -1}};
  for (const auto& q : queries) {
    int value = 0;
    EXPECT_EQ(x.query(q.type, &value), 0) << q.type;
    EXPECT_EQ(value, q.value) << q.type;
  }

  // The pattern's payload runs through the O.153 sequence from its start.
  float ber = -1;
  ASSERT_NE(x.process_ber(&ber), 0);
  EXPECT_EQ(ber, 0.0f);

  float mean[4], mag[4], mag_max[4], dev[4], dev_max[4];
  ASSERT_NE(x.query_symbols(mean, mag, mag_max, dev, dev_max), 0);
  EXPECT_NEAR(mean[0], 1944.0f, 30.0f);  // the +3 level
  EXPECT_NEAR(mean[3], -1944.0f, 30.0f);
  float deviation, fsk, magnitude_error, rate_error;
  std::vector<double> values(132);
  x.process_quality(&deviation, &fsk, &magnitude_error, values.data(), &rate_error);
  EXPECT_NEAR(deviation, 1944.0f, 30.0f);
  EXPECT_LT(fsk, 3.0f);
  EXPECT_NEAR(rate_error, 0.0f, 500.0f);  // milli-symbols per second
  float level = 0, frequency = 1000;
  ASSERT_NE(x.rf_measurements(&level, &frequency), 0);
  EXPECT_NEAR(frequency, 0.0f, 10.0f);
  EXPECT_TRUE(std::isfinite(level));

  float counts[596];
  int bins = 596;
  ASSERT_EQ(x.query_distribution(counts, &bins), 0);
  double total = 0;
  for (float c : counts) total += c;
  EXPECT_EQ(total, 6 * 132);

  std::vector<float> power(1258);
  EXPECT_EQ(x.query_power(power.data(), 1258), 1);
  EXPECT_EQ(x.query_power(power.data(), 1258), 0) << "no longer fresh";
  std::vector<double> eye(936);
  int fresh = 0;
  ASSERT_NE(x.provide_eye(eye.data(), &fresh), 0);
  EXPECT_EQ(fresh, 1);
  ASSERT_NE(x.provide_eye(eye.data(), &fresh), 0);
  EXPECT_EQ(fresh, 0);

  ASSERT_NE(x.reset_symbol_err_max(), 0);
  ASSERT_NE(x.query_symbols(mean, mag, mag_max, dev, dev_max), 0);
  for (float v : dev_max) EXPECT_TRUE(std::isnan(v));
}

// The test acts as a repeater whose answers come back `kDelay` late: it
// repeats the generator's probe bursts, and once the generator has stopped
// probing it transmits base-station idle bursts of its own.
TEST_F(BollardExports, DuplexProcedureMeasuresTheRepeatersDelayAndAligns) {
  plat::SharedSection<bollard::BollardShared> section;
  ASSERT_TRUE(section.Attach(bollard::kLibraryName, bollard::Bollard_InitShared));
  const bollard::BollardShared& shared = section.get();
  // A block longer than the receive ring overflows it: the receiver is reset
  // and its time base starts again with the next pair.
  std::vector<IqPair> flood(bollard::kRxRingSize);
  EXPECT_EQ(x.write_rx(flood.data(), bollard::kRxRingSize), 1);
  const double tx_start = bollard::Bollard_TxTime(shared.tx);

  constexpr double kDelay = 0.0031;  // s
  stream_ = bollard::testing::StreamTo208k(kDelay * bollard::kRxRate);
  auto repeater = bollard::testing::MakeGenerator();
  ASSERT_TRUE(bollard::Bollard_ConfigGen(*repeater, 5, 1, 1, 0));  // BS_IDLE, continuous
  x.configure(5, 0);                       // repeater slot 1
  ASSERT_EQ(x.config_gen(0, 1, 1, 1), 1);  // MS_1031, with the repeater option
  std::vector<std::int32_t> states{shared.tx.duplex.state};
  x.configure(0, 1);

  std::vector<IqPair> block(3200);
  for (int fetched = 0; fetched < 15 * 48000 && states.back() != bollard::kDuplexAligned; fetched += 3200) {
    std::uint32_t n = 3200;
    ASSERT_EQ(x.read_tx(block.data(), &n), 0);
    const std::int32_t state = shared.tx.duplex.state;
    if (state != states.back()) states.push_back(state);
    if (state >= bollard::kDuplexWaitWake) {
      n = 3200;
      ASSERT_EQ(bollard::Bollard_TxFetch(*repeater, block.data(), &n), 0);
    }
    Receive(block.data(), n);
  }
  EXPECT_EQ(states, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  int report = -1;
  char waiting = -1;
  EXPECT_EQ(x.status_dup(&report, &waiting), 0);
  EXPECT_EQ(report, 3);
  EXPECT_EQ(waiting, 0);

  // Offset = transmit time of a probe cycle's start - receive time of its
  // burst's sync: the probe's sync begins 60 symbols into the cycle (the
  // cycle starts 6 symbols into slot 0's CACH), comes back kDelay late, and
  // the receiver dates it kReceiverDelay late (half the channel filter and
  // the decimation filter's centre).
  constexpr double kSyncInCycle = 60.0 / 4800.0;
  constexpr double kReceiverDelay = (31.5 + 217.0) / bollard::kRxRate;
  const double offset = shared.tx.duplex.measured_offset;
  EXPECT_NEAR(offset, tx_start - kSyncInCycle - kDelay - kReceiverDelay, 0.0001);
}

}  // namespace
