#include "options/common/rx_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#include "options/common/fast_phase.h"
#include "platform/vector_lanes.h"

namespace opt {

namespace {

using plat::LanesOf;
using plat::LoadLanes;
using plat::StoreLanes;

// W values of x, last first. (Vectors pass by reference: a helper returning
// one would change the calling convention between builds.)
template <std::uint32_t W>
[[gnu::always_inline]] inline void LoadReversed(typename LanesOf<W>::type& v, const double* x) {
  LoadLanes<W>(v, x);
  if constexpr (W == 4) {
    using Index = long long __attribute__((vector_size(32)));
    v = __builtin_shuffle(v, Index{3, 2, 1, 0});
  } else if constexpr (W == 2) {
    using Index = long long __attribute__((vector_size(16)));
    v = __builtin_shuffle(v, Index{1, 0});
  }
}

// Adds the term of tap pair k, half[k] x (x[k] + x[last - k]), for W
// outputs in a row to s (values of type T: double, or float).
template <class T, std::uint32_t W>
[[gnu::always_inline]] inline void AddPairTerm(typename plat::VecOf<T, W>::type& s, const T* half, std::size_t k,
                                               std::size_t last, const T* x) {
  typename plat::VecOf<T, W>::type a, b;
  plat::LoadVec<T, W>(a, x + k);
  plat::LoadVec<T, W>(b, x + last - k);
  s += half[k] * (a + b);
}

// G groups of W outputs from `o` on, each lane one output: the even and the
// odd taps in chains of their own per group.
template <class T, std::uint32_t W, std::uint32_t G>
[[gnu::always_inline]] inline void SymmetricFirGroups(const T* half, std::size_t taps, const T* x, T* out) {
  using Lanes = typename plat::VecOf<T, W>::type;
  const std::size_t pairs = taps / 2;
  const std::size_t last = taps - 1;
  Lanes even[G], odd[G];
  for (std::uint32_t g = 0; g < G; ++g) even[g] = odd[g] = Lanes{};
  std::size_t k = 0;
  for (; k + 2 <= pairs; k += 2) {
    for (std::uint32_t g = 0; g < G; ++g) {
      AddPairTerm<T, W>(even[g], half, k, last, x + g * W);
      AddPairTerm<T, W>(odd[g], half, k + 1, last, x + g * W);
    }
  }
  if (k < pairs) {
    for (std::uint32_t g = 0; g < G; ++g) AddPairTerm<T, W>(even[g], half, k, last, x + g * W);
  }
  for (std::uint32_t g = 0; g < G; ++g) plat::StoreVec<T, W>(out + g * W, even[g] + odd[g]);
}

template <std::uint32_t W, class T = double>
[[gnu::always_inline]] inline void SymmetricFirWith(const T* half, std::size_t taps, const T* x, T* out,
                                                    std::size_t count) {
  std::size_t o = 0;
  for (; o + 2 * W <= count; o += 2 * W) SymmetricFirGroups<T, W, 2>(half, taps, x + o, out + o);
  for (; o + W <= count; o += W) SymmetricFirGroups<T, W, 1>(half, taps, x + o, out + o);
  for (; o < count; ++o) SymmetricFirGroups<T, 1, 1>(half, taps, x + o, out + o);
}

// P points, x + p x step for p < P, each with its four partial sums in
// vectors of W; the points share each load of the taps, and their chains of
// additions run side by side.
template <std::uint32_t W, std::uint32_t P>
[[gnu::always_inline]] inline void SymmetricFirPointGroup(const double* h, std::size_t taps, const double* x,
                                                          std::size_t step, double* out) {
  using Lanes = typename LanesOf<W>::type;
  constexpr std::uint32_t kVectors = 4 / W;  // the four partial sums in vectors of W
  const std::size_t last = taps - 1;
  const std::size_t centre = taps / 2;
  Lanes s[P][kVectors];
  for (std::uint32_t p = 0; p < P; ++p) {
    for (Lanes& v : s[p]) v = Lanes{};
  }
  std::size_t k = 0;
  for (; k + 4 <= centre; k += 4) {
    for (std::uint32_t q = 0; q < kVectors; ++q) {
      Lanes t;
      LoadLanes<W>(t, h + k + q * W);
      for (std::uint32_t p = 0; p < P; ++p) {
        Lanes a, b;
        LoadLanes<W>(a, x + p * step + k + q * W);
        LoadReversed<W>(b, x + p * step + last - k - q * W - (W - 1));
        s[p][q] += t * (a + b);
      }
    }
  }
  for (std::uint32_t p = 0; p < P; ++p) {
    const double* xp = x + p * step;
    double sum[4];
    for (std::uint32_t q = 0; q < kVectors; ++q) StoreLanes<W>(sum + q * W, s[p][q]);
    for (std::size_t j = k; j < centre; ++j) sum[0] += h[j] * (xp[j] + xp[last - j]);
    out[p] = (sum[0] + sum[1]) + (sum[2] + sum[3]) + h[centre] * xp[centre];
  }
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void SymmetricFirPointsWith(const double* h, std::size_t taps, const double* x,
                                                          std::size_t step, double* out, std::size_t count) {
  std::size_t m = 0;
  for (; m + 4 <= count; m += 4) SymmetricFirPointGroup<W, 4>(h, taps, x + m * step, step, out + m);
  for (; m < count; ++m) SymmetricFirPointGroup<W, 1>(h, taps, x + m * step, step, out + m);
}

// A plain loop of branch-free phases, which the compiler vectorises.
[[gnu::always_inline]] inline void FastPhasesLoop(const double* iq, double* phase, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) phase[k] = FastAtan2(iq[2 * k + 1], iq[2 * k]);
}

// G vectors of W lanes, each operation taken for all of them in turn: the
// phase's long chain of dependent steps then runs for G vectors at once.
template <std::uint32_t W, std::uint32_t G>
struct LaneGroup {
  using Lanes = typename LanesOf<W>::type;
  Lanes v[G];
};

template <std::uint32_t W, std::uint32_t G>
struct LaneGroupMask {
  using Mask = typename plat::VecOf<long long, W>::type;
  Mask v[G];
};

// Each operation of a lane group takes it vector by vector; arithmetic gives
// a group, a comparison a group of masks.
#define Q4700_LANE_GROUP_BINARY(op, Result)                                                              \
  template <std::uint32_t W, std::uint32_t G>                                                            \
  [[gnu::always_inline]] inline Result<W, G> operator op(const LaneGroup<W, G>& a,                       \
                                                         const LaneGroup<W, G>& b) {                     \
    Result<W, G> r;                                                                                      \
    for (std::uint32_t g = 0; g < G; ++g) r.v[g] = a.v[g] op b.v[g];                                     \
    return r;                                                                                            \
  }                                                                                                      \
  template <std::uint32_t W, std::uint32_t G>                                                            \
  [[gnu::always_inline]] inline Result<W, G> operator op(const LaneGroup<W, G>& a, double b) {          \
    Result<W, G> r;                                                                                      \
    for (std::uint32_t g = 0; g < G; ++g) r.v[g] = a.v[g] op b;                                          \
    return r;                                                                                            \
  }                                                                                                      \
  template <std::uint32_t W, std::uint32_t G>                                                            \
  [[gnu::always_inline]] inline Result<W, G> operator op(double a, const LaneGroup<W, G>& b) {          \
    Result<W, G> r;                                                                                      \
    for (std::uint32_t g = 0; g < G; ++g) r.v[g] = a op b.v[g];                                          \
    return r;                                                                                            \
  }
Q4700_LANE_GROUP_BINARY(+, LaneGroup)
Q4700_LANE_GROUP_BINARY(-, LaneGroup)
Q4700_LANE_GROUP_BINARY(*, LaneGroup)
Q4700_LANE_GROUP_BINARY(/, LaneGroup)
Q4700_LANE_GROUP_BINARY(<, LaneGroupMask)
Q4700_LANE_GROUP_BINARY(>, LaneGroupMask)
Q4700_LANE_GROUP_BINARY(<=, LaneGroupMask)
Q4700_LANE_GROUP_BINARY(==, LaneGroupMask)
#undef Q4700_LANE_GROUP_BINARY

template <std::uint32_t W, std::uint32_t G>
[[gnu::always_inline]] inline LaneGroup<W, G> operator-(const LaneGroup<W, G>& a) {
  LaneGroup<W, G> r;
  for (std::uint32_t g = 0; g < G; ++g) r.v[g] = -a.v[g];
  return r;
}

// The operations of the phase on a lane group; magnitudes and signs as bit
// operations on the lanes, which is what fabs and copysign do.
template <std::uint32_t W, std::uint32_t G>
struct LaneGroupPhaseOps {
  using Group = LaneGroup<W, G>;
  using GroupMask = LaneGroupMask<W, G>;
  using Lanes = typename Group::Lanes;
  using Bits = typename GroupMask::Mask;
  static constexpr long long kMagnitude = 0x7fffffffffffffffLL;

