// Voice calls on the traffic slot: set-up, grants, start, the voice of the
// call as the upper MAC passes it up and the site repeats it, talker change,
// hang time and clear-down.
#include <gtest/gtest.h>

#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/voice_test_bench.h"

namespace bowline::test {
namespace {

using slotcall::AddressAt;
using slotcall::kGroupTalker;

constexpr std::uint32_t kGroup = 0x100, kTalker = 2001, kNewTalker = 2002;

struct GrantFields {
  std::uint32_t channel, logical, late, emergency, target, source;
};
GrantFields Grant(const Req_Pdu& p) {
  const std::uint8_t* d = p.kind == PayLoadRequest_Mbc ? p.data + 1 : p.data;
  return {Bits(d, 0, 12), Bits(d, 12, 1), Bits(d, 13, 1), Bits(d, 14, 1), Bits(d, 16, 24), Bits(d, 40, 24)};
}

TEST_F(VoiceTest, TalkgroupCallGrantedVoicedHandedOverAndCleared) {
  // Set-up: the call goes on the free slot 1, the upper MAC is asked for a traffic channel.
  EXPECT_FALSE(l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker)));
  ASSERT_EQ(Slot(1).state, L3SlotState_Voice);
  ASSERT_EQ(Channels(1).size(), 1u);
  const Req_Channel traffic = Channels(1).back();
  EXPECT_EQ(traffic.kind, ChannelKind_Voice);
  EXPECT_EQ(traffic.voice.lc_target, kGroup);
  EXPECT_EQ(traffic.voice.lc_source, kTalker);
  EXPECT_EQ(traffic.voice.lc_flco, 0);
  EXPECT_EQ(traffic.voice.hang_slots, 50);   // 3 s
  EXPECT_EQ(traffic.voice.traced32, 166);    // 10 s of inactivity
  EXPECT_EQ(traffic.voice.dl_source, 1);     // the slot's own uplink, repeated
  EXPECT_EQ(traffic.voice.ul_source, Voice_Ul_Source_Accept);
  ASSERT_EQ(CallStatus().size(), 1u);
  EXPECT_EQ(CallStatus()[0].eCallState, CallState_HangTime);
  EXPECT_EQ(CallStatus()[0].slot, 1);
  EXPECT_TRUE(Confirms(500).empty());

