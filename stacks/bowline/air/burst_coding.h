// Channel coding of an outbound DMR burst (ETSI TS 102 361-1 Annex B and
// clause 9): the CACH with its TACT and short-LC fragments, BPTC (196,96),
// rate 1 and rate 3/4 trellis payloads, the Golay-coded slot type, sync
// words, the QR-coded EMB with an embedded-signalling fragment, the embedded
// LC and the single-burst reverse channel. A burst is 288 bits, one a byte,
// in transmission order: CACH 0-23, first payload half 24-131, middle
// 132-179, second half 180-287.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dmr_fec.h"

namespace bowline {

inline constexpr unsigned kBurstBits = 288;
using BurstBits = std::array<std::uint8_t, kBurstBits>;

// Parity bits of the Hamming codes of B.3.5 to B.3.7 (d0 the data word's
// most significant bit, p0 the result's): (17,12,3) of the short LC, (15,11,3)
// of the BPTC rows, (13,9,3) of the BPTC columns.
std::uint32_t Hamming17Parity(std::uint32_t data12);
std::uint32_t Hamming15Parity(std::uint32_t data11);
std::uint32_t Hamming13Parity(std::uint32_t data9);

// CACH: the TACT of AT, TC and LCSS with its Hamming (7,4) parity, and a
// 17-bit short-LC fragment, interleaved into bits 0-23.
std::uint32_t Tact(unsigned at, unsigned tc, unsigned lcss);
// CACH positions (9.3.1): the 7 TACT bits, then the 17 fragment bits.
inline constexpr std::array<unsigned, 7> kCachTactPositions = {0, 4, 8, 12, 14, 18, 22};
inline constexpr std::array<unsigned, 17> kCachFragmentPositions = {1,  2,  3,  5,  6,  7,  9,  10, 11,
                                                                    13, 15, 16, 17, 19, 20, 21, 23};
void PlaceCach(BurstBits& burst, std::uint32_t tact7, std::uint32_t fragment17);

// Short LC: 36 bits (five bytes, MSB first) as three Hamming (17,12) rows and
// their column parity row, read out by columns into four 17-bit fragments.
std::array<std::uint32_t, 4> ShortLcFragments(const std::uint8_t data[5]);

// BPTC (196,96), Annex B.1.1: the 96 bits (12 bytes, MSB first) coded,
// interleaved and placed in bits 24-121 and 190-287.
void PlaceBptc(BurstBits& burst, const std::uint8_t data[12]);
// The 196 coded bits before interleaving (bit a of the block), for checks.
std::array<std::uint8_t, 196> BptcBlock(const std::uint8_t data[12]);
// Interleaved position of coded bit a.
constexpr unsigned BptcInterleave(unsigned a) { return a * 181 % 196; }

// Rate 1 data: 192 bits (24 bytes) in bits 24-119 and 192-287.
void PlaceRate1(BurstBits& burst, const std::uint8_t data[24]);

// Rate 3/4 trellis, B.1.2: 144 bits (18 bytes) as 49 constellation points,
// 98 dibits interleaved and placed as the BPTC block is.
void PlaceRate34(BurstBits& burst, const std::uint8_t data[18]);
// Point of (state, tribit) sent as two dibits (the high two bits first).
extern const std::array<std::array<std::uint8_t, 8>, 8> kTrellisDibits;
// Dibit position of logical dibit j in the interleaved block.
constexpr unsigned Rate34Interleave(unsigned j) {
  constexpr unsigned kGroupStart[4] = {0, 26, 50, 74};
  const unsigned g = j / 8, r = j % 8;
  return 2 * g + r % 2 + kGroupStart[r / 2];
}

// Voice: 216 bits (27 bytes) in bits 24-131 and 180-287.
void PlaceVoice(BurstBits& burst, const std::uint8_t data[27]);

// Slot type: colour code and data type with their Golay (20,8) parity in bits
// 122-131 and 180-189. Returns the 20-bit word.
std::uint32_t PlaceSlotType(BurstBits& burst, unsigned colour_code, unsigned data_type);

// A 48-bit sync pattern in bits 132-179.
void PlaceSync(BurstBits& burst, std::uint64_t pattern);

// EMB of colour code, PI and LCSS with its QR (16,7) parity around a 32-bit
// embedded fragment: EMB bits 0-7 at 132-139, fragment 140-171, EMB bits
// 8-15 at 172-179. Returns the 16-bit EMB word.
std::uint32_t PlaceEmbedded(BurstBits& burst, unsigned colour_code, unsigned pi, unsigned lcss,
                            std::uint32_t fragment32);

// Embedded LC, B.2.1: 72 LC bits (nine bytes) and the 5-bit checksum in seven
// Hamming (16,11) rows and a column parity row, read out by columns into four
// 32-bit fragments.
std::array<std::uint32_t, 4> EmbeddedLcFragments(const std::uint8_t lc[9], unsigned checksum5);

// Single-burst reverse channel: an 11-bit message as two Hamming (16,11) rows
// (the second inverted when asked), the first in the upper 16 bits.
std::uint32_t ReverseChannelRows(std::uint32_t message11, bool invert_second_row);
// The 32 bits interleaved: out bit i = in bit T(i) (bit 0 the most significant).
inline constexpr std::array<unsigned, 32> kReverseChannelOrder = {0,  24, 1,  25, 2,  26, 3,  27, 4,  28, 5,
                                                                  29, 6,  30, 7,  31, 8,  16, 9,  17, 10, 18,
                                                                  11, 19, 12, 20, 13, 21, 14, 22, 15, 23};
std::uint32_t ReverseChannelInterleave(std::uint32_t in);
// The inverse: in bit T(i) = out bit i.
std::uint32_t ReverseChannelDeinterleave(std::uint32_t out);

// ---- Decoding: the inverse of the above on received bits. ----------------

// Hamming decoders of the short LC rows (17,12,3), the BPTC rows (15,11,3)
// and columns (13,9,3): one error corrected.
plat::dmr::FecDecoded Hamming17Decode(std::uint32_t word17);
plat::dmr::FecDecoded Hamming15Decode(std::uint32_t word15);
plat::dmr::FecDecoded Hamming13Decode(std::uint32_t word13);

// BPTC (196,96) of a burst's bits 24-121 and 190-287 (one bit a byte, 0 or
// 1): de-interleaved, then rows and columns corrected in turn until every
// row and column checks, with a search where failing rows cross failing
// columns when that settles more than four bits away. Up to four bit errors
// are corrected (the product code's distance is 9). `ok` false: some row or
// column still fails its check, or the block settled on lies more than four
// bits from the one received.
struct BptcDecoded {
  std::array<std::uint8_t, 12> data{};
  std::array<std::uint8_t, 196> block{};  // the corrected block, de-interleaved (R(3) as received)
  unsigned corrected = 0;
  bool reserved_bit = false;  // R(3), the block's first bit, which no code covers
  bool ok = false;
};
BptcDecoded DecodeBptc(const BurstBits& burst);
BptcDecoded DecodeBptcBlock(const std::array<std::uint8_t, 196>& block);

// Rate 3/4 trellis, soft decision: the 196 soft bits of a burst's payload
// positions (transmission order, > 0 a 1, magnitude the confidence) to the
// 144 data bits (18 bytes). A Viterbi search over the 8-state trellis from
// state 0 maximising the correlation of each point's four bits with the
// received soft bits; the closing point (tribit 0) is scored for every last
// state. The path is traced back through the decision stored at each step
// for each state.
void DecodeRate34(const std::int8_t soft[kBurstBits], std::uint8_t data[18]);

}  // namespace bowline
