#include "options/common/dsp_pair_decimator.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/vector_lanes.h"

namespace opt {

namespace {

using plat::LoadVec;
using plat::SumLanes;
using plat::VecOf;

// Outputs of one phase that each loaded tap vector serves in each of C
// channels: eight sums in flight, enough to hide the multiply-add latency.
template <std::uint32_t C>
constexpr std::uint32_t kGroup = 8 / C;

// Samples of a channel's window: a stretch of input, newest first, followed
// by the K - 1 older samples of the delay line.
constexpr std::uint32_t kWindowSize = 2048;
constexpr std::uint32_t kMaxTapsPerPhase = kWindowSize / 2;

// Most taps (L x K, K rounded up to whole vectors) of a single-precision
// run, copied into single precision for each run.
constexpr std::uint32_t kMaxSingleTaps = 4096;
constexpr std::uint32_t kSingleLanes = 16;

// One channel's part of a run.
struct Channel {
  Dsp_Polyphase* record;
  double* delay;
  const double* in;
  double* out;
};

// One run's filter (taps in the run's precision T, phase p's at
// taps + p x stride, zeros after the K-th) and what it keeps.
template <class T>
struct PairRun {
  const T* taps;
  std::uint32_t stride;  // K, or K rounded up to whole vectors
  Channel a;
  Channel b;
  std::uint32_t count;
  Dsp_OutputPick* pick;
};

// R outputs of each of C channels with one phase's K taps: ya[r] is the sum
// over j of taps[j] x a[r][j], yb[r] likewise over b[r] (C = 2 only). The
// last K mod W products are added one by one to the sum of the lanes (a
// vector put together from single values would wait for their stores).
template <class T, std::uint32_t W, std::uint32_t R, std::uint32_t C>
[[gnu::always_inline]] inline void DotGroup(const T* taps, std::uint32_t k, const T* const* a, const T* const* b,
                                            double* ya, double* yb) {
  using Lanes = typename VecOf<T, W>::type;
  Lanes sa[R];
  Lanes sb[R];
#pragma GCC unroll 8
  for (std::uint32_t r = 0; r < R; ++r) sa[r] = sb[r] = Lanes{};
  std::uint32_t j = 0;
  for (; j + W <= k; j += W) {
    Lanes t;
    LoadVec<T, W>(t, taps + j);
    for (std::uint32_t r = 0; r < R; ++r) {
      Lanes x;
      LoadVec<T, W>(x, a[r] + j);
      sa[r] += t * x;
      if constexpr (C == 2) {
        LoadVec<T, W>(x, b[r] + j);
        sb[r] += t * x;
      }
    }
  }
#pragma GCC unroll 8
  for (std::uint32_t r = 0; r < R; ++r) {
    T ya_r = SumLanes<T, W>(sa[r]);
    for (std::uint32_t jj = j; jj < k; ++jj) ya_r += taps[jj] * a[r][jj];
    ya[r] = ya_r;
    if constexpr (C == 2) {
      T yb_r = SumLanes<T, W>(sb[r]);
      for (std::uint32_t jj = j; jj < k; ++jj) yb_r += taps[jj] * b[r][jj];
      yb[r] = yb_r;
    }
  }
}

// Copies a stretch of c inputs newest first into `window`, followed by the
// K - 1 samples the delay line holds, newest first.
template <class T>
[[gnu::always_inline]] inline void FillWindow(const Channel& ch, std::uint32_t start, std::uint32_t c, T* window) {
  const std::uint32_t k = ch.record->taps_per_phase;
  const std::uint32_t i = ch.record->delay_index;
  std::uint32_t n = 0;
  if constexpr (std::is_same_v<T, float>) {
    // Four at a time: converted in one step, their order reversed.
    using Doubles = typename VecOf<double, 4>::type;
    using Floats = typename VecOf<float, 4>::type;
    for (; n + 4 <= c; n += 4) {
      Doubles d;
      std::memcpy(&d, ch.in + start + n, sizeof d);
      const Floats f = __builtin_convertvector(d, Floats);
      const Floats reversed = __builtin_shufflevector(f, f, 3, 2, 1, 0);
      std::memcpy(window + c - 4 - n, &reversed, sizeof reversed);
    }
  }
  for (; n < c; ++n) window[c - 1 - n] = static_cast<T>(ch.in[start + n]);
  std::copy(ch.delay + i + 1, ch.delay + k, window + c);
  std::copy(ch.delay, ch.delay + i, window + c + (k - 1 - i));
}

// Leaves in the delay line and its index what storing the stretch's inputs
// one by one leaves there: input n went to slot (i - n) mod K, and only the
// last K survive.
// The slot steps down by one an input, wrapping at 0, so that only the
// first takes a division.
template <class T>
[[gnu::always_inline]] inline void StoreHistory(const Channel& ch, std::uint32_t c, const T* window) {
  const std::uint32_t k = ch.record->taps_per_phase;
  const std::uint32_t i = ch.record->delay_index;
  const std::uint32_t first = c > k ? c - k : 0;
  std::uint32_t slot = (i + k - first % k) % k;
  for (std::uint32_t n = first; n < c; ++n) {
    ch.delay[slot] = window[c - 1 - n];
    slot = slot == 0 ? k - 1 : slot - 1;
  }
  ch.record->delay_index = (i + k - c % k) % k;
}

// C channels (a, and b when C = 2) over `count` inputs in precision T; the
// records agree in L, M, K and counter.
template <class T, std::uint32_t W, std::uint32_t C>
[[gnu::always_inline]] inline std::uint32_t RunWith(const PairRun<T>& run) {
  constexpr std::uint32_t kRun = kGroup<C>;
  const T* taps = run.taps;
  const std::uint32_t kp = run.stride;
  const Channel& a = run.a;
  const Channel& b = run.b;
  const std::uint32_t count = run.count;
  Dsp_OutputPick& pick = *run.pick;
  const std::uint32_t k = a.record->taps_per_phase;
  const std::uint32_t l = a.record->phases;
  const std::uint32_t m = a.record->decimation;
  const std::uint32_t stretch = kWindowSize - (kp - 1);
  T window_a[kWindowSize];
  T window_b[kWindowSize];

  std::uint32_t offsets[kWindowSize];  // of each output's newest sample in the windows
  std::uint32_t phases[kWindowSize];
  std::uint32_t produced = 0;
  for (std::uint32_t start = 0; start < count; start += stretch) {
    const std::uint32_t c = std::min(stretch, count - start);
    FillWindow(a, start, c, window_a);
    if constexpr (C == 2) FillWindow(b, start, c, window_b);
    // The padded taps read kp - k samples past the oldest one a window holds.
    std::fill(window_a + c + k - 1, window_a + c + kp - 1, T{});
    if constexpr (C == 2) std::fill(window_b + c + k - 1, window_b + c + kp - 1, T{});

    // The kept outputs of this stretch in order: input n gives phase p
    // when the counter is 0 at p (at most one phase an input, as L <= M).
    std::uint32_t counter = a.record->decimation_counter;
    std::uint32_t outputs = 0;
    std::uint32_t skip = pick.skip;
    const std::uint32_t every = pick.every;
    for (std::uint32_t n = 0; n < c; ++n) {
      const std::uint32_t p = counter == 0 ? 0 : m - counter;
      if (p < l) {
        if (skip == 0) {
          offsets[outputs] = c - 1 - n;
          phases[outputs] = p;
          ++outputs;
          skip = every - 1;
        } else {
          --skip;
        }
      }
      counter += l;
      if (counter >= m) counter -= m;
    }
    pick.skip = skip;

    // Kept outputs t and t + L lie L x every outputs apart, so they take
    // one phase at inputs M x every apart: groups of kGroup x L outputs run
    // phase by phase, kRun outputs at once.
    double* out_a = a.out + produced;
    double* out_b = b.out + produced;
    std::uint32_t t = 0;
    for (; t + kRun * l <= outputs; t += kRun * l) {
      for (std::uint32_t i = 0; i < l; ++i) {
        const std::uint32_t first = t + i;
        const T* pa[kRun];
        const T* pb[kRun];
        double ya[kRun];
        double yb[kRun];
        for (std::uint32_t r = 0; r < kRun; ++r) {
          pa[r] = window_a + offsets[first + r * l];
          pb[r] = window_b + offsets[first + r * l];
        }
        DotGroup<T, W, kRun, C>(taps + static_cast<std::size_t>(phases[first]) * kp, kp, pa, pb, ya, yb);
        for (std::uint32_t r = 0; r < kRun; ++r) {
          out_a[first + r * l] = ya[r];
          if constexpr (C == 2) out_b[first + r * l] = yb[r];
        }
      }
    }
    for (; t < outputs; ++t) {
      const T* pa = window_a + offsets[t];
      const T* pb = window_b + offsets[t];
      double yb;
      DotGroup<T, W, 1, C>(taps + static_cast<std::size_t>(phases[t]) * kp, kp, &pa, &pb, out_a + t, &yb);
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

template <class T>
using PairFn = std::uint32_t (*)(const PairRun<T>&);

// The builds, each with the vectors of its processor: 64 bytes for
// AVX-512, 32 for AVX2, 16 for the baseline; double and single precision
// alike.
template <class T, std::uint32_t C>
[[gnu::target("avx512f")]] std::uint32_t RunAvx512(const PairRun<T>& run) {
  return RunWith<T, 64 / sizeof(T), C>(run);
}
template <class T, std::uint32_t C>
[[gnu::target("avx2,fma")]] std::uint32_t RunAvx2(const PairRun<T>& run) {
  return RunWith<T, 32 / sizeof(T), C>(run);
}
template <class T, std::uint32_t C>
std::uint32_t RunBaseline(const PairRun<T>& run) {
  return RunWith<T, 16 / sizeof(T), C>(run);
}

// The builds of C channels.
template <class T, std::uint32_t C>
constexpr plat::KernelBuilds<PairFn<T>> kBuilds{RunAvx2<T, C>, RunBaseline<T, C>, RunAvx512<T, C>};

bool IsSetUp(const Dsp_PolyphaseRef& f) {
  if (f.record == nullptr || f.taps == nullptr || f.delay == nullptr) return false;
  const Dsp_Polyphase& r = *f.record;
  return r.phases != 0 && r.decimation != 0 && r.taps_per_phase != 0 && r.phases <= f.max_phases &&
         r.taps_per_phase <= f.max_taps_per_phase && r.delay_index < r.taps_per_phase &&
         r.decimation_counter < r.decimation;
}

template <class T>
std::uint32_t RunPair(PairFn<T> run, Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA,
                      const double* inB, std::uint32_t count, double* outA, double* outB, Dsp_OutputPick* pick) {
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
  const Channel ca{a.record, a.delay, inA, outA};
  const Channel cb{b.record, b.delay, inB, outB};
  if constexpr (std::is_same_v<T, double>) {
    return run({a.taps, ra.taps_per_phase, ca, cb, count, pick});
  } else {
    // Each phase's taps padded with zeros to whole vectors of the widest
    // build (whichever build runs), so that no sum ends in single products.
    const std::uint32_t k = ra.taps_per_phase;
    const std::uint32_t stride = (k + kSingleLanes - 1) / kSingleLanes * kSingleLanes;
    if (ra.phases * stride > kMaxSingleTaps) return 0;
    T single[kMaxSingleTaps];
    for (std::uint32_t p = 0; p < ra.phases; ++p) {
      for (std::uint32_t j = 0; j < stride; ++j) {
        single[p * stride + j] = j < k ? static_cast<T>(a.taps[static_cast<std::size_t>(p) * k + j]) : T{};
      }
    }
    return run({single, stride, ca, cb, count, pick});
  }
}

template <class T, std::uint32_t C>
PairFn<T> Widest() {
  static const PairFn<T> widest = kBuilds<T, C>.Widest();
  return widest;
}

}  // namespace

std::uint32_t Dsp_ResamplePair(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA, const double* inB,
                               std::uint32_t count, double* outA, double* outB, Dsp_OutputPick* pick) {
  return RunPair(Widest<double, 2>(), a, b, inA, inB, count, outA, outB, pick);
}

std::uint32_t Dsp_ResamplePairOn(Dsp_Kernel kernel, Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA,
                                 const double* inB, std::uint32_t count, double* outA, double* outB,
                                 Dsp_OutputPick* pick) {
  return RunPair(kBuilds<double, 2>.For(kernel), a, b, inA, inB, count, outA, outB, pick);
}

std::uint32_t Dsp_ResampleOne(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out) {
  return RunPair(Widest<double, 1>(), f, f, in, in, count, out, out, nullptr);
}

std::uint32_t Dsp_ResampleOneOn(Dsp_Kernel kernel, Dsp_PolyphaseRef f, const double* in, std::uint32_t count,
                                double* out) {
  return RunPair(kBuilds<double, 1>.For(kernel), f, f, in, in, count, out, out, nullptr);
}

std::uint32_t Dsp_ResamplePairSingle(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA, const double* inB,
                                     std::uint32_t count, double* outA, double* outB, Dsp_OutputPick* pick) {
  return RunPair(Widest<float, 2>(), a, b, inA, inB, count, outA, outB, pick);
}

std::uint32_t Dsp_ResamplePairSingleOn(Dsp_Kernel kernel, Dsp_PolyphaseRef a, Dsp_PolyphaseRef b,
                                       const double* inA, const double* inB, std::uint32_t count, double* outA,
                                       double* outB, Dsp_OutputPick* pick) {
  return RunPair(kBuilds<float, 2>.For(kernel), a, b, inA, inB, count, outA, outB, pick);
}

std::uint32_t Dsp_ResampleOneSingle(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out) {
  return RunPair(Widest<float, 1>(), f, f, in, in, count, out, out, nullptr);
}

std::uint32_t Dsp_ResampleOneSingleOn(Dsp_Kernel kernel, Dsp_PolyphaseRef f, const double* in,
                                      std::uint32_t count, double* out) {
  return RunPair(kBuilds<float, 1>.For(kernel), f, f, in, in, count, out, out, nullptr);
}

}  // namespace opt
