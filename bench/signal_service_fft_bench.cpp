// The FFT spectrum's computation: one 1024-pair capture through the window,
// the 1024-point transform and the power per bin; the transform alone at 512
// and 1024 points; and FFTW's complex transform of the same sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <ctime>
#include <vector>

#include "ratio.h"
#include "signal_service/fft_analysis.h"

#if defined(BENCH_WITH_FFTW)
#include <fftw3.h>
#endif

namespace {

constexpr int kN = sheave::kSpectrumFftSize;

// This thread's processor time, which other processes' load does not inflate.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<sheave::IqPair> Capture(int decimation) {
  std::vector<sheave::IqPair> pairs(static_cast<std::size_t>(kN * decimation));
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    pairs[n] = {static_cast<std::int16_t>(8000 * std::cos(0.01 * n)), static_cast<std::int16_t>(8000 * std::sin(0.01 * n))};
  }
  return pairs;
}

// One capture of 1024 x t received pairs reduced by t and analysed. The
// counter ns_per_pair is the time over the pairs captured: the halving
// stages add at most twice the first stage's cost per pair whatever t is.
void BM_SpectrumCapture(benchmark::State& state) {
  const int decimation = static_cast<int>(state.range(0));
  sheave::SpectrumWindow window;
  sheave::BuildWindow(window, sheave::kDefaultWindowType, kN);
  const auto pairs = Capture(decimation);
  std::vector<double> power(kN);
  const double start_s = ThreadCpuSeconds();
  for (auto _ : state) {
    sheave::AnalyseCapture(window, pairs.data(), decimation, power.data());
    benchmark::DoNotOptimize(power.data());
  }
  const double pairs_done = static_cast<double>(state.iterations()) * static_cast<double>(pairs.size());
  state.counters["ns_per_pair"] = 1e9 * (ThreadCpuSeconds() - start_s) / pairs_done;
}
BENCHMARK(BM_SpectrumCapture)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

// The bare transform at the spectrum's sizes. With FFTW installed, the
// counter ratio_to_fftw is our time over FFTW's (complex, same size, in
// place, measured plan) in this run; the target is below 2.
void BM_SpectrumFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  sheave::FftPlan plan;
  sheave::BuildFftPlan(plan, n);
  std::vector<std::complex<double>> input(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) input[static_cast<std::size_t>(k)] = {std::cos(0.01 * k), std::sin(0.02 * k)};
  std::vector<std::complex<double>> data(static_cast<std::size_t>(n));
  // Each pass transforms a fresh copy (as FFTW's out-of-place plan reads an
  // unchanged input), so the values stay finite.
  const auto ours = [&] {
    data = input;
    sheave::FftInPlace(plan, data.data());
    benchmark::DoNotOptimize(data.data());
  };
  for (auto _ : state) ours();
#if defined(BENCH_WITH_FFTW)
  // FFTW's in-place plan on the same fresh copy: the same work as ours.
  fftw_complex* buffer = fftw_alloc_complex(static_cast<std::size_t>(n));
  fftw_plan fplan = fftw_plan_dft_1d(n, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
  const auto fftw = [&] {
    std::memcpy(buffer, input.data(), sizeof(fftw_complex) * static_cast<std::size_t>(n));
    fftw_execute(fplan);
    benchmark::DoNotOptimize(buffer);
  };
  state.counters["ratio_to_fftw"] = bench::Interleaved(ours, fftw, 20, 500).ratio();
  fftw_destroy_plan(fplan);
  fftw_free(buffer);
#endif
}
BENCHMARK(BM_SpectrumFft)->Arg(512)->Arg(kN);

#if defined(BENCH_WITH_FFTW)
void BM_Fftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fftw_complex* in = fftw_alloc_complex(static_cast<std::size_t>(n));
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n));
  fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
  for (int k = 0; k < n; ++k) {
    in[k][0] = std::cos(0.01 * k);
    in[k][1] = std::sin(0.02 * k);
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_Fftw)->Arg(512)->Arg(kN);
#endif

}  // namespace
