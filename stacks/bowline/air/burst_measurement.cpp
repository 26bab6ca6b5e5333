#include "stacks/bowline/air/burst_measurement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stacks/bowline/air/lower_mac.h"
#include "stacks/bowline/air/receive_tables.h"
#include "stacks/framework/correlator.h"

namespace bowline {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kHzPerUnit = 648.0f;  // one demodulator unit, the inner deviation
constexpr std::uint32_t kOversampling = 10;
constexpr std::uint32_t kPhases = 32;
constexpr std::uint32_t kNominalBase = 60;  // first burst symbol in the capture
constexpr std::uint32_t kOffsets = 5;       // sampling offsets -2 to +2 around it
constexpr std::uint32_t kSyncStartSymbols = 54;
constexpr std::uint32_t kCaptureSymbolOffset = 6;  // power per symbol index of burst symbol 0

// The four levels: their number (in units of the inner deviation) and Hz.
// Nearest-level ties go to the earlier row.
struct Level {
  std::int8_t number;
  float hz;
  std::uint32_t record_index;  // index in the record's +3, +1, -1, -3 arrays
};
constexpr Level kLevels[4] = {{1, 648.0f, 1}, {3, 1944.0f, 0}, {-1, -648.0f, 2}, {-3, -1944.0f, 3}};
constexpr float kIdealHz[kMeasLevels] = {1944.0f, 648.0f, -648.0f, -1944.0f};

const Level& NearestLevel(float hz) {
  const Level* best = &kLevels[0];
  for (const Level& level : kLevels) {
    if (std::fabs(hz - level.hz) < std::fabs(hz - best->hz)) best = &level;
  }
  return *best;
}

float PercentCapped(float value) { return std::min(value, 100.0f); }

}  // namespace

CBowline_Meas::CBowline_Meas() {
  const stk::ResamplerStageSpec stage{static_cast<std::int32_t>(kPhases), kPhases,
                                      static_cast<std::uint32_t>(kMeasInterpolatorTaps.size()),
                                      kMeasInterpolatorTaps.data()};
  interpolator_.reset(stk::Resampler::Create(stk::kResamplerFloat, &stage, 1, kMeasCaptureSamples));
  if (interpolator_) interpolator_->SetContinuous(0);
}

void CBowline_Meas::Text(const char* text) const {
  if (trace_ != nullptr) trace_->Text(text);
}

void CBowline_Meas::Value(std::uint32_t check, std::uint32_t value) const {
  if (trace_ != nullptr) trace_->Value(check, value);
}

void CBowline_Meas::Raw_Init_Meas(DmrMeasResults* results, LMacTrace* trace) {
  if (results == nullptr || trace == nullptr) return;
  results_ = results;
  trace_ = trace;
  results->result_flags = 0;
  results->ready = 0;
  std::fill(std::begin(results->power_per_symbol), std::end(results->power_per_symbol), 0.0f);
  std::fill(std::begin(results->eye_diagram_hz), std::end(results->eye_diagram_hz), 0.0);
  std::fill(std::begin(results->deviation_histogram), std::end(results->deviation_histogram), 0.0f);
  std::fill(std::begin(results->symbol_deviations_hz), std::end(results->symbol_deviations_hz), 0.0);
  for (float* scalar : {&results->level_db, &results->frequency_error_hz, &results->frame_alignment_us,
                        &results->deviation_hz, &results->fsk_error_pct, &results->magnitude_error_pct}) {
    *scalar = kNaN;
  }
  for (float* level : {results->mean_deviation_hz, results->magnitude_error_level_pct,
                       results->magnitude_error_level_peak_pct, results->deviation_error_level_pct,
                       results->deviation_error_level_peak_pct}) {
    std::fill_n(level, kMeasLevels, kNaN);
  }
}

// FSK error of x sampled every symbol from `base`: the RMS distance of the
// symbols from their nearest ideal level scaled by the fitted deviation unit,
// as a percentage of the outer deviation.
float CBowline_Meas::FskError(const float* x, std::uint32_t base) const {
  float f[kMeasBurstSymbols];
  float number[kMeasBurstSymbols];  // each symbol's nearest level
  float ratio_sum = 0.0f;
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) {
    f[s] = (x[base + kOversampling * s] - results_->frequency_offset) * kHzPerUnit;
    number[s] = NearestLevel(f[s]).number;
    ratio_sum += f[s] / number[s];
  }
  const float unit = ratio_sum / kMeasBurstSymbols;
  float square_sum = 0.0f;
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) {
    const float error = f[s] - number[s] * unit;
    square_sum += error * error;
  }
  return PercentCapped(std::sqrt(square_sum / kMeasBurstSymbols) * (100.0f / 3.0f) / unit);
}

