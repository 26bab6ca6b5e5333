#include "signal_service/tx_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/circ_buf.h"
#include "signal_service/service_clock.h"
#include "signal_service/dma.h"
#include "signal_service/dsp_hilbert.h"
#include "signal_service/param_ids.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/selectors.h"
#include "signal_service/service.h"
#include "signal_service/service_buffers.h"
#include "signal_service/service_locks.h"
#include "signal_service/sim_loopback.h"
#include "signal_service/status_codes.h"
#include "signal_service/threads.h"

namespace sheave {

namespace {


constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kRadPerHzSample = 0.000026179938779914945;  // 2 pi / 240000
constexpr double kFmLevel = 29490.3;
constexpr double kAmCarrier = 14745.15;  // half of the FM level: 100 % AM reaches it twice
constexpr double kAmMax = 32767.0;
constexpr double kSsbGain = 150.0;
constexpr std::uint32_t kIdleSleepMs = 1;

// The source of a block by streaming and operation mode.
constexpr double kAnalogue = 1.0;

// Registered filter sets, by use.
enum TxSet : int { kSetIqI, kSetIqQ, kSetModulation, kSetSsbI, kSetSsbQ, kTxSetCount };

bool Stopping() { return ThdRun[TI_TX].load() < 0; }

}  // namespace

struct TxChain::Buffers {
  std::array<IqPair, kCardBlockPairs> block{};
  std::array<IqPair, kTxBlockPairs> source{};
  std::array<double, kTxBlockPairs> modulation{};  // 48000 per second
  std::array<double, kTxBlockPairs> narrow_i{};
  std::array<double, kTxBlockPairs> narrow_q{};
  std::array<double, kCardBlockPairs> i{};
  std::array<double, kCardBlockPairs> q{};
  std::array<int, kTxSetCount> sets{};
  BiquadFilter preemphasis = MakeBiquadFilter(kPreemphasisD);
  HilbertStage hilbert = MakeHilbertTx();
  double fm_phase = 0.0;    // rad, within -pi..pi
  double tone_phase = 0.0;  // rad
  std::uint32_t square_count = 0;
  std::int16_t square_level = kSquareLevel;
};

TxChain::TxChain() : buffers_(std::make_unique<Buffers>()) {}
TxChain::~TxChain() { CaptureTo(nullptr); }

bool TxChain::CaptureTo(const char* path) {
  if (capture_ != nullptr) std::fclose(capture_);
  capture_ = nullptr;
  if (path == nullptr || *path == '\0') return true;
  capture_ = std::fopen(path, "wb");
  if (capture_ == nullptr) std::printf("TX capture file %s cannot be opened\n", path);
  return capture_ != nullptr;
}

void TxChain::Capture(SimFollow follow) {
  // The simulation's RF loop-back hears what would have been sent, as the
  // transmit stream meets the receive stream's time.
  if (!iq_block_) return;
  SimRfLoopBack().PushTransmitted(buffers_->source.data(), kTxBlockPairs, follow, SimClock().AirPlace());
  if (capture_ == nullptr) return;
  std::fwrite(buffers_->source.data(), sizeof(IqPair), kTxBlockPairs, capture_);
  std::fflush(capture_);
}

bool TxChain::SetUp() {
  bool ok = true;
  for (int& set : buffers_->sets) {
    set = RegisterFilter(kInterpolationFilter);
    ok = ok && set != 0;
  }
  return ok;
}

const IqPair* TxChain::Block() const { return buffers_->block.data(); }
const IqPair* TxChain::SourcePairs() const { return buffers_->source.data(); }

void TxChain::Interpolate(const double* input, double* output, int set) {
  ZeroStuff(static_cast<int>(kTxBlockPairs), static_cast<int>(kInterpolation), input, output);
  ApplyFilterSet(static_cast<int>(kCardBlockPairs), output, set);
}

void TxChain::CarrierBlock() { buffers_->block.fill(kSteadyCarrier); }

void TxChain::SquareWaveBlock() {
  Buffers& b = *buffers_;
  for (IqPair& pair : b.block) {
    pair = IqPair{b.square_level, 0};
    if (++b.square_count >= kSquareHalfPeriod) {
      b.square_count = 0;
      b.square_level = static_cast<std::int16_t>(-b.square_level);
    }
  }
}

int TxChain::ReadIqBlock() {
  Buffers& b = *buffers_;
  CircBuf* stream = VLB_Get_Stream_Ptr();
  const int status = TxReadIqBlock(b.source.data(), stream);
  for (std::uint32_t k = 0; k < kTxBlockPairs; ++k) {
    b.narrow_i[k] = b.source[k].I;
    b.narrow_q[k] = b.source[k].Q;
  }
  Interpolate(b.narrow_i.data(), b.i.data(), b.sets[kSetIqI]);
  Interpolate(b.narrow_q.data(), b.q.data(), b.sets[kSetIqQ]);
  // The filter overshoots a step by about a quarter: a carrier from a
  // cleared filter would wrap to the opposite sign if not held at full scale.
  for (std::uint32_t k = 0; k < kCardBlockPairs; ++k) b.block[k] = IqPair{SaturateToInt16(b.i[k]), SaturateToInt16(b.q[k])};
  return status;
}

void TxChain::ModulateBlock() {
  Buffers& b = *buffers_;
  const auto type = ParamSelector<ModulationType>(PARAM_MODULATION_TYPE);

  int asked = static_cast<int>(kTxBlockPairs);
  int count = asked;
  const int result = Ext_Read_Mod_Data(b.modulation.data(), &count);
  // The count written back is held to what was asked.
  count = std::clamp(count, 0, asked);
  if (State().Simulation != 0) Ext_Write_Meter_Data(b.modulation.data(), count);
  if (result == sheave_data::kReadShort) std::fill(b.modulation.begin() + count, b.modulation.end(), 0.0);

  if (type == ModulationType::FM && ParamValue(PARAM_EMPHASIS) != 0.0) {
    BiquadCascade(b.preemphasis, b.modulation.data(), static_cast<int>(kTxBlockPairs));
  }
  Interpolate(b.modulation.data(), b.i.data(), b.sets[kSetModulation]);

  if (ParamValue(PARAM_TONE_ENABLE) != 0.0) {
    const double level = ParamValue(type == ModulationType::FM ? PARAM_TONE_DEVIATION_FM : PARAM_TONE_DEPTH_AM);
    const double step = ParamValue(PARAM_TONE_FREQUENCY) * kRadPerHzSample;
    for (double& x : b.i) {
      x += level * std::sin(b.tone_phase);
      b.tone_phase += step;
    }
    // Kept small so that the phase keeps its precision over hours.
    b.tone_phase = std::remainder(b.tone_phase, kTwoPi);
    if (!std::isfinite(b.tone_phase)) b.tone_phase = 0.0;
  }

  switch (type) {
    case ModulationType::FM:
      for (std::uint32_t k = 0; k < kCardBlockPairs; ++k) {
        double phase = b.fm_phase + b.i[k] * kRadPerHzSample;
        if (phase > kPi || phase < -kPi) phase = std::remainder(phase, kTwoPi);
        if (!std::isfinite(phase)) phase = 0.0;
        b.fm_phase = phase;
        b.i[k] = std::cos(phase) * kFmLevel;
        b.q[k] = std::sin(phase) * kFmLevel;
      }
      break;
    case ModulationType::AM:
      for (std::uint32_t k = 0; k < kCardBlockPairs; ++k) {
        b.i[k] = std::clamp((1.0 + b.i[k] / 100.0) * kAmCarrier, 0.0, kAmMax);
        b.q[k] = 0.0;
      }
      break;
    case ModulationType::USB:
    case ModulationType::LSB:
      for (std::uint32_t k = 0; k < kTxBlockPairs; ++k) b.modulation[k] = b.i[k * kInterpolation] * kSsbGain;
      HilbertModulate(b.hilbert, type == ModulationType::USB ? Sideband::kUpper : Sideband::kLower, b.modulation.data(),
                      b.narrow_i.data(), b.narrow_q.data(), static_cast<int>(kTxBlockPairs));
      Interpolate(b.narrow_i.data(), b.i.data(), b.sets[kSetSsbI]);
      Interpolate(b.narrow_q.data(), b.q.data(), b.sets[kSetSsbQ]);
      break;
    default:
      b.i.fill(0.0);
      b.q.fill(0.0);
      break;
  }
  for (std::uint32_t k = 0; k < kCardBlockPairs; ++k) b.block[k] = IqPair{SaturateToInt16(b.i[k]), SaturateToInt16(b.q[k])};
}

void TxChain::BuildBlock() {
  const double test_mode = ParamValue(PARAM_TEST_MODE_DATA);
  iq_block_ = test_mode != kAnalogue;
  if (iq_block_) {
    ReadIqBlock();
    return;
  }
  switch (ParamSelector<OperationMode>(PARAM_OPERATION_MODE)) {
    case OperationMode::Generator:
      CarrierBlock();
      break;
    case OperationMode::CfAnalyzer:
      SquareWaveBlock();
      break;
    default:
      ModulateBlock();
      break;
  }
}

int TxChain::SendBlock() {
  int* dma = TxDmaBuffer.load();
  if (dma != nullptr) {
    std::memcpy(dma, buffers_->block.data(), sizeof(IqPair) * kCardBlockPairs);
    SpreadWordsToSlots(dma, kCardBlockPairs);
  }
  int result = 0;
  {
    std::lock_guard lock(MainLock);
    result = TxDMA(REG_TX_DMA_STATUS, REG_TX_DMA_START);
  }
  if (result != 0) std::printf("Problem with Tx DMA!  %d\n\n", result);
  return result;
}

int TxChain::ProcessBlock() {
  BuildBlock();
  if (State().Simulation != 0) {
    // While the simulated receive stream plays, the transmit stream follows
    // its time as the card's one clock would; else it paces itself.
    ++blocks_;
    std::uint32_t follow_ms = 0;
    constexpr double kBlockMs = kCardBlockPairs * 1000.0 / kCardTxRate;
    const double stream_ms = static_cast<double>(blocks_) * kBlockMs;
    const SimBlock block = iq_block_ ? SimBlock::kIqPairs : SimBlock::kOther;
    const SimFollow follow = SimClock().TransmitSleep(stream_ms, kBlockMs, block, ServiceClockMs(), follow_ms);
    Capture(follow);
    if (follow != SimFollow::kPacesItself) {
      if (follow_ms > 0) plat::SleepMs(follow_ms);
      return 0;
    }
    const std::uint32_t slept = PaceToRate(pacing_, kCardTxRate, kCardBlockPairs);
    warning_.Note(slept, pacing_.measured_rate);
    return 0;
  }
  return SendBlock();
}

void TxThread() {
  auto chain = std::make_unique<TxChain>();
  chain->SetUp();
  if (State().Simulation != 0) {
    chain->CaptureTo(std::getenv(kTxCaptureVariable));
    const char* loop = std::getenv(kSimRfLoopBackVariable);
    const std::optional<SimLoopBackSettings> settings = SimLoopBackFromText(loop);
    if (!settings && loop != nullptr && *loop != '\0')
      std::printf("RF loop-back %s is not delay_ms,attenuation_db,noise: off\n", loop);
    SimRfLoopBack().Configure(settings);
    const char* lead = std::getenv(kSimTxLeadVariable);
    const std::optional<double> lead_ms = SimTxLeadFromText(lead);
    if (!lead_ms && lead != nullptr && *lead != '\0')
      std::printf("Transmit lead %s is not a number of milliseconds from %g to %g: kept as it comes\n", lead,
                  kSimTxLeadLowestMs, kSimTxLeadHighestMs);
    SimClock().SetLead(lead_ms);
  }
  std::printf("Started the transmit function\n");
  while (!Stopping()) {
    if (ThdRun[TI_TX].load() > 0) {
      const auto mode = ParamSelector<OperationMode>(PARAM_OPERATION_MODE);
      chain->ProcessBlock();
      // Modes 3 and 5 send one block; the thread then idles until the mode
      // is set again.
      if (mode == OperationMode::Generator || mode == OperationMode::GeneratorOnce) SetRunUnlessStopping(TI_TX, kRunIdle);
    } else {
      SimClock().TransmitIdle();
    }
    plat::SleepMs(kIdleSleepMs);
  }
  SimClock().TransmitIdle();
  std::printf("Stopped the transmit function\n");
}

}  // namespace sheave
