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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options/bollard/bollard_frame.h"
#include "options/bollard/etsi_base_station.h"
#include "options/bollard/loopback_signal.h"
#include "testing/cmd_client.h"
#include "testing/host_process.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace bollard {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using q4700_test::Entry;

// The front end's exports used here.
struct FrontEnd {
  explicit FrontEnd(void* library)
      : config_gen(Entry<int (*)(unsigned, unsigned, unsigned, int)>(library, "MT_ConfigGen")),
        configure(Entry<void (*)(unsigned, int)>(library, "Opt_Configure")),
        config_mon(Entry<int (*)(unsigned)>(library, "MT_ConfigMon")),
        status_mon(Entry<int (*)()>(library, "MT_StatusMon")),
        extract_fields(Entry<int (*)(char*, int*)>(library, "MT_ExtractFields")),
        query(Entry<int (*)(unsigned, int*)>(library, "Opt_Query")),
        read_tx(Entry<iq_stream::TxIqEntry>(library, iq_stream::kTxEntryName)),
        process_ber(Entry<int (*)(float*)>(library, "MT_ProcessBER")),
        process_quality(Entry<void (*)(float*, float*, float*, double*, float*)>(library, "MT_ProcessQuality")),
        rf_measurements(Entry<int (*)(float*, float*)>(library, "MT_RFMeasurements")) {}
  bool Bound() const {
    return config_gen && configure && config_mon && status_mon && extract_fields && query && read_tx && process_ber &&
           process_quality && rf_measurements;
  }

  int (*config_gen)(unsigned, unsigned, unsigned, int);
  void (*configure)(unsigned, int);
  int (*config_mon)(unsigned);
  int (*status_mon)();
  int (*extract_fields)(char*, int*);
  int (*query)(unsigned, int*);
  iq_stream::TxIqEntry read_tx;
  int (*process_ber)(float*);
  void (*process_quality)(float*, float*, float*, double*, float*);
  int (*rf_measurements)(float*, float*);
};

// A working folder for the service with "RX_IQ.bin" holding the recording.
fs::path ServiceFolder(const char* name, const std::vector<IqPair>& recording) {
  const fs::path folder = fs::temp_directory_path() / (name + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::FILE* f = std::fopen((folder / "RX_IQ.bin").c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    EXPECT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }
  return folder;
}

// Waits until the front end counts `cycles` measured cycles.
unsigned WaitForCycles(FrontEnd& front, unsigned cycles) {
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while ((static_cast<unsigned>(front.status_mon()) & 0x7FFFFFFFu) < cycles && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return static_cast<unsigned>(front.status_mon()) & 0x7FFFFFFFu;
}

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

  // The real service in `folder` receiving its "RX_IQ.bin" with the front
  // end watching for `monitor`'s sync, until four cycles are measured (each
  // 360 ms of signal); then the service's own demodulation takes over, so
  // the library's results hold still while they are read.
  struct Service {
    explicit Service(const fs::path& folder)
        : process(folder, q4700_test::SheaveProcess::Streams::kNoTerminal, q4700_test::ServiceHome(folder)) {}
    q4700_test::SheaveProcess process;
    q4700_test::CmdClient port;
  };
  std::unique_ptr<Service> Receive(FrontEnd& front, const fs::path& folder, unsigned monitor) {
    if (!front.Bound() || front.config_mon(monitor) == 0) {
      ADD_FAILURE() << "the front end's exports are not bound";
      return nullptr;
    }
    auto service = std::make_unique<Service>(folder);
    if (!q4700_test::StartStreaming(service->process, service->port, BOLLARD_LIBRARY_PATH, q4700_test::kReceiverMode)) {
      ADD_FAILURE() << "the service does not stream through the library: " << service->process.Output();
      return nullptr;
    }
    EXPECT_GE(WaitForCycles(front, 4), 4u) << service->process.Output();
    EXPECT_EQ(service->port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);
    return service;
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

  q4700_test::HostProcess service(OPTION_SERVICE_HOST);
  q4700_test::HostProcess other(OPTION_FRONT_HOST);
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
  auto bs = testing::MakeGenerator();
  ASSERT_TRUE(Bollard_ConfigGen(*bs, 5, 1, 7, 0));  // BS_IDLE, continuous
  const fs::path folder =
      ServiceFolder("bollard_service_", testing::To208k(testing::Generate(*bs, 4 * kCyclePairs)));
  FrontEnd front(library_);
  const std::unique_ptr<Service> service = Receive(front, folder, 1);  // base-station data sync
  ASSERT_NE(service, nullptr);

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

  q4700_test::ExpectStopsOnClose(service->process, service->port);
  fs::remove_all(folder);
}

// A base station 700 Hz off its frequency (inside what DMR radios may be),
// built on the test side from the air-interface standard alone: a group call
// in time slot 1, idle bursts in time slot 2, colour code 9. The service
// receives it and the front end reads the call as if it were on frequency.
TEST_F(BollardProcesses, ServiceReceivesABaseStationOffItsFrequency) {
  const auto lc = etsi_dmr::GroupVoiceLc(0x00, 1111, 3112233);
  const std::vector<double> hz =
      etsi_dmr::Frequency(etsi_dmr::Symbols(etsi_dmr::BaseStationBits(9, lc, 8)), 208000);
  const fs::path folder = ServiceFolder("bollard_offset_", etsi_dmr::Modulate(hz, 208000, 700.0));
  FrontEnd front(library_);
  front.configure(kConfigureBerReference, 0);  // the 1031 Hz tone frames
  const std::unique_ptr<Service> service = Receive(front, folder, 0);  // base-station voice sync
  ASSERT_NE(service, nullptr);

  char colour_code = -1;
  int source = -1, group = -1;
  ASSERT_NE(front.extract_fields(&colour_code, &source), 0);
  EXPECT_EQ(colour_code, 9);
  EXPECT_EQ(source, 3112233);
  EXPECT_EQ(front.query(9, &group), 0);
  EXPECT_EQ(group, 1111);
  float ber = -1.0f;
  ASSERT_NE(front.process_ber(&ber), 0);
  EXPECT_EQ(ber, 0.0f);
  float deviation = 0.0f, fsk_error = 0.0f, magnitude_error = 0.0f;
  std::vector<double> values(kBurstSymbols);
  front.process_quality(&deviation, &fsk_error, &magnitude_error, values.data(), nullptr);
  EXPECT_NEAR(deviation, 1944.0, 0.05 * 1944.0);
  EXPECT_LT(fsk_error, 5.0f);
  float level = 0.0f, frequency = 0.0f;
  ASSERT_NE(front.rf_measurements(&level, &frequency), 0);
  EXPECT_NEAR(frequency, 700.0, 20.0);

  q4700_test::ExpectStopsOnClose(service->process, service->port);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace bollard
