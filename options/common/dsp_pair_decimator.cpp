#include "options/common/dsp_pair_decimator.h"

#include <algorithm>
#include <cstring>

#include "platform/vector_lanes.h"

namespace opt {

namespace {

using plat::LanesOf;
using plat::LoadLanes;

// Outputs of one phase that each loaded tap vector serves in each of C
// channels: eight sums in flight, enough to hide the multiply-add latency.
template <std::uint32_t C>
constexpr std::uint32_t kGroup = 8 / C;

// Samples of a channel's window: a stretch of input, newest first, followed
// by the K - 1 older samples of the delay line.
constexpr std::uint32_t kWindowSize = 2048;
constexpr std::uint32_t kMaxTapsPerPhase = kWindowSize / 2;

// One channel's part of a run.
struct Channel {
  Dsp_Polyphase* record;
  double* delay;
  const double* in;
  double* out;
};

// One run's filter and what it keeps.
struct PairRun {
  const double* taps;
  Channel a;
  Channel b;
  std::uint32_t count;
  Dsp_OutputPick* pick;
};

template <std::uint32_t W>
[[gnu::always_inline]] inline double SumLanes(const typename LanesOf<W>::type& s) {
  double lanes[W];
  std::memcpy(lanes, &s, sizeof lanes);
  for (std::uint32_t width = W / 2; width > 0; width /= 2) {
    for (std::uint32_t q = 0; q < width; ++q) lanes[q] += lanes[q + width];
  }
  return lanes[0];
}

// R outputs of each of C channels with one phase's K taps: ya[r] is the sum
// over j of taps[j] x a[r][j], yb[r] likewise over b[r] (C = 2 only). The
// last K mod W products are added one by one to the sum of the lanes (a
// vector put together from single values would wait for their stores).
template <std::uint32_t W, std::uint32_t R, std::uint32_t C>
[[gnu::always_inline]] inline void DotGroup(const double* taps, std::uint32_t k, const double* const* a,
                                            const double* const* b, double* ya, double* yb) {
  using Lanes = typename LanesOf<W>::type;
  Lanes sa[R] = {};
  Lanes sb[R] = {};
  std::uint32_t j = 0;
  for (; j + W <= k; j += W) {
    Lanes t;
    LoadLanes<W>(t, taps + j);
    for (std::uint32_t r = 0; r < R; ++r) {
      Lanes x;
      LoadLanes<W>(x, a[r] + j);
      sa[r] += t * x;
      if constexpr (C == 2) {
        LoadLanes<W>(x, b[r] + j);
        sb[r] += t * x;
      }
    }
  }
  for (std::uint32_t r = 0; r < R; ++r) {
    double ya_r = SumLanes<W>(sa[r]);
    for (std::uint32_t jj = j; jj < k; ++jj) ya_r += taps[jj] * a[r][jj];
    ya[r] = ya_r;
    if constexpr (C == 2) {
      double yb_r = SumLanes<W>(sb[r]);
      for (std::uint32_t jj = j; jj < k; ++jj) yb_r += taps[jj] * b[r][jj];
      yb[r] = yb_r;
    }
  }
}

// Copies a stretch of c inputs newest first into `window`, followed by the
// K - 1 samples the delay line holds, newest first.
void FillWindow(const Channel& ch, std::uint32_t start, std::uint32_t c, double* window) {
  const std::uint32_t k = ch.record->taps_per_phase;
  const std::uint32_t i = ch.record->delay_index;
  for (std::uint32_t n = 0; n < c; ++n) window[c - 1 - n] = ch.in[start + n];
  std::copy(ch.delay + i + 1, ch.delay + k, window + c);
  std::copy(ch.delay, ch.delay + i, window + c + (k - 1 - i));
}

// Leaves in the delay line and its index what storing the stretch's inputs
// one by one leaves there: input n went to slot (i - n) mod K, and only the
// last K survive.
void StoreHistory(const Channel& ch, std::uint32_t c, const double* window) {
  const std::uint32_t k = ch.record->taps_per_phase;
  const std::uint32_t i = ch.record->delay_index;
  for (std::uint32_t n = c > k ? c - k : 0; n < c; ++n) ch.delay[(i + k - n % k) % k] = window[c - 1 - n];
  ch.record->delay_index = (i + k - c % k) % k;
}

// C channels (a, and b when C = 2) over `count` inputs; the records agree in
// L, M, K and counter.
template <std::uint32_t W, std::uint32_t C>
[[gnu::always_inline]] inline std::uint32_t RunWith(const PairRun& run) {
  constexpr std::uint32_t kRun = kGroup<C>;
  const double* taps = run.taps;
  const Channel& a = run.a;
  const Channel& b = run.b;
  const std::uint32_t count = run.count;
  Dsp_OutputPick& pick = *run.pick;
  const std::uint32_t k = a.record->taps_per_phase;
  const std::uint32_t l = a.record->phases;
  const std::uint32_t m = a.record->decimation;
  const std::uint32_t stretch = kWindowSize - (k - 1);
  double window_a[kWindowSize];
  double window_b[kWindowSize];
  std::uint32_t offsets[kWindowSize];  // of each output's newest sample in the windows
  std::uint32_t phases[kWindowSize];
  std::uint32_t produced = 0;
  for (std::uint32_t start = 0; start < count; start += stretch) {
    const std::uint32_t c = std::min(stretch, count - start);
    FillWindow(a, start, c, window_a);
    if constexpr (C == 2) FillWindow(b, start, c, window_b);

    // The kept outputs of this stretch in order: input n gives phase p
    // when the counter is 0 at p (at most one phase an input, as L <= M).
    std::uint32_t counter = a.record->decimation_counter;
    std::uint32_t outputs = 0;
    for (std::uint32_t n = 0; n < c; ++n) {
      const std::uint32_t p = counter == 0 ? 0 : m - counter;
      if (p < l) {
        if (pick.skip == 0) {
          offsets[outputs] = c - 1 - n;
          phases[outputs] = p;
          ++outputs;
          pick.skip = pick.every - 1;
        } else {
          --pick.skip;
        }
      }
      counter += l;
      if (counter >= m) counter -= m;
    }

    // Kept outputs t and t + L lie L x every outputs apart, so they take
    // one phase at inputs M x every apart: groups of kGroup x L outputs run
    // phase by phase, kRun outputs at once.
    double* out_a = a.out + produced;
    double* out_b = b.out + produced;
    std::uint32_t t = 0;
    for (; t + kRun * l <= outputs; t += kRun * l) {
      for (std::uint32_t i = 0; i < l; ++i) {
        const std::uint32_t first = t + i;
        const double* pa[kRun];
        const double* pb[kRun];
        double ya[kRun];
        double yb[kRun];
        for (std::uint32_t r = 0; r < kRun; ++r) {
          pa[r] = window_a + offsets[first + r * l];
          pb[r] = window_b + offsets[first + r * l];
        }
        DotGroup<W, kRun, C>(taps + static_cast<std::size_t>(phases[first]) * k, k, pa, pb, ya, yb);
        for (std::uint32_t r = 0; r < kRun; ++r) {
          out_a[first + r * l] = ya[r];
          if constexpr (C == 2) out_b[first + r * l] = yb[r];
        }
      }
    }
    for (; t < outputs; ++t) {
      const double* pa = window_a + offsets[t];
      const double* pb = window_b + offsets[t];
      double yb;
      DotGroup<W, 1, C>(taps + static_cast<std::size_t>(phases[t]) * k, k, &pa, &pb, out_a + t, &yb);
      if constexpr (C == 2) out_b[t] = yb;
    }
    produced += outputs;

    a.record->decimation_counter = counter;
    StoreHistory(a, c, window_a);
    if constexpr (C == 2) {
      b.record->decimation_counter = counter;
      StoreHistory(b, c, window_b);
    }
  }
  return produced;
}

using PairFn = std::uint32_t (*)(const PairRun&);

[[gnu::target("avx2,fma")]] std::uint32_t RunPairAvx2(const PairRun& run) { return RunWith<4, 2>(run); }
std::uint32_t RunPairBaseline(const PairRun& run) { return RunWith<2, 2>(run); }
[[gnu::target("avx2,fma")]] std::uint32_t RunOneAvx2(const PairRun& run) { return RunWith<4, 1>(run); }
std::uint32_t RunOneBaseline(const PairRun& run) { return RunWith<2, 1>(run); }

// The builds of C channels; none for AVX-512, where the unaligned loads
// bound the run as they bound AVX2's.
constexpr plat::KernelBuilds<PairFn> kPairBuilds{RunPairAvx2, RunPairBaseline};
constexpr plat::KernelBuilds<PairFn> kOneBuilds{RunOneAvx2, RunOneBaseline};

bool IsSetUp(const Dsp_PolyphaseRef& f) {
  if (f.record == nullptr || f.taps == nullptr || f.delay == nullptr) return false;
  const Dsp_Polyphase& r = *f.record;
  return r.phases != 0 && r.decimation != 0 && r.taps_per_phase != 0 && r.phases <= f.max_phases &&
         r.taps_per_phase <= f.max_taps_per_phase && r.delay_index < r.taps_per_phase &&
         r.decimation_counter < r.decimation;
}

std::uint32_t RunPair(PairFn run, Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA, const double* inB,
                      std::uint32_t count, double* outA, double* outB, Dsp_OutputPick* pick) {
  if (run == nullptr || inA == nullptr || inB == nullptr || outA == nullptr || outB == nullptr) return 0;
  if (!IsSetUp(a) || !IsSetUp(b)) return 0;
  const Dsp_Polyphase& ra = *a.record;
  const Dsp_Polyphase& rb = *b.record;
  if (ra.phases != rb.phases || ra.decimation != rb.decimation || ra.taps_per_phase != rb.taps_per_phase ||
      ra.decimation_counter != rb.decimation_counter) {
    return 0;
  }
  if (ra.phases > ra.decimation || ra.taps_per_phase > kMaxTapsPerPhase) return 0;
  Dsp_OutputPick all;
  if (pick == nullptr) pick = &all;
  if (pick->every == 0 || pick->skip >= pick->every) return 0;
  return run({a.taps, {a.record, a.delay, inA, outA}, {b.record, b.delay, inB, outB}, count, pick});
}

}  // namespace

std::uint32_t Dsp_ResamplePair(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA, const double* inB,
                               std::uint32_t count, double* outA, double* outB, Dsp_OutputPick* pick) {
  static const PairFn widest = kPairBuilds.Widest();
  return RunPair(widest, a, b, inA, inB, count, outA, outB, pick);
}

std::uint32_t Dsp_ResamplePairOn(Dsp_Kernel kernel, Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA,
                                 const double* inB, std::uint32_t count, double* outA, double* outB,
                                 Dsp_OutputPick* pick) {
  return RunPair(kPairBuilds.For(kernel), a, b, inA, inB, count, outA, outB, pick);
}

std::uint32_t Dsp_ResampleOne(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out) {
  static const PairFn widest = kOneBuilds.Widest();
  return RunPair(widest, f, f, in, in, count, out, out, nullptr);
}

std::uint32_t Dsp_ResampleOneOn(Dsp_Kernel kernel, Dsp_PolyphaseRef f, const double* in, std::uint32_t count,
                                double* out) {
  return RunPair(kOneBuilds.For(kernel), f, f, in, in, count, out, out, nullptr);
}

}  // namespace opt
