#include "platform/process_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/names.h"

namespace plat {
namespace {

constexpr std::string_view kName = "Global\\{PROCESS_LOCK_TEST}";

// Exit code of a child process that tries to take the lock: 0 taken, 1 refused.
int ChildTries() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool taken = ProcessLock::TryAcquire(kName) != nullptr;  // and released again
    _exit(taken ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessLock, OneHolderAtATimeAndReleaseRemovesTheFile) {
  auto held = ProcessLock::TryAcquire(kName);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(ProcessLock::TryAcquire(kName), nullptr) << "a second taker in the same process";
  EXPECT_EQ(ChildTries(), 1);
  held.reset();
  EXPECT_EQ(ChildTries(), 0);
  const std::string file = "/dev/shm/" + KernelObjectName(kName) + "#lock";
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ProcessLock, AKilledHolderLeavesTheLockFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = ProcessLock::TryAcquire(kName);
    const char c = lock != nullptr ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(ProcessLock::TryAcquire(kName), nullptr);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_NE(ProcessLock::TryAcquire(kName), nullptr);
}

}  // namespace
}  // namespace plat
