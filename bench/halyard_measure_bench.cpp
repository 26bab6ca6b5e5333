// Halyard's per-burst work off and on the stack thread, per slot (85/6 ms of
// air): the uplink transmitter measurement of one four-slot capture, and the
// T1 evaluation of one looped-back slot (the phase search over the PN9's 511
// phases for each compared block), each reported as pct_of_slot.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "ratio.h"
#include "stacks/halyard/measure/uplink_measurement.h"
#include "stacks/halyard/phy/t1_mode.h"

namespace {

constexpr double kSlotSeconds = 0.085 / 6.0;

// The loop's CPU time an iteration as a share of the slot, a plain number.
void PctOfSlot(benchmark::State& state, double cpu_start) {
  state.counters["pct_of_slot"] =
      bench::PercentOfPeriod(bench::ThreadCpuSeconds() - cpu_start, state.iterations(), kSlotSeconds);
}

// A burst of pi/4-DQPSK symbols at 4 samples a symbol, a little carrier
// offset and leak, its first symbol at sample 1,021 + 40.
void BM_MeasureUplinkBurst(benchmark::State& state) {
  using namespace halyard::measure;
  std::vector<stk::ComplexSample> capture(kCaptureSamples, {0.0f, 0.0f});
  double phase = 0.3;
  std::uint32_t bits = 0x2545F491;
  for (std::size_t k = 0; k < 231; ++k) {
    bits = bits * 1664525u + 1013904223u;
    phase += (2.0 * ((bits >> 30) & 3u) + 1.0) * std::numbers::pi / 4.0;
    const double turn = 2.0 * std::numbers::pi * 120.0 * static_cast<double>(k) / 18000.0;
    for (std::size_t s = 0; s < 4; ++s) {
      const std::size_t at = 1021 + 40 + 4 * k + s;
      capture[at] = {static_cast<float>(5000.0 * std::cos(phase + turn) + 40.0),
                     static_cast<float>(5000.0 * std::sin(phase + turn) - 25.0)};
    }
  }
  auto results = std::make_unique<StructMeasurementResults>(DefaultMeasurementResults());
  UplinkMeasurement measurement;
  measurement.Attach(results.get(), nullptr, nullptr);
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    measurement.MeasureVovDouble({capture.data(), 40, 2176});
    benchmark::DoNotOptimize(results->dEvmRms);
  }
  PctOfSlot(state, cpu_start);
}
BENCHMARK(BM_MeasureUplinkBurst);

class NoHost : public halyard::phy::T1Host {
 public:
  void NullPdu(halyard::phy::SlotBlock&) override {}
  void BuildAach(halyard::phy::SlotBlock&) override {}
  bool SendIndication(const halyard::phy::StructT1Indication&) override { return true; }
};

// The slot's looped-back bits are the test payload with bit errors, so no
// search stops early: type 1 compares 432 bits, type 3 three blocks.
void BM_T1LoopBackSlot(benchmark::State& state) {
  using namespace halyard::phy;
  const auto type = static_cast<std::uint8_t>(state.range(0));
  T1Params params{};
  params.loopback_type = type;
  params.loopback_flag = 1;
  StructT1State t1{};
  SlotBlock down{};
  T1_BuildTestPayload(down, t1, params);
  SlotBlock up = down;
  up.burst_kind = kBurstTch72;
  up.check_flags = kCheckBlock1;
  up.payload[3] ^= 0x10;
  up.payload[40] ^= 0x01;
  NoHost host;
  const double cpu_start = bench::ThreadCpuSeconds();
  for (auto _ : state) {
    Raw_Handle_Uplink_T1(up, t1, params, host);
    benchmark::DoNotOptimize(t1.stRecord.astEntry[0].ulBlock1Errors);
  }
  PctOfSlot(state, cpu_start);
}
BENCHMARK(BM_T1LoopBackSlot)->ArgName("type")->Arg(1)->Arg(3);

}  // namespace
