// Burst analysis of the TETRA receiver: origin offset by a circle fit,
// carrier frequency error, phase-offset removal, pi/4-DQPSK EVM, burst power,
// and the snapshots and averaging rings the front end's queries read.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "options/tetra/tetra_frame.h"
#include "options/tetra/tetra_variant.h"

namespace tetra {

// Symbols per second, and Hz per radian of phase drift per symbol.
inline constexpr double kSymbolRate = 18000.0;
inline constexpr double kHzPerRadPerSymbol = 2864.788975654116;  // 18000 / 2 pi
inline constexpr std::uint32_t kSpectrumSize = 1024;
inline constexpr std::uint32_t kMaxSpectrumValues = 600;

// Ring operations. Push: stored at index, index advances modulo 250, count
// grows to 250. Average: mean of the newest min(depth, count) values, NaN
// when empty. Reset: emptied with the given depth.
void Tetra_RingReset(TetraAvgRing& r, std::uint32_t depth);
void Tetra_RingPush(TetraAvgRing& r, double value);
double Dsp_RingAverage(const TetraAvgRing& r);

// All result rings emptied with `depth` (the frequency ring with depth 1).
void Tetra_ResetRings(TetraResultSection& results, std::uint32_t depth);

struct CircleFit {
  double cx = 0.0;
  double cy = 0.0;
  double r = 0.0;
};
// Least-squares (Kasa) circle through the points; r is the mean distance of
// the points from the centre. Points that fix no circle (fewer than three,
// all on one spot or one line) give the centroid as centre.
CircleFit Dsp_CircleFit(std::span<const std::complex<double>> points);

// Mean phase drift per symbol (rad) of symbol-spaced samples of a
// pi/4-DQPSK signal: each step's distance from the nearest odd multiple of
// pi/4, averaged over `symbols` (the analysed symbol count).
double Tetra_Drift(std::span<const std::complex<double>> symbols, std::uint32_t symbol_count);

struct EvmResult {
  double rms = 0.0;   // %
  double peak = 0.0;  // %
  double u = 0.0;     // normalising magnitude
  std::complex<double> origin;  // mean error vector
};
// EVM of symbol samples against the 8 points of the constellation.
EvmResult Tetra_MeasureEvm(std::span<const std::complex<double>> symbols);

struct BurstResult {
  double freq_error = 0.0;     // Hz: the transmitter's offset, NCO correction plus residual
  double residual_hz = 0.0;    // Hz left after the receiver's NCO
  double origin = 0.0;      // ratio
  double power_db = 0.0;
  double evm_rms = 0.0;
  double evm_peak = 0.0;
  double legacy_power = 0.0;  // linear, legacy builds only
  bool analysed = false;
};

// Analyses the burst window (kWindowSize samples, sync position `sync`) of
// `variant`, taken with the receiver's NCO at `nco_hz` throughout, and
// records the results in the shared results under the caller's application
// mutex: rings, power profile, constellation. Returns what it measured
// (analysed false when the sync position leaves too little room).
BurstResult Tetra_AnalyseBurst(const TetraVariant& variant, const double* win_i, const double* win_q,
                               std::uint32_t sync, double nco_hz, TetraResultSection& results);

// The 4-term Blackman-Harris window of n points, scaled to sum to n.
void Tetra_BlackmanHarris(std::span<double> window);

// In-place FFT of 1024 points (forward, e^(-j 2 pi n k / N)) on the
// platform transform.
void Dsp_FftRadix2(std::span<std::complex<double>, kSpectrumSize> x);

// The modulation spectrum of `samples` (the burst): windowed, zero-padded to
// 1024, power over n^2, halves swapped, then the `out.size()` middle values in
// dB relative to `reference_power`.
void Tetra_ModulationSpectrum(std::span<const std::complex<double>> samples, double reference_power,
                              std::span<double> out);

}  // namespace tetra
