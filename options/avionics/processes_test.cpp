// The library in two real processes: the front end (this test) synthesises
// the waveform, the signal service (the option layer's host named Sheave,
// or the real Sheave) plays it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "options/avionics/avionics_frame.h"
#include "testing/cmd_client.h"
#include "testing/host_process.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace avionics {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using q4700_test::Entry;

class AvionicsProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ::dlopen(AVIONICS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    configure_ = Entry<int (*)(unsigned, const double*, int)>(library_, "Opt_Avionics_Configure");
    config_gen_ = Entry<int (*)(int, int)>(library_, "Opt_ConfigGen");
    status_gen_ = Entry<int (*)(char*)>(library_, "Opt_StatusGen");
    ASSERT_TRUE(configure_ && config_gen_ && status_gen_);
    ASSERT_TRUE(section_.Attach(kLibraryName, Avionics_InitShared));
  }
  void TearDown() override {
    if (library_ != nullptr) ::dlclose(library_);
  }

  // The marker tone of `type` at `percent`, the only component, in `mode`.
  void Marker(int mode, double type, double percent) {
    ASSERT_EQ(config_gen_(0, mode), 1);
    const double marker[2] = {type, percent};
    ASSERT_EQ(configure_(3, marker, 2), 1);
    const double enables[kComponents] = {0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(configure_(7, enables, kComponents), 1);
  }

  void* library_ = nullptr;
  int (*configure_)(unsigned, const double*, int) = nullptr;
  int (*config_gen_)(int, int) = nullptr;
  int (*status_gen_)(char*) = nullptr;
  plat::SharedSection<AvionicsShared> section_;
};

// The waveform made here is played to its end by the service's process.
TEST_F(AvionicsProcesses, TheServicePlaysTheWaveformTheFrontEndMade) {
  Marker(2, 1, 50);  // once, 3000 Hz
  q4700_test::HostProcess service(OPTION_SERVICE_HOST);
  ASSERT_EQ(service.Ask(std::string("load ") + AVIONICS_LIBRARY_PATH), "ok");
  for (int block = 0; block < 15; ++block) ASSERT_EQ(service.Ask("tx 3200"), "0 3200") << block;
  char status = 0;
  EXPECT_EQ(status_gen_(&status), 1);
  EXPECT_EQ(status, 1) << "48000 samples played in the other process";
  EXPECT_EQ(section_->gen_mode, 0) << "a single play ends at the waveform's end";
}

// The real Sheave, in simulation, loads the library on the front end's
// command; its transmit thread fetches block after block, and the library
// pushes each block's modulating signal into the shared-data library, where
// the front end reads it.
TEST_F(AvionicsProcesses, ServiceTransmitsTheMarkerToneBlockAfterBlock) {
  const fs::path folder = fs::temp_directory_path() / ("avionics_service_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  Marker(1, 2, 80);  // repeated, 1300 Hz at 80 %

  q4700_test::SheaveProcess service(folder, q4700_test::SheaveProcess::Streams::kNoTerminal,
                                    q4700_test::ServiceHome(folder, false));
  q4700_test::CmdClient port;
  ASSERT_TRUE(q4700_test::StartStreaming(service, port, AVIONICS_LIBRARY_PATH, q4700_test::kDuplexMode));
  // The shared-data library stays loaded, as in the front end.
  void* shared_data = ::dlopen(SHEAVE_DATA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shared_data, nullptr) << ::dlerror();
  auto read_mod = Entry<int (*)(double*, int*)>(shared_data, "Ext_Read_Mod_Data");
  ASSERT_NE(read_mod, nullptr);

  // Half a second of the modulating signal, as the service's transmit thread
  // produced it.
  constexpr std::size_t kWanted = 24000;
  std::vector<double> modulation;
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (modulation.size() < kWanted && Clock::now() < give_up) {
    std::vector<double> block(kWanted);
    int count = static_cast<int>(kWanted - modulation.size());
    read_mod(block.data(), &count);
    modulation.insert(modulation.end(), block.begin(), block.begin() + std::max(count, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(modulation.size(), kWanted) << service.Output();
  std::complex<double> tone = 0.0;
  double peak = 0.0;
  for (std::size_t i = 0; i < kWanted; ++i) {
    tone += modulation[i] * std::polar(1.0, -2.0 * std::numbers::pi * 1300.0 * static_cast<double>(i) / 48000.0);
    peak = std::max(peak, std::fabs(modulation[i]));
  }
  EXPECT_NEAR(peak, 80.0, 0.1);
  EXPECT_NEAR(std::abs(tone) / (kWanted / 2.0), 80.0, 1.0) << "one steady 1300 Hz tone at 80 %";
  // The 1 s waveform wraps in the service.
  char status = 0;
  while (status == 0 && Clock::now() < give_up) {
    EXPECT_EQ(status_gen_(&status), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(port.Command(q4700_test::kCmdSetTestModeData, {q4700_test::kAnalogue}).error, 0);

  q4700_test::ExpectStopsOnClose(service, port);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace avionics
