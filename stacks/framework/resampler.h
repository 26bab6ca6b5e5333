// Rational sample-rate conversion: a cascade of polyphase stages, each a
// decimator (CDownSampler) or an interpolate-and-decimate stage
// (CUpDownSampler), on complex or on real samples.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sample_kernels.h"
#include "stacks/framework/dsp_types.h"

namespace stk {

// One stage as the caller describes it; up below 2 makes a decimator.
struct ResamplerStageSpec {
  std::int32_t up;
  std::uint32_t down;
  std::uint32_t taps;
  const float* coefficients;  // copied when the stage is built
};

enum ResamplerKind : std::uint32_t { kResamplerComplex = 1, kResamplerFloat = 2 };

// The outputs a call computes, by their index in the call's output,
// strictly ascending (an index not above the one before is passed over); the
// others it leaves as they are. A caller that reads a few
// samples of a long block pays for those alone.
struct OutputSelection {
  const std::uint32_t* indices;
  std::uint32_t count;
};

class Resampler_base {
 public:
  virtual ~Resampler_base() = default;
  virtual std::uint32_t ProcessFloat(const float* in, std::uint32_t n, float* out,
                                     std::uint32_t capacity, std::uint32_t phase) = 0;
  virtual std::uint32_t Raw_ProcessFloat(const float* in, std::uint32_t n, float* out,
                                         std::uint32_t capacity) = 0;
  virtual std::uint32_t ProcessComplex(const ComplexSample* in, std::uint32_t n,
                                       ComplexSample* out, std::uint32_t capacity,
                                       std::uint32_t phase) = 0;
  virtual std::uint32_t Raw_ProcessComplex(const ComplexSample* in, std::uint32_t n,
                                           ComplexSample* out, std::uint32_t capacity) = 0;
  // ProcessFloat (Raw_ProcessFloat when `phase` is null) computing the
  // selected outputs alone, to the same bits; the count, position, phase and
  // history are those of the whole call.
  virtual std::uint32_t SelectFloat(const float* in, std::uint32_t n, float* out, std::uint32_t capacity,
                                    const std::uint32_t* phase, const OutputSelection& select) = 0;
  virtual std::uint32_t SelectComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                      std::uint32_t capacity, const std::uint32_t* phase,
                                      const OutputSelection& select) = 0;
  virtual std::uint8_t SetContinuous(std::uint8_t on) = 0;
  virtual void ResetState() = 0;
};

// What both stage kinds share: the float and complex entries over one
// kernel, the continuous flag and the two histories.
template <class Stage>
class PolyphaseStage : public Resampler_base {
 public:
  std::uint32_t ProcessFloat(const float* in, std::uint32_t n, float* out, std::uint32_t capacity,
                             std::uint32_t phase) override {
    static_cast<Stage*>(this)->TakePhase(phase);
    return Raw_ProcessFloat(in, n, out, capacity);
  }
  std::uint32_t Raw_ProcessFloat(const float* in, std::uint32_t n, float* out,
                                 std::uint32_t capacity) override {
    return static_cast<Stage*>(this)->Kernel(in, n, out, capacity, float_history_);
  }
  std::uint32_t ProcessComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                               std::uint32_t capacity, std::uint32_t phase) override {
    static_cast<Stage*>(this)->TakePhase(phase);
    return Raw_ProcessComplex(in, n, out, capacity);
  }
  std::uint32_t Raw_ProcessComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                   std::uint32_t capacity) override {
    return static_cast<Stage*>(this)->Kernel(in, n, out, capacity, complex_history_);
  }
  std::uint32_t SelectFloat(const float* in, std::uint32_t n, float* out, std::uint32_t capacity,
                            const std::uint32_t* phase, const OutputSelection& select) override {
    if (phase != nullptr) static_cast<Stage*>(this)->TakePhase(*phase);
    return static_cast<Stage*>(this)->Kernel(in, n, out, capacity, float_history_, &select);
  }
  std::uint32_t SelectComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out, std::uint32_t capacity,
                              const std::uint32_t* phase, const OutputSelection& select) override {
    if (phase != nullptr) static_cast<Stage*>(this)->TakePhase(*phase);
    return static_cast<Stage*>(this)->Kernel(in, n, out, capacity, complex_history_, &select);
  }
  // Switching continuity off clears both histories.
  std::uint8_t SetContinuous(std::uint8_t on) override {
    continuous_ = on;
    if (on == 0) ResetState();
    return on;
  }
  // Clears the histories; position and phase stay.
  void ResetState() override {
    std::fill(complex_history_.begin(), complex_history_.end(), ComplexSample{});
    std::fill(float_history_.begin(), float_history_.end(), 0.0f);
  }

 protected:
  // A call's window: floats of samples laid out in one piece, grown to the
  // largest call (so that later calls allocate nothing); and its outputs'
  // dot products.
  float* Window(std::size_t floats) {
    if (window_.size() < floats) window_.resize(floats);
    return window_.data();
  }
  plat::DotJob* Jobs(std::size_t count) {
    if (jobs_.size() < count) jobs_.resize(count);
    return jobs_.data();
  }

  std::uint8_t continuous_ = 1;
  std::vector<ComplexSample> complex_history_;  // most recent inputs, oldest first
  std::vector<float> float_history_;
  std::vector<float> window_;
  std::vector<plat::DotJob> jobs_;
};

