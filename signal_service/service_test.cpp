// The service frame in this process: start-up, the worker threads and
// shutdown, run twice on the simulated card.
#include "signal_service/params.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/card/card_sim.h"
#include "platform/clock.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/console_keys.h"
#include "signal_service/dsp_filters.h"
#include "signal_service/param_ids.h"
#include "signal_service/run_states.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/service_clock.h"
#include "signal_service/status_codes.h"
#include "signal_service/test_support.h"

namespace sheave {
namespace {

namespace fs = std::filesystem;

// Filter sets registered now: the receive chain registers its demodulator's
// sets when its thread starts.
int RegisteredFilterSets() {
  int sets = 0;
  for (int set = 1; set <= FILTER_SETS_MAX; ++set) sets += ApplyFilterSet(0, nullptr, set);
  return sets;
}

// Demodulated audio that reaches the shared-data library within `ms`.
int AudioWithin(int ms) {
  std::vector<double> audio(sheave_data::kDemodQueueSamples);
  for (int waited = 0; waited < ms; waited += 20) {
    int count = static_cast<int>(audio.size());
    Ext_Read_Demod_Data(audio.data(), &count);
    if (count > 0) return count;
    plat::SleepMs(20);
  }
  return 0;
}

struct RunResult {
  int started;
  int sets;
  int audio;
  int stopped;
  std::string output;
};

// One start-up, a second of analogue reception, and shutdown.
RunResult StartAndStop() {
  RunResult run{};
  testing::internal::CaptureStdout();
  run.started = ServiceStartup();
  run.sets = RegisteredFilterSets();
  SetParameter(PARAM_TEST_MODE_DATA, 1);
  ThdRun[TI_RX] = kRunProcess;
  run.audio = AudioWithin(2000);
  run.stopped = ServiceShutdown();
  std::fflush(stdout);
  run.output = testing::internal::GetCapturedStdout();
  return run;
}

// The filter sets are freed when the threads stop, so a second start
// registers the same sets again instead of running out of them, and the
// firmware download only reports a missing file.
TEST(ServiceFrame, StartsAndStopsTwiceOnTheSimulatedCard) {
  ::setenv("Q4700_SIM_CARD", "1", 1);
  const fs::path scratch = fs::temp_directory_path() / ("service_" + std::to_string(::getpid()));
  fs::create_directories(scratch / "Desktop");
  fs::create_directories(scratch / "bin");
  fs::create_directories(scratch / "firmware");
  std::ofstream(scratch / "firmware" / "image.rbf", std::ios::binary) << "\x01\x02\x03\x04";
  ::setenv("HOME", scratch.c_str(), 1);
  const fs::path before = fs::current_path();
  fs::current_path(scratch / "bin");
  SetRxFirstBlockDelayForTests(0);

  const RunResult first = StartAndStop();
  const std::vector<std::uint32_t> firmware = cardkit::sim::FirmwareWords();
  fs::remove_all(scratch / "firmware");
  const RunResult second = StartAndStop();
  fs::current_path(before);
  fs::remove_all(scratch);

  ASSERT_EQ(first.started, 0) << first.output;
  EXPECT_EQ(first.output.find("Sheave_Start() returned"), std::string::npos) << first.output;
  // The receive thread may print before the launcher prints its line.
  const auto followed_by = [](const std::string& out, const std::string& first_text, const char* then) {
    const std::size_t at = out.find(first_text);
    return at != std::string::npos && out.find(then, at + first_text.size()) != std::string::npos;
  };
  EXPECT_TRUE(followed_by(first.output, "FPGA firmware file:image.rbf words:3e80 block:fa00 .\n",
                          "Launch RX Process TID="))
      << first.output;
  ASSERT_EQ(firmware.size(), 16000u);
  EXPECT_EQ(firmware[1], 0x01020304u);

  ASSERT_EQ(second.started, 0) << second.output;
  EXPECT_TRUE(followed_by(second.output,
                          "FPGA firmware file not found!\n"
                          "config_rx_tx_fpgas() returned: -199\n",
                          "Launch RX Process TID="))
      << second.output;

  for (const RunResult* run : {&first, &second}) {
    SCOPED_TRACE(run == &first ? "first run" : "second run");
    EXPECT_GT(run->sets, 0);
    EXPECT_EQ(run->sets, first.sets);
    EXPECT_GT(run->audio, 0);
    EXPECT_EQ(run->stopped, CARD_OK);
    EXPECT_NE(run->output.find("Stopped the receive function\n"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("Stopped current meter function\n"), std::string::npos) << run->output;
    EXPECT_EQ(run->output.find("FILTER_SETS_MAX exceeded"), std::string::npos) << run->output;
  }
  EXPECT_EQ(RegisteredFilterSets(), 0);
  for (int index : {TI_RX, TI_TX, TI_CM}) EXPECT_LT(ThdRun[index].load(), 0) << index;
}

// One pass of the console loop, ended by a stop request half-way through
// its second.
void OneConsolePass() {
  std::thread stopper([] {
    plat::SleepMs(500);
    RequestStop();
  });
  RunConsoleLoop();
  stopper.join();
  ClearStop();
}

class ConsolePoll : public testing_support::SimCardTest {};

// Once a second the loop stores register 81, as an unsigned number, into its
// parameter when the poll is due; never in simulation, never before the
// next-poll time.
TEST_F(ConsolePoll, StatusRegisterIsReadOnTheCardWhenDue) {
  const std::uint32_t offset = RegMap[REG_POLLED_STATUS].Offset;
  testing_support::Poke(REG_POLLED_STATUS, 0x8000002Au);
  struct Case {
    const char* name;
    std::uint8_t simulation;
    std::int32_t next_poll_in_ms;
    std::uint32_t reads;
    double stored;
  } const cases[] = {
      {"due", 0, -1, 1, 2147483690.0},
      {"simulation", 1, -1, 0, 5.0},
      {"deferred by a spectrum", 0, 2147483647, 0, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cardkit::sim::Reset();
    testing_support::Poke(REG_POLLED_STATUS, 0x8000002Au);
    StoreParameter(PARAM_POLLED_STATUS, 5.0);
    State().Simulation = c.simulation;
    DeferPoll(c.next_poll_in_ms);
    OneConsolePass();
    EXPECT_EQ(cardkit::sim::ReadCount(offset), c.reads);
    EXPECT_EQ(ParamValue(PARAM_POLLED_STATUS), c.stored);
  }
}

}  // namespace
}  // namespace sheave
