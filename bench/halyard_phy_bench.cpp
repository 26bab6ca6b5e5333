// Halyard's physical layer per slot (85/6 ms of air): a downlink slot built
// and modulated, and an uplink slot searched and decoded, each reported as
// pct_of_slot.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "ratio.h"
#include "platform/tetra_modulation.h"
#include "stacks/halyard/phy/channel_coding.h"
#include "stacks/halyard/phy/phy_object.h"
#include "stacks/halyard/phy/rx_burst.h"
#include "stacks/halyard/phy/tx_burst.h"

namespace {

using namespace halyard::phy;

constexpr double kSlotSeconds = 0.085 / 6.0;

struct PhyDeleter {
  void operator()(PhyObject* p) const { PhyDestroy(p); }
};

void BM_BuildAndModulateSlot(benchmark::State& state) {
  std::unique_ptr<PhyObject, PhyDeleter> phy(PhyCreate());
  PhySetScramblingCode(*phy, 262, 1001, 17);
  SlotBlock block{};
  block.burst_kind = static_cast<std::uint8_t>(state.range(0));
  for (std::size_t k = 0; k < kPayloadBytes; ++k) block.payload[k] = static_cast<std::uint8_t>(0x5A ^ (k * 37));
  block.aach[0] = 0x12;
  std::vector<IqPair> out(kTxCapacity);
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    BuildTxBurst(*phy, block, phy->tx_bits.data());
    std::uint32_t count = 0;
    ModulateBurst(*phy, out.data(), count);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_BuildAndModulateSlot)->ArgName("kind")->Arg(kBurstSync)->Arg(kBurstSchF)->Arg(kBurstStchTchS);

// One received slot at 208,000 pairs a second holding a mobile's burst: a
// normal uplink burst with an SCH/F (arg 1) or two control bursts (arg 3),
// rendered with root-raised-cosine pulses.
std::vector<IqPair> UplinkSlot(PhyObject& phy, int kind) {
  std::vector<std::uint8_t> bits;
  auto append = [&](const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bits.push_back(b[i]);
  };
  const std::uint8_t tail[4] = {1, 1, 0, 0};
  std::uint8_t payload[64];
  for (std::size_t k = 0; k < 64; ++k) payload[k] = static_cast<std::uint8_t>(k * 29 + 3);
  std::vector<std::pair<std::vector<std::uint8_t>, double>> bursts;
  if (kind == 1) {
    std::vector<std::uint8_t> coded(432);
    EncodeLogicalChannel(phy.coder, payload, kSchF, phy.scrambling.data(), coded.data());
    append(tail, 4);
    append(coded.data(), 216);
    append(plat::tetra::kNormalTraining1.data(), 22);
    append(coded.data() + 216, 216);
    append(tail, 4);
    bursts.push_back({bits, 6.0});
  } else {
    for (double at : {2.0, 516.0}) {
      std::vector<std::uint8_t> coded(168);
      EncodeLogicalChannel(phy.coder, payload, kSchHu, phy.scrambling.data(), coded.data());
      bits.clear();
      append(tail, 4);
      append(coded.data(), 84);
      append(plat::tetra::kExtendedTraining.data(), 30);
      append(coded.data() + 84, 84);
      append(tail, 4);
      bursts.push_back({bits, at});
    }
  }
  constexpr double kPerSymbol = 208000.0 / 18000.0;
  std::vector<std::complex<double>> air(kRxSlotInput);
  for (const auto& [b, at] : bursts) {
    std::uint32_t phase = 0;
    for (std::size_t k = 0; 2 * k + 1 < b.size(); ++k) {
      phase = (phase + plat::tetra::DibitPhaseStep(b[2 * k], b[2 * k + 1])) & 7u;
      const std::complex<double> symbol = std::polar(8000.0, phase * std::numbers::pi / 4);
      const double centre = at * 26.0 / 9.0 - 64.0 / 9.0 + k * kPerSymbol;
      for (long n = std::max(0L, static_cast<long>(centre - 120)); n < static_cast<long>(air.size()) && n < centre + 120; ++n) {
        air[n] += symbol * plat::tetra::RootRaisedCosine((n - centre) / kPerSymbol);
      }
    }
  }
  std::vector<IqPair> out(air.size());
  for (std::size_t n = 0; n < air.size(); ++n) {
    out[n] = IqPair{static_cast<std::int16_t>(std::lround(air[n].real())), static_cast<std::int16_t>(std::lround(air[n].imag()))};
  }
  return out;
}

void BM_SearchAndDecodeUplinkSlot(benchmark::State& state) {
  std::unique_ptr<PhyObject, PhyDeleter> phy(PhyCreate());
  PhySetScramblingCode(*phy, 262, 1001, 17);
  const std::vector<IqPair> slot = UplinkSlot(*phy, static_cast<int>(state.range(0)));
  SlotBlock result{};
  std::int32_t timing = 0;
  std::uint32_t passed = 0;
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    result.burst_kind = kBurstSchF;
    ProcessRxUplink(*phy, slot.data(), kRxSlotInput, result, nullptr, timing, nullptr);
    passed += result.check_flags != 0 ? 1 : 0;
    benchmark::DoNotOptimize(result);
  }
  state.counters["passed"] = passed;
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}
BENCHMARK(BM_SearchAndDecodeUplinkSlot)->ArgName("burst")->Arg(1)->Arg(3);

}  // namespace
