// The DMR receiver: channel filter and discriminator at 208000 samples per
// second, decimation by five through the symbol filter to 41600, burst
// synchronisation by correlation with a sync word, and symbol slicing for
// whole 1728-symbol measurement cycles.
#pragma once

#include <array>
#include <cstdint>

#include "options/bollard/rx_state.h"
#include "streaming/iq_stream.h"

namespace bollard {

inline constexpr double kSyncThreshold = 0.95;
inline constexpr std::int32_t kHuntBudget = 27;  // samples searched for the next cycle's sync

// The 64-tap channel low-pass and the 435-tap symbol filter (root raised
// cosine, roll-off 0.2, at 41600 / 4800 x 5 samples per symbol), each
// symmetric with unit sum.
const std::array<double, kChannelTaps>& Bollard_ChannelTaps();
const std::array<double, kDecimationTaps>& Bollard_DecimationTaps();

// Receiver reset: rings cleared, positions back to their start, results of
// the running cycle not-a-number, state hunting. The duplex and symbol
// statistics parts of the reset are the caller's.
void Bollard_RxReset(BollardRxShared& shared, RxProcessState& proc);

// What one receive block did.
struct RxBlockResult {
  int status;      // 0, or 1 when a ring overflowed and the receiver was reset
  std::int32_t state;  // receiver state after the block
};

// Filters the block into the complex ring and runs the receiver with the
// sync type `mode`. The caller measures a completed cycle (state 0).
RxBlockResult Bollard_RxBlock(BollardRxShared& shared, RxProcessState& proc,
                              const IqPair* samples, int count, std::uint32_t mode);

// Receiver steps after the block has been filtered; 1 on a ring overflow.
int Bollard_RxProcess(ReceiverShared& rx, RxProcessState& proc, std::uint32_t mode);

// Normalised correlation of the 24 symbols from decimated position
// (position + fraction) with sync word `type`: 1.0 for a clean sync.
double Bollard_SyncCorrelation(const ReceiverShared& rx, double position, std::uint32_t type);

// Mean decimated frequency over the 24 sync symbols from time t (s).
double Bollard_SyncFrequency(const ReceiverShared& rx, double t);

// Linear interpolation in the decimated frequency ring at a stream position.
double Bollard_DecimatedAt(const ReceiverShared& rx, double position);

// Symbol decision on a frequency: the nearest level among +648, +1944,
// -648, -1944 (a later level wins only when strictly nearer).
std::int8_t Bollard_Decide(double frequency_hz);

}  // namespace bollard
