// The ITCR library's exports. Receiver exports take "Local\Rx_data_mutex",
// generator exports "Local\Tx_data_mutex"; each releases it before it
// returns, and a failed pattern read is reported only after the release.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "options/common/option_exports.h"
#include "options/common/option_frame.h"
#include "options/common/option_status.h"
#include "options/transom/generator.h"
#include "options/transom/measure.h"
#include "options/transom/patterns.h"
#include "options/transom/transom_frame.h"
#include "platform/export.h"

using transom::g_process;
using transom::g_shared;
using transom::TransomRxShared;
using transom::TransomShared;
using transom::TransomTxShared;

namespace {

constexpr int kMissingArgument = 65535;
constexpr int kMonitorValue = 7;

template <class Fn>
int UnderRxMutex(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.rx_mutex, [&](TransomShared& s) { fn(s.rx); });
}

template <class Fn>
int QueryUnderRxMutex(int inert, Fn&& fn) {
  return opt::Opt_QueryUnderMutex(g_shared, g_process.rx_mutex, inert,
                                  [&](TransomShared& s) { return fn(s.rx); });
}

// Loads pattern set `set` for the receiver's bit-error rate.
transom::PatternReadResult LoadBerSet(TransomShared& s, int set) {
  transom::PatternBerState& b = s.rx.ber;
  const std::int32_t mode = b.ber_mode;
  std::memset(&b, 0, sizeof b);
  b.ber_mode = mode;
  transom::PatternBerRestart(b);
  s.rx.results.sync_loss = transom::kSyncLost;
  const transom::PatternReadResult r = transom::PTC_ReadPatternFiles(set, s.paths, b.set);
  b.set_number = set;
  b.valid = r.ok && std::all_of(std::begin(b.set.lengths), std::end(b.set.lengths),
                                [](std::int32_t n) { return n >= transom::kMinPacketBits; })
                ? 1
                : 0;
  s.rx.resync = 1;
  return r;
}

}  // namespace

Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (!g_shared.attached()) return opt::OPT_DONE;
  if (const auto rule = opt::Opt_RxBlockRule(samples, count)) return *rule;
  opt::OptLock lock(g_process.rx_mutex);
  TransomRxShared& rx = g_shared->rx;
  const std::uint64_t first = rx.sample_counter;
  ptc::Opt_PowerProfileAccumulate(transom::PowerOf(rx), first, samples, count);
  g_process.receiver.Block(rx, g_process.measure, samples, count, first);
  rx.sample_counter = first + count;
  return opt::OPT_DONE;
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!g_shared.attached()) return opt::OPT_BAD_ARGUMENT;
  opt::OptLock lock(g_process.tx_mutex);
  return transom::Transom_TxRead(g_shared->tx, samples, count);
}

Q4700_EXPORT int Opt_ConfigGen(int set, int rate16k, int on) noexcept {
  transom::PatternReadResult r{};
  const int released = opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](TransomShared& s) {
    r = transom::Transom_ConfigGen(s.tx, s.paths, set, rate16k, on);
  });
  transom::PTC_ReportPatternFailures(r);
  return released;
}

Q4700_EXPORT int Opt_ConfigGenSymbolRate(int rate16k) noexcept {
  transom::PatternReadResult r{};
  const int released = opt::Opt_UnderMutex(g_shared, g_process.tx_mutex, [&](TransomShared& s) {
    r = transom::Transom_ConfigGenSymbolRate(s.tx, s.paths, rate16k);
  });
  transom::PTC_ReportPatternFailures(r);
  return released;
}

Q4700_EXPORT int Opt_ConfigPower(float offset, float length) noexcept {
  return QueryUnderRxMutex(-1, [&](TransomRxShared& rx) {
    return ptc::PowerProfileConfigure(transom::PowerOf(rx), offset, length);
  });
}

Q4700_EXPORT int Opt_ConfigPowerProfileTime(int ms) noexcept {
  return QueryUnderRxMutex(ms, [&](TransomRxShared& rx) {
    const float length = static_cast<float>(static_cast<unsigned>(ms) * 0.001);
    const float top = ptc::kTransomPower.max_seconds;
    const float offset = rx.power.offset;
    if (offset >= ptc::kPowerMinOffset && offset <= top && length >= ptc::kPowerMinLength && length <= top) {
      rx.power.length = length;
      return 1;
    }
    rx.power.length = 0.0f;
    return ms;
  });
}

Q4700_EXPORT int Opt_QueryPower(float* values, int* n) noexcept {
  if (n == nullptr) return -1;
  return QueryUnderRxMutex(-1, [&](TransomRxShared& rx) {
    return ptc::PowerProfileQuery(transom::PowerOf(rx), values, n);
  });
}

Q4700_EXPORT int Opt_ConfigMon(int value) noexcept {
  return UnderRxMutex([&](TransomRxShared& rx) {
    if (value == kMonitorValue) rx.monitor = value;
  });
}

Q4700_EXPORT int Opt_ConfigMonSymbolRate(int rate16k) noexcept {
  return UnderRxMutex([&](TransomRxShared& rx) {
    rx.rate16k = rate16k != 0 ? 1 : 0;
    transom::PatternBerRestart(rx.ber);
    rx.results.sync_loss = transom::kSyncLost;
    rx.resync = 1;
  });
}

Q4700_EXPORT int Opt_ConfigBER(int set, int on) noexcept {
  transom::PatternReadResult r{};
  r.ok = true;
  const int released = opt::Opt_UnderMutex(g_shared, g_process.rx_mutex, [&](TransomShared& s) {
    if (on != 0 || s.rx.ber.valid == 0) r = LoadBerSet(s, set);
    s.rx.ber.ber_mode = on;
    transom::PatternBerRestart(s.rx.ber);
    s.rx.ber.ber = -1.0;
  });
  transom::PTC_ReportPatternFailures(r);
  return released;
}

