// The slot records: channel states and requests, the slot report, and the
// call-control actions with their confirms and watchdog.
#include <gtest/gtest.h>

#include "stacks/bowline/trunking/layer3/voice_test_bench.h"

namespace bowline::test {
namespace {

// Tests layer 3 slot handling on a test bench. They cover channel-state requests to the upper MAC,
// control-channel broadcast settings, and the queue of call-control actions that answer transmit
// requests. Each test drives the layer through Raw_Slot_State_* calls, API messages, ticks and
// upper MAC confirms or notices. It then checks the PDUs, confirms, traces and slot fields that
// result. Clear() empties the recorded output between steps, so a later check sees only what the
// last step produced.
constexpr std::uint32_t kGroup = 0x100, kTalker = 2001;

// A talkgroup call running on slot 1, in hang time.
struct SlotCallTest : VoiceTest {
  // Starts group call 500 on slot 1 and confirms its channel. Clear() then drops the setup output,
  // so each test sees only its own PDUs and confirms.
  void SetUp() override {
    l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker));
    ConfirmChannel(1);
    Clear();
  }
  // A voice-started notice moves the call from hang time to talking, so later requests have to
  // interrupt the talking mobile.
  void Talking() {
    Notice(1, UMacConfirm_VoiceStarted);
    Clear();
  }
  // Sends a PTT push for call 500 with a mobile address, so the talker in the header is the given
  // id.
  void Push(std::uint32_t handle, std::uint32_t who) {
    l3.L3_HandleMsg_API(TxRequest(handle, 500, RequestTxAction_PTT_Push, Address(DmrAddressKind_Mobile, who)));
  }
};

TEST_F(VoiceTest, StateChangeToTheSameStateSendsNothing) {
  // The first update records slot 0's state and arms its request timer. A change to that same
  // state must keep the flags and the running timer.
  l3.Raw_Slot_State_Update(Slot(0), true, 0);
  Clear();
  l3.Raw_Slot_State_Change(Slot(0), L3SlotState_Tscc, false);
  EXPECT_TRUE(port.umac.empty());
  EXPECT_EQ(Slot(0).flags, 0x80);
  EXPECT_TRUE(l3.Timers().Running(Slot(0).timers[Timer_L3_Slot_Request_Channel]));
}

TEST_F(VoiceTest, ControlChannelBroadcastsWithAndWithoutSettings) {
  // Without settings, the broadcast defaults come from the code. Period 8 is for broadcast 0 and
  // 166 for broadcasts 1 to 4, with par 3 and aloha mask 0; only reg_window comes from the config.
  Cfg().reg_window = 5;
  l3.Raw_Slot_State_Update(Slot(0), false, 0x04);
  ASSERT_EQ(Channels(0).size(), 1u);
  const ChannelTscc t = Channels(0)[0].tscc;
  EXPECT_EQ(Channels(0)[0].kind, ChannelKind_Tscc);
  EXPECT_EQ(t.broadcast_enable, 0x1Au);  // broadcasts 1 to 4, broadcast 2 left out
  EXPECT_EQ(t.broadcast_period[0], 8u);
  for (int b = 1; b <= 4; ++b) EXPECT_EQ(t.broadcast_period[b], 166u);
  EXPECT_EQ(t.par, 3);
  EXPECT_EQ(t.aloha_mask, 0);
  EXPECT_EQ(t.reg_window, 5);

  stk::stBowlineSettings s{};
  s.ALOHA.Mask = 3;
  s.ALOHA.Par = 1;
  s.Chan_Freq.Send_Option = 2;
  s.Chan_Freq.Send_Periode = 40;
  s.Local_Time.Send_Option = 2;
  s.Local_Time.Send_Periode = 50;
  s.Manufacturer_Specific[1].Send_Option = 3;
  s.Manufacturer_Specific[1].Send_Periode = 70;
  s.Manufacturer_Specific[1].Data[0] = 0x00;
  s.Manufacturer_Specific[1].Data[1] = 0x60;
  s.Manufacturer_Specific[1].Data[2] = 0xAB;
  // Once settings are given, only the three configured broadcasts stay enabled, at bits 3, 5 and
  // 7. Unconfigured ones, like index 1, get period 0.
  l3.SetSettings(&s);
  Clear();
  l3.Raw_Slot_State_Update(Slot(0), false, 0);
  const ChannelTscc u = Channels(0)[0].tscc;
  EXPECT_EQ(u.broadcast_enable, (1u << 3) | (1u << 5) | (1u << 7));
  EXPECT_EQ(u.broadcast_period[3], 40u);
  EXPECT_EQ(u.broadcast_period[1], 0u);
  EXPECT_EQ(u.broadcast_multi_block[3], 1);
  EXPECT_EQ(u.broadcast_multi_block[5], 0);  // the local time is never sent as a multi-block PDU
  EXPECT_EQ(u.broadcast_multi_block[7], 1);
  // Data[0..1] hold 0x0060, which gives the 96 bits expected here, and the payload starts at
  // Data[2], so pdu[0] is 0xAB.
  EXPECT_EQ(u.user_broadcast[1].bits, 96);
  EXPECT_EQ(u.user_broadcast[1].pdu[0], 0xAB);
  EXPECT_EQ(u.user_broadcast[0].bits, 0);
  EXPECT_EQ(u.aloha_mask, 3);
  EXPECT_EQ(u.par, 1);
}

