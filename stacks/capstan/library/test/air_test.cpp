// The delivered library on the air as an operator runs it: the real signal
// service Sheave in simulation streams libCapstan.so (the real T1 engine and
// layer 3) with its transmitter looped back into its receiver for the device
// loop, and plays a T1 base station's downlink (the tests' radio, from
// EN 300 392-2 and EN 300 394-1) with one flipped bit in every test block; a
// front end configures the test. The front end's status record shows the
// running test, the base station's cell and the downlink bit error rate of
// one error in each 432-bit block.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/capstan/library/test/t1_station_loop.h"
#include "stacks/framework/shell/temp_folder.h"
#include "testing/host_process.h"
#include "testing/streaming_service.h"
#include "testing/tetra_radio/base_station.h"
#include "testing/wait_until.h"

namespace capstan {
namespace {

namespace fs = std::filesystem;

// Eight multiframes of the base station's downlink, one payload bit of
// each test block flipped, weak (amplitude 150) and on the carrier.
std::vector<IqPair> AirT1StationLoop(const tetra_radio::T1Cell& cell) {
  return T1StationLoop(cell, 8, 5, {57}, T1StationAir{20.0, 150.0, 0.0});
}

TEST(CapstanOnTheAir, TheDeliveredLibraryMeasuresAT1BaseStation) {
  const fs::path folder = fs::current_path() / ("capstan_air_" + std::to_string(::getpid()));
  // The service's folder goes however the test ends.
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove_all(path); }
  } remove{folder};
  tetra_radio::T1Cell cell;
  const std::vector<IqPair> downlink = AirT1StationLoop(cell);
  // A normal run (the device loop, the search, the proving, the test
  // running) fails no check, so it writes no token file.
  const fs::path temp = stk::shell::StackTempFolder("capstan");
  ASSERT_FALSE(temp.empty());
  fs::remove(temp / "Capstan_First.token");
  fs::remove(temp / "Capstan_Second.token");
  {
    q4700_test::HostProcess front(CAPSTAN_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " CAPSTAN_LIBRARY_PATH), "ok");
    const auto status = [&] {
      std::istringstream text(front.Ask("status"));
      std::vector<std::uint32_t> w(38, 0);
      for (auto& word : w) text >> word;
      return w;
    };
    q4700_test::StreamingService service(folder, CAPSTAN_LIBRARY_PATH, {{"Q4700_SIM_RF_LOOPBACK", "1,20,0"}});
    // The service opens its playback file with its first received block.
    std::ofstream(folder / "RX_IQ.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(downlink.data()),
               static_cast<std::streamsize>(downlink.size() * sizeof(IqPair)));
    ASSERT_TRUE(service.Stream()) << service.Output();
    ASSERT_EQ(front.Ask("config 8=262 9=1 10=5"), "0");
    std::vector<std::uint32_t> seen;
    std::vector<std::uint32_t> w;
    ASSERT_TRUE(q4700_test::WaitUntil(
        [&] {
          w = status();
          if (seen.empty() || seen.back() != w[1]) seen.push_back(w[1]);
          return w[1] == 8 && w[13] == 1 && w[14] >= 2;
        },
        60000))
        << "work state " << w[1] << "\n"
        << service.Output();
    EXPECT_NE(std::find(seen.begin(), seen.end(), 1u), seen.end()) << "the device loop was never reported";
    EXPECT_EQ(w[2], 1u);     // a T1 signal
    EXPECT_EQ(w[3], cell.colour_code);
    EXPECT_EQ(w[4], cell.mcc);
    EXPECT_EQ(w[5], cell.mnc);
    EXPECT_EQ(w[6], cell.bnch_t.main_carrier);
    // Every block counted carried its one error: 1 in 432 bits, 0.23 %.
    EXPECT_EQ(w[15], 23u);
    // The streams hold together: the downlink takes its slot numbers from
    // the uplink slots generated ahead, so a receive stream that fell behind
    // the transmit stream by more than the ring would jump a ring's 24 slots,
    // and the report of that multiframe would show them erased. Once the
    // service's pacing has settled from the start, ten multiframes in a row
    // report no erased block and the one error in each.
    constexpr std::uint32_t kCleanInARow = 10;
    std::uint32_t clean = 0;
    std::uint32_t sequence = w[14];
    std::vector<std::string> reports;
    const bool settled = q4700_test::WaitUntil(
        [&] {
          w = status();
          if (w[14] == sequence) return false;
          sequence = w[14];
          reports.push_back(std::to_string(w[15]) + "/" + std::to_string(w[16]));
          clean = w[1] == 8 && w[15] == 23 && w[16] == 0 ? clean + 1 : 0;
          return clean >= kCleanInARow;
        },
        45000);
    std::string seen_reports;
    for (const std::string& r : reports) seen_reports += " " + r;
    EXPECT_TRUE(settled) << "downlink BER/erased per multiframe (1/100 %):" << seen_reports << "\n"
                         << service.Output();
    service.Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
  EXPECT_FALSE(fs::exists(temp / "Capstan_First.token")) << "a check failed in a normal run";
  EXPECT_FALSE(fs::exists(temp / "Capstan_Second.token")) << "a check failed in a normal run";
}

}  // namespace
}  // namespace capstan
