// The ACSES library's exports. Each takes its mutex (or the UDP side's
// critical section), calls the receiver, generator, slot interface or log
// code, and returns its code.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <cstring>
#include <limits>

#include "options/common/option_exports.h"
#include "options/common/option_frame.h"
#include "options/gunwale/generator.h"
#include "options/gunwale/gunwale_frame.h"
#include "options/gunwale/logs.h"
#include "options/gunwale/receiver.h"
#include "options/gunwale/slot_interface.h"
#include "platform/export.h"

using gunwale::g_process;
using gunwale::g_shared;
using gunwale::GunwaleShared;

namespace {

// NaN stands for "nothing current": Opt_TestReset and Opt_ConfigBER store it in ber_percent, and
// Opt_RFMeasurements reports it as the level once results go stale.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Fresh uses a strict comparison, so a gap of exactly 0.75 s already counts as stale. With 125 ms
// slots, that gap is six slot periods.
constexpr double kStaleSeconds = 0.75;

// Runs fn on the receive half of the shared state under the receive mutex and returns
// Opt_UnderMutex's code. Any value fn returns is dropped.
template <class Fn>
int UnderRx(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.rx_mutex, [&](GunwaleShared& s) { fn(s.rx); });
}

// The callback's return value is the result here, and `inert` is handed on unchanged to
// Opt_QueryUnderMutex.
template <class Fn>
int QueryRx(int inert, Fn&& fn) {
  return opt::Opt_QueryUnderMutex(g_shared, g_process.rx_mutex, inert, [&](GunwaleShared& s) { return fn(s.rx); });
}

// Same shape as UnderRx, but on the transmit half and the transmit mutex, so generator calls never
// contend for rx_mutex.
template <class Fn>
int UnderTx(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](GunwaleShared& s) { fn(s.tx); });
}

// Both times come from the same results struct, so no clock is read here. For example, now 10.6 s
// and last packet 10.0 s gives 0.6 < 0.75, which is fresh.
bool Fresh(const gunwale::AcsesRfResults& r) { return r.now_seconds - r.last_packet_seconds < kStaleSeconds; }

// Only the two packet counters are cleared. Measurements, BER, the constellation and the eye data
// are left as they are.
void ResetCounts(gunwale::GunwaleRxShared& rx) {
  rx.results.good = 0;
  rx.results.bad = 0;
}

}  // namespace

// Before attach, every block is accepted and dropped. If Opt_RxBlockRule yields a code, that code
// is returned without taking the lock. Otherwise the block is processed under the receive mutex.
Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_DONE;
  if (const auto rule = opt::Opt_RxBlockRule(samples, count, opt::kRxAnyCountRule)) return *rule;
  opt::OptLock lock(g_process.rx_mutex);
  gunwale::Acses_RxBlock(g_shared.get(), g_process.rx, samples, count);
  return iq_stream::IQ_DONE;
}

// Unlike the receive entry, an unattached library reports IQ_BAD_ARGUMENT here. *count is in/out:
// the tests pass the size they want and use the value left in it.
Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  opt::OptLock lock(g_process.tx_mutex);
  return gunwale::Acses_TxFetch(g_shared->tx, g_process.tx, samples, count);
}

// No mutex is taken here. Before attach the call returns 0.
Q4700_EXPORT int Opt_Configure(unsigned type, int value) noexcept {
  if (!g_shared.attached()) return 0;
  return gunwale::Gunwale_Configure(type, value);
}

// The generator is configured from both the shared and the process-local transmit state, under the
// transmit mutex.
Q4700_EXPORT int Opt_ConfigGen(int ber5, int mode, char even_odd, char odd) noexcept {
  return UnderTx([&](gunwale::GunwaleTxShared& tx) { gunwale::Acses_ConfigGen(tx, g_process.tx, ber5, mode, even_odd, odd); });
}

Q4700_EXPORT int Opt_ConfigGenBER(int n) noexcept {
  return UnderTx([&](gunwale::GunwaleTxShared& tx) { gunwale::Acses_ConfigGenBer(tx, n); });
}

// Always returns 0, whatever UnderTx reports.
Q4700_EXPORT int Opt_StatusDup(int* state, char* waiting) noexcept {
  UnderTx([&](gunwale::GunwaleTxShared& tx) { gunwale::Acses_StatusDup(tx, state, waiting); });
  return 0;
}

// Returns 1 after attach and 0 before. No mutex is taken here.
Q4700_EXPORT int Opt_ETH_SlotMap(char mode, float* pct48, char sel, std::uint32_t* tot_bad, std::uint32_t* tot_good,
                                 int* lost, std::uint32_t* windows, float* pct_bad, float* pct_bit_err) noexcept {
  if (!g_shared.attached()) return 0;
  gunwale::Acses_SlotMap(mode, pct48, sel, tot_bad, tot_good, lost, windows, pct_bad, pct_bit_err);
  return 1;
}

Q4700_EXPORT int Opt_ConfigLog(const char* folder) noexcept {
  if (!g_shared.attached()) return -1;
  return gunwale::Acses_ConfigLog(folder);
}

