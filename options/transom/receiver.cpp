#include "options/transom/receiver.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "options/common/dsp_block_fir.h"
#include "options/common/dsp_discriminator.h"

#include "options/transom/measure.h"
#include "options/transom/shaping.h"
#include "options/transom/transom_frame.h"
#include "platform/fft.h"
#include "platform/vector_lanes.h"

namespace transom {

namespace {

constexpr int kFilterHistory = kRrcTaps - 1;
// Kept pairs whose NCO phasors come from one table (see FrontEnd).
constexpr int kPhasorRun = 64;
constexpr double kRollOff = 0.35;
constexpr double kInputRate = 208000.0;
constexpr double kDiscriminatorScale = 0.00005;  // Hz to units of 10 kHz, with a factor 1/2
constexpr double kTimingStep = 0.021033653846153848;
constexpr double kGainMin = 0.8333333333333334;
constexpr double kGainMax = 1.2;
// Sync search thresholds, relative to the reference energy C and to B.
constexpr double kCandidate = 0.4;
constexpr double kAcceptPeak = 0.5;
constexpr double kAcceptDistance = 24.0;

// Packets follow one another every 2400 samples at 48000 per second, that
// is every 10400 input pairs.
constexpr int kPacketPairs = kPacketPeriod * 13 / 3;
static_assert(kPacketPairs * 3 == kPacketPeriod * 13);

constexpr RxRate kRate8k = {2, 2560, 0.1, 1.760131687262, 8000.0, kPacketPairs / 2};
constexpr RxRate kRate16k = {1, 5120, 0.2, 7.040532747837003, 16000.0, kPacketPairs};

// Sync-to-sync spacings count for the symbol-rate error when they span at
// most this many packet periods and lie within this fraction of a whole
// number of them; others come from a false or missed sync.
constexpr int kMaxPeriodsBetweenSyncs = 8;
constexpr double kMaxSpacingDeviation = 0.02;

// Offset and gain steps of the decision loop per rate.
struct TrackingSteps {
  double offset;
  double gain;
};
constexpr TrackingSteps kTrack8k = {0.00450722307, 0.00576923076};
constexpr TrackingSteps kTrack16k = {0.00225361154, 0.00288461538};

// The discriminator's wrap: values beyond +-4B are brought back by 8B.
double Wrap(double t, double B) {
  if (t >= 4.0 * B) return t - 8.0 * B;
  if (t < -4.0 * B) return t + 8.0 * B;
  return t;
}

int LevelOf(double t, double B) {
  if (t >= 2.0 * B) return 3;
  if (t >= 0.0) return 1;
  if (t >= -2.0 * B) return -1;
  return -3;
}

}  // namespace

const std::array<int, kSyncSymbols> kSyncSteps = {-3, -3, 1,  -3, 1,  -3, 3,  -3, -3, -1, -3, -1, -1, -3, 3,  -1,
                                                  1,  -3, 3,  -3, 3,  -1, 3,  -1, 1,  1,  3,  -1, 3,  -3, 1,  -1};

const RxRate& RxRateOf(bool rate16k) { return rate16k ? kRate16k : kRate8k; }

ItcrReceiver::ItcrReceiver() : rate_(&kRate8k) {
  // The single-precision taps the filter has always used, as a spectrum.
  const std::vector<float> folded =
      opt::Dsp_FoldSymmetricTaps(RootRaisedCosine(kRrcTaps, kRollOff, kSamplesPerSymbol));
  for (int t = 0; t < kRrcTaps; ++t) {
    const int k = std::min(t, kRrcTaps - 1 - t);
    rrc_spectrum_[static_cast<std::size_t>(2 * t)] = static_cast<double>(folded[static_cast<std::size_t>(k)]) / kConvPoints;
  }
  plat::FftInterleavedInPlace(rrc_spectrum_.data(), kConvPoints);
}

// The filter over the block's n samples and the 208 before them, into zi_
// and zq_: out[k] = sum h[t] x[k + t]. Each transform's last kConvPoints -
// 208 circular outputs are the linear ones; the inverse transform is the
// forward one of the conjugate.
void ItcrReceiver::FilterBlock(int n) {
  constexpr int kOutputs = static_cast<int>(kConvPoints) - kFilterHistory;
  const int available = n + kFilterHistory;
  double* c = conv_.data();
  for (int s = 0; s < n; s += kOutputs) {
    const int take = std::min<int>(static_cast<int>(kConvPoints), available - s);
    for (int j = 0; j < take; ++j) {
      c[2 * j] = in_i_[static_cast<std::size_t>(s + j)];
      c[2 * j + 1] = in_q_[static_cast<std::size_t>(s + j)];
    }
    std::fill(c + 2 * take, c + 2 * kConvPoints, 0.0);
    plat::FftInterleavedInPlace(c, kConvPoints);
    for (std::uint32_t k = 0; k < 2 * kConvPoints; k += 2) {
      const double a = c[k], b = c[k + 1];
      const double h = rrc_spectrum_[k], g = rrc_spectrum_[k + 1];
      c[k] = a * h - b * g;
      c[k + 1] = -(a * g + b * h);
    }
    plat::FftInterleavedInPlace(c, kConvPoints);
    const int outputs = std::min(kOutputs, n - s);
    double* zi = &zi_[static_cast<std::size_t>(kHistory + s)];
    double* zq = &zq_[static_cast<std::size_t>(kHistory + s)];
    const double* y = c + 2 * kFilterHistory;
    for (int m = 0; m < outputs; ++m) {
      zi[m] = y[2 * m];
      zq[m] = -y[2 * m + 1];
    }
  }
}

void ItcrReceiver::Restart(bool rate16k) {
  rate16k_ = rate16k;
  rate_ = &RxRateOf(rate16k);
  theta_ = 0.0;
  in_i_.fill(0.0f);
  in_q_.fill(0.0f);
  f_.fill(0.0);
  x_.fill(0.0);
  zi_.fill(0.0);
  zq_.fill(0.0);
  synced_ = false;
  next_ = 0;
  fraction_ = 0.0;
  gain_ = 1.0;
  offset_ = 0.0;
  search_from_ = -kHistory + 1;
  stream_at_ = 0;
  have_last_sync_ = false;
  restart_ = false;
}

// NCO, decimation, root-raised-cosine filter, discriminator and moving
// average of one block. The NCO takes the loop's correction off the signal.
void ItcrReceiver::FrontEnd(const IqPair* pairs, std::uint32_t count, double v) {
  const RxRate& rt = *rate_;
  const int n = rt.decimated;
  // The NCO's phase advances v / 26 (or v / 13) per input pair, so by
  // v / 13 per kept pair. Its phasors come from a table of kPhasorRun steps
  // turned on by one phasor a run, so that the products below are
  // independent of one another and need one sine and cosine a run.
  const double step = v / (kSamplesPerSymbol * rt.r);
  const double kept_step = step * rt.r;
  std::array<std::complex<double>, kPhasorRun> steps;
  for (int j = 0; j < kPhasorRun; ++j) steps[static_cast<std::size_t>(j)] = std::polar(1.0, -kept_step * j);
  const std::size_t have = std::min<std::size_t>(static_cast<std::size_t>(n), (count + rt.r - 1) / rt.r);
  float* in_i = &in_i_[kFilterHistory];
  float* in_q = &in_q_[kFilterHistory];
  for (std::size_t k0 = 0; k0 < have; k0 += kPhasorRun) {
    const std::complex<double> run = std::polar(1.0, -(theta_ + step) - kept_step * static_cast<double>(k0));
    const std::size_t end = std::min<std::size_t>(have, k0 + kPhasorRun);
    for (std::size_t k = k0; k < end; ++k) {
      const std::complex<double>& s0 = steps[k - k0];
      const double c = run.real() * s0.real() - run.imag() * s0.imag();
      const double s = run.real() * s0.imag() + run.imag() * s0.real();
      const IqPair& p = pairs[k * static_cast<std::size_t>(rt.r)];
      in_i[k] = static_cast<float>(p.I * c - p.Q * s);
      in_q[k] = static_cast<float>(p.I * s + p.Q * c);
    }
  }
  std::fill(in_i + have, in_i + n, 0.0f);
  std::fill(in_q + have, in_q + n, 0.0f);
  theta_ = std::remainder(theta_ + kept_step * n, 2.0 * std::numbers::pi);

  const std::uint32_t un = static_cast<std::uint32_t>(n);
  FilterBlock(n);
  for (auto* in : {&in_i_, &in_q_}) {
    std::copy(in->begin() + n, in->begin() + n + kFilterHistory, in->begin());
  }

  // Discriminator arg(z[k] conj z[k-1]); z[-1] is the last filtered sample
  // of the previous block, kept in front.
  const double scale = kInputRate / rt.r * kDiscriminatorScale / std::numbers::pi;
  const double* zi = &zi_[kHistory];
  const double* zq = &zq_[kHistory];
  double* f = &f_[kSamplesPerSymbol - 1];
  opt::Dsp_PhaseSteps(zi, zq, un, scale, f);
  // Moving average over the last 13 values, each sum formed afresh so that
  // no rounding accumulates over a long reception.
  // Eight outputs at a time keep their sums in registers (vector
  // operations), each summed in the same order as alone.
  double* x = &x_[kHistory];
  using Pair = plat::LanesOf<2>::type;
  constexpr int kVectors = 4;
  constexpr int kLanes = 2 * kVectors;
  int k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    Pair sum[kVectors] = {};
    for (int j = 0; j < kSamplesPerSymbol; ++j) {
      for (int v = 0; v < kVectors; ++v) {
        Pair value;
        plat::LoadLanes<2>(value, f + k + 2 * v - j);
        sum[v] += value;
      }
    }
    for (int v = 0; v < kVectors; ++v) plat::StoreLanes<2>(x + k + 2 * v, sum[v] / static_cast<double>(kSamplesPerSymbol));
  }
  for (; k < n; ++k) {
    double sum = 0.0;
    for (int j = 0; j < kSamplesPerSymbol; ++j) sum += f[k - j];
    x[k] = sum / kSamplesPerSymbol;
  }
  std::copy(f_.begin() + n, f_.begin() + n + (kSamplesPerSymbol - 1), f_.begin());
}