// Decimation by M with a symmetric filter of N taps (only the first half and,
// for odd N, the middle coefficient are used).
class CDownSampler final : public PolyphaseStage<CDownSampler> {
 public:
  // Null when a buffer cannot be allocated.
  static std::unique_ptr<CDownSampler> Create(std::uint32_t down, const float* coefficients,
                                              std::uint32_t taps, std::uint32_t max_input);
  std::uint32_t position() const { return position_; }

 private:
  friend class PolyphaseStage<CDownSampler>;
  CDownSampler() = default;
  void TakePhase(std::uint32_t) {}  // a decimator has no phase
  template <class T>
  std::uint32_t Kernel(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                       std::vector<T>& history, const OutputSelection* select = nullptr);

  // The taps over the window, oldest sample first, zeros up to whole
  // blocks of the dot products: as given for real samples, each written
  // twice for complex ones.
  const std::vector<float>& Taps(const float*) const { return real_taps_; }
  const std::vector<float>& Taps(const ComplexSample*) const { return complex_taps_; }

  std::uint32_t down_ = 1;
  std::vector<float> real_taps_;
  std::vector<float> complex_taps_;
  std::uint32_t taps_ = 0;
  std::uint32_t max_input_ = 0;
  std::uint32_t position_ = 0;  // newest sample of the next window, in the next block
};

// Interpolation by L and decimation by M through L polyphase rows of P taps.
class CUpDownSampler final : public PolyphaseStage<CUpDownSampler> {
 public:
  static std::unique_ptr<CUpDownSampler> Create(std::uint32_t up, std::uint32_t down,
                                                const float* coefficients, std::uint32_t taps,
                                                std::uint32_t max_input);
  std::uint32_t phase() const { return phase_; }

 private:
  friend class PolyphaseStage<CUpDownSampler>;
  CUpDownSampler() = default;
  // Block mode starts on the caller's phase.
  void TakePhase(std::uint32_t phase) {
    if (continuous_ == 0) phase_ = phase % up_;
  }
  template <class T>
  std::uint32_t Kernel(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                       std::vector<T>& history, const OutputSelection* select = nullptr);

  // L rows of P taps, each padded with zeros to whole blocks of the dot
  // products; for complex samples each tap written twice.
  const std::vector<float>& Rows(const float*) const { return real_rows_; }
  const std::vector<float>& Rows(const ComplexSample*) const { return complex_rows_; }
  std::uint32_t RowStride(const float*) const { return real_stride_; }
  std::uint32_t RowStride(const ComplexSample*) const { return complex_stride_; }

  std::uint32_t up_ = 1;
  std::uint32_t down_ = 1;
  std::vector<float> real_rows_;
  std::vector<float> complex_rows_;
  std::uint32_t real_stride_ = 0;
  std::uint32_t complex_stride_ = 0;
  // Where a call's outputs lie depends on these alone.
  struct Plan {
    std::int64_t start;
    std::uint32_t phase;
    std::uint32_t length;
    std::uint32_t room;
    std::uint32_t floats;  // a sample's
    bool continuous;
    bool operator==(const Plan&) const = default;
  };
  // A call's jobs fall in three parts: those whose window begins in the
  // history, those that lie inside the block (read where the block is) and
  // those that run past its end; the first and last read a short copy.
  struct Parts {
    std::uint32_t head;       // jobs over the history's copy, from float 0
    std::uint32_t inner;      // jobs over the block itself
    std::uint32_t tail;       // jobs over the copy of the block's end, from `tail_from`
    std::uint32_t tail_from;  // the window's float where the tail's copy starts
    std::uint32_t tail_to;    // and where it ends
  };
  struct Outcome {
    std::uint32_t written;
    std::int64_t end;
    std::uint32_t end_phase;
    Parts parts;
  };
  // A call's places: its jobs in the order their sums are formed (head,
  // inner, tail, each row by row) and where the call leaves the stream.
  struct Places {
    Plan key{};
    Outcome outcome{};
    std::vector<plat::DotJob> jobs;
    bool valid = false;  // false for a selection's, which no later call reuses
  };
  // The places of the last calls without a selection, each kept with its
  // key. A stream's calls start on a phase and position that repeat in a
  // short cycle where the rate ratio divides its blocks unevenly (2,947,
  // 2,947, 2,946 pairs a slot in 9 / 26: three keys), so each is found once.
  static constexpr std::uint32_t kKeptPlaces = 4;
  const Places* KeptPlaces(const Plan& key) const;
  template <class T>
  void Sums(const T* in, T* out, const std::vector<T>& history, std::uint32_t n, const Places& places);

