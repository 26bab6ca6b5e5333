#include "platform/sample_kernels.h"

#include <cmath>
#include <utility>

#include "platform/vector_lanes.h"

namespace plat {

namespace {

template <std::uint32_t W>
using Floats = typename VecOf<float, W>::type;

// `to` takes v with lane l exchanged for lane l ^ D, the lanes turned in
// the register by a constant shuffle. (Vectors pass by reference: a helper
// returning one would change the calling convention between builds.)
template <std::uint32_t W, std::uint32_t D, std::uint32_t... L>
[[gnu::always_inline]] inline void ExchangeLanes(const Floats<W>& v, Floats<W>& to,
                                                 std::integer_sequence<std::uint32_t, L...>) {
#if defined(__clang__)
  to = __builtin_shufflevector(v, v, static_cast<int>(L ^ D)...);
#else
  using Index = typename VecOf<int, W>::type;
  to = __builtin_shuffle(v, Index{static_cast<int>(L ^ D)...});
#endif
}
template <std::uint32_t W, std::uint32_t D>
[[gnu::always_inline]] inline void Exchange(const Floats<W>& v, Floats<W>& to) {
  ExchangeLanes<W, D>(v, to, std::make_integer_sequence<std::uint32_t, W>{});
}

// s[l] += s[l ^ D] for D = W / 2, W / 4, ... down to C.
template <std::uint32_t W, std::uint32_t D, std::uint32_t C>
[[gnu::always_inline]] inline void FoldLanes(Floats<W>& s) {
  if constexpr (D >= C && D > 0) {
    Floats<W> turned;
    Exchange<W, D>(s, turned);
    s += turned;
    FoldLanes<W, D / 2, C>(s);
  }
}

// ---- outputs in lanes ------------------------------------------------------

// G vectors of W outputs from y on: one chain of sums per vector.
template <std::uint32_t W, std::uint32_t G>
[[gnu::always_inline]] inline void FirLanesGroup(const float* h, std::uint32_t taps, std::uint32_t spacing,
                                                 const float* x, float* y) {
  Floats<W> s[G];
  for (std::uint32_t g = 0; g < G; ++g) s[g] = Floats<W>{};
  for (std::uint32_t j = 0; j < taps; ++j) {
    const float t = h[j];
    const float* xj = x + static_cast<std::size_t>(j) * spacing;
    for (std::uint32_t g = 0; g < G; ++g) {
      Floats<W> a;
      LoadVec<float, W>(a, xj + g * W);
      s[g] += t * a;
    }
  }
  for (std::uint32_t g = 0; g < G; ++g) StoreVec<float, W>(y + g * W, s[g]);
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void FirLanesWith(const float* h, std::uint32_t taps, std::uint32_t spacing,
                                                const float* x, float* y, std::uint32_t count) {
  std::uint32_t f = 0;
  for (; f + 4 * W <= count; f += 4 * W) FirLanesGroup<W, 4>(h, taps, spacing, x + f, y + f);
  for (; f + W <= count; f += W) FirLanesGroup<W, 1>(h, taps, spacing, x + f, y + f);
  for (; f < count; ++f) FirLanesGroup<1, 1>(h, taps, spacing, x + f, y + f);
}

// ---- dot products of whole blocks -----------------------------------------

// The sixteen lanes of a block, held in 16 / W vectors, added pairwise down
// to one lane a channel: lane l takes l + 8, l + 4, ... while the distance
// is at least the number of channels C.
template <std::uint32_t W, std::uint32_t C>
[[gnu::always_inline]] inline void ReduceBlock(Floats<W>* v, float* out) {
  constexpr std::uint32_t kVectors = kDotBlock / W;
  for (std::uint32_t n = kVectors; n > 1; n /= 2) {
    for (std::uint32_t q = 0; q < n / 2; ++q) v[q] += v[q + n / 2];
  }
  Floats<W> s = v[0];
  FoldLanes<W, W / 2, C>(s);
  for (std::uint32_t c = 0; c < C; ++c) out[c] = s[c];
}

// R jobs that share their taps, each with its sixteen lanes in vectors of W.
template <std::uint32_t W, std::uint32_t R>
[[gnu::always_inline]] inline void DotGroup(const float* taps, std::uint32_t length, const float* x,
                                            const DotJob* jobs, std::uint32_t channels, float* out) {
  constexpr std::uint32_t kVectors = kDotBlock / W;
  Floats<W> s[R][kVectors];
  for (std::uint32_t r = 0; r < R; ++r) {
    for (Floats<W>& v : s[r]) v = Floats<W>{};
  }
  const float* t = taps + jobs[0].taps;
  const float* xr[R];
  for (std::uint32_t r = 0; r < R; ++r) xr[r] = x + jobs[r].x;
  for (std::uint32_t j = 0; j < length; j += kDotBlock) {
    for (std::uint32_t q = 0; q < kVectors; ++q) {
      Floats<W> tv;
      LoadVec<float, W>(tv, t + j + q * W);
      for (std::uint32_t r = 0; r < R; ++r) {
        Floats<W> a;
        LoadVec<float, W>(a, xr[r] + j + q * W);
        s[r][q] += tv * a;
      }
    }
  }
  for (std::uint32_t r = 0; r < R; ++r) {
    if (channels == 2) {
      ReduceBlock<W, 2>(s[r], out + 2 * static_cast<std::size_t>(jobs[r].out));
    } else {
      ReduceBlock<W, 1>(s[r], out + jobs[r].out);
    }
  }
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void DotProductsWith(const float* taps, std::uint32_t length, const float* x,
                                                   const DotJob* jobs, std::uint32_t count, std::uint32_t channels,
                                                   float* out) {
  // Eight chains of sums in flight whatever the width.
  constexpr std::uint32_t kShare = W / 2;
  std::uint32_t i = 0;
  while (i < count) {
    bool shared = i + kShare <= count;
    for (std::uint32_t r = 1; shared && r < kShare; ++r) shared = jobs[i + r].taps == jobs[i].taps;
    if (shared) {
      DotGroup<W, kShare>(taps, length, x, jobs + i, channels, out);
      i += kShare;
    } else {
      DotGroup<W, 1>(taps, length, x, jobs + i, channels, out);
      ++i;
    }
  }
}

// ---- correlation -------------------------------------------------------

template <std::uint32_t W, std::uint32_t G>
[[gnu::always_inline]] inline void CorrelateRealGroup(const float* pattern, std::uint32_t length,
                                                      std::uint32_t spacing, const float* x, float* sum,
                                                      float* energy) {
  Floats<W> s[G], e[G];
  for (std::uint32_t g = 0; g < G; ++g) s[g] = e[g] = Floats<W>{};
  for (std::uint32_t k = 0; k < length; ++k) {
    const float r = pattern[k];
    const float* xk = x + static_cast<std::size_t>(k) * spacing;
    for (std::uint32_t g = 0; g < G; ++g) {
      Floats<W> a;
      LoadVec<float, W>(a, xk + g * W);
      e[g] += a * a;
      s[g] += r * a;
    }
  }
  for (std::uint32_t g = 0; g < G; ++g) {
    StoreVec<float, W>(sum + g * W, s[g]);
    StoreVec<float, W>(energy + g * W, e[g]);
  }
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void CorrelateRealWith(const float* pattern, std::uint32_t length,
                                                     std::uint32_t spacing, const float* x, std::uint32_t count,
                                                     float* sum, float* energy) {
  std::uint32_t p = 0;
  for (; p + 4 * W <= count; p += 4 * W) CorrelateRealGroup<W, 4>(pattern, length, spacing, x + p, sum + p, energy + p);
  for (; p + W <= count; p += W) CorrelateRealGroup<W, 1>(pattern, length, spacing, x + p, sum + p, energy + p);
  for (; p < count; ++p) CorrelateRealGroup<1, 1>(pattern, length, spacing, x + p, sum + p, energy + p);
}

// G vectors of W / 2 positions, each position's I and Q in a lane pair.
template <std::uint32_t W, std::uint32_t G>
[[gnu::always_inline]] inline void CorrelateComplexGroup(const float* pattern, std::uint32_t length,
                                                         std::uint32_t spacing, const float* x, float* sum,
                                                         float* energy) {
  Floats<W> s[G], e[G];
  for (std::uint32_t g = 0; g < G; ++g) s[g] = e[g] = Floats<W>{};
  Floats<W> alternate;  // +1 on I lanes, -1 on Q lanes
  for (std::uint32_t l = 0; l < W; ++l) alternate[l] = l % 2 == 0 ? 1.0f : -1.0f;
  for (std::uint32_t k = 0; k < length; ++k) {
    const float ri = pattern[2 * k];
    const Floats<W> rq = pattern[2 * k + 1] * alternate;
    const float* xk = x + 2 * static_cast<std::size_t>(k) * spacing;
    for (std::uint32_t g = 0; g < G; ++g) {
      Floats<W> a;
      LoadVec<float, W>(a, xk + g * W);
      const Floats<W> squares = a * a;
      Floats<W> turned_squares, turned;
      Exchange<W, 1>(squares, turned_squares);
      Exchange<W, 1>(a, turned);
      e[g] += squares + turned_squares;
      s[g] += a * ri + turned * rq;
    }
  }
  for (std::uint32_t g = 0; g < G; ++g) {
    StoreVec<float, W>(sum + g * W, s[g]);
    StoreVec<float, W>(energy + g * W, e[g]);
  }
}

// One position in plain floats, in the lanes' order.
[[gnu::always_inline]] inline void CorrelateComplexOne(const float* pattern, std::uint32_t length,
                                                       std::uint32_t spacing, const float* x, float* sum,
                                                       float* energy) {
  float si = 0.0f, sq = 0.0f, e = 0.0f;
  for (std::uint32_t k = 0; k < length; ++k) {
    const float ri = pattern[2 * k];
    const float rq = pattern[2 * k + 1];
    const float i = x[2 * static_cast<std::size_t>(k) * spacing];
    const float q = x[2 * static_cast<std::size_t>(k) * spacing + 1];
    e += i * i + q * q;
    si += i * ri + q * rq;
    sq += q * ri + i * -rq;
  }
  sum[0] = si;
  sum[1] = sq;
  energy[0] = energy[1] = e;
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void CorrelateComplexWith(const float* pattern, std::uint32_t length,
                                                        std::uint32_t spacing, const float* x, std::uint32_t count,
                                                        float* sum, float* energy) {
  const std::uint32_t floats = 2 * count;
  std::uint32_t f = 0;
  for (; f + 4 * W <= floats; f += 4 * W) {
    CorrelateComplexGroup<W, 4>(pattern, length, spacing, x + f, sum + f, energy + f);
  }
  for (; f + W <= floats; f += W) CorrelateComplexGroup<W, 1>(pattern, length, spacing, x + f, sum + f, energy + f);
  for (; f < floats; f += 2) CorrelateComplexOne(pattern, length, spacing, x + f, sum + f, energy + f);
}

// ---- normalised metrics -------------------------------------------------

// Plain loops, which the compiler vectorises on each build.
[[gnu::always_inline]] inline void MetricsWith(const float* sum, const float* energy, float scale,
                                               std::uint32_t count, bool complex, float* metric) {
  if (complex) {
    for (std::uint32_t p = 0; p < count; ++p) {
      metric[p] = CorrelationMetricComplex(sum[2 * p], sum[2 * p + 1], energy[2 * p], scale);
    }
  } else {
    for (std::uint32_t p = 0; p < count; ++p) metric[p] = CorrelationMetricReal(sum[p], energy[p], scale);
  }
}

// metric > bound  =>  metric^2 > bound^2 (1 - 2^-23), and the products in
// double are exact to far less than the margin 1e-5 leaves.
[[gnu::always_inline]] inline void CandidatesWith(const float* sum, const float* energy, float scale, float bound,
                                                  std::uint32_t count, bool complex, bool signed_sum,
                                                  std::uint8_t* candidate) {
  const double low = static_cast<double>(bound) * (1.0 - 1e-5);
  const double low2 = low * low;
  if (complex) {
    for (std::uint32_t p = 0; p < count; ++p) {
      const float si = sum[2 * p], sq = sum[2 * p + 1];
      const double power = static_cast<double>(si * si + sq * sq);
      const double floor = low2 * static_cast<double>(energy[2 * p] * scale);
      candidate[p] = static_cast<std::uint8_t>((energy[2 * p] != 0.0f) & (power > floor));
    }
  } else {
    for (std::uint32_t p = 0; p < count; ++p) {
      const double s = static_cast<double>(sum[p]);
      const double floor = low2 * static_cast<double>(energy[p] * scale);
      candidate[p] = static_cast<std::uint8_t>((energy[p] != 0.0f) & (s * s > floor) & (!signed_sum | (s > 0.0)));
    }
  }
}

// ---- phase steps ---------------------------------------------------------

// Cosine and sine of a step |x| <= 1 rad by their Taylor series to x^16
// and x^17 (the first term left out is below 1.6e-16, under the double's
// rounding), in Horner's form; D is a double or a vector of them, each lane
// formed in the order a double alone is.
template <class D>
[[gnu::always_inline]] inline void CosSinSeries(const D& x, D& c, D& s) {
  const D z = x * x;
  c = 1.0 + z * (-1.0 / 2 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320 + z * (-1.0 / 3628800 +
      z * (1.0 / 479001600 + z * (-1.0 / 87178291200 + z * (1.0 / 20922789888000))))))));
  s = x * (1.0 + z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040 + z * (1.0 / 362880 + z * (-1.0 / 39916800 +
      z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 + z * (1.0 / 355687428096000)))))))));
}

