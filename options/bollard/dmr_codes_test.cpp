#include "options/bollard/dmr_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

namespace bollard {
namespace {

// Smallest weight of a non-zero code word of a linear code with k data bits.
template <class Encode>
int MinimumWeight(unsigned k, Encode encode) {
  int best = 1000;
  for (std::uint32_t d = 1; d < (1u << k); ++d) best = std::min(best, std::popcount(encode(d)));
  return best;
}

TEST(DmrCodes, SyncWordsAreTheStandardsAndDcBalanced) {
  // TS 102 361-1 9.1.1: base station sourced voice 755FD7DF75F7 begins
  // 7 = +3 -3, 5 = +3 +3, 5 = +3 +3, F = -3 -3.
  const auto bs_voice = Dmr_SyncSymbols(0);
  EXPECT_EQ((std::array<int, 8>{bs_voice[0], bs_voice[1], bs_voice[2], bs_voice[3], bs_voice[4],
                                bs_voice[5], bs_voice[6], bs_voice[7]}),
            (std::array<int, 8>{3, -3, 3, 3, 3, 3, -3, -3}));
  for (unsigned type = 0; type < kSyncTypes; ++type) {
    SCOPED_TRACE(type);
    const auto s = Dmr_SyncSymbols(type);
    EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0), 0);
    for (int v : s) EXPECT_EQ(std::abs(v), 3);
  }
}

TEST(DmrCodes, MinimumDistancesOfTheBlockCodes) {
  // Golay (20,8) is the extended (24,12) Golay code shortened by four: every
  // code word has even weight, and the distance is 8.
  EXPECT_EQ(MinimumWeight(8, [](std::uint32_t d) { return (d << 12) | Dmr_GolayParity(d); }), 8);
  EXPECT_EQ(MinimumWeight(7, [](std::uint32_t d) { return Dmr_QrCodeword(d); }), 6);
  EXPECT_EQ(MinimumWeight(11, [](std::uint32_t d) { return (d << 5) | Dmr_Hamming16Parity(d); }), 4);
  EXPECT_EQ(MinimumWeight(4, [](std::uint32_t d) { return (d << 3) | Dmr_TactParity(d); }), 3);
}

TEST(DmrCodes, PublishedCodeWords) {
  // B.3.1 Golay (20,8) generator matrix, parity of each row (data bit 7 first).
  const std::uint32_t golay_rows[8] = {0x3DA, 0xD99, 0x6CD, 0x367, 0xDC6, 0xA97, 0x93E, 0x8EB};
  for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(Dmr_GolayParity(0x80u >> k), golay_rows[k]) << k;
  // B.3.2 QR (16,7,6): data 0000001 -> 0000 0010 0111 0011.
  EXPECT_EQ(Dmr_QrCodeword(0x01), 0x0273u);
  // B.3.4 Hamming (16,11,4) generator rows: d0 -> 10011, d10 -> 00111.
  EXPECT_EQ(Dmr_Hamming16Parity(1u << 10), 0b10011u);
  EXPECT_EQ(Dmr_Hamming16Parity(1u), 0b00111u);
  // TACT: AT 1, TC 0, LCSS 00 -> H2 H1 H0 = 1 0 1; TC alone -> 1 1 1.
  EXPECT_EQ(Dmr_TactParity(0b1000), 0b101u);
  EXPECT_EQ(Dmr_TactParity(0b0100), 0b111u);
}

TEST(DmrCodes, EmbeddedLcChecksumIsTheByteSumModulo31) {
  const std::uint8_t small[9] = {0, 0, 0, 0, 0, 1, 0, 0, 1};
  const std::uint8_t ones[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Dmr_EmbeddedLcChecksum(small), 2u);
  EXPECT_EQ(Dmr_EmbeddedLcChecksum(ones), 2295u % 31u);
}

