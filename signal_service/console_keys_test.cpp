// The Sheave program driven as its operator would: started with no card,
// through a pseudo-terminal for the keys, and without any terminal.
#include "signal_service/console_keys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shared_data/sheave_data.h"
#include "signal_service/status_codes.h"

namespace sheave {
namespace {

namespace fs = std::filesystem;

// A Sheave process whose standard streams are a pseudo-terminal (or, with
// `terminal` false, /dev/null in and a pipe out).
class SheaveProcess {
 public:
  SheaveProcess(const fs::path& folder, bool terminal) {
    int child_in = -1;
    int child_out = -1;
    if (terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master_);
      unlockpt(master_);
      child_in = child_out = open(ptsname(master_), O_RDWR | O_NOCTTY);
    } else {
      int pipe_fds[2];
      EXPECT_EQ(pipe(pipe_fds), 0);
      master_ = pipe_fds[0];
      child_out = pipe_fds[1];
      child_in = open("/dev/null", O_RDONLY);
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(child_in, 0);
      dup2(child_out, 1);
      dup2(child_out, 2);
      if (chdir(folder.c_str()) != 0) _exit(126);
      unsetenv("Q4700_SIM_CARD");
      execl(SHEAVE_PROGRAM_PATH, "Sheave", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(child_in);
    if (child_out != child_in) close(child_out);
  }

  ~SheaveProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }

  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads output until `text` has appeared after the last match (or the time
  // runs out); true when it did.
  bool WaitFor(const std::string& text, int timeout_ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      const auto found = output_.find(text, scanned_);
      if (found != std::string::npos) {
        scanned_ = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      // A terminal turns "\n" into "\r\n".
      for (ssize_t k = 0; k < got; ++k) {
        if (buffer[k] != '\r') output_ += buffer[k];
      }
    }
  }

  // Exit status after the process ends by itself; -1 on a signal or time-out.
  int WaitExit(int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& Output() const { return output_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  std::size_t scanned_ = 0;
};

fs::path WorkFolder(const std::string& name) {
  const fs::path folder = fs::path(SHEAVE_TEST_BINARY_DIR) / ("console_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// In order: no card, so no DMA buffers at the kit, and no firmware folder
// beside the working folder; start-up goes on.
const char* const kStartupLines[] = {
    "Critical Sections Initialized.\n", "RefDesignInit() returned: -100\n", "Running in simulation mode\n",
    "Baseband frequency:\t\t1000\n", "Demodulation output rate:\t48000\n", "Sheave_Start() returned: -200\n",
    "FPGA firmware file not found!\n", "config_rx_tx_fpgas() returned: -199\n", "Launch RX Process TID=",
    "Launch TX Process TID=", "Launch CM Process TID=",
};

TEST(SheaveConsole, StartsInSimulationWithoutTerminalAndKeepsRunning) {
  SheaveProcess sheave(WorkFolder("noterm"), false);
  for (const char* line : kStartupLines) ASSERT_TRUE(sheave.WaitFor(line)) << line << "\n" << sheave.Output();
  usleep(1500 * 1000);
  EXPECT_TRUE(sheave.Running()) << sheave.Output();
}

struct KeyCase {
  const char* keys;
  const char* expected;  // the messages, in order
};

TEST(SheaveConsole, KeysChangeWhatTheirTableSays) {
  const fs::path folder = WorkFolder("keys");
  for (const char* name : {"b.bin", "RX_IQ.bin", "a.bin", "notes.txt"}) std::ofstream(folder / name) << "x";
  // This process holds the shared data too, so it reads what the service
  // stored after the service has ended.
  Ext_Write_Test_Lib_Path("");
  SIO_Set(1, 0);
  SheaveProcess sheave(folder, true);
  ASSERT_TRUE(sheave.WaitFor("Launch CM Process TID=")) << sheave.Output();

  const std::string up = "\xE0H";
  std::string fifty_one_ups;
  for (int k = 0; k < 51; ++k) fifty_one_ups += up;
  std::string ten_dels;
  for (int k = 0; k < 10; ++k) ten_dels += "\xE0S";
  const KeyCase cases[] = {
      {"+", "Sleep 6\n"},
      {"--", "Sleep 5\nSleep 4\n"},
      // Name order: RX_IQ.bin, a.bin, b.bin; after the last comes the first.
      {"RRR", "RX I/Q file is a.bin\nRX I/Q file is b.bin\nRX I/Q file is RX_IQ.bin\n"},
      {"SS", "Simulation mode 0.\nSimulation mode 1.\n"},
      {"c", "Current meter 1.\n"},
      {"o", "Operation mode 1.\n"},
      {"ssssss", "Spectral detector type 1.\nSpectral detector type 2.\nSpectral detector type 3.\n"
                 "Spectral detector type 4.\nSpectral detector type 0.\nSpectral detector type 1.\n"},
      {"ww", "Spectral window type 4.\nSpectral window type 0.\n"},
      {"xxxx", "AM \nLSB \nUSB \nFM \n"},
      {fifty_one_ups.c_str(), "Standard/IQ simulation gain 49\nStandard/IQ simulation gain 50\n"
                              "Standard/IQ simulation gain 50\n"},
      {"\xE0P", "Standard/IQ simulation gain 49\n"},
      {"\xE0Q\xE0I", "Squelch 246 (APP needs Pause)\nSquelch 0 (APP needs Pause)\n"},
      {"\xE0S\xE0S\xE0R", "Standard/IQ simulation noise 9\nStandard/IQ simulation noise 8\n"
                          "Standard/IQ simulation noise 9\n"},
      {ten_dels.c_str(), "Standard/IQ simulation noise 1\nStandard/IQ simulation noise 0\n"
                         "Standard/IQ simulation noise 0\n"},
      {"q", "\a"},
      // First press: 1, nothing loaded; second: 0, the default path is stored.
      {"tt", "Test mode data 1.\nTest mode data 0.\n"},
  };
  // All keys at once: the loop handles every waiting key in one pass.
  std::string all_keys;
  for (const KeyCase& c : cases) all_keys += c.keys;
  sheave.Type(all_keys + "\x1B");
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string expected = c.expected;
    std::size_t from = 0;
    // Each message line in order.
    while (from < expected.size()) {
      const std::size_t end = expected.find('\n', from);
      const std::string line = expected.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
      ASSERT_TRUE(sheave.WaitFor(line)) << line << "\n" << sheave.Output();
      from += line.size();
    }
  }
  EXPECT_TRUE(sheave.WaitFor("<Esc>")) << sheave.Output();
  EXPECT_TRUE(sheave.WaitFor("Stopped the main function\n")) << sheave.Output();
  // Shutdown answers the kit's release status: never opened in simulation.
  EXPECT_EQ(sheave.WaitExit(), CARD_KIT_NOT_INITIALISED) << sheave.Output();

  // c enabled the current meter on channel 1; the second t stored the
  // default option library beside the program.
  int meter = 0;
  EXPECT_EQ(SIO_Get(1, &meter), 0);
  EXPECT_EQ(meter, 1);
  char path[sheave_data::kLibPathBytes] = {};
  Ext_Read_Test_Lib_Path(path);
  EXPECT_EQ(fs::path(path), fs::path(SHEAVE_PROGRAM_PATH).parent_path() / "libTETRA.so");
}

TEST(SheaveConsole, NoBinFileLeavesThePlaybackFile) {
  const fs::path folder = WorkFolder("nobin");
  EXPECT_EQ(NextPlaybackFile(folder.string() + "/", "RX_IQ.bin"), "RX_IQ.bin");
  std::ofstream(folder / "other.bin") << "x";
  EXPECT_EQ(NextPlaybackFile(folder.string() + "/", "RX_IQ.bin"), "RX_IQ.bin");
  std::ofstream(folder / "RX_IQ.bin") << "x";
  EXPECT_EQ(NextPlaybackFile(folder.string() + "/", "RX_IQ.bin"), "other.bin");
}

}  // namespace
}  // namespace sheave
