// What the 4FSK path's receive, result and transmit sources share:
// this process's state and the filter tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "options/common/dsp_polyphase.h"
#include "options/common/measurements.h"
#include "options/common/option_frame.h"
#include "options/fsk4/fsk4.h"

namespace fsk4 {

// Receive resampler: 208000 -> 62400 pairs/s.
inline constexpr std::uint32_t kRxInterpolation = 3;
inline constexpr std::uint32_t kRxDecimation = 10;
inline constexpr std::uint32_t kRxPrototypeTaps = 883;
inline constexpr std::uint32_t kRxTapsPerPhase = opt::Dsp_TapsPerPhase(kRxPrototypeTaps, 3);
// Power and peak-deviation windows, in samples at the processing rate.
inline constexpr std::uint32_t kPowerWindow = 12480;
inline constexpr std::uint32_t kPeakWindow = 12481;
// Timing measurement window: 72 symbols and the measurement's distance from
// the newest filtered sample.
inline constexpr std::uint32_t kTimingBack = 951;
inline constexpr std::uint32_t kTimingInterval = 12474;
// The timed slicer stays this many samples behind the filter, and emits at
// most this many symbols a block.
inline constexpr std::uint32_t kSlicerLag = 6;
inline constexpr std::uint32_t kMaxSymbolsPerBlock = 120;
// Transmit shaping: 11 taps a phase.
inline constexpr std::uint32_t kShapingTapsPerPhase = 11;
inline constexpr std::uint32_t kTxRate = 48000;
// Symbols of one full transmit block at the shortest symbol (10 pairs).
inline constexpr std::uint32_t kMaxTxSymbols = iq_stream::kTxBlockPairs / 10;

using RxResampler = opt::Dsp_PolyphaseStore<kRxInterpolation, kRxTapsPerPhase>;
using Shaper10 = opt::Dsp_PolyphaseStore<10, kShapingTapsPerPhase>;
using Shaper20 = opt::Dsp_PolyphaseStore<20, kShapingTapsPerPhase>;

// Transmit work buffers, made at the first transmit fetch.
struct TxBuffers {
  double shaping_in[kMaxTxSymbols];
  double modulating[iq_stream::kTxBlockPairs];
  double i[iq_stream::kTxBlockPairs];
  double q[iq_stream::kTxBlockPairs];
  Shaper10 shape10;      // NXDN 9600 bit/s
  Shaper20 shape20[2];   // NXDN 4800 bit/s / dPMR by filter choice
  double phase;          // FM modulator phase, radians
};

// Control-channel slicer (NXDN); no reset touches it.
struct SyncedSlicer {
  std::int8_t countdown = 13;
  double average_error = 800.0;
  double correlation[3] = {0.0, 0.0, 0.0};  // [0] newest
  double mean = 0.0;
  double template_deviation = 0.0;
  double offset = 0.0;
};

struct Fsk4Local {
  RxResampler rx_i;
  RxResampler rx_q;
  std::uint32_t decimation_phase = 0;  // resampler outputs to drop before the next kept one (halved rates)
  double power_accumulator = 0.0;
  std::uint32_t power_countdown = kPowerWindow;
  double last_phase = 0.0;
  double peak_filter[4] = {0.0, 0.0, 0.0, 0.0};
  opt::Rx_OffsetFilterState offset_filter{};
  // The symbol filter's runs, by filter choice (dPMR has two): their delay
  // lines hold the raw samples the ring's in-place outputs overwrote.
  opt::Dsp_PolyphaseStore<1, kSymbolFilterTaps> symbol_filter[2];
  double filtered[iq_stream::kRxBlockPairs];
  double work_i[iq_stream::kRxBlockPairs];
  double work_q[iq_stream::kRxBlockPairs];
  double push[iq_stream::kRxBlockPairs];
  std::int8_t block_decisions[iq_stream::kRxBlockPairs];
  float block_values[iq_stream::kRxBlockPairs];
  std::uint8_t block_bits[2 * iq_stream::kRxBlockPairs];
  bool rx_bound = false;
  opt::ExtWriteDemodDataFn push_demod = nullptr;
  SyncedSlicer synced;
  // The timed slicer did not run in the last block (control channel).
  bool timed_skipped = false;

