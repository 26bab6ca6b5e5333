// P25 receive: one 5120-pair block of a C4FM signal through
// Ext_Write_RxIQ_Data (resampling, modulation analysis, demodulation,
// measurements, slicing, BER and frame decoding). Real time is 24.6 ms a
// block; the target is under 1% of it on one core.
// P25 transmit: one 3200-pair fetch through Ext_Read_TxIQ_Data for each
// modulation (pattern feed, shaping, modulation, conversion, push). Real time
// is 66.7 ms a block; the target is under 1% of it on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "option_library.h"
#include "options/p25/rx_test_signal.h"
#include "streaming/iq_stream.h"

namespace {

void BM_P25ReceiveBlock(benchmark::State& state) {
  void* library = BenchLoadOptionLibrary(state, P25_LIBRARY_PATH, "p25bench");
  if (library == nullptr) return;
  auto write_rx = BenchEntry<iq_stream::RxIqEntry>(library, "Ext_Write_RxIQ_Data");
  std::mt19937 rng(1);
  std::vector<std::int8_t> symbols(4800 * 2);
  static constexpr std::int8_t kValues[4] = {1, 3, -1, -3};
  for (auto& s : symbols) s = kValues[rng() % 4];
  const auto signal = p25_test::C4fmSignal(symbols, 300.0);
  BenchReceiveBlocks(state, write_rx, signal);
}
BENCHMARK(BM_P25ReceiveBlock)->Unit(benchmark::kMicrosecond);

// Argument: the modulation (0 C4FM, 1 LSM, 2 wide CQPSK), playing the
// standard transmitter pattern.
void BM_P25TransmitBlock(benchmark::State& state) {
  void* library = BenchLoadOptionLibrary(state, P25_LIBRARY_PATH, "p25bench");
  if (library == nullptr) return;
  auto read_tx = BenchEntry<iq_stream::TxIqEntry>(library, "Ext_Read_TxIQ_Data");
  auto config_gen = BenchEntry<int (*)(int, int, int, int)>(library, "Opt_ConfigGen");
  if (read_tx == nullptr || config_gen == nullptr || config_gen(0, 2, static_cast<int>(state.range(0)), 1) == 0) {
    state.SkipWithError("the generator could not be configured");
    return;
  }
  BenchTransmitFetch(state, read_tx);
}
BENCHMARK(BM_P25TransmitBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
