#include "stacks/capstan/measure/burst_measurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "stacks/framework/modulation_accuracy.h"

namespace capstan {

namespace {

constexpr double kSymbolRate = 18000.0;
constexpr std::size_t kCaptureSamples = kCaptureBursts * kBurstSamples;  // 4,080
// The analysed burst: s[24] .. s[999] with s[j] the capture sample 996 + a + j;
// its symbols s[24 + 4m], m = 0..243.
constexpr std::size_t kSampleBase = 996;
constexpr std::size_t kFirstSample = 24;
constexpr std::size_t kLastSample = 999;
constexpr std::size_t kSymbols = 244;
constexpr std::size_t kSymbolSlots = 259;      // symbol arrays: s[4m], m = 0..258
constexpr std::size_t kFirstSymbolSlot = 6;    // the analysed symbols' start in them
constexpr std::size_t kPowerStart = 255;       // first symbol of the power window after k0
constexpr std::size_t kPowerSymbols = 231;
// Profile entries 254..261 repeat these entries after the profile is written.
constexpr std::array<std::size_t, 8> kProfileRepeats = {128, 201, 101, 187, 29, 247, 231, 29};

float Magnitude(stk::ComplexSample s) { return std::sqrt(s.i * s.i + s.q * s.q); }

}  // namespace

struct BurstMeasurement::Work {
  stk::ComplexSample capture[kCaptureSamples];
  // Symbols s[4m], analysed ones from kFirstSymbolSlot.
  float symbol_i[kSymbolSlots];
  float symbol_q[kSymbolSlots];
  std::uint32_t symbol_start;
  std::uint32_t symbol_count;
  // Per symbol of the capture: I, Q, magnitude (phase and phase step are
  // not needed by any later step).
  float mag_i[kBurstSamples];
  float mag_q[kBurstSamples];
  float magnitude[kBurstSamples];
  std::uint32_t mag_start;
  std::uint32_t mag_end;
  std::uint8_t reference[kSymbolSlots];  // chosen ideal point per symbol
  double error_i[kSymbolSlots];
  double error_q[kSymbolSlots];
};

// The MEASURE semaphore held for one step's writes; a step whose wait fails
// writes nothing (a reader must never see a half-written record).
class BurstMeasurement::Locked {
 public:
  Locked(const BurstMeasurement& m, std::uint32_t step) : m_(m) {
    taken_ = m.semaphore_ == nullptr || m.semaphore_->Wait(kMeasureSemaphoreWaitMs);
    if (!taken_) m.TraceValue(kTraceMeasureSemaphore, step);
  }
  ~Locked() {
    if (taken_ && m_.semaphore_ != nullptr) m_.semaphore_->Release();
  }
  explicit operator bool() const { return taken_ && m_.results_ != nullptr; }