TEST(DmrCodes, O153IsTheNineStagePrbs) {
  EXPECT_EQ(std::accumulate(kO153.begin(), kO153.end(), 0), 256);
  // Nine ones, then b[k] = b[k-5] xor b[k-9]: five zeros and a one.
  const std::uint8_t head[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
  for (unsigned k = 0; k < 15; ++k) EXPECT_EQ(kO153[k], head[k]) << k;
  // Maximal length: every non-zero 9-bit state appears once per period.
  std::array<int, 512> seen{};
  for (unsigned k = 0; k < kO153Period; ++k) {
    unsigned state = 0;
    for (unsigned j = 0; j < 9; ++j) state = (state << 1) | kO153[(k + j) % kO153Period];
    ++seen[state];
  }
  EXPECT_EQ(seen[0], 0);
  for (unsigned s = 1; s < 512; ++s) EXPECT_EQ(seen[s], 1) << s;
}

TEST(DmrCodes, EmbeddedLcMatrixLayout) {
  const std::uint8_t lc[9] = {0x00, 0x10, 0x81, 0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
  const auto fragments = Dmr_EncodeEmbeddedLc(lc);
  // The 128 bits fill 8 rows x 16 columns column by column.
  std::uint8_t m[8][16];
  for (unsigned bit = 0; bit < 128; ++bit) m[bit % 8][bit / 8] = (fragments[bit / 32] >> (31 - bit % 32)) & 1;
  std::uint32_t checksum = 0;
  for (unsigned r = 2; r < 7; ++r) checksum = (checksum << 1) | m[r][10];
  EXPECT_EQ(checksum, Dmr_EmbeddedLcChecksum(lc));
  for (unsigned r = 0; r < 7; ++r) {
    std::uint32_t data = 0, parity = 0;
    for (unsigned c = 0; c < 11; ++c) data = (data << 1) | m[r][c];
    for (unsigned c = 11; c < 16; ++c) parity = (parity << 1) | m[r][c];
    EXPECT_EQ(parity, Dmr_Hamming16Parity(data)) << "row " << r;
  }
  for (unsigned c = 0; c < 16; ++c) {
    unsigned sum = 0;
    for (unsigned r = 0; r < 8; ++r) sum += m[r][c];
    EXPECT_EQ(sum % 2, 0u) << "column " << c;
  }
  // The first LC bits are row 0 left to right: byte 0 then 3 bits of byte 1.
  EXPECT_EQ(m[0][3], 0);
  EXPECT_EQ(m[0][8], 0);
  EXPECT_EQ(m[0][10], 0);  // 0x10: bit 2 of byte 1 is 0 (the 1 is bit 3)
  EXPECT_EQ(m[1][0], 1);
  std::uint8_t back[9];
  Dmr_EmbeddedLcBytes(fragments.data(), back);
  EXPECT_EQ(0, std::memcmp(back, lc, 9));
}

TEST(DmrCodes, CachTactDecodesSlotAndRejectsSingleErrors) {
  // CACH bits: TACT at 0, 4, 8, 12, 14, 18, 22; fragment bits elsewhere.
  const auto cach = [](unsigned at, unsigned tc, unsigned lcss, std::uint32_t fragment) {
    const std::uint32_t data = (at << 3) | (tc << 2) | lcss;
    const std::uint32_t tact = (data << 3) | Dmr_TactParity(data);
    const unsigned tact_pos[7] = {0, 4, 8, 12, 14, 18, 22};
    std::uint32_t word = 0;
    unsigned f = 0;
    for (unsigned p = 0; p < 24; ++p) {
      const unsigned* hit = std::find(tact_pos, tact_pos + 7, p);
      const std::uint32_t bit = hit != tact_pos + 7 ? (tact >> (6 - (hit - tact_pos))) & 1
                                                    : (fragment >> (16 - f++)) & 1;
      word = (word << 1) | bit;
    }
    return word;
  };
  const std::uint32_t fragment = 0x1A5C3;
  const CachFields ts2 = Dmr_DecodeCach(cach(1, 1, 2, fragment));
  EXPECT_EQ(ts2.time_slot, 2);
  EXPECT_EQ(ts2.lcss, 2u);
  EXPECT_EQ(ts2.fragment, fragment);
  EXPECT_EQ(Dmr_DecodeCach(cach(0, 0, 1, 0)).time_slot, 1);
  for (unsigned p : {0u, 4u, 8u, 12u, 14u, 18u, 22u}) {
    EXPECT_EQ(Dmr_DecodeCach(cach(0, 1, 3, 0) ^ (1u << (23 - p))).time_slot, -1) << p;
  }
}

TEST(DmrCodes, ShortLcCollectionByLcss) {
  ShortLcCollector c{};
  const std::uint32_t f[4] = {1, 2, 3, 4};
  // Continuations without a start are ignored until a start arrives.
  EXPECT_FALSE(Dmr_CollectShortLc(c, 3, 9).has_value());
  EXPECT_FALSE(Dmr_CollectShortLc(c, 1, f[0]).has_value());
  EXPECT_FALSE(Dmr_CollectShortLc(c, 3, f[1]).has_value());
  EXPECT_FALSE(Dmr_CollectShortLc(c, 2, f[2]).has_value());  // closed after three
  EXPECT_EQ(c.count, 255);
  EXPECT_FALSE(Dmr_CollectShortLc(c, 3, f[3]).has_value());  // closed: ignored
  EXPECT_EQ(c.count, 255);
  Dmr_CollectShortLc(c, 1, f[0]);
  EXPECT_EQ(c.count, 1);
}

}  // namespace
}  // namespace bollard
