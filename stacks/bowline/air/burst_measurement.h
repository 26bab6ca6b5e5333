// Modulation measurement of one received mobile burst: level, frequency
// error, frame alignment, the deviation of the four 4FSK levels, FSK error,
// magnitude error, an eye diagram and a deviation histogram. The receiver
// captures 145 symbols around a burst into the record and sets its ready
// flag; the measurement thread measures the capture and hands the flag back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "stacks/bowline/air/meas_results.h"
#include "stacks/framework/dsp_types.h"
#include "stacks/framework/resampler.h"

namespace bowline {

class LMacTrace;

class CBowline_Meas {
 public:
  CBowline_Meas();

  // Attaches the record and clears it: flags and ready 0, the arrays zeroed,
  // the scalar and per-level results NaN. Nothing happens when either is missing.
  void Raw_Init_Meas(DmrMeasResults* results, LMacTrace* trace);

  // Measures the capture in the record; writes the result flags to `flags`.
  void MeasureDmr(std::uint32_t* flags);

  std::uint32_t measurement_count() const { return measurement_count_; }

 private:
  struct Shift {
    std::uint32_t phase;  // of the interpolator's 32; 0: the capture itself
    std::uint32_t base;   // sample of the first burst symbol
  };
  void Text(const char* text) const;
  void Value(std::uint32_t check, std::uint32_t value) const;
  float FskError(const float* x, std::uint32_t base) const;
  Shift ShiftFor(float fraction, std::uint32_t nominal_base) const;
  const float* Realigned(Shift shift, std::uint32_t first, std::uint32_t step, std::uint32_t count, float* out);
  static double EyeTime(std::uint32_t base, std::uint32_t k, std::uint32_t p);
  void ClassifySymbols(const float* x, std::uint32_t base);
  void EyeDiagram(const float* x, std::uint32_t base);
  void Histogram();
  void LevelStatistics(float mean_magnitude);

  DmrMeasResults* results_ = nullptr;
  LMacTrace* trace_ = nullptr;
  std::unique_ptr<stk::Resampler> interpolator_;
  float magnitude_square_sum_[kMeasLevels] = {};
  float deviation_sum_[kMeasLevels] = {};
  float largest_deviation_error_[kMeasLevels] = {};
  std::uint32_t level_count_[kMeasLevels] = {};
  float symbol_deviation_[kMeasBurstSymbols] = {};
  float symbol_magnitude_[kMeasBurstSymbols] = {};
  std::int8_t symbol_level_[kMeasBurstSymbols] = {};  // +3, +1, -1, -3
  float deviation_unit_ = 0;                          // Hz of level +1
  std::uint32_t measurement_count_ = 0;
  std::uint32_t wanted_[kMeasCaptureSamples] = {};  // the samples a realignment forms
  float realigned_a_[kMeasCaptureSamples] = {};
  float realigned_b_[kMeasCaptureSamples] = {};
};

}  // namespace bowline
