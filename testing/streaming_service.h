// The real signal service in simulation for a stack library's process
// tests: Sheave started in its own folder (its home, holding a silent
// received-signal file), streaming the stack's test library as the front
// end has it do on choosing the option.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/cmd_client.h"
#include "testing/service_front.h"
#include "testing/sheave_process.h"

namespace q4700_test {

// `folder` emptied and made anew with "RX_IQ.bin": 20 blocks of 5120 I/Q
// pairs of silence, what the service receives in simulation.
inline void PrepareSilentServiceFolder(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::vector<std::int16_t> zeros(2 * 5120 * 20, 0);
  std::ofstream(folder / "RX_IQ.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(zeros.data()), static_cast<std::streamsize>(zeros.size() * 2));
}

// Sheave in simulation in `folder`, for the library at `library_path`, with
// the service's home environment and `more_env`.
class StreamingService {
 public:
  StreamingService(const std::filesystem::path& folder, const char* library_path,
                   const std::vector<EnvChange>& more_env = {})
      : library_path_(library_path),
        process_((PrepareSilentServiceFolder(folder), folder), SheaveProcess::Streams::kNoTerminal,
                 WithEnv(ServiceHome(folder), more_env)) {}

  // Sets the operation mode to the receiver alone, as a front end does
  // before it chooses an option; the command port stays open for Stream().
  ::testing::AssertionResult Receive() { return SetOperationMode(kReceiverMode); }

  // Sets operation mode `mode` (command 19) on the command port, which stays
  // open for Stream().
  ::testing::AssertionResult SetOperationMode(double mode) {
    if (!process_.Started()) return ::testing::AssertionFailure() << "the signal service did not start";
    if (!port_.Connected() && !port_.Connect(CmdPort(1)))
      return ::testing::AssertionFailure() << "no command port\n" << Output();
    const CmdReply reply = port_.Command(kCmdSetOperationMode, {mode});
    if (reply.complete && reply.checksum_ok && reply.error == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "command " << kCmdSetOperationMode << ": error " << reply.error;
  }

  // Names the library and streams it in duplex mode (on the command port
  // already open, if any).
  ::testing::AssertionResult Stream() { return StartStreaming(process_, port_, library_path_, kDuplexMode); }

  // Names the library and sends the load command alone; its reply.
  CmdReply Load() {
    if (!process_.Started() || !NameLibraryForService(library_path_)) return {};
    if (!port_.Connected() && !port_.Connect(CmdPort(1))) return {};
    return port_.Command(kCmdLoadTestLibrary);
  }

  bool WaitFor(const std::string& text) { return process_.WaitFor(text); }

  // Closing the command port ends the service by itself (not by a signal);
  // it unloads the library.
  void Stop() { ExpectStopsOnClose(process_, port_); }

  void Kill() {
    process_.Signal(SIGKILL);
    process_.WaitExit(10000);
  }

  std::string Output() { return process_.Output(); }

  // The service's process id (its open files are seen under /proc).
  pid_t Pid() const { return process_.Pid(); }

 private:
  // `env` with `more` added; an entry of `more` replaces one of the same name.
  static std::vector<EnvChange> WithEnv(std::vector<EnvChange> env, const std::vector<EnvChange>& more) {
    for (const EnvChange& change : more) {
      std::erase_if(env, [&](const EnvChange& e) { return e.name == change.name; });
      env.push_back(change);
    }
    return env;
  }

  const char* library_path_;
  SheaveProcess process_;
  CmdClient port_;
};

}  // namespace q4700_test
