#include "options/ratline/bursts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ratline {
namespace {

// The symbols of a DUID codeword: per symbol the sign bit, then the
// magnitude bit (+1 = 00, +3 = 01, -1 = 10, -3 = 11).
std::array<std::int8_t, 4> Symbols(unsigned codeword) {
  constexpr std::int8_t kSymbol[4] = {1, 3, -1, -3};
  return {kSymbol[(codeword >> 6) & 3], kSymbol[(codeword >> 4) & 3], kSymbol[(codeword >> 2) & 3],
          kSymbol[codeword & 3]};
}

// The receiver's DUID table, bits as printed: each codeword decodes to its
// number; eight bits that are none of them, the all-zero word included,
// give 15.
TEST(RatlineBursts, DuidDecodesToItsNumberInTheTable) {
  struct Case {
    const char* bits;
    int duid;
  };
  const Case cases[] = {{"00010111", 0},  {"00101110", 1},  {"00111001", 2},  {"01001011", 3},
                        {"01011100", 4},  {"01100101", 5},  {"01110010", 6},  {"10001101", 7},
                        {"10011010", 8},  {"10100011", 9},  {"10110100", 10}, {"11000110", 11},
                        {"11010001", 12}, {"11101000", 13}, {"11111111", 14}, {"00000000", 15},
                        {"00011110", 15}, {"00000001", 15}, {"11111110", 15}};
  for (const Case& c : cases) {
    const auto s = Symbols(static_cast<unsigned>(std::stoul(c.bits, nullptr, 2)));
    EXPECT_EQ(Ratline_DecodeDuid(s[0], s[1], s[2], s[3]), c.duid) << c.bits;
  }
  // +1, +3, -3, -1 give 00011110: no codeword.
  EXPECT_EQ(Ratline_DecodeDuid(1, 3, -3, -1), 15);
  EXPECT_EQ(kNoDuid, 15);
}

TEST(RatlineBursts, SlotNumberFromTheSlotInformation) {
  // Symbol 3 = -1: b6 b7 = 1 0; symbol 4 = +1: b9 on air 0, so 1;
  // symbol 5 = -3: b10 = 1. Slot 2 x 2 + 6 x 3 = 22.
  const std::int8_t info[10] = {1, 1, 1, -1, 1, -3, 1, 1, 1, 1};
  EXPECT_EQ(Ratline_SlotNumber(info, false), (2 * 2 + 6 * 3) % 24);
  EXPECT_EQ(Ratline_SlotNumber(info, true), (2 * 2 - 1 + 6 * 3) % 24);
  const std::int8_t zero_info[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // b9 inverted: 1
  EXPECT_EQ(Ratline_SlotNumber(zero_info, true), (-1 + 12 + 24) % 24);
}

// The log is a ring of 39: keys grow, old keys are overwritten, the fill
// count stops at 48, and each record gets the placement mode in force when
// the next one was logged.
TEST(RatlineBursts, LogRingKeepsTheNewest39) {
  auto log = std::make_unique<RatlineBurstLog>();
  log->current = 38;
  for (int k = 1; k <= 50; ++k) {
    RatlineBurstRecord r{};
    r.slot_mode = k % 2;
    Ratline_LogBurst(*log, r);
  }
  EXPECT_EQ(log->counter, 50);
  EXPECT_EQ(log->fill, 48);
  EXPECT_EQ(Ratline_FindRecord(*log, 50), &log->records[log->current]);
  EXPECT_NE(Ratline_FindRecord(*log, 12), nullptr);
  EXPECT_EQ(Ratline_FindRecord(*log, 11), nullptr) << "overwritten after 39 more";
  EXPECT_EQ(Ratline_FindRecord(*log, 0), nullptr);
  EXPECT_EQ(Ratline_FindRecord(*log, 49)->slot_mode, 50 % 2);
}

}  // namespace
}  // namespace ratline
