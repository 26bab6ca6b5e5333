/*
 * Drives CBowline_L3's request handling through RequestBench. Each test sends a Layer 3 message
 * with Send and then checks what the bench recorded: the upper-MAC messages queued (UMacTypes,
 * port.umac), the confirms to the application (Confirms), traces, slot state changes and the
 * instance's stored configuration. The configuration cases start from ValidCfg with a chosen
 * handle and change one or a few fields, so each case tests one rule of ConfigurationFault, of the
 * no-change path or of the lower-layer reset. Several tests call Configure first and add a mobile
 * record, and whether that record survives shows whether Layer 3 was reset.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "stacks/bowline/trunking/layer3/request_test_fixture.h"

namespace bowline::test {
namespace {

// Combines the gtest fixture with RequestBench, so the tests reach the bench's Send, port, inst
// and l3 directly.
struct L3RequestTest : ::testing::Test, RequestBench {};

// ---- Configuration ----

struct CfgCase {
  const char* name;
  // Edits a copy of ValidCfg before it is sent.
  std::function<void(L3ReqCfg&)> change;
  // Whether the edited configuration must pass ConfigurationFault.
  bool accepted;
};

// Each case runs on a new bench that has no configuration stored yet. An accepted case therefore
// takes the full path, with a Disable before Req_Cfg. A refused case must leave every output empty
// apart from one confirm with result -1.
TEST_F(L3RequestTest, ConfigurationIsValidatedBeforeAnythingChanges) {
  // Pairs around each limit test both sides: LPCN 4094 passes and 4095 fails, version 4 passes and
  // 5 fails, 12500 Hz passes and 12499 Hz fails.
  const std::vector<CfgCase> cases{
      {"valid", [](L3ReqCfg&) {}, true},
      {"slot 1 no control channel", [](L3ReqCfg& c) { c.flags = 0x02; }, false},
      {"LPCN 0", [](L3ReqCfg& c) { c.control_lcn = 0; }, false},
      {"LPCN 4094", [](L3ReqCfg& c) { c.control_lcn = 4094; }, true},
      {"LPCN 4095", [](L3ReqCfg& c) { c.control_lcn = 4095; }, false},
      {"system code 16384", [](L3ReqCfg& c) { c.system_code = 16384; }, false},
      {"colour code 16", [](L3ReqCfg& c) { c.colour_code = 16; }, false},
      {"self sync 2", [](L3ReqCfg& c) { c.self_sync = 2; }, false},
      {"TS sync 2", [](L3ReqCfg& c) { c.aloha_ts_sync = 2; }, false},
      {"active 2", [](L3ReqCfg& c) { c.aloha_active = 2; }, false},
      {"version 4", [](L3ReqCfg& c) { c.aloha_version = 4; }, true},
      {"version 5", [](L3ReqCfg& c) { c.aloha_version = 5; }, false},
      {"uplink 12499 Hz", [](L3ReqCfg& c) { c.uplink_hz[0] = 12499; }, false},
      {"downlink 12500 Hz", [](L3ReqCfg& c) { c.downlink_hz[0] = 12500; }, true},
      {"downlink above the highest", [](L3ReqCfg& c) { c.downlink_hz[0] = 0xFFFFCF2Cu; }, false},
      {"no RF channel", [](L3ReqCfg& c) { c.downlink_hz[0] = c.uplink_hz[0] = 0xFFFFFFFFu; }, false},
      {"two RF channels",
       [](L3ReqCfg& c) {
         // A second RF channel 12500 Hz above the first makes four timeslots, which is refused
         // because only one RF channel is allowed.
         c.downlink_hz[1] = kDownlinkHz + 12500;
         c.uplink_hz[1] = kUplinkHz + 12500;
       },
       false},
      {"channel 1 half unused", [](L3ReqCfg& c) { c.downlink_hz[1] = kDownlinkHz; }, false},
      {"NRand_Wait 16", [](L3ReqCfg& c) { c.nrand_wait = 16; }, false},
      {"Backoff 16", [](L3ReqCfg& c) { c.backoff = 16; }, false},
      {"registration window 16", [](L3ReqCfg& c) { c.reg_window = 16; }, false},
      {"offset 2", [](L3ReqCfg& c) { c.aloha_offset = 2; }, false},
      {"byte 227 2", [](L3ReqCfg& c) { c.flag227 = 2; }, false},
      {"broadcast flag 2", [](L3ReqCfg& c) { c.bcast_flag = 2; }, false},
      {"a call timer 0", [](L3ReqCfg& c) { c.nonzero[2] = 0; }, false},
      {"unchecked bytes", [](L3ReqCfg& c) { c.t_packet_timer = 0xFF; c.word244 = 0xFFFFFFFF; }, true},
  };
  for (const CfgCase& k : cases) {
    SCOPED_TRACE(k.name);
    // A local bench rather than the fixture's own, so no case inherits state from another.
    RequestBench b;
    L3ReqCfg c = ValidCfg(41);
    k.change(c);
    b.Send(Msg(c));
    if (k.accepted) {
      EXPECT_EQ(b.UMacTypes(), (std::vector<std::uint32_t>{UMacMsgType_Disable, UMacMsgType_Req_Cfg}));
      EXPECT_TRUE(b.Confirms().empty());  // the confirm waits for the upper MAC
      // The stored handle word shows that the configuration was stored; a refused one leaves it at
      // 0.
      EXPECT_EQ(b.inst->stored_cfg[1], 41u);
    } else {
      EXPECT_TRUE(b.port.umac.empty());
      ASSERT_EQ(b.Confirms().size(), 1u);
      EXPECT_EQ(b.Confirms()[0].handle, 41u);
      EXPECT_EQ(b.Confirms()[0].result, -1);
      EXPECT_TRUE(b.port.Traced(2, "Failure, do not accept configuration"));
      EXPECT_EQ(b.inst->stored_cfg[1], 0u);
      EXPECT_TRUE(b.l3.slot_changes.empty());
    }
  }
}

TEST_F(L3RequestTest, FirstConfigurationDisablesThenConfiguresTheUpperMac) {
  L3ReqCfg c = ValidCfg(41);
  // Makes 0x2ABC in all; the upper MAC gets model 2, net 10 and site 188 through SplitSystemCode.
  c.system_code = 0x2000 | (0xA << 8) | 0xBC;  // large: net 10, site 188
  // Bits 0 and 1 make both slots control channels; bit 4 turns into aloha_reserved2.
  c.flags = 0x13;                              // both slots control channels, second reserved C_ALOHA bit
  c.aloha_ts_sync = 1;
  c.aloha_version = 3;
  c.aloha_offset = 1;
  c.aloha_active = 1;
  c.nrand_wait = 7;
  c.reg = 1;
  c.backoff = 9;
  c.t_emerg_timer = 0x123;
  c.t_ms_ms_timer = 0x234;
  c.t_ms_line_timer = 0x345;
  c.t_packet_timer = 0x56;
  c.bcast_flag = 1;
  Send(Msg(c));

  ASSERT_EQ(UMacTypes(), (std::vector<std::uint32_t>{UMacMsgType_Disable, UMacMsgType_Req_Cfg}));
  EXPECT_EQ(port.umac[0].w[1], 41u);  // the disable carries the request's handle
  const Req_Cfg r = FromUMacMsg<Req_Cfg>(port.umac[1]);
  // The request carries a new handle from the port, neither the application's 41 nor 0.
  EXPECT_NE(r.handle, 41u);
  EXPECT_NE(r.handle, 0u);
  // Without self sync, the channel and colour code are ValidCfg's LPCN and colour code.
  EXPECT_EQ(r.channel, 100);
  EXPECT_EQ(r.colour_code, 5);
  EXPECT_EQ(r.aloha_reserved1, 0);
  EXPECT_EQ(r.aloha_reserved2, 1);
  EXPECT_EQ(r.aloha_tsync, 1);
  EXPECT_EQ(r.aloha_version, 3);
  EXPECT_EQ(r.aloha_offset, 1);
  EXPECT_EQ(r.aloha_active_conn, 1);
  EXPECT_EQ(r.nrand_wait, 7);
  EXPECT_EQ(r.reg, 1);
  EXPECT_EQ(r.backoff, 9);
  EXPECT_EQ(r.model, 2);
  EXPECT_EQ(r.net, 10);
  EXPECT_EQ(r.site, 188);
  EXPECT_EQ(r.t_emerg_timer, 0x123);
  EXPECT_EQ(r.t_ms_ms_timer, 0x234);
  EXPECT_EQ(r.t_ms_line_timer, 0x345);
  EXPECT_EQ(r.t_packet_timer, 0x56);
  EXPECT_EQ(r.downlink_hz, kDownlinkHz);
  EXPECT_EQ(r.uplink_hz, kUplinkHz);
  EXPECT_EQ(r.site_params_flag1, 0);
  EXPECT_EQ(r.site_params_flag2, 1);

  PendingEntry e{};
  // The pending upper-MAC entry of kind UMacCfg with value 1 is what the later confirm completes.
  ASSERT_NE(Raw_Pending_Lookup(inst->umac_pending, r.handle, e), nullptr);
  EXPECT_EQ(e.kind, PendingKind_UMacCfg);
  EXPECT_EQ(e.value, 1u);
  // Without self sync, the configuration timer runs 17 frames.
  EXPECT_EQ(l3.Raw_Timer_Remaining(inst->cfg_timer, false), 17u);
  EXPECT_EQ(inst->timeslots, 2);
  // Flag bit 1 makes slot 1 a marked control channel as well.
  ASSERT_EQ(l3.slot_changes.size(), 2u);
  EXPECT_EQ(l3.slot_changes[0].slot, 0);
  EXPECT_EQ(l3.slot_changes[0].state, 3);  // control channel
  EXPECT_TRUE(l3.slot_changes[0].mark);
  EXPECT_EQ(l3.slot_changes[1].slot, 1);
  EXPECT_EQ(l3.slot_changes[1].state, 3);
  EXPECT_TRUE(l3.slot_changes[1].mark);

  // The upper MAC's confirm completes it towards the application.
  Confirm(r.handle, UMacConfirm_Done);
  // Only now does the application get its confirm, on its own handle 41 and with result 0.
  ASSERT_EQ(Confirms().size(), 1u);
  EXPECT_EQ(Confirms()[0].handle, 41u);
  EXPECT_EQ(Confirms()[0].result, 0);
}

TEST_F(L3RequestTest, SelfSynchronisationAsksForAnyChannelAndWaitsLonger) {
  L3ReqCfg c = ValidCfg(41);
  c.self_sync = 1;
  Send(Msg(c));
  const Req_Cfg r = FromUMacMsg<Req_Cfg>(port.umac.back());
  // Self sync sends the all-ones channel and colour code.
  EXPECT_EQ(r.channel, 0xFFFF);
  EXPECT_EQ(r.colour_code, 0xFF);
  EXPECT_TRUE(port.Traced(2, "Set self sync!"));
  // 333 frames instead of 17.
  EXPECT_EQ(l3.Raw_Timer_Remaining(inst->cfg_timer, false), 333u);
  ASSERT_EQ(l3.slot_changes.size(), 2u);
  // Both slots go to the self-sync state, unmarked.
  for (const auto& s : l3.slot_changes) {
    EXPECT_EQ(s.state, 1);
    EXPECT_FALSE(s.mark);
  }
}

TEST_F(L3RequestTest, SecondSlotBecomesIdleUnlessItCarriesACall) {
  Send(Msg(ValidCfg(41)));
  ASSERT_EQ(l3.slot_changes.size(), 2u);
  // ValidCfg leaves flag bit 1 clear, so slot 1 becomes idle.
  EXPECT_EQ(l3.slot_changes[1].state, 2);  // idle, marked
  EXPECT_TRUE(l3.slot_changes[1].mark);

  // A later change of a field above the lower layers: a voice slot keeps its call.
  inst->slots[1].state = 4;
  l3.slot_changes.clear();
  L3ReqCfg c = ValidCfg(42);
  // NRand_Wait is not a lower-layer field, so there is no reset. Slot 0 is set again, while slot 1
  // in voice keeps its call and sees no change.
  c.nrand_wait = 9;
  Send(Msg(c));
  ASSERT_EQ(l3.slot_changes.size(), 1u);
  EXPECT_EQ(l3.slot_changes[0].slot, 0);
}

TEST_F(L3RequestTest, UnchangedConfigurationIsConfirmedAtOnce) {
  Configure();
  // The mobile record shows whether Layer 3 was reset, because a reset removes it.
  L3MobileRecord* m = l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, 7001), inst->temp_table);
  ASSERT_NE(m, nullptr);

  // Identical, or different only in the C_ALOHA bits that are not compared.
  L3ReqCfg same = ValidCfg(61);
  // The same as the stored configuration apart from the handle.
  Send(Msg(same));
  L3ReqCfg aloha = ValidCfg(62);
  // These C_ALOHA fields lie outside the compared bytes, so the request still counts as unchanged.
  aloha.aloha_ts_sync = 1;
  aloha.aloha_version = 2;
  aloha.aloha_active = 1;
  Send(Msg(aloha));

  // Neither request reaches the upper MAC; each is confirmed at once with result 0.
  EXPECT_TRUE(port.umac.empty());
  ASSERT_EQ(Confirms().size(), 2u);
  EXPECT_EQ(Confirms()[0].handle, 61u);
  EXPECT_EQ(Confirms()[0].result, 0);
  EXPECT_EQ(Confirms()[1].handle, 62u);
  EXPECT_EQ(Confirms()[1].result, 0);
  EXPECT_TRUE(port.Traced(2, "No change"));
  // Only the handle word is updated, to the latest request's 62.
  EXPECT_EQ(inst->stored_cfg[1], 62u);
  // aloha_version stays 0 because the no-change path stores nothing but the handle.
  EXPECT_EQ(reinterpret_cast<const L3ReqCfg*>(inst->stored_cfg)->aloha_version, 0);  // not stored
  EXPECT_NE(Find(7001), nullptr);
}

TEST_F(L3RequestTest, OnlyLowerLayerChangesResetLayer3) {
  Configure();
  ASSERT_NE(l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, 7001), inst->temp_table), nullptr);

  L3ReqCfg upper = ValidCfg(71);
  // A call timer and T_EMERG are not among LowerLayersDiffer's fields, so only Req_Cfg goes out
  // and the mobile survives.
  upper.nonzero[0] = 99;  // a call timer
  upper.t_emerg_timer = 5;
  Send(Msg(upper));
  EXPECT_EQ(UMacTypes(), (std::vector<std::uint32_t>{UMacMsgType_Req_Cfg}));
  EXPECT_NE(Find(7001), nullptr);
  EXPECT_FALSE(port.Traced(2, "Lower layer reset"));

  port.umac.clear();
  L3ReqCfg lower = upper;
  lower.handle = 72;
  // The colour code is a lower-layer field. A Disable with handle 72 goes out first, and the
  // mobile record is gone.
  lower.colour_code = 6;
  Send(Msg(lower));
  EXPECT_EQ(UMacTypes(), (std::vector<std::uint32_t>{UMacMsgType_Disable, UMacMsgType_Req_Cfg}));
  EXPECT_EQ(port.umac[0].w[1], 72u);
  EXPECT_EQ(Find(7001), nullptr);
  EXPECT_TRUE(port.Traced(2, "Lower layer reset"));
  EXPECT_EQ(FromUMacMsg<Req_Cfg>(port.umac[1]).colour_code, 6);
}

TEST_F(L3RequestTest, DisableEmptiesTheSiteWithoutConfirm) {
  Configure();
  ASSERT_NE(l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, 7001), inst->temp_table), nullptr);
  BowlineL3Msg d{};
  // A disable request built by hand, with handle 81.
  d.w[0] = BowlineL3MsgType_Req_Disable;
  d.w[1] = 81;
  Send(d);
  ASSERT_EQ(UMacTypes(), (std::vector<std::uint32_t>{UMacMsgType_Disable}));
  EXPECT_EQ(port.umac[0].w[1], 81u);
  // The disable is not confirmed to the application.
  EXPECT_TRUE(Confirms().empty());
  EXPECT_EQ(inst->stored_cfg[1], 81u);
  // Word 3 holds the LPCN; the reset left it at 0.
  EXPECT_EQ(inst->stored_cfg[3], 0u);  // LPCN gone
  EXPECT_EQ(Find(7001), nullptr);

  // The next configuration is a first one again.
  Send(Msg(ValidCfg(82)));
  // With the stored configuration cleared, the next request differs in lower-layer fields again
  // and starts with a Disable, right after the earlier one.
  EXPECT_EQ(port.umac[1].w[0], UMacMsgType_Disable);
}

TEST_F(L3RequestTest, InternalResetReappliesTheStoredConfiguration) {
  Configure();
  // The scheduled internal reset, run by Tick, applies the stored configuration again. The stored
  // handle 500 from Configure stays, and the upper MAC sees Disable and then Req_Cfg.
  l3.ScheduleInternalReset();
  Tick();
  EXPECT_EQ(UMacTypes(), (std::vector<std::uint32_t>{UMacMsgType_Disable, UMacMsgType_Req_Cfg}));
  EXPECT_EQ(inst->stored_cfg[1], 500u);
  EXPECT_EQ(inst->forced_reconfiguration, 1);
}

// ---- Answers and talkgroup calls ----

TEST_F(L3RequestTest, UnclaimedAnswersStillUpdateRecords) {
  Configure();
  L3MobileRecord* m = l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, 7001), inst->temp_table);
  ASSERT_NE(m, nullptr);
  L3ResInstance res{};
  res.type = BowlineL3MsgType_Res_Instance;
  // No operation waits for this handle, so the dispatcher passes the answer to
  // Raw_Handle_Res_Instance.
  res.handle = 0x5555;  // no operation waits for it
  res.data = Instance(7001);
  BowlineL3Msg msg{};
  L3MsgFrom(msg, res);
  Send(msg);
  L3MobileRecord* now = Find(7001);
  ASSERT_NE(now, nullptr);
  // Raw_Update_Instance has marked the record as registered.
  EXPECT_NE(now->data.ulMobileStatus & MobileStatus_Type_MsRegistered, 0u);

  BowlineL3Msg g{};
  g.w[0] = BowlineL3MsgType_Res_Group_Call;
  g.w[1] = 0x6666;
  // Only the talkgroup address is set; the refused byte 0 makes this an accepted answer.
  Put(g, l3msg::kGroupCallEntry, Address(DmrAddressKind_Group, 9001));
  Send(g);
  EXPECT_EQ(l3.group_status, (std::vector<std::uint32_t>{0x6666}));
  g.w[1] = 0;  // handle 0: nothing
  Send(g);
  // The handle-0 answer left the status list unchanged.
  EXPECT_EQ(l3.group_status.size(), 1u);
}

TEST_F(L3RequestTest, GroupCallRequestGoesToTheTrafficSlots) {
  Configure();
  BowlineL3Msg g{};
  g.w[0] = BowlineL3MsgType_Req_Group_Call;
  g.w[1] = 91;
  Send(g);
  // Each request reaches Raw_Slot_State_Voice_Init once, recorded here by its handle.
  EXPECT_EQ(l3.voice_inits, (std::vector<std::uint32_t>{91}));
  EXPECT_FALSE(port.Traced(2, "Failed to setup group call"));
  // Makes the bench's voice set-up fail, which the handler only traces.
  l3.no_free_slot = true;
  g.w[1] = 92;
  Send(g);
  EXPECT_TRUE(port.Traced(2, "Failed to setup group call"));
}

TEST_F(L3RequestTest, GroupConfigurationConfirmIsAnInternalError) {
  BowlineL3Msg m{};
  m.w[0] = BowlineL3MsgType_Con_Group_Cfg;
  m.w[1] = 93;
  const unsigned before = l3.check_failures();
  Send(m);
  // The internal error is counted once, and no message goes to the application.
  EXPECT_EQ(l3.check_failures(), before + 1);
  EXPECT_TRUE(port.api.empty());
  EXPECT_TRUE(port.Traced(2, "CBowline_L3::Raw_Handle_Con_Group_Cfg"));
}

}  // namespace
}  // namespace bowline::test