TEST_F(VoiceTest, LogicalChannelNumberOutsideItsRangeBecomesZero) {
  // 4094 is kept as the logical channel number and 4095 is written as 0.
  for (std::uint16_t lcn : {std::uint16_t{4094}, std::uint16_t{4095}}) {
    Cfg().control_lcn = lcn;
    l3.Raw_Slot_State_Update(Slot(0), false, 0);
    EXPECT_EQ(Slot(0).lpcn, lcn == 4094 ? 4094u : 0u);
  }
}

TEST_F(VoiceTest, ServiceOptionsReachTheUpperMacInLinkControlForm) {
  BowlineL3Msg m = GroupCall(500, kGroup, kTalker);
  SetGroupParameters(m, 0xFF, 1);
  l3.Raw_Slot_State_Voice_Init(m);
  ASSERT_EQ(Channels(1).size(), 1u);
  // The expected 0xCB is the slot record's form of the options set above; the raw 0xFF is not
  // passed on as it stands.
  EXPECT_EQ(Channels(1)[0].voice.lc_service_options, 0xCB);
}

TEST_F(VoiceTest, ChannelKindNotReportedForSevenTicksIsRequestedAgain) {
  // Slot 1 expects another channel kind than the voice kind reported. Six mismatching reports are
  // tolerated, and the seventh re-requests the expected idle kind, resets the mismatch counter and
  // counts one check failure.
  for (int k = 0; k < 6; ++k) Tick({ChannelKind_Tscc, ChannelKind_Voice});
  EXPECT_TRUE(Channels(1).empty());
  Tick({ChannelKind_Tscc, ChannelKind_Voice});
  ASSERT_EQ(Channels(1).size(), 1u);
  EXPECT_EQ(Channels(1)[0].kind, ChannelKind_Idle);
  EXPECT_EQ(Slot(1).mismatch_count, 0);
  EXPECT_EQ(l3.check_failures(), 1u);
}

TEST_F(SlotCallTest, ChangeAwayFromVoiceAnswersEveryQueuedAction) {
  Push(601, 2002);  // waits for its voice header's confirm
  Push(602, 2003);  // queued
  // With 601 waiting for its header's confirm, 602 has to queue.
  EXPECT_TRUE(Traced("Queue CCAction..."));
  // Leaving voice answers both the active and the queued action with -1, empties the queue and
  // clears the slot's call handle.
  l3.Raw_Slot_State_Change(Slot(1), L3SlotState_Idle, false);
  ASSERT_EQ(Confirms(601).size(), 1u);
  ASSERT_EQ(Confirms(602).size(), 1u);
  EXPECT_EQ(Confirms(601)[0].result, -1);
  EXPECT_EQ(Confirms(602)[0].result, -1);
  EXPECT_EQ(Slot(1).action_count, 0);
  EXPECT_EQ(slotcall::Handle(Slot(1)), 0u);
}

TEST_F(SlotCallTest, TransmitRequestsRefusedForUnknownCallAndFullQueue) {
  // Call 999 does not exist, so the request is refused at once with -4.
  l3.L3_HandleMsg_API(TxRequest(700, 999, RequestTxAction_PTT_Push, Address(DmrAddressKind_Mobile, 2002)));
  ASSERT_EQ(Confirms(700).size(), 1u);
  EXPECT_EQ(Confirms(700)[0].result, -4);
  Push(701, 2002);
  Push(702, 2003);
  // 701 is active and 702 is queued. A third action finds the queue full, so it is refused with -3
  // and cause 3 and echoes the requested address. The two accepted ones stay unanswered.
  Push(703, 2004);
  ASSERT_EQ(Confirms(703).size(), 1u);
  EXPECT_EQ(Confirms(703)[0].result, -3);
  EXPECT_EQ(Confirms(703)[0].cause, 3);
  EXPECT_EQ(Confirms(703)[0].a.id, 2004u);
  EXPECT_TRUE(Confirms(701).empty());
  EXPECT_TRUE(Confirms(702).empty());
}

