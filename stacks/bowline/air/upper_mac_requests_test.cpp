/*
 * Drives the upper MAC through the fixture's Send with layer 3 request messages and checks what
 * follows: the confirms taken from the host's indications, both MACs' slot counters, the slots'
 * channel states, the lower MAC's receive modes and originator lock, and the carrier frequencies.
 * Each table case starts from a fresh state, by Raw_Init_Instance or SetUp, and replays its base
 * requests first, so no case sees another's queue or clock.
 */
#include "stacks/bowline/air/upper_mac_fixture.h"

#include <gtest/gtest.h>

namespace bowline::upper_mac_test {

// Requests of layer 3 and their confirms: {handle, result, extra}.
TEST_F(UpperMac, RequestsAreConfirmedOrRefused) {
  using Confirm = std::array<std::int64_t, 3>;
  Req_Cfg usbd_on_idle = SiteConfig();
  usbd_on_idle.handle = 0x12;
  usbd_on_idle.aloha_reserved2 = 1;
  Req_Pdu usbd = Csbk64(1, 0x41, 0);
  usbd.kind = PayLoadRequest_Usbd;
  usbd.bits = 40;
  // A refused PDU request is still confirmed under handle 0, unlike the refused channel request
  // without a handle below, which draws no confirm.
  Req_Pdu csbk_on_idle = Csbk64(1, 0, 0x38);
  Req_Pdu generated = Csbk64(0, 0x42, 0);
  generated.kind = PayLoadRequest_Voice_Generated;
  // 80 bits exceed what a CSBK carries, so the request is refused with -1.
  Req_Pdu too_long = Csbk64(0, 0x43, 0x38);
  too_long.bits = 80;
  Req_Channel slot2 = Simple(2, ChannelKind_Idle);
  slot2.handle = 0x50;
  Req_Channel kind0 = Simple(1, 0);
  kind0.handle = 0x51;
  Req_Channel quiet_error = Simple(1, 7);
  quiet_error.handle = 0;
  Req_Channel self_sync_bytes = Simple(0, ChannelKind_Idle);
  // Slot and both bytes set to 0xFF by one chained assignment; the request is refused under handle
  // 0x52.
  self_sync_bytes.slot = self_sync_bytes.byte9 = self_sync_bytes.byte10 = 0xFF;
  self_sync_bytes.handle = 0x52;
  struct Case {
    const char* what;
    std::vector<UMacMsg> messages;  // after a site configuration, slot 1 TSCC and slot 2 idle
    std::vector<Confirm> expected;
  };
  // Confirms are compared in order; a CSBK queued under 0x77 outlives a repeated TSCC request but
  // is refused once an idle request changes the state.
  const std::vector<Case> cases = {
      {"a CSBK on an idle slot, even without a handle", {ToUMacMsg(csbk_on_idle)}, {{0, -1, 0}}},
      {"a generated voice burst is never taken", {ToUMacMsg(generated)}, {{0x42, -1, 0}}},
      {"a CSBK with more bits than it carries", {ToUMacMsg(too_long)}, {{0x43, -1, 0}}},
      {"USBD on an idle slot without the configuration's leave", {ToUMacMsg(usbd)}, {{0x41, -1, 0}}},
      {"USBD on an idle slot with it", {ToUMacMsg(usbd_on_idle), ToUMacMsg(usbd)}, {{0x12, 0, 0}}},
      {"slot 2, kind 0, a refused request without handle, self-sync bytes",
       {ToUMacMsg(slot2), ToUMacMsg(kind0), ToUMacMsg(quiet_error), ToUMacMsg(self_sync_bytes)},
       {{0x50, -1, 0}, {0x51, -1, 0}, {0x52, -1, 0}}},
      {"the same configuration again is confirmed again", {ToUMacMsg(SiteConfig())}, {{0x11, 0, 0}}},
      {"the same state keeps the queue", {ToUMacMsg(Csbk64(0, 0x77, 0x38)), ToUMacMsg(Tscc(0, 0, 8))}, {{0x20, 0, 0}}},
      {"a new state flushes it", {ToUMacMsg(Csbk64(0, 0x77, 0x38)), ToUMacMsg(Simple(0, ChannelKind_Idle))},
       {{0x77, -1, 0}, {0x30, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Base state for every case; clearing host_.ind afterwards keeps its confirms out of the
    // comparison.
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 0, 8)));
    Send(ToUMacMsg(Simple(1, ChannelKind_Idle)));
    host_.ind.clear();
    for (const UMacMsg& m : c.messages) Send(m);
    EXPECT_EQ(Confirms(host_.ind), c.expected);
  }
}

TEST_F(UpperMac, ConfigurationAndDisableKeepTheSlotClock) {
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(Tscc(0, 0, 8)));
  const std::uint32_t start = umac_instance_->slot_counter;
  Req_Cfg offset = SiteConfig();
  // Offset 0 to 1 moves the counter one slot forward modulo 24576, back to 0 one slot back; an
  // identical configuration leaves it alone.
  offset.aloha_offset = 1;
  Send(ToUMacMsg(offset));
  EXPECT_EQ(umac_instance_->slot_counter, (start + 1) % 24576) << "offset 0 -> 1 steps forward";
  Send(ToUMacMsg(SiteConfig()));
  EXPECT_EQ(umac_instance_->slot_counter, start);
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(SiteConfig()));
  Send(ToUMacMsg(offset));
  // From 0, offset 1 to 0 wraps: (0 - 1 + 24576) % 24576 = 24575.
  umac_instance_->slot_counter = 0;
  Send(ToUMacMsg(SiteConfig()));
  EXPECT_EQ(umac_instance_->slot_counter, 24575u) << "offset 1 -> 0 from 0";

  for (int n = 0; n < 5; ++n) Generate();
  const std::uint32_t lmac_counter = lmac_instance_->slot_counter;
  host_.ind.clear();
  // Disable, handle 0x61, draws no confirm, leaves the upper counter at 24575 after the five
  // generated slots and the lower counter unchanged, and disables both slots.
  UMacMsg disable{};
  disable.w[0] = UMacMsgType_Disable;
  disable.w[1] = 0x61;
  Send(disable);
  EXPECT_TRUE(Confirms(host_.ind).empty());
  EXPECT_EQ(umac_instance_->slot_counter, 24575u);
  EXPECT_EQ(lmac_instance_->slot_counter, lmac_counter);
  EXPECT_EQ(umac_instance_->slot[0].channel_state, SlotChannel_Disabled);
  EXPECT_EQ(umac_instance_->slot[1].channel_state, SlotChannel_Disabled);
}