  [[gnu::always_inline]] static Group Splat(double c) {
    Group r;
    for (std::uint32_t g = 0; g < G; ++g) r.v[g] = Lanes{} + c;
    return r;
  }
  [[gnu::always_inline]] static Group Abs(const Group& a) {
    Group r;
    for (std::uint32_t g = 0; g < G; ++g) r.v[g] = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(a.v[g]) & kMagnitude);
    return r;
  }
  [[gnu::always_inline]] static Group Select(const GroupMask& c, const Group& a, const Group& b) {
    Group r;
    for (std::uint32_t g = 0; g < G; ++g) r.v[g] = c.v[g] ? a.v[g] : b.v[g];
    return r;
  }
  [[gnu::always_inline]] static GroupMask Negative(const Group& a) {
    GroupMask r;
    for (std::uint32_t g = 0; g < G; ++g) r.v[g] = reinterpret_cast<Bits>(a.v[g]) < 0;
    return r;
  }
  [[gnu::always_inline]] static Group CopySign(const Group& m, const Group& s) {
    Group r;
    for (std::uint32_t g = 0; g < G; ++g) {
      r.v[g] = reinterpret_cast<Lanes>((reinterpret_cast<Bits>(m.v[g]) & kMagnitude) |
                                       (reinterpret_cast<Bits>(s.v[g]) & ~kMagnitude));
    }
    return r;
  }
};

// The phases of values kept as separate real and imaginary arrays, G
// vectors of W lanes at a time, the rest one at a time.
template <std::uint32_t W, std::uint32_t G>
[[gnu::always_inline]] inline void FastPhasesPlanarLoop(const double* re, const double* im, double* phase,
                                                     std::size_t count) {
  using Group = LaneGroup<W, G>;
  std::size_t k = 0;
  for (; k + W * G <= count; k += W * G) {
    Group x, y;
    for (std::uint32_t g = 0; g < G; ++g) {
      LoadLanes<W>(x.v[g], re + k + g * W);
      LoadLanes<W>(y.v[g], im + k + g * W);
    }
    const Group p = plat::FastAtan2Of<Group, LaneGroupPhaseOps<W, G>>(y, x);
    for (std::uint32_t g = 0; g < G; ++g) StoreLanes<W>(phase + k + g * W, p.v[g]);
  }
  for (; k < count; ++k) phase[k] = FastAtan2(im[k], re[k]);
}

// The phase in single precision, N lanes of floats a vector: the steps of
// FastAtan2Of without its scaling (the values come from doubles within
// float's normal range) and with a degree-4 fit of arctan(sqrt u)/sqrt u on
// [0, tan^2(pi/8)] (4e-10 off, far below float's rounding).
template <std::uint32_t N>
[[gnu::always_inline]] inline void FastAtan2Single(typename plat::VecOf<float, N>::type& phase,
                                                  const typename plat::VecOf<float, N>::type& y,
                                                  const typename plat::VecOf<float, N>::type& x) {
  using F = typename plat::VecOf<float, N>::type;
  using I = typename plat::VecOf<int, N>::type;
  constexpr float kTanPi8 = 0.41421356f;
  constexpr float kG[5] = {1.0f, -0.333327978849411f, 0.19974404573440552f, -0.13851478695869446f,
                           0.07984964549541473f};
  constexpr int kMagnitude = 0x7fffffff;
  const F ax = reinterpret_cast<F>(reinterpret_cast<I>(x) & kMagnitude);
  const F ay = reinterpret_cast<F>(reinterpret_cast<I>(y) & kMagnitude);
  const I low = ay <= kTanPi8 * ax;  // angle up to pi/8
  const I high = ax < kTanPi8 * ay;  // angle from 3pi/8 on
  F num = high ? -ax : ay - ax;
  F den = high ? ay : ay + ax;
  F base = high ? F{} + static_cast<float>(std::numbers::pi / 2) : F{} + static_cast<float>(std::numbers::pi / 4);
  num = low ? ay : num;
  den = low ? ax : den;
  base = low ? F{} : base;
  den = den == 0.0f ? F{} + 1.0f : den;  // (0, 0): angle 0
  const F t = num / den;
  const F u = t * t;
  F g = F{} + kG[4];
  for (int k = 3; k >= 0; --k) g = g * u + kG[k];
  const F a = base + t * g;
  const F turned = static_cast<float>(std::numbers::pi) - a;
  // x < 0 turns the angle over; the sign is y's.
  const F r = reinterpret_cast<I>(x) < 0 ? turned : a;
  phase = reinterpret_cast<F>((reinterpret_cast<I>(r) & kMagnitude) | (reinterpret_cast<I>(y) & ~kMagnitude));
}

// N doubles from p as N floats (each rounded to nearest), converted a half
// vector at a time.
template <std::uint32_t N, std::size_t... Q>
[[gnu::always_inline]] inline void LoadAsFloats(typename plat::VecOf<float, N>::type& v, const double* p,
                                                std::index_sequence<Q...>) {
  using Half = typename plat::VecOf<double, N / 2>::type;
  using HalfF = typename plat::VecOf<float, N / 2>::type;
  Half lo, hi;
  plat::LoadVec<double, N / 2>(lo, p);
  plat::LoadVec<double, N / 2>(hi, p + N / 2);
  v = __builtin_shufflevector(__builtin_convertvector(lo, HalfF), __builtin_convertvector(hi, HalfF), Q...);
}

// N floats stored as N doubles at p (exactly).
template <std::uint32_t N, std::size_t... Q>
[[gnu::always_inline]] inline void StoreAsDoubles(double* p, const typename plat::VecOf<float, N>::type& v,
                                                  std::index_sequence<Q...>) {
  using Half = typename plat::VecOf<double, N / 2>::type;
  const auto lo = __builtin_shufflevector(v, v, Q...);
  const auto hi = __builtin_shufflevector(v, v, (Q + N / 2)...);
  plat::StoreVec<double, N / 2>(p, __builtin_convertvector(lo, Half));
  plat::StoreVec<double, N / 2>(p + N / 2, __builtin_convertvector(hi, Half));
}

// The single-precision phases, N values a vector; the last few are taken
// as a vector padded with zeros, so every value goes through the same
// lanes' steps whatever the build.
template <std::uint32_t N>
[[gnu::always_inline]] inline void FastPhasesSingleLoop(const double* re, const double* im, double* phase,
                                                        std::size_t count) {
  using F = typename plat::VecOf<float, N>::type;
  constexpr auto kAll = std::make_index_sequence<N>{};
  constexpr auto kHalf = std::make_index_sequence<N / 2>{};
  std::size_t k = 0;
  for (; k + N <= count; k += N) {
    F x, y, p;
    LoadAsFloats<N>(x, re + k, kAll);
    LoadAsFloats<N>(y, im + k, kAll);
    FastAtan2Single<N>(p, y, x);
    StoreAsDoubles<N>(phase + k, p, kHalf);
  }
  if (k < count) {
    double pad_re[N] = {}, pad_im[N] = {}, out[N];
    std::copy(re + k, re + count, pad_re);
    std::copy(im + k, im + count, pad_im);
    F x, y, p;
    LoadAsFloats<N>(x, pad_re, kAll);
    LoadAsFloats<N>(y, pad_im, kAll);
    FastAtan2Single<N>(p, y, x);
    StoreAsDoubles<N>(out, p, kHalf);
    std::copy(out, out + (count - k), phase + k);
  }
}

struct Kernels {
  void (*fir)(const double*, std::size_t, const double*, double*, std::size_t);
  void (*points)(const double*, std::size_t, const double*, std::size_t, double*, std::size_t);
  void (*phases)(const double*, double*, std::size_t);
  void (*phases_planar)(const double*, const double*, double*, std::size_t);
  void (*phases_single)(const double*, const double*, double*, std::size_t);
  void (*fir_single)(const float*, std::size_t, const float*, float*, std::size_t);
};

// The AVX2 builds: no "fma" among their targets, so that no multiply and
// add are fused and their results match the baseline's to the last bit.
// The AVX-512 builds (8 outputs a vector) run the FIR over pairs and the
// phases; this file is compiled without fused multiply-adds, so they match
// to the last bit too. The points keep the AVX2 build: their four partial
// sums fill no wider vector.
[[gnu::target("avx2")]] void FirAvx2(const double* half, std::size_t taps, const double* x, double* out,
                                     std::size_t count) {
  SymmetricFirWith<4>(half, taps, x, out, count);
}
[[gnu::target("avx2")]] void FirSingleAvx2(const float* half, std::size_t taps, const float* x, float* out,
                                           std::size_t count) {
  SymmetricFirWith<8>(half, taps, x, out, count);
}
[[gnu::target("avx2")]] void PointsAvx2(const double* h, std::size_t taps, const double* x, std::size_t step,
                                        double* out, std::size_t count) {
  SymmetricFirPointsWith<4>(h, taps, x, step, out, count);
}
[[gnu::target("avx2")]] void PhasesAvx2(const double* iq, double* phase, std::size_t count) {
  FastPhasesLoop(iq, phase, count);
}
[[gnu::target("avx2")]] void PhasesPlanarAvx2(const double* re, const double* im, double* phase,
                                              std::size_t count) {
  FastPhasesPlanarLoop<4, 2>(re, im, phase, count);
}
[[gnu::target("avx2")]] void PhasesSingleAvx2(const double* re, const double* im, double* phase,
                                              std::size_t count) {
  FastPhasesSingleLoop<8>(re, im, phase, count);
}

[[gnu::target("avx512f")]] void FirAvx512(const double* half, std::size_t taps, const double* x, double* out,
                                           std::size_t count) {
  SymmetricFirWith<8>(half, taps, x, out, count);
}
[[gnu::target("avx512f")]] void FirSingleAvx512(const float* half, std::size_t taps, const float* x, float* out,
                                                 std::size_t count) {
  SymmetricFirWith<16>(half, taps, x, out, count);
}
[[gnu::target("avx512f")]] void PhasesAvx512(const double* iq, double* phase, std::size_t count) {
  FastPhasesLoop(iq, phase, count);
}
[[gnu::target("avx512f")]] void PhasesPlanarAvx512(const double* re, const double* im, double* phase,
                                                    std::size_t count) {
  FastPhasesPlanarLoop<8, 2>(re, im, phase, count);
}
[[gnu::target("avx512f")]] void PhasesSingleAvx512(const double* re, const double* im, double* phase,
                                                    std::size_t count) {
  FastPhasesSingleLoop<16>(re, im, phase, count);
}

void FirBaseline(const double* half, std::size_t taps, const double* x, double* out, std::size_t count) {
  SymmetricFirWith<2>(half, taps, x, out, count);
}
void FirSingleBaseline(const float* half, std::size_t taps, const float* x, float* out, std::size_t count) {
  SymmetricFirWith<4>(half, taps, x, out, count);
}
void PointsBaseline(const double* h, std::size_t taps, const double* x, std::size_t step, double* out,
                    std::size_t count) {
  SymmetricFirPointsWith<2>(h, taps, x, step, out, count);
}
void PhasesBaseline(const double* iq, double* phase, std::size_t count) { FastPhasesLoop(iq, phase, count); }
void PhasesPlanarBaseline(const double* re, const double* im, double* phase, std::size_t count) {
  FastPhasesPlanarLoop<2, 4>(re, im, phase, count);
}
void PhasesSingleBaseline(const double* re, const double* im, double* phase, std::size_t count) {
  FastPhasesSingleLoop<4>(re, im, phase, count);
}

constexpr Kernels kAvx512Kernels = {FirAvx512, PointsAvx2, PhasesAvx512, PhasesPlanarAvx512,
                                       PhasesSingleAvx512, FirSingleAvx512};
constexpr Kernels kAvx2Kernels = {FirAvx2, PointsAvx2, PhasesAvx2, PhasesPlanarAvx2, PhasesSingleAvx2,
                                     FirSingleAvx2};
constexpr Kernels kBaselineKernels = {FirBaseline, PointsBaseline, PhasesBaseline, PhasesPlanarBaseline,
                                         PhasesSingleBaseline, FirSingleBaseline};

plat::KernelDispatch<const Kernels*>& Dispatch() {
  static plat::KernelDispatch<const Kernels*> dispatch{{&kAvx2Kernels, &kBaselineKernels, &kAvx512Kernels}};
  return dispatch;
}

const Kernels& Current() { return *Dispatch().Get(); }

}  // namespace

