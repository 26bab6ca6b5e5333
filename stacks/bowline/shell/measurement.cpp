// The measurement thread and the measurement queries. The stack side's
// thread writes the results (in the shared mapping when there is one); the
// queries run in either copy under that copy's instance lock. The engine
// measures on a private record; its values and validity bits are copied
// into the results at once under the lock the queries take (the shared
// results' own lock, or the copy's instance lock), so a query never sees
// values half rewritten.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/instance_lock.h"

namespace bowline {

namespace {

const float kInvalidFloat = std::bit_cast<float>(kQuietNaN32);
const double kInvalidDouble = std::bit_cast<double>(kQuietNaN64);

std::uint32_t Validity(DmrMeasurementResults& results) {
  return std::atomic_ref<std::uint32_t>(results.result_flags).load(std::memory_order_acquire);
}

}  // namespace

// Runs a query on the results the copy reads, under its instance lock and,
// for the shared results, the lock the other copy's measurement thread
// writes them under; -1 without an Instance block or when a lock could not
// be taken (the query then reads nothing).
template <class Query>
int CBowline_System::UnderResultsLock(const char* operation, Query&& query) {
  if (inst_ == nullptr) return -1;
  SemaphoreGuard lock(*this, instance_lock_.get(), operation);
  if (!lock.taken()) return -1;
  DmrMeasurementResults* results = Results();
  if (shared_ == nullptr || results != &shared_->results) return query(*results);
  MutexGuard shared_lock(*this, meas_results_.get(), operation);
  if (!shared_lock.taken()) return -1;
  return query(*results);
}

namespace {

// The measured values of the results: everything between the flags and
// the capture with the engine's working data behind it.
constexpr std::size_t kValuesBegin = offsetof(DmrMeasurementResults, level_db);
constexpr std::size_t kValuesEnd = offsetof(DmrMeasurementResults, captured_samples);
static_assert(kValuesBegin > offsetof(DmrMeasurementResults, result_flags) && kValuesEnd > kValuesBegin);

}  // namespace

void CBowline_System::MeasureCapture(DmrMeasurementResults& results) {
  // The receive path stores no new capture while the new-data flag is set,
  // so the capture is read here without a lock; the engine measures on the
  // private copy, and only the finished values go into the results, under
  // the lock their readers take. A lock that stays busy is waited for again
  // (the flag stays set meanwhile) until the thread is told to stop: the
  // values are never written unlocked.
  std::memcpy(reinterpret_cast<std::uint8_t*>(meas_work_.get()) + kValuesEnd,
              reinterpret_cast<const std::uint8_t*>(&results) + kValuesEnd, sizeof results - kValuesEnd);
  std::uint32_t bits = 0;
  layers_.meas->MeasureDmr(&bits);
  const auto publish = [&] {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&results) + kValuesBegin,
                reinterpret_cast<const std::uint8_t*>(meas_work_.get()) + kValuesBegin, kValuesEnd - kValuesBegin);
    std::atomic_ref<std::uint32_t>(results.result_flags).store(bits, std::memory_order_release);
    MeasurementReady(results).store(0);
  };
  const bool shared = shared_ != nullptr && &results == &shared_->results;
  while (meas_stop_->Wait(0) != plat::WaitStatus::kSignaled) {
    if (shared) {
      MutexGuard lock(*this, meas_results_.get(), "CBowline_System::Raw_Thread_Measurement");
      if (!lock.taken()) continue;
      publish();
    } else {
      SemaphoreGuard lock(*this, instance_lock_.get(), "CBowline_System::Raw_Thread_Measurement");
      if (!lock.taken()) continue;
      publish();
    }
    return;
  }
}

int CBowline_System::Raw_Thread_Measurement() {
  const plat::Waitable objects[] = {meas_stop_.get(), meas_trigger_.get()};
  while (true) {
    const plat::WaitAnyResult r = plat::WaitForAny(objects);
    if (r.status != plat::WaitStatus::kSignaled || r.index == 0) break;
    DmrMeasurementResults* results = Results();
    if (layers_.meas == nullptr || results == nullptr || meas_work_ == nullptr) continue;
    if (MeasurementReady(*results).load() == 0) continue;
    MeasureCapture(*results);
  }
  meas_ended_->Set();
  return 0;
}

int CBowline_System::Measurement_RFMeasurements(float* rf1, float* rf2) {
  if (inst_ == nullptr) return -1;
  stk::Trace_WriteId(ShellId(kTraceRfMeasurements, true), &trace_);
  return UnderResultsLock("CBowline_System::Measurement_RFMeasurements", [&](DmrMeasurementResults& r) {
    const std::uint32_t bits = Validity(r);
    if (rf1 != nullptr) *rf1 = (bits & kValidRf1) != 0 ? r.level_db : kInvalidFloat;
    if (rf2 != nullptr) *rf2 = (bits & kValidRf2) != 0 ? r.frequency_error_hz : kInvalidFloat;
    return (bits & (kValidRf1 | kValidRf2)) != 0 ? 0 : -1;
  });
}

