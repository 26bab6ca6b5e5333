// The DMR receiver's state: the shared rings and results (in the library's
// shared section, under "Local\Rx_data_mutex") and the receive thread's own
// filter memories.
#pragma once

#include <cstdint>
#include <type_traits>

#include "options/bollard/dmr_codes.h"

namespace bollard {

inline constexpr unsigned kRxRingSize = 32768;  // complex, frequency and decimated rings
inline constexpr unsigned kRxRingMask = kRxRingSize - 1;
inline constexpr unsigned kSymbolRingSize = 8192;
inline constexpr unsigned kSymbolRingMask = kSymbolRingSize - 1;
inline constexpr unsigned kChannelTaps = 64;
inline constexpr unsigned kDecimationTaps = 435;
inline constexpr unsigned kDecimation = 5;
inline constexpr double kRxRate = 208000.0;
inline constexpr double kDecimatedRate = 41600.0;
inline constexpr double kSamplesPerSymbol = 8.666666666666668;  // at 41600 samples/s
inline constexpr unsigned kProfileSamples = 2517;
inline constexpr unsigned kProfilePoints = 1258;
inline constexpr unsigned kHistogramBins = 596;
inline constexpr unsigned kEyeSymbols = 36;
inline constexpr unsigned kEyePerSymbol = 26;
inline constexpr unsigned kEyeValues = kEyeSymbols * kEyePerSymbol;  // 936
inline constexpr unsigned kMeasuredBursts = 6;
inline constexpr unsigned kLevels = 4;  // +3, +1, -1, -3

// Receiver states.
inline constexpr std::int32_t kRxCycleDone = 0;  // cycle completed at a sync
inline constexpr std::int32_t kRxSlicing = 1;
inline constexpr std::int32_t kRxSyncRegained = 2;  // sync found after a loss
inline constexpr std::int32_t kRxHunting = 3;

// Per-level symbol statistics, level order +3, +1, -1, -3.
struct SymbolStats {
  float mean[kLevels];
  float magnitude_error[kLevels];
  float magnitude_error_max[kLevels];
  float deviation_error[kLevels];
  float deviation_error_max[kLevels];
  // Of the last cycle.
  std::uint32_t count[kLevels];
  double sum[kLevels];
  double magnitude_mean;
};

struct ReceiverShared {
  double complex_ring[kRxRingSize][2];  // after the channel filter
  double frequency_ring[kRxRingSize];   // Hz at 208000 samples/s
  double decimated_frequency[kRxRingSize];  // Hz at 41600 samples/s
  float decimated_power[kRxRingSize];
  std::uint32_t write;          // W, complex ring (15 bits used)
  std::uint32_t read;           // R, the decimator's position
  std::uint32_t discriminator;  // the discriminator's position
  std::uint64_t decimated;      // D: decimated samples written (low 15 bits index the ring)
  std::uint64_t slicer;         // slicer position in the decimated stream
  double fraction;
  double symbol_value[kSymbolRingSize];  // Hz minus the sync frequency
  float symbol_magnitude[kSymbolRingSize];
  std::int8_t symbol_decision[kSymbolRingSize];
  std::uint32_t symbol_write;
  std::uint32_t measure_read;  // first symbol of the cycle just completed
  std::uint32_t cycle_start;
  std::int32_t state;
  double sync_frequency;        // Hz; not-a-number until a sync is found
  double sync_time;             // s, decimated time base, of the last sync found
  std::uint32_t sync_counter;   // 31 bits
  double measured_sync_time;    // s, of the last measured sync
  std::uint32_t monitor_type;   // 0 to 8
  float power_profile[kProfileSamples];
  std::uint8_t profile_fresh;
};

// Results of the cycle measurement and the settings of the receiver queries.
struct MeasureShared {
  std::uint8_t bursts[kMeasuredBursts][kBurstBytes];
  std::int32_t quality_burst;  // 0 to 5 for bursts A to F
  std::int32_t time_slot;      // 1, 2 or -1
  std::int32_t service_options;
  std::int32_t destination;
  std::int32_t model;
  std::int32_t net;
  std::int32_t site;
  ShortLcCollector short_lc;
  float burst_level;           // dB
  double symbol_rate_error;    // symbols per second
  double previous_sync_time;   // s, of the symbol-rate error
  std::uint32_t histogram[kHistogramBins];
  float eye[kEyeValues];
  std::int32_t eye_counter;    // fresh while above 35
  double eye_time;             // s, sync time of the last trace
  SymbolStats stats;
  float last_deviation;        // last finite results of the burst quality
  float last_fsk_error;
  float last_magnitude_error;
  std::int32_t ber_reference;  // 0 or 2
};

struct BollardRxShared {
  ReceiverShared rx;
  MeasureShared measure;
};
static_assert(std::is_trivially_copyable_v<BollardRxShared>);

// The receive thread's own state.
struct RxProcessState {
  // The channel filter's last kChannelTaps - 1 inputs, I then Q, oldest first.
  double channel_history[2][kChannelTaps - 1];
  double last_phase;
  double correlation[3];  // oldest r2, middle r1, newest r
  std::int32_t symbols_left;
  std::int32_t hunt_budget;
  bool first_after_sync;
};

}  // namespace bollard
