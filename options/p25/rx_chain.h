// The P25 receive chain: 208000 pairs/s resampled to 62400 (13 samples a
// symbol), FM-demodulated into the frequency ring, measured (power, peak
// deviation, deviation, carrier offset, FSK error, symbol-rate error),
// sliced into 4FSK symbols and bits, and handed on to the BER, the frame
// decoder and the symbol rings.
//
// The steps work on the shared receiver record and on this process's work
// buffers, both passed in, so that tests can run them on their own records.
#pragma once

#include <cstdint>

#include "options/common/option_status.h"
#include "options/p25/rx_state.h"
#include "streaming/iq_stream.h"

namespace p25 {

// The sync slicer's state: it belongs to the process and survives a reset.
struct SyncSlicerState {
  double correlation_prev = 0.0;   // correlation at S - 1
  double correlation_prev2 = 0.0;  // correlation at S - 2
  double offset_hz = 0.0;          // offset in use
  double decision_error = 600.0;   // running decision error; above 200 means searching
  int countdown = 13;              // samples to the next symbol instant
  double lock_error = 0.0;         // decision error measured at S - 1
  double lock_offset_hz = 0.0;     // offset measured at S - 1
};

// This process's work buffers of the receive entry: allocated once, with the
// process.
// Most resampled pairs of one block: 5120 pairs by 3/10, rounded up.
inline constexpr std::uint32_t kMaxResampledPairs = (opt::kRxBlockPairs * kRxInterpolation + kRxDecimation - 1) /
                                                    kRxDecimation;

struct RxBlockWork {
  double i[opt::kRxBlockPairs];  // the block as doubles, resampled in place
  double q[opt::kRxBlockPairs];
  float values[kMaxBlockSymbols];  // decision values, Hz
  std::int8_t symbols[kMaxBlockSymbols];
  std::uint8_t bits[2 * kMaxBlockSymbols];  // one bit a byte
  double previous_phase = 0.0;
  SyncSlicerState sync;
  // The resampled block as (I, Q) pairs and their phases, for the
  // discriminator's one vector run (a block resamples to at most 1537).
  double iq[2 * kMaxResampledPairs];
  double phases[kMaxResampledPairs];
};

// The sync symbols and their deviations: filled at attach in both processes.
void Rx_FillSyncReference(P25RxShared& rx);

// The shared receiver state as a receiver reset leaves it: resamplers set up,
// rings, filters, results and symbol rings cleared, indexes at their start,
// BER switched off. The BER reference is kept.
void Rx_ResetState(P25RxShared& rx);

// Converts the block to doubles and resamples it by 3/10 in place; returns
// the resampled count n.
std::uint32_t Rx_ResampleBlock(P25RxShared& rx, RxBlockWork& work, const IqPair* samples,
                               std::uint32_t count);

// Per resampled sample; every 12480 samples power = 10 log10(mean of I^2 + Q^2).
void Rx_MeasurePower(P25RxShared& rx, const double* i, const double* q, std::uint32_t n);
// Power ring and instantaneous frequency (Hz) into the rings; W moves on.
void Rx_Demodulate(P25RxShared& rx, RxBlockWork& work, std::uint32_t n);
// Low-passed frequency extremes; peaks renew every 12481 samples.
void Rx_PeakDeviation(P25RxShared& rx, std::uint32_t n);
// ring[A] = mean of ring[A .. A+12] for the n new samples.
void Rx_SymbolAverage(P25RxShared& rx, std::uint32_t n);

struct TimingTick {
  bool ran;
  double correction;  // samples, -6.5 .. 6.5
};
// Runs the symbol-timing fit once every 12480 samples.
TimingTick Rx_TimingTick(P25RxShared& rx, std::uint32_t n);
// Symbol timing and the line fit of frequency against the ideal symbols:
// eye reference E, carrier offset, deviation, FSK error. Returns the timing
// correction in samples. x is the carrier-offset track.
double Rx_SymbolTiming(P25RxShared& rx, double x);

// Symbol decision of a slicer value (Hz): < -1200 is -3, < 0 is -1, > 1200
// is +3, anything else +1.
std::int8_t Rx_Slice(double value_hz);

// Slices at the fitted symbol timing; returns the symbols decided (at most 120).
std::uint32_t Rx_SliceByTiming(P25RxShared& rx, RxBlockWork& work, std::uint32_t n,
                               double correction);
// Slices by the frame sync (control channel); returns the symbols decided.
std::uint32_t Rx_SliceBySync(P25RxShared& rx, RxBlockWork& work, std::uint32_t n);
// Pearson correlation of the 24 samples at start, start + 13, ... with the
// sync symbols; their mean through mean_hz.
double Rx_SyncCorrelate(const P25RxShared& rx, std::uint32_t start, double* mean_hz);

void Rx_SymbolRateError(P25RxShared& rx, std::uint32_t k, bool fit_ran);
// Appends the block's decisions to the symbol rings.
void Rx_AppendSymbols(P25RxShared& rx, const RxBlockWork& work, std::uint32_t k);

// Receives the block's bits (one a byte) after the BER: the frame decoder.
using RxBitSink = void (*)(const std::uint8_t* bits, std::uint32_t n);

// Steps of one resampled block, from the power measurement to the symbol
// rings; the block's bits go to `frames` (when not null) before the symbols
// join the rings. Returns the bits in work.bits (two per symbol).
std::uint32_t Rx_ProcessBlock(P25RxShared& rx, RxBlockWork& work, std::uint32_t flags,
                              std::uint32_t n, RxBitSink frames = nullptr);

// Library glue over the shared section and this process's state.
void P25_RxReset();
int P25_RxWrite(const IqPair* samples, std::uint32_t count);

}  // namespace p25
