#include "stacks/capstan/resampler.h"

#include <new>

namespace capstan {

Resampler* Resampler::Create(const ResamplerStage* stages, std::uint32_t count,
                             std::uint32_t longest_input) {
  if (count != 0 && stages == nullptr) return nullptr;
  std::unique_ptr<Resampler> resampler(new (std::nothrow) Resampler);
  if (resampler == nullptr) return nullptr;
  resampler->longest_input_ = longest_input;
  try {
    resampler->stages_.resize(count);
    std::uint32_t most = longest_input;  // the longest block this stage is given
    for (std::uint32_t i = 0; i < count; ++i) {
      const ResamplerStage& spec = stages[i];
      Stage& stage = resampler->stages_[i];
      const bool decimating = spec.up < 2;
      const stk::ResamplerStageSpec one{spec.up, spec.down, spec.taps, spec.coefficients};
      stage.stage.reset(stk::Resampler::Create(stk::kResamplerComplex, &one, 1, most));
      if (stage.stage == nullptr) return nullptr;
      if (i + 1 == count) break;  // the last stage writes into the caller's buffer
      const std::uint64_t capacity =
          decimating ? std::uint64_t{most} / spec.down + 10
                     : std::uint64_t{static_cast<std::uint32_t>(spec.up)} * most / spec.down + 1;
      if (capacity > UINT32_MAX) return nullptr;
      stage.capacity = static_cast<std::uint32_t>(capacity);
      stage.buffer.assign(stage.capacity, ComplexSample{});
      most = stage.capacity;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return resampler.release();
}

const ComplexSample* Resampler::ThroughLeadingStages(const ComplexSample* in, std::uint32_t& length) {
  const ComplexSample* block = in;
  for (std::size_t i = 0; i + 1 < stages_.size(); ++i) {
    Stage& stage = stages_[i];
    length = stage.stage->ResampleComplex(block, length, stage.buffer.data(), stage.capacity);
    block = stage.buffer.data();
  }
  return block;
}

std::uint32_t Resampler::ResampleComplexFrom(const ComplexSample* in, std::uint32_t n,
                                             ComplexSample* out, std::uint32_t capacity,
                                             std::uint32_t phase) {
  if (stages_.empty() || in == nullptr || out == nullptr || n > longest_input_) return 0;
  // The start phase reaches a lone stage; inside a cascade every stage runs
  // from its own phase (0 in block mode, carried when continuous).
  if (stages_.size() == 1) return stages_[0].stage->ResampleComplexFrom(in, n, out, capacity, phase);
  std::uint32_t length = n;
  const ComplexSample* block = ThroughLeadingStages(in, length);
  return stages_.back().stage->ResampleComplex(block, length, out, capacity);
}

std::uint32_t Resampler::ResampleComplexAt(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                           std::uint32_t capacity, std::uint32_t phase, const std::uint32_t* indices,
                                           std::uint32_t count) {
  if (stages_.empty() || in == nullptr || out == nullptr || n > longest_input_) return 0;
  if (stages_.size() == 1) return stages_[0].stage->ResampleComplexAt(in, n, out, capacity, phase, indices, count);
  std::uint32_t length = n;
  const ComplexSample* block = ThroughLeadingStages(in, length);
  return stages_.back().stage->ResampleComplexAt(block, length, out, capacity, 0, indices, count);
}

std::uint32_t Resampler::ResampleComplex(const ComplexSample* in, std::uint32_t n,
                                         ComplexSample* out, std::uint32_t capacity) {
  return ResampleComplexFrom(in, n, out, capacity, 0);
}

std::uint32_t Resampler::ResampleComplexBuffersFrom(const SampleBuffer& in, const SampleBuffer& out,
                                                    std::uint32_t phase) {
  return ResampleComplexFrom(static_cast<const ComplexSample*>(in.samples), in.count,
                             static_cast<ComplexSample*>(out.samples), out.count, phase);
}

std::uint32_t Resampler::ResampleComplexBuffers(const SampleBuffer& in, const SampleBuffer& out) {
  return ResampleComplexBuffersFrom(in, out, 0);
}

std::uint8_t Resampler::SetContinuous(std::uint8_t on) {
  for (Stage& stage : stages_) stage.stage->SetContinuous(on);
  return on;
}

void Resampler::ResetState() {
  for (Stage& stage : stages_) stage.stage->ResetState();
}

}  // namespace capstan
