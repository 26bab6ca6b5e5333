// The library in real processes: the signal service Sheave streaming
// through the test library (the shell on the layers' stand-ins) and a front
// end loading it, in either order; a configuration loaded by the front end
// reaching the copy that runs; either process killed and started anew; what
// a clean stop leaves behind; token files walked from their format; the
// delivered library starting its copy on the real layers.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/names.h"
#include "stacks/framework/shell/temp_folder.h"
#include "testing/cmd_client.h"
#include "testing/host_process.h"
#include "testing/private_temp.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"
#include "testing/streaming_service.h"
#include "testing/wait_until.h"

namespace halyard {
namespace {

namespace fs = std::filesystem;

// The library's private folder (SAP log, token files) is this process's own.
[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

// Sheave in simulation, streaming the test library in duplex mode.
class Service : public q4700_test::StreamingService {
 public:
  explicit Service(const fs::path& folder, const std::vector<q4700_test::EnvChange>& env = {})
      : StreamingService(folder, HALYARD_TEST_LIBRARY_PATH, env) {}
};

// What the front end sees: its copy and whether its thread runs, then per
// copy the Mcc its layer 3 applied last and how many it applied.
struct State {
  int copy = -1;
  int running = -1;
  unsigned mcc[3] = {};
  unsigned applied[3] = {};
};

State Look(q4700_test::HostProcess& front) {
  State s;
  std::istringstream in(front.Ask("state"));
  in >> s.copy >> s.running >> s.mcc[1] >> s.applied[1] >> s.mcc[2] >> s.applied[2];
  return s;
}

std::vector<std::string> HalyardFiles() {
  std::vector<std::string> files;
  const std::string prefix = plat::IpcNamespace() + ".";
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find("HALYARD") != std::string::npos) files.push_back(name);
  }
  return files;
}

fs::path Folder(const std::string& name) {
  return fs::current_path() / ("halyard_" + name + "_" + std::to_string(::getpid()));
}

// The copy in `copy` applied a configuration with `mcc` (its running loop
// started, or it took a configuration over).
bool Applied(q4700_test::HostProcess& front, int copy, unsigned mcc, unsigned at_least = 1) {
  return q4700_test::WaitUntil(
      [&] {
        const State s = Look(front);
        return s.applied[copy] >= at_least && s.mcc[copy] == mcc;
      },
      20000);
}

TEST(HalyardProcesses, FrontEndFirstThenTheServiceRunsAsCopyTwo) {
  const fs::path folder = Folder("front_first");
  {
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
    State s = Look(front);
    EXPECT_EQ(s.copy, 1);
    EXPECT_EQ(s.running, 0);
    EXPECT_EQ(s.applied[1], 0u);
    {
      Service service(folder);
      ASSERT_TRUE(service.Stream());
      // The service's copy leaves its idle loop with copy 1's defaults.
      ASSERT_TRUE(Applied(front, 2, 1024)) << service.Output();
      EXPECT_EQ(Look(front).running, 0);  // the front end's copy stays idle
      EXPECT_EQ(Look(front).applied[1], 0u);
      ASSERT_EQ(front.Ask("mcc 262"), "0");
      EXPECT_TRUE(Applied(front, 2, 262, 2)) << service.Output();
      EXPECT_TRUE(Applied(front, 1, 262));  // the idle copy takes it too
      service.Stop();
    }
    EXPECT_EQ(front.Exit(), 0);
  }
  EXPECT_EQ(HalyardFiles(), std::vector<std::string>{}) << "a clean stop leaves nothing in /dev/shm";
  fs::remove_all(folder);
}

// The service's process loads the settings on a removable drive at its
// start: the configuration reaches the copy it runs and the front end's idle
// copy in the other process.
TEST(HalyardProcesses, SettingsTheServiceLoadsAtStartReachBothCopies) {
  const fs::path folder = Folder("drive");
  const fs::path drive = folder.string() + "_drive";
  struct Remove {
    ~Remove() {
      fs::remove_all(a);
      fs::remove_all(b);
    }
    fs::path a, b;
  } remove{folder, drive};
  fs::create_directories(drive);
  std::ofstream(drive / "Vov_CFG.csv") << "[SYNC]\nMcc;555\n";
  {
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
    Service service(folder, {{"Q4700_REMOVABLE_ROOTS", drive.string() + "/"}});
    ASSERT_TRUE(service.Stream());
    EXPECT_TRUE(Applied(front, 2, 555)) << service.Output();
    EXPECT_TRUE(Applied(front, 1, 555));
    EXPECT_EQ(Look(front).running, 0);
    service.Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
}

TEST(HalyardProcesses, ServiceFirstAndEitherKilledThenStartedAnew) {
  const fs::path folder = Folder("service_first");
  {
    auto service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    auto front = std::make_unique<q4700_test::HostProcess>(HALYARD_TEST_FRONT);
    ASSERT_EQ(front->Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
    EXPECT_EQ(Look(*front).copy, 2);
    ASSERT_TRUE(Applied(*front, 1, 1024)) << service->Output();
    ASSERT_EQ(front->Ask("mcc 901"), "0");
    EXPECT_TRUE(Applied(*front, 1, 901, 2));

    // The service dies; a new one is copy 1 again, lays the defaults into
    // the shared record and runs; the front end's copy sees the new stack
    // side and hands it the configuration in force.
    service->Kill();
    service.reset();
    service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    EXPECT_TRUE(Applied(*front, 1, 901, 2)) << service->Output();
    ASSERT_EQ(front->Ask("mcc 333"), "0");
    EXPECT_TRUE(Applied(*front, 1, 333)) << service->Output();

    // The front end dies; a new one is copy 2 and reaches the running copy.
    front->Kill();
    front = std::make_unique<q4700_test::HostProcess>(HALYARD_TEST_FRONT);
    ASSERT_EQ(front->Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
    EXPECT_EQ(Look(*front).copy, 2);
    ASSERT_EQ(front->Ask("mcc 444"), "0");
    EXPECT_TRUE(Applied(*front, 1, 444)) << service->Output();
    service->Stop();
    EXPECT_EQ(front->Exit(), 0);
  }
  EXPECT_EQ(HalyardFiles(), std::vector<std::string>{}) << "a clean stop leaves nothing in /dev/shm";
  fs::remove_all(folder);
}

TEST(HalyardProcesses, TokenFilesOfBothCopiesWalkAsPools) {
  const std::string temp = stk::shell::StackTempFolder("halyard");
  ASSERT_FALSE(temp.empty());
  const fs::path folder = Folder("tokens");
  fs::create_directories(folder);
  q4700_test::HostProcess first(HALYARD_TEST_FRONT);
  q4700_test::HostProcess second(HALYARD_TEST_FRONT);
  ASSERT_EQ(first.Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
  ASSERT_EQ(second.Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
  ASSERT_EQ(first.Ask("rx"), "0");  // the first host streams: its copy runs
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return Look(first).running == 1; }, 10000));

  // The idle copy saves under _Second and has the running one save _First.
  const std::string base = (folder / "cell").string();
  ASSERT_EQ(second.Ask("token " + base + ".tok"), "0");
  const fs::path own = base + "_Second.tok";
  const fs::path other = base + "_First.tok";
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return fs::exists(other) && fs::file_size(other) == 14 + 5473776; },
                                    10000));
  for (const fs::path& file : {own, other}) {
    const std::string command = std::string(PYTHON3_PATH) + " " FRAMEWORK_SOURCE_DIR "/tools/walk_token_file.py " +
                                file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << out;
    EXPECT_EQ(out.rfind("Tokenbuffer 41D82E23 5242880 0\nInstance 99EC3398 222224 ", 0), 0u) << file;
  }

