// Burst timing and decoding: finds the TDMA timing of the received signal on
// the receive circle, cuts its bursts, places the symbol instants between
// samples, decides the symbols, decodes the DUID and (inbound) the slot
// number, and logs one record per burst.
#pragma once

#include <array>
#include <cstdint>

#include "options/ratline/ratline_state.h"

namespace ratline {

// A burst: 360 symbols of 10 receive samples (two slots).
inline constexpr int kBurstSymbols = 360;
inline constexpr int kBurstValues = kBurstSymbols * kSymbolSpan;
// Sync patterns: 250 deviation values matched at each start.
inline constexpr int kSyncTaps = 250;
// Interpolated values kept on either side of an inbound burst for the
// equaliser.
inline constexpr int kInboundMargin = 40;

// The burst timing's states on each link.
enum OutboundState : std::int32_t {
  kOutboundStart = 0,
  kOutboundSearch = 1,
  kOutboundCut = 2,
};
enum InboundState : std::int32_t {
  kInboundStart = 0,
  kInboundAcquire = 1,
  kInboundTrack = 2,
  kInboundCut = 3,
};

// The fractions of the symbol instants the timing keeps.
inline constexpr int kFractionRing = 25;

// One link's burst timing (per process; only the signal service runs it).
// Positions are running receive-sample counts; circle positions are taken
// from them by Ratline_CirclePos.
struct LinkTiming {
  std::int64_t search = 0;
  std::int64_t block_end = 0;
  std::int64_t last_sync = -1;
  double refined = 0.0;
  std::int64_t gate = 0;
  bool first_sync = false;
  std::int64_t positions[6] = {};
  int burst_index = 0;
  std::int64_t next_burst = 0;
  double carrier_offset = 0.0;
  std::int32_t state = 0;  // OutboundState or InboundState
  double fraction = 0.0;  // parabola fraction of the last sync
  // The link's last 25 symbol-instant fractions: the two links' fractions
  // have different bases (1.32 and 1), so each link keeps its own.
  std::array<double, kFractionRing> fraction_ring{};
  int fraction_fill = 0;
  int fraction_next = 0;
};

// The burst timing's work buffers, sized for one burst and for the sync
// search over the longest block, so that the receive path allocates
// nothing.
struct BurstTiming {
  LinkTiming outbound;
  LinkTiming inbound;
  bool prev_rf_valid = false;
  std::int32_t cursor = 0;                 // symbol-byte ring cursor
  std::array<double, kSymbolSpan> inbound_ma{};  // decision moving average, carried across bursts
  double inbound_ma_sum = 0.0;
  int inbound_ma_next = 0;
  // A burst's symbol timing, with the inbound equaliser's margins (the
  // outbound I reaches one symbol into the front margin).
  std::array<double, kBurstValues + 2 * kInboundMargin> interpolated{};
  std::array<double, kBurstValues + kSymbolSpan> interpolated_q{};  // outbound: the Q of it
  std::array<double, kBurstValues> values{};                        // a burst's symbol values
  // The sync search's input (outbound: symbol turns): a block, the
  // pattern's length and the one value the peak climb may read beyond.
  std::array<double, kLongYield + kSyncTaps + 1> turns{};
};

// The phase turned over the 10 samples (one symbol) ending at each of n
// samples of (i, q), in mean hertz over them: what the deviation sums to
// over a symbol, whatever clipping did to it. Reads 10 samples before the
// first.
void Ratline_SymbolTurn(const double* i, const double* q, int n, double* out);

// Circle position of running receive sample `t` (sample 0 is the first
// sample of block 0, at circle position 8862).
std::int32_t Ratline_CirclePos(std::int64_t t);

// Burst processing of the block of `count` samples that ends at running
// sample `block_end` (after the duplex alignment, under
// "Local\Rx_data_mutex").
void Ratline_BurstBlock(RatlineRxShared& rx, BurstTiming& bt, std::int64_t block_end, int count);

// DUID of four symbols: the number (0..14) of the table's codeword that the
// eight bits (per symbol the sign bit, then 1 for magnitude 3) equal,
// kNoDuid (15) when none does.
int Ratline_DecodeDuid(std::int8_t s0, std::int8_t s1, std::int8_t s2, std::int8_t s3);

// Inbound slot number (0..23) from the 10 slot-information symbols; `first`
// for the first burst after a sync.
int Ratline_SlotNumber(const std::int8_t* info, bool first);

// The two bits of a symbol: sign bit, then magnitude bit.
inline int Ratline_SignBit(std::int8_t s) { return s < 0 ? 1 : 0; }
inline int Ratline_MagnitudeBit(std::int8_t s) { return (s > 1 || s < -1) ? 1 : 0; }

// Log lookups: the record whose key is `key`, null when none.
const RatlineBurstRecord* Ratline_FindRecord(const RatlineBurstLog& log, std::int64_t key);

// Logs one burst record; the caller fills it but for its key.
void Ratline_LogBurst(RatlineBurstLog& log, RatlineBurstRecord record);

// The circle value at record-relative index k of the array (wrapping on the
// circle).
inline double Ratline_CircleAt(const double* values, std::int32_t start, std::int32_t k) {
  return values[(start + k) % kCircle];
}

}  // namespace ratline