// W / 2 samples a vector: the float product converted to double lanes.
template <std::uint32_t W>
[[gnu::always_inline]] inline void PhaseStepTurnsWith(const float* deviation, float period, double scale,
                                                      std::uint32_t count, double* cosines, double* sines) {
  constexpr std::uint32_t D = W / 2;
  using Narrow = typename VecOf<float, D>::type;
  using Wide = typename VecOf<double, D>::type;
  std::uint32_t i = 0;
  for (; i + D <= count; i += D) {
    Narrow v;
    LoadVec<float, D>(v, deviation + i);
    v = v * period;
    const Wide x = __builtin_convertvector(v, Wide) * scale;
    Wide c, s;
    CosSinSeries(x, c, s);
    StoreVec<double, D>(cosines + i, c);
    StoreVec<double, D>(sines + i, s);
  }
  for (; i < count; ++i) CosSinSeries(static_cast<double>(deviation[i] * period) * scale, cosines[i], sines[i]);
}

struct Kernels {
  void (*fir)(const float*, std::uint32_t, std::uint32_t, const float*, float*, std::uint32_t);
  void (*dots)(const float*, std::uint32_t, const float*, const DotJob*, std::uint32_t, std::uint32_t, float*);
  void (*correlate_real)(const float*, std::uint32_t, std::uint32_t, const float*, std::uint32_t, float*, float*);
  void (*correlate_complex)(const float*, std::uint32_t, std::uint32_t, const float*, std::uint32_t, float*,
                            float*);
  void (*metrics)(const float*, const float*, float, std::uint32_t, bool, float*);
  void (*candidates)(const float*, const float*, float, float, std::uint32_t, bool, bool, std::uint8_t*);
  void (*phase_steps)(const float*, float, double, std::uint32_t, double*, double*);
};

