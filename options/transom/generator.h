// The ITCR pattern generator: the four packets of a set as pi/4-DQPSK bursts
// at 8000 or 16000 symbols per second, one packet every 2400 samples.
#pragma once

#include <cstdint>
#include <span>

#include "options/common/option_paths.h"
#include "options/transom/patterns.h"
#include "streaming/iq_stream.h"

namespace transom {

struct TransomTxShared;

// Most symbols a packet's waveform holds within 3200 samples.
int MaxWaveSymbols(bool rate16k);

// The shaped burst of `nbits` bits (cut to whole symbols and to the waveform
// limit) into wave_i/wave_q (3200 each); returns its length in samples:
// taps + (symbols + 1) x (6 or 3).
int Transom_ModulatePattern(const std::uint8_t* bits, int nbits, bool rate16k, double* wave_i, double* wave_q);

// Opt_ConfigGen's work under the transmit mutex (the report of a failed read
// is left to the caller, after the release).
PatternReadResult Transom_ConfigGen(TransomTxShared& tx, std::span<const opt::DataFilePath> paths, int set,
                                    int rate16k, int on);

// Opt_ConfigGenSymbolRate's work: everything rebuilt with the stored set.
PatternReadResult Transom_ConfigGenSymbolRate(TransomTxShared& tx, std::span<const opt::DataFilePath> paths,
                                              int rate16k);

// Plays `count` pairs: the packets' bursts scaled to 16-bit, zeros to the end
// of each 2400-sample period; the bare carrier while off.
void Transom_TxFeed(TransomTxShared& tx, IqPair* samples, std::uint32_t count);

// The transmit fetch's argument rule and work (under the mutex).
int Transom_TxRead(TransomTxShared& tx, IqPair* samples, std::uint32_t* count);

}  // namespace transom
