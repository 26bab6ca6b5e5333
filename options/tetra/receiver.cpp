#include "options/tetra/receiver.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/common/dsp_pair_decimator.h"
#include "options/common/rx_kernels.h"
#include "options/tetra/analysis.h"
#include "platform/kernel_builds.h"
#include "platform/tetra_modulation.h"
#include "platform/vector_lanes.h"

namespace tetra {

namespace {

constexpr double kPi = std::numbers::pi;

double WrapPi(double a) { return std::remainder(a, 2.0 * kPi); }

// WrapPi of the difference of two phases in [-pi, pi]: one turn added or
// taken away at most, and exactly (the difference and the turn lie within a
// factor of two of each other), so the result equals WrapPi's to the bit.
double WrapPhaseStep(double a) {
  constexpr double kTurn = 2.0 * kPi;
  if (a > kPi) return a - kTurn;
  if (a < -kPi) return a + kTurn;
  return a;
}

// Ring index of `index`; the indexes used lie within a ring's length of the
// ring, so a compare and an add or subtract do without a division.
std::uint32_t RingAt(std::int64_t index) {
  constexpr std::int64_t size = kRingSize;
  if (index < 0) {
    index += size;
    if (index < 0) index = ((index % size) + size) % size;
  } else if (index >= size) {
    index -= size;
    if (index >= size) index %= size;
  }
  return static_cast<std::uint32_t>(index);
}

// Hamming-windowed sinc, cut-off 10 kHz at the 9-times rate of 1872000
// samples per second: flat to 0.01 dB at 5 kHz, 6 dB down at 10 kHz, more
// than 47 dB down from 12.5 kHz.
std::vector<double> MakeDecimatorPrototype() {
  constexpr double kRate = kInputRate * kDecimatorPhases;
  constexpr double kCutoff = 10000.0;
  std::vector<double> h(kDecimatorTaps);
  const double mid = (kDecimatorTaps - 1) / 2.0;
  double sum = 0.0;
  for (std::uint32_t n = 0; n < kDecimatorTaps; ++n) {
    const double t = static_cast<double>(n) - mid;
    const double x = 2.0 * kCutoff / kRate * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double window = 0.54 - 0.46 * std::cos(2.0 * kPi * n / (kDecimatorTaps - 1));
    h[n] = sinc * window;
    sum += h[n];
  }
  for (double& v : h) v *= kDecimatorPhases / sum;
  return h;
}

// The shared root-raised-cosine pulse (roll-off 0.35) at 8 samples a
// symbol, scaled to the 8 phases' gain.
std::vector<double> MakeInterpolatorPrototype() {
  std::vector<double> h(kInterpTaps);
  plat::tetra::RootRaisedCosineTaps(h.data(), h.size(), (kInterpTaps - 1) / 2.0, kInterpPhases, kInterpPhases);
  return h;
}

double TrainingReference(std::uint32_t k) { return kTrainingSteps[k] * kPi / 4.0; }

}  // namespace

const double kFineTimingReference[kFineTaps] = {
    -0.7858981204, -1.917721725, -2.834190252,  -3.05967837,   -2.357694361, -0.8892189149, 0.8143711524,
    2.070216658,   2.357694361,  1.571258681,   0.07926007876, -1.448058255, -2.357694361,  -2.317569452,
    -1.449742109,  -0.2297044547, 0.7858981204, 1.250471164,   1.180241387,  0.8938312494,  0.7858981204,
    1.073657282,   1.664673952,  2.218321734,   2.357694361,   1.901587583,  0.9776336645,  -0.04894011151,
    -0.7858981204, -1.036891976, -0.9039467142, -0.7095816189, -0.7858981204, -1.256416315, -1.940633871,
    -2.439804961,  -2.357694361, -1.532682137,  -0.1510894771, 1.321973853,  2.357694361};

const std::vector<double>& Tetra_DecimatorPrototype() {
  static const std::vector<double> h = MakeDecimatorPrototype();
  return h;
}

const std::vector<double>& Tetra_InterpolatorPrototype() {
  static const std::vector<double> h = MakeInterpolatorPrototype();
  return h;
}

double Dsp_NormXCorr(const double* ring, std::uint32_t start, std::uint32_t stride, const double* ref,
                     std::uint32_t n) {
  if (n == 0) return 0.0;
  double mx = 0.0;
  double my = 0.0;
  for (std::uint32_t k = 0; k < n; ++k) {
    mx += ring[RingAt(static_cast<std::int64_t>(start) + static_cast<std::int64_t>(k) * stride)];
    my += ref[k];
  }
  mx /= n;
  my /= n;
  double sxy = 0.0;
  double sxx = 0.0;
  double syy = 0.0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const double x = ring[RingAt(static_cast<std::int64_t>(start) + static_cast<std::int64_t>(k) * stride)] - mx;
    const double y = ref[k] - my;
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  const double product = sxx * syy;
  if (std::fabs(product) <= 1e-40) return 0.0;
  return sxy / std::sqrt(product);
}

void Tetra_ResetReceiver(TetraReceiver& rx) {
  const std::vector<double>& h = Tetra_DecimatorPrototype();
  opt::Dsp_FirInit(rx.dec_i.Ref(), kDecimatorPhases, h.data(), kDecimatorTaps, kDecimatorStep);
  opt::Dsp_FirInit(rx.dec_q.Ref(), kDecimatorPhases, h.data(), kDecimatorTaps, kDecimatorStep);
  rx.last_freq_error = std::numeric_limits<double>::quiet_NaN();
  std::fill(std::begin(rx.ring_i), std::end(rx.ring_i), 0.0);
  std::fill(std::begin(rx.ring_q), std::end(rx.ring_q), 0.0);
  std::fill(std::begin(rx.mag), std::end(rx.mag), 0.0);
  std::fill(std::begin(rx.phase), std::end(rx.phase), 0.0);
  std::fill(std::begin(rx.dphase), std::end(rx.dphase), 0.0);
  rx.write_index = 0;
  rx.wrapped = false;
  rx.state = SyncState::kSearch;
  rx.counter = 0;
  rx.saved_position = 0;
  rx.corr[0] = rx.corr[1] = rx.corr[2] = -1.0;
  rx.scan = 0;
  rx.win_sync = 0;
  rx.win_last = 0;
}

void Tetra_SteerNco(TetraReceiver& rx, double last_freq_error) {
  if (std::isnan(last_freq_error)) return;
  const double step = kNcoGain * last_freq_error;
  if ((step > 0.0 && rx.nco_freq < kNcoLimit) || (step < 0.0 && rx.nco_freq > -kNcoLimit)) rx.nco_freq += step;
}

void Tetra_Ingest(TetraReceiver& rx, const IqPair* pairs, std::uint32_t count) {
  count = std::min(count, iq_stream::kRxBlockPairs);
  const double advance = 2.0 * kPi * rx.nco_freq / kInputRate;
  // Pair k is turned by -(k + 1) steps from the phase at the start of the
  // block. Four phasors, started afresh at each block, take the pairs in
  // turn and each turns by four steps a round, so that no pair waits for the
  // multiply of the one before it; the phase itself is kept wrapped, so that
  // hours of streaming lose no precision.
  constexpr std::uint32_t kChains = 4;
  double re[kChains];
  double im[kChains];
  for (std::uint32_t r = 0; r < kChains; ++r) {
    const std::complex<double> start = std::polar(1.0, rx.nco_phase - advance * (r + 1));
    re[r] = start.real();
    im[r] = start.imag();
  }
  const std::complex<double> step = std::polar(1.0, -advance * kChains);
  const double step_re = step.real();
  const double step_im = step.imag();
  for (std::uint32_t k = 0; k < count; k += kChains) {
    for (std::uint32_t r = 0; r < kChains && k + r < count; ++r) {
      const double i = pairs[k + r].I;
      const double q = pairs[k + r].Q;
      rx.in_i[k + r] = i * re[r] - q * im[r];
      rx.in_q[k + r] = i * im[r] + q * re[r];
      const double next_re = re[r] * step_re - im[r] * step_im;
      im[r] = re[r] * step_im + im[r] * step_re;
      re[r] = next_re;
    }
  }
  rx.nco_phase = WrapPi(rx.nco_phase - WrapPi(advance * count));
  // Single precision: the mixed 16-bit pairs lie far below float's rounding.
  const std::uint32_t produced =
      opt::Dsp_ResamplePairSingle(rx.dec_i.Ref(), rx.dec_q.Ref(), rx.in_i, rx.in_q, count, rx.out_i, rx.out_q);
  // The phases of the block in one vector run (within 2e-15 rad of atan2).
  constexpr std::uint32_t kMaxOutputs = sizeof(TetraReceiver::out_i) / sizeof(double);
  double iq[2 * kMaxOutputs];
  double phases[kMaxOutputs];
  for (std::uint32_t k = 0; k < produced; ++k) {
    iq[2 * k] = rx.out_i[k];
    iq[2 * k + 1] = rx.out_q[k];
  }
  opt::Dsp_FastPhases(iq, phases, produced);
  for (std::uint32_t k = 0; k < produced; ++k) {
    const std::uint32_t w = rx.write_index;
    rx.ring_i[w] = rx.out_i[k];
    rx.ring_q[w] = rx.out_q[k];
    rx.mag[w] = std::sqrt(rx.out_i[k] * rx.out_i[k] + rx.out_q[k] * rx.out_q[k]);
    rx.phase[w] = phases[k];
    rx.dphase[w] = WrapPhaseStep(rx.phase[w] - rx.phase[RingAt(static_cast<std::int64_t>(w) - 4)]);
    if (++rx.write_index == kRingSize) {
      rx.write_index = 0;
      rx.wrapped = true;
    }
  }
}

namespace {

// The training sequence's phase steps, centred on their mean, and their sum
// of squares: the reference's half of Dsp_NormXCorr, taken once.
struct CentredTraining {
  static constexpr std::uint32_t kSteps = 11;
  double y[kSteps];
  double syy;
};

CentredTraining MakeCentredTraining() {
  CentredTraining c{};
  double my = 0.0;
  for (std::uint32_t k = 0; k < CentredTraining::kSteps; ++k) my += TrainingReference(k);
  my /= CentredTraining::kSteps;
  for (std::uint32_t k = 0; k < CentredTraining::kSteps; ++k) {
    c.y[k] = TrainingReference(k) - my;
    c.syy += c.y[k] * c.y[k];
  }
  return c;
}

const CentredTraining& Training() {
  static const CentredTraining kTraining = MakeCentredTraining();
  return kTraining;
}

// Scan positions whose correlations are taken in one batch.
constexpr std::uint32_t kScanBatch = 512;

// Dsp_NormXCorr of phase changes x[0], x[4], ..., x[40] with the training
// sequence, for W positions at once (x, x + 1, ...): each lane takes the
// same sums in the same order as the plain loop, and no build fuses a
// multiply with an add, so every build gives the same bits.
template <std::uint32_t W>
[[gnu::always_inline]] inline void CorrelateLanes(const double* x, const CentredTraining& training, double* out) {
  using Lanes = typename plat::LanesOf<W>::type;
  constexpr std::uint32_t n = CentredTraining::kSteps;
  Lanes mx{};
  for (std::uint32_t k = 0; k < n; ++k) {
    Lanes v;
    plat::LoadLanes<W>(v, x + 4 * k);
    mx += v;
  }
  mx /= static_cast<double>(n);
  Lanes sxy{};
  Lanes sxx{};
  for (std::uint32_t k = 0; k < n; ++k) {
    Lanes v;
    plat::LoadLanes<W>(v, x + 4 * k);
    const Lanes d = v - mx;
    sxy += d * training.y[k];
    sxx += d * d;
  }
  const Lanes product = sxx * training.syy;
  double p[W];
  double c[W];
  std::memcpy(p, &product, sizeof p);
  std::memcpy(c, &sxy, sizeof c);
  for (std::uint32_t q = 0; q < W; ++q) out[q] = std::fabs(p[q]) <= 1e-40 ? 0.0 : c[q] / std::sqrt(p[q]);
}

// Correlations of `count` consecutive positions; x holds count + 40 phase
// changes in ring order.
template <std::uint32_t W>
[[gnu::always_inline]] inline void CorrelateRun(const double* x, std::uint32_t count, double* out) {
  const CentredTraining& training = Training();
  std::uint32_t t = 0;
  for (; t + W <= count; t += W) CorrelateLanes<W>(x + t, training, out + t);
  for (; t < count; ++t) CorrelateLanes<1>(x + t, training, out + t);
}

using CorrelateFn = void (*)(const double*, std::uint32_t, double*);
[[gnu::target("avx2")]] void CorrelateAvx2(const double* x, std::uint32_t count, double* out) {
  CorrelateRun<4>(x, count, out);
}
void CorrelateBaseline(const double* x, std::uint32_t count, double* out) { CorrelateRun<2>(x, count, out); }

CorrelateFn WidestCorrelate() {
  static const CorrelateFn widest = plat::KernelBuilds<CorrelateFn>{CorrelateAvx2, CorrelateBaseline}.Widest();
  return widest;
}

// The training correlation of scan positions first .. first + count - 1
// (count <= kScanBatch): each reads the phase changes from 539 samples
// behind it, every fourth, copied out of the ring once for all of them.
void TrainingCorrelations(const double* ring, std::uint32_t first, std::uint32_t count, double* out) {
  constexpr std::uint32_t kSpan = 4 * (CentredTraining::kSteps - 1);
  double x[kScanBatch + kSpan];
  std::uint32_t at = RingAt(static_cast<std::int64_t>(first) - kTrainingLead);
  for (std::uint32_t j = 0; j < count + kSpan; ++j) {
    x[j] = ring[at];
    if (++at == kRingSize) at = 0;
  }
  WidestCorrelate()(x, count, out);
}

}  // namespace

std::optional<std::uint32_t> Tetra_SyncSearch(TetraReceiver& rx) {
  std::optional<std::uint32_t> reported;
  double correlations[kScanBatch];
  std::uint32_t batched = 0;
  std::uint32_t used = 0;
  // The last three correlations in registers for the scan (stored back at
  // its end): read back from the record, each sample's load would wait for
  // the two stores of the sample before.
  double corr0 = rx.corr[0];
  double corr1 = rx.corr[1];
  double corr2 = rx.corr[2];
  while (rx.scan != rx.write_index) {
    const std::uint32_t a = rx.scan;
    if (used == batched) {
      const std::uint32_t pending = rx.write_index >= a ? rx.write_index - a : rx.write_index + kRingSize - a;
      batched = std::min(pending, kScanBatch);
      used = 0;
      TrainingCorrelations(rx.dphase, a, batched, correlations);
    }
    const double correlation = correlations[used++];
    if (rx.state == SyncState::kWait && --rx.counter == 0) {
      rx.state = SyncState::kConfirm;
      rx.counter = kConfirmSpan;
    } else if (rx.state == SyncState::kConfirm && --rx.counter == 0) {
      rx.state = SyncState::kSearch;
    }
    const double m = (!rx.wrapped && a < kTrainingLead) ? -1.0 : correlation;
    const double p1 = corr2;
    const double p2 = corr1;
    if (p1 >= kPeakThreshold && p1 >= m && p1 >= p2) {
      const std::uint32_t q = RingAt(static_cast<std::int64_t>(a) - kTrainingLead - 1);
      if (rx.state == SyncState::kSearch) {
        rx.saved_position = q;
        rx.counter = kFrameWait;
        rx.state = SyncState::kWait;
      } else if (rx.state == SyncState::kConfirm) {
        reported = rx.saved_position;
        rx.state = SyncState::kSearch;
      }
    }
    corr0 = corr1;
    corr1 = corr2;
    corr2 = m;
    rx.scan = a + 1 == kRingSize ? 0 : a + 1;
  }
  rx.corr[0] = corr0;
  rx.corr[1] = corr1;
  rx.corr[2] = corr2;
  return reported;
}

double Tetra_ExtractWindow(TetraReceiver& rx, const TetraVariant& variant, std::uint32_t s) {
  const double cm = Dsp_NormXCorr(rx.dphase, RingAt(static_cast<std::int64_t>(s) - 1), 1, kFineTimingReference, kFineTaps);
  const double c0 = Dsp_NormXCorr(rx.dphase, s, 1, kFineTimingReference, kFineTaps);
  const double cp = Dsp_NormXCorr(rx.dphase, RingAt(static_cast<std::int64_t>(s) + 1), 1, kFineTimingReference, kFineTaps);
  const double denominator = 2.0 * ((cp + cm) / 2.0 - c0);
  double x = denominator != 0.0 ? -((cp - cm) / 2.0) / denominator : 0.0;
  if (!std::isfinite(x)) x = 0.0;
  const std::int64_t start = static_cast<std::int64_t>(s) - variant.window_sync;
  for (std::uint32_t k = 0; k < kWindowSize; ++k) {
    const std::int64_t at = start + k;
    const auto interpolate = [&](const double* ring) {
      const double v = ring[RingAt(at)];
      const double p = ring[RingAt(at - 1)];
      const double n = ring[RingAt(at + 1)];
      return v + (n - p) / 2.0 * x + ((p + n) / 2.0 - v) * x * x;
    };
    rx.win_i[k] = interpolate(rx.ring_i);
    rx.win_q[k] = interpolate(rx.ring_q);
  }
  rx.win_sync = variant.window_sync;
  rx.win_last = kWindowSize - 1;
  return x;
}

BurstResult Tetra_AnalyseReported(TetraReceiver& rx, const TetraVariant& variant, std::uint32_t s,
                                  TetraResultSection& results, opt::OptMutex& app_mutex) {
  Tetra_ExtractWindow(rx, variant, s);
  BurstResult result;
  {
    opt::OptLock lock(app_mutex);
    result = Tetra_AnalyseBurst(variant, rx.win_i, rx.win_q, rx.win_sync, rx.nco_freq, results);
  }
  if (result.analysed) {
    rx.last_freq_error = result.residual_hz;
    Tetra_SteerNco(rx, rx.last_freq_error);
  }
  return result;
}

bool Tetra_BlockStep(TetraReceiver& rx, const TetraVariant& variant, const IqPair* pairs, std::uint32_t count,
                     TetraResultSection& results, opt::OptMutex& app_mutex) {
  Tetra_Ingest(rx, pairs, count);
  const std::optional<std::uint32_t> burst = Tetra_SyncSearch(rx);
  if (!burst) return false;
  return Tetra_AnalyseReported(rx, variant, *burst, results, app_mutex).analysed;
}

}  // namespace tetra
