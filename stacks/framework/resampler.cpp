#include "stacks/framework/resampler.h"

#include <algorithm>
#include <new>

namespace stk {
namespace {

// The history after a block: its last `held` samples, or for a short block
// the older history shifted left and the block appended.
template <class T>
void KeepLast(std::vector<T>& history, const T* in, std::uint32_t n) {
  const std::size_t held = history.size();
  if (held == 0) return;
  if (n >= held) {
    std::copy(in + (n - held), in + n, history.begin());
  } else {
    std::copy(history.begin() + n, history.end(), history.begin());
    std::copy(in, in + n, history.end() - n);
  }
}

std::uint32_t Raw(Resampler_base& stage, const float* in, std::uint32_t n, float* out,
                  std::uint32_t capacity) {
  return stage.Raw_ProcessFloat(in, n, out, capacity);
}
std::uint32_t Raw(Resampler_base& stage, const ComplexSample* in, std::uint32_t n,
                  ComplexSample* out, std::uint32_t capacity) {
  return stage.Raw_ProcessComplex(in, n, out, capacity);
}
std::uint32_t Process(Resampler_base& stage, const float* in, std::uint32_t n, float* out,
                      std::uint32_t capacity, std::uint32_t phase) {
  return stage.ProcessFloat(in, n, out, capacity, phase);
}
std::uint32_t Process(Resampler_base& stage, const ComplexSample* in, std::uint32_t n,
                      ComplexSample* out, std::uint32_t capacity, std::uint32_t phase) {
  return stage.ProcessComplex(in, n, out, capacity, phase);
}

}  // namespace

// ---- CDownSampler ----------------------------------------------------------

std::unique_ptr<CDownSampler> CDownSampler::Create(std::uint32_t down, const float* coefficients,
                                                   std::uint32_t taps, std::uint32_t max_input) {
  if (down == 0 || taps == 0 || coefficients == nullptr) return nullptr;
  std::unique_ptr<CDownSampler> stage(new (std::nothrow) CDownSampler);
  if (stage == nullptr) return nullptr;
  try {
    stage->coefficients_.assign(coefficients, coefficients + taps);
    stage->complex_history_.assign(taps - 1, ComplexSample{});
    stage->float_history_.assign(taps - 1, 0.0f);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  stage->down_ = down;
  stage->taps_ = taps;
  stage->max_input_ = max_input;
  stage->half_ = taps / 2;
  stage->even_ = taps % 2 == 0 ? 1 : 0;
  return stage;
}

template <class T>
std::uint32_t CDownSampler::Kernel(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                                   std::vector<T>& history) {
  if (n == 0 || in == nullptr) return 0;
  const auto held = static_cast<std::int64_t>(taps_) - 1;
  // Samples before the block come from the history.
  auto x = [&](std::int64_t i) { return i < 0 ? history[held + i] : in[i]; };
  const auto last = static_cast<std::int64_t>(taps_) - 1;
  std::uint32_t written = 0;
  std::uint64_t e = position_;
  for (; e < n; e += down_) {
    if (written >= capacity || out == nullptr) continue;  // cut to the capacity
    const auto newest = static_cast<std::int64_t>(e);
    T y{};
    for (std::int64_t j = 0; j < half_; ++j) {
      y = y + coefficients_[j] * (x(newest - j) + x(newest - last + j));
    }
    if (even_ == 0) y = y + coefficients_[half_] * x(newest - half_);
    out[written++] = y;
  }
  if (continuous_ != 0) {
    position_ = static_cast<std::uint32_t>(e - n);
    KeepLast(history, in, n);
  }
  return written;
}

// ---- CUpDownSampler --------------------------------------------------------

std::unique_ptr<CUpDownSampler> CUpDownSampler::Create(std::uint32_t up, std::uint32_t down,
                                                       const float* coefficients,
                                                       std::uint32_t taps,
                                                       std::uint32_t max_input) {
  if (up == 0 || down == 0 || taps == 0 || coefficients == nullptr) return nullptr;
  std::unique_ptr<CUpDownSampler> stage(new (std::nothrow) CUpDownSampler);
  if (stage == nullptr) return nullptr;
  const std::uint64_t rounded = (std::uint64_t{taps} + up - 1) / up * up;
  const auto per_phase = static_cast<std::uint32_t>(rounded / up);
  try {
    // Row φ, entry k holds coefficient L (P-1-k) + φ (0 past the given ones).
    stage->rows_.assign(rounded, 0.0f);
    for (std::uint32_t phase = 0; phase < up; ++phase) {
      for (std::uint32_t k = 0; k < per_phase; ++k) {
        const std::uint64_t index = std::uint64_t{up} * (per_phase - 1 - k) + phase;
        if (index < taps) stage->rows_[std::size_t{phase} * per_phase + k] = coefficients[index];
      }
    }
    if (per_phase > 1) {
      stage->complex_history_.assign(per_phase - 1, ComplexSample{});
      stage->float_history_.assign(per_phase - 1, 0.0f);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  stage->up_ = up;
  stage->down_ = down;
  stage->taps_ = static_cast<std::uint32_t>(rounded);
  stage->max_input_ = max_input;
  stage->taps_per_phase_ = per_phase;
  return stage;
}

template <class T>
std::uint32_t CUpDownSampler::Kernel(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                                     std::vector<T>& history) {
  if (n == 0 || in == nullptr) return 0;
  const std::int64_t per_phase = taps_per_phase_;
  const std::int64_t held = per_phase - 1;
  const std::int64_t length = n;
  const bool continuous = continuous_ != 0;
  // x: the history (zeros in block mode) followed by the block, zeros after.
  auto x = [&](std::int64_t i) -> T {
    if (i < held) return continuous ? history[i] : T{};
    return i - held < length ? in[i - held] : T{};
  };
  std::uint32_t written = 0;
  std::int64_t s = continuous ? position_ : per_phase / 2;
  std::uint32_t phase = phase_;
  auto emit = [&] {
    if (written < capacity && out != nullptr) {
      const float* row = &rows_[std::size_t{phase} * taps_per_phase_];
      T y{};
      for (std::int64_t k = 0; k < per_phase; ++k) y = y + row[k] * x(s + k);
      out[written++] = y;
    }
    phase += down_;
    if (phase >= up_) {
      s += phase / up_;
      phase %= up_;
    }
  };
  if (continuous) {
    while (s < length) emit();
    phase_ = phase;
    position_ = static_cast<std::uint32_t>(s - length);
    KeepLast(history, in, n);
    return written;
  }
  // Block mode: windows that begin in the zero prefix, then the windows
  // inside the block, then those that run past its end.
  while (s < held && s < length) emit();
  s = held;
  while (s < length) emit();
  while (s - held <= length - per_phase / 2) emit();
  return written;
}

// ---- Resampler -------------------------------------------------------------

Resampler* Resampler::Create(ResamplerKind kind, const ResamplerStageSpec* stages,
                             std::uint32_t count, std::uint32_t max_input) {
  if (stages == nullptr || count == 0) return nullptr;
  std::unique_ptr<Resampler> resampler(new (std::nothrow) Resampler);
  if (resampler == nullptr) return nullptr;
  resampler->kind_ = kind;
  try {
    resampler->stages_.resize(count);
    std::uint32_t most = max_input;  // the largest block this stage is given
    for (std::uint32_t i = 0; i < count; ++i) {
      const ResamplerStageSpec& spec = stages[i];
      Stage& stage = resampler->stages_[i];
      const bool decimator = spec.up < 2;
      if (decimator) {
        stage.stage = CDownSampler::Create(spec.down, spec.coefficients, spec.taps, most);
      } else {
        stage.stage = CUpDownSampler::Create(static_cast<std::uint32_t>(spec.up), spec.down,
                                             spec.coefficients, spec.taps, most);
      }
      if (stage.stage == nullptr) return nullptr;
      if (i + 1 == count) break;  // the last stage writes to the caller
      stage.capacity = decimator ? most / spec.down + 10
                                 : static_cast<std::uint32_t>(spec.up) * most / spec.down + 1;
      stage.owns_buffers = 1;
      if (kind == kResamplerComplex) {
        stage.complex_buffer.assign(stage.capacity, ComplexSample{});
      } else {
        stage.float_buffer.assign(stage.capacity, 0.0f);
      }
      most = stage.capacity;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;  // a resampler without all its buffers is not made
  }
  return resampler.release();
}

template <class T>
std::uint32_t Resampler::Run(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                             std::uint32_t phase) {
  if (stages_.size() == 1) return Process(*stages_[0].stage, in, n, out, capacity, phase);
  const T* block = in;
  std::uint32_t length = n;
  for (std::size_t i = 0; i + 1 < stages_.size(); ++i) {
    Stage& stage = stages_[i];
    T* buffer;
    if constexpr (std::is_same_v<T, float>) {
      buffer = stage.float_buffer.data();
    } else {
      buffer = stage.complex_buffer.data();
    }
    length = Raw(*stage.stage, block, length, buffer, stage.capacity);
    block = buffer;
  }
  return Raw(*stages_.back().stage, block, length, out, capacity);
}

std::uint32_t Resampler::ResampleFloatFrom(const float* in, std::uint32_t n, float* out,
                                           std::uint32_t capacity, std::uint32_t phase) {
  if (kind_ != kResamplerFloat) return 0;
  return Run(in, n, out, capacity, phase);
}

std::uint32_t Resampler::ResampleFloat(const float* in, std::uint32_t n, float* out,
                                       std::uint32_t capacity) {
  return ResampleFloatFrom(in, n, out, capacity, 0);
}

std::uint32_t Resampler::ResampleComplexFrom(const ComplexSample* in, std::uint32_t n,
                                             ComplexSample* out, std::uint32_t capacity,
                                             std::uint32_t phase) {
  if (kind_ != kResamplerComplex) return 0;
  return Run(in, n, out, capacity, phase);
}

std::uint32_t Resampler::ResampleComplex(const ComplexSample* in, std::uint32_t n,
                                         ComplexSample* out, std::uint32_t capacity) {
  return ResampleComplexFrom(in, n, out, capacity, 0);
}

std::uint32_t Resampler::ResampleComplexBuffersFrom(const SampleBuffer& in,
                                                    const SampleBuffer& out,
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

}  // namespace stk
