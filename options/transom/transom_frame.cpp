/*
 * Holds the library's shared section and the per-process state, and runs the library's attach and
 * detach. Opt_DllAttach hands Transom_InitShared to the section and runs ProcessAttach or
 * ProcessDetach. Only the streaming host clears the receive results and restarts its receiver, so
 * a front end's attach leaves what it finds.
 */
#include "options/transom/transom_frame.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "options/common/option_frame.h"
#include "options/common/option_host.h"
#include "options/transom/measure.h"
#include "options/transom/patterns.h"

namespace transom {

// The section every process that loads the library shares.
constinit plat::SharedSection<TransomShared> g_shared;
// Per-process state: the two named mutexes and this process's receiver.
TransomProcess g_process{};

namespace {

// Resets results, displays, level and balance histories, and the frequency loop with its pass
// count.
void ClearResults(TransomRxShared& rx) {
  rx.results = ItcrRxResults{};
  rx.constellation_count = 0;
  rx.freq_constellation_count = 0;
  rx.histogram_fresh = 0;
  rx.eye_fresh = 0;
  rx.eye_fill = 0;
  std::memset(rx.mean_power, 0, sizeof rx.mean_power);
  std::memset(rx.peak_power, 0, sizeof rx.peak_power);
  rx.level_index = 0;
  std::memset(rx.balance, 0, sizeof rx.balance);
  rx.balance_index = rx.balance_fill = 0;
  rx.loop = FrequencyLoop{};
  rx.loop_passes = 0;
}

// Attach: the pattern paths, then "Local\Tx_data_mutex" created owned and
// released, "Local\Rx_data_mutex" created owned, the receiver started (in
// the signal service), and released.
void ProcessAttach() {
  TransomShared& s = g_shared.get();
  opt::Opt_BuildDataFileTable(kLibraryName, kPatternFileNames, s.paths);
  g_process.tx_mutex.CreateOwned(opt::kTxDataMutex);
  g_process.tx_mutex.Release();
  g_process.rx_mutex.CreateOwned(opt::kRxDataMutex);
  if (opt::Opt_IsStreamingHost()) {
    Transom_RxInit(s.rx);
    // The receiver's filters and sync are only reset when the next Block runs.
    g_process.receiver.RequestRestart();
  }
  g_process.rx_mutex.Release();
}

void ProcessDetach() {
  g_process.rx_mutex.Close();
  g_process.tx_mutex.Close();
}

}  // namespace

void Transom_InitShared(TransomShared& s) {
  // The section's first initialisation: sync lost, and a bit-error rate of -1.
  s.rx.results.sync_loss = kSyncLost;
  s.rx.ber.ber = -1.0;
  s.tx.packet_count = 0;
}

void Transom_RxInit(TransomRxShared& rx) {
  ClearResults(rx);
  rx.results.sync_loss = kSyncLost;
  PatternBerRestart(rx.ber);
  // NaN until the restarted pattern measurement yields a value.
  rx.ber.ber = std::numeric_limits<double>::quiet_NaN();
  rx.rate16k = 0;
  ptc::PowerProfileReset(PowerOf(rx));
  // Makes the next Block drop any sync.
  rx.resync = 1;
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<TransomShared> kSteps = {kLibraryName, Transom_InitShared, ProcessAttach,
                                                                 ProcessDetach};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

}  // namespace transom
