#include "options/p25/rx_queries.h"

#include <algorithm>
#include <cmath>

namespace p25 {
namespace {

constexpr double kDistributionSpanHz = 4800.0;
constexpr double kDistributionLowHz = -2400.0;
constexpr float kDistributionPercent = 0.019290123f;  // 100 / 5184
// Monitor mode: the eye trace starts this far behind W.
constexpr std::uint32_t kMonitorLookBack = 962;

std::uint32_t Wrap(std::int64_t index) { return static_cast<std::uint32_t>(index) & kRingMask; }

}  // namespace

int Rx_QueryDistribution(P25RxShared& rx, float* bins, int* n) {
  if (bins == nullptr || n == nullptr || *n < 0) {
    if (n != nullptr) *n = 0;
    return 255;
  }
  const std::uint32_t added = (rx.symbol_write - rx.symbol_read) & kSymbolRingMask;
  if (*n == 0 || added < kDistributionValues) {
    *n = 0;
    return 1;
  }
  const int count = *n;
  std::fill_n(bins, count, 0.0f);
  std::uint32_t index = rx.symbol_write;
  for (std::uint32_t k = 0; k < kDistributionValues; ++k) {
    index = (index - 1) & kSymbolRingMask;
    const double v = rx.symbol_values[index];
    const double bin = std::floor((v - kDistributionLowHz) * count / kDistributionSpanHz);
    const int b = bin < 0.0 ? 0 : bin >= count ? count - 1 : static_cast<int>(bin);
    bins[b] += 1.0f;
  }
  rx.symbol_read = rx.symbol_write;
  for (int b = 0; b < count; ++b) bins[b] *= kDistributionPercent;
  return 0;
}

int Rx_QueryConstellation(P25RxShared& rx, double* i, double* q, unsigned* n) {
  if (i == nullptr || q == nullptr || n == nullptr) {
    if (n != nullptr) *n = 0;
    return 255;
  }
  const std::uint32_t c = std::min(rx.constellation_new, kConstellationSize);
  if (c == 0) {
    *n = 0;
    return 1;
  }
  const std::uint32_t p = std::min(rx.constellation_phase, c);
  const std::uint32_t m = std::min(*n, c - p);
  std::copy_n(rx.constellation_i + p, m, i);
  std::copy_n(rx.constellation_q + p, m, q);
  rx.constellation_new = 0;
  *n = m;
  return 0;
}

std::uint32_t Rx_PowerPhase(const P25RxShared& rx, std::uint32_t start, std::uint32_t count) {
  std::uint32_t best = kSamplesPerSymbol - 1;
  double best_sum = -1.0;
  for (int p = kSamplesPerSymbol - 1; p >= 0; --p) {
    double sum = 0.0;
    for (std::uint32_t k = 0; k < count; ++k) {
      sum += rx.power[Wrap(static_cast<std::int64_t>(start) + p + kSamplesPerSymbol * k)];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = static_cast<std::uint32_t>(p);
    }
  }
  return best;
}

int Rx_QueryPower(P25RxShared& rx, float* out, int* n) {
  if (out == nullptr || n == nullptr || *n < 0 || *n > kMaxPowerValues) {
    if (n != nullptr) *n = 0;
    return 255;
  }
  const auto count = static_cast<std::uint32_t>(*n);
  const std::uint32_t arrived = (rx.write_index - rx.power_read) & kRingMask;
  if (count == 0 || arrived < kSamplesPerSymbol * count) {
    *n = 0;
    return 1;
  }
  const std::uint32_t start = Wrap(static_cast<std::int64_t>(rx.write_index) - kSamplesPerSymbol * count);
  const std::uint32_t phase = Rx_PowerPhase(rx, start, count);
  for (std::uint32_t k = 0; k < count; ++k) out[k] = rx.power[Wrap(start + phase + kSamplesPerSymbol * k)];
  rx.power_read = rx.write_index;
  return 0;
}

void Rx_EyeTrace(const P25RxShared& rx, double* out) {
  double b;
  if (rx.monitor_mode != 0) {
    const std::uint32_t s = Wrap(static_cast<std::int64_t>(rx.write_index) - kMonitorLookBack);
    b = static_cast<double>(s + Rx_PowerPhase(rx, s, opt::kLineFitPoints));
  } else {
    b = rx.eye_reference - kEyeTraceValues;
  }
  const double shifted = b + 0.5;
  const double whole = std::floor(shifted);
  const double u = shifted - whole;
  const auto i = static_cast<std::int64_t>(whole);
  for (std::uint32_t k = 0; k < kEyeTraceValues; ++k) {
    out[k] = rx.frequency[Wrap(i + k)] * (1.0 - u) + rx.frequency[Wrap(i + k + 1)] * u;
  }
}

bool Rx_ProvideEye(P25RxShared& rx, double* out) {
  const bool moved = rx.eye_reference != rx.eye_delivered;
  if (moved && out != nullptr) {
    Rx_EyeTrace(rx, out);
    rx.eye_delivered = rx.eye_reference;
  }
  return moved;
}

}  // namespace p25
