// P25 receive: one 5120-pair block of a C4FM signal through
// Ext_Write_RxIQ_Data (resampling, modulation analysis, demodulation,
// measurements, slicing, BER and frame decoding). Real time is 24.6 ms a
// block; the target is under 1% of it on one core.
// P25 transmit: one 3200-pair fetch through Ext_Read_TxIQ_Data for each
// modulation (pattern feed, shaping, modulation, conversion, push). Real time
// is 66.7 ms a block; the target is under 1% of it on one core.
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "options/p25/rx_test_signal.h"
#include "streaming/iq_stream.h"

namespace {

using WriteRx = iq_stream::RxIqEntry;

// Loads the library with named objects of this run apart from any other
// process's; null, with the benchmark skipped, when it does not load.
void* OpenLibrary(benchmark::State& state) {
  const std::string ns = "p25bench" + std::to_string(::getpid());
  ::setenv("Q4700_IPC_NAMESPACE", ns.c_str(), 1);
  void* library = ::dlopen(P25_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) state.SkipWithError(::dlerror());
  return library;
}

void BM_P25ReceiveBlock(benchmark::State& state) {
  void* library = OpenLibrary(state);
  if (library == nullptr) return;
  auto write_rx = reinterpret_cast<WriteRx>(::dlsym(library, "Ext_Write_RxIQ_Data"));
  std::mt19937 rng(1);
  std::vector<std::int8_t> symbols(4800 * 2);
  static constexpr std::int8_t kValues[4] = {1, 3, -1, -3};
  for (auto& s : symbols) s = kValues[rng() % 4];
  const auto signal = p25_test::C4fmSignal(symbols, 300.0);
  const std::size_t blocks = signal.size() / 5120;
  std::size_t block = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_rx(signal.data() + 5120 * block, 5120));
    block = (block + 1) % blocks;
  }
  state.SetItemsProcessed(state.iterations() * 5120);
}
BENCHMARK(BM_P25ReceiveBlock)->Unit(benchmark::kMicrosecond);

// Argument: the modulation (0 C4FM, 1 LSM, 2 wide CQPSK), playing the
// standard transmitter pattern.
void BM_P25TransmitBlock(benchmark::State& state) {
  void* library = OpenLibrary(state);
  if (library == nullptr) return;
  auto read_tx = reinterpret_cast<iq_stream::TxIqEntry>(::dlsym(library, "Ext_Read_TxIQ_Data"));
  auto config_gen = reinterpret_cast<int (*)(int, int, int, int)>(::dlsym(library, "Opt_ConfigGen"));
  if (read_tx == nullptr || config_gen == nullptr || config_gen(0, 2, static_cast<int>(state.range(0)), 1) == 0) {
    state.SkipWithError("the generator could not be configured");
    return;
  }
  std::vector<IqPair> block(iq_stream::kTxBlockPairs);
  for (auto _ : state) {
    std::uint32_t count = iq_stream::kTxBlockPairs;
    benchmark::DoNotOptimize(read_tx(block.data(), &count));
  }
  state.SetItemsProcessed(state.iterations() * iq_stream::kTxBlockPairs);
}
BENCHMARK(BM_P25TransmitBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
