// PTC ITCR receive and transmit through the library's streaming entries.
// Real time is 24.6 ms for a 5120-pair receive block and 66.7 ms for a
// 3200-pair transmit fetch; the target is under 1% of each on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "option_library.h"
#include "options/transom/loopback_signal.h"
#include "streaming/iq_stream.h"

namespace {

struct Library {
  iq_stream::RxIqEntry write_rx = nullptr;
  iq_stream::TxIqEntry read_tx = nullptr;
  int (*config_gen)(int, int, int) = nullptr;
  int (*config_rate)(int) = nullptr;
  int (*config_ber)(int, int) = nullptr;
};

// The library, loaded once with named objects of this run apart from any
// other process's; the generator on with the standard set, the receiver
// measuring against it.
Library* Load(benchmark::State& state) {
  return BenchLoadOnce<Library>(state, TRANSOM_LIBRARY_PATH, "transombench", [](void* handle, Library& lib) {
    lib.write_rx = BenchEntry<iq_stream::RxIqEntry>(handle, "Ext_Write_RxIQ_Data");
    lib.read_tx = BenchEntry<iq_stream::TxIqEntry>(handle, "Ext_Read_TxIQ_Data");
    lib.config_gen = BenchEntry<int (*)(int, int, int)>(handle, "Opt_ConfigGen");
    lib.config_rate = BenchEntry<int (*)(int)>(handle, "Opt_ConfigMonSymbolRate");
    lib.config_ber = BenchEntry<int (*)(int, int)>(handle, "Opt_ConfigBER");
  });
}

// One receive block at 8000 or 16000 symbols per second, with packets in it.
void BM_TransomReceiveBlock(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  const int rate16k = static_cast<int>(state.range(0));
  lib->config_gen(0, rate16k, 1);
  const std::vector<IqPair> signal = transom::testing::To208k(BenchTransmitted(lib->read_tx, 20 * 2400));
  lib->config_rate(rate16k);
  lib->config_ber(0, 1);
  BenchReceiveBlocks(state, lib->write_rx, signal);
}
BENCHMARK(BM_TransomReceiveBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TransomTransmitFetch(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  lib->config_gen(0, 0, 1);
  BenchTransmitFetch(state, lib->read_tx);
}
BENCHMARK(BM_TransomTransmitFetch)->Unit(benchmark::kMicrosecond);

}  // namespace
