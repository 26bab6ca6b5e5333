// Modulation analysis of CQPSK and LSM signals (pi/4-DQPSK at 4800 symbols/s):
// per block, the strongest sample phase, a carrier and phase loop, the
// constellation normalised, derotated and centred, and an error figure in
// percent smoothed over the last 100 blocks. Runs on every receive block
// whatever the modulation; with C4FM signals the figure has no meaning.
#pragma once

#include <cstdint>

#include "options/p25/rx_state.h"

namespace p25 {

inline constexpr std::uint32_t kCqpskHistory = 100;

// Working state of the analysis; it belongs to the signal service's process.
struct CqpskState {
  double offset_w1 = 0.0;  // carrier-offset smoothing, direct form II
  double offset_w2 = 0.0;
  double phase_frequency = 0.0;  // fp: phase-correction frequency
  double phase_errors[kCqpskHistory] = {};
  std::uint32_t phase_error_next = 0;  // oldest entry, overwritten next
  double figures[kCqpskHistory] = {};
  std::uint32_t figure_next = 0;
  double rotated_i[kConstellationSize] = {};
  double rotated_q[kConstellationSize] = {};
};

// Analyses n resampled samples with the last fitted carrier offset (Hz):
// writes the constellation, the chosen phase and the new-sample count into
// the shared record and returns the smoothed modulation figure (percent).
// A block without a symbol instant (n < 13) or without signal leaves the
// figure history untouched.
double Rx_CqpskAnalyse(CqpskState& st, P25RxShared& rx, const double* i, const double* q,
                       std::uint32_t n, double carrier_offset_hz);

// The strongest of the 13 sample phases over the block's e = n / 13 symbols
// (the first on ties; phase 1 when every sum is 0).
std::uint32_t Rx_CqpskFindPhase(const double* i, const double* q, std::uint32_t n);

}  // namespace p25
