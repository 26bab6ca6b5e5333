// The library as the front end and the signal service see it: loaded with the
// dynamic loader and driven through its exports; its section is mapped here
// too, as a third party, to see and set what the exports work on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "options/transom/transom_frame.h"
#include "streaming/iq_stream.h"
#include "testing/dynamic_symbols.h"

namespace transom {
namespace {

using q4700_test::Entry;

class TransomExports : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(TRANSOM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    ASSERT_TRUE(section_.Attach(kLibraryName, Transom_InitShared));
    write_rx_ = Entry<iq_stream::RxIqEntry>(library_, "Ext_Write_RxIQ_Data");
    read_tx_ = Entry<iq_stream::TxIqEntry>(library_, "Ext_Read_TxIQ_Data");
    config_gen_ = Entry<int (*)(int, int, int)>(library_, "Opt_ConfigGen");
    config_ber_ = Entry<int (*)(int, int)>(library_, "Opt_ConfigBER");
    query_ber_ = Entry<int (*)(float*)>(library_, "Opt_QueryBER");
    ASSERT_TRUE(write_rx_ && read_tx_ && config_gen_ && config_ber_ && query_ber_);
  }
  void TearDown() override {
    if (library_ != nullptr) {
      config_gen_(0, 0, 0);
      ::dlclose(library_);
    }
  }

