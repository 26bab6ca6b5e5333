#include "platform/fft.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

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

// W doubles as one value (W = 1 a plain double); the arithmetic below acts on
// all lanes at once. Values of these types stay inside the always-inlined
// helpers, so no call passes one.
template <std::uint32_t W>
struct LanesOf;
template <>
struct LanesOf<1> {
  using type = double;
};
template <>
struct LanesOf<2> {
  using type = double __attribute__((vector_size(16)));
};
template <>
struct LanesOf<4> {
  using type = double __attribute__((vector_size(32)));
};

template <std::uint32_t W>
[[gnu::always_inline]] inline void Load(typename LanesOf<W>::type& v, const double* p) {
  std::memcpy(&v, p, sizeof v);  // unaligned load
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void Store(double* p, const typename LanesOf<W>::type& v) {
  std::memcpy(p, &v, sizeof v);
}

// The stages h = 1 and h = 2 have the twiddles 1 and -i only: one pass of
// additions over each group of four points.
[[gnu::always_inline]] inline void FirstTwoStages(double* re, double* im, std::uint32_t n) {
  for (std::uint32_t k = 0; k < n; k += 4) {
    const double r0 = re[k] + re[k + 1], i0 = im[k] + im[k + 1];
    const double r1 = re[k] - re[k + 1], i1 = im[k] - im[k + 1];
    const double r2 = re[k + 2] + re[k + 3], i2 = im[k + 2] + im[k + 3];
    const double r3 = re[k + 2] - re[k + 3], i3 = im[k + 2] - im[k + 3];
    // Stage h = 2: w0 = 1 on (0, 2), w1 = -i on (1, 3); -i (r3 + i i3) = i3 - i r3.
    re[k] = r0 + r2;
    im[k] = i0 + i2;
    re[k + 2] = r0 - r2;
    im[k + 2] = i0 - i2;
    re[k + 1] = r1 + i3;
    im[k + 1] = i1 - r3;
    re[k + 3] = r1 - i3;
    im[k + 3] = i1 + r3;
  }
}

// The stages h and 2h in one pass over each group of 4h points, W butterflies
// at a time: (a, b) and (c, d) with w1 = e^(-i pi j/h), then (a, c) with
// w2 = e^(-i pi j/2h) and (b, d) with -i w2.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Radix4Pass(double* re, double* im, std::uint32_t h, std::uint32_t n) {
  using V = typename LanesOf<W>::type;
  const StageTwiddles& tw = Twiddles();
  for (std::uint32_t base = 0; base < n; base += 4 * h) {
    double* r = re + base;
    double* i = im + base;
    for (std::uint32_t j = 0; j < h; j += W) {
      V w1r, w1i;
      Load<W>(w1r, tw.re + h + j);
      Load<W>(w1i, tw.im + h + j);
      V w2r, w2i;
      Load<W>(w2r, tw.re + 2 * h + j);
      Load<W>(w2i, tw.im + 2 * h + j);
      V ar, ai;
      Load<W>(ar, r + j);
      Load<W>(ai, i + j);
      V br, bi;
      Load<W>(br, r + j + h);
      Load<W>(bi, i + j + h);
      V cr, ci;
      Load<W>(cr, r + j + 2 * h);
      Load<W>(ci, i + j + 2 * h);
      V dr, di;
      Load<W>(dr, r + j + 3 * h);
      Load<W>(di, i + j + 3 * h);
      const V tbr = w1r * br - w1i * bi, tbi = w1r * bi + w1i * br;
      const V tdr = w1r * dr - w1i * di, tdi = w1r * di + w1i * dr;
      const V a1r = ar + tbr, a1i = ai + tbi;
      const V b1r = ar - tbr, b1i = ai - tbi;
      const V c1r = cr + tdr, c1i = ci + tdi;
      const V d1r = cr - tdr, d1i = ci - tdi;
      const V tcr = w2r * c1r - w2i * c1i, tci = w2r * c1i + w2i * c1r;
      // -i (w2 d1) = (Im, -Re) of w2 d1.
      const V ur = w2r * d1r - w2i * d1i, ui = w2r * d1i + w2i * d1r;
      Store<W>(r + j, a1r + tcr);
      Store<W>(i + j, a1i + tci);
      Store<W>(r + j + 2 * h, a1r - tcr);
      Store<W>(i + j + 2 * h, a1i - tci);
      Store<W>(r + j + h, b1r + ui);
      Store<W>(i + j + h, b1i - ur);
      Store<W>(r + j + 3 * h, b1r - ui);
      Store<W>(i + j + 3 * h, b1i + ur);
    }
  }
}

// The last stage when the stage count is odd: pairs (j, j + h), h = n/2.
template <std::uint32_t W>
[[gnu::always_inline]] inline void Radix2Pass(double* re, double* im, std::uint32_t h) {
  using V = typename LanesOf<W>::type;
  const StageTwiddles& tw = Twiddles();
  for (std::uint32_t j = 0; j < h; j += W) {
    V wr, wi;
    Load<W>(wr, tw.re + h + j);
    Load<W>(wi, tw.im + h + j);
    V ar, ai;
    Load<W>(ar, re + j);
    Load<W>(ai, im + j);
    V br, bi;
    Load<W>(br, re + j + h);
    Load<W>(bi, im + j + h);
    const V tr = wr * br - wi * bi, ti = wr * bi + wi * br;
    Store<W>(re + j, ar + tr);
    Store<W>(im + j, ai + ti);
    Store<W>(re + j + h, ar - tr);
    Store<W>(im + j + h, ai - ti);
  }
}

