#include "options/gunwale/receiver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "options/common/fast_phase.h"

namespace gunwale {

namespace {

constexpr int kFilterTaps = 40;
constexpr int kFilterDelay = 20;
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

constexpr std::array<double, kFilterTaps> MakeTaps() {
  std::array<double, kFilterTaps> t{};
  for (int k = 0; k < kFilterTaps; ++k) t[k] = kFilterHalf[k < 20 ? k : kFilterTaps - 1 - k];
  return t;
}
constexpr std::array<double, kFilterTaps> kTaps = MakeTaps();

// Two doubles side by side (I and Q), and each tap held twice to match.
using Pair = double __attribute__((vector_size(16)));
struct TapPairs {
  Pair tap[kFilterTaps / 2];
  const Pair& operator[](int k) const { return tap[k]; }
};
constexpr TapPairs MakeTapPairs() {
  TapPairs t{};
  for (int k = 0; k < kFilterTaps / 2; ++k) t.tap[k] = Pair{kTaps[k], kTaps[k]};
  return t;
}
constexpr TapPairs kTapPairs = MakeTapPairs();

double WrapPi(double d) {
  if (d >= std::numbers::pi) d -= 2.0 * std::numbers::pi;
  if (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
  return d;
}

// The 40-tap filter on I and on Q. Each (I, Q) pair is written twice, at i
// and i + 40, so the newest 40 lie contiguously from i + 1 on (oldest
// first); the taps are symmetric, so their order does not matter and each
// pair of samples mirrored about the centre shares one product. I and Q go
// through the arithmetic side by side.
Complex Filter(RxWork& w, double i, double q) {
  if (w.fir_index < 0 || w.fir_index >= kFilterTaps) w.fir_index = 0;
  const int at = w.fir_index;
  w.fir[2 * at] = w.fir[2 * (at + kFilterTaps)] = i;
  w.fir[2 * at + 1] = w.fir[2 * (at + kFilterTaps) + 1] = q;
  const double* x = w.fir + 2 * (at + 1);
  Pair s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
  auto load = [x](int k) {
    Pair p;
    std::memcpy(&p, x + 2 * k, sizeof p);
    return p;
  };
  for (int k = 0; k < kFilterTaps / 2; k += 2) {
    s0 += kTapPairs[k] * (load(k) + load(kFilterTaps - 1 - k));
    s1 += kTapPairs[k + 1] * (load(k + 1) + load(kFilterTaps - 2 - k));
  }
  w.fir_index = (at + 1) % kFilterTaps;
  const Pair s = s0 + s1;
  return {s[0], s[1]};
}

// The boxcar's sum runs with each new sample; it is summed afresh once per
// turn of the ring so that rounding cannot build up.
Complex BoxcarSum(RxWork& w, Complex z) {
  w.boxcar_index = (w.boxcar_index + 1) % kBoxcar;
  w.boxcar_sum += z - w.boxcar[w.boxcar_index];
  w.boxcar[w.boxcar_index] = z;
  if (w.boxcar_index == 0) {
    w.boxcar_sum = {};
    for (const Complex& b : w.boxcar) w.boxcar_sum += b;
  }
  return w.boxcar_sum;
}

// The discriminator's step from the previous boxcar phase to this one.
void Discriminate(GunwaleRxShared& rx, RxWork& w, std::uint32_t k, double phase) {
  const double d = WrapPi(phase - w.previous_phase);
  w.previous_phase = phase;
  rx.mixed[k] = d * rx.reference[k];
  rx.mixed[k + kRing] = d * rx.reference[k + kRing];
  rx.magnitude[k] = rx.magnitude[k + kRing] = std::fabs(d);
}

void Correlate(GunwaleRxShared& rx, RxWork& w, std::uint32_t c) {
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
  double rms = std::sqrt(w.corr_energy / kWindow);
  if (std::isnan(rms)) rms = 1e30;
  // A silent discriminator (a plain carrier) leaves only the rounding of the
  // running sums, whose ratio is meaningless: it correlates with nothing.
  const Complex corr = rms > kSilentRms ? w.corr_sum / (kWindow * rms) : Complex{};
  rx.corr[c] = corr;
  rx.metric[c] = std::sqrt(std::norm(corr));
}

double WrapRing(double s) {
  while (s < 0.0) s += kRing;
  while (s >= kRing - 0.5) s -= kRing;
  return std::fmod(s, static_cast<double>(kRing));
}

}  // namespace

double Acses_Detect(const GunwaleRxShared& rx, RxWork& w, std::uint64_t p) {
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

void Acses_RxBlock(GunwaleShared& shared, RxWork& w, const IqPair* pairs, std::uint32_t count) {
  GunwaleRxShared& rx = shared.rx;
  ptc::Opt_PowerProfileAccumulate(Gunwale_Power(shared), w.sample_counter, pairs, count);
  // In runs of samples: the filter and the boxcar (which touch only this
  // process's work state) for the whole run, the boxcar phases in one loop
  // that vectorises, then sample by sample the rings, the correlator and
  // the detector, in the order a sample at a time would give.
  constexpr std::uint32_t kRun = 256;
  Complex z[kRun];
  double re[kRun], im[kRun], phase[kRun];
  for (std::uint32_t j0 = 0; j0 < count; j0 += kRun) {
    const std::uint32_t m = std::min(kRun, count - j0);
    for (std::uint32_t j = 0; j < m; ++j) {
      z[j] = Filter(w, pairs[j0 + j].I, pairs[j0 + j].Q);
      const Complex sum = BoxcarSum(w, z[j]);
      re[j] = sum.real();
      im[j] = sum.imag();
    }
    for (std::uint32_t j = 0; j < m; ++j) phase[j] = opt::FastAtan2(im[j], re[j]);
    for (std::uint32_t j = 0; j < m; ++j) {
      const std::uint64_t n = w.sample_counter - kFilterDelay;
      const auto k = static_cast<std::uint32_t>(n & kRingMask);
      rx.filtered[k] = rx.filtered[k + kRing] = z[j];
      Discriminate(rx, w, k, phase[j]);
      if (n > kWindow) Correlate(rx, w, static_cast<std::uint32_t>((n - kWindow) & kRingMask));
      if (n > kDetectorLag) {
        const double S = Acses_Detect(rx, w, n - kDetectorLag);
        if (S >= -0.6) Acses_Demodulate(shared, w, S);
      }
      ++w.sample_counter;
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
