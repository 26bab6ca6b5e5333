#include "testing/environment_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

extern char** environ;

namespace q4700_test {
namespace {

std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    variables.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

class EnvironmentGuard : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { saved_ = Snapshot(); }

  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& [name, value] : Snapshot()) {
      if (saved_.find(name) == saved_.end()) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : saved_) {
      const char* now = std::getenv(name.c_str());
      if (now == nullptr || value != now) ::setenv(name.c_str(), value.c_str(), 1);
    }
  }

  std::map<std::string, std::string> saved_;
};

}  // namespace

void GuardEnvironmentPerTest() {
  // GoogleTest owns and deletes the listener.
  ::testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentGuard);
}

}  // namespace q4700_test
