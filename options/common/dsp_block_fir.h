// Block FIR kernels that compute several outputs at once in the widest
// vectors the processor has, each output's sum in the same order on every
// build (the AVX2 build fuses multiply and add, so the builds differ in the
// last bits). Results are handed out as doubles.
//
// Symmetric filter: taps of odd length N with h[k] = h[N - 1 - k] (linear
// phase), folded so that each multiply takes the sum of the two samples that
// share a tap: (N + 1) / 2 multiplies an output instead of N. The caller
// keeps the N - 1 samples of history in front of each block: x[0 .. N - 1)
// are the last samples of the previous block, x[N - 1 .. N - 1 + count) the
// new ones, and out[n] = sum over k of h[k] x[n + N - 1 - k]. Samples, taps
// and sums are single precision, which doubles the outputs a vector takes:
// for samples of 16-bit converters the rounding (some 1e-7 of the signal)
// lies far below their own quantisation (3e-5 of full scale).
//
// Strided correlation: a reference whose values lie `stride` samples apart
// (a symbol sequence against a stream of several samples a symbol):
// out[k] = sum over s < taps of ref[s] x[k + stride x s].
#pragma once

#include <cstdint>
#include <vector>

#include "options/common/dsp_polyphase.h"

namespace opt {

// The folded taps of a symmetric prototype: h[0 .. (N - 1) / 2], the centre
// tap last. Empty when N is even or the prototype is not symmetric to within
// `tolerance` of its largest tap.
std::vector<float> Dsp_FoldSymmetricTaps(const std::vector<double>& prototype, double tolerance = 1e-12);

// Filters `count` samples (x as above, count + N - 1 values) into out with the
// folded taps of an N-tap prototype (N = 2 x folded.size() - 1).
void Dsp_SymmetricFirBlock(const std::vector<float>& folded, const float* x, std::uint32_t count, double* out);

// The strided correlation of `count` positions; x holds count + stride x
// (taps - 1) values.
void Dsp_StridedCorrelation(const double* ref, std::uint32_t taps, std::uint32_t stride, const double* x,
                            std::uint32_t count, double* out);

// The same two on a chosen kernel; false, with nothing written, when the
// processor lacks it.
bool Dsp_SymmetricFirBlockOn(Dsp_Kernel kernel, const std::vector<float>& folded, const float* x,
                             std::uint32_t count, double* out);
bool Dsp_StridedCorrelationOn(Dsp_Kernel kernel, const double* ref, std::uint32_t taps, std::uint32_t stride,
                              const double* x, std::uint32_t count, double* out);

}  // namespace opt