bool ItcrReceiver::SyncSearch(int from, SyncFound* found) const {
  const RxRate& rt = *rate_;
  const int n = rt.decimated;
  const int first = std::max(from, -kHistory + 1);
  const int last = n - kHistory;  // positions closer than 416 to the end wait for the next block
  if (first > last) return false;
  double ref[kSyncSymbols];
  double ref_mean = 0.0, ref_sq = 0.0;
  for (int s = 0; s < kSyncSymbols; ++s) {
    ref[s] = kSyncSteps[static_cast<std::size_t>(s)] * rt.B;
    ref_mean += ref[s];
    ref_sq += ref[s] * ref[s];
  }
  ref_mean /= kSyncSymbols;
  const double ref_var = ref_sq / kSyncSymbols - ref_mean * ref_mean;
  // The correlations are formed a stretch of positions at a time, up to the
  // last one the search reads (last + 1); every read lies between the
  // history's first sample and the block's end.
  constexpr int kStretch = 256;
  double stretch[kStretch];
  int stretch_at = first - 1 - kStretch;
  auto corr = [&](int k) {
    if (k >= stretch_at + kStretch) {
      stretch_at = k;
      const int count = std::min(kStretch, last + 2 - k);
      opt::Dsp_StridedCorrelation(ref, kSyncSymbols, kSamplesPerSymbol, &x_[static_cast<std::size_t>(kHistory + k)],
                                  static_cast<std::uint32_t>(count), stretch);
    }
    return stretch[k - stretch_at];
  };
  double prev = corr(first - 1);
  double cur = corr(first);
  for (int k = first; k <= last; ++k) {
    const double next = corr(k + 1);
    if (cur > kCandidate * rt.C && prev < cur && cur > next) {
      double o = (next - prev) / (2.0 * (2.0 * cur - prev - next));
      int start = k;
      if (o < 0.0) {
        start -= 1;
        o += 1.0;
      }
      o = std::min(o, 1.0);
      if (o >= 1.0) {
        start += 1;
        o = 0.0;
      }
      double y[kSyncSymbols];
      double y_mean = 0.0, y_sq = 0.0;
      for (int s = 0; s < kSyncSymbols; ++s) {
        const int at = start + kSamplesPerSymbol * s;
        y[s] = Wrap((1.0 - o) * X(at) + o * X(at + 1), rt.B);
        y_mean += y[s];
        y_sq += y[s] * y[s];
      }
      y_mean /= kSyncSymbols;
      const double y_var = y_sq / kSyncSymbols - y_mean * y_mean;
      const double h = y_var > 0.0 ? std::clamp(std::sqrt(ref_var / y_var), kGainMin, kGainMax) : kGainMax;
      const double g = ref_mean - h * y_mean;
      double distance = 0.0;
      for (int s = 0; s < kSyncSymbols; ++s) distance += std::fabs(y[s] * h + g - ref[s]);
      if (cur * h + g > kAcceptPeak * rt.C && distance < kAcceptDistance * rt.B) {
        *found = SyncFound{start, o, h, g, cur};
        return true;
      }
    }
    prev = cur;
    cur = next;
  }
  return false;
}

