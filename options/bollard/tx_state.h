// The DMR generator's shared state: pattern store, settings, link-control
// settings, duplex timing, transmit burst store, cycle buffer and time base.
// Plain data only, so that it lives in the library's shared section.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "options/bollard/dmr_codes.h"
#include "streaming/iq_stream.h"

namespace bollard {

inline constexpr unsigned kPatternCount = 9;
inline constexpr unsigned kTxSamplesPerSymbol = 10;                  // 48000 / 4800
inline constexpr unsigned kCyclePairs = kSymbolsPerCycle * kTxSamplesPerSymbol;  // 17280
inline constexpr unsigned kSlotPairs = kSymbolsPerSlot * kTxSamplesPerSymbol;    // 1440
inline constexpr double kTxRate = 48000.0;
inline constexpr unsigned kTxSlotBits = 288;  // CACH bits 0-23, then the burst
inline constexpr unsigned kTxSlotBytes = kTxSlotBits / 8;

// Pattern files by table index, with the slot word of each (bit k: slot k of
// the cycle is transmitted; 0xFFFF continuous; 0x555 one time slot and voice).
struct PatternEntry {
  std::string_view file;
  std::uint32_t slot_word;
};
inline constexpr std::array<PatternEntry, kPatternCount> kPatterns = {{
    {"MS_1031.MAT", 0x555},
    {"MS_1BER.MAT", 0x555},
    {"MS_O153.MAT", 0x555},
    {"MS_SLNT.MAT", 0x555},
    {"BS_BUSY.MAT", 0xFFFF},
    {"BS_IDLE.MAT", 0xFFFF},
    {"MS_WAKE.MAT", 0x0001},
    {"MS_O153.MAT", 0x0001},
    {"MS_PN9.MAT", 0x555},
}};
inline constexpr std::uint32_t kSlotWordContinuous = 0xFFFF;
inline constexpr std::uint32_t kSlotWordVoice = 0x555;
// The patterns the duplex procedure plays: single wake-up bursts (state 4)
// and single probe bursts (state 2); the O.153 pattern that runs on.
inline constexpr std::int32_t kWakePattern = 6;
inline constexpr std::int32_t kProbePattern = 7;
inline constexpr std::int32_t kRunningO153Pattern = 8;

// Play position meaning silence.
inline constexpr std::int32_t kPlaySilence = -1;

struct PatternStore {
  std::int8_t symbols[kPatternCount][kSymbolsPerCycle];
  std::int32_t length[kPatternCount];  // the file's column count; 0 when missing
};

// Settings of MT_ConfigGen, under "Local\Tx_data_mutex".
struct GeneratorSettings {
  std::int32_t pattern;       // selected pattern, 0 to 8; 9 stands for any outside the table
  std::int32_t on;            // 1 transmits
  std::uint8_t colour_code;   // 4 bits used
  std::int32_t repeater;      // repeater option of the duplex procedure
  std::uint8_t rebuild;       // force a rebuild at the next cycle
  std::int32_t last_built;    // pattern of the cycle in the buffer; -1 none
  std::int32_t o153_position; // 0 to 510: where the running O.153 insert goes on
};

// Embedded-LC settings of voice patterns (Opt_Configure types 1 to 4).
struct LcSettings {
  std::int32_t destination;  // 24 bits used
  std::int32_t source;       // 24 bits used
  std::uint8_t emergency;    // 0 or 1
  std::int32_t priority;     // 0 to 3
};

// Repeater timing procedure, under "Local\Tx_data_mutex".
struct DuplexShared {
  std::uint8_t enabled;
  std::uint8_t active_last;      // active at the last update
  std::uint8_t offset_valid_last;
  double start_time;             // s, transmit time
  double reference;              // s, 0 until aligned
  double measured_offset;        // s, not-a-number until measured
  std::int32_t state;            // 0 to 5
  std::int32_t repeater_slot;    // 1 or 2
  double probe_tx_time;          // transmit time at the start of the last probe cycle
  double last_offset;            // s
  std::int32_t consistent;       // count of consistent offsets
  double last_bs_sync;           // s, receive time of the last base-station sync
};

struct BollardTxShared {
  PatternStore patterns;
  GeneratorSettings gen;
  LcSettings lc;
  DuplexShared duplex;
  std::uint8_t bursts[kSlotsPerCycle][kTxSlotBytes];
  IqPair cycle[kCyclePairs];
  std::int32_t play_position;  // index into cycle, or kPlaySilence
  std::int32_t left;           // pairs left in the current stretch
  std::uint64_t delivered;     // pairs delivered since the section was made
};
static_assert(std::is_trivially_copyable_v<BollardTxShared>);

// Transmit time: pairs delivered / 48000.
inline double Bollard_TxTime(const BollardTxShared& tx) {
  return static_cast<double>(tx.delivered) / kTxRate;
}

}  // namespace bollard
