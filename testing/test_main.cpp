// Test entry: every test process tree gets a kernel-object namespace of its
// own, so tests running side by side never meet through named objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  if (std::getenv("Q4700_IPC_NAMESPACE") == nullptr) {
    std::string ns = std::to_string(::getpid());
    ns.insert(ns.begin(), 't');
    ::setenv("Q4700_IPC_NAMESPACE", ns.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
