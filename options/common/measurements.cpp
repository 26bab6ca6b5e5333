#include "options/common/measurements.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace opt {

namespace {

// Carrier-offset low-pass: b0..b4 feed-forward, a1..a4 feedback (a0 = 1).
constexpr double kOffsetB[5] = {0.009982442302554009, -0.039928692482884776,
                                0.059892500376311573, -0.03992869248288477,
                                0.009982442302554007};
constexpr double kOffsetA[4] = {-3.996429333341406, 5.989298590449402, -3.989309164087985,
                                0.9964399069958192};

double OffsetFilterStep(Rx_OffsetFilterState& st, double h) {
  const double y = kOffsetB[0] * h + st.s[0];
  st.s[0] = st.s[1] + kOffsetB[1] * h - kOffsetA[0] * y;
  st.s[1] = st.s[2] + kOffsetB[2] * h - kOffsetA[1] * y;
  st.s[2] = st.s[3] + kOffsetB[3] * h - kOffsetA[2] * y;
  st.s[3] = kOffsetB[4] * h - kOffsetA[3] * y;
  return y;
}

std::int16_t ScaleToInt16(double x) {
  const double v = std::round(x * kTxFullScale);
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int16_t>::min();
  constexpr double hi = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(std::clamp(v, lo, hi));
}

}  // namespace

std::optional<LineFit> FitLine(const double* x, const double* y, std::size_t n) {
  const auto points = static_cast<double>(n);
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sx += x[k];
    sy += y[k];
    sxx += x[k] * x[k];
    sxy += x[k] * y[k];
  }
  const double d = points * sxx - sx * sx;
  if (d == 0.0 || !std::isfinite(d)) return std::nullopt;
  LineFit fit;
  fit.slope = (points * sxy - sx * sy) / d;
  fit.intercept = (sy * sxx - sx * sxy) / d;
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double r = y[k] - (fit.slope * x[k] + fit.intercept);
    sum += r * r;
  }
  fit.rms = std::sqrt(sum / points);
  return fit;
}

int Dsp_LineFit(const double* x, const double* y, double* slope, double* intercept, double* rms) {
  if (x == nullptr || y == nullptr) return -1;
  const std::optional<LineFit> fit = FitLine(x, y, kLineFitPoints);
  if (!fit) return -1;
  if (slope != nullptr) *slope = fit->slope;
  if (intercept != nullptr) *intercept = fit->intercept;
  if (rms != nullptr) *rms = fit->rms;
  return 0;
}

double Rx_OffsetFilter(Rx_OffsetFilterState& state, const double* ring, std::uint32_t ring_size,
                       std::uint32_t end, std::uint32_t count) {
  if (ring == nullptr || ring_size == 0 || count == 0) return state.track_hz;
  count = std::min(count, ring_size);
  end %= ring_size;
  std::uint32_t index = (end + ring_size - count) % ring_size;
  double y = state.track_hz;
  for (std::uint32_t t = 0; t < count; ++t) {
    y = OffsetFilterStep(state, ring[index]);
    index = index + 1 == ring_size ? 0 : index + 1;
  }
  state.track_hz = y;
  return y;
}

std::uint32_t Bits_FromSymbols(const std::int8_t* symbols, std::uint32_t nSymbols,
                               std::uint8_t* bits, std::uint32_t nBits) {
  if (symbols == nullptr || bits == nullptr) return 0;
  const std::uint32_t n = std::min(nSymbols, nBits / 2);
  for (std::uint32_t k = 0; k < n; ++k) {
    bits[2 * k] = Fsk_SignBit(symbols[k]);
    bits[2 * k + 1] = Fsk_MagnitudeBit(symbols[k]);
  }
  return 2 * n;
}

std::uint32_t Tx_ToInt16(IqPair* out, const double* i, const double* q, std::uint32_t n) {
  if (out == nullptr || i == nullptr || q == nullptr) return 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    out[k].I = ScaleToInt16(i[k]);
    out[k].Q = ScaleToInt16(q[k]);
  }
  return n;
}

}  // namespace opt
