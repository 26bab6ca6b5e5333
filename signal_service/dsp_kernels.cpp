#include "signal_service/dsp_kernels.h"

#include <cmath>
#include <cstdint>

#include "platform/fast_phase.h"
#include "platform/vector_lanes.h"

namespace sheave {
namespace {

// Outputs summed together in registers: four vectors of W lanes, so that
// each tap's coefficient is loaded once per 4 W outputs and the four sums
// hide the latency of the multiply-add.
constexpr int kVectorsPerBlock = 4;

// One block of outputs at y, the taps' runs read from offset 0 of each run.
// Sign +1 adds the pair, -1 subtracts the second sample from the first.
template <std::uint32_t W, int kSign>
[[gnu::always_inline]] inline void PairBlock(const TapPairs& t, std::ptrdiff_t at, double* y) {
  using V = typename plat::LanesOf<W>::type;
  V acc[kVectorsPerBlock];
  for (int j = 0; j < kVectorsPerBlock; ++j) plat::LoadLanes<W>(acc[j], y + j * W);
  const double* b = t.before + at;
  const double* a = t.after + at;
  for (int k = 0; k < t.count; ++k, b += t.before_step, a += t.after_step) {
    const double h = t.h[k];
    for (int j = 0; j < kVectorsPerBlock; ++j) {
      V x;
      V z;
      plat::LoadLanes<W>(x, b + j * W);
      plat::LoadLanes<W>(z, a + j * W);
      acc[j] += h * (kSign > 0 ? x + z : x - z);
    }
  }
  for (int j = 0; j < kVectorsPerBlock; ++j) plat::StoreLanes<W>(y + j * W, acc[j]);
}

template <std::uint32_t W, int kSign>
[[gnu::always_inline]] inline void PairsWith(const TapPairs& t, double* y, int count) {
  constexpr int kBlock = kVectorsPerBlock * static_cast<int>(W);
  int m = 0;
  for (; m + kBlock <= count; m += kBlock) PairBlock<W, kSign>(t, m, y + m);
  for (; m < count; ++m) {
    double acc = y[m];
    const double* b = t.before + m;
    const double* a = t.after + m;
    for (int k = 0; k < t.count; ++k, b += t.before_step, a += t.after_step) {
      acc += t.h[k] * (kSign > 0 ? *b + *a : *b - *a);
    }
    y[m] = acc;
  }
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void TapBlock(const double* h, int tap_count, const double* x, int step, double* y) {
  using V = typename plat::LanesOf<W>::type;
  V acc[kVectorsPerBlock];
  for (int j = 0; j < kVectorsPerBlock; ++j) plat::LoadLanes<W>(acc[j], y + j * W);
  for (int k = 0; k < tap_count; ++k, x += step) {
    const double c = h[k];
    for (int j = 0; j < kVectorsPerBlock; ++j) {
      V v;
      plat::LoadLanes<W>(v, x + j * W);
      acc[j] += c * v;
    }
  }
  for (int j = 0; j < kVectorsPerBlock; ++j) plat::StoreLanes<W>(y + j * W, acc[j]);
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void TapsWith(const double* h, int tap_count, const double* x, int step, double* y,
                                            int count) {
  constexpr int kBlock = kVectorsPerBlock * static_cast<int>(W);
  int m = 0;
  for (; m + kBlock <= count; m += kBlock) TapBlock<W>(h, tap_count, x + m, step, y + m);
  for (; m < count; ++m) {
    double acc = y[m];
    const double* v = x + m;
    for (int k = 0; k < tap_count; ++k, v += step) acc += h[k] * *v;
    y[m] = acc;
  }
}

// Written as one plain loop without branches: the compiler vectorises it to
// the build's width.
[[gnu::always_inline]] inline void PhaseStepsLoop(const double* i, const double* q, int count, double* step) {
  for (int m = 1; m < count; ++m) {
    step[m] = plat::FastAtan2(q[m] * i[m - 1] - i[m] * q[m - 1], i[m] * i[m - 1] + q[m] * q[m - 1]);
  }
}

struct Build {
  void (*pair_sums)(const TapPairs&, double*, int);
  void (*pair_differences)(const TapPairs&, double*, int);
  void (*tap_sums)(const double*, int, const double*, int, double*, int);
  void (*phase_steps)(const double*, const double*, int, double*);
};

[[gnu::target("avx2,fma")]] void PairSumsAvx2(const TapPairs& t, double* y, int n) { PairsWith<4, 1>(t, y, n); }
[[gnu::target("avx2,fma")]] void PairDifferencesAvx2(const TapPairs& t, double* y, int n) {
  PairsWith<4, -1>(t, y, n);
}
[[gnu::target("avx2,fma")]] void TapSumsAvx2(const double* h, int c, const double* x, int s, double* y, int n) {
  TapsWith<4>(h, c, x, s, y, n);
}
[[gnu::target("avx2,fma")]] void PhaseStepsAvx2(const double* i, const double* q, int n, double* step) {
  PhaseStepsLoop(i, q, n, step);
}

void PairSumsBaseline(const TapPairs& t, double* y, int n) { PairsWith<2, 1>(t, y, n); }
void PairDifferencesBaseline(const TapPairs& t, double* y, int n) { PairsWith<2, -1>(t, y, n); }
void TapSumsBaseline(const double* h, int c, const double* x, int s, double* y, int n) {
  TapsWith<2>(h, c, x, s, y, n);
}
void PhaseStepsBaseline(const double* i, const double* q, int n, double* step) { PhaseStepsLoop(i, q, n, step); }

constexpr Build kAvx2Build{PairSumsAvx2, PairDifferencesAvx2, TapSumsAvx2, PhaseStepsAvx2};
constexpr Build kBaselineBuild{PairSumsBaseline, PairDifferencesBaseline, TapSumsBaseline, PhaseStepsBaseline};

plat::KernelDispatch<const Build*>& Dispatch() {
  static plat::KernelDispatch<const Build*> dispatch{{&kAvx2Build, &kBaselineBuild}};
  return dispatch;
}

const Build& Current() { return *Dispatch().Get(); }

}  // namespace

void AddPairSums(const TapPairs& taps, double* y, int count) { Current().pair_sums(taps, y, count); }

void AddPairDifferences(const TapPairs& taps, double* y, int count) { Current().pair_differences(taps, y, count); }

void AddTapSums(const double* h, int tap_count, const double* x, int step, double* y, int count) {
  Current().tap_sums(h, tap_count, x, step, y, count);
}

void PhaseSteps(const double* i, const double* q, int count, double previous_i, double previous_q, double* step,
                double* magnitude) {
  if (count <= 0) return;
  step[0] = plat::FastAtan2(q[0] * previous_i - i[0] * previous_q, i[0] * previous_i + q[0] * previous_q);
  Current().phase_steps(i, q, count, step);
  if (magnitude == nullptr) return;
  for (int m = 0; m < count; ++m) magnitude[m] = std::sqrt(i[m] * i[m] + q[m] * q[m]);
}

bool SelectDspBuild(DspBuild build) { return Dispatch().Select(build); }

}  // namespace sheave
