// Capstan's physical layer per slot of 85/6 ms: the receive side's front
// end and search over a whole slot, its demodulation and decoding of one
// downlink burst (a full-slot block, two
// half-slot blocks or a synchronisation burst), the burst measurement of a
// capture, and the generation of one uplink slot (coding, modulation, ramps
// and shaping to 680 pairs), each in percent of the slot's time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ratio.h"
#include "stacks/capstan/measure/burst_measurement.h"
#include "stacks/capstan/phy/bs_phy_lmac.h"
#include "stacks/capstan/t1/bs_test_t1.h"
#include "stacks/capstan/t1/pn9_measure.h"
#include "stacks/capstan/t1/t1_uplink.h"

namespace {

constexpr double kSlotSeconds = 0.085 / 6.0;

// A burst at 4 samples a symbol: the symbols of an uplink SCH/F burst of
// the layer itself, the samples between them interpolated linearly.
std::vector<stk::ComplexSample> BurstSamples(capstan::BsPhyLmac& phy) {
  capstan::LMacBurst block{};
  block.ucKind = capstan::LMacBurst_SchF;
  for (std::size_t i = 0; i < sizeof block.aucBits; ++i) block.aucBits[i] = static_cast<std::uint8_t>(i * 29 + 7);
  IqPair out[capstan::kTxSlotPairs];
  std::uint32_t count = capstan::kTxSlotPairs;
  phy.BuildTxBurst(block, out, &count);
  std::vector<stk::ComplexSample> s(1020, {0.0f, 0.0f});
  const stk::ComplexSample* symbols = phy.tx_symbols();
  for (std::size_t n = 0; n < 1020; ++n) {
    const std::size_t k = n / 4;
    const float w = static_cast<float>(n % 4) / 4.0f;
    const stk::ComplexSample a = symbols[k];
    const stk::ComplexSample b = k + 1 < capstan::kTxSymbols ? symbols[k + 1] : a;
    s[n] = {a.i + w * (b.i - a.i), a.q + w * (b.q - a.q)};
  }
  return s;
}

void BM_ReceiveSlot(benchmark::State& state) {
  auto phy = capstan::BsPhyLmac::PhyCreate();
  if (!phy) {
    state.SkipWithError("physical layer not built");
    return;
  }
  phy->SetScramblingCode(262, 1, 5);
  const auto samples = BurstSamples(*phy);
  const auto kind = static_cast<capstan::RxBurst>(state.range(0));
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    capstan::LMacBurst block{};
    block.ucKind = capstan::LMacBurst_SchF;
    phy->DemodDqpskSoftBits(samples.data(), 1020, 24, kind);
    phy->Raw_DecodeBurst(kind, block);
    benchmark::DoNotOptimize(block);
  }
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_ReceiveSlot)->ArgName("kind")->Arg(1)->Arg(2)->Arg(3);

// The receive chain's share that does not depend on a burst being found:
// one slot of 2,947 pairs converted to 72 kS/s, the four training sequences
// searched over the whole window, the burst filter run.
void BM_ReceiveSlotSearch(benchmark::State& state) {
  auto phy = capstan::BsPhyLmac::PhyCreate();
  std::vector<IqPair> slot(2947);
  for (std::size_t n = 0; n < slot.size(); ++n) {
    slot[n] = {static_cast<std::int16_t>(3000.0 * std::cos(0.37 * n)), static_cast<std::int16_t>(3000.0 * std::sin(0.11 * n))};
  }
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    capstan::LMacBurst block{};
    capstan::BsPhyLmac::RxDownlinkOutput out;
    benchmark::DoNotOptimize(phy->ProcessRxDownlink(slot.data(), 2947, true, block, nullptr, out));
  }
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_ReceiveSlotSearch);

void BM_GenerateUplinkSlot(benchmark::State& state) {
  auto phy = capstan::BsPhyLmac::PhyCreate();
  if (!phy) {
    state.SkipWithError("physical layer not built");
    return;
  }
  capstan::LMacBurst block{};
  block.ucKind = static_cast<std::uint8_t>(state.range(0));
  for (std::size_t i = 0; i < sizeof block.aucBits; ++i) block.aucBits[i] = static_cast<std::uint8_t>(i * 13 + 1);
  IqPair out[capstan::kTxSlotPairs];
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    std::uint32_t count = capstan::kTxSlotPairs;
    phy->BuildTxBurst(block, out, &count);
    benchmark::DoNotOptimize(out);
  }
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_GenerateUplinkSlot)->ArgName("kind")->Arg(capstan::LMacBurst_SchF)->Arg(capstan::LMacBurst_Tch72)
    ->Arg(capstan::LMacBurst_ControlBoth)->Arg(capstan::LMacBurst_Sync)->Arg(capstan::LMacBurst_TchS);

void BM_MeasureBurst(benchmark::State& state) {
  auto phy = capstan::BsPhyLmac::PhyCreate();
  const auto samples = BurstSamples(*phy);
  auto capture = std::make_unique<capstan::BsTestBurstCapture>();
  for (std::size_t b = 0; b < capstan::kCaptureBursts; ++b) {
    for (std::size_t n = 0; n < capstan::kBurstSamples; ++n) capture->astBurst[b][n] = samples[n];
  }
  capture->ulTimingOffset = 32;
  auto results = std::make_unique<capstan::StructBsTestMeasurementResults>();
  capstan::BurstMeasurement m;
  m.Init_MeasureGlobals();
  m.Attach(results.get(), nullptr, nullptr);
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    m.MeasureVovDouble(capture.get());
    benchmark::DoNotOptimize(results->dRmsVectorError);
  }
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_MeasureBurst);

// The T1 engine's own share of a received slot: the PN9 error count of a
// 432-bit block at its worst (no phase without errors: all 511 compared).
void BM_CountPn9Errors(benchmark::State& state) {
  std::uint8_t bits[54];
  for (std::size_t i = 0; i < sizeof bits; ++i) bits[i] = static_cast<std::uint8_t>(i * 97 + 13);
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    std::uint32_t phase = 0;
    benchmark::DoNotOptimize(capstan::Raw_CountPn9Errors(bits, 0, phase, 432));
  }
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_CountPn9Errors);

// One uplink slot of the engine in the test (work mode 2): the T1 burst's
// PN9 blocks, its coding, modulation and shaping, and its burst trace.
void BM_EngineUplinkSlot(benchmark::State& state) {
  alignas(8) static std::uint8_t record[capstan::kT1InstanceBytes];
  record[0] = 1;
  capstan::CBsTestT1 engine;
  if (!engine.SetExternalInstanceData(record)) {
    state.SkipWithError("record refused");
    return;
  }
  auto* in = reinterpret_cast<capstan::StructBsT1Instance*>(record);
  in->eState = capstan::BS_T1_WORK;
  in->eBsTestWorkMode = capstan::BsTestWorkMode_TestReceiveMode;
  in->stBroadcast.stT1Signal.ucT1_T4_burst_type = static_cast<std::uint8_t>(state.range(0));
  IqPair out[capstan::kTxSlotPairs];
  std::uint32_t slot = 2;  // timeslot 1 in the base station's numbering
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.GenerateNextUplinkSlot(out, slot));
    slot += 4;
  }
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_EngineUplinkSlot)->ArgName("burst_type")->Arg(7)->Arg(11)->Arg(16);

}  // namespace
