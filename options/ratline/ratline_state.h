// The state of the P25 Phase 2 library: its units, the records of its shared
// section and the per-process state of its receive and transmit paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "options/common/option_paths.h"

namespace ratline {

// Receive side: 60000 samples per second, 10 per symbol.
inline constexpr std::int32_t kCircle = 172800;        // 2.88 s, eight superframes
inline constexpr int kSymbolSpan = 10;                 // receive samples per symbol
inline constexpr std::int32_t kSlot = 1800;            // 30 ms, 180 symbols
inline constexpr std::int32_t kSuperframe = 21600;     // 12 slots, 360 ms
inline constexpr std::int32_t kBlockPairs = 5120;      // one receive block at 208000/s
inline constexpr std::int32_t kBlocksPerTurn = 117;    // 117 x 5120 pairs = one circle
inline constexpr std::int32_t kFirstBlockStart = 8862;
inline constexpr std::int32_t kLastBlockStart = 180185;
// Receive samples a block yields: the short yield every 13th block (0, 13,
// ..., 104), the long one otherwise; 13 blocks yield 19200.
inline constexpr std::int32_t kShortYield = 1476;
inline constexpr std::int32_t kLongYield = 1477;
inline constexpr std::int32_t kShortYieldEvery = 13;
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

// The receiver's link type (Opt_ConfigMon): which bursts it looks for.
enum RxLinkType : std::uint32_t {
  kRxOutbound = 0,  // H-DQPSK base-station bursts
  kRxInbound = 1,   // H-CPM mobile bursts
};

// Slot-placement mode: which slots of a superframe the bursts occupy.
enum SlotMode : std::int32_t {
  kSlotMode0 = 0,
  kSlotMode1 = 1,
  kSlotModeUndecided = 2,  // decided at the next outbound sync from the signal energy
};

// The generator's run switch and link (Opt_ConfigGen): note that the
// generator's link 0 is inbound, the receiver's link type 0 outbound.
enum GenRun : std::int32_t {
  kRunOff = 0,
  kRunRepeat = 1,
  kRunOnce = 2,
};
enum GenLink : std::int32_t {
  kGenInbound = 0,   // H-CPM, as a mobile radio sends
  kGenOutbound = 1,  // H-DQPSK, as a base station sends
};

// Duplex alignment: its state, the steps of aligning, and what
// Opt_StatusDup reports.
enum DuplexState : std::int32_t {
  kDuplexIdle = 0,
  kDuplexAligning = 1,
  kDuplexAligned = 2,
};
enum DuplexStep : std::int32_t {
  kAlignStart = 0,               // lock seen: start aligning
  kAlignFirstMeasurement = 1,    // take the first sync position
  kAlignSecondMeasurement = 2,   // take the second and move the read position
  kAlignSettle = 5,              // the moved ring settles: aligned
};
enum DuplexReport : std::int32_t {
  kReportOff = 0,
  kReportNoLock = 1,
  kReportAligning = 2,
  kReportAligned = 3,
};

// The decoded-burst log: 48 records of which 39 form the ring.
inline constexpr std::int32_t kLogRecords = 48;
inline constexpr std::int32_t kLogRing = 39;
inline constexpr std::int32_t kNoDuid = 15;  // no DUID codeword matched

// A logged burst's kind: outbound, or which burst after an inbound sync.
enum BurstKind : std::int32_t {
  kBurstInboundFirst = 0,
  kBurstInboundSecond = 1,
  kBurstOutbound = 1,
};

// One logged burst.
struct RatlineBurstRecord {
  std::int32_t kind;            // BurstKind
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
  std::int32_t duid;            // inbound: DUID 0..14, kNoDuid when none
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
static_assert(sizeof(RatlineBurstLog) == 3864);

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
static_assert(sizeof(RatlineResults) == 56);

// The BER reference: a pattern's symbols expanded to two bits each.
struct RatlineBerReference {
  std::uint8_t bits[2 * kMaxPatternSymbols];
  std::int32_t symbols;  // symbol count; 0 when none is loaded
  std::int32_t file;
  std::int32_t link;
  std::int32_t symmetric;
};
static_assert(sizeof(RatlineBerReference) == 17296);

// Receiver state and results, under "Local\Rx_data_mutex".
struct RatlineRxShared {
  std::uint32_t link_type;   // RxLinkType
  std::int32_t slot_mode;    // SlotMode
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
static_assert(sizeof(RatlineRxShared) == 5965048);

// Duplex alignment, shared.
struct RatlineDuplex {
  std::int32_t state;      // DuplexState
  std::int32_t sub_state;  // DuplexStep
  std::int64_t deadline;   // in received samples
  std::int32_t reported;   // DuplexReport
  std::int8_t measuring;
  std::int8_t drift_tracking;
  std::int8_t started;     // the first block set it up
  std::int8_t pad;
  std::int64_t first_measurement;
};
static_assert(sizeof(RatlineDuplex) == 32);

// Generator configuration and the transmit ring's positions.
struct RatlineTxShared {
  std::int32_t run;       // GenRun
  std::int32_t link;      // GenLink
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
static_assert(sizeof(RatlineTxShared) == 8712);
static_assert(offsetof(RatlineTxShared, duplex) == 8672);
static_assert(offsetof(RatlineTxShared, ring_write) == 8704);

}  // namespace ratline
