// The tests' entry point claims a port slot file for the life of a test
// process and removes it at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/own_process.h"

namespace {

constexpr const char* kSlotFolderVariable = "Q4700_PORT_SLOT_FOLDER";

TEST(PortSlotTest, SlotFileIsHeldWhileItsProcessRunsAndRemovedAtExit) {
  // The test's own process claims its slot in a folder of the test's own.
  std::string folder;
  if (std::getenv(kSlotFolderVariable) == nullptr) {
    char name[] = "/tmp/q4700_port_slots_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    ::setenv(kSlotFolderVariable, name, 1);
  }
  if (!q4700_test::InOwnProcess()) {
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a slot file outlived its process";
    std::filesystem::remove_all(folder);
    return;
  }
  const char* base = std::getenv("Q4700_PORT_BASE");
  ASSERT_NE(base, nullptr);
  const int slot = (std::atoi(base) - 20000) / 3;
  EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv(kSlotFolderVariable)) + "/q4700_test_port_slot_" +
                                      std::to_string(slot)));
}

}  // namespace
