// The library in real processes: the signal service Sheave streaming
// through the test library (the shell on the layers' stand-ins) and a front
// end loading it, in either order; configurations and requests queued by
// the front end reaching the layer 3 of the copy that streams, a refused
// configuration never reaching it; either process killed and started anew;
// what a clean stop leaves behind; the save at unload by side; the delivered
// library on its real layers.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/names.h"
#include "stacks/capstan/library/test/t1_station_loop.h"
#include "stacks/framework/shell/temp_folder.h"
#include "testing/cmd_client.h"
#include "testing/host_process.h"
#include "testing/private_temp.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"
#include "testing/streaming_service.h"
#include "testing/tetra_radio/base_station.h"
#include "testing/wait_until.h"

namespace capstan {
namespace {

namespace fs = std::filesystem;

// The library's private folder (SAP log, token files) is this process's own.
[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

// Sheave in simulation, streaming the test library in duplex mode.
class Service : public q4700_test::StreamingService {
 public:
  explicit Service(const fs::path& folder) : StreamingService(folder, CAPSTAN_TEST_LIBRARY_PATH) {}
};

// The front end's copy, and what the streaming copy's layers left in the
// shared status record (read through the front end's status entry).
struct State {
  int copy = -1;
  int running = -1;
  std::uint32_t mcc = 0;      // of the last configuration layer 3 took
  std::uint32_t handled = 0;  // requests layer 3 handled
  std::uint32_t slots = 0;    // downlink slots handed to the engine
};

State Look(q4700_test::HostProcess& front) {
  State s;
  std::istringstream(front.Ask("state")) >> s.copy >> s.running;
  std::istringstream status(front.Ask("status"));
  std::vector<std::uint32_t> w(38, 0);
  for (auto& word : w) status >> word;
  s.mcc = w[4];
  s.handled = w[19];
  s.slots = w[20];
  return s;
}

std::vector<std::string> CapstanFiles() {
  std::vector<std::string> files;
  const std::string prefix = plat::IpcNamespace() + ".";
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find("CAPSTAN") != std::string::npos) files.push_back(name);
  }
  return files;
}

fs::path Folder(const std::string& name) {
  return fs::current_path() / ("capstan_" + name + "_" + std::to_string(::getpid()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Layer 3 of the streaming copy handled at least `handled` requests, the
// last configuration with `mcc`, and its engine gets downlink slots.
bool Reached(q4700_test::HostProcess& front, std::uint32_t mcc, std::uint32_t handled) {
  return q4700_test::WaitUntil(
      [&] {
        const State s = Look(front);
        return s.handled >= handled && s.mcc == mcc && s.slots > 0;
      },
      20000);
}

TEST(CapstanProcesses, FrontEndFirstQueuesUntilTheServiceStreamsAndRefusesBadConfigurationsWhole) {
  const fs::path folder = Folder("front_first");
  const fs::path log = fs::path(stk::shell::StackTempFolder("capstan")) / "CapstanSapDataOut.txt";
  {
    q4700_test::HostProcess front(CAPSTAN_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " CAPSTAN_TEST_LIBRARY_PATH), "ok");
    ASSERT_EQ(front.Ask("sap 1 0"), "0");
    State s = Look(front);
    EXPECT_EQ(s.copy, 1);
    EXPECT_EQ(s.running, 0);
    // Queued before anyone streams: it waits in the shared queue.
    ASSERT_EQ(front.Ask("config 8=262"), "0");
    // Each refused configuration gives -1 with the line of its check; none
    // of it is queued.
    struct Refusal {
      const char* change;
      const char* line;
    };
    const Refusal refusals[] = {
        {"1=2 8=5", "  array index 1 received = 2; expected = 0,1 or 100 \n"},
        {"8=1024", "  array index 8 received = 1024; expected = 0...1023 \n"},
        {"4=10 8=5", "  array index 4 received = 10; expected = 0,7,8,9,11,16,20\n"},
    };
    for (const Refusal& r : refusals) {
      EXPECT_EQ(front.Ask(std::string("config ") + r.change), "-1") << r.change;
      EXPECT_NE(ReadFile(log).find(r.line), std::string::npos) << r.change;
    }
    EXPECT_EQ(Look(front).handled, 0u);
    {
      Service service(folder);
      ASSERT_TRUE(service.Stream());
      // The service's copy (copy 2) runs its stack thread at its first
      // streaming call and drains the one good configuration.
      ASSERT_TRUE(Reached(front, 262, 1)) << service.Output();
      EXPECT_EQ(Look(front).running, 0);  // the front end's copy stays idle
      ASSERT_EQ(front.Ask("request 1"), "0");
      ASSERT_EQ(front.Ask("request 77"), "1");  // refused by the watch, never queued
      ASSERT_EQ(front.Ask("config 8=901 2=13 3=33 4=20 1=16"), "0");
      EXPECT_TRUE(Reached(front, 901, 3)) << service.Output();
      EXPECT_EQ(Look(front).handled, 3u) << "only the good configurations and request reach layer 3";
      service.Stop();
    }
    EXPECT_EQ(front.Exit(), 0);
  }
  EXPECT_EQ(CapstanFiles(), std::vector<std::string>{}) << "a clean stop leaves nothing in /dev/shm";
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("Tetra-DeInit():  CapstanSapDataOut.txt written on tick = "), std::string::npos) << text;
  fs::remove(log);
  fs::remove_all(folder);
}

TEST(CapstanProcesses, ServiceFirstAndEitherKilledThenStartedAnew) {
  const fs::path folder = Folder("service_first");
  {
    auto service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    auto front = std::make_unique<q4700_test::HostProcess>(CAPSTAN_TEST_FRONT);
    ASSERT_EQ(front->Ask("load " CAPSTAN_TEST_LIBRARY_PATH), "ok");
    EXPECT_EQ(Look(*front).copy, 2);
    EXPECT_EQ(front->Ask("rxnull"), "-1");
    ASSERT_EQ(front->Ask("config 8=11"), "0");
    ASSERT_TRUE(Reached(*front, 11, 1)) << service->Output();

    // The service dies; a new one is copy 1 again, keeps the front end's
    // mapping as it is and runs.
    service->Kill();
    service.reset();
    service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    ASSERT_EQ(front->Ask("config 8=333"), "0");
    EXPECT_TRUE(Reached(*front, 333, 2)) << service->Output();

    // The front end dies; a new one is copy 2 and reaches the running copy.
    front->Kill();
    front = std::make_unique<q4700_test::HostProcess>(CAPSTAN_TEST_FRONT);
    ASSERT_EQ(front->Ask("load " CAPSTAN_TEST_LIBRARY_PATH), "ok");
    EXPECT_EQ(Look(*front).copy, 2);
    ASSERT_EQ(front->Ask("config 8=444"), "0");
    EXPECT_TRUE(Reached(*front, 444, 3)) << service->Output();
    service->Stop();
    EXPECT_EQ(front->Exit(), 0);
  }
  EXPECT_EQ(CapstanFiles(), std::vector<std::string>{}) << "a clean stop leaves nothing in /dev/shm";
  fs::remove_all(folder);
}

// A signal service that dies and starts again is handed the test the front
// end configured last, without the front end asking again; the front end's
// copy, idle, notices the new stack side within a second or two.
TEST(CapstanProcesses, AStackSideStartedAnewIsHandedTheLastConfiguration) {
  const fs::path folder = Folder("restart");
  {
    auto service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    q4700_test::HostProcess front(CAPSTAN_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " CAPSTAN_TEST_LIBRARY_PATH), "ok");
    ASSERT_EQ(front.Ask("config 8=11"), "0");
    ASSERT_EQ(front.Ask("config 8=12"), "0");
    ASSERT_TRUE(Reached(front, 12, 2)) << service->Output();

    service->Kill();
    service.reset();
    service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    EXPECT_TRUE(Reached(front, 12, 3)) << service->Output();
    service->Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
  EXPECT_EQ(CapstanFiles(), std::vector<std::string>{});
  fs::remove_all(folder);
}

TEST(CapstanProcesses, TokenFilesOfBothCopiesAskedForAndAtExitBySide) {
  const fs::path temp = stk::shell::StackTempFolder("capstan");
  ASSERT_FALSE(temp.empty());
  fs::remove(temp / "Capstan_First.token");
  fs::remove(temp / "Capstan_Second.token");
  {
    q4700_test::HostProcess idle(CAPSTAN_TEST_FRONT);
    q4700_test::HostProcess streaming(CAPSTAN_TEST_FRONT);
    ASSERT_EQ(idle.Ask("load " CAPSTAN_TEST_LIBRARY_PATH), "ok");
    ASSERT_EQ(streaming.Ask("load " CAPSTAN_TEST_LIBRARY_PATH), "ok");
    ASSERT_EQ(streaming.Ask("rx"), "0");  // the second copy streams: it is the _First side
    ASSERT_TRUE(q4700_test::WaitUntil([&] { return Look(streaming).running == 1; }, 10000));
    // A save asked for in the idle copy: its own pool under _Second (the
    // ending given replaced), the streaming copy's under _First.
    const fs::path base = temp / ("asked_" + std::to_string(::getpid()));
    ASSERT_EQ(idle.Ask("token " + base.string() + "_first.tkn"), "0");
    const fs::path own = base.string() + "_Second.tkn";
    const fs::path other = base.string() + "_First.tkn";
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(q4700_test::WaitUntil([&] { return fs::exists(other) && fs::file_size(other) == fs::file_size(own); },
                                      10000));
    // Switched on in one copy, both save their own pools at unload, named by
    // their sides.
    ASSERT_EQ(idle.Ask("atexit 1"), "0");
    EXPECT_EQ(streaming.Exit(), 0);
    EXPECT_EQ(idle.Exit(), 0);
  }
  const std::string asked = "asked_" + std::to_string(::getpid());
  const std::vector<std::string> saved = {"Capstan_First.token", "Capstan_Second.token", asked + "_First.tkn",
                                          asked + "_Second.tkn"};
  for (const std::string& name : saved) {
    const fs::path file = temp / name;
    ASSERT_TRUE(fs::exists(file)) << name;
    const std::string command =
        std::string(PYTHON3_PATH) + " " FRAMEWORK_SOURCE_DIR "/tools/walk_token_file.py " + file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << out;
    EXPECT_EQ(out.rfind("Tokenbuffer 41D82E23 ", 0), 0u) << name << "\n" << out;
    EXPECT_NE(out.find("\nInstance 99EC3398 "), std::string::npos) << name << "\n" << out;
    fs::remove(file);
  }
  EXPECT_EQ(CapstanFiles(), std::vector<std::string>{});
}

// The delivered library, its real T1 engine and layer 3, in both processes:
// the front end's configuration goes through layer 3's sync gate, the
// engine measures its device loop over the simulation's RF loop (its own
// self-sync bursts come back), then searches a base station that is not
// there; the front end's status record follows each step.
TEST(CapstanProcesses, TheDeliveredLibrarySynchronisesItsLoopAndSearches) {
  const fs::path folder = Folder("delivered");
  {
    q4700_test::HostProcess front(CAPSTAN_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " CAPSTAN_LIBRARY_PATH), "ok");
    const auto work_state = [&] {
      std::istringstream status(front.Ask("status"));
      std::uint32_t version = 0, state = 99;
      status >> version >> state;
      return version == 1 ? state : 99u;
    };
    EXPECT_EQ(work_state(), 0u) << front.Ask("status");
    q4700_test::StreamingService service(folder, CAPSTAN_LIBRARY_PATH, {{"Q4700_SIM_RF_LOOPBACK", "1,20,0"}});
    ASSERT_TRUE(service.Stream()) << service.Output();
    ASSERT_EQ(front.Ask("config 8=262 9=1 10=5"), "0");
    std::vector<std::uint32_t> seen;
    ASSERT_TRUE(q4700_test::WaitUntil(
        [&] {
          const std::uint32_t state = work_state();
          if (seen.empty() || seen.back() != state) seen.push_back(state);
          return state == 2;
        },
        30000))
        << "work state " << work_state() << "\n"
        << service.Output();
    EXPECT_NE(std::find(seen.begin(), seen.end(), 1u), seen.end()) << "synchronising was never reported";
    // Disabled by the front end: idle again.
    ASSERT_EQ(front.Ask("config 1=0"), "0");
    EXPECT_TRUE(q4700_test::WaitUntil([&] { return work_state() == 0; }, 10000));
    service.Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
  EXPECT_EQ(CapstanFiles(), std::vector<std::string>{});
  fs::remove_all(folder);
}

// One multiframe of the tests' T1 base station (EN 300 394-1) as the
// service receives it (208,000 pairs a second): the SB with its BNCH/T in
// frame 18 timeslot 1, TCH/7.2 PN9 blocks in every other slot with `errors`
// payload bits of each flipped. The file plays in a loop; each multiframe
// is the same, so the loop joins multiframe to multiframe.
// Its carrier is 100 Hz off (102 whole turns a multiframe, so the loop
// joins without a seam).
// One multiframe of the tests' T1 base station, 100 Hz off the carrier,
// `errors` payload bits of each test block flipped, looping without a seam.
std::vector<IqPair> T1StationMultiframe(std::size_t errors) {
  tetra_radio::T1Cell cell;
  cell.mcc = 262;
  cell.mnc = 1;
  cell.colour_code = 5;
  static constexpr std::size_t kAt[] = {5, 77, 200, 260, 400};
  return T1StationLoop(cell, 1, 17, std::vector<std::size_t>(kAt, kAt + errors), T1StationAir{37.5, 6000.0, 100.0});
}

// The delivered library against the base station as an operator runs the
// test: the signal service streams it with its transmitter looped back (the
// device loop measures itself first, on silence), then the base station's
// downlink is played; the front end's status record shows the T1 test
// running on the cell and exactly the bit errors the station put into each
// burst (0 and 5 of its 432 bits; air_test.cpp plays one).
TEST(CapstanProcesses, TheDeliveredLibraryReportsTheBaseStationsBitErrors) {
  for (const std::size_t errors : {0u, 5u}) {
    SCOPED_TRACE(errors);
    const fs::path folder = Folder("station_" + std::to_string(errors));
    {
      q4700_test::HostProcess front(CAPSTAN_TEST_FRONT);
      ASSERT_EQ(front.Ask("load " CAPSTAN_LIBRARY_PATH), "ok");
      const auto status = [&] {
        std::istringstream in(front.Ask("status"));
        std::vector<std::uint32_t> w(38, 0);
        for (auto& word : w) in >> word;
        return w;
      };
      q4700_test::StreamingService service(folder, CAPSTAN_LIBRARY_PATH, {{"Q4700_SIM_RF_LOOPBACK", "1,40,0"}});
      ASSERT_TRUE(service.Stream()) << service.Output();
      ASSERT_EQ(front.Ask("config 8=262 9=1 10=5"), "0");
      ASSERT_TRUE(q4700_test::WaitUntil([&] { return status()[1] == 2; }, 30000)) << service.Output();
      const std::vector<IqPair> station = T1StationMultiframe(errors);
      std::ofstream(folder / "RX_IQ.next", std::ios::binary)
          .write(reinterpret_cast<const char*>(station.data()),
                 static_cast<std::streamsize>(station.size() * sizeof(IqPair)));
      fs::rename(folder / "RX_IQ.next", folder / "RX_IQ.bin");
      // Two multiframes' results after the test started.
      ASSERT_TRUE(q4700_test::WaitUntil([&] { return status()[1] == 8 && status()[14] >= 2; }, 40000))
          << "work state " << status()[1] << "\n" << service.Output();
      const std::vector<std::uint32_t> w = status();
      EXPECT_EQ(w[2], 1u);    // a T1 signal
      EXPECT_EQ(w[3], 5u);    // colour code
      EXPECT_EQ(w[4], 262u);  // MCC
      EXPECT_EQ(w[5], 1u);    // MNC
      EXPECT_EQ(w[6], 1000u); // main carrier of the BNCH/T
      EXPECT_EQ(w[12], 7u);   // burst type
      EXPECT_EQ(w[13], 1u);
      // 0, 1 or 5 bit errors of 432: 0, 23 or 115 hundredths of a percent.
      const std::uint32_t expected_ber[] = {0, 23, 0, 0, 0, 115};
      EXPECT_EQ(w[15], expected_ber[errors]);
      // The measurement of the station's bursts, run on the service's
      // captures: the carrier offset.
      double level = -95, freq = 0, rms = 0, peak = 0, origin = 0;
      const auto measured = [&] {
        std::istringstream(front.Ask("rf")) >> level >> freq >> rms >> peak >> origin;
        return level != -95.0;
      };
      EXPECT_TRUE(q4700_test::WaitUntil(measured, 10000)) << front.Ask("rf");
      EXPECT_NEAR(freq, 100.0, 2.0) << front.Ask("rf");
      // The station's bursts are ideal: what the vector error reads is the
      // receiver's own (its timing between samples, the simulation's noise
      // and the looped-back uplink 40 dB down): well under 2 %.
      EXPECT_LT(rms, 2.0) << front.Ask("rf");
      EXPECT_LT(peak, 5.0) << front.Ask("rf");
      // Word 16 (erased blocks) is not held to 0 here: a slot the receive
      // stream loses while the machine is busy (real time, shared with the
      // other tests) counts as erased; the bit errors are those of the
      // blocks received.
      service.Stop();
      EXPECT_EQ(front.Exit(), 0);
    }
    EXPECT_EQ(CapstanFiles(), std::vector<std::string>{});
    fs::remove_all(folder);
  }
}

// The README's example, a front end on the installed header alone.
TEST(CapstanProcesses, TheReadmeExampleRuns) {
  FILE* pipe = ::popen(CAPSTAN_FRONT_EXAMPLE " 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_EQ(out, "configuration: 0\nMCC 1024: -1\nstatus version 1, work state 0\n");
  EXPECT_EQ(CapstanFiles(), std::vector<std::string>{});
  // The example's SAP log holds the refusal's reason.
  const fs::path log = fs::path(stk::shell::StackTempFolder("capstan")) / "CapstanSapDataOut.txt";
  EXPECT_NE(ReadFile(log).find("  array index 8 received = 1024; expected = 0...1023 \n"), std::string::npos);
  fs::remove(log);
}

}  // namespace
}  // namespace capstan