  // Saving at exit, switched on by one copy, saves both at unload, by side.
  fs::remove(fs::path(temp) / "Halyard_First.token");
  fs::remove(fs::path(temp) / "Halyard_Second.token");
  ASSERT_EQ(second.Ask("atexit 1"), "0");
  EXPECT_EQ(second.Exit(), 0);
  EXPECT_EQ(first.Exit(), 0);
  EXPECT_TRUE(fs::exists(fs::path(temp) / "Halyard_Second.token"));
  EXPECT_TRUE(fs::exists(fs::path(temp) / "Halyard_First.token"));
  fs::remove(fs::path(temp) / "Halyard_First.token");
  fs::remove(fs::path(temp) / "Halyard_Second.token");
  fs::remove_all(folder);
}

// The front end's arrays, as words on a command line.
std::string Words(const std::vector<std::uint32_t>& w) {
  std::string text;
  for (std::uint32_t v : w) text += " " + std::to_string(v);
  return text;
}

std::string SapLogText() {
  std::ifstream in(stk::shell::StackTempFolder("halyard") + "HalyardSapDataOut.txt", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(HalyardProcesses, FrontEndRequestsReachTheRunningCopyAndComeBack) {
  const fs::path folder = Folder("requests");
  {
    Service service(folder);
    ASSERT_TRUE(service.Stream());
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
    ASSERT_EQ(Look(front).copy, 2);
    ASSERT_TRUE(Applied(front, 1, 1024)) << service.Output();
    ASSERT_EQ(front.Ask("sap 1 0"), "0");

    std::vector<std::uint32_t> config(67, 0);
    config[0] = 1, config[1] = 2, config[3] = 262, config[4] = 1, config[5] = 7, config[6] = 390012500;
    config[9] = 1001, config[10] = 2, config[15] = config[16] = config[17] = 9000, config[42] = 1;
    config[66] = 0xC0FFEE;
    // Refused whole in the front end's copy, with its line; nothing queued.
    auto refused = config;
    refused[5] = 0;
    EXPECT_EQ(front.Ask("array Ext_Write_Config_To_TetraDll" + Words(refused)), "-1");
    EXPECT_NE(SapLogText().find("  array index 5 received = 0; expected = 1...16383 \n"), std::string::npos);
    EXPECT_EQ(front.Ask("status"), "1 0 0 0 0 0");

    // Each request kind: queued here, handled by the service's copy, its
    // result read once through the status record and its indication once.
    struct Kind {
      const char* name;
      std::uint32_t type;
      std::vector<std::uint32_t> words;
    };
    std::vector<std::uint32_t> sds(137, 0);
    sds[0] = 1, sds[1] = 31, sds[2] = 4, sds[3] = 2001, sds[8] = 3, sds[9] = 'a';
    std::vector<std::uint32_t> dgna(22, 0);
    dgna[0] = 1, dgna[1] = 32, dgna[2] = 2, dgna[3] = 3001;
    const Kind kinds[] = {
        {"Ext_Write_Config_To_TetraDll", 1000, config},
        {"Ext_Write_CommandRegistration_To_TetraDll", 1001, {1, 21}},
        {"Ext_Write_PagingRequest_To_TetraDll", 1002, {1, 22}},
        {"Ext_Write_SdsSendRequest_To_TetraDll", 1003, sds},
        {"Ext_Write_DgnaRequest_To_TetraDll", 1004, dgna},
        {"Ext_Write_VoiceCallRequest_To_TetraDll", 1005, {1, 33, 1, 0, 3001, 1, 0, 0}},
        {"Ext_Write_VoiceCallTxRequest_To_TetraDll", 1006, {1, 34, 0}},
        {"Ext_Write_DtmfRequest_To_TetraDll", 1007, {1, 35, '#'}},
    };
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(kind.name);
      ASSERT_EQ(front.Ask(std::string("array ") + kind.name + Words(kind.words)), "0");
      const std::string digit = kind.type == 1007 ? " 1 35" : " 0 0";
      const std::string expected = "1 1 " + std::to_string(kind.words[1]) + " " + std::to_string(kind.type) + digit;
      std::string seen;
      EXPECT_TRUE(q4700_test::WaitUntil([&] { return (seen = front.Ask("status")) == expected; }, 10000))
          << seen << "\n" << service.Output();
      EXPECT_EQ(front.Ask("status"), "1 0 0 0 0 0");  // handed out once
      EXPECT_EQ(front.Ask("indication"),
                std::to_string(kind.type) + " " + std::to_string(kind.words[0]) + " " + std::to_string(kind.words[1]));
      EXPECT_EQ(front.Ask("indication"), "0 4294967295 4294967295");
    }
    // The running copy measured the captures around the slots its upper MAC
    // flagged; the silence they hold fails the measurement (no circle), which
    // the front end reads from the shared results.
    EXPECT_TRUE(q4700_test::WaitUntil([&] { return front.Ask("meas") == "100.000000 -1 0"; }, 20000))
        << front.Ask("meas") << "\n" << service.Output();
    EXPECT_EQ(front.Ask("aie"), "-1 0 0");  // this copy's key table
    const std::string log = SapLogText();
    EXPECT_NE(log.find("  read out on array index 66 (ulReserved[19])                value = 12648430 \n"),
              std::string::npos);
    EXPECT_NE(log.find("Ext_Write_DtmfRequest_To_TetraDll() called\n"), std::string::npos);
    EXPECT_NE(log.find("  write to array index 58 (ulDtmf_Digit)                  value = 35 \n"), std::string::npos);
    EXPECT_EQ(front.Ask("sap 0 0"), "0");
    service.Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
  std::remove((stk::shell::StackTempFolder("halyard") + "HalyardSapDataOut.txt").c_str());
  fs::remove_all(folder);
}

TEST(HalyardProcesses, TheDeliveredLibraryStartsItsCopyAndLogs) {
  const std::string log = stk::shell::StackTempFolder("halyard") + "HalyardSapDataOut.txt";
  const fs::path token = fs::path(stk::shell::StackTempFolder("halyard")) / "Halyard_Second.token";
  fs::remove(token);
  // An older, longer log: the new lines overwrite its start, the rest stays.
  const std::string old_text(400, 'x');
  std::ofstream(log, std::ios::binary) << old_text;
  {
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_LIBRARY_PATH), "ok");
    // The real layer 3 and upper MAC start the copy: it saves its token file
    // (the idle copy's name).
    EXPECT_EQ(front.Ask("token -"), "0");
    EXPECT_TRUE(fs::exists(token));
    EXPECT_EQ(front.Ask("sap 1 10"), "0");
    EXPECT_EQ(front.Exit(), 0);
  }
  EXPECT_EQ(HalyardFiles(), std::vector<std::string>{});
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string prepared = "Halyard_WriteDllSapLog(): preparation of HalyardSapDataOut.txt done \n";
  const std::string unload = "Tetra-DeInit():  HalyardSapDataOut.txt written on tick = ";
  EXPECT_EQ(text.rfind(prepared, 0), 0u) << text;
  const std::size_t at = text.find(unload);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(at, prepared.size());
  EXPECT_EQ(text.size(), old_text.size());
  EXPECT_EQ(text.back(), 'x');
  std::remove(log.c_str());
  fs::remove(token);
}

