// Test entry: every test process tree gets a kernel-object namespace and a
// set of command ports of its own, so tests running side by side never meet
// through named objects or collide on the signal service's ports.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/environment_guard.h"

namespace {

// Claims a block of three command ports for this process tree: slot n gives
// ports 20000 + 3n .. 20002 + 3n, held by an exclusive lock on a slot file
// for the life of the process (below the kernel's ephemeral port range). The
// file is removed at exit, still under the lock; a process that opened the
// same name before the removal finds its locked file no longer the one the
// name gives and tries again, so two processes never hold one slot. The slot
// files lie in /tmp, or in $Q4700_PORT_SLOT_FOLDER (for the test of the claim).
std::string PortSlotPath(int slot) {
  const char* folder = std::getenv("Q4700_PORT_SLOT_FOLDER");
  return std::string(folder != nullptr ? folder : "/tmp") + "/q4700_test_port_slot_" + std::to_string(slot);
}

struct PortSlot {
  std::string path;
  int fd = -1;
  pid_t owner = 0;  // a forked child that exits leaves the file to its parent
};
PortSlot g_port_slot;

void ReleasePortSlot() {
  if (g_port_slot.fd < 0 || g_port_slot.owner != ::getpid()) return;
  ::unlink(g_port_slot.path.c_str());
  ::close(g_port_slot.fd);
  g_port_slot.fd = -1;
}

// True when `fd` is still the file that `path` names.
bool StillNamed(int fd, const std::string& path) {
  struct stat held{};
  struct stat named{};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void ClaimPortBase() {
  if (std::getenv("Q4700_PORT_BASE") != nullptr) return;
  constexpr int kSlots = 4000;
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string path = PortSlotPath(slot);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    if (!StillNamed(fd, path)) {
      // Its holder removed it at exit: the name may give a free file now.
      ::close(fd);
      --slot;
      continue;
    }
    // The descriptor stays open: the lock lasts as long as this process.
    g_port_slot = {path, fd, ::getpid()};
    std::atexit(ReleasePortSlot);
    ::setenv("Q4700_PORT_BASE", std::to_string(20000 + 3 * slot).c_str(), 1);
    return;
  }
}

// Named objects live as files in /dev/shm named after their namespace. A
// test process's namespaces are "t<pid>" and names that a test derives from
// it by appending to it ("t<pid>x"); the process id of a file's namespace,
// or 0 for a file of no test namespace.
constexpr const char* kSharedMemoryFolder = "/dev/shm";

pid_t TestNamespaceOwner(const std::string& file_name) {
  if (file_name.size() < 3 || file_name[0] != 't' || !std::isdigit(static_cast<unsigned char>(file_name[1]))) {
    return 0;
  }
  std::size_t end = 1;
  pid_t pid = 0;
  while (end < file_name.size() && std::isdigit(static_cast<unsigned char>(file_name[end])) && pid < 100000000) {
    pid = pid * 10 + (file_name[end] - '0');
    ++end;
  }
  // An object's file name holds its namespace, then '.' or '#'.
  return file_name.find_first_of(".#", end) != std::string::npos ? pid : 0;
}

// Removes the named-object files of test namespaces: those of `owner`, or
// with `owner` 0 those whose process is gone (a test killed or crashed).
void RemoveTestNamespaces(pid_t owner) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kSharedMemoryFolder, error)) {
    const pid_t pid = TestNamespaceOwner(entry.path().filename().string());
    if (pid == 0) continue;
    const bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (owner != 0 ? pid == owner : gone) std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool own_namespace = false;
  if (std::getenv("Q4700_IPC_NAMESPACE") == nullptr) {
    std::string ns = std::to_string(::getpid());
    ns.insert(ns.begin(), 't');
    ::setenv("Q4700_IPC_NAMESPACE", ns.c_str(), 1);
    own_namespace = true;
    // Repeated runs would otherwise fill /dev/shm with what dead test
    // processes left behind.
    RemoveTestNamespaces(0);
  }
  ClaimPortBase();
  ::testing::InitGoogleTest(&argc, argv);
  q4700_test::GuardEnvironmentPerTest();
  const int result = RUN_ALL_TESTS();
  // This process's objects go with it, even those its tests kept open.
  if (own_namespace) RemoveTestNamespaces(::getpid());
  return result;
}
