// The DMR library's exports. Each takes its option mutex, calls the
// receiver, measurement, generator or duplex code, and returns its code.
#include <cstring>
#include <limits>

#include "options/bollard/bollard_frame.h"
#include "options/bollard/duplex.h"
#include "options/bollard/generator.h"
#include "options/bollard/measure.h"
#include "options/common/option_exports.h"
#include "platform/export.h"

using bollard::g_process;
using bollard::g_shared;

namespace {

// This is the highest sync type MT_ConfigMon accepts. Larger types return 0 without taking the
// mutex.
constexpr std::uint32_t kMaxMonitorType = 8;

// Exports that only work under "Local\Rx_data_mutex" or
// "Local\Tx_data_mutex": the success of the release, 0 for an inert library.
template <class Fn>
int UnderRxMutex(Fn&& fn) {
  // Only the receive part of the shared section is handed to fn, so these exports see no transmit
  // settings through it.
  return opt::Opt_UnderMutex(g_shared, g_process.rx_mutex,
                             [&](bollard::BollardShared& s) { fn(s.rx); });
}

template <class Fn>
int UnderTxMutex(Fn&& fn) {
  return opt::Opt_UnderMutex(g_shared, g_process.tx_mutex,
                             [&](bollard::BollardShared& s) { fn(s.tx); });
}

// Queries with results of their own under "Local\Rx_data_mutex".
template <class Fn>
int QueryUnderRxMutex(int inert, Fn&& fn) {
  // Callers pass as `inert` their own failure code, 0 or 1, which stands in for the lambda's
  // result when the library is inert.
  return opt::Opt_QueryUnderMutex(g_shared, g_process.rx_mutex, inert,
                                  [&](bollard::BollardShared& s) { return fn(s.rx); });
}

}  // namespace

// Neither IQ export takes an option mutex here. Without an attached shared section, a write is
// answered IQ_DONE and a read IQ_BAD_ARGUMENT.
Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_DONE;
  return bollard::Bollard_RxWrite(samples, count);
}

Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept {
  if (!g_shared.attached()) return iq_stream::IQ_BAD_ARGUMENT;
  return bollard::Bollard_TxRead(samples, count);
}

// Monitor type (sync word) 0 to 8; others are ignored.
Q4700_EXPORT int MT_ConfigMon(unsigned type) noexcept {
  if (type > kMaxMonitorType) return 0;
  return UnderRxMutex([&](bollard::BollardRxShared& rx) { bollard::Bollard_ConfigMon(rx, type); });
}

// Quality burst by letter 'A' to 'F'; any other letter is refused (0) and
// changes nothing.
Q4700_EXPORT int MT_ConfigQuality(int letter) noexcept {
  // The letter is cut to its low byte as a signed char, so 'C' gives burst 2 and 'A' + 256 also
  // gives burst 0. Letters below 'A' come out negative and are refused.
  const int burst = static_cast<signed char>(letter) - 'A';
  if (burst < 0 || burst >= static_cast<int>(bollard::kMeasuredBursts)) return 0;
  return UnderRxMutex([&](bollard::BollardRxShared& rx) { rx.measure.quality_burst = burst; });
}

// Returns the receiver status, or 0 for an inert library.
Q4700_EXPORT int MT_StatusMon() noexcept {
  return QueryUnderRxMutex(0, [](bollard::BollardRxShared& rx) {
    return static_cast<int>(bollard::Bollard_StatusMon(rx.rx));
  });
}

Q4700_EXPORT int MT_RFMeasurements(float* level, float* frequency) noexcept {
  return UnderRxMutex([&](bollard::BollardRxShared& rx) {
    // Null outputs are skipped. The sync frequency is held as a double and narrowed to float.
    if (level != nullptr) *level = rx.measure.burst_level;
    if (frequency != nullptr) *frequency = static_cast<float>(rx.rx.sync_frequency);
  });
}

Q4700_EXPORT int MT_ExtractFields(char* out, int* address) noexcept {
  return UnderRxMutex([&](bollard::BollardRxShared& rx) { bollard::Bollard_ExtractFields(rx, out, address); });
}

Q4700_EXPORT void MT_ProcessQuality(float* deviation, float* fsk_error, float* magnitude_error,
                                    double* values, float* symbol_rate_error) noexcept {
  // The export returns nothing, so a null in any of the four required outputs skips the whole
  // update silently. Only symbol_rate_error is optional.
  if (deviation == nullptr || fsk_error == nullptr || magnitude_error == nullptr || values == nullptr) {
    return;
  }
  UnderRxMutex([&](bollard::BollardRxShared& rx) {
    const bollard::BurstQuality q = bollard::Bollard_BurstQuality(rx, values);
    *deviation = q.deviation;
    *fsk_error = q.fsk_error;
    *magnitude_error = q.magnitude_error;
    // The rate error is scaled by 1000, so 0.0002 is reported as 0.2.
    if (symbol_rate_error != nullptr) {
      *symbol_rate_error = static_cast<float>(rx.measure.symbol_rate_error * 1000.0);
    }
  });
}

Q4700_EXPORT int MT_ProcessBER(float* percent) noexcept {
  return UnderRxMutex([&](bollard::BollardRxShared& rx) {
    // A null percent still takes and releases the mutex but writes nothing.
    if (percent != nullptr) *percent = bollard::Bollard_BitErrorRate(rx.measure);
  });
}