// The stages from h on; passes narrower than W lanes run one butterfly at a
// time.
template <std::uint32_t W>
[[gnu::always_inline]] inline void StagesFrom(double* re, double* im, std::uint32_t n, std::uint32_t h) {
  for (; 4 * h <= n; h *= 4) {
    if (h >= W) {
      Radix4Pass<W>(re, im, h, n);
    } else {
      Radix4Pass<1>(re, im, h, n);
    }
  }
  if (2 * h == n) {
    if (h >= W) {
      Radix2Pass<W>(re, im, h);
    } else {
      Radix2Pass<1>(re, im, h);
    }
  }
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void Transform(double* re, double* im, std::uint32_t n) {
  std::uint32_t h = 1;
  if (n >= 4) {
    FirstTwoStages(re, im, n);
    h = 4;
  }
  StagesFrom<W>(re, im, n, h);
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

// Interleaved pairs in natural order to split arrays in bit-reversed order,
// with the first two stages done on the way; then the other stages, and the
// pairs written back.
template <std::uint32_t W>
[[gnu::always_inline]] inline void TransformInterleaved(double* data, std::uint32_t n) {
  alignas(64) double re[kFftPointsMax];
  alignas(64) double im[kFftPointsMax];
  const std::uint16_t* rev = Reversal().r;
  std::uint32_t shift = 13;
  for (std::uint32_t m = n; m > 1; m /= 2) --shift;
  for (std::uint32_t k = 0; k < n; k += 4) {
    const double* x0 = data + 2 * (rev[k] >> shift);
    const double* x1 = data + 2 * (rev[k + 1] >> shift);
    const double* x2 = data + 2 * (rev[k + 2] >> shift);
    const double* x3 = data + 2 * (rev[k + 3] >> shift);
    const double r0 = x0[0] + x1[0], i0 = x0[1] + x1[1];
    const double r1 = x0[0] - x1[0], i1 = x0[1] - x1[1];
    const double r2 = x2[0] + x3[0], i2 = x2[1] + x3[1];
    const double r3 = x2[0] - x3[0], i3 = x2[1] - x3[1];
    re[k] = r0 + r2;
    im[k] = i0 + i2;
    re[k + 2] = r0 - r2;
    im[k + 2] = i0 - i2;
    re[k + 1] = r1 + i3;
    im[k + 1] = i1 - r3;
    re[k + 3] = r1 - i3;
    im[k + 3] = i1 + r3;
  }
  StagesFrom<W>(re, im, n, 4);
  for (std::uint32_t k = 0; k < n; ++k) {
    data[2 * k] = re[k];
    data[2 * k + 1] = im[k];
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

Kernel KernelOf(FftKernel kernel) {
  switch (kernel) {
    case FftKernel::kAvx2:
      if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {TransformAvx2, InterleavedAvx2};
      return {nullptr, nullptr};
    case FftKernel::kBaseline:
      return {TransformBaseline, InterleavedBaseline};
  }
  return {nullptr, nullptr};
}

Kernel WidestKernel() {
  __builtin_cpu_init();
  const Kernel avx2 = KernelOf(FftKernel::kAvx2);
  return avx2.split != nullptr ? avx2 : KernelOf(FftKernel::kBaseline);
}

std::atomic<TransformFn>& SelectedTransform() {
  static std::atomic<TransformFn> transform{WidestKernel().split};
  return transform;
}

std::atomic<InterleavedFn>& SelectedInterleaved() {
  static std::atomic<InterleavedFn> transform{WidestKernel().interleaved};
  return transform;
}

bool ValidSize(std::uint32_t n) { return n >= 2 && n <= kFftPointsMax && (n & (n - 1)) == 0; }

}  // namespace

void FftFromBitReversed(double* re, double* im, std::uint32_t n) {
  if (re == nullptr || im == nullptr || !ValidSize(n)) return;
  SelectedTransform().load(std::memory_order_relaxed)(re, im, n);
}

void FftInterleavedInPlace(double* data, std::uint32_t n) {
  if (data == nullptr || !ValidSize(n)) return;
  if (n == 2) {
    const double r = data[0] - data[2], i = data[1] - data[3];
    data[0] += data[2];
    data[1] += data[3];
    data[2] = r;
    data[3] = i;
    return;
  }
  SelectedInterleaved().load(std::memory_order_relaxed)(data, n);
}

bool FftSelectKernel(FftKernel kernel) {
  __builtin_cpu_init();
  const Kernel k = KernelOf(kernel);
  if (k.split == nullptr) return false;
  SelectedTransform().store(k.split, std::memory_order_relaxed);
  SelectedInterleaved().store(k.interleaved, std::memory_order_relaxed);
  return true;
}

}  // namespace plat
