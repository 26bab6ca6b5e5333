// The P25 generator: its configuration from the front end, the pattern feed
// that takes symbols from the loaded pattern (or the trunk pattern), and the
// transmit fetch that modulates them into each block the signal service
// sends.
#pragma once

#include <cstdint>

#include "options/p25/p25_frame.h"
#include "options/p25/tx_modulator.h"

namespace p25 {

// Request that a trunk-mode generator change posts to the transmit feed.
inline constexpr std::int32_t kRequestTrunkPattern = 10;

// What a generator configuration asks of the library around the section.
struct GenConfigResult {
  bool post_trunk_request = false;
};

// Opt_ConfigGen's work under "Local\Tx_data_mutex" (and "Local\RxTx_data_mutex"
// for the progress): stores the four settings whatever they are, loads the
// trunk pattern in trunk mode, recomputes the voice-loop progress in mode 2
// and loads (and builds the frames of) the pattern's data file in mode 0
// while playing. A pattern number outside 0..7 loads nothing and is never
// indexed; a file that does not load leaves the previous pattern.
GenConfigResult P25_ConfigGenerator(P25Shared& shared, std::int32_t mode, std::int32_t pattern,
                                    std::int32_t modulation, std::int32_t play);

// P25_TxReset's work: position 0 and the voice-loop progress from the last
// recorded count.
void P25_ResetGenerator(P25Shared& shared);

// Takes s symbols into `out` from the pattern (see the generator's play
// rules) and moves the position; sets the status byte at the pattern's end.
void P25_TxFeed(P25Shared& shared, std::uint32_t s, std::int8_t* out);

// Fills `pairs` pairs (a multiple of 10, at most 3200) of `samples` with the
// generator's next symbols, modulated; the caller holds "Local\Tx_data_mutex"
// and "Local\RxTx_data_mutex".
void P25_TxFill(P25Shared& shared, TxModulator& m, IqPair* samples, std::uint32_t pairs);

// Library glue: the transmit fetch with its argument rules, the push of the
// modulating signal, and the front end's generator exports.
int P25_TxRead(IqPair* samples, std::uint32_t* count);
int P25_ConfigGen(std::int32_t mode, std::int32_t pattern, std::int32_t modulation, std::int32_t play);
int P25_TxResetExport();
int P25_ConfigVoiceLoopExport(std::int32_t seconds);
int P25_VoiceLoopStatusExport(double* progress);

}  // namespace p25
