// Option common layer: the BER's 8192-point FFT (three per BER block on the
// receive thread) and the receive resampler on one 5120-pair block (24.6 ms of
// signal at 208000 pairs per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "options/common/dsp_fft.h"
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
  const int n = opt::kDspFftSize;
  double* fre = fftw_alloc_real(n);
  double* fim = fftw_alloc_real(n);
  double* fout_re = fftw_alloc_real(n);
  double* fout_im = fftw_alloc_real(n);
  fftw_iodim dim{n, 1, 1};
  fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, fre, fim, fout_re, fout_im, FFTW_MEASURE);
  std::copy(re.begin(), re.end(), fre);
  std::copy(im.begin(), im.end(), fim);
  const auto fftw = [&] {
    fftw_execute_split_dft(plan, fre, fim, fout_re, fout_im);
    benchmark::DoNotOptimize(fout_re);
    benchmark::ClobberMemory();
  };
  state.counters["ratio_to_fftw"] = bench::Interleaved(ours, fftw, 2, 500).ratio();
  fftw_destroy_plan(plan);
  fftw_free(fre);
  fftw_free(fim);
  fftw_free(fout_re);
  fftw_free(fout_im);
#endif
  plat::FftSelectKernel(plat::FftKernel::kAvx2);
}
BENCHMARK(BM_DspFft8192)
    ->Arg(static_cast<int>(plat::FftKernel::kAvx2))
    ->Arg(static_cast<int>(plat::FftKernel::kBaseline));

#if defined(BENCH_WITH_FFTW)
// FFTW with split real and imaginary arrays, as Dsp_Fft takes them.
void BM_Fftw8192(benchmark::State& state) {
  const int n = opt::kDspFftSize;
  double* re = fftw_alloc_real(n);
  double* im = fftw_alloc_real(n);
  double* out_re = fftw_alloc_real(n);
  double* out_im = fftw_alloc_real(n);
  fftw_iodim dim{n, 1, 1};
  fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, out_re, out_im, FFTW_MEASURE);
  const std::vector<double> a = Noise(n, 1), b = Noise(n, 2);
  std::copy(a.begin(), a.end(), re);
  std::copy(b.begin(), b.end(), im);
  for (auto _ : state) {
    fftw_execute_split_dft(plan, re, im, out_re, out_im);
    benchmark::DoNotOptimize(out_re);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(re);
  fftw_free(im);
  fftw_free(out_re);
  fftw_free(out_im);
}
BENCHMARK(BM_Fftw8192);
#endif

// Receive resampler: 208000 to 62400 pairs per second (L 3, M 10) with an
// 883-tap windowed-sinc low-pass, I and Q, on each build of the kernel the
// processor runs (0 AVX2, 1 baseline x86-64).
void BM_Resample3Over10Block5120(benchmark::State& state) {
  const auto kernel = static_cast<opt::Dsp_Kernel>(state.range(0));
  if (!opt::Dsp_SelectKernel(kernel)) {
    state.SkipWithError("the processor lacks this build");
    return;
  }
  constexpr unsigned kTaps = 883;
  std::vector<double> proto(kTaps);
  for (unsigned k = 0; k < kTaps; ++k) {
    const double t = (k - (kTaps - 1) / 2.0) / 10.0;
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * k / (kTaps - 1));
    proto[k] = 0.3 * sinc * window;
  }
  static opt::Dsp_PolyphaseStore<3, 295> a, b;
  opt::Dsp_FirInit(a.Ref(), 3, proto.data(), kTaps, 10);
  opt::Dsp_FirInit(b.Ref(), 3, proto.data(), kTaps, 10);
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

}  // namespace
