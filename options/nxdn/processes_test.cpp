// Both 4FSK libraries in two real processes at once: the signal service
// Sheave, in simulation, plays a radio's recording from "RX_IQ.bin" of its
// working folder through the library it loads on the front end's command;
// this test, as the front end, holds its own copy of each library and reads
// what the service's copy found: NXDN's trunk status texts through the
// status queue, dPMR's RF results through the shared section.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "options/nxdn/nxdn_test_frames.h"
#include "options/nxdn/test_signal.h"
#include "testing/cmd_client.h"
#include "testing/own_process.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace {

namespace fs = std::filesystem;
using q4700_test::Entry;

constexpr double kAmplitude = 8000.0;

// A radio at 4800 bit/s registering unit 1 for group 1 (location code
// 0x020001) on the site's control channel, after a carrier two steps up and
// random symbols, with a second of random symbols after it.
std::vector<IqPair> RegistrationRecording() {
  std::uint8_t message[17] = {1, 0x20, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
  std::vector<std::int8_t> symbols(200, 2);
  const auto lead = nxdn_test::RandomSymbols(600, 11);
  symbols.insert(symbols.end(), lead.begin(), lead.end());
  const auto frame = nxdn_test::InboundControlFrame(message, false, 3);
  symbols.insert(symbols.end(), frame.begin(), frame.end());
  const auto tail = nxdn_test::RandomSymbols(2400, 12);
  symbols.insert(symbols.end(), tail.begin(), tail.end());
  return nxdn_test::RadioSignal(symbols, 350.0, kAmplitude);
}

TEST(NxdnDpmrProcesses, ServiceStreamsBothLibrariesAndTheFrontEndReadsThem) {
  // The libraries stay loaded once loaded: a process of its own.
  if (!q4700_test::InOwnProcess()) return;
  const fs::path folder = fs::temp_directory_path() / ("nxdn_service_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    const auto recording = RegistrationRecording();
    std::FILE* f = std::fopen((folder / "RX_IQ.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(recording.data(), sizeof(IqPair), recording.size(), f), recording.size());
    std::fclose(f);
  }

  // The front end's copies: NXDN runs the site at 4800 bit/s.
  void* nxdn = ::dlopen(NXDN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nxdn, nullptr) << ::dlerror();
  auto bit_rate = Entry<int (*)(int)>(nxdn, "Opt_BitRateSet");
  auto configure = Entry<int (*)(int, const char*)>(nxdn, "Opt_Configure");
  auto query_status = Entry<int (*)(char*)>(nxdn, "Opt_TrunkingQueryStatus");
  ASSERT_TRUE(bit_rate && configure && query_status);
  ASSERT_NE(bit_rate(4800), 0);
  ASSERT_NE(configure(0, "NXDN Trunk"), 0);
  void* dpmr = ::dlopen(DPMR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dpmr, nullptr) << ::dlerror();
  auto rf = Entry<int (*)(double*, double*, double*, double*, double*, double*)>(dpmr, "Opt_RFMeasurements");
  ASSERT_NE(rf, nullptr);

  q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                    q4700_test::ServiceHome(folder));
  q4700_test::CmdClient port;
  ASSERT_TRUE(q4700_test::StartStreaming(service, port, NXDN_LIBRARY_PATH, q4700_test::kReceiverMode));

  // The service's copy hears the radio and queues the text in its process;
  // the front end's copy takes it from the queue.
  const std::string expected = "Registration Request Received,020001, 0001, 0001";
  std::string last;
  EXPECT_TRUE(q4700_test::WaitUntil(
      [&] {
        char text[64] = {};
        if (query_status(text) == 0) return false;
        last = text;
        return last == expected;
      },
      10000))
      << last << "\n" << service.Output();
  EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);

  // Then dPMR at its 2400 symbols per second and 350 Hz a step: the same
  // recording, measured by the service's copy, read by the front end's.
  ASSERT_TRUE(q4700_test::NameLibraryForService(DPMR_LIBRARY_PATH));
  ASSERT_TRUE(q4700_test::StreamOptionLibrary(port, q4700_test::kReceiverMode)) << service.Output();
  double power = 0, deviation = 0;
  EXPECT_TRUE(q4700_test::WaitUntil(
      [&] {
        rf(&power, &deviation, nullptr, nullptr, nullptr, nullptr);
        return power > 0.0 && deviation > 0.0;
      },
      10000))
      << service.Output();
  EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);
  EXPECT_NEAR(power, 20.0 * std::log10(kAmplitude), 0.5);

  q4700_test::ExpectStopsOnClose(service, port);
  fs::remove_all(folder);
}

}  // namespace
