#include "stacks/halyard/measure/uplink_measurement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "stacks/framework/modulation_accuracy.h"

namespace halyard::measure {

namespace {

// Trace ids (module 0x10 for the measurement, 0x0C for the exports).
constexpr std::uint32_t kTraceStart = 0x80100003;
constexpr std::uint32_t kTraceTooFewSamples = 0x81100005;
constexpr std::uint32_t kTraceTooLate = 0x81100006;
constexpr std::uint32_t kTraceUnaligned = 0x80100008;
constexpr std::uint32_t kTraceResult = 0x00100009;
constexpr std::uint32_t kTraceEnd = 0x8110000B;
constexpr std::uint32_t kTraceEndFailed = 0x8110000C;
constexpr std::uint32_t kTraceQueryPowerCount = 0x820C0087;
constexpr std::uint32_t kTraceQueryPowerFailure = 0x810C0088;
constexpr std::uint32_t kTraceQueryPowerSuccess = 0x810C0089;
constexpr std::uint32_t kTraceConstellationNoArguments = 0x010C008C;
constexpr std::uint32_t kTraceConstellationCount = 0x820C008D;
constexpr std::uint32_t kTraceConstellationFailure = 0x810C008E;
constexpr std::uint32_t kTraceConstellationSuccess = 0x810C008F;
constexpr std::uint32_t kTraceRfStart = 0x810C0092;
constexpr std::uint32_t kTraceRfValues = 0x000C0093;
constexpr std::uint32_t kTraceRfEnd = 0x810C0094;
constexpr std::uint32_t kTraceTestStart = 0x810C0097;
constexpr std::uint32_t kTraceTestValues = 0x000C009C;
constexpr std::uint32_t kTraceTestEnd = 0x810C009D;

// The burst: 231 symbols at 4 samples a symbol, 924 samples.
constexpr std::size_t kBurstSymbols = 231;
constexpr std::size_t kBurstSamples = 4 * kBurstSymbols;
constexpr std::uint32_t kLatestStart = 96;        // a later start leaves the capture short
constexpr std::uint32_t kTooFewSamplesAbove = 606;
constexpr std::size_t kWindowBase = 953;          // window start less the burst start
constexpr std::size_t kWindowLead = 68;           // window start to the burst's first sample
constexpr std::size_t kWindowSymbols = 263;
constexpr std::size_t kFirstBurstSymbol = 17;
constexpr std::size_t kSeriesCapacity = 1020;
constexpr std::size_t kSeriesLimitBase = 4080;
constexpr std::size_t kBurstInSeries = 255;       // the burst's first symbol after m
constexpr std::size_t kProfileInSeries = 239;     // the profile's first symbol after m
constexpr std::size_t kOffPowerResumes = 501;     // first symbol after the profile, after m
constexpr float kRadiansPerHz = 0.00034906587f;   // 2 pi / 18,000 symbols a second
constexpr double kFineUnitsAtZero = 2176.0;
constexpr double kSymbolsPerFineUnit = 0.0078125; // 1 / 128

const double kNotANumber = std::bit_cast<double>(0x7FFFFFFFFFFFFFFFull);

void Text(std::uint32_t id, const char* text, const stk::TokenBufferHandle* trace) {
  if (trace != nullptr) stk::Trace_WriteText(id, text, trace);
}
void Value(std::uint32_t id, std::uint32_t value, const stk::TokenBufferHandle* trace) {
  if (trace != nullptr) stk::Trace_WriteValue(id, value, trace);
}
// A value as the traces show it: x 1000, truncated towards zero, as a
// 32-bit signed word. A value beyond that word's range reads as its nearest
// end (it has no 32-bit integer to convert to), a NaN as 0.
std::uint32_t Thousandths(double v) {
  const double x = v * 1000.0;
  if (std::isnan(x)) return 0;
  const double bounded = std::clamp(x, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                    static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(bounded));
}
void Values(std::uint32_t id, double a, double b, const stk::TokenBufferHandle* trace) {
  if (trace != nullptr) stk::Trace_WriteValues(id, Thousandths(a), Thousandths(b), 0, 0, trace);
}

// The semaphore held for one group of reads or writes; a wait that times out
// touches nothing and releases nothing.
class Held {
 public:
  explicit Held(MeasureSemaphore* s) : s_(s), taken_(s == nullptr || s->Wait(kMeasureSemaphoreWaitMs)) {}
  ~Held() {
    if (taken_ && s_ != nullptr) s_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  MeasureSemaphore* s_;
  bool taken_;
};

// A level of a mean squared magnitude; silence reads as the floor, never -inf.
double LevelDb(double mean_square) { return mean_square > 0.0 ? 10.0 * std::log10(mean_square) : kDefaultLevelDb; }

}  // namespace

struct UplinkMeasurement::Work {
  stk::ComplexSample capture[kCaptureSamples];
  double symbol_i[kWindowSymbols];
  double symbol_q[kWindowSymbols];
  double magnitude[kSeriesCapacity];
  std::uint32_t series_first;
  std::uint32_t series_end;
  std::uint8_t decided[kBurstSymbols];
  double error_i[kBurstSymbols];
  double error_q[kBurstSymbols];
};

StructMeasurementResults DefaultMeasurementResults() {
  StructMeasurementResults r{};
  r.dBurstPowerDb = kDefaultLevelDb;
  r.dOffPowerDb = kDefaultLevelDb;
  return r;
}

UplinkMeasurement::UplinkMeasurement() : work_(std::make_unique<Work>()) {}
UplinkMeasurement::~UplinkMeasurement() = default;

void UplinkMeasurement::Attach(StructMeasurementResults* results, MeasureSemaphore* semaphore,
                               const stk::TokenBufferHandle* trace) {
  results_ = results;
  semaphore_ = semaphore;
  trace_ = trace;
}

void UplinkMeasurement::Fail() {
  // The failure value alone, without the semaphore: every other field keeps
  // the last good measurement.
  if (results_ != nullptr) results_->dEvmRms = kFailedEvm;
  Text(kTraceEndFailed, "~#-MeasureVovDouble() End failed\n", trace_);
}

void UplinkMeasurement::MeasureVovDouble(const UplinkCaptureView& capture) {
  const std::uint32_t a = capture.ulUplinkBurstStart;
  if (trace_ != nullptr) stk::Trace_WriteValues(kTraceStart, a, capture.ulUplinkBurstFinePosition, 0, 0, trace_);
  if (a > kTooFewSamplesAbove) {
    Text(kTraceTooFewSamples, "ulUplinkBurstStart indicating too less samples of burst data", trace_);
    if (trace_ != nullptr) stk::Trace_Flush(trace_);
    return Fail();
  }
  if (a > kLatestStart) {
    Text(kTraceTooLate, "ulUplinkBurstStart indicating too late burst reception", trace_);
    if (trace_ != nullptr) stk::Trace_Flush(trace_);
    return Fail();
  }
  if (capture.samples == nullptr || results_ == nullptr) return;
  Work& w = *work_;
  // The stack thread may collect the next capture meanwhile: work on a copy.
  std::memcpy(w.capture, capture.samples, sizeof w.capture);
  if (a % 4 != 0 && trace_ != nullptr) stk::Trace_WriteValueNow(kTraceUnaligned, a, trace_);
  const std::uint32_t q = a / 4;
  const std::uint32_t r = a % 4;
  const std::uint32_t m = q;  // the series' sample phase r is added per sample below
  const std::uint32_t limit = static_cast<std::uint32_t>(kSeriesLimitBase) - a - r;
  const std::size_t window = kWindowBase + a;
  stk::ComplexSample* burst = w.capture + window + kWindowLead;

  // Circle fit, centre removed.
  const stk::CircleFit fit = stk::FitSymbolCircle(burst, kBurstSymbols, 4);
  if (!fit.ok()) return Fail();
  const auto ca = static_cast<float>(fit.a);
  const auto cb = static_cast<float>(fit.b);
  for (std::size_t n = 0; n < kBurstSamples; ++n) {
    burst[n].i -= ca;
    burst[n].q -= cb;
  }
  // Frequency error as the instrument reads it: the folded residuals of the
  // 230 steps summed over 231 symbols (f x 230/231).
  const float folded = stk::FoldedPhaseStepSum(burst, kBurstSymbols, 4);
  const float delta = folded / static_cast<float>(kBurstSymbols) * (std::numbers::pi_v<float> / 2.0f);
  const float frequency = delta / kRadiansPerHz;
  if (Held h{semaphore_}) results_->dFrequencyError = frequency;
  // Derotation by the carrier's turn per step (the mean over the 230 steps:
  // the reading's 230/231 would leave a phase ramp that counts as vector
  // error) and the first symbol's phase, then the mean offset from the
  // nearest multiples of pi/4.
  const float turn = folded / static_cast<float>(kBurstSymbols - 1) * (std::numbers::pi_v<float> / 2.0f);
  const float phi0 = std::atan2(burst[0].q, burst[0].i);
  stk::RotateLinear(burst, kBurstSamples, -phi0, -turn / 4.0f);
  stk::RotateLinear(burst, kBurstSamples, -stk::MeanPhaseOffset(burst, kBurstSymbols, 4), 0.0f);

  for (std::size_t k = 0; k < kWindowSymbols; ++k) {
    w.symbol_i[k] = w.capture[window + 4 * k].i;
    w.symbol_q[k] = w.capture[window + 4 * k].q;
  }
  const double* si = w.symbol_i + kFirstBurstSymbol;
  const double* sq = w.symbol_q + kFirstBurstSymbol;
  if (Held h{semaphore_}) {
    for (std::size_t k = 0; k < kBurstSymbols; ++k) {
      results_->adConstellationI[k] = si[k] / fit.radius;
      results_->adConstellationQ[k] = sq[k] / fit.radius;
    }
    results_->dConstellationScale = fit.radius;
    results_->ulConstellationValid = 1;
  }
  const stk::ModulationAccuracyResult acc =
      stk::MeasureModulationAccuracy(si, sq, kBurstSymbols, {w.decided, w.error_i, w.error_q});
  if (!acc.ok) return Fail();
  const float timing = (static_cast<float>(FinePosition(capture.ulUplinkBurstFinePosition)) -
                        static_cast<float>(kFineUnitsAtZero)) *
                       static_cast<float>(kSymbolsPerFineUnit);
  if (Held h{semaphore_}) {
    results_->dEvmRms = acc.rms_percent;
    results_->dEvmPeak = acc.peak_percent;
    results_->dTimingOffset = timing;
  }
  if (Held h{semaphore_}) {
    results_->dOriginOffset = std::hypot(fit.a + acc.mean_error_i, fit.b + acc.mean_error_q) / acc.amplitude;
  }

  // Symbol magnitudes over the capture, at the burst's sample phase: j = m + 255
  // is the burst's first symbol.
  std::fill(std::begin(w.magnitude), std::end(w.magnitude), 0.0);
  std::uint32_t j = m;
  for (; 4 * j + 1 < limit && j < kSeriesCapacity; ++j) {
    const stk::ComplexSample s = w.capture[r + 4 * j + 1];
    w.magnitude[j] = std::hypot(s.i, s.q);
  }
  w.series_first = m;
  w.series_end = j;
  double power = 0.0;
  for (std::size_t k = 0; k < kBurstSymbols; ++k) power += w.magnitude[m + kBurstInSeries + k] * w.magnitude[m + kBurstInSeries + k];
  power /= static_cast<double>(kBurstSymbols);
  results_->dBurstPower = power;
  if (Held h{semaphore_}) results_->dBurstPowerDb = LevelDb(power);
  if (Held h{semaphore_}) {
    for (std::size_t k = 0; k < kPowerProfileValues; ++k) {
      const double v = w.magnitude[m + kProfileInSeries + k];
      results_->afPowerProfile[k] = static_cast<float>(v * v);
    }
  }
  // Off power: the capture's symbols outside the profile's window.
  double off = 0.0;
  std::size_t terms = 0;
  for (std::size_t k = m; k < m + kProfileInSeries; ++k, ++terms) off += w.magnitude[k] * w.magnitude[k];
  for (std::size_t k = m + kOffPowerResumes; k < w.series_end; ++k, ++terms) off += w.magnitude[k] * w.magnitude[k];
  if (Held h{semaphore_}) results_->dOffPowerDb = LevelDb(off / static_cast<double>(terms));

  if (trace_ != nullptr) {
    stk::Trace_WriteValues(kTraceResult, Thousandths(acc.rms_percent), Thousandths(acc.peak_percent),
                           Thousandths(timing), Thousandths(frequency), trace_);
  }
  Text(kTraceEnd, "~#-MeasureVovDouble() End\n", trace_);
}

int QueryPower(const StructMeasurementResults* results, MeasureSemaphore* semaphore, float* profile, int count,
               const stk::TokenBufferHandle* trace) {
  Value(kTraceQueryPowerCount, static_cast<std::uint32_t>(count), trace);
  bool copied = false;
  if (results != nullptr && profile != nullptr && count == static_cast<int>(kPowerProfileValues)) {
    if (Held h{semaphore}) {
      std::memcpy(profile, results->afPowerProfile, sizeof results->afPowerProfile);
      copied = true;
    }
  }
  if (copied) Text(kTraceQueryPowerSuccess, "~#-API: End with DLL_SUCCESS\n", trace);
  else Text(kTraceQueryPowerFailure, "~#-API: End with DLL_FAILURE\n", trace);
  return copied ? 0 : -1;
}

int QueryConstellation(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* i,
                       double* q, unsigned* count, const stk::TokenBufferHandle* trace) {
  if (i == nullptr || q == nullptr || count == nullptr) {
    Text(kTraceConstellationNoArguments, "API: arguments not initialized\n", trace);
    Text(kTraceConstellationFailure, "~#-API: End with DLL_FAILURE\n", trace);
    return -1;
  }
  Value(kTraceConstellationCount, *count, trace);
  const std::size_t n = std::min<std::size_t>(*count, kConstellationPoints);
  bool copied = false;
  if (results != nullptr) {
    if (Held h{semaphore}) {
      std::copy_n(results->adConstellationI, n, i);
      std::copy_n(results->adConstellationQ, n, q);
      copied = true;
    }
  }
  *count = copied ? static_cast<unsigned>(n) : 0u;
  if (copied) Text(kTraceConstellationSuccess, "~#-API: End with DLL_SUCCESS\n", trace);
  else Text(kTraceConstellationFailure, "~#-API: End with DLL_FAILURE\n", trace);
  return copied ? 0 : -1;
}

int QueryModulationSpectrum(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* values,
                            unsigned count) {
  if (results == nullptr || values == nullptr || count > kModulationSpectrumValues) return -1;
  Held h{semaphore};
  if (!h) return -1;
  std::copy_n(results->adModulationSpectrum, count, values);
  return 0;
}

void RFMeasurements(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* power,
                    double* frequency, double* third, double* fourth, const stk::TokenBufferHandle* trace) {
  Text(kTraceRfStart, "~#rOpt_RFMeasurements()~#+", trace);
  double p = 0.0;
  double f = 0.0;
  if (results != nullptr) {
    if (Held h{semaphore}) {
      p = results->dBurstPowerDb;
      f = results->dFrequencyError;
    }
  }
  if (power != nullptr) *power = p;
  if (frequency != nullptr) *frequency = f;
  if (third != nullptr) *third = kNotANumber;
  if (fourth != nullptr) *fourth = kNotANumber;
  Values(kTraceRfValues, p, f, trace);
  Text(kTraceRfEnd, "~#-API: End \n", trace);
}

void TestMeasurements(const StructMeasurementResults* results, MeasureSemaphore* semaphore, double* out[6],
                      const stk::TokenBufferHandle* trace) {
  Text(kTraceTestStart, "Opt_TestMeasurements()~#+", trace);
  double v[6] = {kNotANumber, 0.0, 0.0, 0.0, 0.0, 0.0};
  if (results != nullptr) {
    if (Held h{semaphore}) {
      v[1] = results->dEvmRms;
      v[2] = results->dEvmPeak;
      v[3] = results->dOffPowerDb;
      v[4] = results->dOriginOffset * 100.0;
      v[5] = results->dTimingOffset;
    }
  }
  for (std::size_t k = 0; k < 6; ++k) {
    if (out != nullptr && out[k] != nullptr) *out[k] = v[k];
  }
  Values(kTraceTestValues, v[1], v[2], trace);
  Text(kTraceTestEnd, "~#-API: End\n", trace);
}

}  // namespace halyard::measure