void ItcrReceiver::Decide() {
  const RxRate& rt = *rate_;
  const TrackingSteps& tr = rate16k_ ? kTrack16k : kTrack8k;
  const double B = rt.B;
  while (next_ <= rt.decimated - 1 && symbol_count_ < symbols_.size()) {
    const int i = next_;
    const double raw = ((1.0 - fraction_) * X(i - 1) + fraction_ * X(i)) * gain_ + offset_;
    const double t = Wrap(raw, B);
    const int level = LevelOf(t, B);
    symbols_[symbol_count_++] = DecidedSymbol{i, fraction_, t, offset_, level};
    bits_[bit_count_++] = level < 0 ? 1 : 0;
    bits_[bit_count_++] = std::abs(level) == 3 ? 1 : 0;
    const double e = std::clamp(t - level * B, -B / 2.0, B / 2.0);
    const double dl = X(i) <= X(i - 1) ? e * kTimingStep : -e * kTimingStep;
    fraction_ += dl;
    if (fraction_ < 0.0) {
      next_ -= 1;
      fraction_ += 1.0;
    } else if (fraction_ >= 1.0) {
      next_ += 1;
      fraction_ -= 1.0;
    }
    offset_ -= e * tr.offset;
    gain_ += raw >= 0.0 ? -std::fabs(e) * tr.gain : std::fabs(e) * tr.gain;
    gain_ = std::clamp(gain_, kGainMin, kGainMax);
    next_ += kSamplesPerSymbol;
  }
}