// Each build with its processor's vectors: 16 floats for AVX-512, 8 for
// AVX2, 4 for the baseline. No "fma" among the targets and no contraction
// in this file: the builds' results agree to the last bit.
#define Q4700_SAMPLE_KERNELS(Name, Target, W)                                                                      \
  Target void Fir##Name(const float* h, std::uint32_t taps, std::uint32_t spacing, const float* x, float* y,       \
                        std::uint32_t count) {                                                                     \
    FirLanesWith<W>(h, taps, spacing, x, y, count);                                                                \
  }                                                                                                                \
  Target void Dots##Name(const float* taps, std::uint32_t length, const float* x, const DotJob* jobs,              \
                         std::uint32_t count, std::uint32_t channels, float* out) {                                \
    DotProductsWith<W>(taps, length, x, jobs, count, channels, out);                                               \
  }                                                                                                                \
  Target void CorrelateReal##Name(const float* pattern, std::uint32_t length, std::uint32_t spacing,               \
                                  const float* x, std::uint32_t count, float* sum, float* energy) {                \
    CorrelateRealWith<W>(pattern, length, spacing, x, count, sum, energy);                                         \
  }                                                                                                                \
  Target void CorrelateComplex##Name(const float* pattern, std::uint32_t length, std::uint32_t spacing,            \
                                     const float* x, std::uint32_t count, float* sum, float* energy) {             \
    CorrelateComplexWith<W>(pattern, length, spacing, x, count, sum, energy);                                      \
  }                                                                                                                \
  Target void Metrics##Name(const float* sum, const float* energy, float scale, std::uint32_t count, bool complex,  \
                            float* metric) {                                                                       \
    MetricsWith(sum, energy, scale, count, complex, metric);                                                       \
  }                                                                                                                \
  Target void Candidates##Name(const float* sum, const float* energy, float scale, float bound,                    \
                               std::uint32_t count, bool complex, bool signed_sum, std::uint8_t* candidate) {      \
    CandidatesWith(sum, energy, scale, bound, count, complex, signed_sum, candidate);                              \
  }                                                                                                                \
  Target void PhaseSteps##Name(const float* deviation, float period, double scale, std::uint32_t count,            \
                               double* cosines, double* sines) {                                                   \
    PhaseStepTurnsWith<W>(deviation, period, scale, count, cosines, sines);                                        \
  }                                                                                                                \
  constexpr Kernels k##Name##Kernels = {Fir##Name,     Dots##Name,       CorrelateReal##Name, CorrelateComplex##Name, \
                                        Metrics##Name, Candidates##Name, PhaseSteps##Name};

