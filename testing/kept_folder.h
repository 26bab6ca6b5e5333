// A test's working folder, removed when the case passed and kept under a
// name of its own when it failed, so that its recordings and captures can be
// read after the run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace q4700_test {

inline void RemoveOrKeepOnFailure(const std::filesystem::path& folder) {
  if (::testing::Test::HasFailure()) {
    static unsigned kept = 0;
    const std::filesystem::path keep = folder.string() + ".failed" + std::to_string(++kept);
    std::error_code error;
    std::filesystem::remove_all(keep, error);
    std::filesystem::rename(folder, keep, error);
    if (!error) {
      std::cerr << "the failed case's files are kept in " << keep << "\n";
      return;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace q4700_test
