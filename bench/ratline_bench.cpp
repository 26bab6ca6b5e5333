// P25 Phase 2 receive and transmit through the library's streaming entries.
// Real time is 24.6 ms for a 5120-pair receive block and 66.7 ms for a
// 3200-pair transmit fetch; the target is under 1% of each on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "option_library.h"
#include "streaming/iq_stream.h"

namespace {

struct Library {
  iq_stream::RxIqEntry write_rx = nullptr;
  iq_stream::TxIqEntry read_tx = nullptr;
  int (*config_mon)(unsigned, unsigned) = nullptr;
  int (*config_gen)(int, unsigned, unsigned, int, int, int) = nullptr;
};

// The library, loaded once with named objects of this run apart from any
// other process's; the generator repeating the inbound pattern in bursts,
// the receiver on the inbound link.
Library* Load(benchmark::State& state) {
  return BenchLoadOnce<Library>(state, RATLINE_LIBRARY_PATH, "ratlinebench", [](void* handle, Library& lib) {
    lib.write_rx = BenchEntry<iq_stream::RxIqEntry>(handle, "Ext_Write_RxIQ_Data");
    lib.read_tx = BenchEntry<iq_stream::TxIqEntry>(handle, "Ext_Read_TxIQ_Data");
    lib.config_mon = BenchEntry<int (*)(unsigned, unsigned)>(handle, "Opt_ConfigMon");
    lib.config_gen = BenchEntry<int (*)(int, unsigned, unsigned, int, int, int)>(handle, "Opt_ConfigGen");
    lib.config_mon(1, 0);
    lib.config_gen(0, 0, 0, 1, 0, 0);
  });
}

// Linear interpolation from 48000 to 208000 pairs per second.
std::vector<IqPair> To208k(const std::vector<IqPair>& in) {
  std::vector<IqPair> out;
  for (std::size_t m = 0;; ++m) {
    const double t = static_cast<double>(m) * 3.0 / 13.0;
    const auto k = static_cast<std::size_t>(t);
    if (k + 1 >= in.size()) break;
    const double f = t - static_cast<double>(k);
    out.push_back(IqPair{static_cast<std::int16_t>(std::lround(in[k].I * (1 - f) + in[k + 1].I * f)),
                         static_cast<std::int16_t>(std::lround(in[k].Q * (1 - f) + in[k + 1].Q * f))});
  }
  return out;
}

void BM_RatlineReceiveBlock(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  // Two seconds of the generator's stream as the receiver gets it.
  BenchReceiveBlocks(state, lib->write_rx, To208k(BenchTransmitted(lib->read_tx, 96000)));
}
BENCHMARK(BM_RatlineReceiveBlock)->Unit(benchmark::kMicrosecond);

void BM_RatlineTransmitFetch(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  BenchTransmitFetch(state, lib->read_tx);
}
BENCHMARK(BM_RatlineTransmitFetch)->Unit(benchmark::kMicrosecond);

}  // namespace
