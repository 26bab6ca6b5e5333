// The 8192-point radix-2 FFT that the 4FSK option libraries share for the
// bit-error rate by correlation.
#pragma once

#include <cstdint>

namespace opt {

inline constexpr std::uint32_t kDspFftSize = 8192;
inline constexpr std::uint32_t kDspFftStages = 13;  // log2 of kDspFftSize

// Returns the stage count, 13 (the integer part of log2(8191) + 1). When
// bitrev is not null, fills its 8192 entries: bitrev[i] is i with its 13 low
// bits reversed.
std::uint32_t Dsp_FftInit(std::int32_t* bitrev);

// Forward decimation-in-time FFT of 8192 points, X[k] = sum x[n] e^(-2 pi i nk/N),
// from (reIn, imIn) into (reOut, imOut), each 8192 doubles. Nothing is done
// when an input or output pointer is null or `stages` is 0 or above 13 (the
// arrays hold 8192 points, no more). Input and output may be the same arrays.
// bitrev is the table of Dsp_FftInit; when null the reversal is computed.
void Dsp_Fft(const double* reIn, const double* imIn, std::uint32_t stages, double* reOut,
             double* imOut, const std::int32_t* bitrev);

}  // namespace opt