 private:
  const BurstMeasurement& m_;
  bool taken_;
};

BurstMeasurement::BurstMeasurement() = default;
BurstMeasurement::~BurstMeasurement() = default;

void BurstMeasurement::Init_MeasureGlobals() {
  if (!work_) work_ = std::make_unique<Work>();
}

void BurstMeasurement::Exit_MeasureGlobals() { work_.reset(); }

void BurstMeasurement::Attach(StructBsTestMeasurementResults* results, MeasureSemaphore* semaphore,
                              const stk::TokenBufferHandle* trace) {
  results_ = results;
  semaphore_ = semaphore;
  trace_ = trace;
}

void BurstMeasurement::Trace(std::uint32_t id) const {
  if (trace_ != nullptr) stk::Trace_WriteId(id, trace_);
}

void BurstMeasurement::TraceValue(std::uint32_t id, std::uint32_t value) const {
  if (trace_ != nullptr) stk::Trace_WriteValue(id, value, trace_);
}

void BurstMeasurement::WriteFailure() {
  if (Locked hold{*this, 1}) {
    StructBsTestMeasurementResults& r = *results_;
    r.dRmsVectorError = kFailedVectorError;
    r.dPeakVectorError = kFailedVectorError;
    r.dOriginOffset = kFailedOriginOffset;
    r.dPowerLevel = kDefaultPowerLevel;
    r.dFrequencyError = kFailedFrequencyError;
    std::fill_n(r.afPowerProfile, kPowerProfileValues, 0.0f);
    std::fill_n(r.adConstellationI, kConstellationPoints, 0.0);
    std::fill_n(r.adConstellationQ, kConstellationPoints, 0.0);
  }
  Trace(kTraceMeasureFailed);
}

void BurstMeasurement::MeasureVovDouble(const BsTestBurstCapture* capture) {
  Trace(kTraceMeasureStart);
  if (capture == nullptr || !work_) return;
  Work& w = *work_;
  // The stack thread may collect the next capture into the hand-over record
  // while this one is analysed: the analysis works on its own copy.
  std::memcpy(w.capture, capture->astBurst, sizeof(w.capture));
  const std::uint32_t a = capture->ulTimingOffset;
  TraceValue(kTraceMeasureOffset, a);
  TraceValue(kTraceMeasurePosition, capture->ulTraced);

  // 1. The timing offset.
  if (a < kMeasureOffsetMin || a > kMeasureOffsetMax) {
    TraceValue(a < kMeasureOffsetMin ? kTraceMeasureTooEarly : kTraceMeasureTooLate, a);
    WriteFailure();
    return;
  }
  // 2. Sample phase and first symbol of the magnitudes.
  const std::uint32_t p = a & 3u;
  if (p != 0) TraceValue(kTraceMeasurePhase, p);
  const std::uint32_t k0 = (a >> 2) - 5 + p;

  stk::ComplexSample* s = w.capture + kSampleBase + a;

  // 3a. Circle fit.
  const stk::CircleFit fit = stk::FitSymbolCircle(s + kFirstSample, kSymbols, 4);
  if (!fit.ok()) {
    TraceValue(kTraceMeasureDegenerate, fit.result == stk::CircleFit::Result::kNoCircle ? 1 : 2);
    WriteFailure();
    return;
  }
  const double radius = fit.radius;
  // 3b. The centre removed.
  const auto xc = static_cast<float>(fit.a);
  const auto yc = static_cast<float>(fit.b);
  for (std::size_t j = kFirstSample; j <= kLastSample; ++j) {
    s[j].i -= xc;
    s[j].q -= yc;
  }
  // 3c. Frequency: each symbol's phase step folded onto the nearest +-pi/4 or
  // +-3pi/4; what is left is the carrier's turn per symbol.
  const float folded_sum = stk::FoldedPhaseStepSum(s + kFirstSample, kSymbols, 4);
  const auto drift = static_cast<float>(folded_sum / (kSymbols - 1) * (std::numbers::pi / 2.0));
  const double frequency_hz = drift / (2.0 * std::numbers::pi / kSymbolRate);
  if (Locked hold{*this, 3}) results_->dFrequencyError = frequency_hz;
  // 3d. Derotation: the drift and the first symbol's phase removed.
  const float phi0 = std::atan2(s[kFirstSample].q, s[kFirstSample].i);
  stk::RotateLinear(s + kFirstSample, kLastSample - kFirstSample + 1, -phi0, -drift / 4.0f);
  // 3e. The mean phase offset from the nearest multiples of pi/4.
  const float phase_offset = stk::MeanPhaseOffset(s + kFirstSample, kSymbols, 4);
  stk::RotateLinear(s + kFirstSample, kLastSample - kFirstSample + 1, -phase_offset, 0.0f);

  // 4. Symbols.
  for (std::size_t m = 0; m < kSymbolSlots; ++m) {
    w.symbol_i[m] = s[4 * m].i;
    w.symbol_q[m] = s[4 * m].q;
  }
  w.symbol_start = kFirstSymbolSlot;
  w.symbol_count = kSymbols;
  const float* zi = w.symbol_i + kFirstSymbolSlot;
  const float* zq = w.symbol_q + kFirstSymbolSlot;

  // 5. Constellation on the unit circle.
  if (Locked hold{*this, 5}) {
    for (std::size_t m = 0; m < kSymbols; ++m) {
      results_->adConstellationI[m] = zi[m] / radius;
      results_->adConstellationQ[m] = zq[m] / radius;
    }
    results_->dRadius = radius;
    results_->ulMeasured = 1;
  }

  // 6. Vector error against the eight ideal points.
  const stk::ModulationAccuracyResult acc =
      stk::MeasureModulationAccuracy(zi, zq, kSymbols, {w.reference, w.error_i, w.error_q});
  if (!acc.ok) {
    TraceValue(kTraceMeasureDegenerate, 3);
    WriteFailure();
    return;
  }
  const double rms = acc.rms_percent;
  const double peak_percent = acc.peak_percent;
  // 7. and 8.
  if (Locked hold{*this, 7}) {
    results_->dRmsVectorError = rms;
    results_->dPeakVectorError = peak_percent;
  }
  if (Locked hold{*this, 8}) results_->dOriginOffset = std::hypot(fit.a + acc.mean_error_i, fit.b + acc.mean_error_q) / acc.amplitude;

  // 9. Magnitudes of every symbol instant of the capture (phase p).
  w.mag_start = k0;
  std::uint32_t k = k0;
  for (; 4 * k < kCaptureSamples - k0; ++k) {
    const stk::ComplexSample v = w.capture[p + 4 * k];
    w.mag_i[k] = v.i;
    w.mag_q[k] = v.q;
    w.magnitude[k] = Magnitude(v);
  }
  w.mag_end = k;
  // 10. Mean power of the 231 symbols of the burst's useful part.
  double power = 0.0;
  for (std::size_t i = 0; i < kPowerSymbols; ++i) {
    const float m = w.magnitude[k0 + kPowerStart + i];
    power += static_cast<double>(m) * m;
  }
  power /= kPowerSymbols;
  // A silent burst has no level in dB: it reads as the floor, -95 dB.
  const double level = power > 0.0 ? 10.0 * std::log10(power) : kDefaultPowerLevel;
  if (Locked hold{*this, 10}) {
    results_->dMeanPower = power;
    results_->dPowerLevel = level;
    results_->dPowerLevelCopy = level;
  }
  // 11. The power profile.
  if (Locked hold{*this, 11}) {
    for (std::size_t i = 0; i < kPowerProfileValues; ++i) {
      const float m = w.magnitude[k0 + kPowerStart + i];
      results_->afPowerProfile[i] = m * m;
    }
    for (std::size_t i = 0; i < kProfileRepeats.size(); ++i) {
      results_->afPowerProfile[254 + i] = results_->afPowerProfile[kProfileRepeats[i]];
    }
  }
  // 12.
  if (trace_ != nullptr) {
    stk::Trace_WriteValues(kTraceMeasureValues, static_cast<std::uint32_t>(std::lround(rms * 1000.0)),
                           static_cast<std::uint32_t>(std::lround(peak_percent * 1000.0)),
                           static_cast<std::uint32_t>(std::lround(frequency_hz * 1000.0)), 0, trace_);
  }
  Trace(kTraceMeasureEnd);
}

}  // namespace capstan
