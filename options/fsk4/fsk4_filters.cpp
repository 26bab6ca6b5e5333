// Filter tables of the 4FSK path, computed once per process.
#include <cmath>
#include <numbers>

#include "options/fsk4/fsk4_internal.h"

namespace fsk4 {
namespace {

// Zeroth-order modified Bessel function of the first kind (Kaiser window).
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Root-raised-cosine impulse response at t symbols, roll-off a.
double RootRaisedCosine(double t, double a) {
  constexpr double pi = std::numbers::pi;
  if (std::abs(t) < 1e-12) return 1.0 - a + 4.0 * a / pi;
  if (std::abs(std::abs(t) - 1.0 / (4.0 * a)) < 1e-9) {
    return a / std::numbers::sqrt2 *
           ((1.0 + 2.0 / pi) * std::sin(pi / (4.0 * a)) + (1.0 - 2.0 / pi) * std::cos(pi / (4.0 * a)));
  }
  const double x = 4.0 * a * t;
  return (std::sin(pi * t * (1.0 - a)) + x * std::cos(pi * t * (1.0 + a))) /
         (pi * t * (1.0 - x * x));
}

template <std::size_t N>
void NormaliseSum(std::array<double, N>& h, double sum_wanted) {
  double sum = 0.0;
  for (double v : h) sum += v;
  for (double& v : h) v *= sum_wanted / sum;
}

// Root-raised-cosine prototype of N taps at `sps` samples a symbol, centred
// between the middle taps, unit sum.
template <std::size_t N>
std::array<double, N> ShapingRrc(double sps, double rolloff) {
  std::array<double, N> h{};
  const double centre = (N - 1) / 2.0;
  for (std::size_t k = 0; k < N; ++k) h[k] = RootRaisedCosine((k - centre) / sps, rolloff);
  NormaliseSum(h, 1.0);
  return h;
}

// Receive symbol filter: root-raised cosine over taps 1 .. 252 centred on
// tap 127, with a light Kaiser taper; taps 0 and 253 are 0.
std::array<double, kSymbolFilterTaps> SymbolRrc(double rolloff) {
  std::array<double, kSymbolFilterTaps> h{};
  constexpr double centre = 127.0;
  constexpr double half = 126.0;
  for (std::uint32_t k = 1; k + 1 < kSymbolFilterTaps; ++k) {
    const double r = (k - centre) / half;
    const double w = BesselI0(3.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(3.0);
    h[k] = w * RootRaisedCosine((k - centre) / kSamplesPerSymbol, rolloff);
  }
  NormaliseSum(h, 1.0);
  return h;
}

// Roll-off of the receive and transmit filters: the standard's 0.2, and a
// wider 0.5 as dPMR's second choice.
constexpr double kRolloff = 0.2;
constexpr double kRolloffWide = 0.5;

}  // namespace

const std::array<double, kRxPrototypeTaps>& RxPrototype() {
  // Kaiser-windowed sinc (beta 8) at 624000 samples/s, cut-off 12500 Hz.
  static const std::array<double, kRxPrototypeTaps> h = [] {
    std::array<double, kRxPrototypeTaps> p{};
    constexpr double fs = 624000.0, fc = 12500.0, beta = 8.0;
    constexpr double centre = (kRxPrototypeTaps - 1) / 2.0;
    for (std::uint32_t k = 0; k < kRxPrototypeTaps; ++k) {
      const double t = k - centre;
      const double x = 2.0 * fc / fs * t;
      const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double r = t / centre;
      p[k] = sinc * BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
    }
    NormaliseSum(p, 1.0);
    return p;
  }();
  return h;
}

const std::array<double, kSymbolFilterTaps>& SymbolFilter(Fsk4Variant variant, int choice) {
  static const std::array<double, kSymbolFilterTaps> normal = SymbolRrc(kRolloff);
  static const std::array<double, kSymbolFilterTaps> wide = SymbolRrc(kRolloffWide);
  return variant == Fsk4Variant::kDpmr && choice != 0 ? wide : normal;
}

const std::array<double, 110>& ShapingPrototype10() {
  static const std::array<double, 110> h = ShapingRrc<110>(10.0, kRolloff);
  return h;
}

const std::array<double, 220>& ShapingPrototype20(Fsk4Variant variant, int choice) {
  static const std::array<double, 220> normal = ShapingRrc<220>(20.0, kRolloff);
  static const std::array<double, 220> wide = ShapingRrc<220>(20.0, kRolloffWide);
  return variant == Fsk4Variant::kDpmr && choice != 0 ? wide : normal;
}

}  // namespace fsk4
