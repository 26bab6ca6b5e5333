// The older, complex-only cascade resampler that Capstan exports and its
// physical layer uses: a cascade of decimating (CDownSampler) and
// interpolate-and-decimate (CUpDownSampler) stages. Each stage is the stack
// framework's, so the arithmetic is the framework's; this cascade keeps the
// older interface (six operations, complex samples only, a cascade without
// stages allowed) and refuses blocks longer than it was sized for.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stacks/framework/dsp_types.h"
#include "stacks/framework/resampler.h"

namespace capstan {

using stk::ComplexSample;
using stk::SampleBuffer;

// One stage as the caller describes it; an up factor below 2 makes a
// decimating stage. The taps are the prototype filter at up times the input
// rate, copied when the stage is built.
struct ResamplerStage {
  std::int32_t up;
  std::uint32_t down;
  std::uint32_t taps;
  const float* coefficients;
};

// The interface as outside callers of NewResampler see it, in its slot order.
class IResampler {
 public:
  virtual std::uint32_t ResampleComplexBuffersFrom(const SampleBuffer& in, const SampleBuffer& out,
                                                   std::uint32_t phase) = 0;
  virtual std::uint32_t ResampleComplexBuffers(const SampleBuffer& in, const SampleBuffer& out) = 0;
  virtual std::uint32_t ResampleComplexFrom(const ComplexSample* in, std::uint32_t n,
                                            ComplexSample* out, std::uint32_t capacity,
                                            std::uint32_t phase) = 0;
  virtual std::uint32_t ResampleComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                        std::uint32_t capacity) = 0;
  virtual std::uint8_t SetContinuous(std::uint8_t on) = 0;
  virtual void ResetState() = 0;

 protected:
  ~IResampler() = default;
};

class Resampler final : public IResampler {
 public:
  // The cascade of `count` stages for blocks of at most `longest_input`
  // samples; every buffer between stages is allocated here, sized as the
  // stage before it can fill it. Null when a stage is malformed (no taps,
  // down 0) or an allocation fails; `count` 0 gives a cascade without stages.
  static Resampler* Create(const ResamplerStage* stages, std::uint32_t count,
                           std::uint32_t longest_input);
  ~Resampler() = default;

  // Outputs stop at `capacity`; a block longer than `longest_input` is
  // refused whole (0 outputs, nothing written). With one stage the start
  // phase reaches it; through a cascade it does not.
  std::uint32_t ResampleComplexBuffersFrom(const SampleBuffer& in, const SampleBuffer& out,
                                           std::uint32_t phase) override;
  std::uint32_t ResampleComplexBuffers(const SampleBuffer& in, const SampleBuffer& out) override;
  std::uint32_t ResampleComplexFrom(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                    std::uint32_t capacity, std::uint32_t phase) override;
  std::uint32_t ResampleComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                std::uint32_t capacity) override;
  std::uint8_t SetContinuous(std::uint8_t on) override;
  void ResetState() override;
  // ResampleComplexFrom computing only the outputs at `indices` (ascending):
  // each gets the bits the whole call gives it, the rest of `out` is left as
  // it is; the count returned and the state left are the whole call's.
  // Through a cascade the stages before the last run whole.
  std::uint32_t ResampleComplexAt(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                  std::uint32_t capacity, std::uint32_t phase, const std::uint32_t* indices,
                                  std::uint32_t count);

  std::uint32_t stage_count() const { return static_cast<std::uint32_t>(stages_.size()); }
  std::uint32_t longest_input() const { return longest_input_; }

 private:
  // Each stage is the framework's cascade of that one stage.
  struct Stage {
    std::unique_ptr<stk::Resampler> stage;
    std::vector<ComplexSample> buffer;  // all stages but the last
    std::uint32_t capacity = 0;
  };
  Resampler() = default;
  // Runs a block through every stage but the last; its length as it leaves
  // them goes to `length`.
  const ComplexSample* ThroughLeadingStages(const ComplexSample* in, std::uint32_t& length);

  std::vector<Stage> stages_;
  std::uint32_t longest_input_ = 0;
};

}  // namespace capstan