// The symbol-rate error from the spacing of this sync and the last one on
// the stream: a transmitter whose clock runs fast by e sends its packets
// every nominal / (1 + e) of our samples, so over n periods
// e = n x nominal / spacing - 1. False when there is no last sync (none since the
// restart or since the average was restarted) or the spacing is not near a
// whole number of periods.
bool ItcrReceiver::PacketSpacingError(TransomRxShared& rx, const SyncFound& s, double* ppm) {
  const double at = static_cast<double>(stream_at_) + s.start + s.fraction;
  const bool had_last = have_last_sync_ && rx.sre_restart == 0;
  rx.sre_restart = 0;
  const double spacing = at - last_sync_;
  last_sync_ = at;
  have_last_sync_ = true;
  if (!had_last) return false;
  const double nominal = rate_->packet_spacing;
  const double periods = std::round(spacing / nominal);
  if (periods < 1.0 || periods > kMaxPeriodsBetweenSyncs) return false;
  if (std::fabs(spacing / (periods * nominal) - 1.0) > kMaxSpacingDeviation) return false;
  *ppm = (periods * nominal / spacing - 1.0) * 1e6;
  return true;
}

// Keeps the decisions of the first `bits` bits of the pass.
void ItcrReceiver::KeepDecided(std::size_t bits) {
  symbol_count_ = std::min(symbol_count_, bits / 2);
  bit_count_ = std::min(bit_count_, bits);
}

