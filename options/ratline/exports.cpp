// The P25 Phase 2 library's exports. Each takes its option mutex, calls the
// receiver, measurement or generator code, and returns its code.
#include <limits>

#include "options/common/option_exports.h"
#include "options/common/option_frame.h"
#include "options/ratline/ratline_frame.h"
#include "platform/export.h"

using ratline::g_process;
using ratline::g_shared;

namespace {

// Runs `fn` on the receive part of the shared section under the receive mutex; `fn` returns
// nothing, so the code returned is Opt_UnderMutex's own.
template <class Fn>
int UnderRxMutex(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.rx_mutex, [&](ratline::RatlineShared& s) { fn(s.rx); });
}

// Like UnderRxMutex, but `fn` yields the query's result, and `inert` is handed to
// Opt_QueryUnderMutex with it.
template <class Fn>
int QueryUnderRxMutex(int inert, Fn&& fn) {
  return opt::Opt_QueryUnderMutex(g_shared, g_process.rx_mutex, inert,
                                  [&](ratline::RatlineShared& s) { return fn(s.rx); });
}

}  // namespace

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  // With no shared section attached, the write reports IQ_DONE and takes nothing from `samples`.
  if (!g_shared.attached()) return iq_stream::IQ_DONE;
  return ratline::Ratline_RxWrite(samples, count);
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  // A detached section is a bad argument here, unlike the receive entry's IQ_DONE.
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  return ratline::Ratline_TxRead(samples, count);
}

Q4700_EXPORT int Opt_ConfigMon(unsigned link_type, unsigned slot_offset) noexcept {
  // The per-process query state goes along with the section's receive state; for example (0, 3)
  // leaves link_type 0 and slot_mode 2.
  return UnderRxMutex([&](ratline::RatlineRxShared& rx) {
    ratline::Ratline_ConfigMon(rx, g_process.queries, link_type, slot_offset);
  });
}

Q4700_EXPORT int Opt_RFMeasurements(double* power, double* deviation, double* pos_peak, double* neg_peak,
                                    double* offset, double* error) noexcept {
  // Output pointers may be null, as only `power` is passed in a monitor call; with rf_valid 0 the
  // power comes back NaN.
  return UnderRxMutex([&](ratline::RatlineRxShared& rx) {
    ratline::Ratline_RFMeasurements(rx, g_process.queries, power, deviation, pos_peak, neg_peak, offset, error);
  });
}

// The timing error value; read without the mutex.
Q4700_EXPORT void Opt_TestMeasurements(float* out) noexcept {
  // A null `out` or a detached section leaves `*out` unwritten, and no code tells the caller.
  if (out == nullptr || !g_shared.attached()) return;
  *out = g_shared->rx.results.timing;
}

Q4700_EXPORT int Opt_ConfigBER(unsigned pattern, int link) noexcept {
  // Ratline_LoadSymbols is passed so that the BER configuration can load its pattern file's
  // symbols.
  return UnderRxMutex(
      [&](ratline::RatlineRxShared& rx) { ratline::Ratline_ConfigBER(rx, pattern, link, ratline::Ratline_LoadSymbols); });
}

Q4700_EXPORT int Opt_QueryBER(float* pct) noexcept {
  // Null is refused before any mutex is taken.
  if (pct == nullptr) return opt::OPT_BAD_ARGUMENT;
  return QueryUnderRxMutex(opt::OPT_BAD_ARGUMENT, [&](ratline::RatlineRxShared& rx) {
    return ratline::Ratline_QueryBER(rx, g_process.queries, pct);
  });
}

Q4700_EXPORT int Opt_QueryDistribution(float* bins, int* n) noexcept {
  if (bins == nullptr || n == nullptr) {
    // A valid `n` is zeroed so the caller never reads a stale count.
    if (n != nullptr) *n = 0;
    return opt::OPT_BAD_ARGUMENT;
  }
  return QueryUnderRxMutex(opt::OPT_BAD_ARGUMENT, [&](ratline::RatlineRxShared& rx) {
    return ratline::Ratline_QueryDistribution(rx, g_process.queries, bins, n);
  });
}

Q4700_EXPORT int Opt_ProvideEyeData(double* out, int* fresh) noexcept {
  return UnderRxMutex(
      [&](ratline::RatlineRxShared& rx) { ratline::Ratline_ProvideEyeData(rx, g_process.queries, out, fresh); });
}

Q4700_EXPORT int Opt_FreqConstellation(float* out, int* n) noexcept {
  if (out == nullptr || n == nullptr) {
    if (n != nullptr) *n = 0;
    return opt::OPT_BAD_ARGUMENT;
  }
  return QueryUnderRxMutex(opt::OPT_BAD_ARGUMENT, [&](ratline::RatlineRxShared& rx) {
    return ratline::Ratline_FreqConstellation(rx, g_process.queries, out, n);
  });
}

Q4700_EXPORT int Opt_QueryPower(float* out, int* n) noexcept {
  // Unlike the distribution and constellation queries, `n` is left as it was on a bad argument.
  if (out == nullptr || n == nullptr) return opt::OPT_BAD_ARGUMENT;
  return QueryUnderRxMutex(opt::OPT_BAD_ARGUMENT, [&](ratline::RatlineRxShared& rx) {
    return ratline::Ratline_QueryPower(rx, g_process.queries, out, n);
  });
}

// mode is not read; of duplex only the low byte counts.
Q4700_EXPORT int Opt_ConfigGen(int /*mode*/, unsigned pattern, unsigned link, int run, int envelope,
                               int duplex) noexcept {
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](ratline::RatlineShared& s) {
    // Only the low byte of duplex reaches SwitchDuplex, so 257 acts as 1 and turns duplex on while
    // repeating.
    ratline::Ratline_ConfigGen(s.tx, g_process.tx, g_process.buf_mutex, pattern, link, run, envelope,
                               static_cast<std::uint8_t>(duplex), ratline::Ratline_LoadSymbols);
  });
}

Q4700_EXPORT int Opt_StatusGen(char* out) noexcept {
  if (!g_shared.attached()) return 0;
  // Returns 1 when Opt_TakeGenStatus reports a status taken into `out`, else 0.
  return opt::Opt_TakeGenStatus(g_process.tx_mutex, g_shared->tx.status, out) ? 1 : 0;
}

Q4700_EXPORT int Opt_StatusDup(int* state, char* measuring) noexcept {
  if (!g_shared.attached()) return 0;
  // Locks tx_mutex before buf_mutex, the same order Opt_ConfigGen uses when SwitchDuplex locks
  // buf_mutex inside it.
  opt::OptLock tx_lock(g_process.tx_mutex);
  opt::OptLock buf_lock(g_process.buf_mutex);
  // Both pointers must be given; otherwise nothing is written, yet the return is still 0.
  if (state != nullptr && measuring != nullptr) {
    *state = g_shared->tx.duplex.reported;
    *measuring = static_cast<char>(g_shared->tx.duplex.measuring);
  }
  return 0;
}
