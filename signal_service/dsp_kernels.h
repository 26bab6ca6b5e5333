// The inner loops of the receive filters and discriminators, built twice:
// for AVX2 with FMA (4 doubles a step) and for baseline x86-64 (SSE2, 2
// doubles), the widest the processor runs chosen at start-up. Each output is
// summed in the order the loop lists its taps; the two builds may differ in
// the last bits (AVX2 fuses multiply and add).
#pragma once

#include "platform/kernel_builds.h"

namespace sheave {

// Taps applied to pairs of sample runs: run k is `before` + k * before_step
// and `after` + k * after_step, each read at the output's index.
struct TapPairs {
  const double* h = nullptr;
  int count = 0;
  const double* before = nullptr;
  int before_step = 0;
  const double* after = nullptr;
  int after_step = 0;
};

// y[m] += sum over k of h[k] * (before_k[m] + after_k[m]), k ascending
// (symmetric filters: half-band).
void AddPairSums(const TapPairs& taps, double* y, int count);

// y[m] += sum over k of h[k] * (before_k[m] - after_k[m]), k ascending
// (antisymmetric filters: Hilbert).
void AddPairDifferences(const TapPairs& taps, double* y, int count);

// y[m] += sum over k of h[k] * x[m + k * step], k ascending (FIR stages).
void AddTapSums(const double* h, int tap_count, const double* x, int step, double* y, int count);

// Phase step of each sample against the one before it, in radians:
// step[m] = angle(z[m] conj(z[m - 1])) with z[-1] = previous_i + j previous_q.
// Also the magnitude |z[m]| where `magnitude` is not null.
void PhaseSteps(const double* i, const double* q, int count, double previous_i, double previous_q, double* step,
                double* magnitude);

// The builds: AVX2 with FMA or baseline, the widest the processor runs at
// start-up.
using DspBuild = plat::KernelBuild;

// Selects a build for every later call (tests, benchmarks); false, with
// nothing changed, when the processor lacks it or the kernels have no such
// build (AVX-512).
bool SelectDspBuild(DspBuild build);

}  // namespace sheave
