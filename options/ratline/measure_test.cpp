#include "options/ratline/measure.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "options/common/mat_file.h"
#include "options/ratline/bursts.h"
#include "options/ratline/ratline_frame.h"

namespace ratline {
namespace {
// Kept apart from the other test sources compiled in the same unit.
namespace measure_test {

void LoadFromBuild(int file, std::int8_t* dest, std::int32_t* count) {
  const std::string path = std::string(RATLINE_DATA_FOLDER) + std::string(kDataFileNames[file]);
  *count = 0;
  opt::Mat_LoadSymbols(path.c_str(), dest, kMaxPatternSymbols, count);
}

// A receiver whose log holds `bursts` inbound bursts (burst index 0, so the
// bit-error count starts at slot 2) whose symbols are the reference
// pattern's slots in the order the count compares them, and whose symbol
// values are a steady 1000 Hz.
class RatlineMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    rx_ = std::make_unique<RatlineRxShared>();
    rx_->log.current = 38;
    rx_->link_type = 1;
    std::fill(rx_->symbol_values, rx_->symbol_values + kCircleRoom, 1000.0);
    LoadFromBuild(3, reference_.data(), &reference_count_);
    ASSERT_EQ(reference_count_, 2160);
  }
  void Log(int bursts) {
    for (int b = 0; b < bursts; ++b) {
      RatlineBurstRecord r{};
      r.link_type = 1;
      r.kind = b % 2;
      r.start = (b * 3600) % kCircle;
      r.byte_offset = (slot_ / 2 % kLogRing) * 360;
      for (int h = 0; h < 2; ++h, ++slot_) {
        std::copy_n(&reference_[((slot_ + 2) % 12) * 180], 180, rx_->symbol_bytes + r.byte_offset + h * 180);
      }
      Ratline_LogBurst(rx_->log, r);
    }
  }
  std::unique_ptr<RatlineRxShared> rx_;
  QueryState qs_;
  std::vector<std::int8_t> reference_ = std::vector<std::int8_t>(kMaxPatternSymbols);
  std::int32_t reference_count_ = 0;
  int slot_ = 0;
};

TEST_F(RatlineMeasure, BitErrorRateNeeds24NewBurstsAndCountsTheComparedRanges) {
  float pct = -1.0f;
  EXPECT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 1) << "empty log";
  Log(23);
  EXPECT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 1);
  Log(1);
  EXPECT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 0);
  EXPECT_EQ(pct, 100.0f) << "no reference loaded";
  EXPECT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 1) << "the same bursts are not used twice";

  Ratline_ConfigBER(*rx_, 0, 0, LoadFromBuild);
  ASSERT_EQ(rx_->ber.symbols, 2160);
  Log(24);
  ASSERT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 0);
  EXPECT_EQ(pct, 0.0f) << "the reference itself";

  // Five sign errors in symbol 0 of a slot, a bit every compared range
  // holds. Per 12 slots the inbound ranges compare 5 x 360 + 5 x 40 + 2 x
  // 360 = 2720 bits, so 48 slots compare 10880.
  const std::int64_t first = rx_->log.counter + 1;
  Log(24);
  for (int k = 0; k < 5; ++k) {
    const RatlineBurstRecord* r = Ratline_FindRecord(rx_->log, first + 4 * k);
    ASSERT_NE(r, nullptr);
    rx_->symbol_bytes[r->byte_offset] = static_cast<std::int8_t>(-rx_->symbol_bytes[r->byte_offset]);
  }
  ASSERT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 0);
  EXPECT_NEAR(pct, 5.0 * 100.0 / 10880.0, 1e-6);
}

