/*
 * Ties the DMR library's shared section and per-process state to its streaming entries. Attach
 * builds the data-file table, creates the transmit mutex, resets the receiver and loads the
 * patterns. The receive entry runs each block through the receiver under the receive mutex; on a
 * completed cycle it hands the burst measurement to the duplex state under the transmit mutex. The
 * transmit entry only fetches samples under the transmit mutex. Wherever both mutexes are held,
 * the receive mutex is taken first.
 */
#include "options/bollard/bollard_frame.h"

#include <atomic>
#include <limits>

#include "options/bollard/duplex.h"
#include "options/bollard/generator.h"
#include "options/bollard/measure.h"
#include "options/bollard/receiver.h"
#include "options/common/option_frame.h"

namespace bollard {

// Both are constant-initialised, so they are ready whatever order the
// library's static initialisers run in.
constinit plat::SharedSection<BollardShared> g_shared;
constinit BollardProcess g_process;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Keeps the sync counter in 31 bits: 0x7FFFFFFF plus one wraps to 0, so the count stays
// non-negative as a signed 32-bit value.
constexpr std::uint32_t kCounterMask = 0x7FFFFFFF;

// The duplex state is written under "Local\Tx_data_mutex" and read by the
// receive entry without it, to choose the cycle's sync type.
std::int32_t DuplexStateUnlocked(const BollardTxShared& tx) {
  // Read through std::atomic_ref with relaxed order, because only this one value is needed, with
  // no ordering against the other duplex fields.
  return std::atomic_ref<const std::int32_t>(tx.duplex.state).load(std::memory_order_relaxed);
}

void LoadPatterns(BollardShared& shared) {
  for (unsigned p = 0; p < kPatternCount; ++p) {
    // Pattern p loads from entry p of the data-file table, so the table must be built first, as
    // ProcessAttach does.
    Bollard_LoadPattern(shared.tx.patterns, p, opt::Opt_DataFilePath(shared.data_files, static_cast<int>(p)));
  }
}

// Attach, once the section is mapped: data-file table, receiver reset (which
// creates "Local\Rx_data_mutex"), then the patterns under
// "Local\Tx_data_mutex". Nothing is done at detach.
void ProcessAttach() {
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);
  // The transmit mutex must exist before the receiver reset, which locks it to clear the duplex
  // offset.
  g_process.tx_mutex.Create(opt::kTxDataMutex);
  // The reset runs before the transmit lock below is taken, keeping the receive-then-transmit
  // order of the two mutexes.
  Bollard_RxResetLocked();
  opt::OptLock tx_lock(g_process.tx_mutex);
  g_shared->tx.duplex.measured_offset = kNaN;
  LoadPatterns(g_shared.get());
}

}  // namespace

// For the creating process, the receiver starts hunting with no sync frequency or sync time
// measured, both NaN.
void Bollard_InitShared(BollardShared& shared) {
  Bollard_TxClear(shared.tx);
  Bollard_MeasureClear(shared.rx.measure);
  shared.rx.rx.sync_frequency = kNaN;
  shared.rx.rx.measured_sync_time = kNaN;
  shared.rx.rx.state = kRxHunting;
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<BollardShared> kSteps = {kLibraryName, Bollard_InitShared,
                                                                 ProcessAttach, nullptr};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

void Bollard_RxResetLocked() {
  // The receive mutex is created on first use, since attach reaches this reset before any receive
  // block.
  if (!g_process.rx_mutex.valid()) g_process.rx_mutex.Create(opt::kRxDataMutex);
  opt::OptLock rx_lock(g_process.rx_mutex);
  BollardShared& shared = g_shared.get();
  Bollard_RxReset(shared.rx, g_process.rx_proc);
  {
    // The duplex offset belongs to the transmit state, so it is cleared under the transmit mutex,
    // nested inside the receive lock.
    opt::OptLock tx_lock(g_process.tx_mutex);
    shared.tx.duplex.measured_offset = kNaN;
  }
  Opt_ResetSymbolErrMax(shared.rx.measure.stats);
}

int Bollard_RxWrite(const IqPair* samples, std::uint32_t count) {
  // A block the common rule rejects returns that rule's code without taking the lock or touching
  // any state.
  if (const auto rule = opt::Opt_RxBlockRule(samples, count, opt::kRxAnyCountRule)) return *rule;
  opt::OptLock rx_lock(g_process.rx_mutex);
  BollardShared& shared = g_shared.get();
  ReceiverShared& rx = shared.rx.rx;
  // The duplex state is read without the transmit mutex, and the cycle mode it yields decides the
  // sync type for this block.
  const std::uint32_t mode = Bollard_CycleMode(DuplexStateUnlocked(shared.tx), rx.monitor_type);
  const RxBlockResult r = Bollard_RxBlock(shared.rx, g_process.rx_proc, samples, count, mode);
  // Any nonzero status is reported as a ring overflow after a full reset, and r.state is not
  // looked at.
  if (r.status != 0) {
    Bollard_RxResetLocked();
    return kRxRingOverflow;
  }
  switch (r.state) {
    case kRxCycleDone: {
      const double t = rx.sync_time;
      // The bursts are measured at this cycle's sync time, and the result goes to the duplex
      // measurement under the transmit mutex.
      const double duplex_time = Bollard_MeasureBursts(shared.rx, mode, t);
      {
        opt::OptLock tx_lock(g_process.tx_mutex);
        Bollard_DuplexMeasure(shared.tx, duplex_time, mode);
      }
      rx.measured_sync_time = t;
      // Completed cycles and regained syncs both advance the counter, wrapping within
      // kCounterMask.
      rx.sync_counter = (rx.sync_counter + 1) & kCounterMask;
      break;
    }
    case kRxSyncRegained:
      rx.sync_counter = (rx.sync_counter + 1) & kCounterMask;
      break;
    case kRxHunting:
      // While hunting there is no burst level to report, so it reads NaN.
      shared.rx.measure.burst_level = std::numeric_limits<float>::quiet_NaN();
      break;
    default:
      break;
  }
  return iq_stream::IQ_DONE;
}

int Bollard_TxRead(IqPair* samples, std::uint32_t* count) {
  opt::OptLock tx_lock(g_process.tx_mutex);
  return Bollard_TxFetch(g_shared->tx, samples, count);
}

}  // namespace bollard
