// Test entry: every test process tree gets a kernel-object namespace and a
// set of command ports of its own, so tests running side by side never meet
// through named objects or collide on the signal service's ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Claims a block of three command ports for this process tree: slot n gives
// ports 20000 + 3n .. 20002 + 3n, held by an exclusive lock on a slot file
// for the life of the process (below the kernel's ephemeral port range).
void ClaimPortBase() {
  if (std::getenv("Q4700_PORT_BASE") != nullptr) return;
  constexpr int kSlots = 4000;
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string path = "/tmp/q4700_test_port_slot_" + std::to_string(slot);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The descriptor stays open: the lock lasts as long as this process.
      ::setenv("Q4700_PORT_BASE", std::to_string(20000 + 3 * slot).c_str(), 1);
      return;
    }
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("Q4700_IPC_NAMESPACE") == nullptr) {
    std::string ns = std::to_string(::getpid());
    ns.insert(ns.begin(), 't');
    ::setenv("Q4700_IPC_NAMESPACE", ns.c_str(), 1);
  }
  ClaimPortBase();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
