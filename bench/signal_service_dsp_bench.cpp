// The receive thread's demodulation of one card block: 5120 pairs at 208000
// per second are 24.6 ms of signal, the budget of one pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "signal_service/demod.h"

namespace {

void BM_DemodulateBlock(benchmark::State& state) {
  using namespace sheave;
  FreeFilterSets();
  Demodulator demod;
  if (!demod.Init()) state.SkipWithError("filter sets");
  DemodSettings s;
  s.channel_bandwidth = static_cast<double>(state.range(0));
  s.modulation_type = static_cast<ModulationType>(state.range(1));
  s.emphasis = true;
  s.counter_enable = true;
  std::vector<double> i0(kRxBlockPairs);
  std::vector<double> q0(kRxBlockPairs);
  for (std::uint32_t n = 0; n < kRxBlockPairs; ++n) {
    const double t = n / kIqRate;
    const double phase = 2500.0 / 1000.0 * std::sin(2 * std::numbers::pi * 1000.0 * t);
    i0[static_cast<std::size_t>(n)] = 8000 * std::cos(phase);
    q0[static_cast<std::size_t>(n)] = 8000 * std::sin(phase);
  }
  std::vector<double> i(kRxBlockPairs);
  std::vector<double> q(kRxBlockPairs);
  for (auto _ : state) {
    i = i0;
    q = q0;
    DemodMeasurements m;
    benchmark::DoNotOptimize(demod.Demodulate(i.data(), static_cast<int>(kRxBlockPairs), q.data(), s, m));
  }
  FreeFilterSets();
}

// (bandwidth Hz, modulation type): FM at 12500 and 25000, the widest FM, and
// single sideband at the widest channel (the Hilbert pair after two halvings).
BENCHMARK(BM_DemodulateBlock)
    ->Args({12500, 0})
    ->Args({25000, 0})
    ->Args({200000, 0})
    ->Args({200000, 3})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