  // The upper MAC takes the slot: two grants (one header repeat) on the control channel, the call confirmed.
  Clear();
  ConfirmChannel(1);
  std::vector<Req_Pdu> grants = Pdus(PayLoadRequest_Csbk);
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].handle, 0u);
  EXPECT_NE(grants[1].handle, 0u);
  for (const Req_Pdu& g : grants) {
    EXPECT_EQ(g.slot, 0);
    EXPECT_EQ(g.opcode, 49);
    EXPECT_EQ(g.bits, 64);
    const GrantFields f = Grant(g);
    EXPECT_EQ(f.channel, kControlLcn);
    EXPECT_EQ(f.logical, 1u);
    EXPECT_EQ(f.late, 0u);
    EXPECT_EQ(f.target, kGroup);
    EXPECT_EQ(f.source, kTalker);
  }
  ASSERT_EQ(Confirms(500).size(), 1u);
  EXPECT_EQ(Confirms(500)[0].result, 0);
  Confirm(grants[1].handle, UMacConfirm_Sent);
  EXPECT_EQ(Slot(1).call.grant_flags, kGrantSeriesOver);

  // The mobile talks: its voice header and superframe are repeated on the downlink.
  Clear();
  VoicePdu(PayLoadRequest_Voice_Header, 1, 0, kGroup, kTalker);
  Notice(1, UMacConfirm_VoiceStarted);
  for (int k = 0; k < 6; ++k) VoicePdu(PayLoadRequest_Voice_Payload, 1);
  std::vector<Req_Pdu> mirrored = Pdus();
  ASSERT_EQ(mirrored.size(), 7u);
  EXPECT_EQ(mirrored[0].kind, PayLoadRequest_Voice_Header);
  EXPECT_EQ(mirrored[0].slot, 1);
  EXPECT_EQ(mirrored[0].handle, 0u);
  EXPECT_EQ(Bits(mirrored[0].voice.data, 8, 24), kGroup);
  EXPECT_EQ(Bits(mirrored[0].voice.data, 32, 24), kTalker);
  for (int k = 1; k < 7; ++k) {
    EXPECT_EQ(mirrored[k].kind, PayLoadRequest_Voice_Payload);
    EXPECT_EQ(mirrored[k].voice.data[26], 0x40 + 26);
  }
  ASSERT_FALSE(CallStatus().empty());
  EXPECT_EQ(CallStatus().back().eCallState, CallState_Talking_Simplex);

  // Another member takes over: the talker is followed, the channel request carries it.
  Clear();
  VoicePdu(PayLoadRequest_Voice_Header, 1, 0, kGroup, kNewTalker);
  EXPECT_TRUE(Traced("New P2MP call speaker"));
  ASSERT_EQ(Channels(1).size(), 1u);
  EXPECT_EQ(Channels(1)[0].voice.lc_source, kNewTalker);
  EXPECT_EQ(AddressAt(Slot(1).call_message, kGroupTalker).id, kNewTalker);
  ASSERT_EQ(Pdus(PayLoadRequest_Voice_Header).size(), 1u);
  EXPECT_EQ(Bits(Pdus(PayLoadRequest_Voice_Header)[0].voice.data, 32, 24), kNewTalker);

  // Terminator and hang time.
  Clear();
  VoicePdu(PayLoadRequest_Voice_Terminator, 1, 0, kGroup, kNewTalker);
  EXPECT_EQ(Pdus(PayLoadRequest_Voice_Terminator).size(), 1u);
  Notice(1, UMacConfirm_HangTime);
  ASSERT_FALSE(CallStatus().empty());
  EXPECT_EQ(CallStatus().back().eCallState, CallState_HangTime);
  EXPECT_EQ(CallStatus().back().talker.id, kNewTalker);

  // The application clears the call in hang time: no hang time left, then the slot is free again.
  Clear();
  l3.L3_HandleMsg_API(TxRequest(600, 500, RequestTxAction_Call_Release, Address(DmrAddressKind_Mobile, kTalker)));
  ASSERT_EQ(Channels(1).size(), 1u);
  EXPECT_EQ(Channels(1)[0].voice.hang_slots, 0);
  EXPECT_TRUE(Confirms(600).empty());
  Notice(1, UMacConfirm_Cleared);
  ASSERT_EQ(Confirms(600).size(), 1u);
  EXPECT_EQ(Confirms(600)[0].result, 0);
  EXPECT_EQ(CallStatus().back().eCallState, CallState_End);
  EXPECT_EQ(Slot(1).state, L3SlotState_Idle);
  EXPECT_EQ(Channels(1).back().kind, ChannelKind_Idle);
}

// A call in which the site speaks starts once: the confirms of the slot's
// later channel requests (its PTT push's update, a talker change) start
// nothing again: no second push (which would find the action queue full and
// fail the call towards the application), grant or call-length timer.
TEST_F(VoiceTest, ConfirmsOfTheCallsChannelUpdatesDoNotStartItAgain) {
  EXPECT_FALSE(l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker, SourceOfSpeech_Test_Tune, 9)));
  ConfirmChannel(1);
  ASSERT_EQ(Pdus(PayLoadRequest_Csbk).size(), 2u) << "the grants";
  ASSERT_EQ(Channels(1).size(), 2u) << "the traffic channel, then the site's PTT push";
  for (int k = 0; k < 3; ++k) {
    Clear();
    ConfirmChannel(1);
    EXPECT_FALSE(Traced("Raw_Slot_State_Voice_Start(")) << "confirm " << k << " started the call again";
    EXPECT_TRUE(Pdus(PayLoadRequest_Csbk).empty()) << "confirm " << k << " granted again";
    for (const auto& c : Confirms(500)) EXPECT_EQ(c.result, 0) << "confirm " << k;
  }
  EXPECT_EQ(Slot(1).state, L3SlotState_Voice);
}

