// DMR receive and transmit through the library's streaming entries. Real
// time is 24.6 ms for a 5120-pair receive block and 66.7 ms for a 3200-pair
// transmit fetch; the target is under 1% of each on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "options/bollard/loopback_signal.h"
#include "option_library.h"
#include "streaming/iq_stream.h"

namespace {

struct Library {
  iq_stream::RxIqEntry write_rx = nullptr;
  iq_stream::TxIqEntry read_tx = nullptr;
  int (*config_mon)(unsigned) = nullptr;
  int (*config_gen)(unsigned, unsigned, unsigned, int) = nullptr;  // pattern, on, colour code, repeater
};

// The library, loaded once with named objects of this run apart from any
// other process's; the generator on with the mobile voice pattern.
Library* Load(benchmark::State& state) {
  return BenchLoadOnce<Library>(state, BOLLARD_LIBRARY_PATH, "bollardbench", [](void* handle, Library& lib) {
    lib.write_rx = BenchEntry<iq_stream::RxIqEntry>(handle, "Ext_Write_RxIQ_Data");
    lib.read_tx = BenchEntry<iq_stream::TxIqEntry>(handle, "Ext_Read_TxIQ_Data");
    lib.config_mon = BenchEntry<int (*)(unsigned)>(handle, "MT_ConfigMon");
    lib.config_gen = BenchEntry<int (*)(unsigned, unsigned, unsigned, int)>(handle, "MT_ConfigGen");
    lib.config_mon(2);
    lib.config_gen(0, 1, 1, 0);
  });
}

void BM_BollardReceiveBlock(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  // Two seconds of the generator's stream as the receiver gets it, made
  // once for all the runs, apart from the timed blocks.
  static const std::vector<IqPair> signal = bollard::testing::To208k(BenchTransmitted(lib->read_tx, 96000));
  BenchReceiveBlocks(state, lib->write_rx, signal);
}
BENCHMARK(BM_BollardReceiveBlock)->Unit(benchmark::kMicrosecond);

void BM_BollardTransmitFetch(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  // The running O.153 pattern: every cycle is built afresh, the dearest case.
  lib->config_gen(8, 1, 1, 0);
  BenchTransmitFetch(state, lib->read_tx);
}
BENCHMARK(BM_BollardTransmitFetch)->Unit(benchmark::kMicrosecond);

}  // namespace
