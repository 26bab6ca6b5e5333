// 4FSK modulator of the DMR air interface (ETSI TS 102 361-1 10.2): the 144
// dibits of one 30 ms slot become frequency deviations (01 +1944 Hz, 00 +648,
// 10 -648, 11 -1944), shaped by a root-raised-cosine polyphase interpolator at
// a fixed number of samples per symbol and integrated into a rotating unit
// phasor. The phasor carries from call to call, so the carrier phase is
// continuous across bursts.
#pragma once

#include <cstdint>
#include <memory>

#include "stacks/framework/dsp_types.h"

namespace bowline {

class FourFskModulator {
 public:
  static constexpr std::uint32_t kSymbolRate = 4800;
  static constexpr std::uint32_t kBitsPerBurst = 288;
  static constexpr std::uint32_t kSymbolsPerBurst = kBitsPerBurst / 2;

  // Self-contained bursts: each burst is filtered centred on itself, its
  // look-ahead wrapping to its own start. Continuous: one filtered stream
  // across calls, delayed by half the filter.
  enum Mode : std::uint32_t { kSelfContained = 0, kContinuous = 1 };

  // `taps` are copied; a mode of 2 or more is taken as self-contained.
  FourFskModulator(std::uint16_t oversampling, const float* taps, std::uint32_t tap_count, std::uint32_t mode);

  // Modulates the 288 bits (one a byte, bit 0 counts, transmission order)
  // into oversampling x 144 samples. Returns that count, or 0 with nothing
  // written and no state changed when `capacity` is smaller or the modulator
  // could not be built.
  std::uint32_t ModulateBurst(const std::uint8_t* bits, stk::ComplexSample* out, std::uint32_t capacity);

  // Clears the filter state and puts the phasor back to (1, 0).
  void ResetState();

  // False when the construction could not allocate its arrays or was given no usable taps.
  bool Valid() const { return valid_; }
  std::uint16_t Oversampling() const { return oversampling_; }

 private:
  void MapSymbols(const std::uint8_t* bits);
  void Interpolate();
  void FrequencyModulate(stk::ComplexSample* out);

  std::uint32_t bits_per_burst_ = kBitsPerBurst;
  std::uint16_t oversampling_;
  std::unique_ptr<float[]> taps_;
  std::unique_ptr<std::int32_t[]> symbols_;  // deviation of each symbol, Hz
  std::uint32_t symbol_length_ = kSymbolsPerBurst + 1;
  std::unique_ptr<float[]> deviation_;  // shaped deviation, Hz
  std::uint32_t deviation_length_;
  std::uint32_t taps_per_phase_;
  std::unique_ptr<float[]> delay_;  // recent symbol deviations, newest first
  std::unique_ptr<float[]> phase_sums_;  // one symbol's output, a sum per phase
  std::unique_ptr<double[]> turn_;  // each sample's phase step: cosines, then sines
  float sample_period_;
  double phasor_i_ = 1.0;
  double phasor_q_ = 0.0;
  std::uint32_t mode_;
  bool valid_ = false;
};

}  // namespace bowline
