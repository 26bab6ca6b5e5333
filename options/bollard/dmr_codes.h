// DMR burst fields and their codes (ETSI TS 102 361-1): sync words, bit
// fields of the burst store, the TACT of the CACH and the short LC, the EMB,
// the slot type, the embedded LC and the ITU-T O.153 test sequence.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/dmr_fec.h"

namespace bollard {

// Symbols of one measurement cycle and of its parts.
inline constexpr unsigned kSymbolsPerCycle = 1728;  // 360 ms, 12 slots
inline constexpr unsigned kSymbolsPerSlot = 144;
inline constexpr unsigned kSlotsPerCycle = 12;
inline constexpr unsigned kCachSymbols = 12;
inline constexpr unsigned kBurstSymbols = 132;
inline constexpr unsigned kSyncSymbols = 24;
inline constexpr unsigned kBurstBits = 264;
inline constexpr unsigned kBurstBytes = 33;
inline constexpr unsigned kPayloadBits = 216;
inline constexpr unsigned kSyncTypes = 9;

// Sync patterns of TS 102 361-1 9.1.1 by monitor type, 48 bits each.
inline constexpr std::array<std::uint64_t, kSyncTypes> kSyncPatterns = plat::dmr::kSyncPatterns;

// Symbol of a dibit: 01 = +3, 00 = +1, 10 = -1, 11 = -3.
constexpr std::int8_t Dmr_SymbolOfDibit(unsigned dibit) {
  constexpr std::int8_t kSymbols[4] = {1, 3, -1, -3};
  return kSymbols[dibit & 3];
}
// Dibit of a symbol: the sign bit, then the magnitude bit.
constexpr unsigned Dmr_DibitOfSymbol(int symbol) {
  return (symbol < 0 ? 2u : 0u) | ((symbol >= 2 || symbol <= -2) ? 1u : 0u);
}

// The 24 symbols of a sync pattern.
constexpr std::array<std::int8_t, kSyncSymbols> Dmr_SyncSymbols(unsigned type) {
  std::array<std::int8_t, kSyncSymbols> out{};
  for (unsigned k = 0; k < kSyncSymbols; ++k) {
    out[k] = Dmr_SymbolOfDibit(static_cast<unsigned>(kSyncPatterns[type] >> (46 - 2 * k)));
  }
  return out;
}

// n-bit field (n <= 32) at any bit offset, most significant bit first.
std::uint32_t Bits_GetField(const std::uint8_t* buf, unsigned offset, unsigned n);
void Bits_SetField(std::uint8_t* buf, unsigned offset, unsigned n, std::uint32_t value);

// Packs symbols as dibits, most significant first, from bit `offset` on.
void Dmr_PackSymbols(const std::int8_t* symbols, unsigned count, std::uint8_t* buf,
                     unsigned offset);

// Golay (20,8) of TS 102 361-1 B.3.1: 12 parity bits of the 8 data bits.
std::uint32_t Dmr_GolayParity(std::uint32_t data);
// Quadratic residue (16,7,6) of B.3.2: the 16-bit code word of 7 data bits.
std::uint32_t Dmr_QrCodeword(std::uint32_t data);
// Hamming (16,11,4) of B.3.4: the 5 parity bits of 11 data bits (data bit 0
// the most significant of the 11; parity bit 11 the most significant of 5).
std::uint32_t Dmr_Hamming16Parity(std::uint32_t data);
// TACT Hamming (7,4): the 3 parity bits of AT, TC and LCSS (AT the most
// significant of the 4 data bits).
std::uint32_t Dmr_TactParity(std::uint32_t data);
// Checksum of the embedded LC: the sum of the 9 LC bytes mod 31.
std::uint32_t Dmr_EmbeddedLcChecksum(const std::uint8_t lc[9]);

// ITU-T O.153 test sequence: x^9 + x^5 + 1, period 511, nine ones first.
inline constexpr unsigned kO153Period = 511;
constexpr std::array<std::uint8_t, kO153Period> MakeO153() {
  std::array<std::uint8_t, kO153Period> seq{};
  for (unsigned k = 0; k < kO153Period; ++k) {
    seq[k] = k < 9 ? 1 : static_cast<std::uint8_t>(seq[k - 5] ^ seq[k - 9]);
  }
  return seq;
}
inline constexpr std::array<std::uint8_t, kO153Period> kO153 = MakeO153();

// The CACH of one slot, 24 bits (bit 0 the most significant of the word).
struct CachFields {
  int time_slot;             // 1 or 2 from TC; -1 when the TACT is not a code word
  unsigned lcss;             // LCSS of the TACT
  std::uint32_t fragment;    // 17 short-LC bits
};
CachFields Dmr_DecodeCach(std::uint32_t cach24);

// Short-LC collection across CACH bursts.
struct ShortLcCollector {
  std::uint32_t fragments[4];
  std::uint8_t count;  // fragments held; 255 when closed
};
struct SystemIdentity {
  std::int32_t model;
  std::int32_t net;
  std::int32_t site;
};
// Starts, extends or closes the collection by the fragment's LCSS; returns
// the system identity when a fourth fragment closed a system-parameters block.
std::optional<SystemIdentity> Dmr_CollectShortLc(ShortLcCollector& c, unsigned lcss,
                                                 std::uint32_t fragment);
// Information bits of a 68-bit short-LC block (four fragments in order):
// the system identity when the SLCO is 2 or 3.
std::optional<SystemIdentity> Dmr_DecodeShortLc(const std::uint32_t fragments[4]);

// Burst fields, burst bit numbering (0 = first payload bit).
struct SlotTypeFields {
  unsigned colour_code;
  unsigned data_type;
  std::uint32_t parity;
};
SlotTypeFields Dmr_ReadSlotType(const std::uint8_t* burst);
struct EmbFields {
  unsigned colour_code;
  unsigned pi;
  unsigned lcss;
  std::uint32_t parity;
};
EmbFields Dmr_ReadEmb(const std::uint8_t* burst);
// Writes the EMB of colour code c and the LCSS (PI 0) into burst bits
// 108-115 and 148-155.
void Dmr_WriteEmb(std::uint8_t* burst, unsigned colour_code, unsigned lcss);
// Writes the colour code (bits 98-101) and the Golay parity of (colour code,
// data_type) (bits 106-107 and 156-165); the burst's own data type bits
// 102-105 stay as they are.
void Dmr_SetSlotType(std::uint8_t* burst, unsigned colour_code, unsigned data_type);

// Embedded LC: 9 bytes (FLCO, feature set, service options, destination,
// source) coded into four 32-bit fragments.
struct EmbeddedLc {
  std::uint8_t bytes[9];
  unsigned colour_code;  // of the last EMB read
  unsigned fragments;    // fragments collected
};
std::array<std::uint32_t, 4> Dmr_EncodeEmbeddedLc(const std::uint8_t lc[9]);
// The 72 LC bits from up to four fragments, read without correction.
void Dmr_EmbeddedLcBytes(const std::uint32_t fragments[4], std::uint8_t lc[9]);
// Decodes the embedded LC of bursts B to F of a stored superframe (six
// bursts of kBurstBytes each).
EmbeddedLc Dmr_DecodeEmbeddedLc(const std::uint8_t bursts[][kBurstBytes]);

}  // namespace bollard
