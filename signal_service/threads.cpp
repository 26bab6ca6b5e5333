#include "signal_service/threads.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "signal_service/current_meter.h"
#include "signal_service/dsp_filters.h"
#include "signal_service/run_states.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service_buffers.h"
#include "signal_service/tx_chain.h"

namespace sheave {

namespace {

constexpr std::uint32_t kWaitSliceMs = 10;
constexpr const char* kDefaultPlaybackFile = "RX_IQ.bin";

std::thread g_threads[kThreadCount];

bool Stopping(int index) { return ThdRun[index].load() < 0; }

// Starts a worker thread under its short name and prints its system thread
// id after `what`.
void Launch(int index, const char* name, void (*body)(), const char* what) {
  ThdRun[index] = kRunIdle;
  g_threads[index] =
      plat::StartNamedThread(name, body, [what](int tid) { std::printf("Launch %s Process TID=%d\n", what, tid); });
}

void CurrentMeterThread() {
  CurrentMeterStart();
  std::printf("Started current meter function\n");
  SetRunUnlessStopping(TI_CM, kRunProcess);
  // Once the service is stopping, a wait cut short by the stop flag must not
  // turn into back-to-back meter turns until StopThreads reaches this thread.
  while (!Stopping(TI_CM) && !StopRequested()) {
    WaitWhileRunning(TI_CM, CurrentMeterTurn());
  }
  CurrentMeterEnd();
  std::printf("Stopped current meter function\n");
}

}  // namespace

bool SetRunUnlessStopping(int index, std::int8_t value) {
  std::int8_t current = ThdRun[index].load();
  while (current >= 0) {
    if (ThdRun[index].compare_exchange_weak(current, value)) return true;
  }
  return false;
}

bool WaitWhileRunning(int index, std::uint32_t ms) {
  std::uint32_t waited = 0;
  while (waited < ms) {
    if (Stopping(index) || StopRequested()) return false;
    const std::uint32_t slice = std::min(kWaitSliceMs, ms - waited);
    plat::SleepMs(slice);
    waited += slice;
  }
  return true;
}

void LaunchThreads() {
  Launch(TI_RX, "receive", RxThread, "RX");
  SetPlaybackFile(kDefaultPlaybackFile);
  Launch(TI_TX, "transmit", TxThread, "TX");
  Launch(TI_CM, "meter", CurrentMeterThread, "CM");
}

void StopThreads() {
  for (int index : {TI_RX, TI_TX, TI_CM}) {
    ThdRun[index] = kRunStop;
    if (g_threads[index].joinable()) g_threads[index].join();
  }
  FreeFilterSets();
  ClosePlaybackFile();
}

}  // namespace sheave
