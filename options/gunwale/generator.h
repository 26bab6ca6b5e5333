// The ACSES slot generator: a six-second cycle of 48 slots of 125 ms, each
// carrying one canned packet FM-modulated at 9615 bit/s, with optional bit
// errors, the even/odd arrangement and the duplex probe and timing lock.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "options/gunwale/gunwale_frame.h"

namespace gunwale {

// Largest canned packet the generator sends (its packet buffer); bursts of
// more than 148 bytes run past the slot and are sent cut.
inline constexpr std::int32_t kMaxCannedPacket = 151;
// The carrier sent while the generator is off.
inline constexpr IqPair kCarrierPair = {14745, 0};

// Every slot is rebuilt at its next reading.
void Acses_MarkAllSlots(GunwaleTxShared& tx);

// Loads "canned_packets" of data file `file` (rows = packet length, columns
// = packet count; 0 and 0 when missing) and marks all slots.
void Acses_LoadCannedPackets(GunwaleTxShared& tx, std::string_view file);

// FM burst of `bits` bits of `data` (most significant bit first) at 48000
// samples per second with `deviation` Hz: ramped, smoothed frequency steps.
// Returns the burst's sample count N. `samples` receives its first
// min(N, samples.size()) samples and zeros after them; `steps` is the work
// array of the frequency steps, samples.size() + 33 values.
std::size_t Acses_ModulateBurst(const std::uint8_t* data, std::size_t bits, double deviation,
                                std::span<double> steps, std::span<Complex> samples);

// Builds slot i of the cycle from packet i (in the modulator's arrays of
// `work`).
void GenerateEpochPacket(GunwaleTxShared& tx, TxWork& work, int i);

// The transmit fetch (under "Local\Tx_data_mutex").
int Acses_TxFetch(GunwaleTxShared& tx, TxWork& work, IqPair* samples, std::uint32_t* count);

// Duplex probe and tracking, for each accepted packet of slot `slot` whose
// first bit lies at received sample S.
void Acses_TxTimingLock(GunwaleTxShared& tx, TxWork& work, int slot, double S);

// The work of Opt_ConfigGen, Opt_ConfigGenBER and Opt_StatusDup.
void Acses_ConfigGen(GunwaleTxShared& tx, TxWork& work, int ber5, int mode, char even_odd, char odd);
void Acses_ConfigGenBer(GunwaleTxShared& tx, int n);
void Acses_StatusDup(const GunwaleTxShared& tx, int* state, char* waiting);

}  // namespace gunwale
