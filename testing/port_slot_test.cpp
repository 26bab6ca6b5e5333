// The tests' entry point claims a port slot file for the life of a test
// process and removes it at exit.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kChildMarker = "Q4700_PORT_SLOT_CHILD";

// In the started process: the slot file of its port base is there while it
// runs.
TEST(PortSlotTest, ChildHoldsItsSlotFile) {
  if (std::getenv(kChildMarker) == nullptr) GTEST_SKIP() << "runs in the process the next test starts";
  const char* folder = std::getenv("Q4700_PORT_SLOT_FOLDER");
  const char* base = std::getenv("Q4700_PORT_BASE");
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(base, nullptr);
  const int slot = (std::atoi(base) - 20000) / 3;
  EXPECT_TRUE(std::filesystem::exists(std::string(folder) + "/q4700_test_port_slot_" + std::to_string(slot)));
}

TEST(PortSlotTest, SlotFileIsRemovedAtExit) {
  char folder[] = "/tmp/q4700_port_slots_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (name != "Q4700_PORT_BASE" && name != "Q4700_PORT_SLOT_FOLDER" && name != "GTEST_OUTPUT") {
      env.emplace_back(text);
    }
  }
  env.push_back(std::string("Q4700_PORT_SLOT_FOLDER=") + folder);
  env.push_back(std::string(kChildMarker) + "=1");
  std::vector<std::string> args = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=PortSlotTest.ChildHoldsItsSlotFile"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the started process failed (output above)";
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a slot file outlived its process";
  std::filesystem::remove_all(folder);
}

}  // namespace
