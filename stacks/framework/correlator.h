// Normalised correlation of a block of samples against a known symbol
// pattern (such as a synchronisation word) read at every
// samples-per-symbol-th sample, with peaks picked by one of six search modes
// and placed between samples by a three-point parabola.
#pragma once

#include <cstdint>

#include "stacks/framework/dsp_types.h"

namespace stk {

enum CorrelatorMode : std::uint32_t {
  kCorrelateHighest = 0,             // the single highest metric
  kCorrelateHighestMagnitude = 1,    // the single highest |metric|
  kCorrelateHighestAbove = 2,        // ... above the threshold
  kCorrelateHighestMagnitudeAbove = 3,
  kCorrelatePeaksAbove = 4,          // every local peak above the threshold
  kCorrelateMagnitudePeaksAbove = 5,
};

struct CorrelationPeak {
  std::int32_t position;  // signal sample under the first pattern symbol
  float metric;
  float fraction;         // offset of the true peak from `position`, in samples
};

inline constexpr std::uint32_t kCorrelatorComplexFormat = 2;

struct CorrelatorReference {
  std::uint32_t format;  // 2: complex pattern; others are refused
  const ComplexSample* samples;
  float energy;
  std::uint32_t length;  // pattern symbols L
};

class ICorrelator {
 public:
  virtual std::uint32_t CorrelateFloat(const float* signal, std::uint32_t n, const float* pattern,
                                       std::uint32_t length, float pattern_energy,
                                       CorrelationPeak* results, std::uint32_t capacity) = 0;
  virtual std::uint32_t CorrelateComplex(const ComplexSample* signal, std::uint32_t n,
                                         const ComplexSample* pattern, std::uint32_t length,
                                         float pattern_energy, CorrelationPeak* results,
                                         std::uint32_t capacity) = 0;
  virtual std::uint32_t CorrelateBuffers(const SampleBuffer& signal,
                                         const CorrelatorReference& reference,
                                         const SampleBuffer& results) = 0;
  virtual std::uint32_t CorrelateWindow(const SampleBuffer& signal, std::uint32_t start,
                                        const CorrelatorReference& reference, std::uint32_t count,
                                        const SampleBuffer& results) = 0;
  virtual void ResetState() = 0;

 protected:
  ~ICorrelator() = default;
};

class Correlator final : public ICorrelator {
 public:
  // The threshold is kept as its magnitude for modes 0 and 2.
  Correlator(std::uint32_t samples_per_symbol, std::uint32_t mode, float threshold);
  ~Correlator() = default;

  std::uint32_t CorrelateFloat(const float* signal, std::uint32_t n, const float* pattern,
                               std::uint32_t length, float pattern_energy,
                               CorrelationPeak* results, std::uint32_t capacity) override;
  std::uint32_t CorrelateComplex(const ComplexSample* signal, std::uint32_t n,
                                 const ComplexSample* pattern, std::uint32_t length,
                                 float pattern_energy, CorrelationPeak* results,
                                 std::uint32_t capacity) override;
  std::uint32_t CorrelateBuffers(const SampleBuffer& signal, const CorrelatorReference& reference,
                                 const SampleBuffer& results) override;
  std::uint32_t CorrelateWindow(const SampleBuffer& signal, std::uint32_t start,
                                const CorrelatorReference& reference, std::uint32_t count,
                                const SampleBuffer& results) override;
  void ResetState() override;

 private:
  template <class Source>
  std::uint32_t Search(std::uint32_t positions, Source& source, CorrelationPeak* results,
                       std::uint32_t capacity) const;

  std::uint32_t samples_per_symbol_;
  std::uint32_t mode_;
  float threshold_;
};

// Offset of a parabola's vertex through (-1, a), (0, b), (1, c); 0 for a
// flat parabola.
float ParabolaFraction(float a, float b, float c);

}  // namespace stk
