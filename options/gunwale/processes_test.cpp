// The library in two real processes at once: the real signal service Sheave
// loads it on the front end's command and streams a recording of the
// generator through its receiver; this test, as the front end, reads the
// packet counts and measurements through its own copy.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options/gunwale/generator.h"
#include "options/gunwale/loopback_signal.h"
#include "testing/cmd_client.h"
#include "testing/host_process.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace gunwale {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using q4700_test::Entry;

// Seconds of the default packet set at the receive rate.
std::vector<IqPair> Recording(double seconds) {
  auto tx = std::make_unique<GunwaleTxShared>();
  tx->deviation = 2515.0;
  TxWork work;
  Acses_ConfigGen(*tx, work, 0, 1, 0, 0);
  std::vector<IqPair> sent(static_cast<std::size_t>(seconds * kTxRate));
  for (std::size_t at = 0; at < sent.size(); at += 3200) {
    std::uint32_t n = 3200;
    Acses_TxFetch(*tx, work, sent.data() + at, &n);
  }
  std::vector<IqPair> received;
  testing::To208k().Push(sent.data(), sent.size(), received);
  return received;
}

TEST(GunwaleProcesses, ServiceReceivesPacketsAndTheFrontEndReadsThem) {
  const fs::path folder = fs::temp_directory_path() / ("gunwale_service_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    const std::vector<IqPair> recording = Recording(3.0);
    std::FILE* f = std::fopen((folder / "RX_IQ.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }
  void* library = ::dlopen(GUNWALE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto packet_counts = Entry<int (*)(int*, int*)>(library, "Opt_PacketCounts");
  auto rf_measurements =
      Entry<int (*)(double*, double*, double*, double*, double*, double*, double*)>(library, "Opt_RFMeasurements");
  auto query_ber = Entry<int (*)(float*)>(library, "Opt_QueryBER");
  ASSERT_TRUE(packet_counts && rf_measurements && query_ber);
  int good0 = 0, bad0 = 0;
  packet_counts(&good0, &bad0);

  q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                    q4700_test::ServiceHome(folder));
  q4700_test::CmdClient port;
  ASSERT_TRUE(q4700_test::StartStreaming(service, port, GUNWALE_LIBRARY_PATH, q4700_test::kReceiverMode));

  int good = good0, bad = bad0;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (good - good0 < 8 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    packet_counts(&good, &bad);
  }
  EXPECT_GE(good - good0, 8) << service.Output();
  double level, rms, peak, ratio, ferr, dev, sre;
  rf_measurements(&level, &rms, &peak, &ratio, &ferr, &dev, &sre);
  EXPECT_NEAR(dev, 2515.0, 60.0);
  float ber = -1;
  query_ber(&ber);
  EXPECT_EQ(ber, 0.0f);
  EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);

  q4700_test::ExpectStopsOnClose(service, port);
  ::dlclose(library);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace gunwale
