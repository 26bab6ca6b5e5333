/*
 * Turns blocks of I/Q pairs at 208000 per second into 48 kHz audio and writes the measurements
 * each block completes. Demodulate runs one fixed chain: pick the channel plan, decimate and
 * filter the channel, measure power, demodulate into wa_, convert to 52000 and resample to 48000,
 * then do AM normalisation or FM de-emphasis, the audio filters, the modulation meter and the
 * frequency counter. Each stage keeps its filter state, phase or ring position between calls, so a
 * block split into pieces gives the same audio as the whole block. Init must succeed before the
 * first Demodulate, and SelectPlan clears only the state that depends on the demodulation rate.
 */
#include "signal_service/demod.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal_service/dsp_kernels.h"
#include "signal_service/dsp_tables.h"

namespace sheave {
namespace {

// 1/(2π): turns a phase step in radians per sample into cycles per sample.
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kSsbMaxRate = 52000.0;  // SSB runs at 52000 at most
// An envelope equal to the carrier level comes out as 98.875 and a crest 30 % above it as 1.3 ×
// 98.875, so depth reads in percent of this scale.
constexpr double kAmScale = 98.875;

// FM frequency smoothing: 19 taps, symmetric about the centre.
constexpr std::array<double, 19> kFmSmoothing = {
    0.000461569, 0.000537202, 0.000671214, 0.00072772, 0.000885693, 0.000889008, 0.00115108,
    0.000997015, 0.002826685, 0.995479459, 0.002826685, 0.000997015, 0.00115108, 0.000889008,
    0.000885693, 0.00072772,  0.000671214, 0.000537202, 0.000461569};

// Maps a plan's tap count to its FIR table (21 for 8330 Hz, 27 for 10000 Hz, 39 for 30000 Hz);
// plans with fir_taps 0 get the empty span.
std::span<const double> ChannelFirTaps(int taps) {
  switch (taps) {
    case 21: return kChannelFir8330;
    case 27: return kChannelFir10000;
    case 39: return kChannelFir30000;
    default: return {};
  }
}

// Resolution of the frequency counter by PARAM_COUNTER_GATE, Hz.
double CounterResolution(int gate) {
  // Gate 0 and any value above 4 fall to the 10 Hz default.
  switch (gate) {
    case 1: return 0.001;
    case 2: return 0.01;
    case 3: return 0.1;
    case 4: return 1.0;
    default: return 10.0;
  }
}

// Rounds half away from zero to a multiple of r.
double RoundTo(double v, double r) { return std::round(v / r) * r; }

// Registers the same design once for each slot and stops at the first failed registration (0),
// leaving the later slots as they were.
template <int N>
bool RegisterAll(const FilterSetDesign<N>& design, std::span<int> sets) {
  for (int& s : sets) {
    s = RegisterFilter(design);
    if (s == 0) return false;
  }
  return true;
}

}  // namespace

// Linear scan with a 0.5 Hz tolerance, so 8330.2 matches the 8330 row and 15000 matches none.
const ChannelPlan* FindChannelPlan(double bandwidth_hz) {
  for (const ChannelPlan& p : kChannelPlans) {
    if (std::fabs(p.bandwidth_hz - bandwidth_hz) < 0.5) return &p;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// ModulationMeter

void ModulationMeter::Restart() { fill_ = 0; }

// A change of modulation or meter type drops the partly filled window, so a window never mixes two
// kinds of audio; the first call always restarts because both optionals start empty.
void ModulationMeter::Run(ModulationType type, DeviationMeter meter_type, const double* audio, int count,
                          DemodMeasurements& out) {
  if (type != last_type_ || meter_type != last_meter_) {
    Restart();
    last_type_ = type;
    last_meter_ = meter_type;
  }
  // One call can complete several windows; each completed window overwrites the results of the one
  // before.
  for (int k = 0; k < count; ++k) {
    window_[static_cast<std::size_t>(fill_++)] = audio[k];
    if (fill_ < kWindow) continue;
    if (type == ModulationType::AM) FinishAm(out);
    if (type == ModulationType::FM) FinishFm(meter_type, out);
    fill_ = 0;
  }
}

// The AM audio is already scaled to percent by NormaliseAm, so the refined extremes are the depths
// themselves.
void ModulationMeter::FinishAm(DemodMeasurements& out) const {
  // The extreme sample, refined by a parabola through it and its neighbours.
  const auto refine = [this](std::ptrdiff_t at) {
    const double y0 = window_[static_cast<std::size_t>(at)];
    if (at == 0 || at == kWindow - 1) return y0;
    const double ym = window_[static_cast<std::size_t>(at - 1)];
    const double yp = window_[static_cast<std::size_t>(at + 1)];
    const double curve = ym - 2.0 * y0 + yp;
    if (curve == 0.0) return y0;
    // Vertex of the parabola through (-1, ym), (0, y0), (1, yp); e.g. ym 29, y0 30, yp 29.5 gives
    // curve -1.5 and 30 + 0.25/12 ≈ 30.021. Edge samples and zero curvature return the raw sample.
    return y0 - (yp - ym) * (yp - ym) / (8.0 * curve);
  };
  const auto [lo, hi] = std::minmax_element(window_.begin(), window_.end());
  out.am_depth_pos = refine(hi - window_.begin());
  out.am_depth_neg = refine(lo - window_.begin());
}

void ModulationMeter::FinishFm(DeviationMeter meter_type, DemodMeasurements& out) const {
  const auto mean_of = [](const double* x, int n) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += x[k];
    return s / n;
  };
  const double* w = window_.data();
  // The FM audio is instantaneous frequency in Hz, so the window mean is the carrier offset and
  // deviations are measured from it; the 0.001 factors turn Hz into kHz.
  const double m = mean_of(w, kWindow);
  const auto [lo, hi] = std::minmax_element(window_.begin(), window_.end());
  switch (meter_type) {
    case DeviationMeter::Peak:
      out.deviation_pos = (*hi - m) * 0.001;
      out.deviation_neg = (*lo - m) * 0.001;
      break;
    case DeviationMeter::HalfPeakToPeak: {
      // Averages the two excursions and reports them symmetrically.
      const double v = (std::fabs(*hi - m) + std::fabs(*lo - m)) / 2.0 * 0.001;
      out.deviation_pos = v;
      out.deviation_neg = -v;
      break;
    }
    case DeviationMeter::AveragedPeak: {
      constexpr int kSub = 480;
      double pos = 0.0;
      double neg = 0.0;
      // 4800 / 480 gives ten sub-windows, each measured from its own mean; the 0.1 factor averages
      // the ten sums.
      for (int s = 0; s < kWindow / kSub; ++s) {
        const double* x = w + s * kSub;
        const double ms = mean_of(x, kSub);
        const auto [l, h] = std::minmax_element(x, x + kSub);
        pos += *h - ms;
        neg += *l - ms;
      }
      out.deviation_pos = pos * 0.1 * 0.001;
      out.deviation_neg = neg * 0.1 * 0.001;
      break;
    }
    case DeviationMeter::RmsTimesRoot2:
    case DeviationMeter::Rms: {
      double sp = 0.0;
      double sn = 0.0;
      int np = 0;
      int nn = 0;
      // Positive and negative excursions get separate rms values; samples equal to the mean count
      // in neither, and a side with no samples reads 0.
      for (int k = 0; k < kWindow; ++k) {
        const double v = w[k] - m;
        if (v > 0) {
          sp += v * v;
          ++np;
        } else if (v < 0) {
          sn += v * v;
          ++nn;
        }
      }
      // For a sine of amplitude A, each half's rms is A/√2, so the √2 variant reads A, e.g. 3 kHz
      // rather than 2.1213.
      const double scale = (meter_type == DeviationMeter::RmsTimesRoot2 ? std::numbers::sqrt2 : 1.0) * 0.001;
      out.deviation_pos = np > 0 ? std::sqrt(sp / np) * scale : 0.0;
      out.deviation_neg = nn > 0 ? -std::sqrt(sn / nn) * scale : 0.0;
      break;
    }
    default:
      break;  // an unknown meter type measures nothing
  }
}

// ---------------------------------------------------------------------------
// FrequencyCounter

bool FrequencyCounter::Init() {
  // A return of 0 from RegisterFilter means the set table had no room.
  set_ = RegisterFilter(kCounterLowpass);
  return set_ != 0;
}

// Clears the filter state and gate accumulators but not was_enabled_ or last_gate_, which Run
// manages.
void FrequencyCounter::Restart() {
  ClearFilterSet(set_);
  previous_ = 0.0;
  armed_ = false;
  hysteresis_ = 0.0;
  peak_ = 0.0;
  samples_in_gate_ = 0.0;
  first_crossing_ = -1.0;
  last_crossing_ = -1.0;
  crossings_ = 0;
}

void FrequencyCounter::Run(const DemodSettings& settings, const double* audio, int count, DemodMeasurements& out) {
  // Clearing was_enabled_ makes the next enabled block start a fresh gate.
  if (!settings.counter_enable) {
    was_enabled_ = false;
    return;
  }
  // A non-zero counter_mode restarts on every block until the caller clears it, which
  // counter_restart asks for.
  if (!was_enabled_ || settings.counter_mode != 0 || settings.counter_gate != last_gate_) {
    Restart();
    out.counter_restart = settings.counter_mode != 0;
    was_enabled_ = true;
    last_gate_ = settings.counter_gate;
  }
  // work_ holds 2 × kRxBlockPairs values, one block after doubling the rate.
  count = std::clamp(count, 0, static_cast<int>(kRxBlockPairs));
  const double resolution = CounterResolution(settings.counter_gate);
  // Gate length in 96 kHz samples: gate 0 (10 Hz) gives 0.1 s = 9600, gate 4 (1 Hz) gives 96000,
  // and gates 1 to 3 are capped at 10 s = 960000.
  const double gate_samples = std::min(1.0 / resolution, 10.0) * 96000.0;

  // Interleaving a zero after each sample and low-pass filtering interpolates the audio to 96 kHz.
  ZeroStuff(count, 2, audio, work_.data());
  ApplyFilterSet(2 * count, work_.data(), set_);
  for (int k = 0; k < 2 * count; ++k) {
    const double x = work_[static_cast<std::size_t>(k)];
    const double t = samples_in_gate_;
    peak_ = std::max(peak_, std::fabs(x));
    // A crossing counts only after the signal fell below -10 % of the last gate's peak, so noise
    // near zero cannot add crossings; in the first gate any negative sample arms.
    if (x < -hysteresis_) armed_ = true;
    // Linear interpolation between the samples: previous -1 and x 3 put the crossing a quarter of
    // the way, at t - 0.75.
    if (armed_ && previous_ < 0.0 && x >= 0.0) {
      // Rising crossing between the previous sample (t - 1) and this one.
      const double at = t - 1.0 + (-previous_) / (x - previous_);
      if (first_crossing_ < 0.0) first_crossing_ = at;
      last_crossing_ = at;
      ++crossings_;
      armed_ = false;
    }
    previous_ = x;
    samples_in_gate_ += 1.0;
    if (samples_in_gate_ < gate_samples) continue;
    double hz = 0.0;
    if (crossings_ >= 2 && last_crossing_ > first_crossing_) {
      // Crossings minus one whole periods over their span: a 1000 Hz tone has 96 samples per
      // period, so 100 crossings spanning 9504 samples give 99 × 96000 / 9504 = 1000 Hz. Fewer
      // than two crossings report 0.
      hz = static_cast<double>(crossings_ - 1) * 96000.0 / (last_crossing_ - first_crossing_);
    }
    out.freq_counter = RoundTo(hz, resolution);
    // The next gate's hysteresis comes from this gate's peak magnitude.
    hysteresis_ = 0.1 * peak_;
    peak_ = 0.0;
    // The next gate's time starts here; the last sample sits at -1.
    samples_in_gate_ = 0.0;
    first_crossing_ = -1.0;
    last_crossing_ = -1.0;
    crossings_ = 0;
  }
}

// ---------------------------------------------------------------------------
// Demodulator

bool Demodulator::Init() {
  // The FM smoothing, Hilbert pair and 52000 → 48000 resampler do not depend on the channel plan,
  // so they are built once here.
  fm_smooth_ = MakeFirStage(kFmSmoothing, false);
  hilbert_i_ = MakeHilbertRx();
  hilbert_q_ = MakeHilbertRx();
  resampler_ = MakeCubicResampler(52000.0, kAudioRate);
  std::array<int, 1> level{};
  std::array<int, 2> hp300{};
  // The && chain stops registering at the first failure, so later sets stay 0 and Init returns
  // false.
  const bool ok = RegisterAll(kRateLowpass, halve_sets_) && RegisterAll(kRateLowpass, double_sets_) &&
                  RegisterAll(kAmLevelLowpass, level) && RegisterAll(kHighpass300A, std::span(hp300).first(1)) &&
                  RegisterAll(kHighpass300B, std::span(hp300).last(1)) &&
                  RegisterAll(kHighpass50, std::span(filter1_sets_).subspan(2, 1)) &&
                  RegisterAll(kHighpass20, std::span(filter1_sets_).subspan(3, 1)) &&
                  RegisterAll(kLowpass3k, std::span(filter2_sets_).subspan(0, 1)) &&
                  RegisterAll(kLowpass15k, std::span(filter2_sets_).subspan(1, 1)) &&
                  RegisterAll(kLowpass20k, std::span(filter2_sets_).subspan(2, 1)) && counter_.Init();
  // The level and 300 Hz sets are copied in even after a failure; only the return value reports
  // it.
  am_level_set_ = level[0];
  filter1_sets_[0] = hp300[0];
  filter1_sets_[1] = hp300[1];
  // Builds the channel FIR for the start-up plan, which SelectPlan otherwise only does on a
  // change; Q starts from the same stage as I.
  fir_i_ = MakeFirStage(ChannelFirTaps(plan_->fir_taps), true);
  fir_q_ = fir_i_;
  return ok;
}

void Demodulator::SelectPlan(double bandwidth_hz) {
  const ChannelPlan* plan = FindChannelPlan(bandwidth_hz);
  // An unlisted bandwidth keeps the previous plan: rate and stages together.
  if (plan == nullptr || plan == plan_) return;
  // Everything that runs at the demodulation rate is reset: half-band stages, FIR, smoothing and
  // Hilbert delays, the discriminator's previous sample, the offset accumulator and the
  // rate-conversion sets and phases.
  plan_ = plan;
  hb_i_ = {};
  hb_q_ = {};
  ssb_hb_i_ = {};
  ssb_hb_q_ = {};
  fir_i_ = MakeFirStage(ChannelFirTaps(plan->fir_taps), true);
  fir_q_ = fir_i_;
  fm_smooth_.delay = {};
  hilbert_i_.delay = {};
  hilbert_q_.delay = {};
  prev_i_ = prev_q_ = 0.0;
  offset_sum_ = 0.0;
  offset_count_ = 0;
  for (int s : halve_sets_) ClearFilterSet(s);
  for (int s : double_sets_) ClearFilterSet(s);
  halve_phase_ = {};
}

int Demodulator::ChannelFilter(const double* i, const double* q, int count) {
  // With no half-band stage the FIR works in place on wi_ and wq_, so the block is copied there
  // first.
  if (plan_->halvings == 0) {
    std::copy(i, i + count, wi_.begin());
    std::copy(q, q + count, wq_.begin());
  }
  // The first stage reads the block itself, the others the stage before.
  int n = count;
  for (int k = 0; k < plan_->halvings; ++k) {
    // I and Q stages run in step, so their counts agree.
    HalfBandDecimate(hb_i_[static_cast<std::size_t>(k)], k == 0 ? i : wi_.data(), wi_.data(), n);
    // Each stage halves the count, e.g. 5120 pairs through four stages for 12500 Hz give 320 at
    // 13000 per second; the returned count comes from the Q stage.
    n = HalfBandDecimate(hb_q_[static_cast<std::size_t>(k)], k == 0 ? q : wq_.data(), wq_.data(), n);
  }
  RunFir(fir_i_, wi_.data(), n);
  RunFir(fir_q_, wq_.data(), n);
  return n;
}

void Demodulator::MeasurePower(int n, DemodMeasurements& out) const {
  // An empty block leaves both power optionals unset.
  if (n <= 0) return;
  double sum = 0.0;
  double peak = 0.0;
  for (int k = 0; k < n; ++k) {
    const double p = wi_[static_cast<std::size_t>(k)] * wi_[static_cast<std::size_t>(k)] +
                     wq_[static_cast<std::size_t>(k)] * wq_[static_cast<std::size_t>(k)];
    sum += p;
    peak = std::max(peak, p);
  }
  // Mean and peak of I² + Q² in dB: a steady amplitude of 8000 gives 64e6, i.e. 78.06 dB on both.
  out.rx_power_avg = 10.0 * std::log10(sum / n);
  out.rx_power_peak = 10.0 * std::log10(peak);
}

void Demodulator::TrackOffset(double dphi, DemodMeasurements& out) {
  const double d = plan_->rate();
  offset_sum_ += dphi;
  // Reports every rate / 10 steps, i.e. every 0.1 s: 1300 steps at 13000 per second.
  if (++offset_count_ < static_cast<int>(d) / 10) return;
  // Mean phase step times rate / 2π: a 100 Hz offset at 13000 per second steps 0.0483 rad per
  // sample.
  out.freq_offset = offset_sum_ * d / (offset_count_ * 2.0 * std::numbers::pi);
  offset_sum_ = 0.0;
  offset_count_ = 0;
}

int Demodulator::DemodulateFm(int n, DemodMeasurements& out) {
  const double d = plan_->rate();
  // Phase change of each sample: the angle of it times the previous one conjugated.
  PhaseSteps(wi_.data(), wq_.data(), n, prev_i_, prev_q_, wa_.data(), nullptr);
  // Keeps the block's last pair so the first step of the next block, or piece, measures across the
  // boundary.
  KeepLastSample(n);
  for (int k = 0; k < n; ++k) {
    const double dphi = wa_[static_cast<std::size_t>(k)];
    // Overwrites the step in place with the frequency in Hz (0.0483 rad × 13000 / 2π ≈ 100 Hz);
    // TrackOffset gets the raw radians read before the overwrite.
    wa_[static_cast<std::size_t>(k)] = d * dphi * kInvTwoPi;
    TrackOffset(dphi, out);
  }
  RunFir(fm_smooth_, wa_.data(), n);
  return n;
}

int Demodulator::DemodulateAm(int n, DemodMeasurements& out) {
  // The envelope goes to the audio, the phase steps (in level_, free until
  // the normalisation) only to the offset.
  PhaseSteps(wi_.data(), wq_.data(), n, prev_i_, prev_q_, level_.data(), wa_.data());
  // level_ is rewritten by NormaliseAm before it is read as the carrier level.
  KeepLastSample(n);
  for (int k = 0; k < n; ++k) TrackOffset(level_[static_cast<std::size_t>(k)], out);
  return n;
}

void Demodulator::KeepLastSample(int n) {
  // An empty block keeps the previous pair.
  if (n <= 0) return;
  prev_i_ = wi_[static_cast<std::size_t>(n - 1)];
  prev_q_ = wq_[static_cast<std::size_t>(n - 1)];
}

int Demodulator::DemodulateSsb(int n, Sideband sideband, double& rate) {
  // Above 52000 per second the Hilbert filter runs after further half-band
  // stages, so that its 600 Hz-relative band edge stays in the audio range.
  for (std::size_t k = 0; rate > kSsbMaxRate; ++k) {
    // In place on wi_ and wq_: 208000 takes two stages and 104000 one, matching the two ssb_hb_
    // entries; rate is passed back so ConvertTo48k starts from the halved rate.
    HalfBandDecimate(ssb_hb_i_[k], wi_.data(), wi_.data(), n);
    n = HalfBandDecimate(ssb_hb_q_[k], wq_.data(), wq_.data(), n);
    rate /= 2.0;
  }
  HilbertDemodulate(hilbert_i_, hilbert_q_, sideband, wi_.data(), wq_.data(), wa_.data(), n);
  return n;
}

int Demodulator::ConvertTo48k(int n, double rate, double* audio) {
  double* a = wa_.data();
  // Halving runs while the rate is above 52000: once from 104000, twice from 208000, with the 0.5
  // tolerance absorbing rounding.
  for (std::size_t k = 0; rate > 52000.0 + 0.5; ++k) {
    ApplyFilterSet(n, a, halve_sets_[k]);
    int m = 0;
    for (int j = 0; j < n; ++j) {
      // The per-set phase carries across calls, so a block of odd length keeps the alternation;
      // from a fresh phase the samples at odd indices are kept.
      halve_phase_[k] ^= 1u;
      if (halve_phase_[k] == 0) a[m++] = a[j];
    }
    n = m;
    rate /= 2.0;
  }
  while (rate < 52000.0 - 0.5) {
    // Set by the output rate: 13000, 26000, 52000.
    const std::size_t k = rate < 13000.0 - 0.5 ? 0 : rate < 26000.0 - 0.5 ? 1 : 2;
    // Doubling picks its set by the rate it produces: 6500 uses sets 0, 1 and 2 on the way to
    // 52000, 13000 uses 1 and 2, 26000 only 2.
    ZeroStuff(n, 2, a, a);
    n *= 2;
    ApplyFilterSet(n, a, double_sets_[k]);
    rate *= 2.0;
  }
  // The resampler's output is capped at kRxBlockPairs; a 12500 Hz block gives 320 → 1280 samples
  // at 52000 → about 1181.5 at 48000.
  return CubicResample(resampler_, audio, n, a, static_cast<int>(kRxBlockPairs));
}

void Demodulator::NormaliseAm(double* audio, int n) {
  // The low-passed copy of the audio is the carrier level that divides the envelope.
  std::copy(audio, audio + n, level_.begin());
  ApplyFilterSet(n, level_.data(), am_level_set_);
  for (int k = 0; k < n; ++k) {
    // Each output uses the sample from 12000 samples (0.25 s) earlier, read before the slot is
    // overwritten with the current one.
    const double delayed = am_ring_[static_cast<std::size_t>(am_ring_pos_)];
    am_ring_[static_cast<std::size_t>(am_ring_pos_)] = audio[k];
    am_ring_pos_ = (am_ring_pos_ + 1) % kAmDelay;
    const double level = level_[static_cast<std::size_t>(k)];
    // A level of zero or below, as while the filter starts up, gives silence rather than a
    // division by it.
    audio[k] = level > 0.0 ? delayed / level * kAmScale : 0.0;
  }
}

void Demodulator::ApplyAudioFilters(const DemodSettings& s, double* audio, int n) {
  // The high-pass sets, then the low-pass set, filtered in one pass.
  std::array<int, kChainedSetsMax> chain{};
  // Up to two high-pass sets and one low-pass set go into the chain, in that order.
  std::size_t sets = 0;
  switch (s.audio_filter1) {
    case AudioFilter1::HighPass300Hz:
      chain[sets++] = filter1_sets_[0];
      chain[sets++] = filter1_sets_[1];
      break;
    case AudioFilter1::HighPass50Hz: chain[sets++] = filter1_sets_[2]; break;
    case AudioFilter1::HighPass20Hz: chain[sets++] = filter1_sets_[3]; break;
    default: break;
  }
  switch (s.audio_filter2) {
    case AudioFilter2::LowPass3kHz: chain[sets++] = filter2_sets_[0]; break;
    case AudioFilter2::LowPass15kHz: chain[sets++] = filter2_sets_[1]; break;
    case AudioFilter2::LowPass20kHz: chain[sets++] = filter2_sets_[2]; break;
    default: break;
  }
  // Only the sets picked above are passed; with no filters selected the span is empty.
  ApplyFilterSets(n, audio, std::span<const int>(chain).first(sets));
  // Weighting follows the filter sets.
  switch (s.audio_weighting) {
    case AudioWeighting::WeightingA: BiquadCascade(weighting_a_, audio, n); break;
    case AudioWeighting::WeightingB: BiquadCascade(weighting_b_, audio, n); break;
    default: break;
  }
}

int Demodulator::Demodulate(double* i, int count, double* q, const DemodSettings& settings,
                            DemodMeasurements& out) {
  return Demodulate(i, q, count, i, settings, out);
}

int Demodulator::Demodulate(const double* i, const double* q, int count, double* audio,
                            const DemodSettings& settings, DemodMeasurements& out) {
  count = std::clamp(count, 0, static_cast<int>(kRxBlockPairs));
  // Must come first: the channel filter and the reported rate both come from the plan it leaves.
  SelectPlan(settings.channel_bandwidth);
  out.demod_rate = plan_->rate();
  int n = ChannelFilter(i, q, count);
  // Power is measured for every modulation type, including those that demodulate nothing.
  MeasurePower(n, out);

  double rate = plan_->rate();
  const ModulationType type = settings.modulation_type;
  bool measured = true;
  switch (type) {
    case ModulationType::FM: n = DemodulateFm(n, out); break;
    case ModulationType::AM: n = DemodulateAm(n, out); break;
    case ModulationType::USB: n = DemodulateSsb(n, Sideband::kUpper, rate); break;
    case ModulationType::LSB: n = DemodulateSsb(n, Sideband::kLower, rate); break;
    // Other types give zero audio of the channel count, so the output keeps its usual length.
    default:
      std::fill(wa_.begin(), wa_.begin() + n, 0.0);
      measured = false;
      break;
  }
  // From here the sample count m is the 48 kHz count.
  const int m = ConvertTo48k(n, rate, audio);
  // AM normalisation and FM de-emphasis come before the audio filters, and the meter reads the
  // audio after them.
  if (type == ModulationType::AM) NormaliseAm(audio, m);
  if (type == ModulationType::FM && settings.emphasis) BiquadCascade(deemphasis_, audio, m);
  ApplyAudioFilters(settings, audio, m);
  if (measured && (type == ModulationType::FM || type == ModulationType::AM)) {
    meter_.Run(type, settings.deviation_meter, audio, m, out);
  }
  // The counter runs for every type, on the final filtered audio.
  counter_.Run(settings, audio, m, out);
  return m;
}

}  // namespace sheave
