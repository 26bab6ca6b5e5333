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

#include <cstdint>
#include <string>
#include <vector>

#include "tetra_site.h"

namespace {

using bench::kTetraPeriod;
using bench::kTetraRxPeriod;
using bench::kTetraTxPeriod;
constexpr std::uint32_t kStatusWords = 199;

struct Cell : bench::TetraSite {
  explicit Cell(benchmark::State& state) : TetraSite(kStatusWords) {
    if (!Load(state, HALYARD_LIBRARY_PATH, "halyard_site_bench_", "libHalyard.so")) return;
    Period();  // the first streaming call makes this copy the one that runs the layers
    if (config(bench::HalyardCellConfig().data()) != 0) {
      error = "the configuration was refused";
      return;
    }
    for (int k = 0; k < 1000 && WorkState() != 3; ++k) Period();
    if (WorkState() != 3) error = "the cell did not come to work (work state " + std::to_string(WorkState()) + ")";
  }

  // The next period's reception made from what was sent (the harness's own
  // work, outside the entries).
  void Loop() { loop.Next(tx.data(), kTetraTxPeriod, nullptr, rx.data(), kTetraRxPeriod); }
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

void BM_PacingAlone(benchmark::State& state) { bench::PacingAlone(state, kTetraPeriod); }
BENCHMARK(BM_PacingAlone)->UseRealTime()->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace
