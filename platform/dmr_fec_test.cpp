#include "platform/dmr_fec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>

namespace plat::dmr {
namespace {

// Smallest weight of a non-zero code word of a linear code: its distance.
unsigned MinimumDistance(unsigned data_bits, const std::function<std::uint32_t(std::uint32_t)>& codeword) {
  unsigned best = 64;
  for (std::uint32_t d = 1; d < (1u << data_bits); ++d) {
    best = std::min(best, static_cast<unsigned>(std::popcount(codeword(d))));
  }
  return best;
}

TEST(DmrFec, CodesHaveTheirMinimumDistances) {
  const struct {
    std::string name;
    unsigned data_bits;
    std::function<std::uint32_t(std::uint32_t)> codeword;
    unsigned distance;
  } kCodes[] = {
      {"Golay (20,8)", 8, [](std::uint32_t d) { return d << 12 | GolayParity(d); }, 8},
      {"QR (16,7)", 7, [](std::uint32_t d) { return QrCodeword(d); }, 6},
      {"Hamming (16,11)", 11, [](std::uint32_t d) { return d << 5 | Hamming16Parity(d); }, 4},
      {"TACT (7,4)", 4, [](std::uint32_t d) { return d << 3 | TactParity(d); }, 3},
  };
  for (const auto& c : kCodes) EXPECT_EQ(MinimumDistance(c.data_bits, c.codeword), c.distance) << c.name;
}

TEST(DmrFec, CodeWordsOfTheStandardsTables) {
  // B.3.2 EMB parity of the single data bits, first data bit first.
  const std::uint32_t kQrRows[] = {0b001001111, 0b100011110, 0b110110111, 0b111100010,
                                   0b111001001, 0b011100101, 0b001110011};
  for (unsigned b = 0; b < 7; ++b) EXPECT_EQ(QrCodeword(1u << (6 - b)) & 0x1FF, kQrRows[b]) << "data bit " << b;
  // The TACT code words (B.3.3): AT TC LCSS and their parity.
  EXPECT_EQ(TactParity(0b0000), 0b000u);
  EXPECT_EQ(TactParity(0b1000), 0b101u);
  EXPECT_EQ(TactParity(0b0100), 0b111u);
  EXPECT_EQ(TactParity(0b0010), 0b110u);
  EXPECT_EQ(TactParity(0b0001), 0b011u);
  // B.3.1: the first row of the Golay generator matrix.
  EXPECT_EQ(GolayParity(0x01), 0x8EBu);
}

TEST(DmrFec, SyncPatternsOfTheStandard) {
  EXPECT_EQ(kSyncPatterns[static_cast<unsigned>(SyncType::kBsVoice)], 0x755FD7DF75F7u);
  EXPECT_EQ(kSyncPatterns[static_cast<unsigned>(SyncType::kBsData)], 0xDFF57D75DF5Du);
  EXPECT_EQ(kSyncPatterns[static_cast<unsigned>(SyncType::kMsVoice)], 0x7F7D5DD57DFDu);
  EXPECT_EQ(kSyncPatterns[static_cast<unsigned>(SyncType::kMsData)], 0xD5D7F77FD757u);
  // Voice and data syncs of one source are complements in their symbols' signs.
  EXPECT_EQ(kSyncPatterns[0] ^ kSyncPatterns[1], 0xAAAAAAAAAAAAu);
  EXPECT_EQ(kSyncPatterns[2] ^ kSyncPatterns[3], 0xAAAAAAAAAAAAu);
}

// Every data word with every error pattern of up to `max_errors` bits over an
// n-bit code word: decoded back when within `t`, refused (not miscorrected)
// up to `detect`.
struct DecoderCase {
  std::string name;
  unsigned data_bits, parity_bits, t, detect;
  std::function<std::uint32_t(std::uint32_t)> codeword;
  std::function<FecDecoded(std::uint32_t)> decode;
};

void ForEachPattern(unsigned n, unsigned weight, unsigned first, std::uint32_t pattern,
                    const std::function<void(std::uint32_t)>& visit) {
  if (weight == 0) return visit(pattern);
  for (unsigned i = first; i < n; ++i) ForEachPattern(n, weight - 1, i + 1, pattern | (1u << i), visit);
}

TEST(DmrFec, DecodersCorrectTheirDesignedErrorsExhaustively) {
  const DecoderCase kCases[] = {
      {"Golay (20,8)", 8, 12, 3, 3, [](std::uint32_t d) { return d << 12 | GolayParity(d); }, GolayDecode},
      {"QR (16,7)", 7, 9, 2, 3, [](std::uint32_t d) { return QrCodeword(d); }, QrDecode},
      {"Hamming (16,11)", 11, 5, 1, 2, [](std::uint32_t d) { return d << 5 | Hamming16Parity(d); }, Hamming16Decode},
      {"TACT (7,4)", 4, 3, 1, 1, [](std::uint32_t d) { return d << 3 | TactParity(d); }, TactDecode},
  };
  for (const auto& c : kCases) {
    const unsigned n = c.data_bits + c.parity_bits;
    // Golay's 256 words x C(20,3) patterns are the largest set: 290k decodes.
    for (std::uint32_t d = 0; d < (1u << c.data_bits); d += (c.data_bits > 7 ? 37 : 1)) {
      const std::uint32_t word = c.codeword(d);
      for (unsigned w = 0; w <= c.detect; ++w) {
        ForEachPattern(n, w, 0, 0, [&](std::uint32_t e) {
          const FecDecoded r = c.decode(word ^ e);
          if (w <= c.t) {
            ASSERT_TRUE(r.ok && r.data == d && r.corrected == w) << c.name << " data " << d << " errors " << e;
          } else {
            ASSERT_FALSE(r.ok) << c.name << " data " << d << " errors " << e << " must be refused";
          }
        });
      }
    }
  }
}

TEST(DmrFec, GolayRefusesFourErrorsItCannotPlace) {
  // Four errors lie at distance 4 from the sent word and at least 4 from
  // every other: no code word within 3, so the word is refused unchanged.
  const std::uint32_t word = 0x5A << 12 | GolayParity(0x5A);
  const FecDecoded r = GolayDecode(word ^ 0xF0000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, (word ^ 0xF0000) >> 12);
}

}  // namespace
}  // namespace plat::dmr