Q4700_EXPORT int Opt_ConfigSRE() noexcept {
  return UnderRxMutex([](TransomRxShared& rx) {
    rx.sre_sum = 0.0;
    rx.sre_count = 0;
    rx.sre_restart = 1;
  });
}

Q4700_EXPORT int Opt_RFMeasurements(double* level, double* peak, double* frequency, double* evm, double* imbalance,
                                    double* phase, double* mean_evm, double* ratio, double* sync_loss) noexcept {
  return UnderRxMutex([&](TransomRxShared& rx) {
    const transom::ItcrRxResults& r = rx.results;
    if (level != nullptr) *level = r.sync_loss >= transom::kSyncLost ? std::nan("") : r.rms_level;
    const double values[] = {r.peak_level, r.freq_error, r.evm_rms, r.iq_imbalance,
                             r.phase_error, r.mean_evm,  r.peak_to_mean, static_cast<double>(r.sync_loss)};
    double* outs[] = {peak, frequency, evm, imbalance, phase, mean_evm, ratio, sync_loss};
    for (std::size_t k = 0; k < std::size(outs); ++k) {
      if (outs[k] != nullptr) *outs[k] = values[k];
    }
  });
}

Q4700_EXPORT int Opt_TestMeasurements(float* sre) noexcept {
  return UnderRxMutex([&](TransomRxShared& rx) {
    if (sre != nullptr) *sre = rx.sre_count > 0 ? static_cast<float>(rx.sre_sum / rx.sre_count) : 0.0f;
  });
}

Q4700_EXPORT int Opt_QueryDistribution(float* bins, unsigned* n) noexcept {
  if (bins == nullptr || n == nullptr) {
    if (n != nullptr) *n = 0;
    return kMissingArgument;
  }
  return QueryUnderRxMutex(opt::OPT_NO_NEW_DATA, [&](TransomRxShared& rx) {
    if (*n == static_cast<unsigned>(transom::kHistogramBins) && rx.histogram_fresh != 0) {
      std::copy(std::begin(rx.histogram), std::end(rx.histogram), bins);
      rx.histogram_fresh = 0;
      return opt::OPT_DONE;
    }
    *n = 0;
    return opt::OPT_NO_NEW_DATA;
  });
}

Q4700_EXPORT int Opt_QueryConstellation(double* i, double* q, int* n) noexcept {
  if (i == nullptr || q == nullptr || n == nullptr || *n != transom::kConstellationPoints) {
    return opt::OPT_BAD_ARGUMENT;
  }
  return QueryUnderRxMutex(opt::OPT_NO_NEW_DATA, [&](TransomRxShared& rx) {
    if (rx.constellation_count >= transom::kConstellationPoints) {
      std::copy(std::begin(rx.constellation_i), std::end(rx.constellation_i), i);
      std::copy(std::begin(rx.constellation_q), std::end(rx.constellation_q), q);
      rx.constellation_count = 0;
      return opt::OPT_DONE;
    }
    *n = 0;
    return opt::OPT_NO_NEW_DATA;
  });
}

Q4700_EXPORT int Opt_FreqConstellation(float* values, unsigned* n) noexcept {
  if (values == nullptr || n == nullptr) {
    if (n != nullptr) *n = 0;
    return opt::OPT_BAD_ARGUMENT;
  }
  if (*n > static_cast<unsigned>(transom::kFreqConstellationValues)) {
    *n = 0;
    return opt::OPT_BAD_ARGUMENT;
  }
  return QueryUnderRxMutex(opt::OPT_NO_NEW_DATA, [&](TransomRxShared& rx) {
    if (*n == 0 || static_cast<unsigned>(std::max(rx.freq_constellation_count, 0)) < *n) {
      *n = 0;
      return opt::OPT_NO_NEW_DATA;
    }
    for (unsigned k = 0; k < *n; ++k) values[k] = rx.freq_constellation[k] * 10000.0f;
    rx.freq_constellation_count = 0;
    return opt::OPT_DONE;
  });
}

Q4700_EXPORT int Opt_QueryBER(float* percent) noexcept {
  if (percent == nullptr) return kMissingArgument;
  return QueryUnderRxMutex(opt::OPT_NO_NEW_DATA, [&](TransomRxShared& rx) {
    // Not a number (receiver start) counts as no BER yet, like -1.
    if (rx.ber.ber_mode == 0 || !(rx.ber.ber >= 0.0)) return opt::OPT_NO_NEW_DATA;
    *percent = static_cast<float>(rx.ber.ber);
    return opt::OPT_DONE;
  });
}

Q4700_EXPORT int Opt_QueryBitSync(int* sync) noexcept {
  return UnderRxMutex([&](TransomRxShared& rx) {
    if (sync != nullptr) *sync = rx.results.sync_loss < transom::kSyncLost ? 1 : 0;
  });
}

Q4700_EXPORT int Opt_QueryPatternStats(int* changes, int* packets, int* last_index) noexcept {
  return UnderRxMutex([&](TransomRxShared& rx) {
    if (changes != nullptr) *changes = rx.ber.changes;
    if (packets != nullptr) *packets = rx.ber.packets;
    if (last_index != nullptr) *last_index = rx.ber.last_index;
  });
}

Q4700_EXPORT int Opt_ProvideEyeData(double* out, int* fresh) noexcept {
  return UnderRxMutex([&](TransomRxShared& rx) {
    const bool give = rx.eye_fresh != 0 && out != nullptr;
    if (give) {
      std::copy(std::begin(rx.eye), std::end(rx.eye), out);
      rx.eye_fresh = 0;
    }
    if (fresh != nullptr) *fresh = give ? 1 : 0;
  });
}
