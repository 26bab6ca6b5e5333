// Option common layer: the BER's 8192-point FFT (three per BER block on the
// receive thread) and the receive resampler on one 5120-pair block (24.6 ms of
// signal at 208000 pairs per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "options/common/dsp_block_fir.h"
#include "options/common/dsp_fft.h"
#include "options/common/dsp_pair_decimator.h"
#include "options/common/dsp_polyphase.h"
#include "platform/fft.h"
#include "ratio.h"

#if defined(BENCH_WITH_FFTW)
#include <fftw3.h>
#endif

namespace {

std::vector<double> Noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = d(gen);
  return v;
}

#if defined(BENCH_WITH_FFTW)
// FFTW with split real and imaginary arrays, as Dsp_Fft takes them: a
// measured out-of-place plan of 8192 points over a copy of the input.
class FftwSplit8192 {
 public:
  FftwSplit8192(const std::vector<double>& re, const std::vector<double>& im)
      : re_(fftw_alloc_real(kN)), im_(fftw_alloc_real(kN)), out_re_(fftw_alloc_real(kN)), out_im_(fftw_alloc_real(kN)) {
    fftw_iodim dim{kN, 1, 1};
    plan_ = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, re_, im_, out_re_, out_im_, FFTW_MEASURE);
    std::copy(re.begin(), re.end(), re_);
    std::copy(im.begin(), im.end(), im_);
  }
  ~FftwSplit8192() {
    fftw_destroy_plan(plan_);
    for (double* p : {re_, im_, out_re_, out_im_}) fftw_free(p);
  }
  FftwSplit8192(const FftwSplit8192&) = delete;
  FftwSplit8192& operator=(const FftwSplit8192&) = delete;
  void Execute() {
    fftw_execute_split_dft(plan_, re_, im_, out_re_, out_im_);
    benchmark::DoNotOptimize(out_re_);
    benchmark::ClobberMemory();
  }

 private:
  static constexpr int kN = opt::kDspFftSize;
  double* re_;
  double* im_;
  double* out_re_;
  double* out_im_;
  fftw_plan plan_;
};
#endif

// With FFTW installed, the counter ratio_to_fftw is our time over FFTW's
// (split arrays, measured plan) in this run, on each build of the kernel the
// processor runs (0 AVX2, 1 baseline x86-64); the target is below 2.
void BM_DspFft8192(benchmark::State& state) {
  if (!plat::FftSelectKernel(static_cast<plat::FftKernel>(state.range(0)))) {
    state.SkipWithError("the processor lacks this build");
    return;
  }
  std::vector<std::int32_t> rev(opt::kDspFftSize);
  const std::uint32_t stages = opt::Dsp_FftInit(rev.data());
  const std::vector<double> re = Noise(opt::kDspFftSize, 1), im = Noise(opt::kDspFftSize, 2);
  std::vector<double> out_re(opt::kDspFftSize), out_im(opt::kDspFftSize);
  const auto ours = [&] {
    opt::Dsp_Fft(re.data(), im.data(), stages, out_re.data(), out_im.data(), rev.data());
    benchmark::DoNotOptimize(out_re.data());
    benchmark::ClobberMemory();
  };
  for (auto _ : state) ours();
#if defined(BENCH_WITH_FFTW)
  FftwSplit8192 fftw_split(re, im);
  const auto fftw = [&] { fftw_split.Execute(); };
  state.counters["ratio_to_fftw"] = bench::Interleaved(ours, fftw, 2, 500).ratio();
#endif
  plat::FftSelectKernel(plat::FftKernel::kAvx2);
}
BENCHMARK(BM_DspFft8192)
    ->Arg(static_cast<int>(plat::FftKernel::kAvx2))
    ->Arg(static_cast<int>(plat::FftKernel::kBaseline));

#if defined(BENCH_WITH_FFTW)
void BM_Fftw8192(benchmark::State& state) {
  FftwSplit8192 fftw_split(Noise(opt::kDspFftSize, 1), Noise(opt::kDspFftSize, 2));
  for (auto _ : state) fftw_split.Execute();
}
BENCHMARK(BM_Fftw8192);
#endif

