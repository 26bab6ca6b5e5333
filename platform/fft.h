// The complex FFT that the signal service's spectra, the options' BER and
// TETRA's modulation spectrum share: radix-4 passes (three twiddle products
// per butterfly, each pass's twiddles computed once and laid out
// contiguously) over split real and imaginary arrays, on the widest vector
// build the processor runs (AVX2 with FMA, else SSE2), chosen at start-up.
// The interleaved form reads its input in bit-reversed order inside the
// first pass, a cache line at a time, rather than in a reordering sweep; on
// the AVX2 build the first pass runs four groups of points at once, one in
// each lane, on the baseline one point's (real, imaginary) pair a vector. On
// the baseline the radix-4 passes over arrays aligned to 16 bytes, the last
// pass and the first pass from input aligned to 16 bytes are written out in
// SSE2 instructions. Each lane does the same
// operations in the same order on every build, none fused, so the builds
// give the same bits.
#pragma once

#include <cstdint>

#include "platform/kernel_builds.h"

namespace plat {

inline constexpr std::uint32_t kFftPointsMax = 8192;

// i with its `bits` low bits reversed.
constexpr std::uint32_t FftReverseBits(std::uint32_t i, std::uint32_t bits) {
  std::uint32_t r = 0;
  for (std::uint32_t b = 0; b < bits; ++b) r = (r << 1) | ((i >> b) & 1U);
  return r;
}

// Forward transform X[k] = sum x[m] e^(-2 pi i mk/n) of n points (a power of
// two, 1..8192) in place: re/im hold x in bit-reversed order (x[m] at index
// FftReverseBits(m, log2 n)) and receive X in natural order. The result equals
// the radix-2 decimation-in-time butterflies to rounding. Other n: nothing.
void FftFromBitReversed(double* re, double* im, std::uint32_t n);

// The same transform of n points (a power of two, 2..8192) held as n
// interleaved (real, imaginary) pairs in natural order, in place, as
// std::complex<double> arrays lay them out. Other n: nothing.
void FftInterleavedInPlace(double* data, std::uint32_t n);

// The same transform out of place: `in` (n pairs, left as it was) to `out`
// (n pairs); in == out is the transform in place. Other n: nothing.
void FftInterleaved(const double* in, double* out, std::uint32_t n);

// The vector builds of the transform: AVX2 with FMA (4 doubles) or baseline
// x86-64 (SSE2, 2 doubles), the widest the processor runs at start-up.
using FftKernel = KernelBuild;

// Selects a build for every later transform (benchmarks, tests); false, with
// nothing changed, when the processor lacks it or the transform has no such
// build (AVX-512).
bool FftSelectKernel(FftKernel kernel);

}  // namespace plat
