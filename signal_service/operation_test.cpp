// Operating the service as a Linux program: its threads carry names and
// print their system ids, SIGINT and SIGTERM stop it as Esc does and a
// further signal ends it at once, a normal stop prints no error lines, and
// the service and the option library it loaded leave nothing in /dev/shm.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/cmd_client.h"
#include "testing/sheave_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCmdLoadTestLibrary = 72;
// The service's exit status in simulation: the card kit was never opened.
constexpr int kSimulationExitStatus = 1;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The /dev/shm files of the kernel-object namespace `prefix`.
std::set<std::string> NamespaceFiles(const std::string& prefix) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
        (name[prefix.size()] == '.' || name[prefix.size()] == '#')) {
      files.insert(name);
    }
  }
  return files;
}

// The lines a stop prints after "<Esc>": a port closed by the stop (status
// 0), and the threads' and main's "Stopped" lines.
bool IsStopLine(const std::string& line) {
  for (char port : {'1', '2', '3'}) {
    if (line == std::string("Close Port=") + port + " Status=0" || line == std::string("Close Port ") + port) {
      return true;
    }
  }
  return line.compare(0, 8, "Stopped ") == 0 && line.find_first_of("=:") == std::string::npos;
}

// Runs the shared-data library's peer program, as the front end, in the
// namespace `ns`: it names `library` as the option to load.
void FrontEndNamesOption(const std::string& ns, const std::string& library) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("Q4700_IPC_NAMESPACE", ns.c_str(), 1);
    ::execl(SHEAVE_DATA_PEER_PATH, "sheave_data_peer", "write-path", library.c_str(), nullptr);
    _exit(127);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each service runs in a kernel-object namespace of its own, so what it
// leaves in /dev/shm is seen apart from this process's objects; what a
// killed service left is removed afterwards.
class Operation : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  void TearDown() override {
    fs::remove_all(folder_);
    for (const std::string& name : NamespaceFiles(ns_)) fs::remove(fs::path("/dev/shm") / name);
  }

  // The service without a terminal, its receive pause cut short; returns
  // once its command ports are open (port 1 is then connected).
  std::unique_ptr<q4700_test::SheaveProcess> Start() {
    auto service = std::make_unique<q4700_test::SheaveProcess>(
        folder_, q4700_test::SheaveProcess::Streams::kNoTerminal,
        std::vector<q4700_test::EnvChange>{{"HOME", folder_.string()},
                                           {"Q4700_RX_FIRST_BLOCK_DELAY_MS", "100"},
                                           {"Q4700_IPC_NAMESPACE", ns_}});
    EXPECT_TRUE(port_.Connect(q4700_test::CmdPort(1))) << service->Output();
    return service;
  }

  const fs::path folder_ = fs::temp_directory_path() / ("operation_" + std::to_string(::getpid()));
  const std::string ns_ = std::string(std::getenv("Q4700_IPC_NAMESPACE")) + "op";
  q4700_test::CmdClient port_;
};

TEST_F(Operation, ThreadsCarryNamesAndPrintTheirSystemIds) {
  auto service = Start();
  const fs::path tasks = "/proc/" + std::to_string(service->Pid()) + "/task";
  const std::set<std::string> expected = {"receive", "transmit", "meter", "port 1", "port 2", "port 3"};
  // Port 1 may take its client before the later ports' threads exist.
  std::set<std::string> names;
  for (int attempt = 0; attempt < 100; ++attempt) {
    names.clear();
    for (const auto& task : fs::directory_iterator(tasks)) {
      std::string name = ReadText(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      if (expected.count(name)) names.insert(name);
    }
    if (names == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(names, expected);
  // Each printed id is the system's id of the thread it names.
  const std::string out = service->Output();
  for (const auto& [what, name] : {std::pair{"RX", "receive"}, {"TX", "transmit"}, {"CM", "meter"}}) {
    const std::string launch = std::string("Launch ") + what + " Process TID=";
    const std::size_t at = out.find(launch);
    ASSERT_NE(at, std::string::npos) << what << "\n" << out;
    const std::string tid = out.substr(at + launch.size(), out.find('\n', at) - at - launch.size());
    EXPECT_EQ(ReadText(tasks / tid / "comm"), std::string(name) + "\n") << what << " " << tid;
  }
}

class StopSignal : public Operation, public ::testing::WithParamInterface<int> {};

// A signal stops the service as Esc does: the same messages, in order, no
// error line from the ports it closes (one connected, two still waiting for
// their client), and nothing of the service or of the option library it
// loaded left in /dev/shm.
TEST_P(StopSignal, StopsInOrderQuietlyAndLeavesNoSharedMemory) {
  auto service = Start();
  FrontEndNamesOption(ns_, P25_LIBRARY_PATH);
  const q4700_test::CmdReply loaded = port_.Command(kCmdLoadTestLibrary);
  ASSERT_TRUE(loaded.complete) << service->Output();
  EXPECT_EQ(loaded.error, 0);
  ASSERT_NE(ReadText("/proc/" + std::to_string(service->Pid()) + "/maps").find(P25_LIBRARY_PATH),
            std::string::npos);
  ASSERT_TRUE(service->WaitFor("VLB IQ Stream allocated")) << service->Output();
  EXPECT_TRUE(NamespaceFiles(ns_).count(ns_ + ".P25.shared")) << "the loaded library's shared section";

  ASSERT_TRUE(service->Signal(GetParam()));
  EXPECT_EQ(service->WaitExit(10000), kSimulationExitStatus) << service->Output();
  const std::string out = service->Output();
  const std::size_t esc = out.find("<Esc>");
  ASSERT_NE(esc, std::string::npos) << out;
  // After Esc only the stop's own lines.
  std::istringstream after(out.substr(esc + 5));
  std::string line;
  while (std::getline(after, line)) EXPECT_TRUE(IsStopLine(line)) << line << "\n" << out;
  EXPECT_NE(out.find("Close Port 1\n", esc), std::string::npos) << out;
  EXPECT_NE(out.find("Stopped the main function\n", esc), std::string::npos) << out;

  EXPECT_EQ(NamespaceFiles(ns_), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, StopSignal, ::testing::Values(SIGINT, SIGTERM));

TEST_F(Operation, SecondSignalWhileStoppingEndsAtOnce) {
  auto service = Start();
  // The first asks for the stop, which the console loop takes at its next
  // pass; the second, while the stop is asked, ends the process. (Two of
  // one kind sent at once may arrive as one, so the two kinds.)
  ASSERT_TRUE(service->Signal(SIGINT));
  ASSERT_TRUE(service->Signal(SIGTERM));
  const int status = service->WaitExit(5000);
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status << "\n" << service->Output();
  EXPECT_EQ(service->Output().find("Stopped the main function"), std::string::npos) << service->Output();
}

}  // namespace