TEST_F(VoiceTest, LateEntryGrantFollowsTheSeriesOnce) {
  l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
  ConfirmChannel(1);
  Confirm(Pdus(PayLoadRequest_Csbk).back().handle, UMacConfirm_Sent);
  Clear();
  Ticks(32);  // the late-entry period of 2 s is 33 frames
  EXPECT_TRUE(Pdus(PayLoadRequest_Csbk).empty());
  Tick();
  const std::vector<Req_Pdu> late = Pdus(PayLoadRequest_Csbk);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_NE(late[0].handle, 0u);
  EXPECT_EQ(Grant(late[0]).late, 1u);
}

TEST_F(VoiceTest, GrantSeriesWithoutAnyGrantSentEndsTheCall) {
  l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
  ConfirmChannel(1);
  Confirm(Pdus(PayLoadRequest_Csbk).back().handle, UMacConfirm_Refused);
  EXPECT_TRUE(Traced("No TV_GRANT send!"));
  EXPECT_EQ(Slot(1).state, L3SlotState_Idle);
  EXPECT_EQ(Channels(1).back().kind, ChannelKind_Idle);
}

// What of a call's voice the site repeats, by PDU and content.
TEST_F(VoiceTest, ReceivedVoicePdusRepeatedOrRefusedByKind) {
  struct Case {
    const char* what;
    std::uint32_t kind;
    std::uint8_t flco;
    std::uint32_t target, source, handle;
    bool repeated;
    const char* trace;
  };
  const Case cases[] = {
      {"voice burst", PayLoadRequest_Voice_Payload, 0, 0, 0, 0, true, nullptr},
      {"PI header", PayLoadRequest_Voice_PiHeader, 0, 0, 0, 0, true, nullptr},
      {"embedded LC", PayLoadRequest_Voice_FullLc, 0, kGroup, kTalker, 0, false, nullptr},
      {"header made by the upper MAC", PayLoadRequest_Voice_Header, 0, kGroup, kNewTalker, kUMacHandleOwn, false,
       "New P2MP call speaker"},
      {"unit-to-unit LC", PayLoadRequest_Voice_Header, 3, kGroup, kTalker, 0, false, "### P2P pdus call but P2MP call"},
      {"other group", PayLoadRequest_Voice_Header, 0, 0x200, kTalker, 0, false, "Message not for expected P2MP call!"},
      {"unknown FLCO", PayLoadRequest_Voice_Header, 20, kGroup, kTalker, 0, false,
       "Error while analysing PDU PayLoadRequest_Voice_Header"},
      {"reverse channel", PayLoadRequest_Voice_ReverseCh, 0, 0, 0, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VoiceBench b;
    b.l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
    b.ConfirmChannel(1);
    b.Clear();
    b.VoicePdu(c.kind, 1, c.flco, c.target, c.source, c.handle);
    EXPECT_EQ(b.Pdus(c.kind).size(), c.repeated ? 1u : 0u);
    if (c.trace != nullptr) {
      EXPECT_TRUE(b.Traced(c.trace));
    }
  }
}

TEST_F(VoiceTest, GrantOpcodeFlagsAndChannelDefinition) {
  // Emergency broadcast talkgroup call: opcode 50, emergency bit.
  {
    VoiceBench b;
    BowlineL3Msg m = GroupCall(500, kGroup, kTalker);
    SetGroupParameters(m, 0x48, 0);
    b.l3.Raw_Slot_State_Voice_Init(m);
    b.ConfirmChannel(1);
    ASSERT_EQ(b.Pdus(PayLoadRequest_Csbk).size(), 1u);  // no header repeat
    EXPECT_EQ(b.Pdus(PayLoadRequest_Csbk)[0].opcode, 50);
    EXPECT_EQ(Grant(b.Pdus(PayLoadRequest_Csbk)[0]).emergency, 1u);
  }
  // Duplex individual call: opcode 54, target the called, source the calling mobile.
  {
    VoiceBench b;
    b.l3.Raw_Slot_State_Voice_Init(P2PCall(501, 3001, 3002, slotcall::kP2PDuplex));
    b.ConfirmChannel(1);
    ASSERT_EQ(b.Pdus(PayLoadRequest_Csbk).size(), 1u);
    EXPECT_EQ(b.Pdus(PayLoadRequest_Csbk)[0].opcode, 54);
    EXPECT_EQ(Grant(b.Pdus(PayLoadRequest_Csbk)[0]).target, 3002u);
    EXPECT_EQ(Grant(b.Pdus(PayLoadRequest_Csbk)[0]).source, 3001u);
    EXPECT_EQ(b.Slot(1).call.services.low, BowlineService1_Call_IndivD);
  }
  // Grants that carry their channel: an MBC with channel 4095 and the frequencies.
  {
    VoiceBench b;
    stk::stBowlineSettings settings{};
    settings.BehaviouralPatterns.Call_Grant_Type = 2;
    b.l3.SetSettings(&settings);
    BowlineL3Msg m = GroupCall(500, kGroup, kTalker);
    SetGroupParameters(m, 0, 0);
    b.l3.Raw_Slot_State_Voice_Init(m);
    b.ConfirmChannel(1);
    const std::vector<Req_Pdu> g = b.Pdus(PayLoadRequest_Mbc);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].bits, 136);
    EXPECT_EQ(g[0].data[0], 1);  // one continuation block
    EXPECT_EQ(Grant(g[0]).channel, 4095u);
    const std::uint8_t* d = g[0].data + 1;
    EXPECT_EQ(Bits(d, 68, 4), 7u);             // colour code
    EXPECT_EQ(Bits(d, 78, 12), kControlLcn);   // channel
    EXPECT_EQ(Bits(d, 90, 10), 441u);          // the mobile transmits on the site's uplink
    EXPECT_EQ(Bits(d, 100, 13), 6250u / 125);
    EXPECT_EQ(Bits(d, 113, 10), 446u);
  }
}

