#include "platform/fft.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "platform/vector_lanes.h"

namespace plat {

namespace {

// Twiddles of every stage side by side: the stage that joins transforms of h
// points keeps w_j = e^(-i pi j / h), j < h, at index h + j. Computed from the
// angle, so no rounding builds up; one table serves every size up to 8192.
struct StageTwiddles {
  alignas(64) double re[kFftPointsMax];
  alignas(64) double im[kFftPointsMax];
  StageTwiddles() {
    re[0] = 1.0;
    im[0] = 0.0;
    for (std::uint32_t h = 1; h < kFftPointsMax; h *= 2) {
      for (std::uint32_t j = 0; j < h; ++j) {
        const double angle = -std::numbers::pi * j / h;
        re[h + j] = std::cos(angle);
        im[h + j] = std::sin(angle);
      }
    }
  }
};

const StageTwiddles& Twiddles() {
  static const StageTwiddles table;
  return table;
}

// The first stages of one group of P points (P = 4 or 8) held in locals, in
// bit-reversed order in, transformed out. The stages h = 1 and h = 2 have the
// twiddles 1 and -i only, so they are plain additions.
[[gnu::always_inline]] inline void Group4(double* r, double* i) {
  const double r0 = r[0] + r[1], i0 = i[0] + i[1];
  const double r1 = r[0] - r[1], i1 = i[0] - i[1];
  const double r2 = r[2] + r[3], i2 = i[2] + i[3];
  const double r3 = r[2] - r[3], i3 = i[2] - i[3];
  // Stage h = 2: w0 = 1 on (0, 2), w1 = -i on (1, 3); -i (r3 + i i3) = i3 - i r3.
  r[0] = r0 + r2;
  i[0] = i0 + i2;
  r[2] = r0 - r2;
  i[2] = i0 - i2;
  r[1] = r1 + i3;
  i[1] = i1 - r3;
  r[3] = r1 - i3;
  i[3] = i1 + r3;
}

template <std::uint32_t P>
[[gnu::always_inline]] inline void Group(double (&r)[P], double (&i)[P]) {
  static_assert(P == 4 || P == 8);
  if constexpr (P == 4) {
    Group4(r, i);
  } else {
    Group4(r, i);
    Group4(r + 4, i + 4);
    const StageTwiddles& tw = Twiddles();
    for (std::uint32_t j = 0; j < 4; ++j) {
      const double wr = tw.re[4 + j], wi = tw.im[4 + j];
      const double tr = wr * r[j + 4] - wi * i[j + 4], ti = wr * i[j + 4] + wi * r[j + 4];
      r[j + 4] = r[j] - tr;
      i[j + 4] = i[j] - ti;
      r[j] += tr;
      i[j] += ti;
    }
  }
}

// The group size of the first pass: 8 when the stage count is odd, so that
// radix-4 passes finish the transform.
constexpr std::uint32_t FirstGroup(std::uint32_t n) {
  std::uint32_t stages = 0;
  for (std::uint32_t m = n; m > 1; m /= 2) ++stages;
  return stages % 2 != 0 ? 8 : 4;
}

// The 4-point transform of the four lanes of (r, i), bit-reversed order in,
// by shuffles: the same additions as Group4, four points at once.
[[gnu::always_inline]] inline void Group4Lanes(LanesOf<4>::type& r, LanesOf<4>::type& i) {
  using V = LanesOf<4>::type;
  using M = std::int64_t __attribute__((vector_size(32)));
  const V plus_minus = {1.0, -1.0, 1.0, -1.0};
  // Stage h = 1: (x0 + x1, x0 - x1, x2 + x3, x2 - x3).
  const V sr = __builtin_shuffle(r, M{0, 0, 2, 2}) + __builtin_shuffle(r, M{1, 1, 3, 3}) * plus_minus;
  const V si = __builtin_shuffle(i, M{0, 0, 2, 2}) + __builtin_shuffle(i, M{1, 1, 3, 3}) * plus_minus;
  // Stage h = 2: w0 = 1 on (0, 2), w1 = -i on (1, 3).
  const V hr = __builtin_shuffle(sr, M{2, 3, 2, 3});
  const V hi = __builtin_shuffle(si, M{2, 3, 2, 3});
  r = __builtin_shuffle(sr, M{0, 1, 0, 1}) + __builtin_shuffle(hr, hi, M{0, 5, 2, 7}) * V{1.0, 1.0, -1.0, -1.0};
  i = __builtin_shuffle(si, M{0, 1, 0, 1}) + __builtin_shuffle(hi, hr, M{0, 5, 2, 7}) * V{1.0, -1.0, -1.0, 1.0};
}

// The first pass over split arrays in bit-reversed order, in place: groups
// of P points, four lanes at once on the 4-lane build.
template <std::uint32_t W, std::uint32_t P>
[[gnu::always_inline]] inline void FirstPass(double* re, double* im, std::uint32_t n) {
  if constexpr (W == 4) {
    using V = LanesOf<4>::type;
    const StageTwiddles& tw = Twiddles();
    V wr, wi;
    LoadLanes<4>(wr, tw.re + 4);
    LoadLanes<4>(wi, tw.im + 4);
    for (std::uint32_t k = 0; k < n; k += P) {
      V ar, ai;
      LoadLanes<4>(ar, re + k);
      LoadLanes<4>(ai, im + k);
      Group4Lanes(ar, ai);
      if constexpr (P == 8) {
        V br, bi;
        LoadLanes<4>(br, re + k + 4);
        LoadLanes<4>(bi, im + k + 4);
        Group4Lanes(br, bi);
        // Stage h = 4: w_j = e^(-i pi j/4) on (j, j + 4).
        const V tr = wr * br - wi * bi, ti = wr * bi + wi * br;
        StoreLanes<4>(re + k + 4, ar - tr);
        StoreLanes<4>(im + k + 4, ai - ti);
        ar += tr;
        ai += ti;
      }
      StoreLanes<4>(re + k, ar);
      StoreLanes<4>(im + k, ai);
    }
  } else {
    for (std::uint32_t k = 0; k < n; k += P) {
      double r[P], i[P];
      for (std::uint32_t q = 0; q < P; ++q) {
        r[q] = re[k + q];
        i[q] = im[k + q];
      }
      Group<P>(r, i);
      for (std::uint32_t q = 0; q < P; ++q) {
        re[k + q] = r[q];
        im[k + q] = i[q];
      }
    }
  }
}

// The stages h and 2h on four points of one group, W butterflies at a time:
// (a, b) and (c, d) with w1 = e^(-i pi j/h), then (a, c) with
// w2 = e^(-i pi j/2h) and (b, d) with -i w2. p0..p3 point at the four
// points' first lane (distance h apart); results stay in the V references.
template <std::uint32_t W>
struct Quad {
  using V = typename LanesOf<W>::type;
  V r0, i0, r1, i1, r2, i2, r3, i3;
};

template <std::uint32_t W>
[[gnu::always_inline]] inline void Butterfly4(Quad<W>& q, const double* r, const double* i, std::uint32_t h,
                                             std::uint32_t j) {
  using V = typename LanesOf<W>::type;
  const StageTwiddles& tw = Twiddles();
  V w1r, w1i, w2r, w2i, ar, ai, br, bi, cr, ci, dr, di;
  LoadLanes<W>(w1r, tw.re + h + j);
  LoadLanes<W>(w1i, tw.im + h + j);
  LoadLanes<W>(w2r, tw.re + 2 * h + j);
  LoadLanes<W>(w2i, tw.im + 2 * h + j);
  LoadLanes<W>(ar, r + j);
  LoadLanes<W>(ai, i + j);
  LoadLanes<W>(br, r + j + h);
  LoadLanes<W>(bi, i + j + h);
  LoadLanes<W>(cr, r + j + 2 * h);
  LoadLanes<W>(ci, i + j + 2 * h);
  LoadLanes<W>(dr, r + j + 3 * h);
  LoadLanes<W>(di, i + j + 3 * h);
  const V tbr = w1r * br - w1i * bi, tbi = w1r * bi + w1i * br;
  const V tdr = w1r * dr - w1i * di, tdi = w1r * di + w1i * dr;
  const V a1r = ar + tbr, a1i = ai + tbi;
  const V b1r = ar - tbr, b1i = ai - tbi;
  const V c1r = cr + tdr, c1i = ci + tdi;
  const V d1r = cr - tdr, d1i = ci - tdi;
  const V tcr = w2r * c1r - w2i * c1i, tci = w2r * c1i + w2i * c1r;
  // -i (w2 d1) = (Im, -Re) of w2 d1.
  const V ur = w2r * d1r - w2i * d1i, ui = w2r * d1i + w2i * d1r;
  q.r0 = a1r + tcr;
  q.i0 = a1i + tci;
  q.r2 = a1r - tcr;
  q.i2 = a1i - tci;
  q.r1 = b1r + ui;
  q.i1 = b1i - ur;
  q.r3 = b1r - ui;
  q.i3 = b1i + ur;
}

// One radix-4 pass over every group of 4h points, in place.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Radix4Pass(double* re, double* im, std::uint32_t h, std::uint32_t n) {
  for (std::uint32_t base = 0; base < n; base += 4 * h) {
    double* r = re + base;
    double* i = im + base;
    for (std::uint32_t j = 0; j < h; j += W) {
      Quad<W> q;
      Butterfly4<W>(q, r, i, h, j);
      StoreLanes<W>(r + j, q.r0);
      StoreLanes<W>(i + j, q.i0);
      StoreLanes<W>(r + j + h, q.r1);
      StoreLanes<W>(i + j + h, q.i1);
      StoreLanes<W>(r + j + 2 * h, q.r2);
      StoreLanes<W>(i + j + 2 * h, q.i2);
      StoreLanes<W>(r + j + 3 * h, q.r3);
      StoreLanes<W>(i + j + 3 * h, q.i3);
    }
  }
}

// W real and W imaginary parts stored as W interleaved pairs at p.
template <std::uint32_t W>
[[gnu::always_inline]] inline void StorePairs(double* p, const typename LanesOf<W>::type& r,
                                              const typename LanesOf<W>::type& i) {
  using V = typename LanesOf<W>::type;
  if constexpr (W == 1) {
    p[0] = r;
    p[1] = i;
  } else if constexpr (W == 2) {
    using M = std::int64_t __attribute__((vector_size(16)));
    StoreLanes<W>(p, __builtin_shuffle(r, i, M{0, 2}));
    StoreLanes<W>(p + 2, __builtin_shuffle(r, i, M{1, 3}));
  } else {
    using M = std::int64_t __attribute__((vector_size(32)));
    const V lo = __builtin_shuffle(r, i, M{0, 4, 1, 5});
    const V hi = __builtin_shuffle(r, i, M{2, 6, 3, 7});
    StoreLanes<W>(p, lo);
    StoreLanes<W>(p + 4, hi);
  }
}

// The last radix-4 pass (one group of n = 4h points) writing interleaved
// pairs to data.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Radix4LastPass(const double* re, const double* im, std::uint32_t h, double* data) {
  for (std::uint32_t j = 0; j < h; j += W) {
    Quad<W> q;
    Butterfly4<W>(q, re, im, h, j);
    StorePairs<W>(data + 2 * j, q.r0, q.i0);
    StorePairs<W>(data + 2 * (j + h), q.r1, q.i1);
    StorePairs<W>(data + 2 * (j + 2 * h), q.r2, q.i2);
    StorePairs<W>(data + 2 * (j + 3 * h), q.r3, q.i3);
  }
}

