/*
 * Runs the receive thread. Each turn of its loop keeps the receiver keying register in step with
 * KeyingState, then, while the thread's run state is positive, takes one block, either from the
 * card by DMA or from the simulated receiver. A card block is a meter block when the FIFO holds
 * enough samples and goes through MeterPath to the meter queue. Every other block goes through
 * IqPath, which feeds the spectrum stream and the level monitor and then, by span and test mode,
 * the bound library and the VLB stream, the CF analyzer or the demodulator. RxChain owns the
 * buffers and filter states: SetUp runs before any block and TearDown after the last one, and
 * g_running lets RxProcessBlock drive the running chain from other threads.
 */
#include "signal_service/rx_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/cf_analyzer.h"
#include "signal_service/chain_common.h"
#include "signal_service/dma.h"
#include "signal_service/param_ids.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/selectors.h"
#include "signal_service/service.h"
#include "signal_service/service_buffers.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"
#include "signal_service/threads.h"

namespace sheave {

std::atomic<std::int32_t> KeyingState{kKeyingIdle};
std::atomic<std::uint8_t> ReceiverKeyed{0};
std::atomic<std::uint8_t> SweepActive{0};

namespace {


// Multiplies each resampled and filtered meter sample; a constant 1000 leaves as about 8.78.
constexpr double kMeterScale = 0.008780606828027343;
constexpr double kFullScalePower = 1073676289.0;  // 32767^2
constexpr double kStreamRate = 52000.0;            // after two halvings
// Peaks are taken on passes 11 to 14 inclusive, four blocks, and the cycle of passes 0 to 14 then
// starts again.
constexpr int kMonitorFirstPass = 11;
constexpr int kMonitorLastPass = 14;
// Each turn of the receive loop sleeps this long before keying and processing.
constexpr std::uint32_t kIdleSleepMs = 1;

// Opened by SetUp and freed by TearDown; the spectrum reads it through RxFftStream.
CircBuf g_rx_fft_stream{};
// Read with exchange, so one restart request resets the monitor exactly once.
std::atomic<bool> g_level_restart{false};
// Read from the environment once, during static initialisation; SetRxFirstBlockDelayForTests can
// overwrite it later.
std::atomic<std::uint32_t> g_first_block_delay_ms{
    RxFirstBlockDelayFromText(std::getenv(kRxFirstBlockDelayVariable), kRxFirstBlockDelayMs)};
// The chain of the running receive thread.
std::atomic<RxChain*> g_running{nullptr};

// Only a negative run state, such as kRunStop, ends the loop; idle (0) keeps the thread alive
// without processing.
bool Stopping() { return ThdRun[TI_RX].load() < 0; }

}  // namespace

// Held through buffers_, so these large arrays live on the heap and not inside RxChain.
struct RxChain::Buffers {
  std::array<IqPair, kRxBlockPairs> block{};
  std::array<std::int16_t, kRxBlockPairs> meter{};
  // Work buffer: I in the first half, Q in the second; the demodulator writes
  // its audio over the I half.
  std::array<double, 2 * kRxBlockPairs> work{};
  std::array<double, kMeterBlockSamples> meter_in{};
  std::array<double, kMeterBlockSamples> meter_out{};
  CubicResampler meter_resampler = MakeCubicResampler(kMeterRate, kAudioRate);
  BiquadFilter meter_weighting_a = MakeBiquadFilter(kWeightingA);
  BiquadFilter meter_weighting_b = MakeBiquadFilter(kWeightingB);
  BiquadFilter meter_deemphasis = MakeBiquadFilter(kDeemphasisC);
  // "VLB IQ Stream" receive side: 208000 halved twice, then 52000 to 48000.
  std::array<std::array<HalfBandStage, 2>, 2> vlb_halfband{};  // [I, Q][stage]
  std::array<CubicResampler, 2> vlb_resampler{MakeCubicResampler(kStreamRate, kAudioRate),
                                              MakeCubicResampler(kStreamRate, kAudioRate)};
  // Half of a block is enough because the first halving already halves the count; the second
  // halving runs in place.
  std::array<std::array<double, kRxBlockPairs / 2>, 2> vlb_decimated{};
  std::array<std::array<double, kRxBlockPairs / 2>, 2> vlb_resampled{};
  std::array<IqPair, kRxBlockPairs / 2> vlb_pairs{};
  Demodulator demodulator;
};

void RestartLevelMonitor() { g_level_restart.store(true); }

CircBuf& RxFftStream() { return g_rx_fft_stream; }


// Returns kCircNotOpen when the shared-data library lends no record; otherwise it returns the
// open's own code.
int OpenVlbStream() {
  CircBuf* record = VLB_Get_Stream_Ptr();
  if (record == nullptr) return kCircNotOpen;
  return CircBufOpen(record, kVlbStreamCapacity, sizeof(IqPair), kCircNoTimeout, kVlbStreamName);
}

void SetRxFirstBlockDelayForTests(std::uint32_t ms) { g_first_block_delay_ms.store(ms); }

// Accepts only ASCII digits. "25" gives 25, while "", "+5", " 5" and "4294967296" give the
// fallback. The check after each digit keeps the 64-bit product exact, because ms never exceeds
// the 32-bit maximum before it is multiplied by 10.
std::uint32_t RxFirstBlockDelayFromText(const char* text, std::uint32_t fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  std::uint64_t ms = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return fallback;
    ms = ms * 10 + static_cast<std::uint64_t>(*c - '0');
    if (ms > std::numeric_limits<std::uint32_t>::max()) return fallback;
  }
  return static_cast<std::uint32_t>(ms);
}