// A signal service that dies and starts again (as copy 1, with the default
// settings in the shared record) is handed what the front end's copy holds
// in force: the settings it took over last and the cell configuration its
// front end queued last, without the front end asking again.
TEST(HalyardProcesses, AStackSideStartedAnewIsHandedTheConfigurationInForce) {
  const fs::path folder = Folder("restart");
  struct Remove {
    ~Remove() { fs::remove_all(path); }
    fs::path path;
  } remove{folder};
  {
    auto service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_TEST_LIBRARY_PATH), "ok");
    ASSERT_TRUE(Applied(front, 1, 1024)) << service->Output();
    std::vector<std::uint32_t> config(67, 0);
    config[0] = 1, config[1] = 2, config[3] = 262, config[4] = 1, config[5] = 7, config[6] = 390012500;
    config[9] = 1001, config[10] = 2, config[15] = config[16] = config[17] = 9000, config[42] = 1;
    ASSERT_EQ(front.Ask("mcc 901"), "0");
    ASSERT_TRUE(Applied(front, 1, 901, 2)) << service->Output();
    // (A status read clears the result words, where the stand-in layer 3
    // keeps its counts: read last.)
    ASSERT_EQ(front.Ask("array Ext_Write_Config_To_TetraDll" + Words(config)), "0");
    EXPECT_TRUE(q4700_test::WaitUntil([&] { return front.Ask("status") == "1 1 2 1000 0 0"; }, 10000));

    service->Kill();
    service = std::make_unique<Service>(folder);
    ASSERT_TRUE(service->Stream());
    EXPECT_TRUE(Applied(front, 1, 901, 2)) << service->Output();
    std::string status;
    EXPECT_TRUE(q4700_test::WaitUntil([&] { return (status = front.Ask("status")) == "1 1 2 1000 0 0"; }, 10000))
        << status << "\n" << service->Output();
    service->Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
  EXPECT_EQ(HalyardFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace halyard