// Call length from the call timer tokens of ETSI TS 102 361-4 Annex A, plus 5 s of de-key extra.
TEST_F(VoiceTest, CallLengthTimerFromTheCallTimerTokens) {
  struct Case {
    std::uint8_t options;
    std::uint16_t token;
    std::uint32_t frames;  // 0: no timer
  };
  const Case cases[] = {
      {0x40, 10, 250},  {0x40, 11, 333},   {0x40, 20, 1083}, {0x40, 21, 1333}, {0x40, 52, 6143},
      {0x40, 0, 0},     {0x40, 511, 0},    {0, 59, 1066},    {0, 60, 1083},    {0, 108, 5083},
      {0, 139, 6143},   {0, 4095, 0},      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << int(c.options) << " token " << c.token);
    VoiceBench b;
    b.Cfg().t_emerg_timer = c.options != 0 ? c.token : 0;
    b.Cfg().t_ms_ms_timer = c.options == 0 ? c.token : 0;
    BowlineL3Msg m = GroupCall(500, kGroup, kTalker);
    SetGroupParameters(m, c.options, 0);
    b.l3.Raw_Slot_State_Voice_Init(m);
    b.ConfirmChannel(1);
    EXPECT_EQ(b.l3.Raw_Timer_Remaining(b.Slot(1).timers[Timer_L3_Voice_Call_Length], false), c.frames);
  }
}

TEST_F(VoiceTest, CallLengthEndsTheCall) {
  Cfg().t_ms_ms_timer = 1;  // 1 s + 5 s: 100 frames
  l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
  ConfirmChannel(1);
  Clear();
  Ticks(99);
  EXPECT_FALSE(Traced("Timer: Timer_L3_Voice_Call_Length"));
  Tick();
  EXPECT_TRUE(Traced("Raw_Slot_State_Voice_StopCall(): Stop call:"));
  ASSERT_FALSE(Channels(1).empty());
  EXPECT_EQ(Channels(1).back().voice.hang_slots, 0);  // the release in hang time
  Notice(1, UMacConfirm_Cleared);
  EXPECT_EQ(Slot(1).state, L3SlotState_Idle);
}

