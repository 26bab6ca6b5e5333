#include "platform/names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Puts the test process's own namespace back, so later tests of this process
// keep their objects apart from other processes'.
class Names : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_.empty()) {
      ::unsetenv("Q4700_IPC_NAMESPACE");
    } else {
      ::setenv("Q4700_IPC_NAMESPACE", saved_.c_str(), 1);
    }
  }

 private:
  const char* current_ = std::getenv("Q4700_IPC_NAMESPACE");
  std::string saved_ = current_ != nullptr ? current_ : "";
};

TEST_F(Names, ModuleFileNamesTakeThePlatformForm) {
  EXPECT_EQ(plat::LibraryFileName("P25"), "libP25.so");
  EXPECT_EQ(plat::LibraryFileName("Sheave"), plat::kSharedDataLibrary);
  EXPECT_EQ(plat::ProgramFileName("Sheave"), plat::kSignalServiceProgram);
}

TEST_F(Names, KernelObjectNamesShareOneNamespaceAndStaySafe) {
  ::setenv("Q4700_IPC_NAMESPACE", "nsA", 1);
  EXPECT_EQ(plat::KernelObjectName("Local\\Rx_data_mutex"), "nsA.Rx_data_mutex");
  EXPECT_EQ(plat::KernelObjectName("Global\\Rx_data_mutex"), "nsA.Rx_data_mutex");
  EXPECT_EQ(plat::KernelObjectName("Local\\{BOWLINE_DLL__MEMORY}"), "nsA.{BOWLINE_DLL__MEMORY}");
  // No separator or space reaches the file system, and distinct names stay distinct.
  EXPECT_EQ(plat::KernelObjectName("a/b c"), "nsA.a%2Fb%20c");
  EXPECT_NE(plat::KernelObjectName("a/b"), plat::KernelObjectName("a%2Fb"));
  ::unsetenv("Q4700_IPC_NAMESPACE");
  EXPECT_EQ(plat::KernelObjectName("P25Trk_mutex"), "q4700.P25Trk_mutex");
}

}  // namespace