// The radix-4 passes from h on, before h_end; passes narrower than W lanes run one
// butterfly at a time.
template <std::uint32_t W>
[[gnu::always_inline]] inline void StagesFrom(double* re, double* im, std::uint32_t n, std::uint32_t h,
                                              std::uint32_t h_end) {
  for (; h < h_end; h *= 4) {
    if (h >= W) {
      Radix4Pass<W>(re, im, h, n);
    } else {
      Radix4Pass<1>(re, im, h, n);
    }
  }
}

// n of at least 4 points.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Transform(double* re, double* im, std::uint32_t n) {
  const std::uint32_t p = FirstGroup(n);
  if (p == 8) {
    FirstPass<W, 8>(re, im, n);
  } else {
    FirstPass<W, 4>(re, im, n);
  }
  StagesFrom<W>(re, im, n, p, n);
}

// Bit reversal of 13 bits; fewer bits are its value shifted down.
struct ReversalTable {
  std::uint16_t r[kFftPointsMax];
  ReversalTable() {
    for (std::uint32_t i = 0; i < kFftPointsMax; ++i) r[i] = static_cast<std::uint16_t>(FftReverseBits(i, 13));
  }
};
static_assert(kFftPointsMax == 1U << 13);

const ReversalTable& Reversal() {
  static const ReversalTable table;
  return table;
}

