// The front end's side of streaming an option library through the real
// signal service, for the options' two-process tests: the commands that load
// the library named in the shared-data library and stream I/Q through it.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "testing/cmd_client.h"

namespace opt_test {

inline constexpr int kCmdSetTestModeData = 9;
inline constexpr int kCmdSetOperationMode = 19;
inline constexpr int kCmdLoadTestLibrary = 72;
inline constexpr double kStreamIq = 0.0;      // test mode data: I/Q through the library
inline constexpr double kAnalogue = 1.0;      // test mode data: the service's own (de)modulation
inline constexpr double kReceiverMode = 0.0;  // operation mode: the receive thread runs
inline constexpr double kDuplexMode = 2.0;    // operation mode: receive and transmit threads run

// An export of a library loaded in this process (the front end's copy of
// an option library or of the shared-data library), null when missing.
template <class Fn>
Fn Entry(void* library, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(library, name));
}

// Names `library_path` in the front end's shared-data library (loaded for
// the life of the process, as in the front end), for the service's next
// load; false when that library or its entry is missing.
inline bool NameLibraryForService(const char* library_path) {
  void* shared_data = ::dlopen(SHEAVE_DATA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  auto write_lib_path = shared_data == nullptr ? nullptr : Entry<void (*)(const char*)>(shared_data, "Ext_Write_Test_Lib_Path");
  if (write_lib_path == nullptr) return false;
  write_lib_path(library_path);
  return true;
}

// Polls `done` every 20 ms until it holds (true) or `ms` have passed.
template <class Pred>
bool WaitUntil(Pred done, int ms) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Loads the named library, streams I/Q through it and sets the operation
// mode; a failure names the command and its reply.
inline ::testing::AssertionResult StreamOptionLibrary(q4700_test::CmdClient& port, double operation_mode) {
  const std::vector<std::pair<int, std::vector<double>>> commands = {
      {kCmdLoadTestLibrary, {}}, {kCmdSetTestModeData, {kStreamIq}}, {kCmdSetOperationMode, {operation_mode}}};
  for (const auto& [cmd, values] : commands) {
    const q4700_test::CmdReply reply = port.Command(cmd, values);
    if (!reply.complete || !reply.checksum_ok || reply.error != 0) {
      return ::testing::AssertionFailure() << "command " << cmd << ": complete " << reply.complete << ", checksum "
                                           << reply.checksum_ok << ", error " << reply.error;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace opt_test