TEST_F(VoiceTest, NoFreeSlotRefusesAndRunningCallHandsTheFloor) {
  l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
  ConfirmChannel(1);
  Clear();
  // A second talkgroup finds no slot.
  EXPECT_TRUE(l3.Raw_Slot_State_Voice_Init(GroupCall(501, 0x200, 2005)));
  ASSERT_EQ(Confirms(501).size(), 1u);
  EXPECT_EQ(Confirms(501)[0].result, -3);
  EXPECT_EQ(Confirms(501)[0].cause, 2);
  EXPECT_EQ(Confirms(501)[0].a.id, 2005u);
  EXPECT_EQ(Confirms(501)[0].b.id, 0x200u);
  // So does an individual call, with the party that talks first as A.
  EXPECT_TRUE(l3.Raw_Slot_State_Voice_Init(P2PCall(502, 3001, 3002, 0, true)));
  ASSERT_EQ(Confirms(502).size(), 1u);
  EXPECT_EQ(Confirms(502)[0].cause, 1);
  EXPECT_EQ(Confirms(502)[0].a.id, 3002u);
  // The same group again takes no slot: its talker gets the floor with a voice header.
  Clear();
  EXPECT_FALSE(l3.Raw_Slot_State_Voice_Init(GroupCall(503, kGroup, 2006)));
  EXPECT_TRUE(Traced("Update running voice group call data"));
  const std::vector<Req_Pdu> headers = Pdus(PayLoadRequest_Voice_Header);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(Bits(headers[0].voice.data, 32, 24), 2006u);
  EXPECT_EQ(slotcall::Handle(Slot(1)), 503u);
}

TEST_F(VoiceTest, FailedTrafficChannelFreesTheSlot) {
  l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
  Clear();
  ConfirmChannel(1, UMacConfirm_Refused);
  EXPECT_EQ(Slot(1).state, L3SlotState_Idle);
  ASSERT_FALSE(CallStatus().empty());
  EXPECT_EQ(CallStatus()[0].eCallState, CallState_End);
  EXPECT_TRUE(Pdus(PayLoadRequest_Csbk).empty());
}

TEST_F(VoiceTest, ListenerTalkingInAmbientListeningCallIsCommandedToStop) {
  l3.Raw_Slot_State_Voice_Init(P2PCall(501, 3001, 3002, slotcall::kP2PAls));
  ConfirmChannel(1);
  Notice(1, UMacConfirm_VoiceStarted);
  Clear();
  VoicePdu(PayLoadRequest_Voice_Header, 1, 3, 3001, 3002);
  EXPECT_TRUE(Traced("but in ALS call, never possible!"));
  EXPECT_TRUE(Pdus(PayLoadRequest_Voice_Header).empty());
  const std::vector<Req_Pdu> cease = Pdus(PayLoadRequest_Voice_ReverseCh);
  ASSERT_EQ(cease.size(), 1u);
  EXPECT_EQ(Bits(cease[0].voice.data, 0, 4), 4u);  // cease transmission
}

TEST_F(VoiceTest, CalledMobileAnsweringInIndividualCallBecomesSpeaker) {
  L3MobileRecord* called = l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, 3002), inst->temp_table);
  called->data.address = Address(DmrAddressKind_Mobile, 3002);
  l3.Raw_Slot_State_Voice_Init(P2PCall(501, 3001, 3002, 0));
  ConfirmChannel(1);
  Clear();
  VoicePdu(PayLoadRequest_Voice_Header, 1, 3, 3001, 3002);
  EXPECT_TRUE(Traced("New P2P call speaker, by full LC"));
  EXPECT_EQ(Slot(1).call_message[slotcall::kSpeaker], slotcall::kSpeakerCalled | slotcall::kSpeakerFromCell);
  ASSERT_EQ(Pdus(PayLoadRequest_Voice_Header).size(), 1u);
  EXPECT_EQ(Bits(Pdus(PayLoadRequest_Voice_Header)[0].voice.data, 32, 24), 3002u);
  // An unknown third mobile talking over the call is told to stop.
  Notice(1, UMacConfirm_VoiceStarted);
  Clear();
  VoicePdu(PayLoadRequest_Voice_Header, 1, 3, 3002, 3999);
  EXPECT_TRUE(Traced("New P2P call speaker, but unexpected mobile!"));
  EXPECT_EQ(Pdus(PayLoadRequest_Voice_ReverseCh).size(), 1u);
}

