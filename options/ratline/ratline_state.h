// The state of the P25 Phase 2 library: its units, the records of its shared
// section and the per-process state of its receive and transmit paths.
#pragma once

#include <array>
#include <cstdint>

#include "options/common/option_paths.h"

namespace ratline {

// Receive side: 60000 samples per second, 10 per symbol.
inline constexpr std::int32_t kCircle = 172800;        // 2.88 s, eight superframes
inline constexpr std::int32_t kSlot = 1800;            // 30 ms, 180 symbols
inline constexpr std::int32_t kSuperframe = 21600;     // 12 slots, 360 ms
inline constexpr std::int32_t kBlockPairs = 5120;      // one receive block at 208000/s
inline constexpr std::int32_t kBlocksPerTurn = 117;    // 117 x 5120 pairs = one circle
inline constexpr std::int32_t kFirstBlockStart = 8862;
inline constexpr std::int32_t kLastBlockStart = 180185;
// Room of each circle array: the last block's start and a raw block of 5120
// values, which is written there before the chain shortens it.
inline constexpr std::int32_t kCircleRoom = kLastBlockStart + kBlockPairs;
inline constexpr std::int32_t kSymbolBytes = 14040;    // 39 bursts of 360 symbols
inline constexpr double kHzPerRadian = 9549.29658551372;  // 60000 / (2 pi)

// Transmit side: 48000 pairs per second, 8 per symbol.
inline constexpr std::int32_t kTxSuperframe = 17280;
inline constexpr std::int32_t kTxRing = 34560;         // two transmit superframes
inline constexpr std::int32_t kTxSamplesPerSymbol = 8;
inline constexpr std::int32_t kMaxPatternSymbols = 8640;

// Data files and the pattern map.
inline constexpr unsigned kDataFiles = 10;
inline constexpr std::int32_t kNoFile = 10;

// The data file of pattern 0..6 on link 0 (inbound) or 1 (outbound), shared
// by the generator and the bit-error reference; kNoFile for any other.
std::int32_t RatlinePatternMap(std::uint32_t pattern, std::uint32_t link);

// The decoded-burst log: 48 records of which 39 form the ring.
inline constexpr std::int32_t kLogRecords = 48;
inline constexpr std::int32_t kLogRing = 39;
inline constexpr std::int32_t kNoDuid = -1;  // no DUID codeword matched

// One logged burst.
struct RatlineBurstRecord {
  std::int32_t kind;            // 1 outbound; inbound 0 first, 1 second burst after a sync
  std::int32_t pad0;
  double carrier_offset;        // Hz
  std::int32_t sync;            // circle position of the sync
  std::int32_t slot_mode;       // placement mode in force when the next burst was logged
  std::int32_t link_type;
  std::int32_t start;           // circle position of the burst's first symbol instant
  std::int32_t start_copy;
  std::int32_t burst_position;  // outbound: burst position; inbound: the start again
  std::int32_t start_again;     // inbound: the start; outbound 0
  std::int32_t byte_offset;     // of its 360 symbol bytes in the symbol-byte ring
  std::int64_t key;             // burst counter value of this burst; 0 when cleared
  std::int32_t index;           // outbound burst index 0..5, inbound slot number 0..23
  std::int32_t duid;            // inbound: DUID nibble, kNoDuid when none
  std::int32_t decoded;         // inbound: 1
  std::int32_t zero;
  std::int32_t symmetric;       // outbound: symmetric-pattern flag
  std::int32_t pad1;
};
static_assert(sizeof(RatlineBurstRecord) == 80);

struct RatlineBurstLog {
  RatlineBurstRecord records[kLogRecords];
  std::int32_t current;  // index of the newest record
  std::int32_t next;     // (current + 1) mod 39
  std::int64_t counter;  // grows by one per logged burst
  std::int32_t fill;     // grows by one per logged burst up to 48
  std::int32_t pad;
};

// The seven results of the measurement exports.
struct RatlineResults {
  double power;     // dB
  double deviation; // Hz
  double pos_peak;  // kHz
  double neg_peak;  // kHz, negative
  double offset;    // Hz
  double error;     // percent, at most 100
  float timing;     // timing error
  float pad;
};

// The BER reference: a pattern's symbols expanded to two bits each.
struct RatlineBerReference {
  std::uint8_t bits[2 * kMaxPatternSymbols];
  std::int32_t symbols;  // symbol count; 0 when none is loaded
  std::int32_t file;
  std::int32_t link;
  std::int32_t symmetric;
};

// Receiver state and results, under "Local\Rx_data_mutex".
struct RatlineRxShared {
  std::uint32_t link_type;   // 0 outbound, 1 inbound
  std::int32_t slot_mode;    // 2 undecided, 0 or 1
  std::int32_t block_index;  // 0..116
  std::int32_t rf_valid;
  std::int32_t inbound_lock;
  std::int32_t pad;
  std::int64_t locked_sync;  // running sample count of the locked inbound sync
  RatlineResults results;
  RatlineBurstLog log;
  RatlineBerReference ber;
  // The receive circle: parallel arrays indexed by circle position.
  double i[kCircleRoom];
  double q[kCircleRoom];
  double deviation[kCircleRoom];
  double symbol_values[kCircleRoom];
  std::int8_t symbol_bytes[kSymbolBytes];
};

// Duplex alignment, shared.
struct RatlineDuplex {
  std::int32_t state;      // 0 idle, 1 aligning, 2 aligned
  std::int32_t sub_state;  // 0, 1, 2 or 5
  std::int64_t deadline;   // in received samples
  std::int32_t reported;   // 0 off, 1 no inbound lock, 2 aligning, 3 aligned
  std::int8_t measuring;
  std::int8_t drift_tracking;
  std::int8_t started;     // the first block set it up
  std::int8_t pad;
  std::int64_t first_measurement;
};

// Generator configuration and the transmit ring's positions.
struct RatlineTxShared {
  std::int32_t run;       // 0 off, 1 repeat, 2 once
  std::int32_t link;      // 0 inbound (H-CPM), 1 outbound (H-DQPSK)
  std::int32_t file;      // 0..9, 10 none
  std::int32_t count;     // pattern symbols
  std::int8_t pattern[kMaxPatternSymbols];
  std::int32_t position;
  std::int32_t start_position;
  std::int32_t envelope;  // 0 or 1 picks a table; others shape nothing
  std::uint8_t status;    // set each time playback passes the start position
  std::uint8_t duplex_on;
  std::uint8_t pad[2];
  RatlineDuplex duplex;
  std::int32_t ring_write;  // under "Local\Tx_buf_mutex"
  std::int32_t ring_read;
};

}  // namespace ratline
