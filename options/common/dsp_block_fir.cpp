#include "options/common/dsp_block_fir.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace opt {

namespace {

// W values of type T as one vector value.
template <class T, std::uint32_t W>
struct Vec {
  typedef T type __attribute__((vector_size(sizeof(T) * W)));
};
template <class T>
struct Vec<T, 1> {
  using type = T;
};

template <class T, std::uint32_t W>
[[gnu::always_inline]] inline void Load(typename Vec<T, W>::type& v, const T* p) {
  std::memcpy(&v, p, sizeof v);
}

// Outputs computed together: four vectors, so that their multiply-adds stay
// independent and each tap is fetched once for all of them.
constexpr std::uint32_t kVectorsPerStep = 4;

// The taps of a block kernel: tap k of the output at x multiplies Load(x, k).
struct SymmetricTaps {
  using Value = float;
  const float* half;
  std::uint32_t centre;  // (N - 1) / 2: the centre tap's index in half
  float Tap(std::uint32_t k) const { return half[k]; }
  std::uint32_t Count() const { return centre; }
  // The two samples that share tap k; the centre tap starts the sum.
  template <std::uint32_t W>
  [[gnu::always_inline]] void Sample(typename Vec<float, W>::type& v, const float* x, std::uint32_t k) const {
    typename Vec<float, W>::type older;
    opt::Load<float, W>(v, x + 2 * centre - k);
    opt::Load<float, W>(older, x + k);
    v += older;
  }
  template <std::uint32_t W>
  [[gnu::always_inline]] void Start(typename Vec<float, W>::type& v, const float* x) const {
    opt::Load<float, W>(v, x + centre);
    v *= half[centre];
  }
};

struct StridedTaps {
  using Value = double;
  const double* ref;
  std::uint32_t taps;
  std::uint32_t stride;
  double Tap(std::uint32_t k) const { return ref[k]; }
  std::uint32_t Count() const { return taps; }
  template <std::uint32_t W>
  [[gnu::always_inline]] void Sample(typename Vec<double, W>::type& v, const double* x, std::uint32_t k) const {
    opt::Load<double, W>(v, x + stride * k);
  }
  template <std::uint32_t W>
  [[gnu::always_inline]] void Start(typename Vec<double, W>::type& v, const double*) const {
    v = typename Vec<double, W>::type{};
  }
};

// out[n] for n in [0, count), kVectorsPerStep x W outputs a step and the
// rest one at a time; the sums are formed in the taps' value type.
template <std::uint32_t W, class Taps>
[[gnu::always_inline]] inline void RunWith(const Taps& taps, const typename Taps::Value* x, std::uint32_t count,
                                           double* out) {
  using T = typename Taps::Value;
  using Lanes = typename Vec<T, W>::type;
  constexpr std::uint32_t kStep = kVectorsPerStep * W;
  std::uint32_t n = 0;
  for (; n + kStep <= count; n += kStep) {
    Lanes acc[kVectorsPerStep];
    for (std::uint32_t v = 0; v < kVectorsPerStep; ++v) taps.template Start<W>(acc[v], x + n + v * W);
    for (std::uint32_t k = 0; k < taps.Count(); ++k) {
      const T h = taps.Tap(k);
      for (std::uint32_t v = 0; v < kVectorsPerStep; ++v) {
        Lanes a;
        taps.template Sample<W>(a, x + n + v * W, k);
        acc[v] += a * h;
      }
    }
    T sums[kStep];
    std::memcpy(sums, acc, sizeof sums);
    for (std::uint32_t j = 0; j < kStep; ++j) out[n + j] = sums[j];
  }
  for (; n < count; ++n) {
    T y;
    taps.template Start<1>(y, x + n);
    for (std::uint32_t k = 0; k < taps.Count(); ++k) {
      T a;
      taps.template Sample<1>(a, x + n, k);
      y += a * taps.Tap(k);
    }
    out[n] = y;
  }
}

template <class Taps>
using RunFn = void (*)(const Taps&, const typename Taps::Value*, std::uint32_t, double*);

// The builds: 64-byte vectors (AVX-512), 32-byte ones with fused
// multiply-add, 16-byte ones on any x86-64. The kernels are bound by their
// unaligned loads, so the widest vectors take the fewest.
template <class Taps>
[[gnu::target("avx512f")]] void RunAvx512(const Taps& t, const typename Taps::Value* x, std::uint32_t count,
                                          double* out) {
  RunWith<64 / sizeof(typename Taps::Value)>(t, x, count, out);
}
template <class Taps>
[[gnu::target("avx2,fma")]] void RunAvx2(const Taps& t, const typename Taps::Value* x, std::uint32_t count,
                                         double* out) {
  RunWith<32 / sizeof(typename Taps::Value)>(t, x, count, out);
}
template <class Taps>
void RunBaseline(const Taps& t, const typename Taps::Value* x, std::uint32_t count, double* out) {
  RunWith<16 / sizeof(typename Taps::Value)>(t, x, count, out);
}

template <class Taps>
constexpr plat::KernelBuilds<RunFn<Taps>> kBuilds{RunAvx2<Taps>, RunBaseline<Taps>, RunAvx512<Taps>};

template <class Taps>
RunFn<Taps> WidestRun() {
  static const RunFn<Taps> run = kBuilds<Taps>.Widest();
  return run;
}

SymmetricTaps Symmetric(const std::vector<float>& folded) {
  return {folded.data(), static_cast<std::uint32_t>(folded.size() - 1)};
}

}  // namespace

std::vector<float> Dsp_FoldSymmetricTaps(const std::vector<double>& prototype, double tolerance) {
  const std::size_t n = prototype.size();
  if (n % 2 == 0) return {};
  double largest = 0.0;
  for (double h : prototype) largest = std::max(largest, std::fabs(h));
  for (std::size_t k = 0; k < n / 2; ++k) {
    if (std::fabs(prototype[k] - prototype[n - 1 - k]) > tolerance * largest) return {};
  }
  return std::vector<float>(prototype.begin(), prototype.begin() + static_cast<std::ptrdiff_t>(n / 2 + 1));
}

void Dsp_SymmetricFirBlock(const std::vector<float>& folded, const float* x, std::uint32_t count, double* out) {
  if (folded.empty()) return;
  WidestRun<SymmetricTaps>()(Symmetric(folded), x, count, out);
}

void Dsp_StridedCorrelation(const double* ref, std::uint32_t taps, std::uint32_t stride, const double* x,
                            std::uint32_t count, double* out) {
  WidestRun<StridedTaps>()({ref, taps, stride}, x, count, out);
}

bool Dsp_SymmetricFirBlockOn(Dsp_Kernel kernel, const std::vector<float>& folded, const float* x,
                             std::uint32_t count, double* out) {
  const RunFn<SymmetricTaps> run = kBuilds<SymmetricTaps>.For(kernel);
  if (run == nullptr || folded.empty()) return false;
  run(Symmetric(folded), x, count, out);
  return true;
}

bool Dsp_StridedCorrelationOn(Dsp_Kernel kernel, const double* ref, std::uint32_t taps, std::uint32_t stride,
                              const double* x, std::uint32_t count, double* out) {
  const RunFn<StridedTaps> run = kBuilds<StridedTaps>.For(kernel);
  if (run == nullptr) return false;
  run({ref, taps, stride}, x, count, out);
  return true;
}

}  // namespace opt