void LevelMonitor::Run(const double* i, const double* q, int count) {
  // A restart request drops a partly gathered peak, so the next proposal needs a full 15 passes.
  if (g_level_restart.exchange(false)) {
    pass_ = 0;
    peak_ = 0.0;
  }
  const int pass = pass_++;
  if (pass >= kMonitorFirstPass && pass <= kMonitorLastPass) {
    for (int k = 0; k < count; ++k) peak_ = std::max(peak_, i[k] * i[k] + q[k] * q[k]);
  }
  if (pass != kMonitorLastPass) return;
  // dB below a full-scale sample; a silent peak reads as minus infinity.
  const double level = 10.0 * std::log10(peak_) - 10.0 * std::log10(kFullScalePower);
  const double high = ParamValue(PARAM_RX_RANGE_HIGH);
  double low = ParamValue(PARAM_RX_RANGE_LOW);
  // With high -30 and low -20, low becomes -31, and the midpoint becomes -30.5.
  if (low > high) low = high - 1.0;
  const double correction = (level > high || level < low) ? level - (high + low) / 2.0 : 0.0;
  StoreParameter(PARAM_RX_RANGE_CORRECTION, correction);
  pass_ = 0;
  peak_ = 0.0;
}

RxChain::RxChain() : buffers_(std::make_unique<Buffers>()) {}
RxChain::~RxChain() = default;

// Only the demodulator's readiness decides the result; the codes of the two stream opens are not
// returned.
bool RxChain::SetUp() {
  CircBufOpen(&g_rx_fft_stream, kRxFftStreamCapacity, sizeof(IqPair), kCircNoTimeout, kRxFftStreamName);
  const bool demodulator_ready = buffers_->demodulator.Init();
  OpenVlbStream();
  return demodulator_ready;
}

// Each stream is freed only while it holds storage.
void RxChain::TearDown() {
  if (CircBufStorage(&g_rx_fft_stream) != nullptr) CircBufFree(&g_rx_fft_stream);
  CircBuf* vlb = VLB_Get_Stream_Ptr();
  if (vlb != nullptr && CircBufStorage(vlb) != nullptr) CircBufFree(vlb);
}

