// The P25 receiver's state in the shared section: resampler records, the
// power and frequency rings, the measurement filters, symbol timing, the
// symbol rings, the RF results, the BER state and the constellation of the
// modulation analysis. Written by the signal service's receive entry and read
// by the front end's queries, both under "Local\Rx_data_mutex". Plain data
// only, so that it can sit in the shared section.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "options/common/ber.h"
#include "options/common/dsp_polyphase.h"
#include "options/common/measurements.h"

namespace p25 {

// Receive resampler: 208000 -> 62400 pairs/s, interpolate by 3, keep 1 in 10.
inline constexpr std::uint32_t kRxInterpolation = 3;
inline constexpr std::uint32_t kRxDecimation = 10;
inline constexpr std::uint32_t kRxPrototypeTaps = 883;
inline constexpr std::uint32_t kRxTapsPerPhase = opt::Dsp_TapsPerPhase(kRxPrototypeTaps, kRxInterpolation);
static_assert(kRxTapsPerPhase == 295);

inline constexpr double kRxSampleRate = 62400.0;
inline constexpr double kSymbolRate = 4800.0;
inline constexpr std::uint32_t kSamplesPerSymbol = 13;

// Power and frequency rings: 15-bit indexes.
inline constexpr std::uint32_t kRingSize = 32768;
inline constexpr std::uint32_t kRingMask = kRingSize - 1;
// Symbol rings: 13-bit indexes.
inline constexpr std::uint32_t kSymbolRingSize = 8192;
inline constexpr std::uint32_t kSymbolRingMask = kSymbolRingSize - 1;
// Results renew every 12480 resampled samples (0.2 s).
inline constexpr std::uint32_t kMeasurePeriod = 12480;
// Most symbols decided in one block.
inline constexpr std::uint32_t kMaxBlockSymbols = 120;
// Constellation points kept of the last block.
inline constexpr std::uint32_t kConstellationSize = 2048;
// Frame sync: 24 symbols (the 48-bit sync 5575F5FF77FF).
inline constexpr std::uint32_t kSyncSymbols = 24;
inline constexpr std::array<std::int8_t, kSyncSymbols> kSyncReference = {
    3, 3, 3, 3, 3, -3, 3, 3, -3, -3, 3, 3, -3, -3, -3, -3, 3, -3, 3, -3, -3, -3, -3, -3};

// Library flag word bits.
inline constexpr std::uint32_t kFlagTrunkMode = 1u << 0;
inline constexpr std::uint32_t kFlagControlSlicing = 1u << 1;  // trunk mode outside a voice call
inline constexpr std::uint32_t kFlagVoiceCall = 1u << 2;
inline constexpr std::uint32_t kFlagBerOn = 1u << 4;

// The flag word sits in the shared section, where both processes' threads
// change single bits of it: every change is one atomic bit operation, so
// that no other bit's change is lost, and every read one atomic load.
inline std::uint32_t Flags_Load(const std::uint32_t& word) {
  return std::atomic_ref<const std::uint32_t>(word).load();
}
inline void Flags_Set(std::uint32_t& word, std::uint32_t bits) { std::atomic_ref<std::uint32_t>(word).fetch_or(bits); }
inline void Flags_Clear(std::uint32_t& word, std::uint32_t bits) {
  std::atomic_ref<std::uint32_t>(word).fetch_and(~bits);
}

// The BER reference file whose pattern counts only 2688 bits a repetition.
inline constexpr int kSparseBerFile = 7;
inline constexpr std::uint32_t kSparseBerCountedBits = 2688;

using RxResamplerStore = opt::Dsp_PolyphaseStore<kRxInterpolation, kRxTapsPerPhase>;

// Symbol-rate error measurement.
struct SymbolRateState {
  double symbols;     // symbols counted
  double elapsed;     // resampled samples elapsed over them
  double last_slice;  // slicing position at the last block
  std::uint8_t rearm; // next fit restarts the count
  float result;       // rate error x 1000 (mHz)
};

struct P25RxShared {
  RxResamplerStore resample_i;
  RxResamplerStore resample_q;

  float power[kRingSize];       // I^2 + Q^2 per resampled sample
  double frequency[kRingSize];  // instantaneous frequency, Hz; averaged over a symbol behind A
  std::uint32_t write_index;    // W
  std::uint32_t power_read;     // power samples already reported by Opt_QueryPower
  std::uint32_t average_index;  // A, 13 behind W at reset

  opt::Rx_OffsetFilterState offset;  // carrier-offset low-pass and its track

  double peak_state[4];  // peak-deviation low-pass, transposed direct form II
  double peak_max;
  double peak_min;
  std::uint32_t peak_count;

  double power_sum;
  std::uint32_t power_countdown;

  std::int32_t timing_countdown;  // samples to the next symbol-timing fit
  double eye_reference;           // E, ring samples
  double slice_position;          // P, ring samples
  std::uint32_t sync_index;       // S: start of the sync correlation window
  std::uint32_t sync_decision;    // S - 1: next sample the sync slicer takes

  float symbol_values[kSymbolRingSize];       // decision values, Hz
  std::int8_t symbols[kSymbolRingSize];       // +1, +3, -1, -3
  std::uint32_t symbol_write;
  std::uint32_t symbol_read;  // read by Opt_QueryDistribution

  SymbolRateState rate;
  opt::RFMeasurements rf;
  double modulation_figure;  // CQPSK modulation error, percent

  double sync_reference_hz[kSyncSymbols];  // sync symbols x 600 Hz

  std::int32_t monitor_mode;
  double eye_delivered;  // E at the last eye-trace delivery

  double constellation_i[kConstellationSize];
  double constellation_q[kConstellationSize];
  std::uint32_t constellation_phase;  // chosen sample phase, 0..12
  std::uint32_t constellation_new;    // resampled samples of the last block, cleared when read

  opt::Ber_State ber;
};
static_assert(std::is_trivially_copyable_v<P25RxShared>);

}  // namespace p25