  void* library_ = nullptr;
  plat::SharedSection<TransomShared> section_;
  iq_stream::RxIqEntry write_rx_ = nullptr;
  iq_stream::TxIqEntry read_tx_ = nullptr;
  int (*config_gen_)(int, int, int) = nullptr;
  int (*config_ber_)(int, int) = nullptr;
  int (*query_ber_)(float*) = nullptr;
};

TEST_F(TransomExports, ExportsExactlyTheLibrarysEntries) {
  const std::set<std::string> expected = {
      "Ext_Write_RxIQ_Data",   "Ext_Read_TxIQ_Data",     "Opt_ConfigGen",         "Opt_ConfigGenSymbolRate",
      "Opt_ConfigPower",       "Opt_ConfigPowerProfileTime", "Opt_QueryPower",  "Opt_ConfigMon",
      "Opt_ConfigMonSymbolRate", "Opt_ConfigBER",        "Opt_ConfigSRE",         "Opt_RFMeasurements",
      "Opt_TestMeasurements",  "Opt_QueryDistribution",  "Opt_QueryConstellation", "Opt_FreqConstellation",
      "Opt_QueryBER",          "Opt_QueryBitSync",       "Opt_QueryPatternStats", "Opt_ProvideEyeData"};
  q4700_test::ExpectExportedFunctions(TRANSOM_LIBRARY_PATH, expected);
}

// The argument rules of the queries, with nothing measured yet.
TEST_F(TransomExports, QueriesRefuseWrongArguments) {
  auto constellation = Entry<int (*)(double*, double*, int*)>(library_, "Opt_QueryConstellation");
  auto distribution = Entry<int (*)(float*, unsigned*)>(library_, "Opt_QueryDistribution");
  auto freq = Entry<int (*)(float*, unsigned*)>(library_, "Opt_FreqConstellation");
  auto eye = Entry<int (*)(double*, int*)>(library_, "Opt_ProvideEyeData");
  std::vector<double> i(kConstellationPoints), q(kConstellationPoints);
  int n = 2000;
  EXPECT_EQ(constellation(i.data(), q.data(), &n), -1);
  n = kConstellationPoints;
  EXPECT_EQ(constellation(nullptr, q.data(), &n), -1);
  section_->rx.constellation_count = 100;
  EXPECT_EQ(constellation(i.data(), q.data(), &n), 1);
  EXPECT_EQ(n, 0);

  std::vector<float> bins(kHistogramBins);
  unsigned count = kHistogramBins;
  EXPECT_EQ(distribution(nullptr, &count), 65535);
  EXPECT_EQ(count, 0u);
  count = kHistogramBins;
  section_->rx.histogram_fresh = 0;
  EXPECT_EQ(distribution(bins.data(), &count), 1);
  EXPECT_EQ(count, 0u);

  std::vector<float> values(kFreqConstellationValues + 1);
  count = kFreqConstellationValues + 1;
  EXPECT_EQ(freq(values.data(), &count), -1);
  EXPECT_EQ(count, 0u);
  count = 5;
  EXPECT_EQ(freq(nullptr, &count), -1);
  EXPECT_EQ(count, 0u);
  section_->rx.freq_constellation_count = 3;
  count = 5;
  EXPECT_EQ(freq(values.data(), &count), 1) << "fewer stored than asked for";
  EXPECT_EQ(count, 0u);

  int fresh = -1;
  section_->rx.eye_fresh = 1;
  EXPECT_NE(eye(nullptr, &fresh), 0);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(section_->rx.eye_fresh, 1) << "the eye stays for a caller with a buffer";
  EXPECT_EQ(query_ber_(nullptr), 65535);
}

// A set that does not exist loads nothing: the BER stays unmeasured.
TEST_F(TransomExports, UnknownPatternSetLeavesNoBer) {
  EXPECT_NE(config_ber_(2, 1), 0);
  EXPECT_EQ(section_->rx.ber.valid, 0);
  float ber = 7.0f;
  EXPECT_EQ(query_ber_(&ber), 1);
  EXPECT_EQ(ber, 7.0f);
  EXPECT_NE(config_ber_(0, 1), 0);
  EXPECT_EQ(section_->rx.ber.valid, 1);
  EXPECT_EQ(section_->rx.ber.set.lengths[0], 756);
}

// The receive entry's limits: null or empty does nothing, more than 5120
// pairs is refused, a short block counts its own pairs.
TEST_F(TransomExports, ReceiveEntryLimits) {
  std::vector<IqPair> block(iq_stream::kRxBlockPairs + 1);
  const std::uint64_t before = section_->rx.sample_counter;
  EXPECT_EQ(write_rx_(nullptr, 100), 0);
  EXPECT_EQ(write_rx_(block.data(), 0), 0);
  EXPECT_EQ(write_rx_(block.data(), iq_stream::kRxBlockPairs + 1), -1);
  EXPECT_EQ(section_->rx.sample_counter, before);
  EXPECT_EQ(write_rx_(block.data(), 100), 0);
  EXPECT_EQ(section_->rx.sample_counter, before + 100);
}

// The transmit fetch's argument rules and the generator's states.
TEST_F(TransomExports, TransmitFetchRules) {
  std::vector<IqPair> block(3300, IqPair{7, 7});
  std::uint32_t n = 3201;
  EXPECT_EQ(read_tx_(block.data(), &n), 2);
  EXPECT_EQ(n, 3201u);
  EXPECT_EQ(block[0].I, 7) << "nothing written";
  n = 5000;
  EXPECT_EQ(read_tx_(nullptr, &n), 0);
  EXPECT_EQ(n, 3200u);
  EXPECT_EQ(read_tx_(block.data(), nullptr), -1);

  // Loaded but off: the bare carrier.
  ASSERT_NE(config_gen_(0, 0, 0), 0);
  n = 100;
  ASSERT_EQ(read_tx_(block.data(), &n), 0);
  EXPECT_EQ(block[50].I, 14745);
  EXPECT_EQ(block[50].Q, 0);

  // Switching off and on again restarts at packet 0, sample 0.
  ASSERT_NE(config_gen_(0, 0, 1), 0);
  std::vector<IqPair> first(3200), again(3200);
  n = 3200;
  ASSERT_EQ(read_tx_(first.data(), &n), 0);
  n = 1000;
  ASSERT_EQ(read_tx_(block.data(), &n), 0);
  ASSERT_NE(config_gen_(0, 0, 0), 0);
  ASSERT_NE(config_gen_(0, 0, 1), 0);
  n = 3200;
  ASSERT_EQ(read_tx_(again.data(), &n), 0);
  EXPECT_EQ(std::memcmp(first.data(), again.data(), 3200 * sizeof(IqPair)), 0);

  // A set that cannot be read leaves the generator not ready.
  ASSERT_NE(config_gen_(5, 0, 1), 0);
  n = 100;
  EXPECT_EQ(read_tx_(block.data(), &n), -1);
  EXPECT_EQ(n, 0u);
}

// A file that cannot be read is reported on standard error, and only after
// the mutex is released: with standard error blocked, the other exports
// under that mutex still answer.
TEST_F(TransomExports, FailedReadIsReportedOutsideTheMutex) {
  const opt::DataFilePath saved = section_->paths[4];
  std::snprintf(section_->paths[4].text, sizeof section_->paths[4].text, "%s", "/nonexistent/transom/packet.mat");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fill the pipe so that the report's write blocks.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::vector<char> fill(65536, 'x');
  while (::write(fds[1], fill.data(), fill.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);
  const int saved_err = ::dup(2);
  ::dup2(fds[1], 2);
  auto tx_load = std::async(std::launch::async, [&] { return config_gen_(1, 0, 1); });
  auto rx_load = std::async(std::launch::async, [&] { return config_ber_(1, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto others = std::async(std::launch::async, [&] {
    std::uint32_t n = 10;
    IqPair block[10];
    float ber = 0.0f;
    return read_tx_(block, &n) + 10 * query_ber_(&ber);
  });
  const bool answered = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Drain the pipe: the reports get through and everything ends.
  std::string text;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((tx_load.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready ||
          rx_load.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) &&
         std::chrono::steady_clock::now() < give_up) {
    char chunk[65536];
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
  }
  ::dup2(saved_err, 2);
  ::close(saved_err);
  char chunk[65536];
  for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  ::close(fds[0]);
  ::close(fds[1]);
  section_->paths[4] = saved;
  EXPECT_TRUE(answered) << "an export waited for a mutex held across the report";
  EXPECT_NE(tx_load.get(), 0);
  EXPECT_NE(rx_load.get(), 0);
  EXPECT_EQ(others.get(), -1 + 10 * 1) << "generator not ready, no BER";
  const std::string line = "PTC_ReadPatternFiles: failed to read! /nonexistent/transom/packet.mat\n";
  const std::size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << "one line from each load";
}

// A pattern file of `symbols` phase steps, as MAT-file Level 5 with the
// int8 matrix "Opt_Symbol".
void WritePatternFile(const std::string& path, std::size_t symbols) {
  auto word = [](std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  std::string body;
  word(body, 6), word(body, 8), word(body, 8), word(body, 0);                // flags: int8
  word(body, 5), word(body, 8), word(body, 1), word(body, static_cast<std::uint32_t>(symbols));
  word(body, 1), word(body, 10), body += std::string("Opt_Symbol", 10) + std::string(6, '\0');
  word(body, 1), word(body, static_cast<std::uint32_t>(symbols));
  for (std::size_t k = 0; k < symbols; ++k) body += static_cast<char>(k % 2 == 0 ? 3 : -1);
  body += std::string((8 - symbols % 8) % 8, '\0');
  std::string file = std::string("MATLAB 5.0 MAT-file").append(116 - 19, ' ') + std::string(8, '\0');
  file += std::string("\x00\x01IM", 4);
  word(file, 14), word(file, static_cast<std::uint32_t>(body.size()));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
}

// Packet lengths are held to what was loaded (at most 1000 symbols) and, in
// the generator, to the 3200-sample waveform; a packet shorter than 112 bits
// leaves the set without a BER.
TEST_F(TransomExports, PatternLengthsAreHeldToTheirLimits) {
  const std::string folder = ::testing::TempDir() + "transom_patterns_" + std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(folder);
  const std::size_t symbols[kPackets] = {50, 1200, 378, 378};
  opt::Opt_DataFileTable<kPatternFiles> saved = section_->paths;
  for (int p = 0; p < kPackets; ++p) {
    const std::string path = folder + "packet" + std::to_string(p) + ".mat";
    WritePatternFile(path, symbols[p]);
    std::snprintf(section_->paths[p].text, sizeof section_->paths[p].text, "%s", path.c_str());
  }
  EXPECT_NE(config_ber_(0, 1), 0);
  const PatternBerState& ber = section_->rx.ber;
  EXPECT_EQ(ber.set.lengths[0], 100);
  EXPECT_EQ(ber.set.lengths[1], 2000);
  EXPECT_EQ(ber.valid, 0) << "a packet shorter than 112 bits";
  ASSERT_NE(config_gen_(5, 0, 0), 0);  // unknown set: the next load reads the files
  ASSERT_NE(config_gen_(0, 0, 1), 0);
  EXPECT_EQ(section_->tx.ready, 1);
  EXPECT_EQ(section_->tx.wave_length[0], 121 + 6 * 51);
  EXPECT_EQ(section_->tx.wave_length[1], 121 + 6 * 513) << "512 symbols fit 3200 samples";
  ASSERT_NE(config_gen_(0, 1, 1), 0);
  EXPECT_EQ(section_->tx.wave_length[1], 67 + 3 * 1001);
  section_->paths = saved;
  config_gen_(5, 0, 0);
  config_gen_(0, 0, 0);
  config_ber_(0, 1);
  std::filesystem::remove_all(folder);
}

// The power window: out-of-range settings zero the length.
TEST_F(TransomExports, PowerWindowSettings) {
  auto config_power = Entry<int (*)(float, float)>(library_, "Opt_ConfigPower");
  auto profile_time = Entry<int (*)(int)>(library_, "Opt_ConfigPowerProfileTime");
  EXPECT_EQ(config_power(0.0f, 5.0f), -1);
  EXPECT_EQ(section_->rx.power.length, 0.0f);
  EXPECT_EQ(config_power(0.01f, 0.1f), 0);
  EXPECT_NE(profile_time(50), 0);
  EXPECT_FLOAT_EQ(section_->rx.power.length, 0.05f);
  EXPECT_EQ(profile_time(5000), 5000);
  EXPECT_EQ(section_->rx.power.length, 0.0f);
  EXPECT_EQ(profile_time(-1), -1) << "taken as unsigned: far too long";
}

}  // namespace
}  // namespace transom
