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

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "option_library.h"
#include "paced_stack.h"
#include "platform/pn9.h"
#include "tetra_loop.h"
#include "testing/tetra_radio/base_station.h"

namespace {

constexpr std::uint32_t kRxPeriod = 8840, kTxPeriod = 2040;
constexpr auto kPeriod = std::chrono::microseconds(42500);
constexpr std::uint32_t kStatusWords = 38;
constexpr std::uint32_t kWorking = 8;

using Write = int (*)(const IqPair*, std::uint32_t);
using Read = int (*)(IqPair*, std::uint32_t*);
using Config = int (*)(const std::uint32_t*);
using Status = void (*)(std::uint32_t*);

// Eight multiframes of the base station's downlink (PN9 TCH/7.2 test
// blocks, the synchronisation burst in frame 18) at 208,000 pairs a second,
// made so that it repeats without a seam.
std::vector<IqPair> T1Downlink() {
  constexpr std::size_t kSlots = 8 * 72;
  const tetra_radio::T1Cell cell;
  std::vector<tetra_radio::Bits> bursts;
  std::uint32_t pn9 = 5;
  for (std::size_t b = 0; b < kSlots; ++b) {
    if (b % 72 == 68) {  // frame 18, timeslot 1
      bursts.push_back(cell.SyncBurst(1, 60));
      continue;
    }
    tetra_radio::Bits payload(432);
    for (std::size_t i = 0; i < 432; ++i) payload[i] = plat::kPn9Bits[(pn9 + i) % plat::kPn9Period];
    pn9 = (pn9 + 432) % plat::kPn9Period;
    bursts.push_back(cell.Tch72Burst(payload));
  }
  tetra_radio::DownlinkAir air(208000.0, 20.0, 150.0, 0.0);
  for (std::size_t b = 0; b < 3 * kSlots; ++b) air.AddSlot(bursts[b % kSlots]);
  constexpr std::size_t kPairs = kSlots * 8840 / 3;
  return air.Take(kPairs, kPairs);
}

struct TestSet {
  std::string error;
  Write write = nullptr;
  Read read = nullptr;
  Status status = nullptr;
  bench::PacedStack paced{kPeriod};
  bench::TetraLoop loop{1.0, 0.1};
  std::vector<IqPair> downlink = T1Downlink();
  std::size_t at = 0;  // the next received pair's place in the downlink
  std::vector<IqPair> rx = std::vector<IqPair>(kRxPeriod);
  std::vector<IqPair> tx = std::vector<IqPair>(kTxPeriod);

  explicit TestSet(benchmark::State& state) {
    ::setenv("Q4700_REMOVABLE_ROOTS", "", 1);
    void* library = BenchLoadOptionLibrary(state, CAPSTAN_LIBRARY_PATH, "capstan_site_bench_");
    if (library == nullptr) {
      error = "libCapstan.so not loaded";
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
  // The next period's reception: the downlink and the loop-back (the
  // harness's own work, outside the entries).
  void Loop() {
    loop.Next(tx.data(), kTxPeriod, downlink.data() + at, rx.data(), kRxPeriod);
    at = (at + kRxPeriod) % downlink.size();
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

void BM_PacingAlone(benchmark::State& state) { bench::PacingAlone(state, kPeriod); }
BENCHMARK(BM_PacingAlone)->UseRealTime()->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace
