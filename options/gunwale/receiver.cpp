#include "options/gunwale/receiver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/common/rx_kernels.h"
#include "platform/kernel_builds.h"
#include "platform/vector_lanes.h"

namespace gunwale {

namespace {

constexpr std::uint32_t kFilterTaps = 40;
constexpr std::uint32_t kFilterHistory = kFilterTaps - 1;
constexpr int kFilterDelay = 20;
// The first half of the symmetric 40-tap receive filter.
constexpr double kFilterHalf[20] = {0.0004314254, 0.000675409, 0.0008623881, 0.0006323796,
                                    -0.0003598404, -0.002396372, -0.005538573, -0.0094723,
                                    -0.01340976,   -0.01610192,  -0.01599558,  -0.01152853,
                                    -0.001513331,  0.01447687,   0.03582579,   0.06078876,
                                    0.08665718,    0.1101647,    0.1280625,    0.1377386};
constexpr int kBoxcar = 43;
constexpr std::uint32_t kWindow = 1211;                 // about 14 preamble periods
constexpr std::uint64_t kDetectorLag = 26613;
constexpr std::int32_t kHoldoff = 1557;                 // 72 bit periods
constexpr std::int32_t kStandingRun = 605;
constexpr double kDetectThreshold = 0.55;
constexpr double kTenBits = 10.0 * kTb;
constexpr double kPhaseToSamples = kPreamblePeriod / (2.0 * std::numbers::pi);
constexpr double kNoPacket = -2.0;
constexpr double kStaleSeconds = 0.75;
// Discriminator rms below which a window counts as silent (about 0.03 Hz).
constexpr double kSilentRms = 1e-6;

double WrapPi(double d) {
  if (d >= std::numbers::pi) d -= 2.0 * std::numbers::pi;
  if (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
  return d;
}

// Samples taken a run at a time by the receive block.
constexpr std::uint32_t kRxRun = 256;

// The boxcar's sums of the run's samples z (at most kRxRun) into `sum`. The
// sum runs with each new sample; it is summed afresh, in the ring's order,
// each time the ring's index comes round to 0 so that rounding cannot build
// up. The fresh sums of the run depend on the samples only, not on the
// running sum: they are formed first, side by side, and the running sum
// then takes one addition a sample, giving the same values as a sample at a
// time.
void BoxcarSums(RxWork& w, const Complex* z, Complex* sum, std::uint32_t m) {
  constexpr std::uint32_t kMaxTurns = kRxRun / kBoxcar + 1;
  // The ring in time order (the oldest, next to be replaced, first), then
  // the run: sample j replaces past[j].
  Complex past[kBoxcar + kRxRun];
  const std::int32_t index0 = w.boxcar_index;
  for (std::int32_t q = 0; q < kBoxcar; ++q) past[q] = w.boxcar[(index0 + 1 + q) % kBoxcar];
  std::copy(z, z + m, past + kBoxcar);
  // Sample j lands at index (index0 + 1 + j) mod kBoxcar; at index 0 the
  // ring holds z[j] there and past[j + i] at index i.
  const auto first_turn = static_cast<std::uint32_t>(kBoxcar - 1 - index0);
  std::uint32_t turns = 0;
  Complex fresh[kMaxTurns];
  std::uint32_t at[kMaxTurns];
  for (std::uint32_t j = first_turn; j < m; j += kBoxcar) {
    at[turns] = j;
    fresh[turns++] = Complex{0.0, 0.0} + past[kBoxcar + j];
  }
  for (std::int32_t i = 1; i < kBoxcar; ++i) {
    for (std::uint32_t t = 0; t < turns; ++t) fresh[t] += past[at[t] + static_cast<std::uint32_t>(i)];
  }
  std::int32_t index = index0;
  Complex running = w.boxcar_sum;
  std::uint32_t turn = 0;
  for (std::uint32_t j = 0; j < m; ++j) {
    if (++index == kBoxcar) {
      index = 0;
      running = fresh[turn++];
    } else {
      running += z[j] - past[j];
    }
    w.boxcar[index] = z[j];
    sum[j] = running;
  }
  w.boxcar_index = index;
  w.boxcar_sum = running;
}

// The discriminator's and the correlator's running values, copied out of
// the work state for a run so that they stay in registers.
struct Running {
  double previous_phase;
  Complex corr_sum;
  double corr_energy;
  Complex corr_first;
  double corr_first_magnitude;
  std::uint32_t corr_previous;

  explicit Running(const RxWork& w)
      : previous_phase(w.previous_phase), corr_sum(w.corr_sum), corr_energy(w.corr_energy),
        corr_first(w.corr_first), corr_first_magnitude(w.corr_first_magnitude), corr_previous(w.corr_previous) {}
  void StoreTo(RxWork& w) const {
    w.previous_phase = previous_phase;
    w.corr_sum = corr_sum;
    w.corr_energy = corr_energy;
    w.corr_first = corr_first;
    w.corr_first_magnitude = corr_first_magnitude;
    w.corr_previous = corr_previous;
  }
};

// The correlator's running sums over the kWindow values from c: the
// correlation's numerator and the energy.
void CorrelatorStep(const GunwaleRxShared& rx, Running& w, std::uint32_t c) {
  if (c == w.corr_previous + 1) {
    const double newest = rx.magnitude[c + kWindow - 1];
    w.corr_sum += rx.mixed[c + kWindow - 1] - w.corr_first;
    w.corr_energy += newest * newest - w.corr_first_magnitude * w.corr_first_magnitude;
  } else {
    w.corr_sum = {};
    w.corr_energy = 1e-30;
    for (std::uint32_t k = c; k < c + kWindow; ++k) {
      w.corr_sum += rx.mixed[k];
      w.corr_energy += rx.magnitude[k] * rx.magnitude[k];
    }
  }
  w.corr_first = rx.mixed[c];
  w.corr_first_magnitude = rx.magnitude[c];
  w.corr_previous = c;
}

// The running sums of the windows of a run, value by value.
struct CorrelatorRun {
  double sum_re[256], sum_im[256], energy[256];
};

// The normalised correlations and their magnitudes from the running sums
// of m windows, W windows a vector (the compiler keeps the divisions of the
// plain loop behind a branch): every value is computed, and the silent
// windows then set to zero. Division and square root round alike in every
// width, so every build gives the same values.
// Lane by lane square roots (compiled as one vector square root).
template <std::uint32_t W>
[[gnu::always_inline]] inline void SqrtLanes(typename plat::LanesOf<W>::type& v) {
  for (std::uint32_t q = 0; q < W; ++q) v[q] = std::sqrt(v[q]);
}

template <std::uint32_t W>
[[gnu::always_inline]] inline void CorrelatorResultsWith(const CorrelatorRun& sums, Complex* corr, double* metric,
                                                         std::uint32_t m) {
  using Lanes = typename plat::LanesOf<W>::type;
  std::uint32_t j = 0;
  for (; j + W <= m; j += W) {
    Lanes energy, sum_re, sum_im;
    plat::LoadLanes<W>(energy, sums.energy + j);
    plat::LoadLanes<W>(sum_re, sums.sum_re + j);
    plat::LoadLanes<W>(sum_im, sums.sum_im + j);
    Lanes rms = energy / static_cast<double>(kWindow);
    SqrtLanes<W>(rms);
    rms = rms != rms ? Lanes{} + 1e30 : rms;
    // A silent discriminator (a plain carrier) leaves only the rounding of
    // the running sums, whose ratio is meaningless: it correlates with
    // nothing.
    const auto live = rms > kSilentRms;
    const Lanes scale = static_cast<double>(kWindow) * rms;
    const Lanes re = live ? sum_re / scale : Lanes{};
    const Lanes im = live ? sum_im / scale : Lanes{};
    Lanes magnitude = re * re + im * im;
    SqrtLanes<W>(magnitude);
    magnitude = live ? magnitude : Lanes{};
    for (std::uint32_t q = 0; q < W; ++q) corr[j + q] = {re[q], im[q]};
    plat::StoreLanes<W>(metric + j, magnitude);
  }
  for (; j < m; ++j) {
    double rms = std::sqrt(sums.energy[j] / kWindow);
    if (std::isnan(rms)) rms = 1e30;
    const Complex c = rms > kSilentRms ? Complex{sums.sum_re[j], sums.sum_im[j]} / (kWindow * rms) : Complex{};
    corr[j] = c;
    metric[j] = std::sqrt(std::norm(c));
  }
}

using CorrelatorResultsFn = void (*)(const CorrelatorRun&, Complex*, double*, std::uint32_t);
[[gnu::target("avx2")]] void CorrelatorResultsAvx2(const CorrelatorRun& sums, Complex* corr, double* metric,
                                                   std::uint32_t m) {
  CorrelatorResultsWith<4>(sums, corr, metric, m);
}
void CorrelatorResultsBaseline(const CorrelatorRun& sums, Complex* corr, double* metric, std::uint32_t m) {
  CorrelatorResultsWith<2>(sums, corr, metric, m);
}

void CorrelatorResults(const CorrelatorRun& sums, Complex* corr, double* metric, std::uint32_t m) {
  static const CorrelatorResultsFn widest =
      plat::KernelBuilds<CorrelatorResultsFn>{CorrelatorResultsAvx2, CorrelatorResultsBaseline}.Widest();
  widest(sums, corr, metric, m);
}

double WrapRing(double s) {
  while (s < 0.0) s += kRing;
  while (s >= kRing - 0.5) s -= kRing;
  return std::fmod(s, static_cast<double>(kRing));
}

}  // namespace

namespace {

// The detector's step at sample p, inlined into the receive loop, which
// takes it once a sample.
[[gnu::always_inline]] inline double DetectAt(const GunwaleRxShared& rx, RxWork& w, std::uint64_t p) {
  const auto i = static_cast<std::uint32_t>(p & kRingMask);
  const double v = 2.0 * rx.metric[i] - rx.metric[(i + 21) & kRingMask];
  if (v > w.best) {
    w.best = v;
    w.best_index = static_cast<std::int32_t>(i);
    w.run = 0;
  }
  ++w.run;
  if (w.holdoff > 0) {
    --w.holdoff;
    w.best_index = -1;
    w.best = -1.0;
    w.run = 0;
    return kNoPacket;
  }
  if (w.best < kDetectThreshold || w.run < kStandingRun) return kNoPacket;
  auto u = static_cast<std::int64_t>(w.best_index - kTenBits + 0.5);
  u = ((u % kRing) + kRing) % kRing;
  const Complex c = rx.corr[u];
  const double r = std::fmod(u - std::atan2(c.imag(), c.real()) * kPhaseToSamples, kPreamblePeriod);
  double B = r - 64.0;
  if (B > kPreamblePeriod / 2) B -= kPreamblePeriod;
  if (B < -kPreamblePeriod / 2) B += kPreamblePeriod;
  const double s = WrapRing(static_cast<double>(u) - 64.0 - B - 118.1136245449818);
  const double pd = static_cast<double>(p);
  double S = s + static_cast<double>(p & ~std::uint64_t{kRingMask});
  if (S - pd > kRing / 2) {
    S -= kRing;
  } else if (pd - S > kRing / 2) {
    S += kRing;
  }
  w.holdoff = kHoldoff;
  return S;
}

// The detector's steps from sample p on, at most `count` of them, while
// none of them finds a packet: the same state as DetectAt would leave, kept
// in registers, and the hold-off after a packet passed over in one step
// (each of its samples only clears the best and counts down). Returns the
// samples taken; the one after them, if any, finds a packet and is left to
// DetectAt.
std::uint32_t DetectQuiet(const GunwaleRxShared& rx, RxWork& w, std::uint64_t p, std::uint32_t count) {
  double best = w.best;
  std::int32_t best_index = w.best_index;
  std::int32_t run = w.run;
  std::int32_t holdoff = w.holdoff;
  std::uint32_t j = 0;
  if (holdoff > 0) {
    const auto skip = std::min(count, static_cast<std::uint32_t>(holdoff));
    if (skip > 0) {
      holdoff -= static_cast<std::int32_t>(skip);
      best_index = -1;
      best = -1.0;
      run = 0;
      j = skip;
    }
  }
  for (; j < count; ++j) {
    const auto i = static_cast<std::uint32_t>((p + j) & kRingMask);
    const double v = 2.0 * rx.metric[i] - rx.metric[(i + 21) & kRingMask];
    double next_best = best;
    std::int32_t next_index = best_index;
    std::int32_t next_run = run;
    if (v > next_best) {
      next_best = v;
      next_index = static_cast<std::int32_t>(i);
      next_run = 0;
    }
    ++next_run;
    if (!(next_best < kDetectThreshold || next_run < kStandingRun)) break;
    best = next_best;
    best_index = next_index;
    run = next_run;
  }
  w.best = best;
  w.best_index = best_index;
  w.run = run;
  w.holdoff = holdoff;
  return j;
}

}  // namespace

double Acses_Detect(const GunwaleRxShared& rx, RxWork& w, std::uint64_t p) { return DetectAt(rx, w, p); }

void Acses_RxBlock(GunwaleShared& shared, RxWork& w, const IqPair* pairs, std::uint32_t count) {
  GunwaleRxShared& rx = shared.rx;
  ptc::Opt_PowerProfileAccumulate(Gunwale_Power(shared), w.sample_counter, pairs, count);
  // In runs of samples: the filter (over the I and the Q plane, after the
  // inputs kept from before) and the boxcar for the whole run; the phases
  // of the boxcar sums and of the filtered samples in one vectorised pass
  // each; the rings and the correlator's running sums sample by sample, its
  // results in one pass; then the detector sample by sample. Each gives
  // what a sample at a time would.
  static_assert(sizeof w.fir_history[0] == kFilterHistory * sizeof(double));
  constexpr std::uint32_t kRun = kRxRun;
  double y[2][kRun];
  Complex z[kRun], sum[kRun], corr[kRun];
  double phase[kRun], z_phase[kRun], metric[kRun];
  static_assert(sizeof CorrelatorRun::energy == kRun * sizeof(double));
  CorrelatorRun corr_sums;
  for (std::uint32_t j0 = 0; j0 < count; j0 += kRun) {
    const std::uint32_t m = std::min(kRun, count - j0);
    opt::Dsp_SymmetricFirPairs(kFilterHalf, kFilterTaps, w.fir_history[0], w.fir_history[1], pairs + j0, m, y[0],
                               y[1]);
    for (std::uint32_t j = 0; j < m; ++j) z[j] = {y[0][j], y[1][j]};
    BoxcarSums(w, z, sum, m);
    opt::Dsp_FastPhases(reinterpret_cast<const double*>(sum), phase, m);
    opt::Dsp_FastPhases(reinterpret_cast<const double*>(z), z_phase, m);
    // The run's samples are n0 + j. The correlator's window of sample n
    // ends just before it and the detector looks kDetectorLag back, so the
    // rings may run ahead of the detector by the whole run: nothing it or
    // the demodulator reads is written later in the run.
    const std::uint64_t n0 = w.sample_counter - kFilterDelay;
    std::uint32_t windows = 0;
    Running running(w);
    // The rings first, in stretches that do not wrap (the discriminator's
    // steps need only the phases), then the correlator's running sums.
    for (std::uint32_t j0r = 0; j0r < m;) {
      const auto k0 = static_cast<std::uint32_t>((n0 + j0r) & kRingMask);
      const std::uint32_t len = std::min(m - j0r, kRing - k0);
      for (std::uint32_t q = 0; q < len; ++q) {
        const std::uint32_t j = j0r + q, k = k0 + q;
        rx.filtered[k] = rx.filtered[k + kRing] = z[j];
        w.filtered_phase[k] = w.filtered_phase[k + kRing] = z_phase[j];
      }
      // The discriminator's steps from the previous boxcar phase, each from
      // the phases alone.
      for (std::uint32_t q = 0; q < len; ++q) {
        const std::uint32_t j = j0r + q, k = k0 + q;
        const double before = j == 0 ? running.previous_phase : phase[j - 1];
        const double d = WrapPi(phase[j] - before);
        rx.mixed[k] = d * rx.reference[k];
        rx.mixed[k + kRing] = d * rx.reference[k + kRing];
        rx.magnitude[k] = rx.magnitude[k + kRing] = std::fabs(d);
      }
      j0r += len;
    }
    if (m > 0) running.previous_phase = phase[m - 1];
    for (std::uint32_t j = 0; j < m; ++j) {
      const std::uint64_t n = n0 + j;
      if (n > kWindow) {
        CorrelatorStep(rx, running, static_cast<std::uint32_t>((n - kWindow) & kRingMask));
        corr_sums.sum_re[windows] = running.corr_sum.real();
        corr_sums.sum_im[windows] = running.corr_sum.imag();
        corr_sums.energy[windows] = running.corr_energy;
        ++windows;
      }
    }
    running.StoreTo(w);
    CorrelatorResults(corr_sums, corr, metric, windows);
    // The windows of the run's last `windows` samples.
    const std::uint64_t first_window = n0 + m - windows - kWindow;
    for (std::uint32_t j = 0; j < windows; ++j) {
      const auto c = static_cast<std::uint32_t>((first_window + j) & kRingMask);
      rx.corr[c] = corr[j];
      rx.metric[c] = metric[j];
    }
    // Once the detector's lag is behind (and the sample number minus the
    // filter's delay can no longer wrap), the samples that find nothing go
    // through DetectQuiet in one stretch.
    for (std::uint32_t j = 0; j < m;) {
      if (w.sample_counter > kFilterDelay + kDetectorLag) {
        const std::uint32_t quiet =
            DetectQuiet(rx, w, w.sample_counter - kFilterDelay - kDetectorLag, m - j);
        w.sample_counter += quiet;
        j += quiet;
        if (j == m) break;
      }
      const std::uint64_t n = w.sample_counter - kFilterDelay;
      if (n > kDetectorLag) {
        const double S = DetectAt(rx, w, n - kDetectorLag);
        if (S >= -0.6) Acses_Demodulate(shared, w, S);
      }
      ++w.sample_counter;
      ++j;
    }
  }
  AcsesRfResults& r = rx.results;
  r.now_seconds = static_cast<double>(w.sample_counter) / kRxRate;
  const double f = std::clamp(1.0 - count / (4.0 * kRxRate), 0.0, 1.0);
  r.packet_rate = static_cast<float>(r.packet_rate * f);
  if (r.now_seconds - r.last_packet_seconds >= kStaleSeconds) {
    r.ber_percent = std::numeric_limits<double>::quiet_NaN();
    r.deviation = std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace gunwale
