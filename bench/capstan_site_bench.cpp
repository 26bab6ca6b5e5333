// The base-station test (the delivered libCapstan.so, loaded standalone:
// this process is its front end and its streaming side at once) at the
// air's pace, as the signal service streams it: every three slots (42.5 ms)
// 8,840 received pairs (208,000/s) handed to its receive entry and 2,040
// transmitted pairs (48,000/s) taken from its transmit entry. The reception
// is a T1 base station's downlink (the tests' radio, built from the public
// standard) with the set's own transmission looped back 1 ms late and 20 dB
// down for its device loop: the set measures its loop, finds the base
// station, proves its T1 signal and runs the test (work state 8) before the
// measured run. The paced harness (paced_stack.h) reports the share of the
// slot of every thread, of the harness's own sleeps and above them; the
// loop-back's rendering runs on the harness's thread outside the entries
// and is counted apart (`pct_harness_work`).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stacks/capstan/library/test/t1_station_loop.h"
#include "testing/tetra_radio/base_station.h"
#include "tetra_site.h"

namespace {

using bench::kTetraPeriod;
using bench::kTetraRxPeriod;
using bench::kTetraTxPeriod;
constexpr std::uint32_t kStatusWords = 38;
constexpr std::uint32_t kWorking = 8;

// Eight multiframes of the base station's downlink (PN9 TCH/7.2 test
// blocks, the synchronisation burst in frame 18) at 208,000 pairs a second,
// made so that it repeats without a seam.
std::vector<IqPair> T1Downlink() {
  return capstan::T1StationLoop(tetra_radio::T1Cell{}, 8, 5, {}, capstan::T1StationAir{20.0, 150.0, 0.0});
}

struct TestSet : bench::TetraSite {
  std::vector<IqPair> downlink = T1Downlink();
  std::size_t at = 0;  // the next received pair's place in the downlink

  explicit TestSet(benchmark::State& state) : TetraSite(kStatusWords) {
    if (!Load(state, CAPSTAN_LIBRARY_PATH, "capstan_site_bench_", "libCapstan.so")) return;
    // The T1 test on the base station's cell: MCC 262, MNC 1, colour code 5.
    std::vector<std::uint32_t> cfg(85, 0);
    cfg[0] = 1;
    cfg[1] = 1;
    cfg[2] = 9;
    cfg[8] = 262;
    cfg[9] = 1;
    cfg[10] = 5;
    Period();  // the first streaming call makes this copy the one that runs the layers
    if (config(cfg.data()) != 0) {
      error = "the configuration was refused";
      return;
    }
    for (int k = 0; k < 1500 && WorkState() != kWorking; ++k) Period();
    if (WorkState() != kWorking) error = "the test did not run (work state " + std::to_string(WorkState()) + ")";
  }

  // The next period's reception: the downlink and the loop-back (the
  // harness's own work, outside the entries).
  void Loop() {
    loop.Next(tx.data(), kTetraTxPeriod, downlink.data() + at, rx.data(), kTetraRxPeriod);
    at = (at + kTetraRxPeriod) % downlink.size();
  }
  void Period() {
    paced.Period([&] { Entries(); });
    Loop();
  }
};

void BM_T1TestPaced(benchmark::State& state) {
  static TestSet set(state);
  if (!set.error.empty()) {
    state.SkipWithError(set.error.c_str());
    return;
  }
  set.paced.Run(state, [&](std::int64_t) { set.Entries(); }, [&] { set.Loop(); });
  if (set.WorkState() != kWorking) state.SkipWithError("the test stopped running during the run");
}
// 150 periods (6.4 s of the test's time at its pace).
BENCHMARK(BM_T1TestPaced)->UseRealTime()->Iterations(150)->Unit(benchmark::kMillisecond);

void BM_PacingAlone(benchmark::State& state) { bench::PacingAlone(state, kTetraPeriod); }
BENCHMARK(BM_PacingAlone)->UseRealTime()->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace
