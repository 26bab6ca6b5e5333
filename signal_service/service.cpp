#include "signal_service/service.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "signal_service/card_access.h"
#include "signal_service/circ_buf.h"
#include "signal_service/cmd_port.h"
#include "signal_service/dma.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/service_buffers.h"
#include "signal_service/service_clock.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"
#include "signal_service/threads.h"

namespace sheave {

std::atomic<std::int32_t> SweepDwellMs{5};
std::atomic<std::int32_t> SpectrumWindowType{3};
std::atomic<std::int32_t> CurrentMeterEnable{0};

namespace {

constexpr int kDemodulationOutputRate = 48000;
constexpr int kRegisterOn = 1;

ServiceState g_state;

// Writes 0, 1, 0 to a DMA start register.
void PulseRegister(int reg) {
  WriteRegPCI(reg, 0);
  WriteRegPCI(reg, 1);
  WriteRegPCI(reg, 0);
}

}  // namespace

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
  OpenSetFrequencyMutex(true);

  return StartPortThreads();
}

int ServiceShutdown() {
  StopPortThreads();
  OpenSetFrequencyMutex(false);
  StopThreads();
  // No thread uses a buffer now: their mutexes' names go with this process.
  CircBufCloseMutexes();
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
