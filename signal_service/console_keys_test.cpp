// The Sheave program driven as its operator would: started with no card,
// through a pseudo-terminal for the keys, and without any terminal.
#include "signal_service/console_keys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shared_data/sheave_data.h"
#include "signal_service/status_codes.h"
#include "testing/sheave_process.h"

namespace sheave {
namespace {

namespace fs = std::filesystem;

using q4700_test::SheaveProcess;
using Streams = SheaveProcess::Streams;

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
  SheaveProcess sheave(WorkFolder("noterm"), Streams::kNoTerminal);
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
  SheaveProcess sheave(folder, Streams::kTerminal);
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
  // No TETRA library beside the test build's program: the console says so.
  const std::string tetra = (fs::path(SHEAVE_PROGRAM_PATH).parent_path() / "libTETRA.so").string();
  EXPECT_TRUE(sheave.WaitFor("Library " + tetra + " not loaded: " + tetra + ": cannot open shared object file"))
      << sheave.Output();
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
