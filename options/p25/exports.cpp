// The P25 library's exports of the option frame.
#include "options/p25/p25_frame.h"
#include "platform/export.h"

using p25::g_process;
using p25::g_shared;

// Receive entry, on the signal service's receive thread.
Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, unsigned count) noexcept {
  if (const auto result = opt::Opt_RxBlockRule(samples, count)) return *result;
  return opt::OPT_DONE;
}

// Transmit fetch, on the signal service's transmit thread: fills exactly the
// (written-back) count of pairs.
Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, unsigned* count) noexcept {
  const opt::TxFetchRule rule = opt::Opt_TxFetchRule(samples, count, p25::kTxSamplesPerSymbol);
  if (!rule.fill) return rule.result;
  // An inert library delivers nothing: the service sends its carrier.
  if (!g_shared.attached()) return opt::OPT_BAD_ARGUMENT;
  opt::OptLock tx_lock(g_process.tx_mutex);
  if (!g_process.tx_started) {
    g_process.tx_started = true;
    p25::Tx_AllocBuffers();
  }
  return rule.result;
}

// Generator status: 1 once after pattern playback reached the pattern's end.
Q4700_EXPORT int Opt_StatusGen(char* status) noexcept {
  if (!g_shared.attached()) return 0;
  return opt::Opt_TakeGenStatus(g_process.tx_mutex, g_shared->gen_status, status) ? 1 : 0;
}
