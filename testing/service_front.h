// The front end's side of streaming an option or stack library through the
// real signal service, for the two-process tests: the commands that load the
// library named in the shared-data library and stream I/Q through it. The
// including test target defines SHEAVE_DATA_LIBRARY_PATH, the shared-data
// library to name it in.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/cmd_client.h"
#include "testing/dynamic_symbols.h"
#include "testing/sheave_process.h"
#include "testing/wait_until.h"

namespace q4700_test {

inline constexpr int kCmdSetTestModeData = 9;
inline constexpr int kCmdSetOperationMode = 19;
inline constexpr int kCmdLoadTestLibrary = 72;
inline constexpr double kStreamIq = 0.0;      // test mode data: I/Q through the library
inline constexpr double kAnalogue = 1.0;      // test mode data: the service's own (de)modulation
inline constexpr double kReceiverMode = 0.0;  // operation mode: the receive thread runs
inline constexpr double kDuplexKeyedMode = 1.0;  // operation mode: both threads run, the receiver keyed
inline constexpr double kDuplexMode = 2.0;    // operation mode: receive and transmit threads run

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

// Loads the named library, streams I/Q through it and sets the operation
// mode; a failure names the command and its reply.
inline ::testing::AssertionResult StreamOptionLibrary(CmdClient& port, double operation_mode) {
  const std::vector<std::pair<int, std::vector<double>>> commands = {
      {kCmdLoadTestLibrary, {}}, {kCmdSetTestModeData, {kStreamIq}}, {kCmdSetOperationMode, {operation_mode}}};
  for (const auto& [cmd, values] : commands) {
    const CmdReply reply = port.Command(cmd, values);
    if (!reply.complete || !reply.checksum_ok || reply.error != 0) {
      return ::testing::AssertionFailure() << "command " << cmd << ": complete " << reply.complete << ", checksum "
                                           << reply.checksum_ok << ", error " << reply.error;
    }
  }
  return ::testing::AssertionSuccess();
}

// The environment of the real signal service run in `folder`: the folder is
// also its home (where it finds "RX_IQ.bin" in simulation) and, unless
// `prompt_first_block` is false, its first receive block comes after 100 ms
// instead of the instrument's long settling delay.
inline std::vector<EnvChange> ServiceHome(const std::filesystem::path& folder,
                                                      bool prompt_first_block = true) {
  std::vector<EnvChange> env = {{"HOME", folder.string()}};
  if (prompt_first_block) env.push_back({"Q4700_RX_FIRST_BLOCK_DELAY_MS", "100"});
  return env;
}

// As the front end does on choosing an option: names `library_path` for the
// started `service`, connects `port` to its command port (unless it is
// connected) and streams I/Q through the library in `operation_mode`; a
// failure carries the service's output.
inline ::testing::AssertionResult StartStreaming(SheaveProcess& service, CmdClient& port,
                                                 const char* library_path, double operation_mode) {
  if (!service.Started()) return ::testing::AssertionFailure() << "the signal service did not start";
  if (!NameLibraryForService(library_path)) {
    return ::testing::AssertionFailure() << "the shared-data library cannot name " << library_path;
  }
  if (!port.Connected() && !port.Connect(CmdPort(1))) {
    return ::testing::AssertionFailure() << "no command port\n" << service.Output();
  }
  ::testing::AssertionResult streamed = StreamOptionLibrary(port, operation_mode);
  if (!streamed) streamed << "\n" << service.Output();
  return streamed;
}

// Closing the command port ends the service: it exits by itself, not by a
// signal, and without a sanitizer's report. Returns its output.
inline std::string ExpectStopsOnClose(SheaveProcess& service, CmdClient& port) {
  port.Close();
  const int exit_status = service.WaitExit(15000);
  const std::string out = service.Output();
  EXPECT_NE(exit_status, -1) << out;
  EXPECT_LT(exit_status, 128) << out;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  return out;
}

}  // namespace q4700_test