// What the requests set on the lower MAC's receive side: the originator
// reception locks on (mobiles for the site, a BS for self synchronisation),
// and each slot's receive mode (0 voice with automatic detection, 1 idle,
// TSCC or data); and the carrier frequencies the upper MAC keeps for the
// burst stream.
TEST_F(UpperMac, RequestsSetTheLowerMacsReceiveSide) {
  Req_Channel voice = Simple(1, ChannelKind_Voice);
  voice.voice.hang_slots = 10;
  Req_Channel voice_hang_ends = voice;
  voice_hang_ends.voice.hang_slots = 0;
  // Channel 0xFFFF with colour code 0xFF is the self-synchronisation configuration; it moves the
  // originator lock from 2 to 1.
  Req_Cfg self_sync = SiteConfig();
  self_sync.channel = 0xFFFF;
  self_sync.colour_code = 0xFF;
  struct Case {
    const char* name;
    std::vector<UMacMsg> requests;
    std::uint32_t originator, mode0, mode1;
  };
  const Case cases[] = {
      {"initialised", {}, 2, 1, 1},
      {"configured", {ToUMacMsg(SiteConfig())}, 2, 1, 1},
      {"traffic on slot 2", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice)}, 2, 1, 0},
      {"traffic ends", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice), ToUMacMsg(Simple(1, ChannelKind_Idle))}, 2, 1, 1},
      {"hang time ended at once", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice), ToUMacMsg(voice_hang_ends)}, 2, 1, 1},
      {"self synchronisation", {ToUMacMsg(SiteConfig()), ToUMacMsg(voice), ToUMacMsg(self_sync)}, 1, 1, 1},
      {"back to the site", {ToUMacMsg(self_sync), ToUMacMsg(SiteConfig())}, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const UMacMsg& m : c.requests) Send(m);
    EXPECT_EQ(lmac_instance_->rx.forced_originator, c.originator);
    EXPECT_EQ(lmac_instance_->rx.stSlot[0].mode, c.mode0);
    EXPECT_EQ(lmac_instance_->rx.stSlot[1].mode, c.mode1);
  }

  SetUp();
  std::uint32_t up = 1, down = 1;
  // Both outputs start at 1, so reading 0 shows nothing is configured yet; the site configuration
  // then yields 441012500 Hz up and 446012500 Hz down.
  umac_->Current_Frequencies(up, down);
  EXPECT_EQ(up, 0u);
  EXPECT_EQ(down, 0u);
  Send(ToUMacMsg(SiteConfig()));
  umac_->Current_Frequencies(up, down);
  EXPECT_EQ(up, 441012500u);
  EXPECT_EQ(down, 446012500u);
}

}  // namespace bowline::upper_mac_test
