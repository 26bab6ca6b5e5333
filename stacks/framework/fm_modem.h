// FM modulator and demodulator of the stack framework: bit pairs mapped to
// frequency levels, shaped by a caller's filter and integrated into a
// rotating unit phasor; and back, the phase step between successive complex
// samples scaled to symbol units, with the steps a 4-level FSK receiver takes
// after it (running sum over a symbol, soft bit decisions, mean offset
// against a known symbol pattern).
#pragma once

#include <cstdint>
#include <vector>

#include "stacks/framework/dsp_types.h"
#include "stacks/framework/fir_filter.h"

namespace stk {

class IFmModulator {
 public:
  virtual std::uint32_t Modulate(const std::uint8_t* bits, std::uint32_t n, ComplexSample* out,
                                 std::uint32_t capacity) = 0;
  virtual void ResetState() = 0;

 protected:
  ~IFmModulator() = default;
};

class IFmDemodulator {
 public:
  virtual std::uint32_t DemodulateRange(const ComplexSample* samples, std::uint32_t size,
                                        std::uint32_t start, std::uint32_t end, float* out,
                                        std::uint32_t count) = 0;
  virtual std::uint32_t DemodulateAll(const ComplexSample* samples, std::uint32_t n, float* out,
                                      std::uint32_t count) = 0;
  virtual std::uint32_t Smooth(const float* in, std::uint32_t n, float* out,
                               std::uint32_t capacity) = 0;
  virtual std::uint32_t DecideBits(const float* values, std::uint32_t n, float offset,
                                   std::uint32_t start, std::int8_t* out,
                                   std::uint32_t count) = 0;
  virtual float MeanOffset(const float* values, std::uint32_t n, const float* reference,
                           std::uint32_t count, std::uint32_t start, std::uint8_t invert) = 0;
  virtual void ResetState() = 0;

 protected:
  ~IFmDemodulator() = default;
};

class FmModulator final : public IFmModulator {
 public:
  // Level i = levels[i] x numerator / denominator / 2, truncated. `capacity`
  // gives the symbol buffers half of it. The filter stays the caller's.
  static FmModulator* Create(std::uint32_t numerator, std::uint32_t level_count, float denominator,
                             const std::uint32_t* levels, std::uint32_t rate,
                             std::uint32_t capacity, IFilter* filter);
  ~FmModulator() = default;

  std::uint32_t Modulate(const std::uint8_t* bits, std::uint32_t n, ComplexSample* out,
                         std::uint32_t capacity) override;
  void ResetState() override;

 private:
  FmModulator() = default;

  std::vector<std::uint32_t> level_table_;  // level_count + 1 entries, the last 0
  std::vector<float> symbols_;
  std::vector<float> filtered_;
  std::uint32_t buffer_size_ = 0;
  std::uint32_t level_count_ = 0;
  float rate_reciprocal_ = 0;
  std::uint32_t rate_ = 0;
  ComplexSample phasor_{1.0f, 0.0f};
  IFilter* filter_ = nullptr;
};

class FmDemodulator final : public IFmDemodulator {
 public:
  // Output gain L / (deviation x pi); L samples per symbol.
  static FmDemodulator* Create(float deviation, std::uint32_t length, IFilter* filter);
  ~FmDemodulator() = default;

  std::uint32_t DemodulateRange(const ComplexSample* samples, std::uint32_t size,
                                std::uint32_t start, std::uint32_t end, float* out,
                                std::uint32_t count) override;
  std::uint32_t DemodulateAll(const ComplexSample* samples, std::uint32_t n, float* out,
                              std::uint32_t count) override;
  std::uint32_t Smooth(const float* in, std::uint32_t n, float* out,
                       std::uint32_t capacity) override;
  std::uint32_t DecideBits(const float* values, std::uint32_t n, float offset,
                           std::uint32_t start, std::int8_t* out, std::uint32_t count) override;
  float MeanOffset(const float* values, std::uint32_t n, const float* reference,
                   std::uint32_t count, std::uint32_t start, std::uint8_t invert) override;
  void ResetState() override;

 private:
  FmDemodulator() = default;

  std::uint32_t length_ = 0;
  float gain_ = 0;
  IFilter* filter_ = nullptr;  // held for the caller, not used
  ComplexSample previous_{1.0f, 0.0f};
  std::vector<float> smoothing_;  // the samples before a block: zeros
};

}  // namespace stk
