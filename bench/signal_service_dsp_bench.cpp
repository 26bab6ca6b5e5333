// The receive thread's demodulation of one card block: 5120 pairs at 208000
// per second are 24.6 ms of signal, the budget of one pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

#include "signal_service/demod.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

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
  const double cpu_start = ThreadCpuSeconds();
  for (auto _ : state) {
    i = i0;
    q = q0;
    DemodMeasurements m;
    benchmark::DoNotOptimize(demod.Demodulate(i.data(), static_cast<int>(kRxBlockPairs), q.data(), s, m));
  }
  // CPU time per block as a percentage of the block's 24.6 ms of signal; the
  // target is below 1.
  const double block_s = kRxBlockPairs / kIqRate;
  const double cpu_per_block = (ThreadCpuSeconds() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["pct_of_block"] = 100.0 * cpu_per_block / block_s;
  FreeFilterSets();
}

// Every analogue path: FM, AM, USB and LSB at each channel bandwidth.
void EveryPath(benchmark::internal::Benchmark* b) {
  for (const sheave::ChannelPlan& plan : sheave::kChannelPlans) {
    for (const sheave::ModulationType type : {sheave::ModulationType::FM, sheave::ModulationType::AM,
                                              sheave::ModulationType::USB, sheave::ModulationType::LSB}) {
      b->Args({static_cast<std::int64_t>(plan.bandwidth_hz), static_cast<std::int64_t>(type)});
    }
  }
}

// (bandwidth Hz, modulation type 0 FM, 1 AM, 3 USB, 4 LSB).
BENCHMARK(BM_DemodulateBlock)->Apply(EveryPath)->Unit(benchmark::kMicrosecond);

}  // namespace
