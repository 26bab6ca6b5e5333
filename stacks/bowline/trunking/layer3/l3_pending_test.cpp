/*
 * Tests how layer 3 routes upper MAC confirms and application answers to whatever waits for them,
 * through its two pending rings, umac_pending and api_pending. Each test seeds ring entries with
 * Raw_Pending_Add and sets slot fields or mobile records directly. It then feeds in a confirm
 * through Confirm or an answer through L3_HandleMsg_API. L3Double records what reaches its
 * overridden handlers in events, runs and api_requests. The expectations compare those lists, slot
 * flags, the API confirms queued on the port and check_failures. Table tests build a fresh L3Bench
 * for each case, so no ring, timer or record state carries over between cases.
 */
#include <gtest/gtest.h>

#include <functional>

#include "stacks/bowline/trunking/layer3/l3_test_fixture.h"

namespace bowline::test {
namespace {

constexpr std::uint32_t kH = 500;  // the handle of the request or indication under test

// Fills the ring with 32 further entries: the entry of kH is overwritten.
void Overwrite(PendingRing& ring) {
  // The filler handles 9000 to 9031 never equal kH or kH + 1, so a later lookup of kH cannot hit a
  // filler entry; the tests never read the kind or the data 0.
  for (std::uint32_t h = 9000; h < 9032; ++h) Raw_Pending_Add(ring, h, PendingKind_UMacOperationPdu, 0);
}

TEST_F(L3Test, UpperMacConfirmsReachTheStepOfTheirPendingEntry) {
  // handle and result become words 1 and 2 of the confirm and slot_word becomes word 3;
  // slot1_confirmed is the expected state of bit 0 of slots[1].flags.
  struct Case {
    const char* name;
    std::function<void(L3Bench&)> setup;
    std::uint32_t handle;
    std::int32_t result;
    std::uint32_t slot_word;
    std::vector<std::string> events;
    bool slot1_confirmed;
  };
  // Channel confirms reach the slot when the slot's last request matches, even after the ring
  // entry is overwritten. An entry whose handle differs from the confirm's, as with kHandleOwn,
  // yields nothing. Handle 0 with a slot word is a notice whose event carries the result as a
  // signed number. Slot 2 gets none because the bench site has only slots 0 and 1.
  const std::vector<Case> cases = {
      {"operation PDU", [](L3Bench& t) { Raw_Pending_Add(t.inst->umac_pending, kH, PendingKind_UMacOperationPdu, 4711); },
       kH, 1, 0, {"pdu:4711"}, false},
      {"voice PDU of slot 1", [](L3Bench& t) { Raw_Pending_Add(t.inst->umac_pending, kH, PendingKind_UMacVoicePdu, 1); },
       kH, 1, 0, {"voice:1"}, false},
      {"channel request of slot 1",
       [](L3Bench& t) {
         Raw_Pending_Add(t.inst->umac_pending, kH, PendingKind_UMacChannel, 1);
         // The confirm must match this latest request for slot 1 to count as confirmed; the
         // overwritten case below depends on this match alone.
         t.inst->slots[1].last_channel_request[1] = kH;
       },
       kH, 0, 0, {"notice:1:0"}, true},
      {"unknown handle", [](L3Bench&) {}, kH, 1, 0, {}, false},
      {"overwritten operation entry",
       [](L3Bench& t) {
         Raw_Pending_Add(t.inst->umac_pending, kH, PendingKind_UMacOperationPdu, 4711);
         Overwrite(t.inst->umac_pending);
       },
       kH, 1, 0, {}, false},
      {"overwritten channel entry, known by the slot's last request",
       [](L3Bench& t) {
         Raw_Pending_Add(t.inst->umac_pending, kH, PendingKind_UMacChannel, 1);
         t.inst->slots[1].last_channel_request[1] = kH;
         Overwrite(t.inst->umac_pending);
       },
       kH, 0, 0, {"notice:1:0"}, true},
      {"handle of the upper MAC's own PDU",
       [](L3Bench& t) { Raw_Pending_Add(t.inst->umac_pending, kH, PendingKind_UMacOperationPdu, 4711); }, kHandleOwn,
       1, 0, {}, false},
      {"hang-time notice of slot 1", [](L3Bench&) {}, 0, UMacConfirm_HangTime, 1, {"notice:1:-6"}, false},
      {"notice of a slot the site lacks", [](L3Bench&) {}, 0, UMacConfirm_Cleared, 2, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    c.setup(t);
    // A fresh bench per case, so the events and flags compared below come from this single
    // confirm.
    t.Confirm(c.handle, c.result, c.slot_word);
    EXPECT_EQ(t.l3.events, c.events);
    EXPECT_EQ((t.inst->slots[1].flags & 1) != 0, c.slot1_confirmed);
    // Every case, including the refused and unknown ones, must pass without a check failure.
    EXPECT_EQ(t.l3.check_failures(), 0u);
  }
}

TEST_F(L3Test, AChannelConfirmEndsItsEntryAndTimerAndAStaleOneIsRefused) {
  L3Slot& slot = inst->slots[0];
  slot.last_channel_request[1] = 601;  // the slot's next request went out meanwhile
  Raw_Pending_Add(inst->umac_pending, 600, PendingKind_UMacChannel, 0);
  Raw_Pending_Add(inst->umac_pending, 601, PendingKind_UMacChannel, 0);
  // The request-channel timer of slot 0 is started so the test can see that only the matching
  // confirm stops it.
  l3.Raw_Timer_Start(slot.timers[Timer_L3_Slot_Request_Channel], Timer_L3_Slot_Request_Channel, 17,
                     L3TimerKind_Slot, &slot);

  // Handle 600 has a pending entry but is not the slot's last request. Its entry is removed and
  // one check failure is counted, while the slot stays unconfirmed, with no events and the timer
  // still running.
  Confirm(600, 0);
  EXPECT_EQ(l3.check_failures(), 1u);
  EXPECT_FALSE(Raw_Pending_Find(inst->umac_pending, 600));
  EXPECT_EQ(slot.flags, 0);
  EXPECT_TRUE(l3.events.empty());
  EXPECT_TRUE(l3.Timers().Running(slot.timers[Timer_L3_Slot_Request_Channel]));

  slot.state = 4;  // a voice slot starts its call once its channel is confirmed
  // Now the confirm matches: bit 0 of flags is set and the timer stops. The voice slot's call
  // start is expected before the channel notice.
  Confirm(601, 0);
  EXPECT_FALSE(Raw_Pending_Find(inst->umac_pending, 601));
  EXPECT_EQ(slot.flags, 1);
  EXPECT_FALSE(l3.Timers().Running(slot.timers[Timer_L3_Slot_Request_Channel]));
  EXPECT_EQ(l3.events, (std::vector<std::string>{"voice-start:0", "notice:0:0"}));

  Confirm(0, 1, 0);  // a notice that is none
  // Failures accumulate on the bench: 1 from the stale confirm plus 1 from the empty notice.
  EXPECT_EQ(l3.check_failures(), 2u);
}

// The configuration's handle (77) is confirmed once the upper MAC and every slot marked for it have confirmed.
TEST_F(L3Test, AConfigurationIsConfirmedWhenItsMarkedChannelsAreConfirmed) {
  // Set so the last check can show that completing the configuration clears it.
  inst->forced_reconfiguration = 1;
  l3.Raw_Timer_Start(inst->cfg_timer, Timer_L3_General_Request_Cfg, 100, L3TimerKind_General, nullptr);
  Raw_Pending_Add(inst->umac_pending, 500, PendingKind_UMacCfg, 1);
  for (std::uint8_t s = 0; s < 2; ++s) {
    // 0x80 marks each slot as one the configuration waits on; once it completes, the expected
    // flags are 1, with the mark gone and bit 0 set.
    inst->slots[s].flags = 0x80;
    inst->slots[s].last_channel_request[1] = 600 + s;
    Raw_Pending_Add(inst->umac_pending, 600 + s, PendingKind_UMacChannel, s);
  }
  // The upper MAC's own confirm removes its entry and stops the configuration timer but is not
  // enough on its own; the API confirm waits for both slots.
  Confirm(500, 0);
  EXPECT_FALSE(Raw_Pending_Find(inst->umac_pending, 500));
  EXPECT_FALSE(l3.Timers().Running(inst->cfg_timer));
  Confirm(600, 0);
  EXPECT_TRUE(ApiOfType(BowlineL3MsgType_Confirm).empty());
  Confirm(601, 0);
  const auto confirms = ApiOfType(BowlineL3MsgType_Confirm);
  ASSERT_EQ(confirms.size(), 1u);
  // 77 is the handle StoreSiteCfg gives the stored configuration.
  EXPECT_EQ(confirms[0].w[1], 77u);
  EXPECT_EQ(static_cast<std::int32_t>(confirms[0].w[2]), 0);
  EXPECT_EQ(inst->slots[0].flags, 1);
  EXPECT_EQ(inst->slots[1].flags, 1);
  EXPECT_EQ(inst->forced_reconfiguration, 0);
}

TEST_F(L3Test, ASelfSynchronisingSiteIsConfirmedAtOnceAndAgainWhenSynchronised) {
  Cfg().self_sync = 1;
  l3.Raw_Timer_Start(inst->cfg_timer, Timer_L3_General_Request_Cfg, 100, L3TimerKind_General, nullptr);
  Raw_Pending_Add(inst->umac_pending, 500, PendingKind_UMacCfg, 1);
  // Result 0 sends a success confirm at once, yet the entry and timer must survive for the later
  // synchronisation confirm.
  Confirm(500, 0);
  Confirm(500, -1);  // no completion: not reported as a success
  EXPECT_TRUE(Raw_Pending_Find(inst->umac_pending, 500));
  EXPECT_TRUE(l3.Timers().Running(inst->cfg_timer));
  // Only the self-synced result removes the entry and stops the timer; it produces a second
  // confirm with result 2 and cause 1.
  Confirm(500, UMacConfirm_SelfSynced);
  EXPECT_FALSE(Raw_Pending_Find(inst->umac_pending, 500));
  EXPECT_FALSE(l3.Timers().Running(inst->cfg_timer));
  const auto confirms = ApiOfType(BowlineL3MsgType_Confirm);
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_EQ(static_cast<std::int32_t>(confirms[0].w[2]), 0);
  EXPECT_EQ(static_cast<std::int32_t>(confirms[1].w[2]), 2);
  EXPECT_EQ(L3MsgAs<L3Confirm>(confirms[1]).cause, 1);
}

TEST_F(L3Test, SynchronisationNobodyAskedForDisablesTheUpperMacAndRefusesTheConfiguration) {
  // slot_tick is set so the test can show the re-initialisation leaves it untouched.
  inst->slot_tick = 1234;
  Raw_Pending_Add(inst->umac_pending, 500, PendingKind_UMacCfg, 1);
  // Adds a temporary mobile so the reset of temp_table can be seen in active_head.
  l3.Raw_Mobile_Get(Address(DmrAddressKind_Mobile, 5), true);
  Confirm(500, UMacConfirm_SelfSynced);
  ASSERT_EQ(port.umac.size(), 1u);
  EXPECT_EQ(port.umac[0].w[0], UMacMsgType_Disable);
  // The disable request is expected to carry a non-zero second word.
  EXPECT_NE(port.umac[0].w[1], 0u);
  const auto confirms = ApiOfType(BowlineL3MsgType_Confirm);
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0].w[1], 77u);
  // The configuration 77 is refused with -1 because the site was not configured to synchronise
  // itself.
  EXPECT_EQ(static_cast<std::int32_t>(confirms[0].w[2]), -1);
  EXPECT_EQ(inst->temp_table.active_head, 0u);  // re-initialised
  EXPECT_EQ(inst->slot_tick, 1234u);
}

// ---- Application answers ----


BowlineL3Msg Answer(std::uint32_t type, std::uint32_t handle, std::int32_t result, std::uint8_t reason) {
  // Builds an application message of the given type whose handle, result and one reason byte sit
  // where the answer handling reads them.
  BowlineL3Msg a{};
  a.w[0] = type;
  a.w[1] = handle;
  a.w[2] = static_cast<std::uint32_t>(result);
  auto* b = reinterpret_cast<std::uint8_t*>(a.w);
  // The reason goes in the byte at offset 12 of the message words; the matching case expects it
  // back as the operation's API answer (0x5A).
  b[12] = reason;
  return a;
}

TEST_F(L3Test, ApplicationAnswersReachTheWaitingOperationOnly) {
  enum Setup { kWaiting, kUnknown, kOverwritten, kOtherHandle, kRecordGone };
  struct Case {
    const char* name;
    Setup setup;
    bool taken;
    bool entry_left;
  };
  const Case cases[] = {
      {"matching", kWaiting, true, false},
      {"unknown handle", kUnknown, false, false},
      {"overwritten entry", kOverwritten, false, false},
      {"operation moved on", kOtherHandle, false, true},
      {"mobile record gone", kRecordGone, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(21, MobileOperation_Call_P2P_S);
    // With kOtherHandle the record waits on kH + 1, so the ring entry for kH is found but belongs
    // to no waiting operation and is expected to stay.
    m.operation.ulApiHandle = c.setup == kOtherHandle ? kH + 1 : kH;
    if (c.setup != kUnknown) Raw_Pending_Add(t.inst->api_pending, kH, PendingKind_ApiP2PCall, m.handle);
    if (c.setup == kOverwritten) Overwrite(t.inst->api_pending);
    // Clearing the record leaves the entry pointing at a mobile that no longer exists; the answer
    // is dropped and the entry is expected to be gone.
    if (c.setup == kRecordGone) t.l3.Raw_Mobile_Clear(m);
    const BowlineL3Msg a = Answer(BowlineL3MsgType_Response, kH, 1, 0x5A);
    t.l3.L3_HandleMsg_API(a);
    EXPECT_EQ(t.l3.runs.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(Raw_Pending_Find(t.inst->api_pending, kH), c.entry_left);
    if (c.taken) {
      EXPECT_EQ(t.l3.runs[0].reason, SequenceReason_Api_Ok);
      EXPECT_EQ(m.operation.ulApiHandle, 0u);
      EXPECT_EQ(m.operation.aulService[svc::kP2PSApiAnswer], 0x5Au);
      // The whole answer is expected to be kept byte for byte as the last API answer.
      EXPECT_EQ(std::memcmp(&t.inst->last_api_answer, &a, sizeof a), 0);
    }
  }
}

TEST_F(L3Test, AResponseSetsTheAnswerOfItsOperation) {
  struct Case {
    const char* name;
    std::uint8_t operation;
    std::uint32_t options;
    std::int32_t result;
    std::uint8_t reason;
    bool runs;
    eSequenceReason run;
    std::uint32_t api_answer;    // Call_P2P_S
    std::uint8_t send_reason;    // StatusTransportS
    std::uint8_t sds_answer;     // SdmS
  };
  // For Call_P2P_S, result 1 stores the reason and result 0 stores 0xFFFFFFFF. A negative result
  // fails and stores the reason, or 0x27 (the bench's ucFailReason) when the reason is 0. Result 7
  // runs nothing. For status, options 0x40 yields 0x60 (ucAckReason) and a refusal yields 0x20
  // (ucNackReason). For short data, an accept stores 0x60 and a refusal stores the reason.
  const Case cases[] = {
      {"private call refused with a NACK reason", MobileOperation_Call_P2P_S, 0, -2, 0x2C, true,
       SequenceReason_Api_Fail, 0x2C, 0x3F, 0},
      {"private call refused without one", MobileOperation_Call_P2P_S, 0, -1, 0, true, SequenceReason_Api_Fail,
       0x27, 0x3F, 0},
      {"private call, off-air set-up", MobileOperation_Call_P2P_S, 0, 0, 0x11, true, SequenceReason_Api_Ok,
       0xFFFFFFFF, 0x3F, 0},
      {"private call, full off-air set-up", MobileOperation_Call_P2P_S, 0, 1, 0x44, true, SequenceReason_Api_Ok,
       0x44, 0x3F, 0},
      {"private call, other result keeps waiting", MobileOperation_Call_P2P_S, 0, 7, 0x44, false,
       SequenceReason_Start, 0, 0x3F, 0},
      {"status accepted, message accepted", MobileOperation_StatusTransportS, 0x40, 0, 0, true,
       SequenceReason_Api_Ok, 0, 0x60, 0},
      {"status accepted", MobileOperation_StatusTransportS, 0, 0, 0, true, SequenceReason_Api_Ok, 0, 0x44, 0},
      {"status refused without a reason", MobileOperation_StatusTransportS, 0, -2, 0, true,
       SequenceReason_Api_Fail, 0, 0x20, 0},
      {"short data accepted", MobileOperation_SdmS, 0, 0, 0, true, SequenceReason_Api_Ok, 0, 0x3F, 0x60},
      {"short data refused", MobileOperation_SdmS, 0, -2, 0x24, true, SequenceReason_Api_Fail, 0, 0x3F, 0x24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(21, c.operation);
    m.operation.ulApiHandle = kH;
    m.operation.aulService[svc::kOptions] = c.options;
    Raw_Pending_Add(t.inst->api_pending, kH, PendingKind_ApiP2PCall, m.handle);
    t.l3.L3_HandleMsg_API(Answer(BowlineL3MsgType_Response, kH, c.result, c.reason));
    // ASSERT stops a case whose run count is wrong before runs[0] is read.
    ASSERT_EQ(t.l3.runs.size(), c.runs ? 1u : 0u);
    if (c.runs) {
      EXPECT_EQ(t.l3.runs[0].reason, c.run);
    }
    if (c.operation == MobileOperation_Call_P2P_S) {
      EXPECT_EQ(m.operation.aulService[svc::kP2PSApiAnswer], c.api_answer);
    }
    EXPECT_EQ(m.operation.ucSendReason, c.send_reason);
    EXPECT_EQ(ServiceBytes(m.operation)[svc::kSdsAnswerByte], c.sds_answer);
  }
}

TEST_F(L3Test, InstanceGroupCallAndCancelAnswers) {
  // Instance answer: the answer's mobile status decides.
  for (std::uint32_t status : {0u, 1u}) {
    L3Bench t;
    L3MobileRecord& m = t.Mobile(21, MobileOperation_Register);
    m.operation.ulApiHandle = kH;
    Raw_Pending_Add(t.inst->api_pending, kH, PendingKind_ApiInstance, m.handle);
    BowlineL3Msg a = Answer(BowlineL3MsgType_Res_Instance, kH, 0, 0);
    L3ResInstance res = L3MsgAs<L3ResInstance>(a);
    // MsRegistered is always set, so only the low status bit varies; the expected run is OK for
    // status 1 and Fail for status 0.
    res.data.ulMobileStatus = status | MobileStatus_Type_MsRegistered;
    L3MsgFrom(a, res);
    t.l3.L3_HandleMsg_API(a);
    ASSERT_EQ(t.l3.runs.size(), 1u);
    EXPECT_EQ(t.l3.runs[0].reason, status != 0 ? SequenceReason_Api_Ok : SequenceReason_Api_Fail);
    EXPECT_EQ(t.l3.events, std::vector<std::string>{"update-instance"});
    // An answer that met its waiting operation is not also passed on to the request handling.
    EXPECT_TRUE(t.l3.api_requests.empty());
  }
  // An instance answer nobody waits for goes on to the record update of the request handling.
  {
    L3Bench t;
    t.l3.L3_HandleMsg_API(Answer(BowlineL3MsgType_Res_Instance, kH, 0, 0));
    // With no pending entry, the answer goes on to HandleApiRequest.
    EXPECT_EQ(t.l3.api_requests, std::vector<std::uint32_t>{BowlineL3MsgType_Res_Instance});
  }
  // A refused talkgroup call carries the application's NACK reason.
  {
    L3Bench t;
    L3MobileRecord& m = t.Mobile(21, MobileOperation_Call_Group);
    m.operation.ulApiHandle = kH;
    Raw_Pending_Add(t.inst->api_pending, kH, PendingKind_ApiGroupCall, m.handle);
    BowlineL3Msg a = Answer(BowlineL3MsgType_Res_Group_Call, kH, 0, 0);
    // Sets the refused flag and its NACK reason in the group call answer's bytes.
    reinterpret_cast<std::uint8_t*>(a.w)[l3msg::kGroupCallRefused] = 1;
    reinterpret_cast<std::uint8_t*>(a.w)[l3msg::kGroupCallReason] = 0x2A;
    t.l3.L3_HandleMsg_API(a);
    ASSERT_EQ(t.l3.runs.size(), 1u);
    EXPECT_EQ(t.l3.runs[0].reason, SequenceReason_Api_Fail);
    EXPECT_EQ(m.operation.ucNackReason, 0x2A);
  }
  // A cancel outside the acceptance step goes back to step 1 and fails it; the application gets 0.
  {
    L3Bench t;
    L3MobileRecord& m = t.Mobile(21, MobileOperation_Call_P2P_S);
    // Step 2 is a WACK step whose fail decision leads to step 0; the test expects the cancel to
    // run step 1 instead.
    Step(m, 2, Sequence_WAck_Send, {0, 4, 2, 0, 0, 0});
    m.operation.ucSequenceIndex = 2;
    m.operation.ucSequenceCount = 6;
    m.operation.ulApiHandle = kH;
    Raw_Pending_Add(t.inst->api_pending, kH, PendingKind_ApiP2PGrant, m.handle);
    BowlineL3Msg a = Answer(BowlineL3MsgType_Req_Cancel_Call, kH, 0, 0);
    // The cancel reason is expected to become the private call's API answer (0x25).
    reinterpret_cast<std::uint8_t*>(a.w)[l3msg::kCancelReason] = 0x25;
    t.l3.L3_HandleMsg_API(a);
    ASSERT_EQ(t.l3.runs.size(), 1u);
    EXPECT_EQ(t.l3.runs[0].reason, SequenceReason_Api_Fail);
    EXPECT_EQ(t.l3.runs[0].index, 1);
    EXPECT_EQ(m.operation.aulService[svc::kP2PSApiAnswer], 0x25u);
    const auto confirms = t.ApiOfType(BowlineL3MsgType_Confirm);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].w[1], kH);
    // The application's cancel request itself is confirmed with its own handle and result 0.
    EXPECT_EQ(static_cast<std::int32_t>(confirms[0].w[2]), 0);
  }
  // A cancel nobody waits for is confirmed with -1.
  {
    L3Bench t;
    t.l3.L3_HandleMsg_API(Answer(BowlineL3MsgType_Req_Cancel_Call, kH, 0, 0));
    const auto confirms = t.ApiOfType(BowlineL3MsgType_Confirm);
    ASSERT_EQ(confirms.size(), 1u);
    // With no operation waiting on kH, the cancel is refused with -1.
    EXPECT_EQ(static_cast<std::int32_t>(confirms[0].w[2]), -1);
  }
}

}  // namespace
}  // namespace bowline::test
