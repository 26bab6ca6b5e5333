// The receive and transmit chains' work per block, without the card and the
// pacing: a receive block is 24.6 ms of signal, a transmit block 66.7 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/shared_data/sheave_data.h"
#include "signal_service/param_ids.h"
#include "signal_service/params.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/tx_chain.h"

namespace {

using namespace sheave;

// Receive: range(0) 0 streams I/Q (spectrum stream, level monitor and the
// "VLB IQ Stream" resampling; no library bound), 1 demodulates FM at 25 kHz.
void BM_ReceiveBlock(benchmark::State& state) {
  ResetServiceState();
  FreeFilterSets();
  SetParameter(PARAM_TEST_MODE_DATA, static_cast<double>(state.range(0)));
  SetParameter(PARAM_MODULATION_TYPE, 0);
  VLB_Set_ConfigRx(state.range(0) == 0 ? 1 : 0);
  RxChain chain;
  if (!chain.SetUp()) state.SkipWithError("filter sets");
  std::vector<IqPair> block(kRxBlockPairs);
  for (std::uint32_t n = 0; n < kRxBlockPairs; ++n) {
    const double phase = 2.5 * std::sin(2 * std::numbers::pi * 1000.0 * n / 208000.0);
    block[n] = IqPair{static_cast<std::int16_t>(8000 * std::cos(phase)),
                      static_cast<std::int16_t>(8000 * std::sin(phase))};
  }
  for (auto _ : state) {
    chain.IqPath(block.data(), kRxBlockPairs);
    Ext_Flush_Demod_Data();
  }
  chain.TearDown();
  VLB_Set_ConfigRx(0);
  FreeFilterSets();
}
BENCHMARK(BM_ReceiveBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Transmit: range(0) 0 builds an I/Q block (carrier, no library bound, two
// interpolations), 1 the FM modulator, 3 the upper-sideband modulator.
void BM_TransmitBlock(benchmark::State& state) {
  ResetServiceState();
  FreeFilterSets();
  const bool analogue = state.range(0) != 0;
  SetParameter(PARAM_TEST_MODE_DATA, analogue ? 1 : 0);
  SetParameter(PARAM_OPERATION_MODE, 1);
  SetParameter(PARAM_MODULATION_TYPE, analogue ? static_cast<double>(state.range(0) - 1) : 0.0);
  TxChain chain;
  if (!chain.SetUp()) state.SkipWithError("filter sets");
  std::vector<double> modulation(kTxBlockPairs);
  for (std::uint32_t n = 0; n < kTxBlockPairs; ++n) modulation[n] = 2500.0 * std::sin(2 * std::numbers::pi * n / 48.0);
  for (auto _ : state) {
    state.PauseTiming();
    unsigned count = kTxBlockPairs;
    Ext_Write_Mod_Data(modulation.data(), &count);
    state.ResumeTiming();
    chain.BuildBlock();
    benchmark::DoNotOptimize(chain.Block());
  }
  Ext_Flush_Mod_Data();
  FreeFilterSets();
}
BENCHMARK(BM_TransmitBlock)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