// Raising comes before dropping, so a pulse (2) from unkeyed raises and drops the register within
// one turn and ends idle. Keyed (1) only raises. Idle with the register raised only drops.
// MainLock is taken around each register write.
void RxChain::KeyingTurn() {
  if (KeyingState.load() != kKeyingIdle && ReceiverKeyed.load() == 0) {
    std::lock_guard lock(MainLock);
    ReceiverKeyed = 1;
    WriteRegPCI(REG_RX_KEY, 1);
  }
  if (KeyingState.load() != kKeyingKeyed && ReceiverKeyed.load() != 0) {
    std::lock_guard lock(MainLock);
    ReceiverKeyed = 0;
    WriteRegPCI(REG_RX_KEY, 0);
    KeyingState = kKeyingIdle;
  }
}

void RxChain::ProcessBlock(bool meter_only) {
  if (State().Simulation == 0) {
    CardPass(meter_only);
    return;
  }
  // Meter blocks exist only on the card side; simulation always yields I/Q pairs.
  const std::uint32_t pairs = simulated_.NextBlock(buffers_->block.data(), kRxBlockPairs);
  // An empty playback file gives nothing to hand on.
  if (pairs > 0) IqPath(buffers_->block.data(), pairs);
}

void RxChain::CardPass(bool meter_only) {
  Buffers& b = *buffers_;
  int fill = 0;
  // A failed read counts as an empty FIFO, so the pass takes an I/Q block.
  if (ReadRegPCI(REG_RX_FIFO_LEVEL, &fill) != CARD_OK) fill = 0;
  const bool meter = fill >= static_cast<int>(kMeterBlockSamples);
  // A meter block is taken whenever the FIFO holds at least 3072 samples, even when meter_only is
  // false.
  const int count = meter ? static_cast<int>(kMeterBlockSamples) : static_cast<int>(kRxBlockPairs);

  bool failed = false;
  if (WriteRegPCI(REG_RX_SAMPLE_MODE, meter ? 1 : 0) != WRITE_REG_DONE) {
    std::printf("Problem with Rx DMA!  %d\n\n", CARD_REG_WRITE_FAILED);
    failed = true;
  } else {
    // The sample mode register is already written as 0 at this point, but no DMA runs and nothing
    // is delivered.
    if (meter_only && !meter) return;
    const int result = RxDMA(REG_RX_DMA_STATUS, REG_RX_DMA_START, count);
    if (result != 0) {
      std::printf("Problem with Rx DMA!  %d\n\n", result);
      failed = true;
    }
  }

  // A failed transfer passes a zero block on, so that the library keeps its
  // pace.
  const int* dma = RxDmaBuffer.load();
  // The buffer holds one 8-byte slot per sample. memcpy reads each slot without alignment
  // assumptions, and a slot stays zero when the transfer failed or there is no buffer.
  const auto* slots = reinterpret_cast<const std::uint8_t*>(dma);
  for (int k = 0; k < count; ++k) {
    std::uint64_t slot = 0;
    if (!failed && slots != nullptr) std::memcpy(&slot, slots + 8 * static_cast<std::size_t>(k), sizeof slot);
    if (meter) {
      // A meter sample is the slot's low 16 bits taken as signed.
      b.meter[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(slot & 0xFFFFu));
    } else {
      const auto word = static_cast<std::uint32_t>(slot);
      std::memcpy(&b.block[k], &word, sizeof word);
    }
  }
  if (meter) {
    MeterPath(b.meter.data(), count);
  } else {
    IqPath(b.block.data(), static_cast<std::uint32_t>(count));
  }
}