// A P_MAINT CLOSE received on traffic slot 1 from `source`.
UMacMsg MaintClose(std::uint32_t source, std::uint32_t target) {
  Req_Pdu p{};
  p.type = UMacMsgType_Ind_Pdu;
  p.slot = 1;
  p.kind = PayLoadRequest_Csbk;
  p.opcode = 42;
  p.bits = 64;
  // 12 reserved bits, kind 0 (CLOSE) and one reserved bit, then target and source.
  const std::uint8_t d[8] = {0, 0, static_cast<std::uint8_t>(target >> 16), static_cast<std::uint8_t>(target >> 8),
                             static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(source >> 16),
                             static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source)};
  std::memcpy(p.data, d, sizeof d);
  UMacMsg m{};
  ToUMacMsg(p, m);
  return m;
}

TEST_F(VoiceTest, MaintenanceCloseFromAPartyReleasesTheCall) {
  struct Case {
    const char* name;
    bool group;
    // The talker's voice header was received: the floor is held on the uplink
    // (in the individual call the called party took it over).
    bool talking;
    std::uint32_t source;
    const char* refusal;  // nullptr: the call is released
    bool ptt_released;
  };
  const Case cases[] = {
      {"talkgroup call, the talker", true, true, kTalker, nullptr, true},
      {"talkgroup call, another member", true, true, kNewTalker, "Not the talking party...", false},
      {"individual call, the called party talking", false, true, 3002, nullptr, true},
      {"individual call, the calling party while the called talks", false, true, 3001, nullptr, false},
      {"individual call in hang time, the calling party", false, false, 3001, nullptr, false},
      {"individual call, a third mobile", false, true, 3999, "Not attached MS...", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceBench b;
    if (c.group) {
      b.l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
    } else {
      // The called mobile is known to the site, so it may take the floor.
      L3MobileRecord* called = b.l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, 3002), b.inst->temp_table);
      called->data.address = Address(DmrAddressKind_Mobile, 3002);
      b.l3.Raw_Slot_State_Voice_Init(P2PCall(500, 3001, 3002, 0));
    }
    b.ConfirmChannel(1);
    if (c.talking) {
      b.VoicePdu(PayLoadRequest_Voice_Header, 1, c.group ? 0 : 3, c.group ? kGroup : 3001, c.group ? kTalker : 3002);
      b.Notice(1, UMacConfirm_VoiceStarted);
      ASSERT_TRUE(b.Slot(1).call.eCallState == CallState_Talking_Simplex);
    }
    b.Clear();
    b.l3.L3_HandleMsg_UMac(MaintClose(c.source, c.group ? kGroup : 3002));
    if (c.refusal != nullptr) {
      EXPECT_TRUE(b.Traced(c.refusal));
      EXPECT_TRUE(b.Pdus().empty());
      EXPECT_TRUE(b.Channels(1).empty());
      EXPECT_EQ(b.Slot(1).action_count, 0u);
      continue;
    }
    EXPECT_EQ(b.Pdus(PayLoadRequest_Voice_Terminator).size(), c.ptt_released ? 1u : 0u);
    // The release of the call is queued on the slot and runs: the slot is freed once the upper MAC clears it.
    bool release = false;
    for (std::size_t k = 0; k < b.Slot(1).action_count; ++k)
      release |= b.Slot(1).actions[k].request[l3msg::kTxCallAction] == RequestTxAction_Call_Release;
    EXPECT_TRUE(release || !b.Channels(1).empty());
    if (!c.talking) {
      ASSERT_FALSE(b.Channels(1).empty());
      EXPECT_EQ(b.Channels(1).back().voice.hang_slots, 0);
      b.Notice(1, UMacConfirm_Cleared);
      EXPECT_EQ(b.Slot(1).state, L3SlotState_Idle);
    }
  }
}