bool Dsp_SelectRxKernel(Dsp_Kernel kernel) { return Dispatch().Select(kernel); }

bool Dsp_SymmetricFirPairs(const double* half, std::size_t taps, double* history_i, double* history_q,
                           const IqPair* in, std::size_t count, double* out_i, double* out_q) {
  if (taps == 0 || taps % 2 != 0 || taps > kMaxSymmetricFirTaps) return false;
  constexpr std::size_t kChunk = 512;
  const std::size_t history = taps - 1;
  double x[2][kMaxSymmetricFirTaps - 1 + kChunk];
  double* const kept[2] = {history_i, history_q};
  double* const out[2] = {out_i, out_q};
  for (unsigned c = 0; c < 2; ++c) std::memcpy(x[c], kept[c], history * sizeof(double));
  for (std::size_t at = 0; at < count; at += kChunk) {
    const std::size_t m = std::min(kChunk, count - at);
    for (std::size_t j = 0; j < m; ++j) {
      x[0][history + j] = in[at + j].I;
      x[1][history + j] = in[at + j].Q;
    }
    for (unsigned c = 0; c < 2; ++c) {
      Current().fir(half, taps, x[c], out[c] + at, m);
      std::memmove(x[c], x[c] + m, history * sizeof(double));
    }
  }
  for (unsigned c = 0; c < 2; ++c) std::memcpy(kept[c], x[c], history * sizeof(double));
  return true;
}