void RxChain::MeterPath(const std::int16_t* samples, int count) {
  Buffers& b = *buffers_;
  // Clamped to the size of meter_in; n is what the 100000-to-audio-rate resampler produced and may
  // be fewer samples than went in.
  count = std::min(count, static_cast<int>(kMeterBlockSamples));
  for (int k = 0; k < count; ++k) b.meter_in[k] = samples[k];
  const int n = CubicResample(b.meter_resampler, b.meter_out.data(), count, b.meter_in.data(),
                              static_cast<int>(b.meter_out.size()));
  switch (ParamSelector<MeterFilter>(PARAM_METER_FILTER)) {
    case MeterFilter::WeightingA:
      BiquadCascade(b.meter_weighting_a, b.meter_out.data(), n);
      break;
    case MeterFilter::WeightingB:
      BiquadCascade(b.meter_weighting_b, b.meter_out.data(), n);
      break;
    case MeterFilter::DeemphasisC:
      BiquadCascade(b.meter_deemphasis, b.meter_out.data(), n);
      break;
    // Any other selector value sends the samples on unweighted.
    default:
      break;
  }
  for (int k = 0; k < n; ++k) b.meter_out[k] *= kMeterScale;
  Ext_Write_Meter_Data(b.meter_out.data(), n);
}

