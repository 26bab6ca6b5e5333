#include "signal_service/service.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "signal_service/card_access.h"
#include "signal_service/cmd_port.h"
#include "signal_service/dma.h"
#include "signal_service/params.h"
#include "signal_service/status_codes.h"
#include "signal_service/threads.h"

namespace sheave {

std::recursive_mutex MainLock;
std::recursive_mutex DmaLock;
std::recursive_mutex RegLock;

std::array<std::atomic<std::int8_t>, kThreadCount> ThdRun{};
std::atomic<std::int32_t> NextPollTime{0};
std::atomic<std::int32_t> SweepDwellMs{5};
std::atomic<std::int32_t> SpectrumWindowType{3};
std::atomic<std::int32_t> CurrentMeterEnable{0};
std::atomic<int*> RxDmaBuffer{nullptr};
std::atomic<int*> TxDmaBuffer{nullptr};

namespace {

constexpr int kDemodulationOutputRate = 48000;
constexpr int kRegisterOn = 1;

std::atomic<bool> g_stop{false};
ServiceState g_state;

std::mutex g_playback_mutex;
std::string g_playback_name;
std::FILE* g_playback_stream = nullptr;

// The SetFrequency mutex outlives its "handle": closing it at shutdown only
// hides it, so a thread that still holds the pointer never sees freed memory.
std::recursive_mutex g_set_frequency;
std::atomic<bool> g_set_frequency_open{false};

// Writes 0, 1, 0 to a DMA start register.
void PulseRegister(int reg) {
  WriteRegPCI(reg, 0);
  WriteRegPCI(reg, 1);
  WriteRegPCI(reg, 0);
}

}  // namespace

namespace internal {
std::mutex& PlaybackMutex() { return g_playback_mutex; }
std::FILE*& PlaybackStream() { return g_playback_stream; }
const std::string& PlaybackName() { return g_playback_name; }
}  // namespace internal

void RequestStop() { g_stop.store(true); }
bool StopRequested() { return g_stop.load(); }
void ClearStop() { g_stop.store(false); }

std::int32_t ServiceClockMs() {
  // The frequency is read once. Splitting the counter into whole seconds and
  // remainder gives the truncated counter x 1000 / frequency without
  // overflowing 64 bits, which a nanosecond counter would after 106 days.
  static const std::int64_t frequency = plat::PerfFrequency();
  const std::int64_t counter = plat::PerfCounter();
  const std::int64_t ms = (counter / frequency) * 1000 + (counter % frequency) * 1000 / frequency;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

void DeferPoll(std::int32_t delay_ms) { NextPollTime.store(ClockAddMs(ServiceClockMs(), delay_ms)); }

ServiceState& State() { return g_state; }

void ResetServiceState() {
  ServiceState& s = g_state;
  s.Simulation = 0;
  s.Playback = 0;
  s.SimAmplitude = 2000;
  s.SimGain = 0;
  s.SimNoise = 10;
  s.SimLevel = 0;
  s.BasebandFrequency = 1000;
  SweepDwellMs = 5;
  SpectrumWindowType = 3;
  CurrentMeterEnable = 0;
  SetPlaybackFile("");
  ResetParameters();
}

std::string PlaybackFile() {
  std::lock_guard lock(g_playback_mutex);
  return g_playback_name;
}

void SetPlaybackFile(const std::string& name) {
  std::lock_guard lock(g_playback_mutex);
  g_playback_name = name.substr(0, kPlaybackNameMax);
}

void ClosePlaybackFile() {
  std::lock_guard lock(g_playback_mutex);
  if (g_playback_stream != nullptr) {
    std::fclose(g_playback_stream);
    g_playback_stream = nullptr;
  }
}

std::recursive_mutex* SetFrequencyMutex() {
  return g_set_frequency_open.load() ? &g_set_frequency : nullptr;
}

int Sheave_Start() {
  PulseRegister(REG_TX_DMA_START);
  PulseRegister(REG_RX_DMA_START);
  int* rx = nullptr;
  int* tx = nullptr;
  int result = MallocDMA(&rx, &tx, kRxDmaBytes, kTxDmaBytes);
  RxDmaBuffer = rx;
  TxDmaBuffer = tx;
  if (result == 0 && WriteRegPCI(REG_ENABLE_29, kRegisterOn) != WRITE_REG_DONE) result = -1;
  std::printf("Baseband frequency:\t\t%d\n", static_cast<int>(State().BasebandFrequency));
  std::printf("Demodulation output rate:\t%d\n", kDemodulationOutputRate);
  return result;
}

int ServiceStartup() {
  ClearStop();
  std::printf("Critical Sections Initialized.\n");

  ResetServiceState();
  // The poll is due from start-up on. The clock counts from boot, so a fixed
  // 0 would lie in the future for half of every 49.7 days of uptime and hold
  // the poll off until the first synthesizer write.
  DeferPoll(0);
  CardOpenParams params{};
  SetCardOpenDefaults(&params);
  const int init = RefDesignInit(&params);
  if (init != 0) {
    std::printf("RefDesignInit() returned: %d\n", init);
    State().Simulation = 1;
  }
  if (State().Simulation != 0) std::printf("Running in simulation mode\n");

  const int start = Sheave_Start();
  if (start != 0) std::printf("Sheave_Start() returned: %d\n", start);

  const int firmware = config_rx_tx_fpgas();
  if (firmware != 0) std::printf("config_rx_tx_fpgas() returned: %d\n", firmware);

  LaunchThreads();

  // Lets the threads settle before the ports open; an Esc or a port's end
  // during the pause still counts.
  plat::SleepMs(1000);
  g_set_frequency_open = true;

  return StartPortThreads();
}

int ServiceShutdown() {
  StopPortThreads();
  g_set_frequency_open = false;
  StopThreads();
  int* rx = RxDmaBuffer.exchange(nullptr);
  int* tx = TxDmaBuffer.exchange(nullptr);
  FreeDMA(rx, tx);
  const int status = RefDesignClose();
  if (status != 0 && State().Simulation == 0) {
    std::printf("RefDesignClose() returned: %d\n", status);
    plat::PauseForEnter();
  }
  ResetServiceState();
  // The port threads set the stop flag as they end; the frame is left as
  // before start-up, ready to run again.
  ClearStop();
  return status;
}

}  // namespace sheave
