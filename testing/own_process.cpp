#include "testing/own_process.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace q4700_test {
namespace {

// Names the test the started process is for.
constexpr const char* kOwnProcessVariable = "Q4700_OWN_PROCESS_TEST";
// The launcher CTest runs the test binaries through (testing/run_test.sh).
constexpr const char* kLauncherVariable = "Q4700_TEST_LAUNCHER";

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// This process's environment without the test process tree's namespace and
// port block (the started process claims its own) and with the marker.
std::vector<std::string> ChildEnvironment(const std::string& test) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (name == "Q4700_IPC_NAMESPACE" || name == "Q4700_PORT_BASE" ||
        name == kOwnProcessVariable || name == "GTEST_OUTPUT") {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back(std::string(kOwnProcessVariable) + "=" + test);
  return env;
}

}  // namespace

bool InOwnProcess() {
  const std::string test = CurrentTestName();
  const char* marker = std::getenv(kOwnProcessVariable);
  if (marker != nullptr && test == marker) return true;

  // Under CTest the started process goes through the tests' launcher too,
  // which names itself in the environment.
  std::vector<std::string> args;
  if (const char* launcher = std::getenv(kLauncherVariable); launcher != nullptr && *launcher != '\0') {
    args.emplace_back(launcher);
  }
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  args.push_back(error ? std::string("/proc/self/exe") : program);
  args.push_back("--gtest_filter=" + test);
  args.emplace_back("--gtest_repeat=1");
  args.emplace_back("--gtest_brief=1");
  std::vector<std::string> env = ChildEnvironment(test);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the test's own process: " << std::strerror(spawned);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(passed) << test << " failed in its own process (its output is above)";
  return false;
}

}  // namespace q4700_test
