// The library in two real processes at once: the signal service (the real
// Sheave, or the option layer's host named Sheave) streaming through it, and
// the front end (this test, or the front-end host) configuring and querying
// it. What they share is the library's section and its named mutexes.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "options/transom/loopback_signal.h"
#include "options/transom/transom_frame.h"
#include "testing/cmd_client.h"
#include "testing/host_process.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace transom {
namespace {

namespace fs = std::filesystem;
using q4700_test::Entry;

class TransomProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(TRANSOM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    ASSERT_TRUE(section_.Attach(kLibraryName, Transom_InitShared));
  }
  void TearDown() override {
    if (library_ != nullptr) ::dlclose(library_);
  }

  void* library_ = nullptr;
  plat::SharedSection<TransomShared> section_;
};

// Only the signal service's copy starts the receiver: a front end loading
// the library leaves the results it finds.
TEST_F(TransomProcesses, OnlyTheStreamingHostClearsTheResults) {
  section_->rx.results.sync_loss = 3;
  section_->rx.results.evm_rms = 4.5;
  section_->rx.power.length = 2.0f;
  {
    q4700_test::HostProcess front(OPTION_FRONT_HOST);
    ASSERT_EQ(front.Ask(std::string("load ") + TRANSOM_LIBRARY_PATH), "ok");
    EXPECT_EQ(section_->rx.results.sync_loss, 3);
    EXPECT_EQ(section_->rx.results.evm_rms, 4.5);
    EXPECT_EQ(section_->rx.power.length, 2.0f);
  }
  q4700_test::HostProcess service(OPTION_SERVICE_HOST);
  ASSERT_EQ(service.Ask(std::string("load ") + TRANSOM_LIBRARY_PATH), "ok");
  EXPECT_EQ(section_->rx.results.sync_loss, kSyncLost);
  EXPECT_EQ(section_->rx.results.evm_rms, 0.0);
  EXPECT_FLOAT_EQ(section_->rx.power.length, 0.1f);
}

// The real Sheave, in simulation, plays a recording of the generator's
// standard packets from "RX_IQ.bin" into the library, which it loads on the
// front end's command; this test, as the front end, sets the pattern
// bit-error rate up and reads it, synchronised and error-free, through its
// own copy.
TEST_F(TransomProcesses, ServiceReceivesPacketsAndTheFrontEndReadsTheBer) {
  const fs::path folder = fs::temp_directory_path() / ("transom_service_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto config_gen = Entry<int (*)(int, int, int)>(library_, "Opt_ConfigGen");
  auto read_tx = Entry<iq_stream::TxIqEntry>(library_, "Ext_Read_TxIQ_Data");
  auto config_ber = Entry<int (*)(int, int)>(library_, "Opt_ConfigBER");
  auto query_ber = Entry<int (*)(float*)>(library_, "Opt_QueryBER");
  auto bit_sync = Entry<int (*)(int*)>(library_, "Opt_QueryBitSync");
  ASSERT_TRUE(config_gen && read_tx && config_ber && query_ber && bit_sync);
  {
    // Eight packets and a silent period, so that the loop of the recording
    // falls between packets.
    ASSERT_NE(config_gen(0, 0, 1), 0);
    std::vector<IqPair> packets(8 * kPacketPeriod);
    for (std::size_t at = 0; at < packets.size(); at += 3200) {
      std::uint32_t n = 3200;
      ASSERT_EQ(read_tx(&packets[at], &n), 0);
    }
    ASSERT_NE(config_gen(0, 0, 0), 0);
    packets.resize(packets.size() + kPacketPeriod);
    const std::vector<IqPair> recording = testing::To208k(packets);
    std::FILE* f = std::fopen((folder / "RX_IQ.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }

  q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                    q4700_test::ServiceHome(folder));
  q4700_test::CmdClient port;
  ASSERT_TRUE(q4700_test::StartStreaming(service, port, TRANSOM_LIBRARY_PATH, q4700_test::kReceiverMode));
  ASSERT_NE(config_ber(0, 1), 0);

  float ber = -1.0f;
  const bool measured = q4700_test::WaitUntil([&] { return query_ber(&ber) == 0; }, 20000);
  EXPECT_TRUE(measured) << service.Output();
  EXPECT_EQ(ber, 0.0f);
  int sync = 0;
  EXPECT_NE(bit_sync(&sync), 0);
  EXPECT_EQ(sync, 1);
  EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);

  q4700_test::ExpectStopsOnClose(service, port);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace transom