TEST_F(SlotCallTest, PttPushInHangTimeSendsTwoHeadersAndEndsWhenTheCallTalks) {
  Push(601, 2002);
  const std::vector<Req_Pdu> headers = Pdus(PayLoadRequest_Voice_Header);
  ASSERT_EQ(headers.size(), 2u);
  // Only the first of the two headers carries a handle, so only its confirm advances the action.
  EXPECT_NE(headers[0].handle, 0u);
  EXPECT_EQ(headers[1].handle, 0u);
  EXPECT_EQ(headers[0].slot, 1);
  EXPECT_EQ(headers[0].address, kGroup);
  // The talker id goes in the 24 bits from bit 32 of the header data.
  EXPECT_EQ(Bits(headers[0].voice.data, 32, 24), 2002u);
  // The sent confirm alone does not finish the push. The action waits until the slot reaches the
  // target talking state.
  Confirm(headers[0].handle, UMacConfirm_Sent);
  EXPECT_TRUE(Traced("CcPendingActionStep_End_Pdu_StateChange: Wait for target state"));
  EXPECT_TRUE(Confirms(601).empty());
  Notice(1, UMacConfirm_VoiceStarted);
  ASSERT_EQ(Confirms(601).size(), 1u);
  EXPECT_EQ(Confirms(601)[0].result, 0);
  EXPECT_EQ(Slot(1).action_count, 0);
}

TEST_F(SlotCallTest, PushWhileAMobileTalksInterruptsItThenGivesTheFloor) {
  Talking();
  l3.L3_HandleMsg_API(TxRequest(601, 500, RequestTxAction_PTT_Push, Address(DmrAddressKind_Device, 2010),
                                SourceOfSpeech_Test_Tune, 3));
  // While a mobile talks, the push first sends an interrupt PDU and holds back the headers.
  const std::vector<Req_Pdu> cease = Pdus(PayLoadRequest_Voice_ReverseCh);
  ASSERT_EQ(cease.size(), 1u);
  EXPECT_TRUE(Pdus(PayLoadRequest_Voice_Header).empty());
  Notice(1, UMacConfirm_HangTime);  // the mobile stops
  EXPECT_TRUE(Traced("State change needed: Waiting for UMac-COnfirm"));
  // The headers go out only when both the hang time and the interrupt's sent confirm have arrived.
  Confirm(cease[0].handle, UMacConfirm_Sent);
  // The site takes the floor with its test pattern.
  const std::vector<Req_Pdu> headers = Pdus(PayLoadRequest_Voice_Header);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(Bits(headers[0].voice.data, 32, 24), 2010u);
  EXPECT_EQ(slotcall::Voice(Slot(1)).dl_source, Voice_Dl_Source_TestPattern);
  EXPECT_EQ(slotcall::Voice(Slot(1)).pattern, 3);
  EXPECT_EQ(slotcall::Voice(Slot(1)).ul_source, Voice_Source_None);
  Notice(1, UMacConfirm_VoiceStarted);
  // Reaching the talking state is not enough here. The action also waits for its own header's sent
  // confirm.
  EXPECT_TRUE(Confirms(601).empty());  // its header is not confirmed yet
  Confirm(headers[0].handle, UMacConfirm_Sent);
  ASSERT_EQ(Confirms(601).size(), 1u);
  EXPECT_EQ(Confirms(601)[0].result, 0);
}

TEST_F(SlotCallTest, WatchdogFailsAnActionWhoseHeaderIsNeverConfirmed) {
  Push(601, 2002);
  const std::uint32_t header = Pdus(PayLoadRequest_Voice_Header)[0].handle;
  // 32 ticks leave the action pending; the 33rd fails it with -1 and drops the header from the
  // upper MAC pending list.
  Ticks(32);  // the watchdog of a voice PDU is 33 frames
  EXPECT_TRUE(Confirms(601).empty());
  Tick();
  ASSERT_EQ(Confirms(601).size(), 1u);
  EXPECT_EQ(Confirms(601)[0].result, -1);
  EXPECT_TRUE(Traced("SequenceReason_Timer_SendRec: Failed, ...."));
  EXPECT_FALSE(Raw_Pending_Find(inst->umac_pending, header));
  // The queue is free for the next action, which runs at once.
  Clear();
  Push(602, 2003);
  EXPECT_EQ(Pdus(PayLoadRequest_Voice_Header).size(), 2u);
}

