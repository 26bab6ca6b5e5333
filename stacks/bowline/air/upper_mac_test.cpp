#include "stacks/bowline/air/upper_mac_fixture.h"

#include <gtest/gtest.h>

namespace bowline::upper_mac_test {

TEST_F(UpperMac, PhysicalOption) {
  const std::uint32_t mode1[24] = {1, 1, 1};
  EXPECT_TRUE(umac_->Set_Physical_Option(mode1));
  EXPECT_EQ(area_->tx_block, 7344u);
  EXPECT_EQ(area_->sample_format, 1u);
  const std::uint32_t mode7[24] = {1, 7, 1};
  EXPECT_FALSE(umac_->Set_Physical_Option(mode7));
  EXPECT_EQ(area_->tx_block, 1440u) << "stored as mode 0";
  EXPECT_EQ(area_->sample_format, 0u);
  // Without a record, or without an instance, nothing is done and the answer says so.
  EXPECT_FALSE(umac_->Set_Physical_Option(nullptr));
  CBowline_UMac bare(nullptr, area_.get(), lmac_.get(), nullptr, &host_);
  area_->tx_block = 1234;
  EXPECT_FALSE(bare.Set_Physical_Option(mode1));
  EXPECT_EQ(area_->tx_block, 1234u);
}

}  // namespace bowline::upper_mac_test
