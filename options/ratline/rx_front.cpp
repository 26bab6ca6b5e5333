#include "options/ratline/rx_front.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "options/common/dsp_block_fir.h"
#include "options/common/rx_kernels.h"

namespace ratline {

namespace {

constexpr double kOutboundClipHz = 5000.0;
constexpr int kMarkerSpan = kSymbolSpan * (kMarkerTaps - 1);  // 590 samples
constexpr double kThresholdFactor = 7.5;
// Blocks that are mostly the silence between bursts have a small mean: a
// sync must also reach half of what the marker of a clean signal gives
// (about 340000), so that no silent block reports one.
constexpr double kMinimumMetric = 170000.0;
constexpr double kInitialDeviation = 2.0;
constexpr double kDriftStep = 0.8;
constexpr std::int64_t kLockLow = 21590;
constexpr std::int64_t kLockHigh = 21610;
constexpr int kLockSteps = 2;
constexpr int kLostLimit = 100;
// The decimators' phases at the chain's first block.
constexpr int kFir7StartPhase = 1;
constexpr int kFir10StartPhase = 1;
constexpr int kFir212StartPhase = 12;
// Zero insertion ahead of the 36-tap and the 212-tap filters, and the last
// decimation.
constexpr int kUp36 = 3;
constexpr int kUp212 = 5;
constexpr int kDecimate212 = 13;

template <std::size_t N, std::size_t Half>
constexpr std::array<double, N> Mirrored(const std::array<double, Half>& half) {
  std::array<double, N> taps{};
  for (std::size_t k = 0; k < N; ++k) taps[k] = half[k < Half ? k : N - 1 - k];
  return taps;
}

constexpr std::array<double, 4> kHalf7 = {-0.01465583179, 0.0368615854, 0.2721456046, 0.4413085102};
constexpr std::array<double, 5> kHalf10 = {-0.008300527832, -0.02949071725, 0.0006296333619, 0.1688998787,
                                           0.3717680588};
constexpr std::array<double, 18> kHalf36 = {
    7.332381453e-05, 0.0003252915876, 0.0008663137463, 0.001653608109, 0.002312744532, 0.00205549464,
    -0.0001333488142, -0.004955790802, -0.01202675859, -0.01922394534, -0.0226346855, -0.01743507432,
    0.0003653786015, 0.03188567511, 0.07394894727, 0.1191044492, 0.1573968321, 0.1794024458};
constexpr auto kTaps7Table = Mirrored<kTaps7>(kHalf7);
constexpr auto kTaps10Table = Mirrored<kTaps10>(kHalf10);
constexpr auto kTaps36Table = Mirrored<kTaps36>(kHalf36);

// A Blackman-windowed sinc low-pass for 780000 samples per second, cut-off
// 20.4 kHz (well above the 6 kHz signal, below the 30 kHz of the output's
// band edge), taps scaled to sum to 0.99.
std::array<double, kTaps212> MakeTaps212() {
  constexpr double kCutoff = 20430.0 / 780000.0;
  std::array<double, kTaps212> taps{};
  double sum = 0.0;
  for (int k = 0; k < kTaps212; ++k) {
    const double t = k - (kTaps212 - 1) / 2.0;
    const double sinc = std::sin(2.0 * std::numbers::pi * kCutoff * t) / (std::numbers::pi * t);
    const double a = 2.0 * std::numbers::pi * k / (kTaps212 - 1);
    const double window = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
    taps[k] = sinc * window;
    sum += taps[k];
  }
  for (double& tap : taps) tap *= 0.99 / sum;
  return taps;
}

// The 15-tap filter after the sync correlation: a triangle of unit sum.
constexpr std::array<double, kMetricTaps> MakeMetricTaps() {
  std::array<double, kMetricTaps> taps{};
  double sum = 0.0;
  for (int k = 0; k < kMetricTaps; ++k) {
    taps[k] = 8.0 - (k < 7 ? 7 - k : k - 7);
    sum += taps[k];
  }
  for (double& tap : taps) tap /= sum;
  return taps;
}
constexpr auto kMetricTapsTable = MakeMetricTaps();

// The inbound patterns' superframe marker: 60 symbols of +3 or -3, -3 where
// ITU-T O.152 (x^11 + x^9 + 1, eleven ones first) gives a one.
constexpr std::array<std::int8_t, kMarkerTaps> MakeMarker() {
  std::array<std::uint8_t, kMarkerTaps> seq{};
  for (int k = 0; k < kMarkerTaps; ++k) seq[k] = k < 11 ? 1 : seq[k - 9] ^ seq[k - 11];
  std::array<std::int8_t, kMarkerTaps> marker{};
  for (int s = 0; s < kMarkerTaps; ++s) marker[s] = seq[s] != 0 ? -3 : 3;
  return marker;
}
constexpr auto kMarker = MakeMarker();

// The block schedule: starts of the 117 blocks.
constexpr std::array<std::int32_t, kBlocksPerTurn> MakeStarts() {
  std::array<std::int32_t, kBlocksPerTurn> starts{};
  std::int32_t s = kFirstBlockStart;
  for (int b = 0; b < kBlocksPerTurn; ++b) {
    starts[b] = s;
    s += (b % kShortYieldEvery == 0) ? kShortYield : kLongYield;
  }
  return starts;
}
constexpr auto kStarts = MakeStarts();
static_assert(kStarts[111] == kCircle);
static_assert(kStarts[116] == kLastBlockStart);
static_assert(kStarts[116] + kLongYield == kCircle + kFirstBlockStart);

}  // namespace

const std::array<double, kTaps7>& Ratline_Taps7() { return kTaps7Table; }
const std::array<double, kTaps10>& Ratline_Taps10() { return kTaps10Table; }
const std::array<double, kTaps36>& Ratline_Taps36() { return kTaps36Table; }
const std::array<double, kTaps212>& Ratline_Taps212() {
  static const std::array<double, kTaps212> taps = MakeTaps212();
  return taps;
}
const std::array<std::int8_t, 60>& Ratline_SuperframeMarker() { return kMarker; }

std::int32_t Ratline_BlockStart(int b) { return kStarts[b]; }
std::int32_t Ratline_BlockYield(int b) { return b % kShortYieldEvery == 0 ? kShortYield : kLongYield; }
std::int32_t Ratline_BlockMirror(int b) { return b >= 111 ? kStarts[b] - kCircle : -1; }

namespace {

// Most zeros inserted (plus one) where every output is kept.
constexpr int kMaxUp = 8;

// The history of `keep` samples (zeros at first), then the n block samples:
// ext[k] is x[k - keep]. False when they exceed the work buffer.
bool Extend(const double* hist, int keep, const double* x, int n, double* ext) {
  if (keep < 0 || keep > kFirHistoryRoom || n < 0 || n > kChainWorkRoom) return false;
  std::copy(hist, hist + keep, ext);
  std::copy(x, x + n, ext + keep);
  return true;
}

}  // namespace

int Ratline_FirDecimateChannel(int n, double* x, double* hist, double* ext, const double* h, int taps, int factor,
                               int phase, int stride) {
  const int keep = taps - 1;
  if (!Extend(hist, keep, x, n, ext)) return 0;
  int out = 0;
  if (stride == 1) {
    for (int d = phase; d < n; d += factor) x[out++] = Ratline_Dot(h, ext + d, taps);
  }
  for (int d = phase; stride > 1 && d < n; d += factor) {
    const double* w = ext + d;
    double acc = 0.0;
    // Only every stride-th input can be non-zero: those at block indexes
    // that are multiples of the stride (ext index keep + j stride).
    for (int k = ((keep - d) % stride + stride) % stride; k < taps; k += stride) acc += h[k] * w[k];
    x[out++] = acc;
  }
  std::copy(ext + n, ext + n + keep, hist);
  return out;
}

int Ratline_FirDecimate(int n, double* xi, double* xq, FirState& state, const double* h, int taps, int factor,
                        int stride) {
  double* ext = state.extended.data();
  const int out = Ratline_FirDecimateChannel(n, xi, state.hist_i.data(), ext, h, taps, factor, state.phase, stride);
  Ratline_FirDecimateChannel(n, xq, state.hist_q.data(), ext, h, taps, factor, state.phase, stride);
  state.phase = Ratline_NextPhase(state.phase, factor, n);
  return out;
}

UpFirBank Ratline_MakeUpFirBank(const double* h, int taps, int up) {
  UpFirBank bank;
  if (up < 1 || taps < 1 || up * ((taps + up - 1) / up) > kUpFirBankRoom) return bank;
  bank.up = up;
  bank.len = (taps + up - 1) / up;
  for (int r = 0; r < up; ++r) {
    for (int j = 0; j < bank.len; ++j) {
      // The tap that input j of the window meets at output phase r.
      const int k = up * j - up * (bank.len - 1) - r + taps - 1;
      if (k >= 0 && k < taps) bank.taps[static_cast<std::size_t>(r * bank.len + j)] = up * h[k];
    }
  }
  return bank;
}

int Ratline_UpFirDecimateChannel(int n, const double* x, double* y, double* hist, double* ext, const UpFirBank& bank,
                                 int factor, int phase) {
  const int keep = bank.len - 1;
  if (!Extend(hist, keep, x, n, ext)) return 0;
  int out = 0;
  if (factor == 1 && phase == 0 && bank.up <= kMaxUp) {
    // Every output is kept: each phase's outputs are its taps correlated
    // along the inputs, in stretches, interleaved into y.
    constexpr int kStretch = 256;
    double corr[kMaxUp][kStretch];
    for (int a0 = 0; a0 < n; a0 += kStretch) {
      const int inputs = std::min(kStretch, n - a0);
      for (int r = 0; r < bank.up; ++r) {
        opt::Dsp_StridedCorrelation(bank.taps.data() + r * bank.len, static_cast<std::uint32_t>(bank.len), 1,
                                    ext + a0, static_cast<std::uint32_t>(inputs), corr[r]);
      }
      // With every output kept the phase is 0: input a gives outputs
      // a x up + r for r < up, in turn.
      for (int a = 0; a < inputs; ++a) {
        for (int r = 0; r < bank.up; ++r) y[out++] = corr[r][a];
      }
    }
    std::copy(ext + n, ext + n + keep, hist);
    return out;
  }
  // Output d meets phase d mod up of the bank at input d / up, both carried
  // from output to output rather than divided afresh.
  const int whole_step = factor / bank.up;
  const int phase_step = factor % bank.up;
  int r = phase % bank.up;
  int at = phase / bank.up;
  for (int d = phase; d < n * bank.up; d += factor) {
    y[out++] = Ratline_Dot(bank.taps.data() + r * bank.len, ext + at, bank.len);
    at += whole_step;
    r += phase_step;
    if (r >= bank.up) {
      r -= bank.up;
      ++at;
    }
  }
  std::copy(ext + n, ext + n + keep, hist);
  return out;
}

namespace {

// The general path of Ratline_UpFirDecimateChannel (outputs picked by the
// decimation) on both channels at once, each output's two sums side by
// side: the work buffer holds both extended channels, one in each half.
// The same values as a channel at a time; false, with nothing done, when
// the halves cannot hold the block.
bool UpFirDecimateBoth(int n, double* xi, double* xq, FirState& state, const UpFirBank& bank, int factor,
                       int& out) {
  constexpr int kHalf = (kFirHistoryRoom + kChainWorkRoom) / 2;
  const int keep = bank.len - 1;
  if (bank.up < 1 || factor < 1 || keep < 0 || keep > kFirHistoryRoom || n < 0 || keep + n > kHalf) return false;
  double* ext_i = state.extended.data();
  double* ext_q = ext_i + kHalf;
  if (!Extend(state.hist_i.data(), keep, xi, n, ext_i) || !Extend(state.hist_q.data(), keep, xq, n, ext_q)) {
    return false;
  }
  const int whole_step = factor / bank.up;
  const int phase_step = factor % bank.up;
  int r = state.phase % bank.up;
  int at = state.phase / bank.up;
  out = 0;
  for (int d = state.phase; d < n * bank.up; d += factor) {
    Ratline_Dot2(bank.taps.data() + r * bank.len, ext_i + at, ext_q + at, bank.len, xi[out], xq[out]);
    ++out;
    at += whole_step;
    r += phase_step;
    if (r >= bank.up) {
      r -= bank.up;
      ++at;
    }
  }
  std::copy(ext_i + n, ext_i + n + keep, state.hist_i.data());
  std::copy(ext_q + n, ext_q + n + keep, state.hist_q.data());
  return true;
}

}  // namespace

int Ratline_UpFirDecimate(int n, double* xi, double* xq, FirState& state, const UpFirBank& bank, int factor) {
  const bool every_output = factor == 1 && state.phase == 0 && bank.up <= kMaxUp;
  int both = 0;
  if (!every_output && UpFirDecimateBoth(n, xi, xq, state, bank, factor, both)) {
    state.phase = Ratline_NextPhase(state.phase, factor, n * bank.up);
    return both;
  }
  double* ext = state.extended.data();
  const int out = Ratline_UpFirDecimateChannel(n, xi, xi, state.hist_i.data(), ext, bank, factor, state.phase);
  Ratline_UpFirDecimateChannel(n, xq, xq, state.hist_q.data(), ext, bank, factor, state.phase);
  state.phase = Ratline_NextPhase(state.phase, factor, n * bank.up);
  return out;
}

int Ratline_RxResample(RxFront& rx, int n) {
  if (!rx.chain_started) {
    rx.chain_started = true;
    rx.fir7.phase = kFir7StartPhase;
    rx.fir10.phase = kFir10StartPhase;
    rx.fir36.phase = 0;
    rx.fir212.phase = kFir212StartPhase;
    rx.bank36 = Ratline_MakeUpFirBank(Ratline_Taps36().data(), kTaps36, kUp36);
    rx.bank212 = Ratline_MakeUpFirBank(Ratline_Taps212().data(), kTaps212, kUp212);
  }
  double* xi = rx.work_i.data();
  double* xq = rx.work_q.data();
  n = Ratline_FirDecimate(n, xi, xq, rx.fir7, Ratline_Taps7().data(), kTaps7, 2);
  n = Ratline_FirDecimate(n, xi, xq, rx.fir10, Ratline_Taps10().data(), kTaps10, 2);
  // Zero insertion and filtering computed together on the samples before
  // the zeros: 2 zeros and the 36-tap filter (1280 to 3840), then 4 zeros
  // and the 212-tap filter decimated by 13 (3840 to 1476 or 1477).
  n = Ratline_UpFirDecimate(n, xi, xq, rx.fir36, rx.bank36, 1);
  return Ratline_UpFirDecimate(n, xi, xq, rx.fir212, rx.bank212, kDecimate212);
}

void Ratline_Deviation(RxFront& rx, const double* i, const double* q, int n, bool outbound, double* out) {
  double previous = rx.last_phase;
  // The phases of a stretch in one vector run (within 2e-15 rad of atan2).
  constexpr int kStretch = 512;
  double iq[2 * kStretch];
  double phases[kStretch];
  for (int k = 0; k < n; ++k) {
    const int j = k % kStretch;
    if (j == 0) {
      const int m = std::min(kStretch, n - k);
      for (int s = 0; s < m; ++s) {
        iq[2 * s] = i[k + s];
        iq[2 * s + 1] = q[k + s];
      }
      opt::Dsp_FastPhases(iq, phases, static_cast<std::size_t>(m));
    }
    double u = phases[j];
    u += 2.0 * std::numbers::pi * std::round((previous - u) / (2.0 * std::numbers::pi));
    double d = (u - previous) * kHzPerRadian;
    if (outbound && k > 0 && std::fabs(d) > kOutboundClipHz) d = 0.0;
    out[k] = d;
    previous = u;
  }
  rx.last_phase = previous;
}

namespace {

// The block's deviations smoothed by a 10-sample moving average (its last
// 9 inputs carried across blocks), after the history of the previous
// blocks' smoothed values; the last 599 become the next history.
void SmoothDeviations(InboundSearch& s, const double* deviation, int n) {
  std::copy(s.history.begin(), s.history.end(), s.work.begin());
  double sum = 0.0;
  for (double v : s.ma_tail) sum += v;
  constexpr int kTail = kSymbolSpan - 1;
  for (int j = 0; j < n; ++j) {
    sum += deviation[j];
    s.work[kSearchHistory + j] = sum * 0.1;
    sum -= j < kTail ? s.ma_tail[j] : deviation[j - kTail];
  }
  for (int k = 0; k < kTail; ++k) {
    const int j = n - kTail + k;
    s.ma_tail[k] = j >= 0 ? deviation[j] : s.ma_tail[k + n];
  }
  std::copy(s.work.begin() + n, s.work.begin() + n + kSearchHistory, s.history.begin());
}

// out[j] for j < n: the sum over t < taps, in increasing t, of tap(t) x
// x[j + stride x t], starting from zero. Eight outputs at a time keep their
// sums in registers over all the taps (the compiler turns the eight into
// vector operations); every output is summed in the same order.
template <class Tap>
void ShiftedRowSums(Tap tap, int taps, int stride, const double* x, int n, double* out) {
  constexpr int kLanes = 8;
  int j = 0;
  for (; j + kLanes <= n; j += kLanes) {
    double acc[kLanes] = {};
    for (int t = 0; t < taps; ++t) {
      const double m = tap(t);
      const double* w = x + j + stride * t;
      for (int q = 0; q < kLanes; ++q) acc[q] += m * w[q];
    }
    for (int q = 0; q < kLanes; ++q) out[j + q] = acc[q];
  }
  for (; j < n; ++j) {
    double acc = 0.0;
    for (int t = 0; t < taps; ++t) acc += tap(t) * x[j + stride * t];
    out[j] = acc;
  }
}

// Matched correlation at the symbol instants of the marker, then the
// 15-tap filter, into the block's metric.
void MarkerMetric(InboundSearch& s, int n) {
  std::copy(s.metric_hist.begin(), s.metric_hist.end(), s.raw_metric.begin());
  double* raw = s.raw_metric.data() + kMetricTaps - 1;
  const double* base = s.work.data() + kSearchHistory - kMarkerSpan;
  ShiftedRowSums([](int t) { return static_cast<double>(kMarker[static_cast<std::size_t>(t)]); }, kMarkerTaps,
                 kSymbolSpan, base, n, raw);
  std::copy(s.raw_metric.begin() + n, s.raw_metric.begin() + n + (kMetricTaps - 1), s.metric_hist.begin());
  ShiftedRowSums([](int k) { return kMetricTapsTable[static_cast<std::size_t>(k)]; }, kMetricTaps, 1,
                 s.raw_metric.data(), n, s.metric.data());
}

// The first sample with the largest metric when it passes the threshold
// (7.5 x the block's mean magnitude, and the floor), else -1.
int SyncCandidate(const InboundSearch& s, int n) {
  double mean = 0.0;
  double best = 0.0;
  int best_j = -1;
  for (int j = 0; j < n; ++j) {
    const double m = s.metric[j];
    mean += std::fabs(m);
    if (best_j < 0 || m > best) {
      best = m;
      best_j = j;
    }
  }
  mean /= n;
  return best_j >= 0 && best > kThresholdFactor * mean && best > kMinimumMetric ? best_j : -1;
}

// While duplex alignment runs, the superframe drift between reported syncs
// moves the transmit ring's read position a sample at a time.
void TrackDrift(InboundSearch& s, std::int64_t found, MoveReadFn move_read) {
  if (s.last_reported < 0) return;
  const std::int64_t d = found - s.last_reported;
  if (d >= kSuperframe + 1) s.drift += 1.0;
  if (d <= kSuperframe - 1) s.drift -= 1.0;
  if (s.drift > kDriftStep) {
    move_read(-1);
    s.drift -= kDriftStep;
  } else if (s.drift < -kDriftStep) {
    move_read(1);
    s.drift += kDriftStep;
  }
}

}  // namespace

std::int64_t Ratline_InboundSyncSearch(RxFront& rx, const double* deviation, int n, bool tracking,
                                       MoveReadFn move_read) {
  InboundSearch& s = rx.search;
  if (!s.started) {
    s.history.fill(kInitialDeviation);
    s.ma_tail.fill(kInitialDeviation);
    s.metric_hist.fill(0.0);
    s.started = true;
  }
  // The work buffers hold a block of at most the long yield.
  if (n > kLongYield) return -1;
  SmoothDeviations(s, deviation, n);
  MarkerMetric(s, n);
  const int candidate = SyncCandidate(s, n);
  std::int64_t found = -1;
  // After a reported sync the next block cannot report.
  if (candidate >= 0 && !s.reported_last) {
    found = s.running + candidate;
    if (tracking) TrackDrift(s, found, move_read);
    s.last_reported = found;
  }
  if (!tracking) s.drift = 0.0;
  s.reported_last = found >= 0;
  s.running += n;
  return found;
}

void Ratline_TrackLock(RxFront& rx, RatlineRxShared& shared, std::int64_t e) {
  InboundLock& l = rx.lock;
  if (e >= 0) {
    const std::int64_t d = e - l.previous;
    if (l.previous >= 0 && d > kLockLow && d < kLockHigh) {
      l.lost = 0;
      if (l.steps < kLockSteps) ++l.steps;
      if (l.steps == kLockSteps) shared.inbound_lock = 1;
    } else if (l.steps < kLockSteps) {
      l.steps = 1;  // a first sync: the next one a superframe on locks
    }
    if (l.steps == kLockSteps) shared.locked_sync = e;
    l.previous = e;
  } else if (shared.inbound_lock != 0) {
    if (++l.lost > kLostLimit) {
      l.steps = 0;
      l.lost = 0;
      shared.inbound_lock = 0;
    }
  }
}

}  // namespace ratline