Q4700_SAMPLE_KERNELS(Avx512, [[gnu::target("avx512f")]], 16)
Q4700_SAMPLE_KERNELS(Avx2, [[gnu::target("avx2")]], 8)
Q4700_SAMPLE_KERNELS(Baseline, , 4)
#undef Q4700_SAMPLE_KERNELS

KernelDispatch<const Kernels*>& Dispatch() {
  static KernelDispatch<const Kernels*> dispatch{{&kAvx2Kernels, &kBaselineKernels, &kAvx512Kernels}};
  return dispatch;
}

const Kernels& Current() { return *Dispatch().Get(); }

}  // namespace

void CorrelationMetrics(const float* sum, const float* energy, float scale, std::uint32_t count, bool complex,
                        float* metric) {
  Current().metrics(sum, energy, scale, count, complex, metric);
}

void CorrelationCandidates(const float* sum, const float* energy, float scale, float bound, std::uint32_t count,
                           bool complex, bool signed_sum, std::uint8_t* candidate) {
  Current().candidates(sum, energy, scale, bound, count, complex, signed_sum, candidate);
}

bool SelectSampleKernels(KernelBuild build) { return Dispatch().Select(build); }

void PhaseStepTurns(const float* deviation, float period, double scale, std::uint32_t count, double* cosines,
                    double* sines) {
  Current().phase_steps(deviation, period, scale, count, cosines, sines);
}

void FirLanes(const float* h, std::uint32_t taps, std::uint32_t spacing, const float* x, float* y,
              std::uint32_t count) {
  Current().fir(h, taps, spacing, x, y, count);
}

void DotProducts(const float* taps, std::uint32_t length, const float* x, const DotJob* jobs, std::uint32_t count,
                 std::uint32_t channels, float* out) {
  Current().dots(taps, length, x, jobs, count, channels, out);
}

void CorrelateRealLanes(const float* pattern, std::uint32_t length, std::uint32_t spacing, const float* x,
                        std::uint32_t count, float* sum, float* energy) {
  Current().correlate_real(pattern, length, spacing, x, count, sum, energy);
}

void CorrelateComplexLanes(const float* pattern, std::uint32_t length, std::uint32_t spacing, const float* x,
                           std::uint32_t count, float* sum, float* energy) {
  Current().correlate_complex(pattern, length, spacing, x, count, sum, energy);
}

}  // namespace plat
