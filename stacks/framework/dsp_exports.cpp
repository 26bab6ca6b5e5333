/*
 * Each New export passes its arguments straight to the matching class's Create factory, or for the
 * correlator to a nothrow new, and returns the object through its interface pointer. Each Delete
 * export casts that interface pointer back to the concrete class before deleting it. That cast is
 * only correct for a pointer made by the matching New export. NewResampler and NewFloatResampler
 * differ only in the sample kind handed to Resampler::Create. NewFilterFromConfig unpacks a
 * FilterConfig into the same call that NewFilter makes.
 */
#include "stacks/framework/dsp_exports.h"

#include <new>

using stk::Correlator;
using stk::Filter;
using stk::FmDemodulator;
using stk::FmModulator;
using stk::Resampler;

stk::IResampler* NewResampler(const stk::ResamplerStageSpec* stages, std::uint32_t count,
                              std::uint32_t max_input) noexcept {
  // The only difference from NewFloatResampler is kResamplerComplex, which picks the sample kind
  // the stages run on.
  return Resampler::Create(stk::kResamplerComplex, stages, count, max_input);
}

stk::IResampler* NewFloatResampler(const stk::ResamplerStageSpec* stages, std::uint32_t count,
                                   std::uint32_t max_input) noexcept {
  return Resampler::Create(stk::kResamplerFloat, stages, count, max_input);
}

void DeleteResampler(stk::IResampler* resampler) noexcept {
  // The cast back to Resampler lets delete reach the concrete destructor. A null pointer stays
  // null through static_cast, and deleting null does nothing.
  delete static_cast<Resampler*>(resampler);
}

stk::IFilter* NewFilter(const float* coefficients, std::uint32_t taps, std::uint32_t edge_mode,
                        std::uint32_t ring_length, std::uint32_t type) noexcept {
  return Filter::Create(coefficients, taps, edge_mode, ring_length, type);
}

stk::IFilter* NewFilterFromConfig(const stk::FilterConfig* config) noexcept {
  // A null config gives null instead of being dereferenced; otherwise the result is exactly what
  // NewFilter returns for the same five fields.
  if (config == nullptr) return nullptr;
  return Filter::Create(config->coefficients, config->taps, config->edge_mode,
                        config->ring_length, config->type);
}

void DeleteFilter(stk::IFilter* filter) noexcept { delete static_cast<Filter*>(filter); }

stk::IFmModulator* NewFmModulator(std::uint32_t numerator, std::uint32_t level_count,
                                  float denominator, const std::uint32_t* levels,
                                  std::uint32_t rate, std::uint32_t capacity,
                                  stk::IFilter* filter) noexcept {
  return FmModulator::Create(numerator, level_count, denominator, levels, rate, capacity, filter);
}

void DeleteFmModulator(stk::IFmModulator* modulator) noexcept {
  delete static_cast<FmModulator*>(modulator);
}

stk::IFmDemodulator* NewFmDemodulator(float deviation, std::uint32_t length,
                                      stk::IFilter* filter) noexcept {
  return FmDemodulator::Create(deviation, length, filter);
}

void DeleteFmDemodulator(stk::IFmDemodulator* demodulator) noexcept {
  delete static_cast<FmDemodulator*>(demodulator);
}

stk::ICorrelator* NewCorrelator(std::uint32_t samples_per_symbol, std::uint32_t mode,
                                float threshold) noexcept {
  // The correlator has no factory. Nothrow new returns null when memory runs out instead of
  // throwing, which keeps this noexcept export from terminating.
  return new (std::nothrow) Correlator(samples_per_symbol, mode, threshold);
}

void DeleteCorrelator(stk::ICorrelator* correlator) noexcept {
  delete static_cast<Correlator*>(correlator);
}