// The shift of the captured deviation by a fraction of a sample (a phase
// of the 32-phase interpolator) that puts `nominal_base` + 10 s on the
// symbol centres; phase 0, the capture itself, when the shift rounds to
// whole samples.
CBowline_Meas::Shift CBowline_Meas::ShiftFor(float fraction, std::uint32_t nominal_base) const {
  long phase = std::lround(kPhases * fraction);
  std::uint32_t base = nominal_base;
  if (fraction < 0.0f) {
    phase = std::lround(kPhases * fraction + kPhases);
    base = nominal_base - 1;
  }
  const auto phase32 = static_cast<std::uint32_t>(((phase % static_cast<long>(kPhases)) + kPhases) % kPhases);
  if (phase32 == 0 || !interpolator_) return {0, nominal_base};
  return {phase32, base};
}

// The shifted capture's samples that the measurement reads from `first` to
// `first` + `step` (count - 1), written to `out` at their places (out's
// other samples are left as they are); the capture itself for phase 0.
// Null when the interpolator delivers nothing.
const float* CBowline_Meas::Realigned(Shift shift, std::uint32_t first, std::uint32_t step, std::uint32_t count,
                                      float* out) {
  if (shift.phase == 0) return results_->captured_deviation;
  for (std::uint32_t k = 0; k < count; ++k) wanted_[k] = first + step * k;
  const std::uint32_t n = interpolator_->ResampleFloatAt(results_->captured_deviation, kMeasCaptureSamples, out,
                                                         kMeasCaptureSamples, shift.phase, wanted_, count);
  if (n == 0 || n > kMeasCaptureSamples) {
    Value(__LINE__, n);
    return nullptr;
  }
  return out;
}

// The eye diagram's sample time of point p of symbol k.
double CBowline_Meas::EyeTime(std::uint32_t base, std::uint32_t k, std::uint32_t p) {
  return base + kSyncStartSymbols * kOversampling + 10.0 * k - 125.0 / 26.0 + 10.0 * p / 26.0;
}

void CBowline_Meas::ClassifySymbols(const float* x, std::uint32_t base) {
  float ratio_sum = 0.0f;
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) {
    const float hz = (x[base + kOversampling * s] - results_->frequency_offset) * kHzPerUnit;
    symbol_deviation_[s] = hz;
    symbol_level_[s] = NearestLevel(hz).number;
    ratio_sum += hz / symbol_level_[s];
  }
  deviation_unit_ = ratio_sum / kMeasBurstSymbols;
}

// 36 symbols from the sync word on, 26 points across each, linearly
// interpolated between samples.
void CBowline_Meas::EyeDiagram(const float* x, std::uint32_t base) {
  for (std::uint32_t k = 0; k < kMeasEyeSymbols; ++k) {
    for (std::uint32_t p = 0; p < kMeasEyePoints; ++p) {
      const double t = EyeTime(base, k, p);
      const auto i = static_cast<std::uint32_t>(std::floor(t));
      const double a = (static_cast<double>(x[i]) - results_->frequency_offset) * kHzPerUnit;
      const double b = (static_cast<double>(x[i + 1]) - results_->frequency_offset) * kHzPerUnit;
      results_->eye_diagram_hz[k * kMeasEyePoints + p] = a + (b - a) * (t - i);
    }
  }
}

void CBowline_Meas::Histogram() {
  std::fill(std::begin(results_->deviation_histogram), std::end(results_->deviation_histogram), 0.0f);
  for (float hz : symbol_deviation_) {
    const auto bin = static_cast<std::int64_t>((hz + 2400.0f) * 0.124166675f);
    results_->deviation_histogram[std::clamp<std::int64_t>(bin, 0, kMeasHistogramBins - 1)] += 1.0f;
  }
}

void CBowline_Meas::LevelStatistics(float mean_magnitude) {
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) {
    const std::uint32_t k = NearestLevel(symbol_deviation_[s]).record_index;
    ++level_count_[k];
    deviation_sum_[k] += symbol_deviation_[s];
    largest_deviation_error_[k] =
        std::max(largest_deviation_error_[k], std::fabs(symbol_deviation_[s] - kIdealHz[k]));
    const float spread = symbol_magnitude_[s] - mean_magnitude;
    magnitude_square_sum_[k] += spread * spread;
  }
  for (std::uint32_t k = 0; k < kMeasLevels; ++k) {
    float mean = kNaN, deviation_error = kNaN, magnitude_error = kNaN;
    if (level_count_[k] > 0) {
      mean = deviation_sum_[k] / level_count_[k];
      deviation_error = std::fabs((mean - kIdealHz[k]) / kIdealHz[k]) * 100.0f;
      if (mean_magnitude > 0.0f) {
        magnitude_error = PercentCapped(std::sqrt(magnitude_square_sum_[k] / level_count_[k]) * 100.0f / mean_magnitude);
      }
    }
    results_->mean_deviation_hz[k] = mean;
    results_->deviation_error_level_pct[k] = results_->deviation_error_level_peak_pct[k] = deviation_error;
    results_->magnitude_error_level_pct[k] = results_->magnitude_error_level_peak_pct[k] = magnitude_error;
  }
}