void ItcrReceiver::ShiftHistory() {
  const std::size_t n = static_cast<std::size_t>(rate_->decimated);
  for (auto* v : {&x_, &zi_, &zq_}) {
    std::copy(v->begin() + static_cast<std::ptrdiff_t>(n), v->begin() + static_cast<std::ptrdiff_t>(n + kHistory),
              v->begin());
  }
  next_ -= rate_->decimated;
  stream_at_ += rate_->decimated;
  search_from_ = std::max(search_from_ - rate_->decimated, -kHistory + 1);
}

void ItcrReceiver::Block(TransomRxShared& rx, MeasureWork& work, const IqPair* pairs, std::uint32_t count,
                         std::uint64_t first) {
  if (restart_ || rx.resync != 0 || (rx.rate16k != 0) != rate16k_) {
    const bool rate_changed = (rx.rate16k != 0) != rate16k_;
    if (restart_ || rate_changed) {
      Restart(rx.rate16k != 0);
      rx.loop = FrequencyLoop{};
      if (rate_changed) rx.loop_passes = 0;
    }
    synced_ = false;
    rx.resync = 0;
  }
  FrontEnd(pairs, count, rx.loop.v);
  MeasureLevel(rx, *this);
  const RxRate& rt = *rate_;
  for (int pass = 0; pass < 2; ++pass) {
    const bool was_synced = synced_;
    symbol_count_ = 0;
    bit_count_ = 0;
    double spacing_ppm = 0.0;
    bool spacing_measured = false;
    if (!synced_) {
      SyncFound s;
      if (SyncSearch(search_from_, &s)) {
        synced_ = true;
        next_ = s.start + 1;
        fraction_ = s.fraction;
        gain_ = s.gain;
        offset_ = s.offset;
        spacing_measured = PacketSpacingError(rx, s, &spacing_ppm);
        const int p = s.start + 2 * kSamplesPerSymbol;
        Opt_PowerProfilePushPacketTime(PowerOf(rx), static_cast<double>(first) + rt.r * p - 104.0 * rt.r - 1040.0);
      } else {
        search_from_ = rt.decimated - kHistory + 1;
      }
    }
    if (synced_) Decide();
    const int used = PatternBerStep(rx, synced_, {bits_.data(), bit_count_});
    const bool completed = used >= 0;
    if (completed) {
      // The packet's end drops the sync; what was decided after it is not
      // part of the packet.
      KeepDecided(static_cast<std::size_t>(used));
      search_from_ = symbol_count_ == 0 ? search_from_ : symbols_[symbol_count_ - 1].position + kSamplesPerSymbol / 2;
      synced_ = false;
    }
    if (synced_ || completed) {
      if (bit_count_ >= 10) {
        MeasureModulation(rx, *this, work);
        MeasureDisplays(rx, *this, bit_count_, work);
        if (spacing_measured) {
          rx.sre_sum += spacing_ppm;
          rx.sre_count += 1;
        }
      }
    }
    LoopPassDone(rx, synced_ && !completed);
    if (!(completed && was_synced)) break;
  }
  ShiftHistory();
}

}  // namespace transom
