#include "stacks/bowline/air/upper_mac_fixture.h"

#include <gtest/gtest.h>

namespace bowline::upper_mac_test {

TEST(UpperMacChecks, ReverseChannelCrc7) {
  EXPECT_EQ(ReverseChannelCrc7(1), 0x27);
  EXPECT_EQ(ReverseChannelCrc7(4), 0x3B);
  EXPECT_EQ(ReverseChannelCrc7(5), 0x1C);
  // The code's generator x^7 + x^5 + x^2 + x + 1 itself: x^7 mod g.
  EXPECT_EQ(ReverseChannelCrc7(1), 0b0100111);
}

// The reverse-channel command of a voice call, by the settings' CRC option
// and the C_ALOHA version: the 11 bits sent and whether the second row is
// inverted, read back from the embedded signalling the lower MAC sent.
TEST_F(UpperMac, ReverseChannelForms) {
  struct Case {
    std::int32_t option;
    std::uint8_t version;
    std::uint8_t command;
    std::uint32_t bits;
    bool inverted;
  };
  const std::vector<Case> cases = {
      {0, 1, 5, 0b00010'000010, false},          // short form
      {0, 3, 5, 0b0101u << 7 | 0x66, true},      // CRC-7 XOR 0x7A
      {0, 2, 5, 0b0100u << 7 | 0x3B, false},     // 5 sent as 4, plain CRC-7
      {2, 1, 1, 0b0001u << 7 | 0x27, true},
      {3, 3, 2, 0b00001'000001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << "/" << int(c.version) << "/" << int(c.command));
    UseSettings().BehaviouralPatterns.Call_ReverseCh_Crc = c.option;
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Req_Cfg cfg = SiteConfig();
    cfg.aloha_version = c.version;
    cfg.aloha_offset = 1;  // each slot carries its own reverse channel
    Send(ToUMacMsg(cfg));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Send(ToUMacMsg(Traffic(1, Voice_Dl_Source_TestPattern, 9)));
    Send(ToUMacMsg(VoiceLc(1, PayLoadRequest_Voice_Header, 0)));
    Req_Pdu rc{};
    rc.type = UMacMsgType_Req_Pdu;
    rc.handle = 0x90;
    rc.slot = 1;
    rc.kind = PayLoadRequest_Voice_ReverseCh;
    rc.bits = 4;
    rc.voice.data[0] = static_cast<std::uint8_t>(c.command << 4);
    host_.ind.clear();
    bool queued = false;
    std::vector<std::uint32_t> messages;
    for (int n = 0; n < 80; ++n) {
      const Slot s = Generate();
      if (!queued && s.record.voice_burst_index == 2 && s.request.slot_counter % 2 == 1) {
        Send(ToUMacMsg(rc));
        queued = true;
      }
      const auto& part = s.record.stEmbRevData;
      if (s.request.slot_counter % 2 == 0 || part.eLogicalChannel != LogicalChannel::kReverseChannel) continue;
      const std::uint32_t first = Field(part.data, 0, 11), second = Field(part.data, 16, 11);
      if (first == 0 && second == 0) continue;  // the null message
      messages.push_back(first);
      EXPECT_EQ(second, c.inverted ? (~first & 0x7FFu) : first);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), c.bits);
    const auto confirms = Confirms(host_.ind);
    EXPECT_NE(std::find(confirms.begin(), confirms.end(), std::array<std::int64_t, 3>{0x90, 1, 0}), confirms.end());
  }
}

// Each Short LC loaded into the lower MAC: SLCO 2 (control channel) with the
// site's model, net, site and Reg, the frame number of the slot counter at
// which it was built, and the CRC-8 over the 28 bits.
TEST_F(UpperMac, ShortLcCarriesTheFrameNumber) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> built;  // counter, frame
  Bytes last;
  for (int n = 0; n < 60; ++n) {
    const std::uint32_t counter = lmac_instance_->slot_counter;
    Generate();
    const Bytes now(lmac_instance_->tx.short_lc, lmac_instance_->tx.short_lc + 5);
    if (now == last) continue;
    last = now;
    const std::uint8_t* lc = lmac_instance_->tx.short_lc;
    EXPECT_EQ(Field(lc, 0, 4), 2u) << "SLCO";
    EXPECT_EQ(Field(lc, 4, 2), 0u) << "model";
    EXPECT_EQ(Field(lc, 6, 12), 0x1A5u << 3 | 6u) << "net and site";
    EXPECT_EQ(Field(lc, 18, 1), 1u) << "Reg";
    EXPECT_EQ(ShortLcCrc8(Field(lc, 0, 28)), Field(lc, 28, 8));
    built.emplace_back(counter, Field(lc, 19, 9));
  }
  ASSERT_GE(built.size(), 10u);
  for (const auto& [counter, frame] : built) EXPECT_EQ(frame, counter >> 2) << counter;
  EXPECT_NE(std::find(built.begin(), built.end(), std::pair<std::uint32_t, std::uint32_t>{40, 10}), built.end());
}

}  // namespace bowline::upper_mac_test