void RxChain::IqPath(const IqPair* block, std::uint32_t count) {
  Buffers& b = *buffers_;
  count = std::min(count, kRxBlockPairs);
  // The spectrum stream gets the block before the span check, so it receives every block, wide
  // spans included.
  fft_status_.Report(kRxFftStreamName, CircBufWrite(count, &g_rx_fft_stream, block));

  const double span = ParamValue(PARAM_SPAN);
  if (span > kWidebandSpanHz) {
    // A wide span reports no power and skips the level monitor and every other consumer.
    StoreParameter(PARAM_RX_POWER_AVG, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  double* i = b.work.data();
  double* q = b.work.data() + kRxBlockPairs;
  for (std::uint32_t k = 0; k < count; ++k) {
    i[k] = block[k].I;
    q[k] = block[k].Q;
  }
  // The monitor sees every narrow-span block, whatever the test mode.
  monitor_.Run(i, q, static_cast<int>(count));

  const double test_mode = ParamValue(PARAM_TEST_MODE_DATA);
  if (test_mode == 0.0) {
    DeliverRxBlock(block, count, span, test_mode);
    if (VLB_Get_ConfigRx() != 0) DeliverToVlbStream(count);
  } else if (ParamSelector<OperationMode>(PARAM_OPERATION_MODE) == OperationMode::CfAnalyzer) {
    CfProcessBlock(i, q, static_cast<int>(count));
  } else {
    Demodulate(count);
  }
}

void RxChain::DeliverToVlbStream(std::uint32_t count) {
  Buffers& b = *buffers_;
  const double* components[2] = {b.work.data(), b.work.data() + kRxBlockPairs};
  int produced[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    double* decimated = b.vlb_decimated[c].data();
    // Each component is halved twice and then resampled from 52000 to the audio rate. For example,
    // 5120 pairs become 2560, then 1280, then about 1181.5 samples on average.
    int n = HalfBandDecimate(b.vlb_halfband[c][0], components[c], decimated, static_cast<int>(count));
    n = HalfBandDecimate(b.vlb_halfband[c][1], decimated, decimated, n);
    produced[c] = CubicResample(b.vlb_resampler[c], b.vlb_resampled[c].data(), n, decimated,
                                static_cast<int>(b.vlb_resampled[c].size()));
  }
  const int n = std::min(produced[0], produced[1]);
  for (int k = 0; k < n; ++k) {
    b.vlb_pairs[k] = IqPair{SaturateToInt16(b.vlb_resampled[0][k]), SaturateToInt16(b.vlb_resampled[1][k])};
  }
  CircBuf* stream = VLB_Get_Stream_Ptr();
  // A missing stream record is reported as kCircNotOpen and nothing is written.
  const int result = stream == nullptr ? kCircNotOpen : CircBufWrite(static_cast<std::uint32_t>(n), stream, b.vlb_pairs.data());
  vlb_status_.Report(kVlbStreamName, result);
}

void RxChain::Demodulate(std::uint32_t count) {
  Buffers& b = *buffers_;
  // Settings are read afresh for every block, so parameter changes take effect on the next one.
  DemodSettings settings;
  settings.channel_bandwidth = ParamValue(PARAM_CHANNEL_BANDWIDTH);
  settings.modulation_type = ParamSelector<ModulationType>(PARAM_MODULATION_TYPE);
  settings.emphasis = ParamValue(PARAM_EMPHASIS) != 0.0;
  settings.audio_filter1 = ParamSelector<AudioFilter1>(PARAM_AUDIO_FILTER1);
  settings.audio_filter2 = ParamSelector<AudioFilter2>(PARAM_AUDIO_FILTER2);
  settings.audio_weighting = ParamSelector<AudioWeighting>(PARAM_AUDIO_WEIGHTING);
  settings.deviation_meter = ParamSelector<DeviationMeter>(PARAM_DEVIATION_METER);
  settings.counter_enable = ParamValue(PARAM_COUNTER_ENABLE) == 1.0;
  settings.counter_gate = ParamInt(PARAM_COUNTER_GATE);
  settings.counter_mode = ParamInt(PARAM_COUNTER_MODE);

  DemodMeasurements m;
  double* audio = b.work.data();
  const int n = b.demodulator.Demodulate(audio, static_cast<int>(count), b.work.data() + kRxBlockPairs, settings, m);

  StoreParameter(PARAM_DEMOD_RATE, m.demod_rate);
  const std::pair<const std::optional<double>*, int> results[] = {
      {&m.rx_power_avg, PARAM_RX_POWER_AVG},   {&m.rx_power_peak, PARAM_RX_POWER_PEAK},
      {&m.freq_offset, PARAM_FREQ_OFFSET},     {&m.am_depth_pos, PARAM_AM_DEPTH_POS},
      {&m.am_depth_neg, PARAM_AM_DEPTH_NEG},   {&m.deviation_pos, PARAM_DEVIATION_POS},
      {&m.deviation_neg, PARAM_DEVIATION_NEG}, {&m.freq_counter, PARAM_FREQ_COUNTER},
  };
  for (const auto& [value, id] : results) {
    // A measurement is stored only when the demodulator produced one, so absent measurements keep
    // their last stored value.
    if (value->has_value()) StoreParameter(id, **value);
  }
  // The demodulator can ask for a counter restart, which returns the counter mode parameter to 0.
  if (m.counter_restart) StoreParameter(PARAM_COUNTER_MODE, 0.0);
  Ext_Write_Demod_Data(audio, n);
}

void RxThread() {
  auto chain = std::make_unique<RxChain>();
  chain->SetUp();
  // A capture is set up only in simulation, to the path in the environment variable.
  if (State().Simulation != 0) chain->CaptureReceivedTo(std::getenv(kRxCaptureVariable));
  // Published before the first-block wait, so RxProcessBlock can already drive this chain while
  // the thread waits.
  g_running.store(chain.get());
  if (WaitWhileRunning(TI_RX, g_first_block_delay_ms.load())) {
    std::printf("Started the receive function\n");
    while (!Stopping()) {
      plat::SleepMs(kIdleSleepMs);
      chain->KeyingTurn();
      if (ThdRun[TI_RX].load() > 0) {
        // Stepped sweeps, and a receiver both wanted keyed and actually keyed, limit the pass to
        // meter blocks.
        const bool meter_only = SweepActive.load() != 0 ||
                                (KeyingState.load() == kKeyingKeyed && ReceiverKeyed.load() != 0);
        chain->ProcessBlock(meter_only);
      }
    }
  }
  // Cleared before TearDown frees the streams, so later RxProcessBlock calls find no chain.
  g_running.store(nullptr);
  chain->TearDown();
  std::printf("Stopped the receive function\n");
}

void RxProcessBlock(bool meterOnly) {
  // Runs the pass on the caller's thread; it does nothing while no receive thread is running.
  if (RxChain* chain = g_running.load(); chain != nullptr) chain->ProcessBlock(meterOnly);
}

}  // namespace sheave