TEST_F(SlotCallTest, TalkLimitDeKeysTheMobileWithUpToThreeInterrupts) {
  Talking();
  // A talk time of 165 is still inside the limit, and 166 starts the de-key.
  Tick({0xFFFFFFFF, 0xFFFFFFFF}, 2, 165);
  EXPECT_TRUE(Pdus(PayLoadRequest_Voice_ReverseCh).empty());
  Tick({0xFFFFFFFF, 0xFFFFFFFF}, 2, 166);
  // Each sent confirm of an interrupt triggers the next one, up to three. All carry 4 in their
  // first 4 bits and the group address.
  for (unsigned k = 1; k <= 3; ++k) {
    const std::vector<Req_Pdu> cease = Pdus(PayLoadRequest_Voice_ReverseCh);
    ASSERT_EQ(cease.size(), k);
    EXPECT_EQ(Bits(cease.back().voice.data, 0, 4), 4u);
    EXPECT_EQ(cease.back().address, kGroup);
    Confirm(cease.back().handle, UMacConfirm_Sent);
  }
  EXPECT_TRUE(Traced("All tries done, expect hang time"));
  EXPECT_EQ(Pdus(PayLoadRequest_Voice_ReverseCh).size(), 3u);
  // The mobile stops: hang time ends the internal action without an answer to anyone.
  Notice(1, UMacConfirm_HangTime);
  EXPECT_EQ(Slot(1).action_count, 0);
}

TEST_F(VoiceTest, TalkLimitOfDuplexIndividualCallReleasesTheCall) {
  // A duplex individual call is not de-keyed like a group call. At the limit it is stopped, with
  // one interrupt aimed at the End state.
  l3.Raw_Slot_State_Voice_Init(P2PCall(501, 3001, 3002, slotcall::kP2PDuplex));
  ConfirmChannel(1);
  Notice(1, UMacConfirm_VoiceStarted);
  EXPECT_EQ(Slot(1).call.eCallState, CallState_Talking_Duplex);
  Clear();
  Tick({0xFFFFFFFF, 0xFFFFFFFF}, 2, 1000);
  EXPECT_TRUE(Traced("Raw_Slot_State_Voice_StopCall(): Stop call:"));
  ASSERT_EQ(Pdus(PayLoadRequest_Voice_ReverseCh).size(), 1u);
  EXPECT_EQ(Slot(1).actions[0].target_state, CallState_End);
}

TEST_F(SlotCallTest, FailedCallReleaseForcesTheSlotFreeAndAnswersOnce) {
  Talking();
  l3.L3_HandleMsg_API(TxRequest(601, 500, RequestTxAction_Call_Release, Address(DmrAddressKind_Mobile, kTalker)));
  ASSERT_EQ(Pdus(PayLoadRequest_Voice_ReverseCh).size(), 1u);
  Push(602, 2003);  // queued behind the release
  // After 33 ticks without a confirm, the release's de-key fails and the slot is forced idle. The
  // release is still answered 0, the queued push gets -1, and the call status ends.
  Ticks(33);
  EXPECT_TRUE(Traced("Payload Interrupt MS De-key failed, force IDLE..."));
  EXPECT_EQ(Slot(1).state, L3SlotState_Idle);
  ASSERT_EQ(Confirms(601).size(), 1u);
  EXPECT_EQ(Confirms(601)[0].result, 0);
  ASSERT_EQ(Confirms(602).size(), 1u);
  EXPECT_EQ(Confirms(602)[0].result, -1);
  EXPECT_EQ(CallStatus().back().eCallState, CallState_End);
}

TEST_F(VoiceTest, AutomaticReplayFollowsTheUplinkReport) {
  l3.Raw_Slot_State_Voice_Init(GroupCall(500, kGroup, kTalker, SourceOfSpeech_AutoRecordRePlay, 0,
                                         BowlineL3MsgType_Res_Group_Call));
  ConfirmChannel(1);
  ASSERT_EQ(slotcall::Voice(Slot(1)).dl_source, Voice_Dl_Source_Auto);
  EXPECT_EQ(slotcall::Voice(Slot(1)).ul_source, Voice_Ul_Source_Record);
  // A report of 3 stops the recording uplink source and a report of 2 restores it, so the uplink
  // source follows each report.
  Tick({0xFFFFFFFF, 0xFFFFFFFF}, 3);
  EXPECT_EQ(slotcall::Voice(Slot(1)).ul_source, Voice_Source_None);
  Tick({0xFFFFFFFF, 0xFFFFFFFF}, 2);
  EXPECT_EQ(slotcall::Voice(Slot(1)).ul_source, Voice_Ul_Source_Record);
  EXPECT_TRUE(Confirms(500).empty());  // a mobile's own call is not confirmed to the application
}

}  // namespace
}  // namespace bowline::test