// The power profile's 1258 points when n is 1258; the result is the
// profile's fresh flag, which is cleared.
Q4700_EXPORT int QueryPower(float* profile, int n) noexcept {
  // n is compared after truncation to 16 bits, so 1258 + 65536 passes as well as 1258.
  if (profile == nullptr || static_cast<std::int16_t>(n) != static_cast<std::int16_t>(bollard::kProfilePoints)) {
    return 0;
  }
  return QueryUnderRxMutex(0, [&](bollard::BollardRxShared& shared) {
    bollard::ReceiverShared& rx = shared.rx;
    bollard::Bollard_PowerPoints(rx, profile);
    // Reading clears the fresh flag, so a second query returns 0 until the receiver sets the flag
    // again.
    const int fresh = rx.profile_fresh;
    rx.profile_fresh = 0;
    return fresh;
  });
}

Q4700_EXPORT int Opt_ProvideEyeData(double* trace, int* fresh) noexcept {
  return UnderRxMutex([&](bollard::BollardRxShared& rx) {
    bollard::MeasureShared& m = rx.measure;
    // The data counts as fresh once eye_counter has reached kEyeSymbols. Only a copy into a
    // non-null trace resets the counter, so a call with a null trace reports fresh without
    // consuming the data.
    const bool is_fresh = m.eye_counter > static_cast<std::int32_t>(bollard::kEyeSymbols) - 1;
    if (fresh != nullptr) *fresh = is_fresh ? 1 : 0;
    if (is_fresh && trace != nullptr) {
      for (unsigned k = 0; k < bollard::kEyeValues; ++k) trace[k] = m.eye[k];
      m.eye_counter = 0;
    }
  });
}

Q4700_EXPORT int Opt_QueryDistribution(float* counts, int* n) noexcept {
  // Here 1 is the failure code and 0 is success, and *n must equal kHistogramBins exactly.
  if (counts == nullptr || n == nullptr || *n != static_cast<int>(bollard::kHistogramBins)) return 1;
  return QueryUnderRxMutex(1, [&](bollard::BollardRxShared& rx) {
    for (unsigned k = 0; k < bollard::kHistogramBins; ++k) {
      counts[k] = static_cast<float>(rx.measure.histogram[k]);
    }
    return 0;
  });
}

Q4700_EXPORT int Opt_QuerySymbols(float* mean, float* magnitude_error, float* magnitude_error_max,
                                  float* deviation_error, float* deviation_error_max) noexcept {
  return UnderRxMutex([&](bollard::BollardRxShared& rx) {
    const bollard::SymbolStats& st = rx.measure.stats;
    // Each non-null output receives kLevels floats.
    const auto copy = [](float* out, const float* in) {
      if (out != nullptr) std::memcpy(out, in, sizeof(float) * bollard::kLevels);
    };
    copy(mean, st.mean);
    copy(magnitude_error, st.magnitude_error);
    copy(magnitude_error_max, st.magnitude_error_max);
    copy(deviation_error, st.deviation_error);
    copy(deviation_error_max, st.deviation_error_max);
  });
}

Q4700_EXPORT int Opt_ResetSymbolErrMax() noexcept {
  return UnderRxMutex([](bollard::BollardRxShared& rx) { bollard::Opt_ResetSymbolErrMax(rx.measure.stats); });
}

Q4700_EXPORT int Opt_Query(unsigned type, int* out) noexcept {
  // Returns 1 for an inert library, otherwise Bollard_Query's result.
  return QueryUnderRxMutex(1, [&](bollard::BollardRxShared& rx) { return bollard::Bollard_Query(rx, type, out); });
}

// Generator settings, all four stored whatever the pattern; a pattern
// outside the table builds no cycle (the one built before goes on).
Q4700_EXPORT int MT_ConfigGen(unsigned pattern, unsigned on, unsigned colour_code, int repeater) noexcept {
  return UnderTxMutex([&](bollard::BollardTxShared& tx) {
    bollard::Bollard_ConfigGen(tx, pattern, on, colour_code, repeater);
  });
}

// Numeric settings: 13 the bit-error reference (receiver), 0 to 5 the
// duplex procedure and the embedded LC (generator); other types are ignored.
Q4700_EXPORT void Opt_Configure(unsigned type, int value) noexcept {
  // Type 13 goes to the receive side and stores 2 for any non-zero value. Every other type goes to
  // Bollard_ConfigureTx under the transmit mutex. Neither mutex result is returned.
  if (type == bollard::kConfigureBerReference) {
    UnderRxMutex([&](bollard::BollardRxShared& rx) { rx.measure.ber_reference = value != 0 ? 2 : 0; });
  } else {
    UnderTxMutex([&](bollard::BollardTxShared& tx) { bollard::Bollard_ConfigureTx(tx, type, value); });
  }
}

Q4700_EXPORT int Opt_StatusDup(int* state, char* waiting) noexcept {
  if (!g_shared.attached()) return 0;
  // The state is recomputed while the transmit mutex is held, so polling this export also advances
  // the duplex procedure's edges and pause timers.
  opt::OptLock lock(g_process.tx_mutex);
  bollard::BollardTxShared& tx = g_shared->tx;
  const std::int32_t s = bollard::Bollard_DuplexState(tx);
  // waiting is 1 in states 1 and 2, before and during probing.
  if (waiting != nullptr) *waiting = (s == bollard::kDuplexWaitProbe || s == bollard::kDuplexProbing) ? 1 : 0;
  if (state != nullptr) *state = bollard::Bollard_DuplexReport(tx);
  // The result is 0 whether or not anything was written.
  return 0;
}
