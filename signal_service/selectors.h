// Closed sets the front end selects from through parameters. A parameter
// keeps the value it was sent, so a selector may hold a value outside its
// set; each user says what such a value selects (mostly nothing).
#pragma once

namespace sheave {

// PARAM_OPERATION_MODE: which of the receiver and the generator run, and
// what the generator sends in analogue operation (other values run the
// generator alone).
enum class OperationMode : int {
  Receiver = 0,       // receiver alone
  DuplexKeyed = 1,    // receiver and generator, the receiver keyed
  Duplex = 2,         // receiver and generator
  Generator = 3,      // generator alone: one carrier block; the sweep-engine spectrum
  CfAnalyzer = 4,     // receiver and the generator's square wave: distance to fault
  GeneratorOnce = 5,  // generator alone, one block
};
inline constexpr int kOperationModeCount = 6;

// PARAM_MODULATION_TYPE (2 and values above 4 select no modulation).
enum class ModulationType : int { FM = 0, AM = 1, USB = 3, LSB = 4 };

// PARAM_AUDIO_FILTER1: the high-pass filter of the demodulated audio.
enum class AudioFilter1 : int { HighPass300Hz = 0, HighPass50Hz = 1, HighPass20Hz = 2, None = 3 };

// PARAM_AUDIO_FILTER2: the low-pass filter of the demodulated audio.
enum class AudioFilter2 : int { LowPass3kHz = 0, LowPass15kHz = 1, LowPass20kHz = 2, None = 3 };

// PARAM_AUDIO_WEIGHTING: the weighting cascade of the demodulated audio.
enum class AudioWeighting : int { None = 0, WeightingA = 1, WeightingB = 2 };

// PARAM_METER_FILTER: the filter of the meter path.
enum class MeterFilter : int { None = 0, WeightingA = 1, WeightingB = 2, DeemphasisC = 3 };

// PARAM_DEVIATION_METER: how the FM deviation is measured over a window.
enum class DeviationMeter : int {
  Peak = 0,            // maximum and minimum about the mean
  AveragedPeak = 1,    // peaks of ten sub-windows, averaged
  RmsTimesRoot2 = 2,   // RMS of each side x sqrt(2)
  Rms = 3,             // RMS of each side
  HalfPeakToPeak = 4,  // +/- half the peak-to-peak swing
};

}  // namespace sheave