bool Dsp_SymmetricFirPairsSingle(const double* half, std::size_t taps, double* history_i, double* history_q,
                                 const IqPair* in, std::size_t count, double* out_i, double* out_q) {
  if (taps == 0 || taps % 2 != 0 || taps > kMaxSymmetricFirTaps) return false;
  constexpr std::size_t kChunk = 512;
  const std::size_t history = taps - 1;
  float half_f[kMaxSymmetricFirTaps / 2];
  for (std::size_t k = 0; k < taps / 2; ++k) half_f[k] = static_cast<float>(half[k]);
  // The inputs are 16-bit values: float and double hold them exactly.
  float x[2][kMaxSymmetricFirTaps - 1 + kChunk];
  float y[kChunk];
  double* const kept[2] = {history_i, history_q};
  double* const out[2] = {out_i, out_q};
  for (unsigned c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < history; ++k) x[c][k] = static_cast<float>(kept[c][k]);
  }
  for (std::size_t at = 0; at < count; at += kChunk) {
    const std::size_t m = std::min(kChunk, count - at);
    for (std::size_t j = 0; j < m; ++j) {
      x[0][history + j] = in[at + j].I;
      x[1][history + j] = in[at + j].Q;
    }
    for (unsigned c = 0; c < 2; ++c) {
      Current().fir_single(half_f, taps, x[c], y, m);
      for (std::size_t j = 0; j < m; ++j) out[c][at + j] = y[j];
      std::memmove(x[c], x[c] + m, history * sizeof(float));
    }
  }
  for (unsigned c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < history; ++k) kept[c][k] = x[c][k];
  }
  return true;
}

void Dsp_SymmetricFirPoints(const double* h, std::size_t taps, const double* x, std::size_t step, double* out,
                            std::size_t count) {
  Current().points(h, taps, x, step, out, count);
}

void Dsp_FastPhases(const double* iq, double* phase, std::size_t count) { Current().phases(iq, phase, count); }

void Dsp_FastPhasesPlanar(const double* re, const double* im, double* phase, std::size_t count) {
  Current().phases_planar(re, im, phase, count);
}

void Dsp_FastPhasesSingle(const double* re, const double* im, double* phase, std::size_t count) {
  Current().phases_single(re, im, phase, count);
}

}  // namespace opt
