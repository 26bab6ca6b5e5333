#include "options/p25/rx_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace p25 {
namespace {

constexpr float kGuard = -7.0f;

// A receiver record with 5184 decision values and a block's constellation
// and power samples newly arrived.
class RxQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint32_t k = 0; k < kDistributionValues; ++k) {
      // Alternately at the two ends of the span and at +600 Hz.
      rx_->symbol_values[k] = k % 3 == 0 ? 2400.0f : k % 3 == 1 ? -2400.0f : 600.0f;
    }
    rx_->symbol_write = kDistributionValues;
    for (std::uint32_t k = 0; k < kConstellationSize; ++k) {
      rx_->constellation_i[k] = k;
      rx_->constellation_q[k] = -static_cast<double>(k);
    }
    rx_->constellation_new = 1536;
    rx_->constellation_phase = 5;
    for (std::uint32_t k = 0; k < kRingSize; ++k) rx_->power[k] = k % 13 == 4 ? 9.0f : 1.0f;
    rx_->write_index = 13 * kMaxPowerValues;
  }

  std::unique_ptr<P25RxShared> rx_ = std::make_unique<P25RxShared>();
};

TEST_F(RxQueries, NegativeOrOversizedCountsAreRefusedAndWriteNothing) {
  std::vector<float> out(3000, kGuard);
  const struct {
    const char* query;
    int count;
  } cases[] = {{"distribution", -1}, {"distribution", -96}, {"power", -1}, {"power", 2521},
               {"power", 1 << 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.query << " " << c.count);
    int n = c.count;
    const int result = std::string(c.query) == "distribution" ? Rx_QueryDistribution(*rx_, out.data(), &n)
                                                              : Rx_QueryPower(*rx_, out.data(), &n);
    EXPECT_EQ(result, 255);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == kGuard; }));
  }
  EXPECT_EQ(Rx_QueryDistribution(*rx_, nullptr, nullptr), 255);
  // The refusals did not use up the new data.
  int n = 96;
  EXPECT_EQ(Rx_QueryDistribution(*rx_, out.data(), &n), 0);
  n = 2520;
  EXPECT_EQ(Rx_QueryPower(*rx_, out.data(), &n), 0);
}

TEST_F(RxQueries, EachQueryWritesAtMostTheCountAsked) {
  std::vector<float> values(40, kGuard);
  int n = 3;
  ASSERT_EQ(Rx_QueryDistribution(*rx_, values.data(), &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(values[3], kGuard);

  std::fill(values.begin(), values.end(), kGuard);
  n = 20;
  ASSERT_EQ(Rx_QueryPower(*rx_, values.data(), &n), 0);
  EXPECT_EQ(n, 20);
  EXPECT_TRUE(std::all_of(values.begin(), values.begin() + 20, [](float v) { return v == 9.0f; }))
      << "13 samples apart at the strongest phase";
  EXPECT_EQ(values[20], kGuard);

  std::vector<double> i(2048, kGuard), q(2048, kGuard);
  unsigned points = 10;
  ASSERT_EQ(Rx_QueryConstellation(*rx_, i.data(), q.data(), &points), 0);
  EXPECT_EQ(points, 10u);
  EXPECT_EQ(i[0], 5.0) << "from the chosen phase on";
  EXPECT_EQ(q[9], -14.0);
  EXPECT_EQ(i[10], kGuard);
  EXPECT_EQ(q[10], kGuard);
  points = 2048;
  EXPECT_EQ(Rx_QueryConstellation(*rx_, i.data(), q.data(), &points), 1) << "one block, one result";
  EXPECT_EQ(points, 0u);

  // More asked than the block holds: the block's points from the phase on.
  rx_->constellation_new = 1536;
  points = 2048;
  ASSERT_EQ(Rx_QueryConstellation(*rx_, i.data(), q.data(), &points), 0);
  EXPECT_EQ(points, 1536u - 5u);
  EXPECT_EQ(i[1530], 1535.0);
  EXPECT_EQ(i[1531], kGuard);
}

TEST_F(RxQueries, DistributionBinsArePercentOfFiftyHertzFromMinus2400) {
  std::vector<float> bins(96, kGuard);
  int n = 96;
  ASSERT_EQ(Rx_QueryDistribution(*rx_, bins.data(), &n), 0);
  // A third each: -2400 in the first bin, +600 in bin 60, +2400 in the last.
  EXPECT_NEAR(bins[0], 100.0 / 3, 0.01);
  EXPECT_NEAR(bins[60], 100.0 / 3, 0.01);
  EXPECT_NEAR(bins[95], 100.0 / 3, 0.01);
  EXPECT_EQ(bins[59], 0.0f);
  n = 96;
  EXPECT_EQ(Rx_QueryDistribution(*rx_, bins.data(), &n), 1) << "no new values since";
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace p25
