// Avionics generator: one 3200-pair transmit fetch (real time 66.7 ms; the
// target is under 1% of it on one core), and the synthesis of a waveform
// that fills nearly the whole 552000 samples (the identifier "00000" with
// the VOR composite and the tone pair over its length).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "option_library.h"
#include "streaming/iq_stream.h"

namespace {

struct Library {
  iq_stream::TxIqEntry read_tx = nullptr;
  int (*configure)(unsigned, const double*, int) = nullptr;
  int (*config_gen)(int, int) = nullptr;
};

// The library, loaded once with named objects of this run apart from any
// other process's; the generator repeating the full waveform.
Library* Load(benchmark::State& state) {
  return BenchLoadOnce<Library>(state, AVIONICS_LIBRARY_PATH, "avionicsbench", [](void* handle, Library& lib) {
    lib.read_tx = BenchEntry<iq_stream::TxIqEntry>(handle, "Ext_Read_TxIQ_Data");
    lib.configure = BenchEntry<int (*)(unsigned, const double*, int)>(handle, "Opt_Avionics_Configure");
    lib.config_gen = BenchEntry<int (*)(int, int)>(handle, "Opt_ConfigGen");
    lib.config_gen(0, 1);
    const double identifier[7] = {'0', '0', '0', '0', '0', 5, 1020};
    const double vor[11] = {30, 30, 9960, 30, 480, 30, 45, 0, 0, 1, 1};
    const double two_tone[5] = {0, 1000, 1500, 30, 30};
    lib.configure(4, identifier, 7);
    lib.configure(1, vor, 11);
    lib.configure(0, two_tone, 5);
  });
}

const double kFullWaveform[7] = {1, 1, 0, 0, 1, 0, 0};  // tone pair, VOR, identifier

void BM_AvionicsSynthesis(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  for (auto _ : state) benchmark::DoNotOptimize(lib->configure(7, kFullWaveform, 7));
  state.SetItemsProcessed(state.iterations() * 552000);
}
BENCHMARK(BM_AvionicsSynthesis)->Unit(benchmark::kMillisecond);

void BM_AvionicsTransmitFetch(benchmark::State& state) {
  Library* lib = Load(state);
  if (lib == nullptr) return;
  lib->configure(7, kFullWaveform, 7);
  BenchTransmitFetch(state, lib->read_tx);
}
BENCHMARK(BM_AvionicsTransmitFetch)->Unit(benchmark::kMicrosecond);

}  // namespace