// Every pointer may be null. level is the only output gated by freshness, while rms always gives
// the same rms_level.
Q4700_EXPORT int Opt_RFMeasurements(double* level, double* rms, double* peak, double* ratio, double* freq_err,
                                    double* dev, double* sre) noexcept {
  return UnderRx([&](gunwale::GunwaleRxShared& rx) {
    const gunwale::AcsesRfResults& r = rx.results;
    if (level != nullptr) *level = Fresh(r) ? r.rms_level : kNaN;
    if (rms != nullptr) *rms = r.rms_level;
    if (peak != nullptr) *peak = r.peak_level;
    if (ratio != nullptr) *ratio = r.peak_ratio;
    if (freq_err != nullptr) *freq_err = r.freq_error;
    if (dev != nullptr) *dev = r.deviation;
    if (sre != nullptr) *sre = r.sre;
  });
}

Q4700_EXPORT int Opt_PacketCounts(int* good, int* bad) noexcept {
  return UnderRx([&](gunwale::GunwaleRxShared& rx) {
    if (good != nullptr) *good = rx.results.good;
    if (bad != nullptr) *bad = rx.results.bad;
  });
}

Q4700_EXPORT int Opt_ResetPacketCounts() noexcept { return UnderRx(ResetCounts); }

// The floor of 1 makes empty counts give 0 % instead of dividing by zero. For example, good 97 and
// bad 3 gives 100·3/100 = 3.0.
Q4700_EXPORT int Opt_TestMeasurements(float* sre, double* rate, double* pct_bad) noexcept {
  return UnderRx([&](gunwale::GunwaleRxShared& rx) {
    const gunwale::AcsesRfResults& r = rx.results;
    if (sre != nullptr) *sre = static_cast<float>(r.sre);
    if (rate != nullptr) *rate = r.packet_rate;
    const auto bad = static_cast<std::uint32_t>(r.bad);
    const double total = std::max(static_cast<double>(r.good) + bad, 1.0);
    if (pct_bad != nullptr) *pct_bad = 100.0 * bad / total;
  });
}

// udp_lock is taken inside rx_mutex, so any other path that holds both must take them in this
// order. The counts are cleared in a second lock round, and only that round's code is returned.
Q4700_EXPORT int Opt_TestReset() noexcept {
  UnderRx([](gunwale::GunwaleRxShared& rx) {
    rx.results.ber_percent = kNaN;
    std::lock_guard lock(g_process.udp_lock);
    g_process.udp.h0 = 0;
    g_process.udp.h1 = 9;
    g_process.udp.h6 = 0;
  });
  return UnderRx(ResetCounts);
}

Q4700_EXPORT int Opt_ConfigBER() noexcept {
  return UnderRx([](gunwale::GunwaleRxShared& rx) { rx.results.ber_percent = kNaN; });
}

// A null pct gives -1. Otherwise 0 is returned regardless of UnderRx's code.
Q4700_EXPORT int Opt_QueryBER(float* pct) noexcept {
  if (pct == nullptr) return -1;
  UnderRx([&](gunwale::GunwaleRxShared& rx) { *pct = static_cast<float>(rx.results.ber_percent); });
  return 0;
}

Q4700_EXPORT int Opt_QueryBitSync(int* sync) noexcept {
  return UnderRx([&](gunwale::GunwaleRxShared& rx) {
    if (sync != nullptr) *sync = Fresh(rx.results) ? 1 : 0;
  });
}

// Returns -1 for null pointers or a request above kConstellationValues, with *n zeroed when
// possible. Returns 1 with *n = 0 for an empty request or one larger than what has been collected.
// Returns 0 after copying *n values.
Q4700_EXPORT int Opt_FreqConstellation(float* values, unsigned* n) noexcept {
  return QueryRx(-1, [&](gunwale::GunwaleRxShared& rx) {
    gunwale::AcsesRfResults& r = rx.results;
    if (values == nullptr || n == nullptr || *n > gunwale::kConstellationValues) {
      if (n != nullptr) *n = 0;
      return -1;
    }
    if (*n == 0 || static_cast<unsigned>(r.constellation_count) < *n) {
      *n = 0;
      return 1;
    }
    for (unsigned k = 0; k < *n; ++k) values[k] = static_cast<float>(r.constellation[k]);
    // Emptying the collection makes the next query return 1 until the receiver refills it.
    r.constellation_count = 0;
    return 0;
  });
}

// The whole eye array is copied. The flag is cleared only when a copy happens, so a call with null
// out leaves the data pending and reports 0.
Q4700_EXPORT int Opt_ProvideEyeData(double* out, int* fresh) noexcept {
  return UnderRx([&](gunwale::GunwaleRxShared& rx) {
    gunwale::AcsesRfResults& r = rx.results;
    const bool ready = r.eye_fresh != 0 && out != nullptr;
    if (ready) {
      std::memcpy(out, r.eye, sizeof r.eye);
      r.eye_fresh = 0;
    }
    if (fresh != nullptr) *fresh = ready ? 1 : 0;
  });
}

// Gunwale_Power needs the whole shared state, so this goes through the generic query helper under
// the receive mutex, with -1 as inert.
Q4700_EXPORT int Opt_ConfigPower(float offset, float length) noexcept {
  return opt::Opt_QueryUnderMutex(g_shared, g_process.rx_mutex, -1, [&](GunwaleShared& s) {
    return ptc::PowerProfileConfigure(gunwale::Gunwale_Power(s), offset, length);
  });
}

Q4700_EXPORT int Opt_QueryPower(float* values, int* n) noexcept {
  return opt::Opt_QueryUnderMutex(g_shared, g_process.rx_mutex, -1, [&](GunwaleShared& s) {
    return ptc::PowerProfileQuery(gunwale::Gunwale_Power(s), values, n);
  });
}