int CBowline_System::Measurement_QueryPower(float* out, std::uint16_t n) {
  if (inst_ == nullptr) return -1;
  stk::Trace_WriteValue(ShellValue(kTraceQueryPower), n, &trace_);
  return UnderResultsLock("CBowline_System::Measurement_QueryPower", [&](DmrMeasurementResults& r) {
    if (out == nullptr || (Validity(r) & kValidPowerProfile) == 0) return -1;
    if (n == kPowerProfileValues) {
      std::copy_n(r.power_per_symbol, kPowerProfileValues, out);
      return 1;
    }
    stk::Trace_WriteId(ShellId(kTracePowerResampled), &trace_);
    const float step = static_cast<float>(kPowerProfileValues) / static_cast<float>(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto index = static_cast<std::size_t>(std::floor(static_cast<float>(i) * step));
      out[i] = r.power_per_symbol[std::min<std::size_t>(index, kPowerProfileValues - 1)];
    }
    return 0;
  });
}

int CBowline_System::Measurement_ProvideEyeData(double* out, std::uint32_t* fresh) {
  if (inst_ == nullptr) return -1;
  stk::Trace_WriteId(ShellId(kTraceEyeData, true), &trace_);
  return UnderResultsLock("CBowline_System::Measurement_ProvideEyeData", [&](DmrMeasurementResults& r) {
    if (out != nullptr && fresh != nullptr && (Validity(r) & kValidEyeData) != 0) {
      std::copy_n(r.eye_diagram_hz, kEyeDataValues, out);
      *fresh = 1;
      return 0;
    }
    if (fresh != nullptr) *fresh = 0;
    return -1;
  });
}

int CBowline_System::Measurement_QueryDistribution(float* out, std::uint32_t* count) {
  if (inst_ == nullptr) return -1;
  stk::Trace_WriteValue(ShellValue(kTraceDistribution), count != nullptr ? *count : 0, &trace_);
  return UnderResultsLock("CBowline_System::Measurement_QueryDistribution", [&](DmrMeasurementResults& r) {
    if (out == nullptr || count == nullptr || *count != kDistributionValues || (Validity(r) & kValidDistribution) == 0) {
      return -1;
    }
    std::copy_n(r.deviation_histogram, kDistributionValues, out);
    *count = kDistributionValues;
    return 0;
  });
}

int CBowline_System::Measurement_QuerySymbols(SymbolStatistics* s1, SymbolStatistics* s2, SymbolStatistics* s3,
                                              SymbolStatistics* s4, SymbolStatistics* s5) {
  if (inst_ == nullptr) return -1;
  stk::Trace_WriteId(ShellId(kTraceSymbols, true), &trace_);
  return UnderResultsLock("CBowline_System::Measurement_QuerySymbols", [&](DmrMeasurementResults& r) {
    const std::uint32_t bits = Validity(r);
    SymbolStatistics* outputs[kSymbolRecords] = {s1, s2, s3, s4, s5};
    bool any = false;
    for (std::size_t k = 0; k < kSymbolRecords; ++k) {
      const bool valid = (bits & (kValidSymbols0 << k)) != 0;
      any |= valid;
      if (outputs[k] == nullptr) continue;
      if (valid) {
        std::copy_n(r.*kSymbolRecordFields[k], kMeasLevels, outputs[k]->v);
      } else {
        std::fill(std::begin(outputs[k]->v), std::end(outputs[k]->v), kInvalidFloat);
      }
    }
    return any ? 0 : -1;
  });
}

int CBowline_System::Measurement_ProcessQuality(float* q1, float* q2, float* q3, double* profile, float* q5) {
  if (inst_ == nullptr) return -1;
  stk::Trace_WriteId(ShellId(kTraceProcessQuality, true), &trace_);
  return UnderResultsLock("CBowline_System::Measurement_ProcessQuality", [&](DmrMeasurementResults& r) {
    const std::uint32_t bits = Validity(r);
    float* values[3] = {q1, q2, q3};
    for (std::size_t k = 0; k < 3; ++k) {
      if (values[k] != nullptr) *values[k] = (bits & (kValidQuality1 << k)) != 0 ? r.*kQualityFields[k] : kInvalidFloat;
    }
    if (profile != nullptr) {
      if ((bits & kValidQualityProfile) != 0) {
        std::copy_n(r.symbol_deviations_hz, kQualityProfileValues, profile);
      } else {
        profile[0] = kInvalidDouble;
      }
    }
    if (q5 != nullptr) *q5 = (bits & kValidQuality5) != 0 ? r.frame_alignment_us : kInvalidFloat;
    constexpr std::uint32_t kQualityBits = kValidQuality1 | (kValidQuality1 << 1) | (kValidQuality1 << 2) |
                                           kValidQualityProfile | kValidQuality5;
    return (bits & kQualityBits) != 0 ? 0 : -1;
  });
}

int CBowline_System::Measurement_ResetMeasurementData() {
  if (inst_ == nullptr) return -1;
  stk::Trace_WriteId(ShellId(kTraceResetMeasurement, true), &trace_);
  return UnderResultsLock("CBowline_System::Measurement_ResetMeasurementData", [&](DmrMeasurementResults& r) {
    std::atomic_ref<std::uint32_t>(r.result_flags).store(0, std::memory_order_release);
    return 0;
  });
}

}  // namespace bowline