void CBowline_Meas::MeasureDmr(std::uint32_t* flags) {
  if (results_ == nullptr) {
    Text("CBowline_Meas::MeasureDmr(): instance pointer not initialized \n");
    return;
  }
  if (results_->oversampling != kOversampling) {
    Value(__LINE__, results_->oversampling);
    return;
  }
  Text("CBowline_Meas::MeasureDmr() start ~#+");
  std::fill(std::begin(magnitude_square_sum_), std::end(magnitude_square_sum_), 0.0f);
  std::fill(std::begin(deviation_sum_), std::end(deviation_sum_), 0.0f);
  std::fill(std::begin(largest_deviation_error_), std::end(largest_deviation_error_), 0.0f);
  std::fill(std::begin(level_count_), std::end(level_count_), 0u);
  for (std::uint32_t k = 0; k < kMeasPowerValues; ++k) {
    const stk::ComplexSample x = results_->captured_samples[kOversampling * k];
    results_->power_per_symbol[k] = x.i * x.i + x.q * x.q;
  }

  // The best of five sampling offsets around the nominal symbol centre.
  float error[kOffsets];
  float least = 100.0f;
  std::uint32_t best = 0;
  for (std::uint32_t j = 0; j < kOffsets; ++j) {
    error[j] = FskError(results_->captured_deviation, kNominalBase - 2 + j);
    if (error[j] <= least) {
      least = error[j];
      best = j;
    }
  }
  if (best == 0 || best + 1 == kOffsets) {
    Value(__LINE__, best);
    ++measurement_count_;
    return;
  }
  const float d = stk::ParabolaFraction(error[best - 1], error[best], error[best + 1]);

  // Two realignments: by the sync peak's fraction and by the FSK-error
  // parabola; the one with the smaller FSK error is measured.
  // Both are formed at the symbol centres alone, the one taken also across
  // the eye diagram's span.
  const Shift shift_a = ShiftFor(results_->correlation_fraction, kNominalBase);
  const Shift shift_b = ShiftFor(d, kNominalBase - 2 + best);
  const float* a = Realigned(shift_a, shift_a.base, kOversampling, kMeasBurstSymbols, realigned_a_);
  const float* b =
      a == nullptr ? nullptr : Realigned(shift_b, shift_b.base, kOversampling, kMeasBurstSymbols, realigned_b_);
  if (b == nullptr) {
    ++measurement_count_;
    return;
  }
  const float error_a = FskError(a, shift_a.base);
  const float error_b = FskError(b, shift_b.base);
  const bool take_a = error_a < error_b;
  const Shift shift = take_a ? shift_a : shift_b;
  const std::uint32_t base = shift.base;
  const auto eye_first = static_cast<std::uint32_t>(std::floor(EyeTime(base, 0, 0)));
  const auto eye_last = static_cast<std::uint32_t>(std::floor(EyeTime(base, kMeasEyeSymbols - 1, kMeasEyePoints - 1))) + 1;
  const float* chosen = Realigned(shift, eye_first, 1, eye_last - eye_first + 1, take_a ? realigned_a_ : realigned_b_);
  if (chosen == nullptr) {
    ++measurement_count_;
    return;
  }

  float magnitude_sum = 0.0f;
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) {
    symbol_magnitude_[s] = std::sqrt(results_->power_per_symbol[s + kCaptureSymbolOffset]);
    magnitude_sum += symbol_magnitude_[s];
  }
  const float mean_magnitude = magnitude_sum / kMeasBurstSymbols;
  results_->level_db = 20.0f * std::log10(mean_magnitude);

  ClassifySymbols(chosen, base);
  EyeDiagram(chosen, base);
  Histogram();
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) results_->symbol_deviations_hz[s] = symbol_deviation_[s];
  results_->deviation_hz = 3.0f * deviation_unit_;
  results_->fsk_error_pct = take_a ? error_a : error_b;  // its symbol centres are those it was chosen by
  float spread = 0.0f;
  for (float m : symbol_magnitude_) spread += (m - mean_magnitude) * (m - mean_magnitude);
  results_->magnitude_error_pct = PercentCapped(std::sqrt(spread / kMeasBurstSymbols) * 100.0f / mean_magnitude);
  LevelStatistics(mean_magnitude);

  std::uint32_t word = kMeasAlwaysValid;
  if (!std::isnan(results_->frequency_figure_hz)) {
    results_->frequency_error_hz = results_->frequency_figure_hz;
    word |= kMeasFrequencyErrorValid;
  }
  if (!std::isnan(results_->frame_alignment_capture_us)) {
    results_->frame_alignment_us = results_->frame_alignment_capture_us;
    word |= kMeasFrameAlignmentValid;
  } else {
    Text("fFrameAlignment_us is NAN");
  }
  if (!std::isnan(results_->frame_alignment_capture_symbols)) {
    results_->frame_alignment_symbols = results_->frame_alignment_capture_symbols;
    word |= kMeasFrameAlignmentSymbolsValid;
  } else {
    Text("fFrameAlignmentSymbol is NAN");
  }
  if (flags != nullptr) *flags = word;
  Text("~#-CBowline_Meas::MeasureDmr(): End\n");
  ++measurement_count_;
}

}  // namespace bowline
