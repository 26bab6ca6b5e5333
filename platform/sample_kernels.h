// Kernels over single-precision samples, for the stack framework's filters,
// resamplers and correlators: each reads one contiguous window that its
// caller fills once per block (history in front, zeros where the block is
// padded), and sums in vector lanes.
//
// Every kernel has a baseline (SSE2), an AVX2 and an AVX-512 build, reached
// through the platform's dispatcher. Their sums are formed in one order that
// no build changes and this file is compiled without contraction of a
// multiply and an add, so all builds give the same results to the last bit.
//
// Complex samples are (I, Q) float pairs; a kernel that takes a complex
// window counts it in floats where it says so.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/kernel_builds.h"

namespace plat {

// Makes the kernels of this header run on `build` in this process. False,
// with nothing changed, when the processor lacks it.
bool SelectSampleKernels(KernelBuild build);

// Each sample's phase step x = double(deviation[i] x period) x scale, as its
// cosine and sine by their Taylor series to x^16 and x^17, for steps of at
// most a radian (beyond it the series no longer holds to the double's
// rounding); samples side by side in lanes, each formed as one alone is.
void PhaseStepTurns(const float* deviation, float period, double scale, std::uint32_t count, double* cosines,
                    double* sines);

// Outputs in lanes: y[f] = sum over j < taps, in increasing j, of
// h[j] x[f + j x spacing], for f < count. A real FIR's window is spacing 1;
// a complex window of interleaved pairs is spacing 2 with count twice the
// outputs (each I and each Q its own lane).
void FirLanes(const float* h, std::uint32_t taps, std::uint32_t spacing, const float* x, float* y,
              std::uint32_t count);

// Dot products of whole blocks of taps: each job's output sums
// taps[job.taps + j] x[job.x + j] over j < length, a multiple of
// kDotBlock. The block's sixteen lanes each sum their own products in
// increasing j; the lanes are then added pairwise (lane l takes l + 8, then
// l + 4, l + 2 and, for one channel, l + 1). With channels 1 the sum goes
// to out[job.out]; with channels 2 (a complex window against taps each
// written twice, h0 h0 h1 h1 ...) the even lanes' sum is the I and the odd
// lanes' the Q of out[2 job.out], out[2 job.out + 1]. Consecutive jobs with
// the same taps share each load of them: a caller orders its jobs by taps
// where it can.
inline constexpr std::uint32_t kDotBlock = 16;
struct DotJob {
  std::uint32_t x;     // first window value, in floats
  std::uint32_t taps;  // first tap, in floats
  std::uint32_t out;   // output index (a pair for two channels)
};
void DotProducts(const float* taps, std::uint32_t length, const float* x, const DotJob* jobs, std::uint32_t count,
                 std::uint32_t channels, float* out);

// Correlation of a pattern of `length` symbols read every `spacing`
// samples, at positions p < count, sums in increasing k:
// sum[p] = pattern[k] x[p + k spacing], energy[p] = x[p + k spacing]^2.
void CorrelateRealLanes(const float* pattern, std::uint32_t length, std::uint32_t spacing, const float* x,
                        std::uint32_t count, float* sum, float* energy);

// The same over complex pairs (pattern, x and sum interleaved; spacing and
// positions in pairs): sum[p] adds s conj(r), each term formed as
// (s.i r.i + s.q r.q, s.q r.i - s.i r.q); energy[2p] and energy[2p + 1]
// both add s.i^2 + s.q^2 (the window's lane pairs, as sum's).
void CorrelateComplexLanes(const float* pattern, std::uint32_t length, std::uint32_t spacing, const float* x,
                           std::uint32_t count, float* sum, float* energy);

// The normalised metrics of `count` positions from the correlations' sums:
// metric[p] = sum[p] / sqrt(energy[p] x scale) for a real correlation
// (sums and energies one a position), and
// metric[p] = |sum[p]| / sqrt(energy[2p] x scale) for a complex one (sums
// and energies as CorrelateComplexLanes leaves them), each product of
// floats formed in float and the rest in double, rounded to float at the
// end. A position of no energy gets a value of no meaning (its caller skips
// it).
void CorrelationMetrics(const float* sum, const float* energy, float scale, std::uint32_t count, bool complex,
                        float* metric);

// One position's metric, the value CorrelationMetrics gives it.
inline float CorrelationMetricReal(float sum, float energy, float scale) {
  return static_cast<float>(sum / std::sqrt(static_cast<double>(energy * scale)));
}
inline float CorrelationMetricComplex(float sum_i, float sum_q, float energy, float scale) {
  const double c = std::sqrt(static_cast<double>(sum_i * sum_i + sum_q * sum_q));
  return static_cast<float>(c / std::sqrt(static_cast<double>(energy * scale)));
}

// The positions whose metric may exceed `bound` (> 0), without forming the
// metrics: candidate[p] is 1 where the position has energy and its squared
// sum (its squared magnitude for a complex correlation; for a real one of
// `signed_sum`, only a positive sum) exceeds (bound (1 - 1e-5))^2 energy
// scale, in double. Every position whose metric (rounded to float) is
// above `bound` is a candidate; a few just under it may be too.
void CorrelationCandidates(const float* sum, const float* energy, float scale, float bound, std::uint32_t count,
                           bool complex, bool signed_sum, std::uint8_t* candidate);

}  // namespace plat