TEST_F(VoiceTest, StatusFromAMobileActsOnTheCallOfItsCalledParty) {
  struct Case {
    const char* name;
    bool group;
    bool grants_confirmed;
    bool talking;
    std::uint32_t mobile, called, status;
    int tx_action;  // queued on the slot; -1 none
    const char* trace;
    std::uint8_t nack_reason;
  };
  const Case cases[] = {
      {"talk request in a talkgroup call", true, true, true, kTalker, kGroup, 123, RequestTxAction_Call_Release,
       nullptr, 0},
      {"release request of the talker", true, true, true, kTalker, kGroup, 125, RequestTxAction_PTT_ReleaseReq,
       nullptr, 0},
      {"release request in hang time", true, true, false, kTalker, kGroup, 125, -1, nullptr, 0},
      {"no call of the called party", true, true, true, kTalker, 0x999, 123, -1, "Failed StatusTransportService", 0},
      {"grant still awaited", true, false, false, kTalker, kGroup, 123, -1, nullptr, 0x21},
      {"talk request from outside the individual call", false, true, false, 3999, 3002, 123, -1,
       "No MS not involved call...", 0},
      {"talk request from a party of the individual call", false, true, false, 3001, 3002, 123,
       RequestTxAction_Call_Release, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceBench b;
    b.l3.Raw_Slot_State_Voice_Init(c.group ? GroupCall(500, kGroup, kTalker) : P2PCall(500, 3001, 3002, 0));
    b.ConfirmChannel(1);
    if (c.grants_confirmed) {
      for (const Req_Pdu& g : b.Pdus(PayLoadRequest_Csbk))
        if (g.handle != 0) b.Confirm(g.handle, UMacConfirm_Sent);
    }
    if (c.talking) {
      b.VoicePdu(PayLoadRequest_Voice_Header, 1, 0, kGroup, kTalker);
      b.Notice(1, UMacConfirm_VoiceStarted);
    }
    b.Clear();
    // The mobile's status operation at its acceptance step, as the status service starts it.
    L3MobileRecord* m = b.l3.Raw_Mobile_Get(Address(DmrAddressKind_Mobile, c.mobile), true);
    ASSERT_NE(m, nullptr);
    m->data.address = Address(DmrAddressKind_Mobile, c.mobile);
    m->data.ulMobileStatus = MobileStatus_Type_MsValid | MobileStatus_Type_MsRegistered;
    m->data.originate = {0xFFFFFFFFu, 0xFFFFFFFFu};
    stMobileOperation& op = b.l3.Raw_MobileOperation_Load(*m, MobileOperation_StatusTransportS);
    op.aulService[svc::kCalled] = c.called;
    op.aulService[svc::kStatusValue] = c.status;
    for (std::uint8_t k = 0; k < op.ucSequenceCount; ++k)
      if (op.astSequence[k].eSequence == Sequence_Operation_Accept) op.ucSequenceIndex = k;
    b.inst->ulOperationDepth = 0;
    b.inst->ulOperationMark = 0xFFFFFFFFu;
    b.l3.Raw_MobileOperation_OprAccept_StatusTransportS(*m, SequenceReason_Start);

    std::vector<int> queued;
    for (std::size_t k = 0; k < b.Slot(1).action_count; ++k)
      queued.push_back(b.Slot(1).actions[k].request[l3msg::kTxCallAction]);
    EXPECT_EQ(queued, c.tx_action < 0 ? std::vector<int>{} : std::vector<int>{c.tx_action});
    if (c.trace != nullptr) {
      EXPECT_TRUE(b.Traced(c.trace));
    }
    if (c.nack_reason != 0) {
      EXPECT_EQ(m->operation.ucNackReason, c.nack_reason);
    }
  }
}

}  // namespace
}  // namespace bowline::test
