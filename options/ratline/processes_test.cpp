// The library in two real processes: the signal service Sheave streaming a
// recording through it, and the front end (this test) configuring it and
// reading what the service's receive path leaves in the shared section.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options/common/option_mutex.h"
#include "options/ratline/bursts.h"
#include "options/ratline/loopback_signal.h"
#include "options/ratline/ratline_frame.h"
#include "testing/cmd_client.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace ratline {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using q4700_test::Entry;

// Sheave, in simulation, plays a recording of an inbound radio from
// "RX_IQ.bin" of its working folder into the library it loaded on the front
// end's command; the front end sets the link type in its own copy, and sees
// the service's inbound lock and the bursts it logs in the one shared
// section.
TEST(RatlineProcesses, ServiceReceivesAnInboundRadioAndTheFrontEndSeesIt) {
  const fs::path folder = fs::temp_directory_path() / ("ratline_service_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    testing::InboundRadio radio;
    testing::StreamTo208k stream;
    std::vector<IqPair> recording, block(3200);
    for (int b = 0; b < 150; ++b) {
      radio.Fetch(block.data());
      stream.Push(block.data(), block.size(), [&](const IqPair* rx) { recording.insert(recording.end(), rx, rx + 5120); });
    }
    std::FILE* f = std::fopen((folder / "RX_IQ.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }
  void* library = ::dlopen(RATLINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto config_mon = Entry<int (*)(unsigned, unsigned)>(library, "Opt_ConfigMon");
  ASSERT_NE(config_mon, nullptr);
  plat::SharedSection<RatlineShared> section;
  ASSERT_TRUE(section.Attach(kLibraryName, Ratline_InitShared));
  // This process's copy of the library stays loaded after dlclose and keeps
  // the shared section open, so the state the service's receive path leaves
  // there (lock, block index, burst log, link type) would carry into the
  // next test of this process: the section is put back as it was once the
  // service has gone (declared after this view of the section and before
  // the service, so destroyed after the service and while the view holds).
  struct RestoreSection {
    RatlineShared& live;
    std::unique_ptr<RatlineShared> saved = std::make_unique<RatlineShared>(live);
    ~RestoreSection() { live = *saved; }
  } restore{section.get()};

  q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                    q4700_test::ServiceHome(folder));
  q4700_test::CmdClient port;
  ASSERT_TRUE(q4700_test::StartStreaming(service, port, RATLINE_LIBRARY_PATH, q4700_test::kReceiverMode));
  // The service's attach set the link type back to outbound for both
  // processes: the front end chooses inbound now.
  EXPECT_EQ(section->rx.link_type, 0u);
  ASSERT_EQ(config_mon(1, 0), 1);

  const auto give_up = Clock::now() + std::chrono::seconds(15);
  while (section->rx.inbound_lock == 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(section->rx.inbound_lock, 1) << service.Output();
  EXPECT_EQ(section->rx.link_type, 1u);

  // The service's logged bursts, read under the receiver's mutex so that a
  // record is never seen half written: after each sync a pair, the first
  // burst opening with DUID 5 (codeword 01100101), the second (3600
  // samples later) with the all-zero word, none of the table's: DUID 15.
  opt::OptMutex rx_mutex;
  rx_mutex.Create(opt::kRxDataMutex);
  std::map<std::int64_t, RatlineBurstRecord> logged;
  const auto collect = [&] {
    opt::OptLock lock(rx_mutex);
    for (const RatlineBurstRecord& r : section->rx.log.records) {
      if (r.key > 0) logged.emplace(r.key, r);
    }
    return logged.size() >= 8u;
  };
  ASSERT_TRUE(q4700_test::WaitUntil(collect, 15000)) << logged.size() << " bursts logged";
  int pairs = 0;
  for (const auto& [key, first] : logged) {
    EXPECT_EQ(first.link_type, 1) << key;
    const auto second = logged.find(key + 1);
    if (first.kind != 0 || second == logged.end()) continue;
    ++pairs;
    EXPECT_EQ(first.duid, 5) << key;
    EXPECT_EQ(second->second.kind, 1) << key;
    EXPECT_EQ(second->second.duid, kNoDuid) << key;
    EXPECT_EQ((second->second.start - first.start + kCircle) % kCircle, 3600) << key;
  }
  EXPECT_GE(pairs, 3);
  EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);

  q4700_test::ExpectStopsOnClose(service, port);
  ::dlclose(library);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ratline
