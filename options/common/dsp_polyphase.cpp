#include "options/common/dsp_polyphase.h"

#include <algorithm>
#include <cstring>

#include "platform/vector_lanes.h"

namespace opt {

namespace {

bool IsUsable(const Dsp_PolyphaseRef& f) {
  if (f.record == nullptr || f.taps == nullptr || f.delay == nullptr) return false;
  const Dsp_Polyphase& r = *f.record;
  return r.phases != 0 && r.decimation != 0 && r.taps_per_phase != 0 &&
         r.phases <= f.max_phases && r.taps_per_phase <= f.max_taps_per_phase &&
         r.delay_index < r.taps_per_phase && r.decimation_counter < r.decimation;
}

// The multiply-adds below act on W lanes at once; each build of the kernel
// takes the width of its processor's registers: 4 for AVX2, 2 for SSE2.
using plat::LanesOf;
using plat::LoadLanes;

// Pairwise sum of the lanes.
template <std::uint32_t W>
[[gnu::always_inline]] inline double SumLanes(const typename LanesOf<W>::type& s) {
  double lanes[W];
  std::memcpy(lanes, &s, sizeof lanes);
  double half[W / 2];
  for (std::uint32_t q = 0; q < W / 2; ++q) half[q] = lanes[q] + lanes[q + W / 2];
  for (std::uint32_t width = W / 4; width > 0; width /= 2) {
    for (std::uint32_t q = 0; q < width; ++q) half[q] += half[q + width];
  }
  return half[0];
}

// Sum of a[j] x b[j] over one contiguous run in four partial sums of W lanes,
// so that the multiply-adds stay independent; the result equals a plain sum
// to rounding.
template <std::uint32_t W>
[[gnu::always_inline]] inline double DotRun(const double* a, const double* b, std::uint32_t n) {
  using Lanes = typename LanesOf<W>::type;
  Lanes s0{}, s1{}, s2{}, s3{};
  std::uint32_t j = 0;
  for (; j + 4 * W <= n; j += 4 * W) {
    Lanes a0, a1, a2, a3, b0, b1, b2, b3;
    LoadLanes<W>(a0, a + j);
    LoadLanes<W>(a1, a + j + W);
    LoadLanes<W>(a2, a + j + 2 * W);
    LoadLanes<W>(a3, a + j + 3 * W);
    LoadLanes<W>(b0, b + j);
    LoadLanes<W>(b1, b + j + W);
    LoadLanes<W>(b2, b + j + 2 * W);
    LoadLanes<W>(b3, b + j + 3 * W);
    s0 += a0 * b0;
    s1 += a1 * b1;
    s2 += a2 * b2;
    s3 += a3 * b3;
  }
  for (; j + W <= n; j += W) {
    Lanes a0, b0;
    LoadLanes<W>(a0, a + j);
    LoadLanes<W>(b0, b + j);
    s0 += a0 * b0;
  }
  // The last n mod W products go into lanes of their own, independent of one
  // another; then the lanes are summed pairwise.
  double products[W] = {};
  for (std::uint32_t q = 0; j < n; ++j, ++q) products[q] = a[j] * b[j];
  Lanes tail;
  LoadLanes<W>(tail, products);
  return SumLanes<W>((s0 + s1) + (s2 + s3) + tail);
}

// Where one channel's run reads and writes.
struct RunArgs {
  Dsp_Polyphase* record;
  const double* taps;
  double* delay;
  double* accumulators;  // null when the run keeps no accumulators
  const double* in;
  std::uint32_t count;
  double* out;
};

// First phase whose turn comes at this input: the counter is 0 at phase p
// when (counter + p) is a multiple of M.
[[gnu::always_inline]] inline std::uint32_t FirstPhase(std::uint32_t counter, std::uint32_t m) {
  return counter == 0 ? 0 : m - counter;
}

// The counter after one input of L phases, without a division when L < M
// (the receive resamplers).
[[gnu::always_inline]] inline std::uint32_t NextCounter(std::uint32_t counter, std::uint32_t l,
                                                        std::uint32_t m) {
  if (l < m) {
    counter += l;
    return counter >= m ? counter - m : counter;
  }
  return static_cast<std::uint32_t>((counter + static_cast<std::uint64_t>(l)) % m);
}

// Filters one input on the delay line itself: stores it at the current index,
// emits the phases whose turn the decimation counter gives as sums over
// taps[j] x delay[(i + j) mod K] (newest sample at j = 0, older ones at
// rising j, read as the run from i to the end of the line and then the run
// from its start), advances the counter by L and steps the index back. Only
// the kept outputs are computed.
template <std::uint32_t W>
[[gnu::always_inline]] inline std::uint32_t FilterOnRing(const RunArgs& a, double x, double* out) {
  Dsp_Polyphase& r = *a.record;
  const std::uint32_t k = r.taps_per_phase;
  const std::uint32_t l = r.phases;
  const std::uint32_t m = r.decimation;
  const std::uint32_t i = r.delay_index;
  a.delay[i] = x;
  std::uint32_t emitted = 0;
  for (std::uint32_t p = FirstPhase(r.decimation_counter, m); p < l; p += m) {
    const double* taps = a.taps + static_cast<std::size_t>(p) * k;
    const double y = DotRun<W>(taps, a.delay + i, k - i) + DotRun<W>(taps + (k - i), a.delay, i);
    out[emitted++] = y;
    if (a.accumulators != nullptr) a.accumulators[p] = y;
  }
  r.decimation_counter = NextCounter(r.decimation_counter, l, m);
  r.delay_index = i == 0 ? k - 1 : i - 1;
  return emitted;
}

// The window run copies a stretch of input, newest first, in front of the
// K - 1 samples the delay line holds, so that each output is one contiguous
// dot product. It serves prototypes of up to kWindowTaps taps a phase; longer
// ones run on the delay line itself.
constexpr std::uint32_t kWindowSize = 2048;
constexpr std::uint32_t kWindowTaps = 1024;

// Runs inputs through the filter in stretches of up to kWindowSize - (K - 1).
// For a stretch of C inputs x[0..C), window[C - 1 - n] = x[n] and
// window[C + j] = the j-th newest sample before the stretch
// (delay[(i + 1 + j) mod K]), so the K samples ending at input n start at
// window[C - 1 - n]. Afterwards the delay line and its index hold what
// storing the inputs one by one leaves there. Inputs are copied before any
// output of their stretch is written, so in place is safe when L <= M.
template <std::uint32_t W>
[[gnu::always_inline]] inline std::uint32_t RunOnWindow(const RunArgs& a) {
  Dsp_Polyphase& r = *a.record;
  const std::uint32_t k = r.taps_per_phase;
  const std::uint32_t l = r.phases;
  const std::uint32_t m = r.decimation;
  const std::uint32_t stretch = kWindowSize - (k - 1);
  double window[kWindowSize];
  std::uint32_t produced = 0;
  for (std::uint32_t start = 0; start < a.count; start += stretch) {
    const std::uint32_t c = std::min(stretch, a.count - start);
    const std::uint32_t i = r.delay_index;
    for (std::uint32_t n = 0; n < c; ++n) window[c - 1 - n] = a.in[start + n];
    // The K - 1 older samples: delay[i + 1 .. K) and then delay[0 .. i).
    std::copy(a.delay + i + 1, a.delay + k, window + c);
    std::copy(a.delay, a.delay + i, window + c + (k - 1 - i));

    std::uint32_t counter = r.decimation_counter;
    for (std::uint32_t n = 0; n < c; ++n) {
      const double* samples = window + (c - 1 - n);
      for (std::uint32_t p = FirstPhase(counter, m); p < l; p += m) {
        const double y = DotRun<W>(a.taps + static_cast<std::size_t>(p) * k, samples, k);
        a.out[produced++] = y;
        if (a.accumulators != nullptr) a.accumulators[p] = y;
      }
      counter = NextCounter(counter, l, m);
    }
    r.decimation_counter = counter;

    // Input n of the stretch went to slot (i - n) mod K; only the last K
    // inputs survive there.
    for (std::uint32_t n = c > k ? c - k : 0; n < c; ++n) {
      a.delay[(i + k - n % k) % k] = window[c - 1 - n];
    }
    r.delay_index = (i + k - c % k) % k;
  }
  return produced;
}

// One channel's run with W lanes.
template <std::uint32_t W>
[[gnu::always_inline]] inline std::uint32_t RunChannelWith(const RunArgs& a) {
  if (a.record->taps_per_phase <= kWindowTaps) return RunOnWindow<W>(a);
  std::uint32_t produced = 0;
  for (std::uint32_t n = 0; n < a.count; ++n) {
    const double x = a.in[n];  // read before any output of this input is written
    produced += FilterOnRing<W>(a, x, a.out + produced);
  }
  return produced;
}

// The builds of the run. The program is built for any x86-64; each build
// here is compiled for its own instruction set and chosen at run time. The
// builds may differ in the last bits (AVX2 fuses multiply and add). AVX-512
// gains nothing over AVX2 here: the unaligned loads bound both.
using RunFn = std::uint32_t (*)(const RunArgs&);

[[gnu::target("avx2,fma")]] std::uint32_t RunAvx2(const RunArgs& a) { return RunChannelWith<4>(a); }
std::uint32_t RunBaseline(const RunArgs& a) { return RunChannelWith<2>(a); }

plat::KernelDispatch<RunFn>& Dispatch() {
  static plat::KernelDispatch<RunFn> dispatch{{RunAvx2, RunBaseline}};
  return dispatch;
}

std::uint32_t RunChannel(const RunArgs& a) {
  return Dispatch().Get()(a);
}

}  // namespace

bool Dsp_FirInit(Dsp_PolyphaseRef f, std::uint32_t phases, const double* prototype,
                 std::uint32_t prototype_length, std::uint32_t decimation) {
  if (f.record == nullptr || f.taps == nullptr || f.delay == nullptr ||
      f.accumulators == nullptr || prototype == nullptr) {
    return false;
  }
  if (phases == 0 || decimation == 0 || prototype_length == 0) return false;
  const std::uint32_t k = Dsp_TapsPerPhase(prototype_length, phases);
  if (phases > f.max_phases || k > f.max_taps_per_phase) return false;

  Dsp_Polyphase& r = *f.record;
  r = Dsp_Polyphase{};
  r.taps_per_phase = k;
  r.phases = phases;
  r.decimation = decimation;
  r.prototype_length = prototype_length;
  std::fill_n(f.accumulators, phases, 0.0);
  std::fill_n(f.delay, k, 0.0);
  for (std::uint32_t p = 0; p < phases; ++p) {
    for (std::uint32_t j = 0; j < k; ++j) {
      const std::uint64_t source = static_cast<std::uint64_t>(j) * phases + p;
      f.taps[static_cast<std::size_t>(p) * k + j] = source < prototype_length ? prototype[source] : 0.0;
    }
  }
  return true;
}

std::uint32_t Dsp_OutputCount(const Dsp_Polyphase& f, std::uint32_t count) {
  if (f.decimation == 0) return 0;
  // Outputs are the positions t in [c, c + count x L) with t a multiple of M,
  // where c is the present counter.
  const std::uint64_t c = f.decimation_counter;
  const std::uint64_t end = c + static_cast<std::uint64_t>(count) * f.phases;
  const std::uint64_t m = f.decimation;
  const std::uint64_t first = (c + m - 1) / m;
  const std::uint64_t last = (end + m - 1) / m;
  return static_cast<std::uint32_t>(last - first);
}

std::uint32_t Dsp_FirRun(Dsp_PolyphaseRef f, const double* in, std::uint32_t count, double* out,
                         std::uint32_t out_capacity) {
  if (in == nullptr || out == nullptr || f.accumulators == nullptr || !IsUsable(f)) return 0;
  if (Dsp_OutputCount(*f.record, count) > out_capacity) return 0;
  return RunChannel({f.record, f.taps, f.delay, f.accumulators, in, count, out});
}

std::uint32_t Dsp_Resample(Dsp_PolyphaseRef a, Dsp_PolyphaseRef b, const double* inA,
                           const double* inB, std::uint32_t count, double* outA, double* outB) {
  if (inA == nullptr || inB == nullptr || outA == nullptr || outB == nullptr) return 0;
  if (!IsUsable(a) || !IsUsable(b)) return 0;
  RunChannel({b.record, b.taps, b.delay, nullptr, inB, count, outB});
  return RunChannel({a.record, a.taps, a.delay, nullptr, inA, count, outA});
}

bool Dsp_SelectKernel(Dsp_Kernel kernel) { return Dispatch().Select(kernel); }

}  // namespace opt
