// The DMR generator: builds one 360 ms cycle of 12 slots from a pattern
// (colour code, slot types or EMBs and embedded LC, the running O.153
// insert), shapes and FM-modulates it into a 17280-pair buffer at 48000 pairs
// per second, and plays it out, in the duplex procedure aligned to a
// repeater.
#pragma once

#include <array>
#include <cstdint>

#include "options/bollard/tx_state.h"
#include "options/common/option_frame.h"
#include "streaming/iq_stream.h"

namespace bollard {

inline constexpr unsigned kPulseTaps = 301;
inline constexpr unsigned kRampPairs = 60;
// Phase step per unit of the shaped impulse train: 2 pi x 6480 / 48000 (one
// impulse of symbol value s per 10 samples moves the frequency by s x 648 Hz).
inline constexpr double kTxPhaseStep = 0.8482300164692442;

// The pulse-shaping filter: root raised cosine of roll-off 0.2 at 10 samples
// per symbol over 30 symbols, symmetric about tap 150, unit sum.
const std::array<double, kPulseTaps>& Bollard_PulseTaps();

// Loads pattern `index` from the MAT-file at path: at most 1728 symbols
// copied, the length recorded as the file's column count (0 when the file
// cannot be read). False for a missing or unreadable file.
bool Bollard_LoadPattern(PatternStore& store, unsigned index, const char* path);

// Generator settings a new shared section starts with: off, pattern 0,
// nothing built, slot 1, addresses 1.
void Bollard_TxClear(BollardTxShared& tx);

// Stores MT_ConfigGen's settings, whatever the pattern; false when the
// pattern lies outside the table (such a pattern builds no cycle).
bool Bollard_ConfigGen(BollardTxShared& tx, std::uint32_t pattern, std::uint32_t on,
                       std::uint32_t colour_code, std::int32_t repeater);

// Opt_Configure's types. 0: duplex procedure on or off; 1, 2: destination
// and source address of the embedded LC; 3: emergency; 4: priority (held to
// 0 to 3); 5: repeater slot (1 for 0 or less, else 2); 13: the receiver's
// bit-error reference.
inline constexpr unsigned kConfigureDuplex = 0;
inline constexpr unsigned kConfigureDestination = 1;
inline constexpr unsigned kConfigureSource = 2;
inline constexpr unsigned kConfigureEmergency = 3;
inline constexpr unsigned kConfigurePriority = 4;
inline constexpr unsigned kConfigureRepeaterSlot = 5;
inline constexpr unsigned kConfigureBerReference = 13;

// The generator's settings of Opt_Configure (types 0 to 5); a change of the
// duplex switch or the LC rebuilds the cycle, other types are ignored.
void Bollard_ConfigureTx(BollardTxShared& tx, unsigned type, std::int32_t value);

// Transmit fetch: fills exactly *count pairs (result 0); with the generator
// off *count becomes 0 and the result 2; a null block reports -1 (all bits
// set, on) or 0 (off) in *count, result 0; a null count gives -1.
// The transmit entry's rule: any count is filled; a null block reports what
// an on (kNoPairLimit) or off (0) generator fills.
constexpr opt::TxRule Bollard_TxRule(bool on) {
  return {.over_block = opt::TxOverBlock::kNoLimit,
          .null_block = on ? opt::TxNullBlockCount::kUnbounded : opt::TxNullBlockCount::kNothing};
}
int Bollard_TxFetch(BollardTxShared& tx, IqPair* samples, std::uint32_t* count);

// Prepares the next stretch (a cycle, or silence of the duplex procedure).
void Bollard_RefillTx(BollardTxShared& tx);

// Builds the cycle of pattern p with slot word w and colour code c into the
// cycle buffer; nothing when the pattern is not exactly 1728 symbols long.
void Bollard_BuildBursts(BollardTxShared& tx, std::int32_t p, std::uint32_t w, unsigned c);

// Steps of the build, on the transmit burst store.
void Bollard_InsertPn9(BollardTxShared& tx);
void Bollard_SetVoiceLc(BollardTxShared& tx);
void Dmr_SetEmb(BollardTxShared& tx, unsigned colour_code);
void Bollard_SetSlotTypes(BollardTxShared& tx, unsigned colour_code);
void Bollard_Modulate(BollardTxShared& tx, std::uint32_t w);

// The burst (264 bits, 33 bytes) of slot k of the transmit burst store.
inline std::uint8_t* TxBurst(BollardTxShared& tx, unsigned slot) { return &tx.bursts[slot][3]; }

}  // namespace bollard
