// TETRA receive and transmit through the library's streaming entries. Real
// time is 24.6 ms for a 5120-pair receive block and 66.7 ms for a 3200-pair
// transmit fetch; the target is under 1% of each on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "option_library.h"
#include "options/tetra/direct_mode_signal.h"
#include "streaming/iq_stream.h"

namespace {

struct Library {
  iq_stream::RxIqEntry write_rx = nullptr;
  iq_stream::TxIqEntry read_tx = nullptr;
};

// A build of the library, loaded once with named objects of this run apart
// from any other process's; the generator plays the tone pattern.
Library* Load(benchmark::State& state, bool legacy) {
  static Library libs[2];
  static bool loaded[2] = {false, false};
  Library& lib = libs[legacy ? 1 : 0];
  if (!loaded[legacy ? 1 : 0]) {
    void* handle = BenchLoadOptionLibrary(state, legacy ? TETRA_LEGACY_LIBRARY_PATH : TETRA_LIBRARY_PATH,
                                          "tetrabench");
    if (handle == nullptr) return nullptr;
    lib.write_rx = BenchEntry<iq_stream::RxIqEntry>(handle, "Ext_Write_RxIQ_Data");
    lib.read_tx = BenchEntry<iq_stream::TxIqEntry>(handle, "Ext_Read_TxIQ_Data");
    BenchEntry<int (*)(int, int)>(handle, "Opt_ConfigGen")(0, 1);
    loaded[legacy ? 1 : 0] = true;
  }
  return &lib;
}

// Bursts every frame, so that the blocks that end a burst's confirmation
// (and run its analysis) are among those timed.
void BM_TetraReceiveBlock(benchmark::State& state) {
  Library* lib = Load(state, state.range(0) != 0);
  if (lib == nullptr) return;
  static const std::vector<IqPair> signal = [] {
    tetra_test::SignalSpec spec;
    spec.frames = 20;
    spec.freq_hz = 200.0;
    spec.snr_db = 30.0;
    return tetra_test::MakeDirectModeSignal(spec);
  }();
  BenchReceiveBlocks(state, lib->write_rx, signal);
}
BENCHMARK(BM_TetraReceiveBlock)->Arg(0)->Arg(1)->ArgName("legacy")->Unit(benchmark::kMicrosecond);

void BM_TetraTransmitFetch(benchmark::State& state) {
  Library* lib = Load(state, false);
  if (lib == nullptr) return;
  BenchTransmitFetch(state, lib->read_tx);
}
BENCHMARK(BM_TetraTransmitFetch)->Unit(benchmark::kMicrosecond);

}  // namespace