// Interleaved pairs in natural order to split arrays in bit-reversed order;
// then the stages, the last writing the pairs back.
[[gnu::always_inline]] inline void GatherBitReversed(const double* data, double* re, double* im, std::uint32_t n) {
  const std::uint16_t* rev = Reversal().r;
  std::uint32_t shift = 13;
  for (std::uint32_t m = n; m > 1; m /= 2) --shift;
  // n of at least 4: for k a multiple of 4 and q < 4, the reversal of k + q
  // is that of k plus that of q (0, n/2, n/4, 3n/4), so one table entry
  // serves four points.
  const std::size_t o1 = 2 * (n / 2), o2 = 2 * (n / 4), o3 = 2 * (3 * n / 4);
  for (std::uint32_t k = 0; k < n; k += 4) {
    const double* x = data + 2 * (rev[k] >> shift);
    re[k] = x[0];
    im[k] = x[1];
    re[k + 1] = x[o1];
    im[k + 1] = x[o1 + 1];
    re[k + 2] = x[o2];
    im[k + 2] = x[o2 + 1];
    re[k + 3] = x[o3];
    im[k + 3] = x[o3 + 1];
  }
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void TransformInterleaved(double* data, std::uint32_t n) {
  alignas(64) double re[kFftPointsMax];
  alignas(64) double im[kFftPointsMax];
  GatherBitReversed(data, re, im, n);
  const std::uint32_t p = FirstGroup(n);
  if (p == 8) {
    FirstPass<W, 8>(re, im, n);
  } else {
    FirstPass<W, 4>(re, im, n);
  }
  if (p == n) {
    for (std::uint32_t k = 0; k < n; ++k) {
      data[2 * k] = re[k];
      data[2 * k + 1] = im[k];
    }
    return;
  }
  // The passes before the last; the last, h = n/4, is one group.
  StagesFrom<W>(re, im, n, p, n / 4);
  if (n / 4 >= W) {
    Radix4LastPass<W>(re, im, n / 4, data);
  } else {
    Radix4LastPass<1>(re, im, n / 4, data);
  }
}

using TransformFn = void (*)(double*, double*, std::uint32_t);
using InterleavedFn = void (*)(double*, std::uint32_t);

void TransformBaseline(double* re, double* im, std::uint32_t n) { Transform<2>(re, im, n); }
[[gnu::target("avx2,fma")]] void TransformAvx2(double* re, double* im, std::uint32_t n) {
  Transform<4>(re, im, n);
}
void InterleavedBaseline(double* data, std::uint32_t n) { TransformInterleaved<2>(data, n); }
[[gnu::target("avx2,fma")]] void InterleavedAvx2(double* data, std::uint32_t n) {
  TransformInterleaved<4>(data, n);
}

// Both forms of one build.
struct Kernel {
  TransformFn split;
  InterleavedFn interleaved;
};
constexpr Kernel kAvx2Kernel = {TransformAvx2, InterleavedAvx2};
constexpr Kernel kBaselineKernel = {TransformBaseline, InterleavedBaseline};

KernelDispatch<const Kernel*>& Dispatch() {
  static KernelDispatch<const Kernel*> dispatch{{&kAvx2Kernel, &kBaselineKernel}};
  return dispatch;
}

// The 2-point transform: (x0 + x1, x0 - x1).
void TwoPoints(double& r0, double& i0, double& r1, double& i1) {
  const double r = r0 - r1, i = i0 - i1;
  r0 += r1;
  i0 += i1;
  r1 = r;
  i1 = i;
}

bool ValidSize(std::uint32_t n) { return n >= 2 && n <= kFftPointsMax && (n & (n - 1)) == 0; }

}  // namespace

void FftFromBitReversed(double* re, double* im, std::uint32_t n) {
  if (re == nullptr || im == nullptr || !ValidSize(n)) return;
  if (n == 2) {
    TwoPoints(re[0], im[0], re[1], im[1]);
    return;
  }
  Dispatch().Get()->split(re, im, n);
}

void FftInterleavedInPlace(double* data, std::uint32_t n) {
  if (data == nullptr || !ValidSize(n)) return;
  if (n == 2) {
    TwoPoints(data[0], data[1], data[2], data[3]);
    return;
  }
  Dispatch().Get()->interleaved(data, n);
}

bool FftSelectKernel(FftKernel kernel) { return Dispatch().Select(kernel); }

}  // namespace plat
