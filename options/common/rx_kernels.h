// Kernels that the option receivers run once per received sample: a
// symmetric FIR over received pairs, a symmetric FIR at chosen points, and
// the phases of a run of complex values; the FIR over pairs and the phases
// also in single precision, for receivers whose results need no more.
//
// Each has a build for the processor's AVX2 vectors, one for its AVX-512
// vectors (the FIR over pairs and the phases; the points keep AVX2's) and a
// baseline build (SSE2, any x86-64); the widest that the processor runs is
// taken at start-up. The builds give the same results to the last bit: neither fuses
// a multiply with an add and both add up in the same order, the order of
// the plain loops documented below.
#pragma once

#include <cstddef>

#include "options/common/dsp_polyphase.h"
#include "streaming/iq_stream.h"

namespace opt {

// Makes the kernels of this header run on `kernel` in this process. False,
// with nothing changed, when the processor lacks it.
bool Dsp_SelectRxKernel(Dsp_Kernel kernel);

// A symmetric FIR of an even number of taps `taps` (h[k] = h[taps - 1 - k]),
// given by its first half `half`, over the I and the Q of `count` received
// pairs, into out_i and out_q. With x a plane's inputs, oldest first, its
// output at input n is even + odd, with even (odd) the sum over even (odd)
// k < taps/2 in increasing k of half[k] x (x[n - taps + 1 + k] + x[n - k]).
// Each plane's state is its last taps - 1 inputs, oldest first, in
// history_i and history_q (zeros at the start), brought up to date. False,
// with nothing done, for an odd number of taps or more than
// kMaxSymmetricFirTaps.
inline constexpr std::size_t kMaxSymmetricFirTaps = 128;
bool Dsp_SymmetricFirPairs(const double* half, std::size_t taps, double* history_i, double* history_q,
                           const IqPair* in, std::size_t count, double* out_i, double* out_q);

// The same filter in single precision: the taps rounded to floats, the
// sums formed in floats in the same order (relative error a few times
// float's 6e-8 of the sum of the terms' magnitudes), the outputs given as
// doubles. The histories hold the pairs' 16-bit values as before. Every
// build gives the same bits.
bool Dsp_SymmetricFirPairsSingle(const double* half, std::size_t taps, double* history_i, double* history_q,
                                 const IqPair* in, std::size_t count, double* out_i, double* out_q);

// A symmetric FIR of an odd number of taps `taps` (all of them in h) at
// `count` points: out[m] is its output over x + m x step, with the values
// x[0 .. taps - 1] of each point oldest first. With c = taps / 2 the centre
// and m = c rounded down to a multiple of four, s[j] (j = 0..3) is the sum in
// increasing k of h[k] x (x[k] + x[taps - 1 - k]) over k < m with k mod 4 = j;
// the terms of k = m .. c - 1 are then added to s[0], and the result is
// (s[0] + s[1]) + (s[2] + s[3]) + h[c] x x[c].
void Dsp_SymmetricFirPoints(const double* h, std::size_t taps, const double* x, std::size_t step, double* out,
                            std::size_t count);

// phase[k] = FastAtan2(iq[2k + 1], iq[2k]) for k < count: the phases of
// `count` complex values stored as (real, imaginary) pairs.
void Dsp_FastPhases(const double* iq, double* phase, std::size_t count);

// phase[k] = FastAtan2(im[k], re[k]) for k < count: the same phases of
// values kept as separate real and imaginary arrays, which the vector
// builds load without separating the parts.
void Dsp_FastPhasesPlanar(const double* re, const double* im, double* phase, std::size_t count);

// The same phases taken in single precision (each value rounded to a float
// first), within kFastPhaseSingleMaxError of atan2's: for values whose
// magnitudes, where not zero, lie in float's normal range (1.2e-38 to
// 3.4e38), as a filter's outputs over 16-bit pairs do. Every build gives
// the same bits.
inline constexpr double kFastPhaseSingleMaxError = 4e-7;
void Dsp_FastPhasesSingle(const double* re, const double* im, double* phase, std::size_t count);

}  // namespace opt
