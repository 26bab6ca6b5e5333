// The FFT spectrum's computation: one 1024-pair capture through the window,
// the 1024-point transform and the power per bin; the transform alone; and
// FFTW's complex 1024-point transform for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

#include "signal_service/fft_analysis.h"

#if defined(BENCH_WITH_FFTW)
#include <fftw3.h>
#endif

namespace {

constexpr int kN = sheave::kSpectrumFftSize;

std::vector<sheave::IqPair> Capture(int decimation) {
  std::vector<sheave::IqPair> pairs(static_cast<std::size_t>(kN * decimation));
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    pairs[n] = {static_cast<std::int16_t>(8000 * std::cos(0.01 * n)), static_cast<std::int16_t>(8000 * std::sin(0.01 * n))};
  }
  return pairs;
}

void BM_SpectrumCapture(benchmark::State& state) {
  const int decimation = static_cast<int>(state.range(0));
  sheave::SpectrumWindow window;
  sheave::BuildWindow(window, sheave::kDefaultWindowType, kN);
  const auto pairs = Capture(decimation);
  std::vector<double> power(kN);
  for (auto _ : state) {
    sheave::AnalyseCapture(window, pairs.data(), decimation, power.data());
    benchmark::DoNotOptimize(power.data());
  }
}
BENCHMARK(BM_SpectrumCapture)->Arg(1)->Arg(4)->Arg(16);

void BM_SpectrumFft1024(benchmark::State& state) {
  sheave::FftPlan plan;
  sheave::BuildFftPlan(plan, kN);
  std::vector<std::complex<double>> input(kN);
  for (int n = 0; n < kN; ++n) input[static_cast<std::size_t>(n)] = {std::cos(0.01 * n), std::sin(0.02 * n)};
  std::vector<std::complex<double>> data(kN);
  // Each pass transforms a fresh copy (as FFTW's out-of-place plan reads an
  // unchanged input), so the values stay finite.
  for (auto _ : state) {
    data = input;
    sheave::FftInPlace(plan, data.data());
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_SpectrumFft1024);

#if defined(BENCH_WITH_FFTW)
void BM_Fftw1024(benchmark::State& state) {
  fftw_complex* in = fftw_alloc_complex(kN);
  fftw_complex* out = fftw_alloc_complex(kN);
  fftw_plan plan = fftw_plan_dft_1d(kN, in, out, FFTW_FORWARD, FFTW_MEASURE);
  for (int n = 0; n < kN; ++n) {
    in[n][0] = std::cos(0.01 * n);
    in[n][1] = std::sin(0.02 * n);
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_Fftw1024);
#endif

}  // namespace
