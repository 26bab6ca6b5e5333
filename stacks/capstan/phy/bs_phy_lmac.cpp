#include "stacks/capstan/phy/bs_phy_lmac.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/tetra_modulation.h"
#include "stacks/capstan/phy/rx_timing.h"
#include "stacks/capstan/records.h"

namespace capstan {

namespace {

namespace tetra = plat::tetra;

// Positions in the demodulated window (window bit b = burst bit b + 12,
// counted from 0): normal downlink burst and synchronisation burst.
constexpr std::uint32_t kNormalBlock1 = 2;
constexpr std::uint32_t kNormalBlock2 = 270;
constexpr std::uint32_t kNormalAccessAssign1 = 218;  // 14 bits
constexpr std::uint32_t kNormalAccessAssign2 = 254;  // 16 bits
constexpr std::uint32_t kSyncBsch = 82;
constexpr std::uint32_t kSyncAccessAssign = 240;
constexpr std::uint32_t kSyncBlock2 = 270;

// Uplink frame positions (EN 300 392-2 9.4.2): normal uplink burst from bit
// 34, control uplink bursts from bits 34 and 290.
constexpr std::uint32_t kTxBurstStart = 34;
constexpr std::uint32_t kTxControl2Start = 290;
constexpr std::uint8_t kTail[4] = {1, 1, 0, 0};

constexpr std::uint32_t kTransmitTaps = 161;
constexpr std::uint32_t kReceiveTaps = 129;
constexpr std::uint32_t kBurstTaps = 1536;

std::int8_t SoftOf(float v) {
  // -127 x v truncated, held within ±127: a symbol step of twice the
  // normalising amplitude would otherwise reach ±254 and wrap in 8 bits.
  const float s = std::clamp(-127.0f * v, -127.0f, 127.0f);
  return static_cast<std::int8_t>(s);
}

// How far the burst filter's output at the symbol instants that the peak
// `p` with fraction `f` of `training` gives lies from one circle: the spread
// of the squared magnitudes over their mean. pi/4-DQPSK through the matched
// filter (a raised-cosine pulse) puts every symbol on one circle at the true
// symbol instants, whatever the data, and off it by the intersymbol
// interference elsewhere, which grows with the timing error.
double CircleSpread(Resampler& filter, const stk::ComplexSample* window, std::uint32_t fill, Training training,
                    std::int32_t p, float f, stk::ComplexSample* scratch) {
  const BurstTiming t = TimingOfPeak(training, p, f);
  if (t.start < 0 || fill <= t.phase) return -1.0;
  // Only the symbol instants are read: the filter forms those outputs alone.
  std::array<std::uint32_t, kRxSlotSamples / 4 + 1> instants;
  std::uint32_t count = 0;
  for (std::uint32_t at = static_cast<std::uint32_t>(t.start); at < kRxSlotSamples; at += 4) instants[count++] = at;
  filter.ResampleComplexAt(window + t.phase, fill - t.phase, scratch, kRxWindowSamples, t.filter_phase,
                           instants.data(), count);
  double sum = 0.0, squares = 0.0;
  std::uint32_t n = 0;
  for (std::uint32_t at = static_cast<std::uint32_t>(t.start); at < kRxSlotSamples; at += 4, ++n) {
    const double e = static_cast<double>(scratch[at].i) * scratch[at].i + static_cast<double>(scratch[at].q) * scratch[at].q;
    sum += e;
    squares += e * e;
  }
  if (n == 0 || sum <= 0.0) return -1.0;
  const double mean = sum / n;
  return (squares / n - mean * mean) / (mean * mean);
}

// The burst's sub-sample timing refined: the correlation's fraction is a
// parabola through three points of a peak as wide as the transmitted pulse
// (the training sequence is not matched-filtered there), which leaves up to
// a third of a sample of timing error, and that error alone reads as several
// percent of vector error on an ideal burst. The spread off the circle grows
// with the square of the timing error: a parabola through it at the fraction
// and a quarter sample either side finds the symbol instants.
float RefinedFraction(Resampler& filter, const stk::ComplexSample* window, std::uint32_t fill, Training training,
                      std::int32_t p, float f, stk::ComplexSample* scratch) {
  constexpr float kStep = 0.25f;
  constexpr float kLimit = 0.96875f;  // 31/32: the burst filter's phases reach one sample either way
  const double before = CircleSpread(filter, window, fill, training, p, f - kStep, scratch);
  const double at = CircleSpread(filter, window, fill, training, p, f, scratch);
  const double after = CircleSpread(filter, window, fill, training, p, f + kStep, scratch);
  if (before < 0.0 || at < 0.0 || after < 0.0) return f;  // a silent or misplaced window: the fraction stands
  const double curvature = before - 2.0 * at + after;
  if (!(curvature > 0.0)) return f;  // no minimum among the three
  const double offset = std::clamp(0.5 * (before - after) / curvature, -1.0, 1.0) * kStep;
  return std::clamp(f + static_cast<float>(offset), -kLimit, kLimit);
}

}  // namespace

std::unique_ptr<BsPhyLmac> BsPhyLmac::PhyCreate(const stk::TokenBufferHandle* trace) {
  std::unique_ptr<BsPhyLmac> phy(new BsPhyLmac());
  phy->trace_ = trace;
  float taps[kTransmitTaps];
  tetra::RootRaisedCosineTaps(taps, kTransmitTaps, (kTransmitTaps - 1) / 2.0, 8.0, 8.0);
  const ResamplerStage stage{8, 3, kTransmitTaps, taps};
  phy->tx_resampler_.reset(Resampler::Create(&stage, 1, kTxSymbols));
  if (!phy->tx_resampler_) return nullptr;
  phy->tx_resampler_->SetContinuous(1);
  // 208 to 72 kS/s: up 9, down 26 through a 129-tap low-pass at 1.872 MHz
  // (Hamming-windowed, -6 dB at 48 kHz: about -3 dB at 43 kHz), gain 9.
  float rx_taps[kReceiveTaps];
  constexpr double kCutoff = 48000.0 / (9.0 * 208000.0);
  double sum = 0.0;
  for (std::uint32_t k = 0; k < kReceiveTaps; ++k) {
    const double t = static_cast<double>(k) - (kReceiveTaps - 1) / 2.0;
    const double sinc = t == 0.0 ? 2.0 * kCutoff : std::sin(2.0 * 3.14159265358979323846 * kCutoff * t) / (3.14159265358979323846 * t);
    const double window = 0.54 - 0.46 * std::cos(2.0 * 3.14159265358979323846 * k / (kReceiveTaps - 1));
    rx_taps[k] = static_cast<float>(sinc * window);
    sum += rx_taps[k];
  }
  for (float& h : rx_taps) h = static_cast<float>(h * 9.0 / sum);
  const ResamplerStage receive{9, 26, kReceiveTaps, rx_taps};
  phy->rx_resampler_.reset(Resampler::Create(&receive, 1, kRxInputPairs));
  if (!phy->rx_resampler_) return nullptr;
  phy->rx_resampler_->SetContinuous(1);
  // The burst filter: the root-raised-cosine matched filter over 12 symbols
  // at 128 points a symbol (32 phases of 48 taps), gain 32; its phase
  // selects a delay in 1/32 samples.
  std::vector<float> burst_taps(kBurstTaps);
  tetra::RootRaisedCosineTaps(burst_taps.data(), kBurstTaps, kBurstTaps / 2.0, 128.0, 32.0);
  const ResamplerStage burst{32, 32, kBurstTaps, burst_taps.data()};
  phy->burst_resampler_.reset(Resampler::Create(&burst, 1, kRxWindowSamples));
  if (!phy->burst_resampler_) return nullptr;
  phy->burst_resampler_->SetContinuous(0);
  phy->correlator_ = std::make_unique<stk::Correlator>(4, stk::kCorrelateHighestMagnitudeAbove, 0.94f);
  phy->sync_correlator_ = std::make_unique<stk::Correlator>(4, stk::kCorrelateMagnitudePeaksAbove, 0.94f);
  phy->prbs_correlator_ = std::make_unique<stk::Correlator>(4, stk::kCorrelateHighestMagnitudeAbove, 0.9f);
  // The symbol-PRBS references, phases in degrees.
  static constexpr std::int16_t kPrbsPhases[2][20] = {
      {-135, 90, -45, 180, 135, 180, -135, 90, -45, 90, -45, -135, -90, 45, 180, 45, 90, -45, 0, -45},
      {-135, 180, 45, 90, 45, 180, -135, 180, 45, 180, 45, -135, 180, -45, 0, -135, 0, 135, 180, 45}};
  for (std::uint32_t r = 0; r < 2; ++r) {
    for (std::uint32_t k = 0; k < 20; ++k) {
      const double a = kPrbsPhases[r][k] * (3.14159265358979323846 / 180.0);
      phy->ref_prbs_[r][k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
  }
  const auto reference = [](const std::uint8_t* bits, std::uint32_t symbols, stk::ComplexSample* out) {
    std::uint32_t phase = 0;  // eighths of a turn
    for (std::uint32_t k = 0; k < symbols; ++k) {
      if (k > 0) phase = (phase + tetra::DibitPhaseStep(bits[2 * k], bits[2 * k + 1])) & 7u;
      const double a = phase * (3.14159265358979323846 / 4.0);
      out[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
  };
  reference(tetra::kNormalTraining1.data(), 11, phy->ref_normal_[0]);
  reference(tetra::kNormalTraining2.data(), 11, phy->ref_normal_[1]);
  reference(tetra::kNormalTraining3.data(), 11, phy->ref_normal_[2]);
  reference(tetra::kSyncTraining.data(), 19, phy->ref_sync_);
  tetra::ScramblingSequence(0, phy->bsch_scrambling_, sizeof(phy->bsch_scrambling_));
  phy->SetScramblingCode(0, 0, 0);
  return phy;
}

BsPhyLmac::~BsPhyLmac() = default;

void BsPhyLmac::TraceValue(std::uint32_t id, std::uint32_t value) const {
  if (trace_ != nullptr) stk::Trace_WriteValue(id, value, trace_);
}

void BsPhyLmac::SetScramblingCode(std::uint32_t mcc, std::uint32_t mnc, std::uint32_t colour_code) {
  tetra::ScramblingSequence(tetra::ExtendedColourCode(mcc, mnc, colour_code), scrambling_, sizeof(scrambling_));
}

// ---- Receive ------------------------------------------------------------------------

bool BsPhyLmac::ProcessRxDownlinkSync(const IqPair* samples, std::uint32_t count, bool reset,
                                      std::uint32_t& decoded_slot, std::int32_t& shift) {
  const std::uint32_t fill = ReceiveFrontEnd(samples, count, reset, true);
  decoded_slot = 0;
  shift = 0;
  // The synchronisation training sequence over the two slots; the first
  // peak where a whole burst lies in the window.
  constexpr std::uint32_t kSearched = 2 * 1021 - 77;
  constexpr std::int32_t kFirstPeak = 404;
  constexpr std::int32_t kLastPeak = 1470;
  if (fill < kSearched) return false;
  stk::CorrelationPeak peaks[16];
  const stk::CorrelatorReference ref{stk::kCorrelatorComplexFormat, ref_sync_, 19.0f, 19};
  const std::uint32_t found = sync_correlator_->CorrelateBuffers(stk::SampleBuffer{window_, kSearched}, ref,
                                                                 stk::SampleBuffer{peaks, 16});
  const stk::CorrelationPeak* peak = nullptr;
  for (std::uint32_t i = 0; i < found && peak == nullptr; ++i) {
    if (peaks[i].position >= kFirstPeak && peaks[i].position <= kLastPeak) peak = &peaks[i];
  }
  if (peak == nullptr) return false;
  const DeviceLoopTiming t = DeviceLoopTimingOf(peak->position, peak->fraction);
  if (t.start < 0 || static_cast<std::uint32_t>(t.start) + 4 * kRxSymbols > fill) return false;
  std::memset(filtered_, 0, sizeof(filtered_));
  burst_resampler_->ResampleComplexFrom(window_ + t.start, fill - static_cast<std::uint32_t>(t.start), filtered_,
                                        kRxWindowSamples, t.filter_phase);
  LMacBurst block{};
  if (!DemodDqpskSoftBits(filtered_, kRxWindowSamples, 0, RxBurst::kDeviceSync)) return false;
  Raw_DecodeBurst(RxBurst::kDeviceSync, block);
  if ((block.ucStatus & (kLMacBlock1 | kLMacBlock2)) != (kLMacBlock1 | kLMacBlock2)) return false;
  if (trace_ != nullptr) stk::Trace_WriteId(kTracePhySyncDecoded, trace_);
  const std::uint32_t tn_index = GetBits(block, 10, 2);
  const std::uint32_t fn = GetBits(block, 12, 5);
  const std::uint32_t mn = GetBits(block, 17, 6);
  std::uint32_t hn = GetBits(block, kLMacBlock2Bit + 44, 16);
  if (GetBits(block, kLMacBlock2Bit + 43, 1) != 0) {
    if (trace_ != nullptr) stk::Trace_WriteId(kTracePhyNoHyperframe, trace_);
    hn = 0;
  }
  decoded_slot = (tn_index + 4 * ((fn - 1) + 18 * ((mn - 1) + 60 * hn))) % kSlotNumberModulus;
  shift = t.shift;
  return IsOwnSyncBurst(block);
}

bool BsPhyLmac::ProcessRxDownlink(const IqPair* samples, std::uint32_t count, bool searching, LMacBurst& block,
                                  stk::ComplexSample* burst_copy, RxDownlinkOutput& out) {
  const std::uint32_t fill = ReceiveFrontEnd(samples, count, false, false);
  const std::uint8_t expected = block.ucKind;
  block.ucKind = LMacBurst_None;
  block.ucStatus = 0;
  out = RxDownlinkOutput{};
  if (symbol_prbs_) return ProcessRxSymbolPrbs(fill, block, burst_copy, out);
  // The correlation plan, first hit wins: around the nominal place when
  // tracking, the whole slot (the slot-boundary sequence first) when searching.
  struct Try {
    Training training;
    const stk::ComplexSample* reference;
    std::uint32_t symbols, start, width;
  };
  const Try plan[] = {
      {Training::kNormal3, ref_normal_[2], 11, 0, 974},
      {Training::kNormal1, ref_normal_[0], 11, searching ? 0u : 464u, searching ? 974u : 44u},
      {Training::kNormal2, ref_normal_[1], 11, searching ? 0u : 464u, searching ? 974u : 44u},
      {Training::kSync, ref_sync_, 19, searching ? 0u : 404u, searching ? 942u : 44u},
  };
  const stk::SampleBuffer signal{window_, fill};
  stk::CorrelationPeak peak{};
  const Try* hit = nullptr;
  for (const Try& t : plan) {
    if (t.training == Training::kNormal3 && !searching) continue;
    const stk::CorrelatorReference ref{stk::kCorrelatorComplexFormat, t.reference, static_cast<float>(t.symbols),
                                       t.symbols};
    if (correlator_->CorrelateWindow(signal, t.start, ref, t.width, stk::SampleBuffer{&peak, 1}) > 0) {
      hit = &t;
      break;
    }
  }
  BurstTiming timing;
  if (hit != nullptr) {
    timing = TimingOfPeak(hit->training, peak.position, peak.fraction);
    // The stream corrections keep the correlation's timing; the burst is
    // filtered and demodulated at the refined one (unless that would put it
    // past the latest start).
    if (!timing.early) {
      const float refined =
          RefinedFraction(*burst_resampler_, window_, fill, hit->training, peak.position, peak.fraction, filtered_);
      BurstTiming at = TimingOfPeak(hit->training, peak.position, refined);
      if (!at.early) {
        at.x = timing.x;
        timing = at;
      }
    }
  }
  // The burst filter from the symbol phase with the sub-sample delay: its
  // output j lies at window sample phase + j (the stage keeps its outputs
  // centred on its inputs).
  const std::uint32_t from = hit != nullptr ? timing.phase : 0;
  if (hit == nullptr || !timing.early) {
    std::memset(filtered_, 0, sizeof(filtered_));
    const std::uint32_t n = fill > from ? fill - from : 0;
    // The slot's outputs alone are kept: the filter forms no more.
    burst_resampler_->ResampleComplexFrom(window_ + from, n, filtered_, kRxSlotSamples, timing.filter_phase);
    std::memcpy(burst_, filtered_, kRxSlotSamples * sizeof(stk::ComplexSample));
    if (burst_copy != nullptr) std::memcpy(burst_copy, burst_, kRxSlotSamples * sizeof(stk::ComplexSample));
  }
  if (hit == nullptr) return false;
  out.burst_position = timing.burst_position;
  const bool decode = timing.kind != RxBurst::kSlotBoundary && !timing.early && timing.start >= 0;
  if (decode) {
    block.ucKind = expected;
    if (DemodDqpskSoftBits(burst_, kRxSlotSamples, static_cast<std::uint32_t>(timing.start), timing.kind)) {
      Raw_DecodeBurst(timing.kind, block);
    }
    block.ulBurstStart = static_cast<std::uint32_t>(timing.start);
    if (IsOwnSyncBurst(block)) {
      block.ucKind = LMacBurst_None;
      block.ucStatus = 0;
      out = RxDownlinkOutput{};
      return false;
    }
  }
  const StreamCorrections c = CorrectionsOf(32.0f * (timing.x + peak.fraction), searching);
  out.downlink_shift = c.downlink;
  out.uplink_shift = c.uplink;
  return true;
}

std::uint32_t BsPhyLmac::ReceiveFrontEnd(const IqPair* samples, std::uint32_t count, bool reset, bool device_loop) {
  const std::uint32_t n = std::min(count, kRxInputPairs);
  for (std::uint32_t i = 0; i < n; ++i) input_[i] = {static_cast<float>(samples[i].I), static_cast<float>(samples[i].Q)};
  std::uint32_t kept = 0;
  if (!reset) {
    if (call_state_ == 2 && fill_ > kRxSlotSamples) {
      kept = std::min(carry_, fill_ - kRxSlotSamples);  // the carry beyond the last slot
      std::memmove(window_, window_ + kRxSlotSamples, kept * sizeof(stk::ComplexSample));
    } else if (call_state_ == 1) {
      kept = fill_ - newest_start_;   // the newest slot, whole
      std::memmove(window_, window_ + newest_start_, kept * sizeof(stk::ComplexSample));
    }
  } else {
    // A cleared window: one slot of silence ahead of the new samples, so that
    // the device loop's search of two slots finds only the newest slot's
    // burst, where it lies once the stream has been moved by its shift.
    carry_ = 0;
    kept = device_loop ? kRxSlotSamples : 0;
    std::memset(window_, 0, sizeof(window_));
  }
  // Room for a whole slot behind: the oldest kept samples give way.
  constexpr std::uint32_t kMostKept = kRxWindowSamples - kRxSlotSamples - 2;
  if (kept > kMostKept) {
    std::memmove(window_, window_ + (kept - kMostKept), kMostKept * sizeof(stk::ComplexSample));
    kept = kMostKept;
  }
  const std::uint32_t out = rx_resampler_->ResampleComplex(input_, n, window_ + kept, kRxWindowSamples - kept);
  newest_start_ = kept;
  fill_ = kept + out;
  const std::int64_t carry = std::int64_t{carry_} + out - kRxSlotSamples;
  if (carry < 0) {
    TraceValue(kTracePhyCarryShort, static_cast<std::uint32_t>(-carry));
    carry_ = 0;
  } else if (carry > 1) {
    TraceValue(kTracePhyCarryLong, static_cast<std::uint32_t>(carry));
    carry_ = 1;
  } else {
    carry_ = static_cast<std::uint32_t>(carry);
  }
  call_state_ = device_loop ? 1 : 2;
  return fill_;
}

// The symbol-PRBS receiver: the base station sends a pseudo-random symbol
// stream without bursts. The timing comes from either reference found in
// the slot's first 600 samples (kept for up to 10 slots without one); 216
// symbols from symbol 5 give the 432 bits of a raw block.
bool BsPhyLmac::ProcessRxSymbolPrbs(std::uint32_t fill, LMacBurst& block, stk::ComplexSample* burst_copy,
                                    RxDownlinkOutput& out) {
  constexpr std::uint32_t kSearched = 600;
  const stk::SampleBuffer signal{window_, fill};
  stk::CorrelationPeak peak{};
  bool found = false;
  for (const stk::ComplexSample* ref : {ref_prbs_[0], ref_prbs_[1]}) {
    const stk::CorrelatorReference r{stk::kCorrelatorComplexFormat, ref, 20.0f, 20};
    if (prbs_correlator_->CorrelateWindow(signal, 0, r, std::min(kSearched, fill), stk::SampleBuffer{&peak, 1}) > 0) {
      found = true;
      break;
    }
  }
  call_state_ = 2;
  if (found) {
    const DeviceLoopTiming t = DeviceLoopTimingOf(peak.position, peak.fraction);
    prbs_synced_ = true;
    prbs_misses_ = 0;
    prbs_start_ = t.start;
    prbs_filter_phase_ = t.filter_phase;
  } else if (!prbs_synced_) {
    return false;
  } else if (++prbs_misses_ > kPrbsMissesKept) {
    TraceValue(kTracePhyPrbsLost, prbs_misses_);
    prbs_synced_ = false;
    prbs_misses_ = 0;
    return false;
  } else {
    if (trace_ != nullptr) stk::Trace_WriteId(kTracePhyPrbsMiss, trace_);
  }
  const auto phase = static_cast<std::uint32_t>(((prbs_start_ % 4) + 4) % 4);
  std::memset(filtered_, 0, sizeof(filtered_));
  const std::uint32_t n = fill > phase ? std::min(fill - phase, kRxSlotSamples - phase) : 0;
  burst_resampler_->ResampleComplexFrom(window_ + phase, n, filtered_, kRxWindowSamples, prbs_filter_phase_);
  std::memcpy(burst_, filtered_, kRxSlotSamples * sizeof(stk::ComplexSample));
  if (burst_copy != nullptr) std::memcpy(burst_copy, burst_, kRxSlotSamples * sizeof(stk::ComplexSample));
  if (!DemodDqpskSoftBits(burst_, kRxSlotSamples, 20, RxBurst::kRaw)) return false;
  std::memset(block.aucBits, 0, sizeof block.aucBits);
  PackBits(hard_, kLMacBits, block.aucBits);
  block.ucKind = LMacBurst_Raw;
  block.ucStatus = kLMacBlock1;
  block.ulBurstStart = static_cast<std::uint32_t>(prbs_start_);
  out.burst_position = prbs_start_ * 32 + static_cast<std::int32_t>(prbs_filter_phase_);
  return true;
}

bool BsPhyLmac::DemodDqpskSoftBits(const stk::ComplexSample* burst, std::uint32_t count, std::uint32_t start,
                                   RxBurst kind) {
  const bool whole = kind == RxBurst::kFullSlot || kind == RxBurst::kHalfSlots || kind == RxBurst::kSync ||
                     kind == RxBurst::kDeviceSync;
  const std::uint32_t symbols = whole ? kRxSymbols : kRawSymbols + 1;
  if (start + 4ull * (symbols - 1) >= count) return false;
  float largest = 0.0f;
  for (std::uint32_t m = 0; m < symbols; ++m) {
    const stk::ComplexSample s = burst[start + 4 * m];
    largest = std::max({largest, std::fabs(s.i), std::fabs(s.q)});
  }
  const float scale = largest > 0.0f ? 1.0f / largest : 0.0f;
  stk::ComplexSample previous{1.0f, 0.0f};
  std::uint32_t m = 0;
  if (!whole) {
    const stk::ComplexSample s = burst[start];
    previous = {s.i * scale, s.q * scale};
    m = 1;
  }
  std::uint32_t bit = 0;
  for (; m < symbols; ++m) {
    const stk::ComplexSample raw = burst[start + 4 * m];
    const stk::ComplexSample s{raw.i * scale, raw.q * scale};
    // z = s x conj(previous): its angle is the symbol's phase step.
    const float zi = s.i * previous.i + s.q * previous.q;
    const float zq = s.q * previous.i - s.i * previous.q;
    soft_[bit] = SoftOf(zq);
    soft_[bit + 1] = SoftOf(zi);
    hard_[bit] = zq <= 0.0f ? 1 : 0;
    hard_[bit + 1] = zi <= 0.0f ? 1 : 0;
    bit += 2;
    previous = s;
  }
  return true;
}

bool BsPhyLmac::DecodeBlock(std::uint32_t entry, std::uint32_t window_at, const std::uint8_t* sequence,
                            LMacBurst& block, std::size_t bit_at) {
  const ChannelShape* shape = ShapeOfEntry(entry);
  std::uint8_t packed[54];
  const bool ok = DecodeChannel(soft_ + window_at, entry, sequence, packed, coding_);
  std::uint8_t bits[432];
  UnpackBits(packed, shape->info, bits);
  for (std::uint32_t i = 0; i < shape->info; ++i) PutBits(block, bit_at + i, 1, bits[i]);
  return ok;
}

void BsPhyLmac::DecodeAccessAssignFrom(const std::uint32_t* positions, LMacBurst& block) {
  std::int8_t soft[30];
  for (std::uint32_t i = 0; i < 30; ++i) soft[i] = soft_[positions[i]];
  std::uint32_t info = 0;
  if (DecodeAccessAssign(soft, scrambling_, info)) {
    const std::uint32_t left = info << 2;
    block.aucAccessAssign[0] = static_cast<std::uint8_t>(left >> 8);
    block.aucAccessAssign[1] = static_cast<std::uint8_t>(left);
    block.ucStatus |= kLMacAccessAssign;
  }
}

void BsPhyLmac::Raw_DecodeBurst(RxBurst kind, LMacBurst& block) {
  std::uint32_t aa_positions[30];
  switch (kind) {
    case RxBurst::kFullSlot: {
      // The full-slot block's 432 coded bits: window 2..217 and 270..485.
      std::int8_t gathered[432];
      std::memcpy(gathered, soft_ + kNormalBlock1, 216);
      std::memcpy(gathered + 216, soft_ + kNormalBlock2, 216);
      if (block.ucKind == LMacBurst_Tch72) {
        std::uint8_t bits[432];
        for (std::uint32_t i = 0; i < 432; ++i) {
          const std::uint32_t w = i < 216 ? kNormalBlock1 + i : kNormalBlock2 + (i - 216);
          bits[i] = (hard_[w] ^ scrambling_[i]) & 1u;
        }
        PackBits(bits, 432, block.aucBits);
        block.ucStatus |= kLMacBlock1;
      } else {
        std::uint8_t packed[54];
        if (DecodeChannel(gathered, kCodingSchF, scrambling_, packed, coding_)) block.ucStatus |= kLMacBlock1;
        std::memcpy(block.aucBits, packed, 34);
        block.aucBits[33] &= 0xF0;  // 268 bits
        block.ucKind = LMacBurst_SchF;
      }
      block.ucUplink = 0;
      for (std::uint32_t i = 0; i < 14; ++i) aa_positions[i] = kNormalAccessAssign1 + i;
      for (std::uint32_t i = 0; i < 16; ++i) aa_positions[14 + i] = kNormalAccessAssign2 + i;
      break;
    }
    case RxBurst::kHalfSlots:
      if (DecodeBlock(kCodingSchHd, kNormalBlock1, scrambling_, block, 0)) block.ucStatus |= kLMacBlock1;
      if (DecodeBlock(kCodingSchHd, kNormalBlock2, scrambling_, block, kLMacBlock2Bit)) block.ucStatus |= kLMacBlock2;
      block.ucKind = LMacBurst_StchSchHd;
      for (std::uint32_t i = 0; i < 14; ++i) aa_positions[i] = kNormalAccessAssign1 + i;
      for (std::uint32_t i = 0; i < 16; ++i) aa_positions[14 + i] = kNormalAccessAssign2 + i;
      break;
    case RxBurst::kSync:
    case RxBurst::kDeviceSync:
      block.ucKind = LMacBurst_Sync;
      if (DecodeBlock(kCodingBsch, kSyncBsch, bsch_scrambling_, block, 0)) block.ucStatus |= kLMacBlock1;
      if (DecodeBlock(kCodingSchHd, kSyncBlock2, scrambling_, block, kLMacBlock2Bit)) block.ucStatus |= kLMacBlock2;
      for (std::uint32_t i = 0; i < 30; ++i) aa_positions[i] = kSyncAccessAssign + i;
      break;
    case RxBurst::kNone:
    case RxBurst::kSlotBoundary:
    case RxBurst::kRaw:
      return;
  }
  if (block.ucStatus != 0) DecodeAccessAssignFrom(aa_positions, block);
}

// ---- Transmit -----------------------------------------------------------------------

std::uint32_t BsPhyLmac::PhaseAdjustBits(std::uint32_t first, std::uint32_t last) const {
  std::uint32_t total = 0;
  for (std::uint32_t i = first; i + 1 <= last; i += 2) total += tetra::DibitPhaseStep(frame_[i], frame_[i + 1]);
  switch (total & 7u) {
    case 1: return 0b10;
    case 3: return 0b11;
    case 5: return 0b01;
    case 7: return 0b00;
    default:
      TraceValue(kTracePhyEvenPhase, total & 7u);
      return 0b00;
  }
}

void BsPhyLmac::BuildSyncBurstBits(const LMacBurst& block) {
  std::memset(frame_, 0, sizeof(frame_));
  std::memcpy(frame_, tetra::kNormalTraining3.data() + 10, 12);
  for (std::uint32_t i = 0; i < 8; ++i) frame_[14 + i] = frame_[86 + i] = 1;  // frequency correction
  std::uint8_t packed[54];
  std::uint8_t bits[432];
  // BSCH: block bits 0..59, fixed scrambling.
  UnpackBits(block.aucBits, 60, bits);
  PackBits(bits, 60, packed);
  EncodeChannel(packed, kCodingBsch, bsch_scrambling_, frame_ + 94, coding_);
  std::memcpy(frame_ + 214, tetra::kSyncTraining.data(), 38);
  const std::uint32_t aa = ((std::uint32_t{block.aucAccessAssign[0]} << 8) | block.aucAccessAssign[1]) >> 2;
  EncodeAccessAssign(aa, scrambling_, frame_ + 252);
  UnpackBits(block.aucBits, kLMacBlock2Bit + 124, bits);
  PackBits(bits + kLMacBlock2Bit, 124, packed);
  EncodeChannel(packed, kCodingSchHd, scrambling_, frame_ + 282, coding_);
  std::memcpy(frame_ + 500, tetra::kNormalTraining3.data(), 10);
  const std::uint32_t ha = PhaseAdjustBits(14, 215);
  frame_[12] = static_cast<std::uint8_t>(ha >> 1);
  frame_[13] = static_cast<std::uint8_t>(ha & 1u);
  const std::uint32_t hb = PhaseAdjustBits(216, 497);
  frame_[498] = static_cast<std::uint8_t>(hb >> 1);
  frame_[499] = static_cast<std::uint8_t>(hb & 1u);
}

bool BsPhyLmac::EncodeBurstBits(const LMacBurst& block) {
  std::memset(frame_, 0, sizeof(frame_));
  std::uint8_t packed[54];
  std::uint8_t bits[432];
  const auto normal = [&](const std::array<std::uint8_t, 22>& training) {
    std::memcpy(frame_ + kTxBurstStart, kTail, 4);
    std::memcpy(frame_ + 38, coded_, 216);
    std::memcpy(frame_ + 254, training.data(), 22);
    std::memcpy(frame_ + 276, coded_ + 216, 216);
    std::memcpy(frame_ + 492, kTail, 4);
  };
  const auto control = [&](std::uint32_t at, std::size_t block_bit) {
    UnpackBits(block.aucBits, block_bit + 92, bits);
    PackBits(bits + block_bit, 92, packed);
    EncodeChannel(packed, kCodingControl, scrambling_, coded_, coding_);
    std::memcpy(frame_ + at, kTail, 4);
    std::memcpy(frame_ + at + 4, coded_, 84);
    std::memcpy(frame_ + at + 88, tetra::kExtendedTraining.data(), 30);
    std::memcpy(frame_ + at + 118, coded_ + 84, 84);
    std::memcpy(frame_ + at + 202, kTail, 4);
  };
  switch (block.ucKind) {
    case LMacBurst_SchF:
      EncodeChannel(block.aucBits, kCodingSchF, scrambling_, coded_, coding_);
      normal(tetra::kNormalTraining1);
      return true;
    case LMacBurst_Tch72:
      EncodeChannel(block.aucBits, kCodingTch72, scrambling_, coded_, coding_);
      normal(tetra::kNormalTraining1);
      return true;
    case LMacBurst_Tch48:
      EncodeChannel(block.aucBits, kCodingTch48, scrambling_, coded_, coding_);
      normal(tetra::kNormalTraining1);
      return true;
    case LMacBurst_Tch24:
      EncodeChannel(block.aucBits, kCodingTch24, scrambling_, coded_, coding_);
      normal(tetra::kNormalTraining1);
      return true;
    case LMacBurst_TchS:
      EncodeSpeechBlock(block.aucBits, kCodingTchS2, scrambling_, coded_, coding_);
      normal(tetra::kNormalTraining1);
      return true;
    case LMacBurst_StchSchHd:
      EncodeChannel(block.aucBits, kCodingStch, scrambling_, coded_, coding_);
      UnpackBits(block.aucBits, kLMacBlock2Bit + 124, bits);
      PackBits(bits + kLMacBlock2Bit, 124, packed);
      EncodeChannel(packed, kCodingSchHd, scrambling_, coded_ + 216, coding_);
      normal(tetra::kNormalTraining2);
      return true;
    case LMacBurst_ControlBoth:
      control(kTxBurstStart, 0);
      control(kTxControl2Start, kLMacBlock2Bit);
      return true;
    case LMacBurst_ControlSub1:
      control(kTxBurstStart, 0);
      return true;
    case LMacBurst_ControlSub2:
      control(kTxControl2Start, 0);
      return true;
    default:
      return false;  // raw uplink slots are not built here
  }
}

void BsPhyLmac::ModulateDqpsk(const std::uint8_t* bits, std::uint32_t bit_count, std::uint32_t first_symbol) {
  std::uint32_t phase = 0;  // eighths of a turn, from 0 at every call
  for (std::uint32_t i = 0; i + 1 < bit_count; i += 2) {
    const std::uint32_t k = first_symbol + i / 2;
    if (k >= kTxSymbols) {
      if (trace_ != nullptr) stk::Trace_WriteId(kTracePhyModulateOverflow, trace_);
      return;
    }
    phase = (phase + tetra::DibitPhaseStep(bits[i], bits[i + 1])) & 7u;
    const double angle = phase * (3.14159265358979323846 / 4.0);
    symbols_[k] = {static_cast<float>(kTxSymbolAmplitude * std::cos(angle)),
                   static_cast<float>(kTxSymbolAmplitude * std::sin(angle))};
  }
}

// Symbols [from, to] take the phase of symbol `source` with the amplitude
// (k - offset) / denominator (rising) or (offset - k) / denominator.
void BsPhyLmac::Ramp(std::uint32_t from, std::uint32_t to, std::uint32_t source, float offset, float denominator,
                     bool rising) {
  for (std::uint32_t k = from; k <= to; ++k) {
    const float g = (rising ? static_cast<float>(k) - offset : offset - static_cast<float>(k)) / denominator;
    symbols_[k] = g * symbols_[source];
  }
}

void BsPhyLmac::BuildTxBurst(const LMacBurst& block, IqPair* out, std::uint32_t* count) {
  if (block.ucKind == LMacBurst_None) {
    std::memset(out, 0, *count * sizeof(IqPair));
    return;
  }
  std::memset(symbols_, 0, sizeof(symbols_));
  if (block.ucKind == LMacBurst_Sync) {
    BuildSyncBurstBits(block);
    ModulateDqpsk(frame_, kTxFrameBits, 0);
  } else if (EncodeBurstBits(block)) {
    const bool control = block.ucKind == LMacBurst_ControlBoth || block.ucKind == LMacBurst_ControlSub1 ||
                         block.ucKind == LMacBurst_ControlSub2;
    if (!control) {
      ModulateDqpsk(frame_ + kTxBurstStart, 462, 17);
      Ramp(1, 16, 17, 0.0f, 17.0f, true);
      Ramp(248, 254, 247, 254.0f, 7.0f, false);
    } else {
      if (block.ucKind != LMacBurst_ControlSub2) {
        ModulateDqpsk(frame_ + kTxBurstStart, 206, 17);
        Ramp(1, 16, 17, 0.0f, 17.0f, true);
        Ramp(120, 125, 119, 126.0f, 7.0f, false);
      }
      if (block.ucKind != LMacBurst_ControlSub1) {
        ModulateDqpsk(frame_ + kTxControl2Start, 206, 145);
        Ramp(129, 144, 145, 128.0f, 17.0f, true);
        Ramp(248, 253, 247, 254.0f, 7.0f, false);
      }
    }
  }
  std::uint32_t n = tx_resampler_->ResampleComplex(symbols_, kTxSymbols, tx_out_, kTxOutputCapacity);
  if (n > kTxSlotPairs) {
    TraceValue(kTracePhyTxCut, n);
    n = kTxSlotPairs;
  }
  for (std::uint32_t i = 0; i < kTxSlotPairs; ++i) {
    const stk::ComplexSample s = i < n ? tx_out_[i] : stk::ComplexSample{0.0f, 0.0f};
    out[i] = IqPair{static_cast<std::int16_t>(std::clamp(s.i, -32768.0f, 32767.0f)),
                    static_cast<std::int16_t>(std::clamp(s.q, -32768.0f, 32767.0f))};
  }
  *count = kTxSlotPairs;
}

}  // namespace capstan
