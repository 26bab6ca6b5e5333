#include "options/ratline/ratline_frame.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "options/common/mat_file.h"
#include "options/common/option_frame.h"
#include "options/common/option_host.h"

namespace ratline {

constinit plat::SharedSection<RatlineShared> g_shared;
constinit RatlineProcess g_process;

namespace {

constexpr std::int32_t kLogStartCurrent = 38;

// The receive circle takes whole blocks only: any count but 5120 is refused
// (null or 0: done, nothing done).
constexpr opt::RxRule kRatlineRxRule{.min_pairs = opt::kRxBlockPairs};

// Moves the transmit ring's read position by `step` samples under
// "Local\Tx_buf_mutex" (the inbound drift tracking).
void MoveReadPosition(int step) {
  opt::OptLock buf(g_process.buf_mutex);
  RatlineTxShared& tx = g_shared->tx;
  tx.ring_read = (tx.ring_read + step + kTxRing) % kTxRing;
}

// Transmitter start: the two transmit mutexes, the envelope tables and the
// built-in outbound sequence.
void TransmitterStart() {
  g_process.tx_mutex.CreateOwned(opt::kTxDataMutex);
  g_process.buf_mutex.CreateOwned(opt::kTxBufMutex);
  g_process.buf_mutex.Release();
  Ratline_TxStart(g_process.tx);
  g_process.tx_mutex.Release();
}

// Receiver start: results cleared only in the signal service; the receiver
// configuration and the log's indexes in every process.
void ReceiverStart() {
  g_process.rx_mutex.CreateOwned(opt::kRxDataMutex);
  RatlineRxShared& rx = g_shared->rx;
  if (opt::Opt_IsStreamingHost()) Ratline_ClearResults(rx.results);
  rx.link_type = kRxOutbound;
  rx.slot_mode = kSlotModeUndecided;
  rx.log.current = kLogStartCurrent;
  rx.log.next = 0;
  rx.log.counter = 0;
  rx.log.fill = 0;
  rx.ber.symmetric = 0;
  g_process.rx_mutex.Release();
}

void ProcessAttach() {
  opt::Opt_BuildDataFileTable(kLibraryName, kDataFileNames, g_shared->data_files);
  TransmitterStart();
  ReceiverStart();
}

}  // namespace

std::int32_t RatlinePatternMap(std::uint32_t pattern, std::uint32_t link) {
  static constexpr std::int32_t kMap[7][2] = {{3, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 7}, {8, 8}, {9, 9}};
  if (pattern >= 7 || link >= 2) return kNoFile;
  return kMap[pattern][link];
}

void Ratline_InitShared(RatlineShared& shared) {
  Ratline_ClearResults(shared.rx.results);
  shared.rx.slot_mode = kSlotModeUndecided;
  shared.rx.log.current = kLogStartCurrent;
  shared.rx.ber.file = kNoFile;
  shared.tx.file = kNoFile;
}

int Opt_DllAttach(int reason) {
  static constexpr opt::OptAttachSteps<RatlineShared> kSteps = {kLibraryName, Ratline_InitShared, ProcessAttach,
                                                                 nullptr};
  return opt::Opt_RunAttach(g_shared, kSteps, reason);
}

void Ratline_LoadSymbols(int file, std::int8_t* dest, std::int32_t* count) {
  *count = 0;
  const char* path = opt::Opt_DataFilePath(g_shared->data_files, file);
  if (path == nullptr) return;
  std::int32_t loaded = 0;
  if (!opt::Mat_LoadSymbols(path, dest, kMaxPatternSymbols, &loaded)) loaded = 0;
  // The loader reports the file's full length; only what was copied counts.
  *count = std::clamp(loaded, 0, kMaxPatternSymbols);
}

namespace {

// The block's raw pairs onto the circle at `start` (under the mutex, so
// readers never see it half replaced by the chain's output), through the
// chain, and its count of 60000-per-second samples back over them; blocks
// beyond the circle's end are mirrored to its head. The count.
int ResampleOntoCircle(RatlineRxShared& rx, RxFront& front, const IqPair* samples, std::int32_t start,
                       std::int32_t mirror) {
  for (int k = 0; k < kBlockPairs; ++k) {
    rx.i[start + k] = samples[k].I;
    rx.q[start + k] = samples[k].Q;
  }
  std::copy(rx.i + start, rx.i + start + kBlockPairs, front.work_i.begin());
  std::copy(rx.q + start, rx.q + start + kBlockPairs, front.work_q.begin());
  const int n = Ratline_RxResample(front, kBlockPairs);
  std::copy(front.work_i.begin(), front.work_i.begin() + n, rx.i + start);
  std::copy(front.work_q.begin(), front.work_q.begin() + n, rx.q + start);
  if (mirror >= 0) {
    std::copy(rx.i + start, rx.i + start + n, rx.i + mirror);
    std::copy(rx.q + start, rx.q + start + n, rx.q + mirror);
  }
  return n;
}

// The block's deviation by link type, with the inbound superframe sync
// search and lock tracking; false (and a console message) for a link type
// that computes none.
bool DeviationByLink(RatlineShared& shared, RxFront& front, std::int32_t start, int n) {
  RatlineRxShared& rx = shared.rx;
  switch (rx.link_type) {
    case kRxOutbound:
      Ratline_Deviation(front, rx.i + start, rx.q + start, n, true, rx.deviation + start);
      front.search.running += n;
      return true;
    case kRxInbound: {
      Ratline_Deviation(front, rx.i + start, rx.q + start, n, false, rx.deviation + start);
      const bool tracking =
          std::atomic_ref<std::int8_t>(shared.tx.duplex.drift_tracking).load(std::memory_order_relaxed) != 0 &&
          std::atomic_ref<std::int32_t>(shared.tx.duplex.state).load(std::memory_order_relaxed) != kDuplexIdle;
      const std::int64_t e = Ratline_InboundSyncSearch(front, rx.deviation + start, n, tracking, MoveReadPosition);
      Ratline_TrackLock(front, rx, e);
      return true;
    }
    default:
      std::printf("rx: compute_deviations, illegal LINK_TYPE \n");
      std::fflush(stdout);
      front.search.running += n;
      return false;
  }
}

}  // namespace

int Ratline_RxWrite(const IqPair* samples, std::uint32_t count) {
  if (const auto rule = opt::Opt_RxBlockRule(samples, count, kRatlineRxRule)) return *rule;
  RatlineProcess& proc = g_process;
  RatlineShared& shared = g_shared.get();
  RatlineRxShared& rx = shared.rx;

  opt::OptLock rx_lock(proc.rx_mutex);
  if (!proc.rx.bound) {
    proc.rx.bound = true;
    rx.block_index = 0;
  }
  const int b = rx.block_index;
  const std::int32_t start = Ratline_BlockStart(b);
  const std::int32_t mirror = Ratline_BlockMirror(b);
  const int n = ResampleOntoCircle(rx, proc.rx, samples, start, mirror);

  // The running count before this block: the duplex alignment's clock.
  const std::int64_t before = proc.rx.search.running;
  const bool computed = DeviationByLink(shared, proc.rx, start, n);
  if (mirror >= 0 && computed) std::copy(rx.deviation + start, rx.deviation + start + n, rx.deviation + mirror);

  const DuplexInputs duplex{before, rx.inbound_lock != 0, rx.locked_sync,
                            std::atomic_ref<std::uint8_t>(shared.tx.duplex_on).load(std::memory_order_relaxed) != 0};
  Ratline_DuplexStep(shared.tx, proc.buf_mutex, duplex);
  Ratline_BurstBlock(rx, proc.timing, before + n, n);
  rx.block_index = (b + 1) % kBlocksPerTurn;
  Ratline_TraceRefresh(rx, proc.queries);
  return iq_stream::IQ_DONE;
}

int Ratline_TxRead(IqPair* samples, std::uint32_t* count) {
  opt::OptLock tx_lock(g_process.tx_mutex);
  return Ratline_TxFetch(g_shared->tx, g_process.tx, g_process.buf_mutex, samples, count);
}

}  // namespace ratline
