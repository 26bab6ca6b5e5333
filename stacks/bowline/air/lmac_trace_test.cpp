#include "stacks/bowline/air/lmac_trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bowline {
namespace {

// Bowline's "Tokenbuffer" block, its header set up.
class LMacTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.assign(0x800000 / 8, 0);
    ASSERT_TRUE(stk::TokenBuffer_Init(memory_.data(), 0x800000, "1.1.17.0", &handle_));
  }
  stk::TokenBufferHeader& header() { return *static_cast<stk::TokenBufferHeader*>(handle_.header); }
  std::string Staging() {
    return std::string(reinterpret_cast<const char*>(header().staging), header().staging_fill);
  }
  std::vector<std::uint8_t> SecondRing() {
    const stk::TokenBufferHandle h = stk::Trace_RingHandle(header(), header().second_ring);
    const auto* ring = static_cast<const stk::TokenBufferRing*>(h.header);
    const auto* data = reinterpret_cast<const std::uint8_t*>(ring) + ring->data_offset;
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < ring->fill; ++i) {
      out.push_back(data[(ring->write_pos + ring->data_size - ring->fill + i) % ring->data_size]);
    }
    return out;
  }

  std::vector<std::uint64_t> memory_;
  stk::TokenBufferHandle handle_{};
};

TEST_F(LMacTokens, TextsAndRefusedArgumentsGoToTheTokenBufferUnderModule4) {
  auto instance = std::make_unique<LMacInstance>();
  LMacTokenTrace trace(&handle_);
  CBowline_LMac mac(instance.get(), &trace);
  mac.Raw_Init_LMac(false);
  ASSERT_TRUE(mac.Set_Channel_Parameter(0, 3, 0, 0));
  EXPECT_NE(Staging().find("~#-Set_Channel_Parameter(): End"), std::string::npos);
  // A refused channel: an immediate value record (module 4, with a time
  // stamp), the channel as its value, copied into the second ring.
  ASSERT_FALSE(mac.Set_Channel_Parameter(1, 3, 0, 0));
  const auto ring = SecondRing();
  ASSERT_GE(ring.size(), 8u);
  EXPECT_EQ(ring[0], 0x82);
  EXPECT_EQ(ring[1], 0x04);
  EXPECT_EQ((ring[4] << 24) | (ring[5] << 16) | (ring[6] << 8) | ring[7], 1);
  // Without a token buffer nothing is written and nothing fails.
  LMacTokenTrace none(nullptr);
  CBowline_LMac quiet(instance.get(), &none);
  EXPECT_FALSE(quiet.Set_Channel_Parameter(1, 3, 0, 0));
}

}  // namespace
}  // namespace bowline
