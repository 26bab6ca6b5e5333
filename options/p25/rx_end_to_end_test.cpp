// The road of one P25 measurement with two processes: a "Sheave" process
// feeds a C4FM signal to the library in receive blocks, while this test, as
// the front end, loads the library and reads the results and the frames.
// The signal service's own playback holds its first receive block for 10 s
// after start-up, so a stand-in of that name plays the recording here.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "options/common/test_host/host_client.h"
#include "options/p25/rx_test_signal.h"

namespace {

namespace fs = std::filesystem;

template <class Fn>
Fn Bind(void* library, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(library, name));
}

std::vector<std::uint8_t> RandomBits(std::size_t count, std::mt19937& rng) {
  std::vector<std::uint8_t> bits(count);
  for (auto& b : bits) b = rng() & 1;
  return bits;
}

// Half a second of random symbols, then eight LDU1/LDU2 pairs of NAC 2A5 with
// random payloads and a terminator; carrier 700 Hz high.
std::vector<IqPair> VoiceCallSignal() {
  std::mt19937 rng(25);
  std::vector<std::uint8_t> bits = RandomBits(2 * 2400, rng);
  for (int k = 0; k < 8; ++k) {
    for (unsigned duid : {5u, 10u}) {
      const auto frame = p25_test::FrameBits(0x2A5, duid, 1728, RandomBits(1728, rng));
      bits.insert(bits.end(), frame.begin(), frame.end());
    }
  }
  const auto tdu = p25_test::FrameBits(0x2A5, 3, 144);
  bits.insert(bits.end(), tdu.begin(), tdu.end());
  const auto tail = RandomBits(2 * 480, rng);
  bits.insert(bits.end(), tail.begin(), tail.end());
  return p25_test::C4fmSignal(p25_test::SymbolsOfBits(bits), 700.0);
}

class P25Receive : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fs::temp_directory_path() / ("p25_rx_" + std::to_string(::getpid()) + ".bin");
    const auto signal = VoiceCallSignal();
    std::FILE* f = std::fopen(file_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(signal.data(), sizeof(IqPair), signal.size(), f), signal.size());
    std::fclose(f);
    // One block too many pairs.
    oversized_ = file_;
    oversized_ += ".5121";
    f = std::fopen(oversized_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(signal.data(), sizeof(IqPair), 5121, f), 5121u);
    std::fclose(f);
  }
  void TearDown() override {
    if (front_ != nullptr) ::dlclose(front_);
    fs::remove(file_);
    fs::remove(oversized_);
  }

  fs::path file_;
  fs::path oversized_;
  void* front_ = nullptr;
};

