// The 4FSK path at each rate: one 5120-pair receive block through the whole
// chain (resampling, discriminator, symbol filter, timing, slicing, BER) and
// one 3200-pair transmit fetch (shaping, FM, scaling). Targets: well under
// 1% of 24.6 ms and 66.7 ms; the receive block reports pct_of_block.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "option_library.h"
#include "options/fsk4/fsk4_harness.h"

namespace {

using fsk4::Fsk4Harness;
using fsk4::Fsk4Variant;

// rate: 4800 or 9600 for NXDN, 0 for dPMR.
void Configure(Fsk4Harness& h, int rate) {
  if (rate != 0) fsk4::Fsk4_BitRateSet(h.path, rate);
  fsk4::Fsk4_ConfigGen(h.path, 0, rate != 0 ? 4 : 1, 1, 0);
}

void BM_Fsk4Receive(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Fsk4Harness h(rate != 0 ? Fsk4Variant::kNxdn : Fsk4Variant::kDpmr);
  Configure(h, rate);
  // Two seconds of the looped generator to lock, then 64 blocks kept.
  fsk4::LoopbackChannel channel(200.0);
  h.Run(channel, 2.0);
  fsk4::Fsk4_ConfigBER(h.path, rate != 0 ? 4 : 1, 1, 0, 0);
  std::vector<IqPair> blocks;
  while (blocks.size() < 64 * iq_stream::kRxBlockPairs) {
    std::uint32_t count = iq_stream::kTxBlockPairs;
    fsk4::Fsk4_ReadTxIQ(h.path, h.tx_pairs.data(), &count);
    channel.Push(h.tx_pairs.data(), count);
    const std::size_t at = blocks.size();
    blocks.resize(at + channel.available());
    channel.Pop(blocks.data() + at, static_cast<std::uint32_t>(blocks.size() - at));
  }
  std::size_t block = 0;
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    fsk4::Fsk4_WriteRxIQ(h.path, blocks.data() + block * iq_stream::kRxBlockPairs,
                         iq_stream::kRxBlockPairs);
    block = (block + 1) % 64;
  }
  BenchReportPctOfBlock(state, cpu_start);
}
BENCHMARK(BM_Fsk4Receive)->Arg(4800)->Arg(9600)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Fsk4Transmit(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Fsk4Harness h(rate != 0 ? Fsk4Variant::kNxdn : Fsk4Variant::kDpmr);
  Configure(h, rate);
  for (auto _ : state) {
    std::uint32_t count = iq_stream::kTxBlockPairs;
    benchmark::DoNotOptimize(fsk4::Fsk4_ReadTxIQ(h.path, h.tx_pairs.data(), &count));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fsk4Transmit)->Arg(4800)->Arg(9600)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