// Another process attaching starts the log's counter over: the bursts
// logged after it count as new although their keys lie below the ones the
// queries used before.
TEST_F(RatlineMeasure, QueriesFollowTheBurstCounterWhenItStartsOver) {
  Ratline_ConfigBER(*rx_, 0, 0, LoadFromBuild);
  Log(48);
  float pct = -1.0f;
  ASSERT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 0);
  float bins[8];
  int n = 8;
  ASSERT_EQ(Ratline_QueryDistribution(*rx_, qs_, bins, &n), 0);
  rx_->log.counter = 0;
  rx_->log.fill = 0;
  Log(24);
  EXPECT_EQ(Ratline_QueryBER(*rx_, qs_, &pct), 0);
  EXPECT_EQ(pct, 0.0f);
  Log(13);
  n = 8;
  EXPECT_EQ(Ratline_QueryDistribution(*rx_, qs_, bins, &n), 0);
}

TEST_F(RatlineMeasure, CountTakingQueriesRefuseBadCountsAndWriteNoMoreThanAsked) {
  Log(37);
  std::vector<float> bins(110, -7.0f);
  int n = 0;
  EXPECT_EQ(Ratline_QueryDistribution(*rx_, qs_, bins.data(), &n), 1);
  n = -5;
  EXPECT_EQ(Ratline_QueryDistribution(*rx_, qs_, bins.data(), &n), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(bins[0], -7.0f) << "a refused count writes nothing";
  n = 100;
  ASSERT_EQ(Ratline_QueryDistribution(*rx_, qs_, bins.data(), &n), 0);
  EXPECT_EQ(n, 100);
  EXPECT_NEAR(std::accumulate(bins.begin(), bins.begin() + 100, 0.0), 100.0, 0.01);
  // Inbound: 6000 Hz in 100 bins from -3000 Hz; 1000 Hz falls in bin 66.
  EXPECT_NEAR(bins[66], 100.0, 0.01);
  EXPECT_EQ(bins[100], -7.0f);

  std::vector<float> points(200, -7.0f);
  n = 181;
  EXPECT_EQ(Ratline_FreqConstellation(*rx_, qs_, points.data(), &n), -1);
  EXPECT_EQ(n, 0);
  n = 5;
  EXPECT_EQ(Ratline_FreqConstellation(*rx_, qs_, points.data(), &n), 0);
  EXPECT_EQ(points[4], 1000.0f);
  EXPECT_EQ(points[5], -7.0f);
  n = 5;
  EXPECT_EQ(Ratline_FreqConstellation(*rx_, qs_, points.data(), &n), 1) << "no new burst";
  EXPECT_EQ(n, 0);

  std::vector<float> power(2500, -7.0f);
  n = 2405;
  EXPECT_EQ(Ratline_QueryPower(*rx_, qs_, power.data(), &n), -1);
  EXPECT_EQ(n, 0);
  n = 10;
  EXPECT_EQ(Ratline_QueryPower(*rx_, qs_, power.data(), &n), 0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(power[10], -7.0f);

  std::vector<double> eye(721, -7.0);
  int fresh = -1;
  Ratline_ProvideEyeData(*rx_, qs_, eye.data(), &fresh);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(eye[719], 1000.0);
  EXPECT_EQ(eye[720], -7.0);
  Ratline_ProvideEyeData(*rx_, qs_, eye.data(), &fresh);
  EXPECT_EQ(fresh, 0);
}

// The skip rule on outbound slots, by the DUID of the receiver's table: a
// compared slot whose bits 59 to 61 read 1 1 0 is left out for DUID 3 (the
// bits read after descrambling) and for DUID 12, and compared for any other
// DUID. The altered slot differs from the reference in its DUID and flag
// bits, so compared it shows errors and left out none.
TEST(RatlineBerSkip, OutboundSlotsOfDuid3And12WithTheFlagAreLeftOut) {
  struct Case {
    const char* what;
    unsigned codeword;
    bool flag_scrambled;  // the flag's bits as DUID 3's descrambling needs them
    bool skipped;
  };
  const Case cases[] = {
      {"DUID 3, flag scrambled", 0x4B, true, true},
      {"DUID 12, flag in the clear", 0xD1, false, true},
      {"DUID 3, flag in the clear", 0x4B, false, false},
      {"DUID 2 (the code's nibble 3)", 0x39, true, false},
      {"DUID 11 (the code's nibble 12)", 0xC6, false, false},
      {"no codeword: DUID 15", 0x00, false, false},
  };
  constexpr std::int8_t kSymbol[4] = {1, 3, -1, -3};  // by sign bit, magnitude bit
  std::vector<std::int8_t> reference(kMaxPatternSymbols);
  std::int32_t count = 0;
  LoadFromBuild(0, reference.data(), &count);
  ASSERT_EQ(count, 8640);
  // The flag 1 1 0 in bits 59 to 61, in the clear and as it goes on air in
  // an outbound slot of DUID 3 at slot counter 3.
  std::uint8_t clear[360] = {};
  clear[59] = clear[60] = 1;
  std::uint8_t scrambled[360];
  std::copy_n(clear, 360, scrambled);
  Ratline_Descramble(scrambled, 0, 3, 3);
  ASSERT_FALSE(scrambled[59] == 1 && scrambled[60] == 1 && scrambled[61] == 0) << "the sequence changes the flag";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rx = std::make_unique<RatlineRxShared>();
    rx->log.current = 38;
    Ratline_ConfigBER(*rx, 0, 1, LoadFromBuild);
    // 24 outbound bursts of burst index 0: slot counter (2 + 2 b + h) mod 48
    // for half h of burst b, each holding the reference slot it is compared
    // with.
    for (int b = 0; b < 24; ++b) {
      RatlineBurstRecord r{};
      r.kind = kBurstOutbound;
      r.link_type = kRxOutbound;
      r.byte_offset = b * 360;
      for (int h = 0; h < 2; ++h) {
        std::copy_n(&reference[static_cast<std::size_t>((2 + 2 * b + h) % 48 * 180)], 180,
                    rx->symbol_bytes + r.byte_offset + h * 180);
      }
      Ratline_LogBurst(rx->log, r);
    }
    // Slot counter 3 (the second half of the first burst), compared in
    // placement mode 0 from bit 20 to 339.
    std::int8_t* slot = rx->symbol_bytes + 180;
    const std::uint8_t* bits = c.flag_scrambled ? scrambled : clear;
    slot[29] = kSymbol[2 * bits[58] + bits[59]];
    slot[30] = kSymbol[2 * bits[60] + bits[61]];
    const int duid_symbols[4] = {46, 83, 132, 169};
    for (int k = 0; k < 4; ++k) slot[duid_symbols[k]] = kSymbol[(c.codeword >> (6 - 2 * k)) & 3];

    QueryState qs;
    float pct = -1.0f;
    ASSERT_EQ(Ratline_QueryBER(*rx, qs, &pct), 0);
    if (c.skipped) {
      EXPECT_EQ(pct, 0.0f);
    } else {
      EXPECT_GT(pct, 0.0f);
    }
  }
}

TEST(RatlineDescrambling, InvertsOnlyTheScrambledFieldsAndUndoesItself) {
  std::uint8_t bits[360] = {};
  Ratline_Descramble(bits, 1, 0, 3);
  int inverted = 0;
  for (int i = 0; i < 360; ++i) inverted += bits[i];
  EXPECT_GT(inverted, 100) << "about half of the scrambled bits";
  EXPECT_EQ(bits[20] + bits[21] + bits[94] + bits[95] + bits[264] + bits[265] + bits[338] + bits[339], 0)
      << "the DUID stays in the clear";
  Ratline_Descramble(bits, 1, 0, 3);
  for (int i = 0; i < 360; ++i) ASSERT_EQ(bits[i], 0) << i;
  std::uint8_t other[360] = {};
  Ratline_Descramble(other, 1, 5, 3);
  for (int i = 0; i < 360; ++i) ASSERT_EQ(other[i], 0) << "DUID 5 is not scrambled";
}

}  // namespace measure_test
}  // namespace
}  // namespace ratline