TEST_F(P25Receive, ServiceFeedsASignalAndTheFrontEndReadsItsMeasurementsAndFrames) {
  opt_test::HostProcess service(P25_SERVICE_HOST);
  ASSERT_EQ(service.Ask(std::string("load ") + P25_LIBRARY_PATH), "ok");
  front_ = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(front_, nullptr) << ::dlerror();
  auto rf = Bind<int (*)(double*, double*, double*, double*, double*, double*, double*)>(
      front_, "P25_RFMeasurements");
  auto distribution = Bind<int (*)(float*, int*)>(front_, "Opt_QueryDistribution");
  auto constellation = Bind<int (*)(double*, double*, unsigned*)>(front_, "Opt_QueryConstellation");
  auto power = Bind<int (*)(float*, int*)>(front_, "Opt_QueryPower");
  auto eye = Bind<int (*)(double*, int*)>(front_, "Opt_ProvideEyeData");
  auto frames_ready = Bind<int (*)()>(front_, "P25_FramesReady");
  auto ready_frame = Bind<int (*)(char*)>(front_, "P25_ReadyFrame");
  auto config_sre = Bind<int (*)()>(front_, "P25_ConfigSRE");
  auto config_mon = Bind<int (*)(int)>(front_, "P25_ConfigMon");
  auto rate_error = Bind<int (*)(float*)>(front_, "P25_TestMeasurements");
  ASSERT_TRUE(rf && distribution && constellation && power && eye && frames_ready && ready_frame);
  ASSERT_TRUE(config_sre && config_mon && rate_error);
  // The front end's set-up: eye trace at the fitted timing, symbol-rate
  // error counted afresh.
  EXPECT_NE(config_mon(0), 0);
  EXPECT_NE(config_sre(), 0);

  std::vector<double> ci(2048), cq(2048), trace(936);
  std::vector<float> bins(96), values(2521);
  int n = 96;
  unsigned points = 2048;
  int fresh = -1;
  // Nothing processed yet: no new data.
  EXPECT_EQ(distribution(bins.data(), &n), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(constellation(ci.data(), cq.data(), &points), 1);
  EXPECT_EQ(points, 0u);
  n = 10;
  EXPECT_EQ(power(values.data(), &n), 1);
  EXPECT_NE(eye(trace.data(), &fresh), 0);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(frames_ready(), 0);

  // Blocks of 5121 pairs are refused whole.
  EXPECT_EQ(service.Ask("feed " + oversized_.string() + " 5121"), "-1 1");
  points = 2048;
  EXPECT_EQ(constellation(ci.data(), cq.data(), &points), 1);

  EXPECT_EQ(service.Ask("feed " + file_.string() + " 5120").substr(0, 2), "0 ");

  double dbm = 0, deviation = 0, peak_pos = 0, peak_neg = 0, offset = 0, fsk = 0, mod = -1;
  EXPECT_NE(rf(&dbm, &deviation, &peak_pos, &peak_neg, &offset, &fsk, &mod), 0);
  EXPECT_NEAR(dbm, 20 * std::log10(8000.0), 0.1);
  EXPECT_NEAR(deviation, 1800.0, 18.0);
  EXPECT_NEAR(offset, 700.0, 7.0);
  EXPECT_LT(fsk, 2.0);
  EXPECT_GT(peak_pos, 1.8);
  EXPECT_LT(peak_neg, -1.8);
  EXPECT_GE(mod, 0.0);
  float rate_mhz = 1e9f;
  EXPECT_NE(rate_error(&rate_mhz), 0);
  EXPECT_NEAR(rate_mhz, 0.0f, 1000.0f) << "4800 baud within 1 Hz (result in mHz)";

  // Eight LDU1/LDU2 lines and the terminator's, each a terminated text.
  ASSERT_EQ(frames_ready(), 9);
  char line[256];
  for (int k = 0; k < 9; ++k) {
    std::fill(std::begin(line), std::end(line), '#');
    EXPECT_EQ(ready_frame(line), 0);
    ASSERT_NE(std::find(std::begin(line), std::end(line), '\0'), std::end(line));
    const std::string text(line);
    SCOPED_TRACE(text);
    // One count per frame but an LDU2: the k-th LDU1/LDU2 line carries k.
    EXPECT_EQ(std::atoi(text.substr(0, 10).c_str()), k);
    EXPECT_EQ(text.substr(10, 7), k < 8 ? ",2A5,A," : ",2A5,3,");
  }
  std::strcpy(line, "kept");
  EXPECT_EQ(ready_frame(line), 0);
  EXPECT_STREQ(line, "kept") << "an empty queue leaves the caller's text";

  // Queries: shapes and counts, then no new data until the next block.
  points = 2048;
  EXPECT_EQ(constellation(ci.data(), cq.data(), &points), 0);
  EXPECT_GT(points, 0u);
  EXPECT_LE(points, 1536u) << "the last block's points from its chosen phase on";
  points = 10;
  EXPECT_EQ(constellation(ci.data(), cq.data(), &points), 1);

  n = 96;
  ASSERT_EQ(distribution(bins.data(), &n), 0);
  EXPECT_EQ(n, 96);
  double total = 0;
  for (float b : bins) total += b;
  EXPECT_NEAR(total, 100.0, 0.01);
  // 50 Hz bins from -2400 Hz: the four symbol deviations hold nearly all.
  double at_symbols = 0;
  for (int centre : {12, 36, 60, 84}) {
    for (int b = centre - 2; b <= centre + 2; ++b) at_symbols += bins[b];
  }
  EXPECT_GT(at_symbols, 98.0);
  EXPECT_EQ(distribution(bins.data(), &n), 1);

  for (int bad : {2521, -1}) {
    n = bad;
    EXPECT_EQ(power(values.data(), &n), 255) << bad;
    EXPECT_EQ(n, 0);
  }
  n = 2520;
  ASSERT_EQ(power(values.data(), &n), 0);
  for (int k = 0; k < 2520; k += 97) EXPECT_NEAR(values[k], 64e6, 64e6 * 0.02) << k;
  n = 1;
  EXPECT_EQ(power(values.data(), &n), 1);

  EXPECT_NE(eye(trace.data(), &fresh), 0);
  EXPECT_EQ(fresh, 1);
  EXPECT_NE(eye(trace.data(), &fresh), 0);
  EXPECT_EQ(fresh, 0);
}

}  // namespace
