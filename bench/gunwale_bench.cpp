// ACSES receive and transmit through the library's streaming entries. Real
// time is 24.6 ms for a 5120-pair receive block and 66.7 ms for a 3200-pair
// transmit fetch; the target is under 1% of each on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "option_library.h"
#include "options/gunwale/loopback_signal.h"
#include "streaming/iq_stream.h"

namespace {

struct Library {
  iq_stream::RxIqEntry write_rx = nullptr;
  iq_stream::TxIqEntry read_tx = nullptr;
  int (*config_gen)(int, int, char, char) = nullptr;
  int (*configure)(unsigned, int) = nullptr;
};

// The library, loaded once; the generator on with the default packets.
Library* Load(benchmark::State& state) {
  return BenchLoadOnce<Library>(state, GUNWALE_LIBRARY_PATH, "gunwalebench", [](void* handle, Library& lib) {
    lib.write_rx = BenchEntry<iq_stream::RxIqEntry>(handle, "Ext_Write_RxIQ_Data");
    lib.read_tx = BenchEntry<iq_stream::TxIqEntry>(handle, "Ext_Read_TxIQ_Data");
    lib.config_gen = BenchEntry<int (*)(int, int, char, char)>(handle, "Opt_ConfigGen");
    lib.configure = BenchEntry<int (*)(unsigned, int)>(handle, "Opt_Configure");
    lib.config_gen(0, 1, 0, 0);
  });
}

// Packets arrive eight times a second: the blocks that hold a packet's
// demodulation are part of the loop.
void BM_GunwaleReceiveBlock(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  // Two seconds of the generator's stream as the receiver gets it, made
  // once for all the runs, apart from the timed blocks.
  static const std::vector<IqPair> signal = [lib] {
    const std::vector<IqPair> tx = BenchTransmitted(lib->read_tx, 96000);
    std::vector<IqPair> rx;
    gunwale::testing::To208k().Push(tx.data(), tx.size(), rx);
    return rx;
  }();
  BenchReceiveBlocks(state, lib->write_rx, signal);
}
BENCHMARK(BM_GunwaleReceiveBlock)->Unit(benchmark::kMicrosecond);

// Every slot is built afresh each cycle (the deviation set again marks them
// all), so slot building is part of the loop as when settings change.
void BM_GunwaleTransmitFetch(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  std::vector<IqPair> block(iq_stream::kTxBlockPairs);
  int fetches = 0;
  for (auto _ : state) {
    if (++fetches % 90 == 0) lib->configure(11, 2515);
    std::uint32_t n = iq_stream::kTxBlockPairs;
    benchmark::DoNotOptimize(lib->read_tx(block.data(), &n));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * iq_stream::kTxBlockPairs);
}
BENCHMARK(BM_GunwaleTransmitFetch)->Unit(benchmark::kMicrosecond);

}  // namespace
