// The ITCR library's frame: its shared section (data-file paths, receiver
// results and displays, pattern bit-error state, power profile, generator),
// its per-process state, and attach.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "options/common/option_mutex.h"
#include "options/common/option_paths.h"
#include "options/ptc_power/power_profile.h"
#include "options/transom/measure.h"
#include "options/transom/receiver.h"
#include "platform/named_mapping.h"

namespace transom {

inline constexpr std::string_view kLibraryName = "Transom";

// Patterns: four packets of at most 1000 symbols (2000 bits) per set.
inline constexpr int kPackets = 4;
inline constexpr int kMaxPatternSymbols = 1000;
inline constexpr int kMaxPatternBits = 2 * kMaxPatternSymbols;
inline constexpr int kPatternFiles = 2 * kPackets;
inline constexpr int kPatternSets = 2;

// Displays and rings.
inline constexpr int kConstellationPoints = 2054;
inline constexpr int kFreqConstellationValues = 426;
inline constexpr int kHistogramBins = 596;
inline constexpr int kEyeValues = 936;
inline constexpr int kLevelRing = 250;
inline constexpr int kBalanceRing = 100;
inline constexpr int kBitRing = 2556;
// Blocks without synchronised bits after which the receiver counts as
// unsynchronised.
inline constexpr std::int32_t kSyncLost = 20;

// Generator: waveforms of at most 3200 samples, one packet per 2400.
inline constexpr int kMaxWaveSamples = 3200;
inline constexpr int kPacketPeriod = 2400;

// The receiver's results, in the order the front end reads them.
struct ItcrRxResults {
  double rms_level;       // dB
  double peak_level;      // dB
  double freq_error;      // Hz
  double evm_rms;         // %
  double iq_imbalance;    // dB
  double phase_error;     // degrees
  double mean_evm;        // mean error-vector magnitude, %
  double peak_to_mean;    // peak-to-mean power ratio
  std::int32_t sync_loss; // blocks without sync; 20 or more = no sync
};

// A loaded pattern set: bits 2k and 2k + 1 hold symbol k.
struct PatternSet {
  std::uint8_t bits[kPackets][kMaxPatternBits];
  std::int32_t lengths[kPackets];  // bits
};

// Stages of a received packet's comparison.
enum BerStage : std::int32_t { kStageHead = 0, kStageIdent = 1, kStageRest = 2 };

// Pattern bit-error state of the receiver.
struct PatternBerState {
  PatternSet set;
  std::int32_t set_number;
  std::int32_t valid;        // all four packets at least 112 bits long
  std::int32_t ber_mode;
  std::uint8_t ring[kBitRing];
  std::int32_t ring_write;
  std::int32_t ring_read;
  std::int32_t ring_fill;
  std::int32_t current;      // pattern expected next
  std::int32_t stage;
  std::int32_t compared;     // bits compared of the current packet
  std::int32_t errors;       // errors of the current packet
  std::int32_t pattern_errors[kPackets];
  std::int32_t measured[kPackets];
  double ber;                // percent, -1 = none
  std::int32_t changes;
  std::int32_t packets;
  std::int32_t last_index;
  std::int32_t first_cycle;
};

// The frequency-tracking loop that steers the receiver's NCO.
struct FrequencyLoop {
  double y1, y2;   // previous filter outputs
  double u;        // integrator
  double v;        // correction, radians per symbol
};

struct TransomRxShared {
  ItcrRxResults results;
  double constellation_i[kConstellationPoints];
  double constellation_q[kConstellationPoints];
  std::int32_t constellation_count;
  float freq_constellation[kFreqConstellationValues];
  std::int32_t freq_constellation_count;
  float histogram[kHistogramBins];
  std::int32_t histogram_fresh;
  double eye[kEyeValues];
  std::int32_t eye_fresh;
  std::int32_t eye_fill;
  PatternBerState ber;
  // Measurement rings.
  double mean_power[kLevelRing];
  double peak_power[kLevelRing];
  std::int32_t level_index;
  double balance[kBalanceRing];
  std::int32_t balance_index;
  std::int32_t balance_fill;
  FrequencyLoop loop;
  std::int32_t loop_passes;  // passes since the loop was last cleared
  double mean_magnitude;
  double phase_offset;       // radians
  // Symbol-rate error (ppm) average since Opt_ConfigSRE: one value from
  // each sync-to-sync spacing of packets; a restart also forgets the last
  // sync, so no spacing reaches back before it.
  double sre_sum;
  std::int32_t sre_count;
  std::int32_t sre_restart;
  // Receiver settings and requests.
  std::int32_t rate16k;
  std::int32_t monitor;
  std::int32_t resync;       // a resynchronisation is requested
  std::uint64_t sample_counter;
  ptc::PowerProfileStore<ptc::kTransomPower.entries, ptc::kTransomPower.history> power;
};

struct TransomTxShared {
  std::int32_t set_number;
  std::int32_t ready;
  std::int32_t rate16k;
  std::int32_t built_rate16k;
  PatternSet set;
  std::int32_t packet_count;
  std::int32_t on;
  std::int32_t packet;
  std::int32_t position;
  double wave_i[kPackets][kMaxWaveSamples];
  double wave_q[kPackets][kMaxWaveSamples];
  std::int32_t wave_length[kPackets];
};

// State both processes see. Plain data only. rx under "Local\Rx_data_mutex",
// tx under "Local\Tx_data_mutex"; the paths are written once at attach.
struct TransomShared {
  opt::Opt_DataFileTable<kPatternFiles> paths;
  TransomRxShared rx;
  TransomTxShared tx;
};
static_assert(std::is_trivially_copyable_v<TransomShared>);
static_assert(sizeof(opt::Opt_DataFileTable<kPatternFiles>) == 8 * 260);

// State of this process only.
struct TransomProcess {
  opt::OptMutex rx_mutex;
  opt::OptMutex tx_mutex;
  ItcrReceiver receiver;
  MeasureWork measure;  // the receiver's measurements' working arrays
};

extern plat::SharedSection<TransomShared> g_shared;
extern TransomProcess g_process;

// What a new section holds: receiver unsynchronised at 8000 symbols/s, BER
// none, generator without patterns.
void Transom_InitShared(TransomShared& s);

// Receiver start: in the signal service only, clears results, rings, BER
// statistics and the power profile, 8000 symbols/s, sync lost, restart.
void Transom_RxInit(TransomRxShared& rx);

// Process attach (reason 1) and detach (reason 0). Always 1.
int Opt_DllAttach(int reason);

// The power profile of the section.
inline ptc::PowerProfile PowerOf(TransomRxShared& rx) {
  return ptc::PowerProfile::Of(ptc::kTransomPower, rx.power);
}

}  // namespace transom
