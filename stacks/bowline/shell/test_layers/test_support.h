// Helpers of the shell's tests: polling a condition that another thread or
// process makes true, and the library's files in /dev/shm.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/names.h"
#include "testing/wait_until.h"

namespace bowline::test {

// Polls `done` every 2 ms until it holds (true) or `ms` have passed.
template <class Pred>
bool WaitUntil(Pred done, int ms = 3000) {
  return q4700_test::WaitUntil(done, ms, std::chrono::milliseconds(2));
}

// The library's kernel objects of this test's namespace in /dev/shm.
inline std::vector<std::string> BowlineFiles() {
  std::vector<std::string> files;
  const std::string prefix = plat::IpcNamespace() + ".";
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find("BOWLINE") != std::string::npos) files.push_back(name);
  }
  return files;
}

}  // namespace bowline::test
