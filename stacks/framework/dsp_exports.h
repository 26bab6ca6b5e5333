// The exports that create and destroy the framework's signal-processing
// objects. An object is destroyed only by the matching Delete export of the
// library that made it; a filter handed to an FM object stays its caller's.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "stacks/framework/correlator.h"
#include "stacks/framework/fir_filter.h"
#include "stacks/framework/fm_modem.h"
#include "stacks/framework/resampler.h"

// Null when there is no stage, a stage is malformed or a buffer cannot be had.
Q4700_EXPORT stk::IResampler* NewResampler(const stk::ResamplerStageSpec* stages,
                                           std::uint32_t count, std::uint32_t max_input) noexcept;
Q4700_EXPORT stk::IResampler* NewFloatResampler(const stk::ResamplerStageSpec* stages,
                                                std::uint32_t count,
                                                std::uint32_t max_input) noexcept;
Q4700_EXPORT void DeleteResampler(stk::IResampler* resampler) noexcept;

Q4700_EXPORT stk::IFilter* NewFilter(const float* coefficients, std::uint32_t taps,
                                     std::uint32_t edge_mode, std::uint32_t ring_length,
                                     std::uint32_t type) noexcept;
Q4700_EXPORT stk::IFilter* NewFilterFromConfig(const stk::FilterConfig* config) noexcept;
Q4700_EXPORT void DeleteFilter(stk::IFilter* filter) noexcept;

Q4700_EXPORT stk::IFmModulator* NewFmModulator(std::uint32_t numerator, std::uint32_t level_count,
                                               float denominator, const std::uint32_t* levels,
                                               std::uint32_t rate, std::uint32_t capacity,
                                               stk::IFilter* filter) noexcept;
Q4700_EXPORT void DeleteFmModulator(stk::IFmModulator* modulator) noexcept;
Q4700_EXPORT stk::IFmDemodulator* NewFmDemodulator(float deviation, std::uint32_t length,
                                                   stk::IFilter* filter) noexcept;
Q4700_EXPORT void DeleteFmDemodulator(stk::IFmDemodulator* demodulator) noexcept;

Q4700_EXPORT stk::ICorrelator* NewCorrelator(std::uint32_t samples_per_symbol, std::uint32_t mode,
                                             float threshold) noexcept;
Q4700_EXPORT void DeleteCorrelator(stk::ICorrelator* correlator) noexcept;
