// The front end's reads of the P25 receiver: symbol-value distribution,
// constellation, power samples at the strongest symbol phase and the eye
// trace. Each works on the shared receiver record; the exports take
// "Local\Rx_data_mutex" around them.
#pragma once

#include <cstdint>

#include "options/p25/rx_state.h"

namespace p25 {

// Most power samples one Opt_QueryPower call returns.
inline constexpr int kMaxPowerValues = 2520;
// Eye trace: 72 symbols of 13 samples.
inline constexpr std::uint32_t kEyeTraceValues = 936;
// Decision values a distribution is taken over.
inline constexpr std::uint32_t kDistributionValues = 5184;

// Histogram in percent of the 5184 newest decision values over *n bins of
// 4800 / *n Hz from -2400 Hz. 255 for a null pointer or a negative count,
// 1 (and *n = 0) until more than 5183 values arrived since the last result.
int Rx_QueryDistribution(P25RxShared& rx, float* bins, int* n);

// The last block's constellation from its chosen phase on, at most *n
// points of each array. 255 for a null pointer, 1 (and *n = 0) when no
// block arrived since the last result.
int Rx_QueryConstellation(P25RxShared& rx, double* i, double* q, unsigned* n);

// *n power values (I^2 + Q^2) 13 samples apart at the strongest phase of
// the newest 13 x *n samples. 255 for a null pointer or a count outside
// 0 .. 2520, 1 (and *n = 0) until 13 x *n samples arrived since the last
// result.
int Rx_QueryPower(P25RxShared& rx, float* out, int* n);

// Phase 0..12 whose power over count symbols from start is largest; on
// equal sums the higher phase.
std::uint32_t Rx_PowerPhase(const P25RxShared& rx, std::uint32_t start, std::uint32_t count);

// 936 values of the frequency ring around the eye reference (monitor mode 0)
// or at the strongest phase of the newest samples (monitor mode not 0).
void Rx_EyeTrace(const P25RxShared& rx, double* out);

// Fills out with the eye trace when the eye reference moved since the last
// delivery; returns whether it had moved.
bool Rx_ProvideEye(P25RxShared& rx, double* out);

}  // namespace p25
