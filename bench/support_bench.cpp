// One second of audio through the DTMF decoder (the front end calls it once
// a second); the decoder allocates nothing per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "ratio.h"
#include "support/dtmf_decoder.h"

namespace {

std::vector<double> KeyBursts(int keys) {
  std::vector<double> audio(support::DtmfDecoder::kBlock, 0.0);
  for (int k = 0; k < keys; ++k) {
    const std::size_t start = 2400 + 5600 * static_cast<std::size_t>(k);
    for (std::size_t n = 0; n < 2400; ++n) {
      const double t = static_cast<double>(n) / 48000.0;
      audio[start + n] = 0.5 * (std::sin(2 * std::numbers::pi * 852 * t) + std::sin(2 * std::numbers::pi * 1477 * t));
    }
  }
  return audio;
}

void BM_DtmfSecond(benchmark::State& state) {
  const auto decoder = std::make_unique<support::DtmfDecoder>();
  const std::vector<double> audio = KeyBursts(static_cast<int>(state.range(0)));
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder->Ext_Write_Demod_Data(audio.data(), static_cast<std::uint32_t>(audio.size())));
  }
  // CPU time of a call in percent of the second of audio it decodes.
  state.counters["pct_of_second"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), 1.0);
}
BENCHMARK(BM_DtmfSecond)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
