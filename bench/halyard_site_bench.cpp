// The TETRA cell (the delivered libHalyard.so, loaded standalone: this
// process is its front end and its streaming side at once) at the air's
// pace, as the signal service streams it: every three slots (42.5 ms) 8,840
// received pairs (208,000/s) handed to its receive entry and 2,040
// transmitted pairs (48,000/s) taken from its transmit entry, the
// transmission looped back into the reception 1 ms late and 20 dB down (the
// cell synchronises to its own downlink and then works, with its control
// channel and broadcast on the air). The paced harness (paced_stack.h)
// reports the share of the slot of every thread, of the harness's own sleeps
// and above them; the loop-back's rendering runs on the harness's thread
// outside the entries and is counted apart (`pct_harness_work`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "option_library.h"
#include "paced_stack.h"
#include "tetra_loop.h"

namespace {

constexpr std::uint32_t kRxPeriod = 8840, kTxPeriod = 2040;
constexpr auto kPeriod = std::chrono::microseconds(42500);
constexpr std::uint32_t kStatusWords = 199;

using Write = int (*)(const IqPair*, std::uint32_t);
using Read = int (*)(IqPair*, std::uint32_t*);
using Config = int (*)(const std::uint32_t*);
using Status = void (*)(std::uint32_t*);

// The cell on 390,006,250 Hz (band 3, carrier 3600, offset +6.25 kHz), MCC
// 262, MNC 1001, colour code 17, on the simplified layer-3 interface.
std::vector<std::uint32_t> CellConfig() {
  std::vector<std::uint32_t> w(67, 0);
  w[0] = 1;
  w[1] = 2;
  w[2] = 17;
  w[3] = 262;
  w[4] = 1001;
  w[5] = 0x1234;
  w[6] = 390006250;
  w[9] = 9000;
  w[10] = 2;
  w[14] = 10;
  w[15] = w[16] = w[17] = 100;
  w[42] = 1;
  w[44] = 1;
  w[45] = 4;
  return w;
}

struct Cell {
  std::string error;
  Write write = nullptr;
  Read read = nullptr;
  Status status = nullptr;
  bench::PacedStack paced{kPeriod};
  bench::TetraLoop loop{1.0, 0.1};
  std::vector<IqPair> rx = std::vector<IqPair>(kRxPeriod);
  std::vector<IqPair> tx = std::vector<IqPair>(kTxPeriod);

  explicit Cell(benchmark::State& state) {
    ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
    void* library = BenchLoadOptionLibrary(state, HALYARD_LIBRARY_PATH, "halyard_site_bench_");
    if (library == nullptr) {
      error = "libHalyard.so not loaded";
      return;
    }
    write = BenchEntry<Write>(library, "Ext_Write_RxIQ_Data");
    read = BenchEntry<Read>(library, "Ext_Read_TxIQ_Data");
    status = BenchEntry<Status>(library, "Ext_Read_StatusMsg_from_TetraDll");
    const auto config = BenchEntry<Config>(library, "Ext_Write_Config_To_TetraDll");
    if (write == nullptr || read == nullptr || status == nullptr || config == nullptr) {
      error = "an entry is missing";
      return;
    }
    Period();  // the first streaming call makes this copy the one that runs the layers
    if (config(CellConfig().data()) != 0) {
      error = "the configuration was refused";
      return;
    }
    for (int k = 0; k < 1000 && WorkState() != 3; ++k) Period();
    if (WorkState() != 3) error = "the cell did not come to work (work state " + std::to_string(WorkState()) + ")";
  }

  std::uint32_t WorkState() const {
    std::vector<std::uint32_t> w(kStatusWords, 0);
    status(w.data());
    return w[1];
  }

  void Entries() {
    write(rx.data(), kRxPeriod);
    std::uint32_t n = kTxPeriod;
    read(tx.data(), &n);
  }
  // The next period's reception made from what was sent (the harness's own
  // work, outside the entries).
  void Loop() { loop.Next(tx.data(), kTxPeriod, nullptr, rx.data(), kRxPeriod); }
  void Period() {
    paced.Period([&] { Entries(); });
    Loop();
  }
};

void BM_CellPaced(benchmark::State& state) {
  static Cell cell(state);
  if (!cell.error.empty()) {
    state.SkipWithError(cell.error.c_str());
    return;
  }
  cell.paced.Run(state, [&](std::int64_t) { cell.Entries(); }, [&] { cell.Loop(); });
  if (cell.WorkState() != 3) state.SkipWithError("the cell stopped working during the run");
}
// 150 periods (6.4 s of the cell's time at its pace).
BENCHMARK(BM_CellPaced)->UseRealTime()->Iterations(150)->Unit(benchmark::kMillisecond);

void BM_PacingAlone(benchmark::State& state) { bench::PacingAlone(state, kPeriod); }
BENCHMARK(BM_PacingAlone)->UseRealTime()->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace
