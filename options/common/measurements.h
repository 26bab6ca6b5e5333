// Measurement pieces the 4FSK option libraries share: the RF result record,
// the least-squares line fit, the carrier-offset low-pass, the 4FSK symbol to
// bit-pair mapping and the scaling of transmit I/Q into IqPair values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "streaming/iq_stream.h"

namespace opt {

// The six RF results, in this order. Deviation is not-a-number and FSK error
// 100 when the last fit failed.
struct RFMeasurements {
  double power_db;
  double deviation_hz;
  double peak_positive_khz;
  double peak_negative_khz;  // a negative number
  double carrier_offset_hz;
  double fsk_error_percent;  // at most 100
};
static_assert(sizeof(RFMeasurements) == 6 * sizeof(double));
static_assert(std::is_trivially_copyable_v<RFMeasurements>);

// 4FSK: a symbol is +1, +3, -1 or -3; its nominal deviation is s x 600 Hz.
inline constexpr double kFskSymbolDeviationHz = 600.0;

// As two bits the sign comes first (1 for negative) and the magnitude second
// (1 for 3): +1 = 00, +3 = 01, -1 = 10, -3 = 11.
constexpr std::uint8_t Fsk_SignBit(std::int8_t symbol) { return symbol < 0 ? 1 : 0; }
constexpr std::uint8_t Fsk_MagnitudeBit(std::int8_t symbol) {
  return (symbol >= 2 || symbol <= -2) ? 1 : 0;
}

// Least-squares line y = slope x + intercept with its root-mean-square
// residual.
struct LineFit {
  double slope;
  double intercept;
  double rms;
};

// Fits the line over x[0..n-1], y[0..n-1]; nullopt when there is no line
// (n Sxx - Sx^2 is 0, all x equal, or not finite).
std::optional<LineFit> FitLine(const double* x, const double* y, std::size_t n);

// The front ends' fit runs over exactly this many points.
inline constexpr unsigned kLineFitPoints = 72;

// Fits the line over x[0..71], y[0..71]. Each output pointer may be null.
// Returns -1 with no output written when x or y is null or all x are equal
// (72 Sxx - Sx^2 is 0); otherwise 0, with rms the root-mean-square residual.
int Dsp_LineFit(const double* x, const double* y, double* slope, double* intercept, double* rms);

// State of the fourth-order carrier-offset low-pass (transposed direct form
// II), kept across blocks, and its last output.
struct Rx_OffsetFilterState {
  double s[4];
  double track_hz;  // carrier-offset track: the last output
};
static_assert(std::is_trivially_copyable_v<Rx_OffsetFilterState>);

// Runs the low-pass over the `count` newest entries of a ring of averaged
// demodulated frequency (Hz): the entries before index `end`, oldest first,
// wrapping at ring_size. Returns the last output, which also becomes the
// state's track; with nothing to filter the track is returned unchanged. A
// count above ring_size is cut to it.
double Rx_OffsetFilter(Rx_OffsetFilterState& state, const double* ring, std::uint32_t ring_size,
                       std::uint32_t end, std::uint32_t count);

// Writes two bits (sign, then magnitude; one bit a byte) for each of the
// first min(nSymbols, nBits / 2) symbols into bits, in symbol order. Returns
// the number of bits written.
std::uint32_t Bits_FromSymbols(const std::int8_t* symbols, std::uint32_t nSymbols,
                               std::uint8_t* bits, std::uint32_t nBits);

// Full-scale factor of transmit I/Q: 1.0 becomes 29490.
inline constexpr double kTxFullScale = 29490.3;

// out[k] = (round(i[k] x 29490.3), round(q[k] x 29490.3)), rounding half away
// from zero. A value beyond the 16-bit range saturates and not-a-number gives
// 0. Returns n (0 when a pointer is null).
std::uint32_t Tx_ToInt16(IqPair* out, const double* i, const double* q, std::uint32_t n);

}  // namespace opt
