#include "platform/fft.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "platform/vector_lanes.h"

namespace plat {

namespace {

// Twiddles of every radix-4 pass, each pass's laid out contiguously: the
// pass that joins four transforms of h points into one of 4h keeps
// w^j, w^2j and w^3j (w = e^(-2 pi i / 4h), j < h) at indices 3h + j,
// 4h + j and 5h + j, so that a pass reads three streams of its own. Computed
// from the angle, so no rounding builds up; one table serves every size up
// to 8192 (h up to 2048).
struct PassTwiddles {
  static constexpr std::uint32_t kSize = 3 * kFftPointsMax / 2;
  alignas(64) double re[kSize];
  alignas(64) double im[kSize];
  PassTwiddles() {
    re[0] = re[1] = re[2] = 1.0;
    im[0] = im[1] = im[2] = 0.0;
    for (std::uint32_t h = 1; h <= kFftPointsMax / 4; h *= 2) {
      for (std::uint32_t j = 0; j < h; ++j) {
        for (std::uint32_t power = 1; power <= 3; ++power) {
          const double angle = -2.0 * std::numbers::pi * static_cast<double>(power * j) / (4.0 * h);
          re[(2 + power) * h + j] = std::cos(angle);
          im[(2 + power) * h + j] = std::sin(angle);
        }
      }
    }
  }
  // w^j, w^2j and w^3j of the pass of quarter size h, from j = 0.
  const double* Re(std::uint32_t h, std::uint32_t power) const { return re + (2 + power) * h; }
  const double* Im(std::uint32_t h, std::uint32_t power) const { return im + (2 + power) * h; }
};

// The imaginary twiddles' distance in bytes from the real ones, which the
// baseline's last pass takes as a fixed displacement.
constexpr std::ptrdiff_t kTwiddleImBytes = sizeof(double) * PassTwiddles::kSize;
static_assert(offsetof(PassTwiddles, im) == offsetof(PassTwiddles, re) + kTwiddleImBytes);

// The interleaved form's working arrays, the imaginary parts a fixed
// distance after the real ones.
struct SplitArrays {
  alignas(64) double re[kFftPointsMax];
  alignas(64) double im[kFftPointsMax];
};
constexpr std::ptrdiff_t kSplitImBytes = sizeof(double) * kFftPointsMax;
static_assert(offsetof(SplitArrays, im) == offsetof(SplitArrays, re) + kSplitImBytes);

// Whether im lies kSplitImBytes after re, as in SplitArrays (compared as
// addresses: a caller's arrays need not be that long).
bool ImAfterRe(const double* re, const double* im) {
  return reinterpret_cast<std::uintptr_t>(im) - reinterpret_cast<std::uintptr_t>(re) == kSplitImBytes;
}

const PassTwiddles& Twiddles() {
  static const PassTwiddles table;
  return table;
}

// The first stages of one group of P points (P = 4 or 8) held in locals, in
// bit-reversed order in, transformed out. The stages h = 1 and h = 2 have the
// twiddles 1 and -i only, so they are plain additions.
// T is a double, or a vector of the same point of several groups.
template <class T>
[[gnu::always_inline]] inline void Group4(T* r, T* i) {
  const T r0 = r[0] + r[1], i0 = i[0] + i[1];
  const T r1 = r[0] - r[1], i1 = i[0] - i[1];
  const T r2 = r[2] + r[3], i2 = i[2] + i[3];
  const T r3 = r[2] - r[3], i3 = i[2] - i[3];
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

// Stage h = 4 joins two 4-point transforms with w_j = e^(-i pi j/4): 1,
// (1 - i)/sqrt 2, -i and -(1 + i)/sqrt 2, written out so that only the odd
// ones multiply.
template <class T>
[[gnu::always_inline]] inline void Group8(T* r, T* i) {
  Group4(r, i);
  Group4(r + 4, i + 4);
  constexpr double c = std::numbers::sqrt2 / 2;
  const T tr[4] = {r[4], c * (r[5] + i[5]), i[6], c * (i[7] - r[7])};
  const T ti[4] = {i[4], c * (i[5] - r[5]), -r[6], -c * (r[7] + i[7])};
  for (std::uint32_t j = 0; j < 4; ++j) {
    r[j + 4] = r[j] - tr[j];
    i[j + 4] = i[j] - ti[j];
    r[j] += tr[j];
    i[j] += ti[j];
  }
}

template <std::uint32_t P, class T>
[[gnu::always_inline]] inline void Group(T (&r)[P], T (&i)[P]) {
  static_assert(P == 4 || P == 8);
  if constexpr (P == 4) {
    Group4(r, i);
  } else {
    Group8(r, i);
  }
}

// The group size of the first pass: 8 when the stage count is odd, so that
// radix-4 passes finish the transform.
constexpr std::uint32_t FirstGroup(std::uint32_t n) { return std::countr_zero(n) % 2 != 0 ? 8 : 4; }

// The first stages of one group on complex pairs, one point's (real,
// imaginary) in each vector: the same operations, lane by lane, as Group4
// and Group8 on split parts, so they give the same bits.
using Pair = LanesOf<2>::type;

// -i z = (imaginary, -real).
[[gnu::always_inline]] inline Pair TimesMinusI(Pair z) { return __builtin_shufflevector(z, -z, 1, 2); }

[[gnu::always_inline]] inline void PairGroup4(Pair* z) {
  const Pair s0 = z[0] + z[1], d1 = z[0] - z[1];
  const Pair s2 = z[2] + z[3], t3 = TimesMinusI(z[2] - z[3]);
  z[0] = s0 + s2;
  z[2] = s0 - s2;
  z[1] = d1 + t3;
  z[3] = d1 - t3;
}

// The transform of four points as PairGroup4's, its results by part: r01
// and i01 the real and imaginary parts of points 0 and 1, r23 and i23 those
// of points 2 and 3. The lanes are regrouped before the last stage rather
// than after it: the real parts of points 0 and 1 are those of (s0, d1)
// plus those of (s2, t3), of points 2 and 3 their differences, and
// regrouping (s2, d3) takes in the product by -i, so one lane exchange
// fewer than splitting four results. The same operations lane by lane, so
// the same bits.
struct ByPart {
  Pair r01, i01, r23, i23;
};

[[gnu::always_inline]] inline ByPart PairGroup4ByPart(const Pair* z) {
  const Pair s0 = z[0] + z[1], d1 = z[0] - z[1];
  const Pair s2 = z[2] + z[3], d3 = z[2] - z[3];
  const Pair real01 = __builtin_shufflevector(s0, d1, 0, 2);
  const Pair imag01 = __builtin_shufflevector(s0, d1, 1, 3);
  // t3 = -i d3 = (imaginary of d3, -real of d3).
  const Pair real23 = __builtin_shufflevector(s2, d3, 0, 3);
  const Pair imag23 = __builtin_shufflevector(s2, -d3, 1, 2);
  return {real01 + real23, imag01 + imag23, real01 - real23, imag01 - imag23};
}

// The first pass's group of four points stored to split arrays r and i.
[[gnu::always_inline]] inline void PairGroup4Split(const Pair* z, double* r, double* i) {
  const ByPart g = PairGroup4ByPart(z);
  StoreLanes<2>(r, g.r01);
  StoreLanes<2>(i, g.i01);
  StoreLanes<2>(r + 2, g.r23);
  StoreLanes<2>(i + 2, g.i23);
}

// The first pass's group of eight points stored to split arrays r and i:
// the stage h = 4 joins the first four points' transform (by part) with
// the second's times 1, (1 - i)/sqrt 2, -i and -(1 + i)/sqrt 2, regrouped by
// part, the product by -i of point 6 taken in the exchange. The same
// operations lane by lane as Group8, so the same bits.
[[gnu::always_inline]] inline void PairGroup8Split(const Pair* z, double* r, double* i) {
  const ByPart a = PairGroup4ByPart(z);
  Pair h[4] = {z[4], z[5], z[6], z[7]};
  PairGroup4(h);
  constexpr double c = std::numbers::sqrt2 / 2;
  // (r5 + i5, i5 - r5) c; (i7 - r7, r7 + i7) (c, -c); t6 = (i6, -r6).
  const Pair t5 = c * (h[1] + TimesMinusI(h[1]));
  const Pair t7 = (__builtin_shufflevector(h[3], h[3], 1, 0) + h[3] * Pair{-1.0, 1.0}) * Pair{c, -c};
  const Pair tr01 = __builtin_shufflevector(h[0], t5, 0, 2), ti01 = __builtin_shufflevector(h[0], t5, 1, 3);
  const Pair tr23 = __builtin_shufflevector(h[2], t7, 1, 2), ti23 = __builtin_shufflevector(-h[2], t7, 0, 3);
  StoreLanes<2>(r, a.r01 + tr01);
  StoreLanes<2>(i, a.i01 + ti01);
  StoreLanes<2>(r + 2, a.r23 + tr23);
  StoreLanes<2>(i + 2, a.i23 + ti23);
  StoreLanes<2>(r + 4, a.r01 - tr01);
  StoreLanes<2>(i + 4, a.i01 - ti01);
  StoreLanes<2>(r + 6, a.r23 - tr23);
  StoreLanes<2>(i + 6, a.i23 - ti23);
}

// Four vectors v[0..3] stored transposed: lane l of each, in order, as the
// four values at p + l * stride.
[[gnu::always_inline]] inline void StoreTransposed4(double* p, std::size_t stride, const LanesOf<4>::type* v) {
  using V = LanesOf<4>::type;
  const V t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
  const V t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
  const V t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
  const V t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
  StoreLanes<4>(p, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
  StoreLanes<4>(p + stride, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
  StoreLanes<4>(p + 2 * stride, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
  StoreLanes<4>(p + 3 * stride, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
}

// The inverse: v[q] takes lane l from the value at p + l * stride + q.
[[gnu::always_inline]] inline void LoadTransposed4(const double* p, std::size_t stride, LanesOf<4>::type* v) {
  using V = LanesOf<4>::type;
  V a0, a1, a2, a3;
  LoadLanes<4>(a0, p);
  LoadLanes<4>(a1, p + stride);
  LoadLanes<4>(a2, p + 2 * stride);
  LoadLanes<4>(a3, p + 3 * stride);
  const V t0 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6);
  const V t1 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
  const V t2 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6);
  const V t3 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The first pass over split arrays in bit-reversed order, in place: groups
// of P points, several at once, one in each lane (on the 4-lane build four
// groups n/4 points apart, turned into lanes and back by transpositions).
template <std::uint32_t W, std::uint32_t P>
[[gnu::always_inline]] inline void FirstPass(double* re, double* im, std::uint32_t n) {
  if (n == P) {
    // One group.
    double r[P], i[P];
    for (std::uint32_t q = 0; q < P; ++q) {
      r[q] = re[q];
      i[q] = im[q];
    }
    Group<P>(r, i);
    for (std::uint32_t q = 0; q < P; ++q) {
      re[q] = r[q];
      im[q] = i[q];
    }
  } else if constexpr (W == 4) {
    using V = LanesOf<4>::type;
    const std::size_t quarter = n / 4;
    for (std::size_t k = 0; k < quarter; k += P) {
      V r[P], i[P];
      for (std::uint32_t q = 0; q < P; q += 4) {
        LoadTransposed4(re + k + q, quarter, r + q);
        LoadTransposed4(im + k + q, quarter, i + q);
      }
      Group<P>(r, i);
      for (std::uint32_t q = 0; q < P; q += 4) {
        StoreTransposed4(re + k + q, quarter, r + q);
        StoreTransposed4(im + k + q, quarter, i + q);
      }
    }
  } else {
    // Two neighbouring groups at once, one in each lane (as the interleaved
    // form's first pass does).
    using V = LanesOf<2>::type;
    for (std::uint32_t k = 0; k < n; k += 2 * P) {
      V r[P], i[P];
      for (std::uint32_t q = 0; q < P; q += 2) {
        V a, b, c, d;
        LoadLanes<2>(a, re + k + q);
        LoadLanes<2>(b, re + k + P + q);
        LoadLanes<2>(c, im + k + q);
        LoadLanes<2>(d, im + k + P + q);
        r[q] = __builtin_shufflevector(a, b, 0, 2);
        r[q + 1] = __builtin_shufflevector(a, b, 1, 3);
        i[q] = __builtin_shufflevector(c, d, 0, 2);
        i[q + 1] = __builtin_shufflevector(c, d, 1, 3);
      }
      Group<P>(r, i);
      for (std::uint32_t q = 0; q < P; q += 2) {
        StoreLanes<2>(re + k + q, __builtin_shufflevector(r[q], r[q + 1], 0, 2));
        StoreLanes<2>(im + k + q, __builtin_shufflevector(i[q], i[q + 1], 0, 2));
        StoreLanes<2>(re + k + P + q, __builtin_shufflevector(r[q], r[q + 1], 1, 3));
        StoreLanes<2>(im + k + P + q, __builtin_shufflevector(i[q], i[q + 1], 1, 3));
      }
    }
  }
}

// One radix-4 butterfly of the pass of quarter size h on four points of one
// group, W at a time: a = x[j], b = x[j + h], c = x[j + 2h], d = x[j + 3h]
// (a and b the two halves of the even points' transform, c and d of the odd
// points') become, with w = e^(-2 pi i / 4h),
//   b' = w^2j b, c' = w^j c, d' = w^3j d,
//   X0 = a + b' + (c' + d'),      X2 = a + b' - (c' + d'),
//   X1 = a - b' - i (c' - d'),    X3 = a - b' + i (c' - d'),
// the two radix-2 stages h and 2h with three complex products, not four.
template <std::uint32_t W>
struct Quad {
  using V = typename LanesOf<W>::type;
  V r0, i0, r1, i1, r2, i2, r3, i3;
};

// The twiddles w^j, w^2j, w^3j of W butterflies from j on.
template <std::uint32_t W>
struct PassWeights {
  using V = typename LanesOf<W>::type;
  V w1r, w1i, w2r, w2i, w3r, w3i;
};

// The twiddles of W butterflies: w^j at (tr, ti), w^2j and w^3j h and 2h on.
template <std::uint32_t W>
[[gnu::always_inline]] inline PassWeights<W> LoadWeights(const double* tr, const double* ti, std::size_t h) {
  PassWeights<W> w;
  LoadLanes<W>(w.w1r, tr);
  LoadLanes<W>(w.w1i, ti);
  LoadLanes<W>(w.w2r, tr + h);
  LoadLanes<W>(w.w2i, ti + h);
  LoadLanes<W>(w.w3r, tr + 2 * h);
  LoadLanes<W>(w.w3i, ti + 2 * h);
  return w;
}

// The butterfly of the points at r, i and h, 2h and 3h on. Strides and
// offsets are pointer-sized, so every address is a base and a scaled index.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Butterfly4(Quad<W>& q, const PassWeights<W>& w, const double* r, const double* i,
                                             std::size_t h) {
  using V = typename LanesOf<W>::type;
  const V &w1r = w.w1r, &w1i = w.w1i, &w2r = w.w2r, &w2i = w.w2i, &w3r = w.w3r, &w3i = w.w3i;
  V ar, ai, br, bi, cr, ci, dr, di;
  LoadLanes<W>(ar, r);
  LoadLanes<W>(ai, i);
  LoadLanes<W>(br, r + h);
  LoadLanes<W>(bi, i + h);
  LoadLanes<W>(cr, r + 2 * h);
  LoadLanes<W>(ci, i + 2 * h);
  LoadLanes<W>(dr, r + 3 * h);
  LoadLanes<W>(di, i + 3 * h);
  const V tbr = w2r * br - w2i * bi, tbi = w2r * bi + w2i * br;
  const V tcr = w1r * cr - w1i * ci, tci = w1r * ci + w1i * cr;
  const V tdr = w3r * dr - w3i * di, tdi = w3r * di + w3i * dr;
  const V s0r = ar + tbr, s0i = ai + tbi;
  const V s1r = ar - tbr, s1i = ai - tbi;
  const V t0r = tcr + tdr, t0i = tci + tdi;
  const V t1r = tcr - tdr, t1i = tci - tdi;
  q.r0 = s0r + t0r;
  q.i0 = s0i + t0i;
  q.r2 = s0r - t0r;
  q.i2 = s0i - t0i;
  // -i (t1r + i t1i) = t1i - i t1r.
  q.r1 = s1r + t1i;
  q.i1 = s1i - t1r;
  q.r3 = s1r - t1i;
  q.i3 = s1i + t1r;
}

// The butterfly's four results stored back in place.
template <std::uint32_t W>
[[gnu::always_inline]] inline void StoreQuad(const Quad<W>& q, double* r, double* i, std::size_t h) {
  StoreLanes<W>(r, q.r0);
  StoreLanes<W>(i, q.i0);
  StoreLanes<W>(r + h, q.r1);
  StoreLanes<W>(i + h, q.i1);
  StoreLanes<W>(r + 2 * h, q.r2);
  StoreLanes<W>(i + 2 * h, q.i2);
  StoreLanes<W>(r + 3 * h, q.r3);
  StoreLanes<W>(i + 3 * h, q.i3);
}

// One twiddle column of a radix-4 pass on the baseline build: the
// butterflies at r, i (16-byte aligned) and every 4h on while r < end, two
// at a time. The same operations as Butterfly4<2> in the same order, lane
// by lane, so the same bits; written out because SSE2's two-operand forms
// left to the compiler cost a copy or a reload more per product and sum,
// and the pass runs near the rate its instructions issue: each point is
// loaded once and copied for its second product (register copies cost no
// execution unit), the first point is the sums' memory operand, the six
// twiddles stay in registers and ten registers hold the rest. The
// butterfly steps below write each imaginary part's address with Q4700_IM
// (its index part as argument).
#define Q4700_COLUMN_STEPS \
  /* b' = w^2j b */ \
  "movapd (%[r],%[hb]), %%xmm0\n\t" \
  "movapd " Q4700_IM(",%[hb]") ", %%xmm1\n\t" \
  "movapd %%xmm0, %%xmm2\n\t" \
  "movapd %%xmm1, %%xmm3\n\t" \
  "mulpd %[w2r], %%xmm0\n\t" \
  "mulpd %[w2i], %%xmm3\n\t" \
  "mulpd %[w2r], %%xmm1\n\t" \
  "mulpd %[w2i], %%xmm2\n\t" \
  "subpd %%xmm3, %%xmm0\n\t" \
  "addpd %%xmm2, %%xmm1\n\t" \
  /* s1 = a - b', s0 = a + b' */ \
  "movapd (%[r]), %%xmm2\n\t" \
  "subpd %%xmm0, %%xmm2\n\t" \
  "addpd (%[r]), %%xmm0\n\t" \
  "movapd " Q4700_IM("") ", %%xmm3\n\t" \
  "subpd %%xmm1, %%xmm3\n\t" \
  "addpd " Q4700_IM("") ", %%xmm1\n\t" \
  /* c' = w^j c */ \
  "movapd (%[r],%[hb],2), %%xmm4\n\t" \
  "movapd " Q4700_IM(",%[hb],2") ", %%xmm5\n\t" \
  "movapd %%xmm4, %%xmm6\n\t" \
  "movapd %%xmm5, %%xmm7\n\t" \
  "mulpd %[w1r], %%xmm4\n\t" \
  "mulpd %[w1i], %%xmm7\n\t" \
  "mulpd %[w1r], %%xmm5\n\t" \
  "mulpd %[w1i], %%xmm6\n\t" \
  "subpd %%xmm7, %%xmm4\n\t" \
  "addpd %%xmm6, %%xmm5\n\t" \
  /* d' = w^3j d */ \
  "movapd (%[r],%[h3b]), %%xmm6\n\t" \
  "movapd " Q4700_IM(",%[h3b]") ", %%xmm7\n\t" \
  "movapd %%xmm6, %%xmm8\n\t" \
  "movapd %%xmm7, %%xmm9\n\t" \
  "mulpd %[w3r], %%xmm6\n\t" \
  "mulpd %[w3i], %%xmm9\n\t" \
  "mulpd %[w3r], %%xmm7\n\t" \
  "mulpd %[w3i], %%xmm8\n\t" \
  "subpd %%xmm9, %%xmm6\n\t" \
  "addpd %%xmm8, %%xmm7\n\t" \
  /* t0 = c' + d', t1 = c' - d' */ \
  "movapd %%xmm4, %%xmm8\n\t" \
  "addpd %%xmm6, %%xmm4\n\t" \
  "subpd %%xmm6, %%xmm8\n\t" \
  "movapd %%xmm5, %%xmm9\n\t" \
  "addpd %%xmm7, %%xmm5\n\t" \
  "subpd %%xmm7, %%xmm9\n\t" \
  /* X0 = s0 + t0, X2 = s0 - t0 */ \
  "movapd %%xmm0, %%xmm6\n\t" \
  "addpd %%xmm4, %%xmm0\n\t" \
  "subpd %%xmm4, %%xmm6\n\t" \
  "movapd %%xmm0, (%[r])\n\t" \
  "movapd %%xmm6, (%[r],%[hb],2)\n\t" \
  "movapd %%xmm1, %%xmm7\n\t" \
  "addpd %%xmm5, %%xmm1\n\t" \
  "subpd %%xmm5, %%xmm7\n\t" \
  "movapd %%xmm1, " Q4700_IM("") "\n\t" \
  "movapd %%xmm7, " Q4700_IM(",%[hb],2") "\n\t" \
  /* X1 = s1 - i t1, X3 = s1 + i t1 */ \
  "movapd %%xmm2, %%xmm4\n\t" \
  "addpd %%xmm9, %%xmm2\n\t" \
  "subpd %%xmm9, %%xmm4\n\t" \
  "movapd %%xmm2, (%[r],%[hb])\n\t" \
  "movapd %%xmm4, (%[r],%[h3b])\n\t" \
  "movapd %%xmm3, %%xmm5\n\t" \
  "subpd %%xmm8, %%xmm3\n\t" \
  "addpd %%xmm8, %%xmm5\n\t" \
  "movapd %%xmm3, " Q4700_IM(",%[hb]") "\n\t" \
  "movapd %%xmm5, " Q4700_IM(",%[h3b]") "\n\t"

// kImAfterRe: the imaginary parts lie kSplitImBytes after the real ones (the
// interleaved form's working arrays), addressed as a fixed displacement, so
// the loop advances one pointer; else i is their own pointer.
template <bool kImAfterRe>
[[gnu::always_inline]] inline void ColumnSse2(double* r, double* i, std::size_t h, const double* end,
                                             const PassWeights<2>& w) {
  const std::size_t hb = 8 * h, h3b = 24 * h, step = 32 * h;
  if constexpr (kImAfterRe) {
#define Q4700_IM(x) "%c[imo](%[r]" x ")"
    asm volatile("1:\n\t" Q4700_COLUMN_STEPS
                 "add %[step], %[r]\n\t"
                 "cmp %[end], %[r]\n\t"
                 "jb 1b\n\t"
                 : [r] "+r"(r)
                 : [hb] "r"(hb), [h3b] "r"(h3b), [step] "r"(step), [end] "r"(end), [w1r] "x"(w.w1r), [w1i] "x"(w.w1i),
                   [w2r] "x"(w.w2r), [w2i] "x"(w.w2i), [w3r] "x"(w.w3r), [w3i] "x"(w.w3i), [imo] "n"(kSplitImBytes)
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "memory", "cc");
#undef Q4700_IM
    (void)i;
  } else {
#define Q4700_IM(x) "(%[i]" x ")"
    asm volatile("1:\n\t" Q4700_COLUMN_STEPS
                 "add %[step], %[r]\n\t"
                 "add %[step], %[i]\n\t"
                 "cmp %[end], %[r]\n\t"
                 "jb 1b\n\t"
                 : [r] "+r"(r), [i] "+r"(i)
                 : [hb] "r"(hb), [h3b] "r"(h3b), [step] "r"(step), [end] "r"(end), [w1r] "x"(w.w1r), [w1i] "x"(w.w1i),
                   [w2r] "x"(w.w2r), [w2i] "x"(w.w2i), [w3r] "x"(w.w3r), [w3i] "x"(w.w3i)
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "memory", "cc");
#undef Q4700_IM
  }
}
#undef Q4700_COLUMN_STEPS

// Below this quarter size a pass has few butterflies per group, so it runs
// each twiddle column across all groups, its twiddles loaded once. Up to
// kColumnPassUpTo points every pass does: the split arrays (32 KiB at 2048
// points) stay in the level-1 cache, so walking the groups column by column
// costs no misses and saves each butterfly's twiddle loads; above it the
// column order walks out of the cache and costs more than it saves.
constexpr std::uint32_t kColumnPassBelow = 64;
constexpr std::uint32_t kColumnPassUpTo = 2048;

// One radix-4 pass over every group of 4h points, in place.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Radix4Pass(double* re, double* im, std::uint32_t quarter, std::uint32_t n) {
  const PassTwiddles& tw = Twiddles();
  const double* const tr = tw.Re(quarter, 1);
  const double* const ti = tw.Im(quarter, 1);
  const std::size_t h = quarter;
  double* const re_end = re + n;
  if (h < kColumnPassBelow || n <= kColumnPassUpTo) {
    const bool aligned = ((reinterpret_cast<std::uintptr_t>(re) | reinterpret_cast<std::uintptr_t>(im)) & 15) == 0;
    for (std::size_t j = 0; j < h; j += W) {
      const PassWeights<W> w = LoadWeights<W>(tr + j, ti + j, h);
      if constexpr (W == 2) {
        if (aligned) {
          if (ImAfterRe(re, im)) {
            ColumnSse2<true>(re + j, im + j, h, re_end, w);
          } else {
            ColumnSse2<false>(re + j, im + j, h, re_end, w);
          }
          continue;
        }
      }
      double* i = im + j;
      for (double* r = re + j; r < re_end; r += 4 * h, i += 4 * h) {
        Quad<W> q;
        Butterfly4<W>(q, w, r, i, h);
        StoreQuad<W>(q, r, i, h);
      }
    }
    return;
  }
  double* i = im;
  for (double* r = re; r < re_end; r += 4 * h, i += 4 * h) {
    for (std::size_t j = 0; j < h; j += W) {
      Quad<W> q;
      Butterfly4<W>(q, LoadWeights<W>(tr + j, ti + j, h), r + j, i + j, h);
      StoreQuad<W>(q, r + j, i + j, h);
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
    // Pairs 0 and 2, 1 and 3 within each half, then the halves joined.
    const V even = __builtin_shufflevector(r, i, 0, 4, 2, 6);
    const V odd = __builtin_shufflevector(r, i, 1, 5, 3, 7);
    StoreLanes<W>(p, __builtin_shufflevector(even, odd, 0, 1, 4, 5));
    StoreLanes<W>(p + 4, __builtin_shufflevector(even, odd, 2, 3, 6, 7));
  }
}

// The last radix-4 pass on the baseline build, two butterflies at a time,
// from the interleaved form's working arrays (re 16-byte aligned, its
// imaginary parts kSplitImBytes on) to interleaved pairs at data:
// the same operations as Butterfly4<2> and StorePairs<2>, written out as
// ColumnSse2 is: each point is loaded once and copied for its second
// product, and the twiddles are the products' memory operands (each read
// twice, no register holds them), so a step issues six instructions fewer
// than with the twiddles loaded into registers. Either change alone measured
// slower; together they gain about a hundredth of the transform at 256 and
// 512 points.
[[gnu::always_inline]] inline void LastPassSse2(const double* re, std::size_t h, const double* tr, double* data) {
  // Every address a base and one index k, which runs from -8h bytes up to
  // 0: the four quarters' ends as bases, the imaginary parts a fixed
  // displacement from the real ones, the pairs out at twice the index. The
  // loop's bookkeeping is one addition a step.
  const double* r0 = re + h;
  const double* r1 = re + 2 * h;
  const double* r2 = re + 3 * h;
  const double* r3 = re + 4 * h;
  const double* t1 = tr + h;
  const double* t2 = tr + 2 * h;
  const double* t3 = tr + 3 * h;
  double* o0 = data + 2 * h;
  double* o1 = data + 4 * h;
  double* o2 = data + 6 * h;
  double* o3 = data + 8 * h;
  std::ptrdiff_t k = -8 * static_cast<std::ptrdiff_t>(h);
  asm volatile(
      "1:\n\t"
      "movapd (%[r1],%[k]), %%xmm0\n\t"
      "movapd %%xmm0, %%xmm2\n\t"
      "movapd %c[imo](%[r1],%[k]), %%xmm1\n\t"
      "movapd %%xmm1, %%xmm3\n\t"
      "mulpd (%[t2],%[k]), %%xmm0\n\t"
      "mulpd %c[tio](%[t2],%[k]), %%xmm3\n\t"
      "subpd %%xmm3, %%xmm0\n\t"
      "mulpd (%[t2],%[k]), %%xmm1\n\t"
      "mulpd %c[tio](%[t2],%[k]), %%xmm2\n\t"
      "addpd %%xmm2, %%xmm1\n\t"
      "movapd (%[r0],%[k]), %%xmm2\n\t"
      "subpd %%xmm0, %%xmm2\n\t"
      "addpd (%[r0],%[k]), %%xmm0\n\t"
      "movapd %c[imo](%[r0],%[k]), %%xmm3\n\t"
      "subpd %%xmm1, %%xmm3\n\t"
      "addpd %c[imo](%[r0],%[k]), %%xmm1\n\t"
      "movapd (%[r2],%[k]), %%xmm4\n\t"
      "movapd %%xmm4, %%xmm6\n\t"
      "movapd %c[imo](%[r2],%[k]), %%xmm5\n\t"
      "movapd %%xmm5, %%xmm7\n\t"
      "mulpd (%[t1],%[k]), %%xmm4\n\t"
      "mulpd %c[tio](%[t1],%[k]), %%xmm7\n\t"
      "subpd %%xmm7, %%xmm4\n\t"
      "mulpd (%[t1],%[k]), %%xmm5\n\t"
      "mulpd %c[tio](%[t1],%[k]), %%xmm6\n\t"
      "addpd %%xmm6, %%xmm5\n\t"
      "movapd (%[r3],%[k]), %%xmm6\n\t"
      "movapd %%xmm6, %%xmm8\n\t"
      "movapd %c[imo](%[r3],%[k]), %%xmm7\n\t"
      "movapd %%xmm7, %%xmm9\n\t"
      "mulpd (%[t3],%[k]), %%xmm6\n\t"
      "mulpd %c[tio](%[t3],%[k]), %%xmm9\n\t"
      "subpd %%xmm9, %%xmm6\n\t"
      "mulpd (%[t3],%[k]), %%xmm7\n\t"
      "mulpd %c[tio](%[t3],%[k]), %%xmm8\n\t"
      "addpd %%xmm8, %%xmm7\n\t"
      "movapd %%xmm4, %%xmm8\n\t"
      "addpd %%xmm6, %%xmm4\n\t"
      "subpd %%xmm6, %%xmm8\n\t"
      "movapd %%xmm5, %%xmm9\n\t"
      "addpd %%xmm7, %%xmm5\n\t"
      "subpd %%xmm7, %%xmm9\n\t"
      // X0 = s0 + t0 at data, X2 = s0 - t0 at 4h pairs on
      "movapd %%xmm0, %%xmm6\n\t"
      "addpd %%xmm4, %%xmm0\n\t"
      "subpd %%xmm4, %%xmm6\n\t"
      "movapd %%xmm1, %%xmm7\n\t"
      "addpd %%xmm5, %%xmm1\n\t"
      "subpd %%xmm5, %%xmm7\n\t"
      "movapd %%xmm0, %%xmm10\n\t"
      "unpcklpd %%xmm1, %%xmm0\n\t"
      "unpckhpd %%xmm1, %%xmm10\n\t"
      "movupd %%xmm0, (%[o0],%[k],2)\n\t"
      "movupd %%xmm10, 16(%[o0],%[k],2)\n\t"
      "movapd %%xmm6, %%xmm11\n\t"
      "unpcklpd %%xmm7, %%xmm6\n\t"
      "unpckhpd %%xmm7, %%xmm11\n\t"
      "movupd %%xmm6, (%[o2],%[k],2)\n\t"
      "movupd %%xmm11, 16(%[o2],%[k],2)\n\t"
      // X1 = s1 - i t1 at 2h pairs on, X3 = s1 + i t1 at 6h
      "movapd %%xmm2, %%xmm4\n\t"
      "addpd %%xmm9, %%xmm2\n\t"
      "subpd %%xmm9, %%xmm4\n\t"
      "movapd %%xmm3, %%xmm5\n\t"
      "subpd %%xmm8, %%xmm3\n\t"
      "addpd %%xmm8, %%xmm5\n\t"
      "movapd %%xmm2, %%xmm12\n\t"
      "unpcklpd %%xmm3, %%xmm2\n\t"
      "unpckhpd %%xmm3, %%xmm12\n\t"
      "movupd %%xmm2, (%[o1],%[k],2)\n\t"
      "movupd %%xmm12, 16(%[o1],%[k],2)\n\t"
      "movapd %%xmm4, %%xmm13\n\t"
      "unpcklpd %%xmm5, %%xmm4\n\t"
      "unpckhpd %%xmm5, %%xmm13\n\t"
      "movupd %%xmm4, (%[o3],%[k],2)\n\t"
      "movupd %%xmm13, 16(%[o3],%[k],2)\n\t"
      "add $16, %[k]\n\t"
      "jnz 1b\n\t"
      : [k] "+r"(k)
      : [r0] "r"(r0), [r1] "r"(r1), [r2] "r"(r2), [r3] "r"(r3), [t1] "r"(t1), [t2] "r"(t2), [t3] "r"(t3),
        [o0] "r"(o0), [o1] "r"(o1), [o2] "r"(o2), [o3] "r"(o3), [imo] "n"(kSplitImBytes), [tio] "n"(kTwiddleImBytes)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "memory", "cc");
}

// The last radix-4 pass (one group of n = 4h points) writing interleaved
// pairs to data.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Radix4LastPass(const double* re, const double* im, std::uint32_t quarter,
                                                  double* data) {
  const PassTwiddles& tw = Twiddles();
  const double* const tr = tw.Re(quarter, 1);
  const double* const ti = tw.Im(quarter, 1);
  const std::size_t h = quarter;
  if constexpr (W == 2) {
    if (ImAfterRe(re, im)) {
      LastPassSse2(re, h, tr, data);
      return;
    }
  }
  for (std::size_t j = 0; j < h; j += W) {
    Quad<W> q;
    Butterfly4<W>(q, LoadWeights<W>(tr + j, ti + j, h), re + j, im + j, h);
    double* const p = data + 2 * j;
    StorePairs<W>(p, q.r0, q.i0);
    StorePairs<W>(p + 2 * h, q.r1, q.i1);
    StorePairs<W>(p + 4 * h, q.r2, q.i2);
    StorePairs<W>(p + 6 * h, q.r3, q.i3);
  }
}

// The radix-4 passes from sub-transform size h on to n, in place; with
// `data`, the last one writes its results there as interleaved pairs.
// Passes narrower than W lanes run one butterfly at a time.
template <std::uint32_t W>
[[gnu::always_inline]] inline void PassesFrom(double* re, double* im, std::uint32_t n, std::uint32_t h,
                                              double* data) {
  for (; h < n; h *= 4) {
    if (data != nullptr && 4 * h == n) {
      h >= W ? Radix4LastPass<W>(re, im, h, data) : Radix4LastPass<1>(re, im, h, data);
    } else {
      h >= W ? Radix4Pass<W>(re, im, h, n) : Radix4Pass<1>(re, im, h, n);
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
  PassesFrom<W>(re, im, n, p, nullptr);
}

// Bit reversal of 13 bits; fewer bits are its value shifted down. Built by
// the compiler, so a transform reads it with no guard.
struct ReversalTable {
  std::uint16_t r[kFftPointsMax];
  constexpr ReversalTable() : r{} {
    for (std::uint32_t i = 0; i < kFftPointsMax; ++i) r[i] = static_cast<std::uint16_t>(FftReverseBits(i, 13));
  }
};
static_assert(kFftPointsMax == 1U << 13);

constinit const ReversalTable kReversal;

const ReversalTable& Reversal() { return kReversal; }

// The shift that turns a 13-bit reversal into one of log2 n bits (n a power
// of two).
std::uint32_t ReversalShift(std::uint32_t n) { return 13 - static_cast<std::uint32_t>(std::countr_zero(n)); }

// The pairs of one group of P points in bit-reversed order: for k a multiple
// of P and q < P, the reversal of k + q is that of k plus that of q, which
// is q's own P-point reversal times n/P; so one table entry serves a group.
template <std::uint32_t P>
constexpr std::array<std::uint32_t, P> kGroupReversal = [] {
  std::array<std::uint32_t, P> r{};
  for (std::uint32_t q = 0; q < P; ++q) r[q] = FftReverseBits(q, P == 8 ? 3 : 2);
  return r;
}();

template <std::uint32_t P>
[[gnu::always_inline]] inline std::array<std::size_t, P> GroupOffsets(std::uint32_t n) {
  std::array<std::size_t, P> offsets{};
  for (std::uint32_t q = 0; q < P; ++q) offsets[q] = 2 * static_cast<std::size_t>(kGroupReversal<P>[q]) * (n / P);
  return offsets;
}

// From this size on the first pass's input and split arrays (64 KiB at 2048
// points) no longer fit the level-1 cache together, and its bit-reversed
// reads pay for fetching each step's lines one step ahead.
constexpr std::uint32_t kFirstPassPrefetchFrom = 2048;

// Four points of a group at byte offset G from x, the second pair taken
// at X4 (an address operand): their two first stages, regrouped by real
// and imaginary part: the real parts in xmm4 and xmm6, the imaginary in
// xmm0 and xmm7. Shared by the four- and eight-point first passes.
#define Q4700_FIRST_FOUR(G, X4)                         \
  "movapd " G "(%[x]), %%xmm0\n\t"                      \
  "movapd %%xmm0, %%xmm1\n\t"                           \
  "addpd " G X4 ", %%xmm0\n\t"                          \
  "subpd " G X4 ", %%xmm1\n\t"                          \
  "movapd " G "(%[x],%[q],2), %%xmm2\n\t"               \
  "movapd %%xmm2, %%xmm3\n\t"                           \
  "addpd " G "(%[x],%[q3],2), %%xmm2\n\t"               \
  "subpd " G "(%[x],%[q3],2), %%xmm3\n\t"               \
  "movapd %%xmm0, %%xmm4\n\t"                           \
  "unpcklpd %%xmm1, %%xmm4\n\t"                         \
  "unpckhpd %%xmm1, %%xmm0\n\t"                         \
  "movapd %%xmm3, %%xmm5\n\t"                           \
  "movsd %%xmm2, %%xmm5\n\t"                            \
  "xorpd %[sign], %%xmm3\n\t"                           \
  "shufpd $1, %%xmm3, %%xmm2\n\t"                       \
  "movapd %%xmm4, %%xmm6\n\t"                           \
  "addpd %%xmm5, %%xmm4\n\t"                            \
  "subpd %%xmm5, %%xmm6\n\t"                            \
  "movapd %%xmm0, %%xmm7\n\t"                           \
  "addpd %%xmm2, %%xmm0\n\t"                            \
  "subpd %%xmm2, %%xmm7\n\t"

// The first pass of four-point groups on the baseline build, from input
// pairs aligned to 16 bytes, written out in SSE2 instructions: the same
// operations as PairGroup4Split in the same order, lane by lane, so the
// same bits. Left to the compiler, each group paid three integer
// instructions for its addresses and the loop reloaded its spilled
// pointers; here the four groups that share one reversal (their points
// neighbouring pairs, 0, 32, 16 and 48 bytes on) take every address as a
// base and a scaled index, the sums take their second point as a memory
// operand: a fifth fewer instructions a group. rev: the reversal table
// from the first group's entry; shift: what turns its 13 bits into log2 n.
#define Q4700_FIRST4_GROUP(G, L)                        \
  Q4700_FIRST_FOUR(G, "(%[x],%[q],4)")                  \
  "movapd %%xmm4, (%[r]" L ")\n\t"                      \
  "movapd %%xmm6, 16(%[r]" L ")\n\t"                    \
  "movapd %%xmm0, (%[i]" L ")\n\t"                      \
  "movapd %%xmm7, 16(%[i]" L ")\n\t"

[[gnu::always_inline]] inline void FirstPass4Sse2(const double* data, double* re, double* im, std::uint32_t n,
                                                 const std::uint16_t* rev, std::uint32_t shift) {
  // A quarter of the points in bytes, and three quarters.
  const std::size_t q = 2 * static_cast<std::size_t>(n), q3 = 6 * static_cast<std::size_t>(n);
  const double* const end = re + n / 4;
  using V = LanesOf<2>::type;
  const V sign = {-0.0, -0.0};
  std::size_t x, xn;
#define Q4700_FIRST4_LOOP(PREFETCH)                                                                   \
  asm volatile("1:\n\t"                                                                              \
               "movzwl (%[rev]), %k[x]\n\t"                                                           \
               "shrl %%cl, %k[x]\n\t"                                                                 \
               "shlq $4, %[x]\n\t"                                                                    \
               "addq %[data], %[x]\n\t" PREFETCH Q4700_FIRST4_GROUP("0", "")                          \
                   Q4700_FIRST4_GROUP("32", ",%[q]") Q4700_FIRST4_GROUP("16", ",%[q],2")                \
                       Q4700_FIRST4_GROUP("48", ",%[q3]") "addq $8, %[rev]\n\t"                       \
               "addq $32, %[r]\n\t"                                                                   \
               "addq $32, %[i]\n\t"                                                                   \
               "cmpq %[end], %[r]\n\t"                                                                \
               "jb 1b\n\t"                                                                            \
               : [x] "=&r"(x), [xn] "=&r"(xn), [rev] "+r"(rev), [r] "+r"(re), [i] "+r"(im)             \
               : [data] "r"(data), [q] "r"(q), [q3] "r"(q3), [end] "r"(end), "c"(shift), [sign] "x"(sign) \
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc")
  // The next step's four lines of points, fetched while this step runs: the
  // bit-reversed order defeats the processor's own prefetch.
#define Q4700_FIRST4_PREFETCH         \
  "movzwl 8(%[rev]), %k[xn]\n\t"     \
  "shrl %%cl, %k[xn]\n\t"            \
  "shlq $4, %[xn]\n\t"               \
  "addq %[data], %[xn]\n\t"          \
  "prefetcht0 (%[xn])\n\t"           \
  "prefetcht0 (%[xn],%[q],2)\n\t"    \
  "prefetcht0 (%[xn],%[q],4)\n\t"    \
  "prefetcht0 (%[xn],%[q3],2)\n\t"
  if (n >= kFirstPassPrefetchFrom) {
    Q4700_FIRST4_LOOP(Q4700_FIRST4_PREFETCH);
  } else {
    Q4700_FIRST4_LOOP("");
  }
#undef Q4700_FIRST4_PREFETCH
#undef Q4700_FIRST4_LOOP
}
#undef Q4700_FIRST4_GROUP

// The first pass of eight-point groups on the baseline build, written out
// as FirstPass4Sse2 is: the same operations as PairGroup8Split in the same
// order, lane by lane, so the same bits. Each group's first four points
// are transformed and regrouped by part as there; its last four as complex
// pairs, whose products by (1 - i)/sqrt 2 and -(1 + i)/sqrt 2 are a swap,
// a sign and one multiplication each. The points lie 0, 4, 2, 6, 1, 5, 3
// and 7 quarters of the input's bytes (n/8 pairs) apart, taken from x and
// from x four such steps on.
#define Q4700_FIRST8_GROUP(G, L)                        \
  Q4700_FIRST_FOUR(G, "(%[x4])")                        \
  /* the last four points: h0 h1 h2 h3 */               \
  "movapd " G "(%[x],%[q]), %%xmm1\n\t"                 \
  "movapd %%xmm1, %%xmm2\n\t"                           \
  "addpd " G "(%[x4],%[q]), %%xmm1\n\t"                 \
  "subpd " G "(%[x4],%[q]), %%xmm2\n\t"                 \
  "movapd " G "(%[x],%[q3]), %%xmm3\n\t"                \
  "movapd %%xmm3, %%xmm5\n\t"                           \
  "addpd " G "(%[x4],%[q3]), %%xmm3\n\t"                \
  "subpd " G "(%[x4],%[q3]), %%xmm5\n\t"                \
  "movapd %%xmm5, %%xmm8\n\t"                           \
  "xorpd %[sign], %%xmm8\n\t"                           \
  "shufpd $1, %%xmm8, %%xmm5\n\t"                       \
  "movapd %%xmm1, %%xmm8\n\t"                           \
  "addpd %%xmm3, %%xmm1\n\t"                            \
  "subpd %%xmm3, %%xmm8\n\t"                            \
  "movapd %%xmm2, %%xmm9\n\t"                           \
  "addpd %%xmm5, %%xmm2\n\t"                            \
  "subpd %%xmm5, %%xmm9\n\t"                            \
  /* t5 = c (h1 - i h1) */                              \
  "movapd %%xmm2, %%xmm5\n\t"                           \
  "movapd %%xmm2, %%xmm3\n\t"                           \
  "xorpd %[sign], %%xmm3\n\t"                           \
  "shufpd $1, %%xmm3, %%xmm5\n\t"                       \
  "addpd %%xmm5, %%xmm2\n\t"                            \
  "mulpd %[cc], %%xmm2\n\t"                             \
  /* t7 = (swapped h3 + (-re, im) of h3) (c, -c) */     \
  "movapd %%xmm9, %%xmm10\n\t"                          \
  "shufpd $1, %%xmm10, %%xmm10\n\t"                     \
  "xorpd %[neg_re], %%xmm9\n\t"                         \
  "addpd %%xmm9, %%xmm10\n\t"                           \
  "mulpd %[cm], %%xmm10\n\t"                            \
  /* tr01 = (h0 re, t5 re), ti01 = (h0 im, t5 im) */    \
  "movapd %%xmm1, %%xmm3\n\t"                           \
  "unpcklpd %%xmm2, %%xmm3\n\t"                         \
  "unpckhpd %%xmm2, %%xmm1\n\t"                         \
  /* tr23 = (h2 im, t7 re), ti23 = (-h2 re, t7 im) */   \
  "movapd %%xmm8, %%xmm5\n\t"                           \
  "shufpd $1, %%xmm10, %%xmm5\n\t"                      \
  "xorpd %[sign], %%xmm8\n\t"                           \
  "movsd %%xmm8, %%xmm10\n\t"                           \
  "movapd %%xmm4, %%xmm11\n\t"                          \
  "addpd %%xmm3, %%xmm4\n\t"                            \
  "subpd %%xmm3, %%xmm11\n\t"                           \
  "movapd %%xmm4, (%[r]" L ")\n\t"                      \
  "movapd %%xmm11, 32(%[r]" L ")\n\t"                   \
  "movapd %%xmm0, %%xmm3\n\t"                           \
  "addpd %%xmm1, %%xmm0\n\t"                            \
  "subpd %%xmm1, %%xmm3\n\t"                            \
  "movapd %%xmm0, (%[i]" L ")\n\t"                      \
  "movapd %%xmm3, 32(%[i]" L ")\n\t"                    \
  "movapd %%xmm6, %%xmm1\n\t"                           \
  "addpd %%xmm5, %%xmm6\n\t"                            \
  "subpd %%xmm5, %%xmm1\n\t"                            \
  "movapd %%xmm6, 16(%[r]" L ")\n\t"                    \
  "movapd %%xmm1, 48(%[r]" L ")\n\t"                    \
  "movapd %%xmm7, %%xmm2\n\t"                           \
  "addpd %%xmm10, %%xmm7\n\t"                           \
  "subpd %%xmm10, %%xmm2\n\t"                           \
  "movapd %%xmm7, 16(%[i]" L ")\n\t"                    \
  "movapd %%xmm2, 48(%[i]" L ")\n\t"

[[gnu::always_inline]] inline void FirstPass8Sse2(const double* data, double* re, double* im, std::uint32_t n,
                                                 const std::uint16_t* rev, std::uint32_t shift) {
  const std::size_t q = 2 * static_cast<std::size_t>(n), q3 = 6 * static_cast<std::size_t>(n);
  const double* const end = re + n / 4;
  using V = LanesOf<2>::type;
  constexpr double c = std::numbers::sqrt2 / 2;
  const V sign = {-0.0, -0.0}, neg_re = {-0.0, 0.0}, cc = {c, c}, cm = {c, -c};
  std::size_t x, x4, xn;
#define Q4700_FIRST8_LOOP(PREFETCH)                                                                      \
  asm volatile("1:\n\t"                                                                                 \
               "movzwl (%[rev]), %k[x]\n\t"                                                              \
               "shrl %%cl, %k[x]\n\t"                                                                    \
               "shlq $4, %[x]\n\t"                                                                       \
               "addq %[data], %[x]\n\t"                                                                  \
               "leaq (%[x],%[q],4), %[x4]\n\t" PREFETCH Q4700_FIRST8_GROUP("0", "")                      \
                   Q4700_FIRST8_GROUP("32", ",%[q]") Q4700_FIRST8_GROUP("16", ",%[q],2")                   \
                       Q4700_FIRST8_GROUP("48", ",%[q3]") "addq $16, %[rev]\n\t"                         \
               "addq $64, %[r]\n\t"                                                                      \
               "addq $64, %[i]\n\t"                                                                      \
               "cmpq %[end], %[r]\n\t"                                                                   \
               "jb 1b\n\t"                                                                               \
               : [x] "=&r"(x), [x4] "=&r"(x4), [xn] "=&r"(xn), [rev] "+r"(rev), [r] "+r"(re), [i] "+r"(im) \
               : [data] "r"(data), [q] "r"(q), [q3] "r"(q3), [end] "r"(end), "c"(shift), [sign] "x"(sign), \
                 [neg_re] "x"(neg_re), [cc] "x"(cc), [cm] "x"(cm)                                          \
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",  \
                 "xmm11", "memory", "cc")
  // The next step's eight lines of points, fetched while this step runs.
#define Q4700_FIRST8_PREFETCH         \
  "movzwl 16(%[rev]), %k[xn]\n\t"    \
  "shrl %%cl, %k[xn]\n\t"            \
  "shlq $4, %[xn]\n\t"               \
  "addq %[data], %[xn]\n\t"          \
  "prefetcht0 (%[xn])\n\t"           \
  "prefetcht0 (%[xn],%[q])\n\t"      \
  "prefetcht0 (%[xn],%[q],2)\n\t"    \
  "prefetcht0 (%[xn],%[q3])\n\t"     \
  "leaq (%[xn],%[q],4), %[xn]\n\t"   \
  "prefetcht0 (%[xn])\n\t"           \
  "prefetcht0 (%[xn],%[q])\n\t"      \
  "prefetcht0 (%[xn],%[q],2)\n\t"    \
  "prefetcht0 (%[xn],%[q3])\n\t"
  if (n >= kFirstPassPrefetchFrom) {
    Q4700_FIRST8_LOOP(Q4700_FIRST8_PREFETCH);
  } else {
    Q4700_FIRST8_LOOP("");
  }
#undef Q4700_FIRST8_PREFETCH
#undef Q4700_FIRST8_LOOP
}
#undef Q4700_FIRST8_GROUP
#undef Q4700_FIRST_FOUR

// The first pass read straight from interleaved pairs in natural order, each
// group's points taken in bit-reversed order into registers (the reversal
// fused into the first stages, no separate reordering sweep), written to the
// split arrays in transform order.
template <std::uint32_t W, std::uint32_t P>
[[gnu::always_inline]] inline void GatherFirstPass(const double* data, double* re, double* im, std::uint32_t n) {
  const std::uint16_t* rev = Reversal().r;
  const std::uint32_t shift = ReversalShift(n);
  const std::array<std::size_t, P> o = GroupOffsets<P>(n);
  if (n < 4 * P) {
    // One group (n = P): plain loads.
    for (std::uint32_t k = 0; k < n; k += P) {
      const double* x = data + 2 * (rev[k] >> shift);
      double r[P], i[P];
      for (std::uint32_t q = 0; q < P; ++q) {
        r[q] = x[o[q]];
        i[q] = x[o[q] + 1];
      }
      Group<P>(r, i);
      for (std::uint32_t q = 0; q < P; ++q) {
        re[k + q] = r[q];
        im[k + q] = i[q];
      }
    }
  } else if constexpr (W == 4) {
    // Four groups n/4 points apart at once, one in each lane: the pairs of
    // their point q are four neighbours in the input (group k + l n/4 at
    // offset l reversed in two bits), loaded as two vectors and split into
    // real and imaginary lanes; the stages are the scalar ones, with no
    // shuffle; a 4 by 4 transposition per four points turns the lanes back
    // into each group's points on the way out.
    using V = LanesOf<4>::type;
    const std::size_t quarter = n / 4;
    // Point q of a group lies q's own P-point reversal times n/P pairs on.
    const std::size_t stride = 2 * static_cast<std::size_t>(n / P);
    for (std::size_t k = 0; k < quarter; k += P) {
      const double* x = data + 2 * static_cast<std::size_t>(rev[k] >> shift);
      V r[P], i[P];
      for (std::uint32_t q = 0; q < P; ++q) {
        const double* at = x + kGroupReversal<P>[q] * stride;
        V a, b;
        LoadLanes<4>(a, at);
        LoadLanes<4>(b, at + 4);
        r[q] = __builtin_shufflevector(a, b, 0, 4, 2, 6);
        i[q] = __builtin_shufflevector(a, b, 1, 5, 3, 7);
      }
      Group<P>(r, i);
      for (std::uint32_t q = 0; q < P; q += 4) {
        StoreTransposed4(re + k + q, quarter, r + q);
        StoreTransposed4(im + k + q, quarter, i + q);
      }
    }
  } else {
    // One group at a time, each point's pair (real, imaginary) in one
    // vector as it lies in the input, so the loads need no shuffle: the
    // stages are complex additions and the products by -i a swap and a
    // sign, lane by lane the scalar stages' operations; the pairs are split
    // into real and imaginary parts before the last stage, on the way out
    // to the split arrays. The four groups
    // k + l n/4 (l < 4) have reversals rev(k) plus l reversed in two bits,
    // so their points are neighbouring pairs: one reversal serves all four,
    // which read the same cache lines one after another. From input aligned
    // to 16 bytes the loop is written out in SSE2 instructions.
    using V = LanesOf<2>::type;
    const std::size_t quarter = n / 4;
    if ((reinterpret_cast<std::uintptr_t>(data) & 15) == 0) {
      if constexpr (P == 4) {
        FirstPass4Sse2(data, re, im, n, rev, shift);
      } else {
        FirstPass8Sse2(data, re, im, n, rev, shift);
      }
      return;
    }
    for (std::size_t k = 0; k < quarter; k += P) {
      const double* const x = data + 2 * static_cast<std::size_t>(rev[k] >> shift);
      for (std::uint32_t l = 0; l < 4; ++l) {
        const double* const g = x + 2 * kGroupReversal<4>[l];
        double* const gr = re + k + l * quarter;
        double* const gi = im + k + l * quarter;
        V z[P];
        for (std::uint32_t q = 0; q < P; ++q) LoadLanes<2>(z[q], g + o[q]);
        if constexpr (P == 4) {
          PairGroup4Split(z, gr, gi);
        } else {
          PairGroup8Split(z, gr, gi);
        }
      }
    }
  }
}

// The input is read whole by the first pass and the output written by the
// last, so `in` and `data` may be one array or two.
template <std::uint32_t W>
[[gnu::always_inline]] inline void TransformInterleaved(const double* in, double* data, std::uint32_t n) {
  SplitArrays split;
  double* const re = split.re;
  double* const im = split.im;
  const std::uint32_t p = FirstGroup(n);
  if (p == 8) {
    GatherFirstPass<W, 8>(in, re, im, n);
  } else {
    GatherFirstPass<W, 4>(in, re, im, n);
  }
  if (p == n) {
    for (std::uint32_t k = 0; k < n; ++k) {
      data[2 * k] = re[k];
      data[2 * k + 1] = im[k];
    }
    return;
  }
  PassesFrom<W>(re, im, n, p, data);
}

using TransformFn = void (*)(double*, double*, std::uint32_t);
using InterleavedFn = void (*)(const double*, double*, std::uint32_t);

void TransformBaseline(double* re, double* im, std::uint32_t n) { Transform<2>(re, im, n); }
[[gnu::target("avx2,fma")]] void TransformAvx2(double* re, double* im, std::uint32_t n) {
  Transform<4>(re, im, n);
}
void InterleavedBaseline(const double* in, double* data, std::uint32_t n) { TransformInterleaved<2>(in, data, n); }
[[gnu::target("avx2,fma")]] void InterleavedAvx2(const double* in, double* data, std::uint32_t n) {
  TransformInterleaved<4>(in, data, n);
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

void FftInterleavedInPlace(double* data, std::uint32_t n) { FftInterleaved(data, data, n); }

void FftInterleaved(const double* in, double* out, std::uint32_t n) {
  if (in == nullptr || out == nullptr || !ValidSize(n)) return;
  if (n == 2) {
    const double r0 = in[0], i0 = in[1], r1 = in[2], i1 = in[3];
    out[0] = r0 + r1;
    out[1] = i0 + i1;
    out[2] = r0 - r1;
    out[3] = i0 - i1;
    return;
  }
  Dispatch().Get()->interleaved(in, out, n);
}

bool FftSelectKernel(FftKernel kernel) { return Dispatch().Select(kernel); }

}  // namespace plat
