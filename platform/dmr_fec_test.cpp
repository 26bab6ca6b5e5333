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

}  // namespace
}  // namespace plat::dmr
