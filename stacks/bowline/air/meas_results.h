// The measurement record of a received mobile burst: level, frequency
// error, frame alignment, the deviation of the four 4FSK levels, FSK error,
// magnitude error, an eye diagram and a deviation histogram, with the capture
// the receiver hands the measurement. It lies in the memory shared by both
// library copies (or in the instance block), so its layout is fixed; the
// shell's measurement queries read it as it is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "stacks/framework/dsp_types.h"

namespace bowline {

inline constexpr std::uint32_t kMeasPowerValues = 144;
inline constexpr std::uint32_t kMeasEyeSymbols = 36;
inline constexpr std::uint32_t kMeasEyePoints = 26;
inline constexpr std::uint32_t kMeasHistogramBins = 596;
inline constexpr std::uint32_t kMeasBurstSymbols = 132;
inline constexpr std::uint32_t kMeasCaptureSamples = 1450;  // 145 symbols at 10 per symbol

// Result flags: always set, and the validity of the three timing and
// frequency values.
inline constexpr std::uint32_t kMeasAlwaysValid = 0xFFF1;
inline constexpr std::uint32_t kMeasFrequencyErrorValid = 0x2;
inline constexpr std::uint32_t kMeasFrameAlignmentValid = 0x4;
inline constexpr std::uint32_t kMeasFrameAlignmentSymbolsValid = 0x8;

// Levels in the record's per-level arrays: +3, +1, -1, -3.
inline constexpr std::uint32_t kMeasLevels = 4;

// The measurement record. It lies in the memory shared by both library copies
// (or in the instance block), so its layout is fixed.
struct DmrMeasResults {
  std::uint32_t block_marker;  // written by the shell
  std::uint8_t ready;          // 1: a capture waits for measurement
  std::uint8_t pad5[3];
  std::uint32_t result_flags;  // kMeasAlwaysValid | the valid bits
  float level_db;              // 20 log10 of the mean symbol magnitude
  float frequency_error_hz;
  float frame_alignment_us;
  float frame_alignment_symbols;
  float power_per_symbol[kMeasPowerValues];  // I^2 + Q^2 of capture sample 10 k
  std::uint8_t pad604[4];
  double eye_diagram_hz[kMeasEyeSymbols * kMeasEyePoints];
  float deviation_histogram[kMeasHistogramBins];  // symbol counts per 4800/596 Hz from -2400 Hz
  double symbol_deviations_hz[kMeasBurstSymbols];
  float mean_deviation_hz[kMeasLevels];
  float magnitude_error_level_pct[kMeasLevels];
  float magnitude_error_level_peak_pct[kMeasLevels];
  float deviation_error_level_pct[kMeasLevels];
  float deviation_error_level_peak_pct[kMeasLevels];
  float deviation_hz;  // 3 x the deviation unit: the outer level
  float fsk_error_pct;
  float magnitude_error_pct;
  stk::ComplexSample captured_samples[kMeasCaptureSamples];
  float captured_deviation[kMeasCaptureSamples];  // demodulator units (1.0 = 648 Hz)
  float frequency_figure_hz;
  std::uint32_t oversampling;  // 10
  std::uint32_t six_symbols;   // first burst symbol's index in the capture
  float frequency_offset;      // demodulator units; NaN without a sync
  float frame_alignment_capture_us;
  float frame_alignment_capture_symbols;  // NaN when unknown
  float correlation_fraction;             // samples
  std::uint8_t voice_burst_index;
};

// The record's hand-over flag: the receive path sets it (release) when a
// capture waits, the measurement thread clears it once done with the
// capture, and the receive path clears it when it withdraws one. The two
// threads reach it only through this.
inline std::atomic_ref<std::uint8_t> MeasurementReady(DmrMeasResults& results) {
  return std::atomic_ref<std::uint8_t>(results.ready);
}
static_assert(std::is_trivially_copyable_v<DmrMeasResults>);
static_assert(offsetof(DmrMeasResults, ready) == 4);
static_assert(offsetof(DmrMeasResults, result_flags) == 8);
static_assert(offsetof(DmrMeasResults, frame_alignment_symbols) == 24);
static_assert(offsetof(DmrMeasResults, power_per_symbol) == 28);
static_assert(offsetof(DmrMeasResults, eye_diagram_hz) == 608);
static_assert(offsetof(DmrMeasResults, deviation_histogram) == 8096);
static_assert(offsetof(DmrMeasResults, symbol_deviations_hz) == 10480);
static_assert(offsetof(DmrMeasResults, mean_deviation_hz) == 11536);
static_assert(offsetof(DmrMeasResults, deviation_hz) == 11616);
static_assert(offsetof(DmrMeasResults, captured_samples) == 11628);
static_assert(offsetof(DmrMeasResults, voice_burst_index) == 29056);
static_assert(sizeof(DmrMeasResults) == 29064);

}  // namespace bowline
