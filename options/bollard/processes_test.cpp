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

#include "options/bollard/bollard_frame.h"
#include "options/bollard/loopback_signal.h"
#include "options/common/test_host/host_client.h"
#include "options/common/test_host/service_front.h"
#include "testing/cmd_client.h"
#include "testing/sheave_process.h"

namespace bollard {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using opt_test::Entry;

// The front end's exports used here.
struct FrontEnd {
  explicit FrontEnd(void* library)
      : config_gen(Entry<int (*)(unsigned, unsigned, unsigned, int)>(library, "MT_ConfigGen")),
        configure(Entry<void (*)(unsigned, int)>(library, "Opt_Configure")),
        config_mon(Entry<int (*)(unsigned)>(library, "MT_ConfigMon")),
        status_mon(Entry<int (*)()>(library, "MT_StatusMon")),
        extract_fields(Entry<int (*)(char*, int*)>(library, "MT_ExtractFields")),
        query(Entry<int (*)(unsigned, int*)>(library, "Opt_Query")),
        read_tx(Entry<iq_stream::TxIqEntry>(library, iq_stream::kTxEntryName)) {}
  bool Bound() const { return config_gen && configure && config_mon && status_mon && extract_fields && query && read_tx; }

  int (*config_gen)(unsigned, unsigned, unsigned, int);
  void (*configure)(unsigned, int);
  int (*config_mon)(unsigned);
  int (*status_mon)();
  int (*extract_fields)(char*, int*);
  int (*query)(unsigned, int*);
  iq_stream::TxIqEntry read_tx;
};

class BollardProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(BOLLARD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    ASSERT_TRUE(section_.Attach(kLibraryName, Bollard_InitShared));
  }
  void TearDown() override {
    if (library_ != nullptr) {
      FrontEnd(library_).config_gen(0, 0, 0, 0);
      ::dlclose(library_);
    }
  }

  void* library_ = nullptr;
  plat::SharedSection<BollardShared> section_;
};

// The generator's play position is an index into the cycle buffer: each
// process maps the section at an address of its own, and a stream begun in
// one process goes on, pair for pair, in the others.
TEST_F(BollardProcesses, TheTransmitStreamGoesOnInAnotherProcess) {
  FrontEnd front(library_);
  ASSERT_TRUE(front.Bound());
  // The generator's defaults for the embedded LC, as the reference has them.
  for (unsigned type : {0u, 3u, 4u}) front.configure(type, 0);
  for (unsigned type : {1u, 2u}) front.configure(type, 1);
  ASSERT_EQ(front.config_gen(0, 1, 3, 0), 1);
  // Up to the end of the stretch under way: the settings take effect at the
  // next cycle.
  std::vector<IqPair> block(kCyclePairs);
  std::uint32_t n = static_cast<std::uint32_t>(section_->tx.left);
  ASSERT_EQ(front.read_tx(block.data(), &n), 0);

  opt_test::HostProcess service(OPTION_SERVICE_HOST);
  opt_test::HostProcess other(OPTION_FRONT_HOST);
  ASSERT_EQ(service.Ask(std::string("load ") + BOLLARD_LIBRARY_PATH), "ok");
  ASSERT_EQ(other.Ask(std::string("load ") + BOLLARD_LIBRARY_PATH), "ok");
  EXPECT_EQ(service.Ask("tx 5000"), "0 5000");
  EXPECT_EQ(other.Ask("tx 4000"), "0 4000");
  n = kCyclePairs - 9000;
  ASSERT_EQ(front.read_tx(block.data(), &n), 0);

  auto reference = testing::MakeGenerator();
  ASSERT_TRUE(Bollard_ConfigGen(*reference, 0, 1, 3, 0));
  const std::vector<IqPair> expected = testing::Generate(*reference, kCyclePairs);
  for (std::size_t k = 0; k < kCyclePairs - 9000; ++k) {
    ASSERT_EQ(block[k].I, expected[9000 + k].I) << k;
    ASSERT_EQ(block[k].Q, expected[9000 + k].Q) << k;
  }
}

// The signal service Sheave, in simulation, plays a recording of a base
// station (idle bursts, colour code 7) from "RX_IQ.bin" of its working folder
// into the library, which it loads on the front end's command; this test, as
// the front end, reads the bursts' fields through its own copy.
TEST_F(BollardProcesses, ServiceReceivesABaseStationAndTheFrontEndReadsIt) {
  const fs::path folder = fs::temp_directory_path() / ("bollard_service_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    auto bs = testing::MakeGenerator();
    ASSERT_TRUE(Bollard_ConfigGen(*bs, 5, 1, 7, 0));  // BS_IDLE, continuous
    const std::vector<IqPair> recording = testing::To208k(testing::Generate(*bs, 4 * kCyclePairs));
    std::FILE* f = std::fopen((folder / "RX_IQ.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }
  FrontEnd front(library_);
  ASSERT_TRUE(front.Bound());
  ASSERT_NE(front.config_mon(1), 0);  // base-station data sync

  q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                    opt_test::ServiceHome(folder));
  q4700_test::CmdClient port;
  ASSERT_TRUE(opt_test::StartStreaming(service, port, BOLLARD_LIBRARY_PATH, opt_test::kReceiverMode));

  // Measured cycles are counted, each 360 ms of signal.
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while ((front.status_mon() & 0x7FFFFFFF) < 4 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const unsigned status = static_cast<unsigned>(front.status_mon());
  EXPECT_GE(status & 0x7FFFFFFFu, 4u) << service.Output();
  EXPECT_EQ(port.Command(opt_test::kCmdSetTestModeData, {opt_test::kAnalogue}).error, 0);

  char colour_code = -1;
  int address = -1;
  ASSERT_NE(front.extract_fields(&colour_code, &address), 0);
  EXPECT_EQ(colour_code, 7);
  EXPECT_EQ(address, 0);
  // The short LC of the CACH: model 1, net 5, site 3; the time slot of
  // burst 4 from its TACT.
  const struct {
    unsigned type;
    int value;
  } queries[] = {{14, 1}, {15, 5}, {16, 3}};
  for (const auto& q : queries) {
    int value = -1;
    EXPECT_EQ(front.query(q.type, &value), 0) << q.type;
    EXPECT_EQ(value, q.value) << q.type;
  }
  int slot = -1;
  EXPECT_EQ(front.query(7, &slot), 0);
  EXPECT_TRUE(slot == 1 || slot == 2) << slot;

  opt_test::ExpectStopsOnClose(service, port);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace bollard