  bool tx_bound = false;
  opt::ExtWriteModDataFn push_mod = nullptr;
  std::unique_ptr<TxBuffers> tx;
};

// ---- Filter tables ----------------------------------------------------------

// Receive resampler prototype: 883 taps at 624000 samples/s summing to about
// 1, so the resampled signal keeps a third of the input amplitude.
const std::array<double, kRxPrototypeTaps>& RxPrototype();
// Symbol filter at 13 samples a symbol: 254 taps, the first and last 0, unit
// sum. NXDN's table, and dPMR's two by filter choice.
const std::array<double, kSymbolFilterTaps>& SymbolFilter(Fsk4Variant variant, int choice);
// Transmit shaping prototypes, unit sum: 110 taps (interpolation 10) and 220
// taps (interpolation 20; dPMR has two by filter choice).
const std::array<double, 110>& ShapingPrototype10();
const std::array<double, 220>& ShapingPrototype20(Fsk4Variant variant, int choice);

// ---- Helpers shared by the sources ------------------------------------------

inline std::uint32_t RingSize(const Fsk4Shared& sh) {
  return sh.variant == Fsk4Variant::kDpmr ? kDpmrDemodRingSize : kNxdnDemodRingSize;
}
inline std::uint32_t RingMask(const Fsk4Shared& sh) { return RingSize(sh) - 1; }
// Unit deviation h: NXDN 800 Hz at 9600 bit/s, 350 Hz at 4800 bit/s; dPMR
// the configured one.
double UnitDeviation(const Fsk4Shared& sh);
// Decision from a symbol value: thresholds -2h, 0, +2h.
inline std::int8_t Decide(double v, double h) {
  if (v < -2.0 * h) return -3;
  if (v < 0.0) return -1;
  if (v > 2.0 * h) return 3;
  return 1;
}
// A complete path; an inert library hands over an empty one.
inline bool Usable(const Fsk4Path& p) {
  return p.sh != nullptr && p.local != nullptr && p.rx_mutex != nullptr &&
         p.rxtx_mutex != nullptr && p.frame != nullptr;
}
inline std::int32_t TrunkState(const Fsk4Path& p) {
  return p.frame->trunk.state != nullptr ? p.frame->trunk.state() : kTrunkOff;
}

// Receiver reset: this process's part, then the shared part.
void Rx_ResetLocal(Fsk4Local& local, Fsk4Variant variant);
void Rx_ResetShared(const Fsk4Path& p);

// The 936-point eye trace from the ring, half a sample after the optimum
// phase of the last timing measurement, minus the carrier offset.
void Rx_EyeTrace(const Fsk4Shared& sh, double* trace);

// Steps of one receive block, in the order the chain runs them.
double Rx_SymbolTiming(Fsk4Shared& sh);
double Rx_TimingWindow(Fsk4Shared& sh, std::uint32_t n, bool* ran);
std::uint32_t Rx_SliceTimed(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n, double d);
std::uint32_t Rx_SliceSynced(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n);
double Rx_FswCorrelation(const Fsk4Shared& sh, std::uint32_t pos, double* mean);
void Rx_SymbolRateError(Fsk4Shared& sh, std::uint32_t m, bool measured);
// dPMR's timing window and slicer.
struct DpmrTiming {
  bool measured;
  std::int32_t value;  // the measurement's phase for the slicer
  std::uint32_t skip_before;
  std::uint32_t gathered_before;
};
std::int32_t Rx_SymbolTimingDpmr(Fsk4Shared& sh);
DpmrTiming Rx_TimingWindowDpmr(Fsk4Shared& sh, std::uint32_t n);
std::uint32_t Rx_SliceDpmr(Fsk4Shared& sh, Fsk4Local& local, std::uint32_t n, const DpmrTiming& t);

// Voice loop: fraction of the capture length that x symbols fill, at most 1.
double VoiceLoop_Fraction(const Fsk4Shared& sh, std::uint32_t x);
// Capture length: seconds x symbol rate, held to the pattern store.
std::uint32_t VoiceLoop_Capacity(const Fsk4Shared& sh);
// Receive chain's capture step after a block of m decisions.
void VoiceLoop_Progress(Fsk4Shared& sh, std::uint32_t m);

}  // namespace fsk4
