// Building and modulating one outbound DMR slot (a CSBK burst) in each
// physical mode: 1440 samples at 48000/s, 7344 at 244800/s, 12240 at
// 408000/s, or 288 soft bytes. Reported as the share of the slot's 30 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "stacks/bowline/air/lower_mac.h"

namespace {

void BM_BuildAndModulateSlot(benchmark::State& state) {
  auto instance = std::make_unique<bowline::LMacInstance>();
  bowline::CBowline_LMac mac(instance.get());
  mac.Raw_Init_LMac(false);
  const std::uint32_t settings[2] = {1, static_cast<std::uint32_t>(state.range(0))};
  if (!mac.Raw_Create_PhyObjects(settings)) {
    state.SkipWithError("physical objects not built");
    return;
  }
  bowline::BurstRequest request{};
  request.kind = static_cast<std::uint32_t>(bowline::LogicalChannel::kCsbk);
  for (unsigned k = 0; k < 12; ++k) request.payload[k] = static_cast<std::uint8_t>(0x5A ^ (k * 37));
  std::vector<stk::ComplexSample> out(bowline::kMaxSamplesPerSlot);
  for (auto _ : state) {
    request.slot_counter = mac.Raw_Next_SlotCounter();
    std::uint32_t count = bowline::kMaxSamplesPerSlot;
    benchmark::DoNotOptimize(mac.Raw_Build_Burst_Bits(0, request, out.data(), count, nullptr));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pct_of_slot"] =
      benchmark::Counter(0.030 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildAndModulateSlot)->ArgName("mode")->DenseRange(0, 3);

}  // namespace