  std::array<Places, kKeptPlaces> places_;
  std::uint32_t next_places_ = 0;           // the entry a call's new places take, the oldest
  std::vector<std::uint32_t> row_starts_;  // where each part's rows begin in a call's jobs
  std::uint32_t taps_ = 0;   // N rounded up to a multiple of L
  std::uint32_t max_input_ = 0;
  std::uint32_t position_ = 0;  // start of the next window
  std::uint32_t taps_per_phase_ = 0;
  std::uint32_t phase_ = 0;
};

class IResampler {
 public:
  virtual std::uint32_t ResampleFloatFrom(const float* in, std::uint32_t n, float* out,
                                          std::uint32_t capacity, std::uint32_t phase) = 0;
  virtual std::uint32_t ResampleFloat(const float* in, std::uint32_t n, float* out,
                                      std::uint32_t capacity) = 0;
  virtual std::uint32_t ResampleComplexBuffersFrom(const SampleBuffer& in,
                                                   const SampleBuffer& out,
                                                   std::uint32_t phase) = 0;
  virtual std::uint32_t ResampleComplexBuffers(const SampleBuffer& in,
                                               const SampleBuffer& out) = 0;
  virtual std::uint32_t ResampleComplexFrom(const ComplexSample* in, std::uint32_t n,
                                            ComplexSample* out, std::uint32_t capacity,
                                            std::uint32_t phase) = 0;
  virtual std::uint32_t ResampleComplex(const ComplexSample* in, std::uint32_t n,
                                        ComplexSample* out, std::uint32_t capacity) = 0;
  virtual std::uint8_t SetContinuous(std::uint8_t on) = 0;
  virtual void ResetState() = 0;

 protected:
  ~IResampler() = default;
};

class Resampler final : public IResampler {
 public:
  // The cascade of `count` stages for blocks of at most `max_input` samples;
  // every intermediate buffer is allocated here. Null when there is no stage,
  // a stage is malformed (no coefficients, down 0) or an allocation fails.
  static Resampler* Create(ResamplerKind kind, const ResamplerStageSpec* stages,
                           std::uint32_t count, std::uint32_t max_input);
  ~Resampler() = default;

  std::uint32_t ResampleFloatFrom(const float* in, std::uint32_t n, float* out,
                                  std::uint32_t capacity, std::uint32_t phase) override;
  std::uint32_t ResampleFloat(const float* in, std::uint32_t n, float* out,
                              std::uint32_t capacity) override;
  std::uint32_t ResampleComplexBuffersFrom(const SampleBuffer& in, const SampleBuffer& out,
                                           std::uint32_t phase) override;
  std::uint32_t ResampleComplexBuffers(const SampleBuffer& in, const SampleBuffer& out) override;
  std::uint32_t ResampleComplexFrom(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                    std::uint32_t capacity, std::uint32_t phase) override;
  std::uint32_t ResampleComplex(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                std::uint32_t capacity) override;
  // ResampleFloatFrom computing only the outputs at `indices` (ascending):
  // each written to out[index] with the bits the whole call gives it, the
  // rest of out left as it is. Returns the whole call's count; earlier
  // stages of a cascade run whole.
  std::uint32_t ResampleFloatAt(const float* in, std::uint32_t n, float* out, std::uint32_t capacity,
                                std::uint32_t phase, const std::uint32_t* indices, std::uint32_t count);
  // The same for complex samples (ResampleComplexFrom's outputs at `indices`).
  std::uint32_t ResampleComplexAt(const ComplexSample* in, std::uint32_t n, ComplexSample* out,
                                  std::uint32_t capacity, std::uint32_t phase, const std::uint32_t* indices,
                                  std::uint32_t count);
  std::uint8_t SetContinuous(std::uint8_t on) override;
  void ResetState() override;

 private:
  struct Stage {
    std::unique_ptr<Resampler_base> stage;
    std::vector<ComplexSample> complex_buffer;  // kind 1, all stages but the last
    std::vector<float> float_buffer;            // kind 2, all stages but the last
    std::uint32_t capacity = 0;
    std::uint8_t owns_buffers = 0;
  };
  Resampler() = default;
  template <class T>
  std::uint32_t Run(const T* in, std::uint32_t n, T* out, std::uint32_t capacity,
                    std::uint32_t phase, const OutputSelection* select = nullptr);

  ResamplerKind kind_ = kResamplerComplex;
  std::vector<Stage> stages_;
};

}  // namespace stk