// The receivers' 3/10 resampler: an 883-tap windowed-sinc prototype in
// both channels' stores.
void InitResampler3Over10(opt::Dsp_PolyphaseStore<3, 295>& a, opt::Dsp_PolyphaseStore<3, 295>& b) {
  constexpr unsigned kTaps = 883;
  std::vector<double> proto(kTaps);
  for (unsigned k = 0; k < kTaps; ++k) {
    const double t = (k - (kTaps - 1) / 2.0) / 10.0;
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * k / (kTaps - 1));
    proto[k] = 0.3 * sinc * window;
  }
  opt::Dsp_FirInit(a.Ref(), 3, proto.data(), kTaps, 10);
  opt::Dsp_FirInit(b.Ref(), 3, proto.data(), kTaps, 10);
}

// Receive resampler: 208000 to 62400 pairs per second (L 3, M 10) with an
// 883-tap windowed-sinc low-pass, I and Q, on each build of the kernel the
// processor runs (0 AVX2, 1 baseline x86-64).
void BM_Resample3Over10Block5120(benchmark::State& state) {
  const auto kernel = static_cast<opt::Dsp_Kernel>(state.range(0));
  if (!opt::Dsp_SelectKernel(kernel)) {
    state.SkipWithError("the processor lacks this build");
    return;
  }
  static opt::Dsp_PolyphaseStore<3, 295> a, b;
  InitResampler3Over10(a, b);
  const std::vector<double> i = Noise(5120, 3), q = Noise(5120, 4);
  std::vector<double> oi(1537), oq(1537);
  for (auto _ : state) {
    const std::uint32_t n = opt::Dsp_Resample(a.Ref(), b.Ref(), i.data(), q.data(), 5120, oi.data(), oq.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 5120);
}
BENCHMARK(BM_Resample3Over10Block5120)
    ->Arg(static_cast<int>(opt::Dsp_Kernel::kAvx2))
    ->Arg(static_cast<int>(opt::Dsp_Kernel::kBaseline));

// The receivers' pair decimator on the same resampler, in double (0) and in
// single precision (1), on each build the processor runs (0 AVX2, 1
// baseline, 2 AVX-512).
void BM_ResamplePair3Over10Block5120(benchmark::State& state) {
  static opt::Dsp_PolyphaseStore<3, 295> a, b;
  InitResampler3Over10(a, b);
  const std::vector<double> i = Noise(5120, 3), q = Noise(5120, 4);
  std::vector<double> oi(1537), oq(1537);
  const auto kernel = static_cast<opt::Dsp_Kernel>(state.range(1));
  const auto run = state.range(0) == 0 ? opt::Dsp_ResamplePairOn : opt::Dsp_ResamplePairSingleOn;
  if (run(kernel, a.Ref(), b.Ref(), i.data(), q.data(), 5120, oi.data(), oq.data(), nullptr) == 0) {
    state.SkipWithError("the processor lacks this build");
    return;
  }
  for (auto _ : state) {
    const std::uint32_t n = run(kernel, a.Ref(), b.Ref(), i.data(), q.data(), 5120, oi.data(), oq.data(), nullptr);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 5120);
}
BENCHMARK(BM_ResamplePair3Over10Block5120)->ArgNames({"single", "kernel"})->ArgsProduct({{0, 1}, {0, 1, 2}});

// A 209-tap symmetric FIR (the 16 kbit/s receiver's root-raised cosine) over
// one channel of 5120 samples in single precision, on each build the
// processor runs (0 AVX2, 1 baseline, 2 AVX-512).
void BM_SymmetricFir209Block5120(benchmark::State& state) {
  const auto kernel = static_cast<opt::Dsp_Kernel>(state.range(0));
  std::vector<double> proto(209);
  for (unsigned k = 0; k < proto.size(); ++k) proto[k] = 1.0 / (1.0 + std::fabs(k - 104.0));
  const std::vector<float> folded = opt::Dsp_FoldSymmetricTaps(proto);
  const std::vector<double> noise = Noise(5120 + 208, 5);
  const std::vector<float> x(noise.begin(), noise.end());
  std::vector<double> out(5120);
  if (!opt::Dsp_SymmetricFirBlockOn(kernel, folded, x.data(), 5120, out.data())) {
    state.SkipWithError("the processor lacks this build");
    return;
  }
  for (auto _ : state) {
    opt::Dsp_SymmetricFirBlockOn(kernel, folded, x.data(), 5120, out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 5120);
}
BENCHMARK(BM_SymmetricFir209Block5120)->ArgName("kernel")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
