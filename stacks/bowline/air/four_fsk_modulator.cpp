#include "stacks/bowline/air/four_fsk_modulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numbers>

#include "platform/sample_kernels.h"

namespace bowline {
namespace {

// Deviation of dibit d = 2 x first bit + second bit, Hz.
constexpr std::array<std::int32_t, 4> kDeviationOfDibit = {648, 1944, -648, -1944};

}  // namespace

FourFskModulator::FourFskModulator(std::uint16_t oversampling, const float* taps, std::uint32_t tap_count,
                                   std::uint32_t mode)
    : oversampling_(oversampling),
      deviation_length_(static_cast<std::uint32_t>(oversampling) * (kSymbolsPerBurst + 1)),
      taps_per_phase_(oversampling == 0 ? 0 : tap_count / oversampling),
      sample_period_(1.0f / (static_cast<float>(oversampling) * static_cast<float>(kSymbolRate))),
      mode_(mode >= 2 ? kSelfContained : mode) {
  taps_.reset(new (std::nothrow) float[tap_count]());
  symbols_.reset(new (std::nothrow) std::int32_t[symbol_length_]());
  deviation_.reset(new (std::nothrow) float[deviation_length_]());
  delay_.reset(new (std::nothrow) float[taps_per_phase_ + 1]());
  turn_.reset(new (std::nothrow) double[2 * std::size_t{deviation_length_}]());
  phase_sums_.reset(new (std::nothrow) float[oversampling]());
  if (!taps_ || !symbols_ || !deviation_ || !delay_ || !turn_ || !phase_sums_) return;
  if (taps == nullptr || taps_per_phase_ == 0) return;
  std::copy(taps, taps + tap_count, taps_.get());
  valid_ = true;
}

void FourFskModulator::ResetState() {
  if (deviation_) std::fill(deviation_.get(), deviation_.get() + deviation_length_, 0.0f);
  if (delay_) std::fill(delay_.get(), delay_.get() + taps_per_phase_, 0.0f);
  phasor_i_ = 1.0;
  phasor_q_ = 0.0;
}

void FourFskModulator::MapSymbols(const std::uint8_t* bits) {
  const std::uint32_t n = std::min(bits_per_burst_, kBitsPerBurst) / 2;
  std::fill(symbols_.get(), symbols_.get() + symbol_length_, 0);
  for (std::uint32_t s = 0; s < n; ++s) {
    const unsigned dibit = ((bits[2 * s] & 1u) << 1) | (bits[2 * s + 1] & 1u);
    symbols_[s] = kDeviationOfDibit[dibit];
  }
}

// Polyphase interpolation of the symbol deviations by the shaping taps. The
// phases of one symbol are summed side by side in the platform's lanes: the
// L phases are the lanes, the delay line the weights and the taps, read
// every L, the window (tap t of every phase, then tap t + 1), each phase's
// sum in the taps' order as one phase alone would form it.
void FourFskModulator::Interpolate() {
  const std::uint32_t n_symbols = std::min(bits_per_burst_, kBitsPerBurst) / 2;
  const std::uint32_t l = oversampling_;
  const std::uint32_t p = taps_per_phase_;
  const std::uint32_t half = p / 2;
  const bool self_contained = mode_ == kSelfContained;
  const std::uint32_t steps = self_contained ? n_symbols + half : n_symbols;
  float* delay = delay_.get();
  const float* h = taps_.get();
  std::fill(deviation_.get(), deviation_.get() + deviation_length_, 0.0f);
  float* acc = phase_sums_.get();
  for (std::uint32_t j = 0; j < steps; ++j) {
    if (self_contained && j < half) {
      // Priming: the burst's first symbols take the places ahead of the
      // centre; the older places still hold the previous burst's tail.
      delay[half - j] = static_cast<float>(symbols_[j]);
      continue;
    }
    delay[0] = static_cast<float>(j < n_symbols ? symbols_[j] : symbols_[j - n_symbols]);
    const std::uint32_t n = self_contained ? j - half : j;
    float* out = deviation_.get() + n * l;
    plat::FirLanes(delay, p, l, h, acc, l);
    for (std::uint32_t k = 0; k < l; ++k) out[k] += acc[k];
    std::copy_backward(delay, delay + p - 1, delay + p);
  }
}

namespace {

// Cosine and sine of a phase step |x| <= 1 rad by their Taylor series to
// x^16 and x^17 (the first term left out is below 1.6e-16, under the
// double's rounding), in Horner's form: no library call and no branch, so
// the steps of a burst are formed side by side.
inline void CosSinSmall(double x, double& c, double& s) {
  const double z = x * x;
  c = 1.0 + z * (-1.0 / 2 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320 + z * (-1.0 / 3628800 +
      z * (1.0 / 479001600 + z * (-1.0 / 87178291200 + z * (1.0 / 20922789888000))))))));
  s = x * (1.0 + z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040 + z * (1.0 / 362880 + z * (-1.0 / 39916800 +
      z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 + z * (1.0 / 355687428096000)))))))));
}

}  // namespace

// The shaped deviation integrated into the phasor: each sample turns it by
// the sample's phase step. The steps' cosines and sines are formed first, a
// burst at a time; a burst with a step beyond a radian (a deviation above
// 7.6 kHz at 48000/s, which the shaping never gives) takes the library's.
void FourFskModulator::FrequencyModulate(stk::ComplexSample* out) {
  const std::uint32_t count = static_cast<std::uint32_t>(oversampling_) * kSymbolsPerBurst;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  const float* __restrict deviation = deviation_.get();
  double* __restrict cosines = turn_.get();
  double* __restrict sines = cosines + count;
  const float period = sample_period_;
  float largest = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(deviation[i]));
  const bool small = static_cast<double>(largest * period) * kTwoPi <= 1.0;
  if (small) {
    for (std::uint32_t i = 0; i < count; ++i) {
      CosSinSmall(static_cast<double>(deviation[i] * period) * kTwoPi, cosines[i], sines[i]);
    }
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      const double step = static_cast<double>(deviation[i] * period) * kTwoPi;
      cosines[i] = std::cos(step);
      sines[i] = std::sin(step);
    }
  }
  double pi = phasor_i_, pq = phasor_q_;
  for (std::uint32_t i = 0; i < count; ++i) {
    const double c = cosines[i], s = sines[i];
    const double ni = pi * c - pq * s;
    const double nq = pq * c + pi * s;
    pi = ni;
    pq = nq;
    out[i] = {static_cast<float>(ni), static_cast<float>(nq)};
  }
  phasor_i_ = pi;
  phasor_q_ = pq;
}

std::uint32_t FourFskModulator::ModulateBurst(const std::uint8_t* bits, stk::ComplexSample* out,
                                              std::uint32_t capacity) {
  const std::uint32_t count = static_cast<std::uint32_t>(oversampling_) * kSymbolsPerBurst;
  if (!valid_ || bits == nullptr || out == nullptr || capacity < count) return 0;
  MapSymbols(bits);
  Interpolate();
  FrequencyModulate(out);
  return count;
}

}  // namespace bowline
