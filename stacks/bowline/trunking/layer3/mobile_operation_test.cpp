/*
 * Tests that drive layer-3 mobile operations through an OperationBench. Each case loads an
 * operation kind for one mobile, feeds it a start and then later events (instance answers,
 * upper-MAC confirms, slot ticks), and checks the PDUs sent, the traces, the confirms to the front
 * end, the pending entries and the timers. The cases cover whole step programs, the per-message
 * cap on step runs, the end rule that confirms or cancels the front end's request, the acceptance
 * step's choice of NACK reason, the dispatcher's handling of steps it cannot run, and the WACK
 * period defaults. Every case builds a fresh bench, so no state carries between cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/operation_bench.h"

namespace bowline::test {
namespace {

// The one mobile address most cases use; the tick test counts upward from it to get distinct
// mobiles.
constexpr std::uint32_t kId = 0x001234;
// A mobile that is both valid and registered passes the acceptance step's status check, so a NACK
// operation then sends the starter's own reason unchanged.
constexpr std::uint32_t kValidRegistered = MobileStatus_Type_MsValid | MobileStatus_Type_MsRegistered;

using Texts = std::vector<std::string>;

// Whatever events follow the start, every case must end the operation with no upper-MAC handle,
// none of the three operation timers running and no Confirm to the application.
TEST(MobileOperation, StepProgramsDrivenByEvents) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::function<void(OperationBench&)> events;  // after the start
    Texts sent;                                    // WACKs left out
    std::uint8_t send_reason = 0;                  // the starter's reason code, when it sets one
  };
  // 0x62 is the header's kReasonRegAccepted; de-registration acknowledges with it whether the
  // upper MAC confirms or the send timer runs out after 33 + 1 ticks.
  const Case cases[] = {
      {"de-registration is acknowledged and ends with the upper MAC's confirm", MobileOperation_DeRegister,
       [](OperationBench& b) { b.ConfirmLast(UMacConfirm_Sent); }, {"ACKD 62 FFFEC6"}},
      {"de-registration whose confirm never comes ends by the send timer", MobileOperation_DeRegister,
       [](OperationBench& b) { b.Ticks(kMsOpSendRecFrames + 1, false); }, {"ACKD 62 FFFEC6"}},
      {"NACK operation for a known mobile sends the starter's reason", MobileOperation_NAck,
       [](OperationBench& b) {
         // With a valid, registered answer the starter's reason 0x22 goes out as set.
         b.AnswerInstance(kId, kValidRegistered);
         b.ConfirmLast(UMacConfirm_Sent);
       },
       {"ACKD 22 FFFECA"}, 0x22},
      {"NACK operation for a mobile the application refuses sends its NACK reason", MobileOperation_NAck,
       [](OperationBench& b) {
         // An unknown mobile replaces the starter's 0x22 with the NACK reason 0x2D.
         b.AnswerInstance(kId, MobileStatus_Type_MsUnknown);
         b.ConfirmLast(UMacConfirm_Sent);
       },
       {"ACKD 2D FFFECA"}, 0x22},
      {"talkgroup call of a killed mobile is refused after the status check", MobileOperation_Call_Group,
       [](OperationBench& b) {
         b.AnswerInstance(kId, MobileStatus_Type_MsKilled);
         b.ConfirmLast(UMacConfirm_Sent);
       },
       {"ACKD 2D FFFECA"}},
      {"silent application: WACKs until its timer, then the failure reason; a late answer is dropped",
       MobileOperation_Call_Group,
       [](OperationBench& b) {
         // 168 ticks pass the 166-frame application timer. WACKs go out at 0, 36, 72, 108 and 144
         // frames; the next one would fall at 180, so five are sent before the failure reason.
         b.Ticks(kMsOpWaitApiFrames + 2);
         // A WACK at once, then every 33 + 3 frames (the send timer shortens the 63 of a call).
         ASSERT_EQ(b.Texts(true), (Texts{"WACK", "WACK", "WACK", "WACK", "WACK", "ACKD 22 FFFECA"}));
         // The answer comes after the operation has ended, so the expected list still holds only
         // the one ACKD.
         b.AnswerInstance(kId, kValidRegistered);
       },
       {"ACKD 22 FFFECA"}},
      {"an instance indication the queue refuses fails with the failure reason", MobileOperation_NAck,
       [](OperationBench& b) { b.ConfirmLast(UMacConfirm_Sent); }, {"ACKD 27 FFFECA"}},
      {"a C_ACKU while the mobile waits fails the waiting step", MobileOperation_NAck,
       [](OperationBench& b) {
         // The failure reason here is 0x27, the header's kReasonCallFailed, as in the
         // refused-queue case above.
         b.Event(kId, SequenceReason_N_ACK_Receive);
         b.ConfirmLast(UMacConfirm_Sent);
       },
       {"ACKD 27 FFFECA"}},
      {"a NACK the upper MAC could not send ends the operation", MobileOperation_NAck,
       [](OperationBench& b) {
         // A refused confirm still ends the operation, so the NACK text is the only PDU.
         b.AnswerInstance(kId, MobileStatus_Type_MsUnknown);
         b.ConfirmLast(UMacConfirm_Refused);
       },
       {"ACKD 2D FFFECA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    b.port.refuse_api = std::string(c.name).find("queue refuses") != std::string::npos;
    L3MobileRecord& m = b.Load(kId, c.kind);
    // A zero send_reason keeps whatever reason Load put in the operation.
    if (c.send_reason != 0) m.operation.ucSendReason = c.send_reason;
    b.Event(kId, SequenceReason_Start);
    b.port.refuse_api = false;
    c.events(b);
    EXPECT_EQ(b.Texts(), c.sent);
    // Every PDU of these programs is addressed to the mobile itself.
    for (const SentPdu& s : b.sent) EXPECT_EQ(s.target, kId);
    const L3MobileRecord* now = b.Find(kId);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->operation.eOperation, MobileOperation_None);
    EXPECT_EQ(now->operation.ulUMacHandle, 0u);
    for (std::uint32_t id : {Timer_L3_MsOp_Wait_Resp_Api, Timer_L3_MsOp_SendRec, Timer_L3_MsOp_Next_Operation}) {
      EXPECT_FALSE(b.l3.Timers().Running(now->timers[id])) << id;
    }
    // None of these programs confirms a request to the application.
    EXPECT_TRUE(b.ApiOfType(BowlineL3MsgType_Confirm).empty());
  }
}

// A step program that never waits: every acceptance leads back to itself.
L3MobileRecord& EndlessProgram(OperationBench& b) {
  // Load builds the NACK kind's program, which is then replaced by a single step.
  L3MobileRecord& m = b.Load(kId, MobileOperation_NAck);
  stMobileOperation& op = m.operation;
  // All six next-step entries are 0, so every decision of the acceptance step leads back to step 0
  // and the program never waits.
  op.astSequence[0] = stMobileSequence{Sequence_Operation_Accept, {0, 0, 0, 0, 0, 0}, 0, 0, 1, 0, 0};
  op.ucSequenceCount = 1;
  op.ucSequenceIndex = 0;
  // A request handle, so the test can show that no confirm goes out for it.
  op.ulApiHandle = 555;
  return m;
}

// Step runs are capped per message: 20 runs are traced, the 21st reports an endless loop and ends
// the operation.
TEST(MobileOperation, TwentyStepRunsFollowOneMessageAndTheTwentyFirstEndsTheOperation) {
  OperationBench b;
  L3MobileRecord& m = EndlessProgram(b);
  b.Event(kId, SequenceReason_Start);
  EXPECT_EQ(b.TraceCount("eOperation: MobileOperation_NAck (RequestDecision_OK)"), 20);
  EXPECT_EQ(b.TraceCount("### Raw_MobileOperation_Handle(): Endless loop"), 1);
  EXPECT_EQ(m.operation.eOperation, MobileOperation_None);
  // Ended with no successor: the front end's request is not confirmed as interrupted.
  EXPECT_TRUE(b.ConfirmsOf(555).empty());
  EXPECT_TRUE(b.sent.empty());

  // The next message starts counting again.
  L3MobileRecord& again = EndlessProgram(b);
  b.Event(kId, SequenceReason_Start);
  EXPECT_EQ(b.TraceCount("eOperation: MobileOperation_NAck (RequestDecision_OK)"), 40);
  EXPECT_EQ(again.operation.eOperation, MobileOperation_None);
}

TEST(MobileOperation, EachExpiredTimerOfOneTickCountsItsStepRunsAlone) {
  // Every record of the site (temporary and permanent, 28 mobiles) has its
  // next-operation timer expire in the same slot tick; each runs two steps
  // (acceptance, end), 56 in all in one upper-MAC message.
  OperationBench b;
  // 28 records per the comment above: the Temp ones first, then the permanent ones.
  constexpr std::uint32_t kMobiles = kTempMobiles + kPermanentMobiles;
  for (std::uint32_t k = 0; k < kMobiles; ++k) {
    const DmrAddress a = OperationBench::Mobile(kId + k);
    // Temp records come from Raw_Mobile_Get with its second argument true; the rest are added to
    // the permanent table.
    L3MobileRecord* m = k < kTempMobiles ? b.l3.Raw_Mobile_Get(a, true)
                                         : b.l3.Raw_Mobile_Add(a, b.inst->permanent_table);
    ASSERT_NE(m, nullptr) << k;
    m->data.address = a;
    m->slot = 0;
    b.l3.Raw_MobileOperation_Load(*m, MobileOperation_NAck);
    stMobileOperation& op = m->operation;
    // Every next-step entry is 1, so any decision of the acceptance step leads to the End step.
    op.astSequence[0] = stMobileSequence{Sequence_Operation_Accept, {1, 1, 1, 1, 1, 1}, 0, 0, 1, 0, 0};
    op.astSequence[1] = stMobileSequence{Sequence_End, {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0};
    op.ucSequenceCount = 2;
    op.ucSequenceIndex = 0;
    // One tick, with the timer kind matching the record's table, so every record expires in the
    // same tick.
    b.l3.Raw_Timer_Start(m->timers[Timer_L3_MsOp_Next_Operation], Timer_L3_MsOp_Next_Operation, 1,
                         k < kTempMobiles ? L3TimerKind_TempMobile : L3TimerKind_PermanentMobile, m);
  }
  b.Ticks(1);
  EXPECT_EQ(b.TraceCount("Timer_L3_MsOp_Next_Operation: Time for next operation"), static_cast<int>(kMobiles));
  EXPECT_EQ(b.TraceCount("eOperation: MobileOperation_NAck (RequestDecision_OK)"), static_cast<int>(kMobiles));
  // 56 runs in one message stay below the cap only if each record counts its own runs.
  EXPECT_EQ(b.TraceCount("Endless loop"), 0);
  for (std::uint32_t k = 0; k < kMobiles; ++k) {
    const L3MobileRecord* m = b.Find(kId + k);
    ASSERT_NE(m, nullptr) << k;
    EXPECT_EQ(m->operation.eOperation, MobileOperation_None) << k;
  }
}

// The front end's request handle 555 is confirmed -1 when short data or a command registration is
// cut short, confirmed 0 when a command registration gives way to the mobile's own registration,
// and not confirmed when a private call to the mobile ends; that call sends a cancel indication
// only if a successor interrupted it. MobileOperation_Count stands for "no successor".
TEST(MobileOperation, TheEndRuleTellsTheFrontEndWhatBecameOfItsRequest) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint8_t successor;
    std::vector<std::int32_t> confirms;  // of the request handle 555
    bool cancel_indication;
  };
  const Case cases[] = {
      {"interrupted short data to the mobile", MobileOperation_SdmR, MobileOperation_Register, {-1}, false},
      {"short data ended with no successor", MobileOperation_SdmR, MobileOperation_Count, {}, false},
      {"interrupted private call to the mobile", MobileOperation_Call_P2P_R, MobileOperation_SdmS, {}, true},
      {"private call ended with no successor", MobileOperation_Call_P2P_R, MobileOperation_Count, {}, false},
      {"command registration replaced by the mobile's registration", MobileOperation_MassReg,
       MobileOperation_Register, {0}, false},
      {"command registration replaced by another operation", MobileOperation_MassReg, MobileOperation_SdmS, {-1},
       false},
      {"command registration ended with no successor", MobileOperation_MassReg, MobileOperation_Count, {-1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    L3MobileRecord& m = b.Load(kId, c.kind);
    stMobileOperation& op = m.operation;
    op.ulApiHandle = 555;
    op.ulUMacHandle = 666;
    // Pending entries under both handles, which End must remove.
    Raw_Pending_Add(b.inst->api_pending, 555, PendingKind_ApiP2PGrant, m.handle);
    Raw_Pending_Add(b.inst->umac_pending, 666, PendingKind_UMacOperationPdu, m.handle);
    // All three operation timers run for 50 ticks, so any that End leaves running would still show
    // as running.
    for (std::uint32_t id : {Timer_L3_MsOp_Wait_Resp_Api, Timer_L3_MsOp_SendRec, Timer_L3_MsOp_Next_Operation}) {
      b.l3.Raw_Timer_Start(m.timers[id], id, 50, L3TimerKind_TempMobile, &m);
    }
    b.l3.Raw_MobileOperation_End(m, c.successor);
    EXPECT_EQ(b.ConfirmsOf(555), c.confirms);
    const auto cancels = b.ApiOfType(BowlineL3MsgType_Ind_P2P_Cancel_Call);
    EXPECT_EQ(cancels.size(), c.cancel_indication ? 1u : 0u);
    if (!cancels.empty()) {
      // The cancel indication carries the request handle in its word 1.
      EXPECT_EQ(cancels[0].w[1], 555u);
    }
    // Nothing of the operation is left to be answered.
    PendingEntry e;
    EXPECT_EQ(Raw_Pending_Lookup(b.inst->api_pending, 555, e), nullptr);
    EXPECT_EQ(Raw_Pending_Lookup(b.inst->umac_pending, 666, e), nullptr);
    for (std::uint32_t id : {Timer_L3_MsOp_Wait_Resp_Api, Timer_L3_MsOp_SendRec, Timer_L3_MsOp_Next_Operation}) {
      EXPECT_FALSE(b.l3.Timers().Running(m.timers[id])) << id;
    }
    EXPECT_EQ(op.eOperation, MobileOperation_None);
    // End leaves lWAckExpiry at 0, whereas Load sets it to -1.
    EXPECT_EQ(op.lWAckExpiry, 0);
  }
}

// Loading a new kind onto a mobile with an open request confirms that request with -1 and then
// resets the operation: request handle 0, the mobile as the acknowledgement target, lWAckExpiry
// -1.
TEST(MobileOperation, StartingAnOperationOnABusyMobileConfirmsTheOldRequestFirst) {
  OperationBench b;
  L3MobileRecord& m = b.Load(kId, MobileOperation_SdmR);
  m.operation.ulApiHandle = 555;
  stMobileOperation& op = b.l3.Raw_MobileOperation_Load(m, MobileOperation_DeRegister);
  EXPECT_EQ(b.ConfirmsOf(555), (std::vector<std::int32_t>{-1}));
  EXPECT_EQ(op.eOperation, MobileOperation_DeRegister);
  EXPECT_EQ(op.ulApiHandle, 0u);
  EXPECT_EQ(op.ulAckTarget, kId);
  EXPECT_EQ(op.lWAckExpiry, -1);
}

// The NACK reason depends on the kind, the status bits and the table: registration refuses unknown
// and killed mobiles with 0x2B, and a registration from a mobile found only in the Temp table gets
// 0x2A even when it is valid and registered.
TEST(MobileOperation, StatusCheckOfTheAcceptanceStepChoosesTheNackReason) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint32_t status;
    bool permanent;
    const char* sent;
  };
  const Case cases[] = {
      {"unknown mobile registering", MobileOperation_Register, MobileStatus_Type_MsUnknown, true, "ACKD 2B FFFEC6"},
      {"killed mobile registering", MobileOperation_Register, MobileStatus_Type_MsKilled, true, "ACKD 2B FFFEC6"},
      {"killed mobile sending short data", MobileOperation_SdmS, MobileStatus_Type_MsKilled, true, "ACKD 2D FFFEC5"},
      {"valid mobile sending short data unregistered", MobileOperation_SdmS, MobileStatus_Type_MsValid, true,
       "ACKD 2D FFFEC5"},
      {"stunned mobile sending short data unregistered", MobileOperation_SdmS, MobileStatus_Type_MsStuned, true,
       "ACKD 21 FFFEC5"},
      {"stunned mobile sending short data registered", MobileOperation_SdmS,
       MobileStatus_Type_MsStuned | MobileStatus_Type_MsRegistered, true, "ACKD 22 FFFEC5"},
      {"mobile only in the Temp table", MobileOperation_Register, kValidRegistered, false, "ACKD 2A FFFEC6"},
      {"stunned mobile's NACK operation is acceptable", MobileOperation_NAck, MobileStatus_Type_MsStuned, true,
       "ACKD 3F FFFECA"},
      {"NACK operation with reason 0x2D answers from the registration gateway", MobileOperation_NAck,
       kValidRegistered, true, "ACKD 2D FFFEC6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    // The table decides the Temp-only case.
    L3MobileRecord* m = c.permanent ? b.l3.Raw_Mobile_Add(OperationBench::Mobile(kId), b.inst->permanent_table)
                                    : b.l3.Raw_Mobile_Add(OperationBench::Mobile(kId), b.inst->temp_table);
    m->slot = 0;
    m->data.ulMobileStatus = c.status;
    stMobileOperation& op = b.l3.Raw_MobileOperation_Load(*m, c.kind);
    // Overrides the NACK operation's reason for one case only, chosen by its name.
    if (std::string(c.name).find("0x2D") != std::string::npos) op.ucSendReason = 0x2D;
    // Straight to the acceptance step.
    for (std::uint8_t i = 0; i < op.ucSequenceCount; ++i)
      if (op.astSequence[i].eSequence == Sequence_Operation_Accept) op.ucSequenceIndex = i;
    b.Event(kId, SequenceReason_Start);
    EXPECT_EQ(b.Texts(), (Texts{c.sent}));
  }
}

// An index equal to the step count ends the operation as a marked end; an index past the count, an
// unknown step kind (9 is past Sequence_Ack_Receive) or an unknown operation kind (15 is past
// MobileOperation_Count) ends it with an error trace. A known step kind with no behaviour (6) only
// traces and leaves the operation in place.
TEST(MobileOperation, DispatcherEndsWhatItCannotRun) {
  struct Case {
    const char* name;
    std::function<void(stMobileOperation&)> change;
    bool ends;
    const char* trace;
  };
  const Case cases[] = {
      {"index at the step count", [](stMobileOperation& op) { op.ucSequenceIndex = op.ucSequenceCount; }, true,
       "End by marked"},
      {"index beyond the step count", [](stMobileOperation& op) { op.ucSequenceIndex = op.ucSequenceCount + 1; },
       true, "### Raw_MobileOperation_Handle(): ucSequenceIndex"},
      {"unknown step kind", [](stMobileOperation& op) { op.astSequence[op.ucSequenceIndex].eSequence = 9; }, true,
       "### Raw_MobileOperation_Handle(): step kind 9"},
      {"unknown operation kind", [](stMobileOperation& op) { op.eOperation = 15; }, true,
       "### Raw_MobileOperation_Handle(): eOperation 15"},
      {"step kind without behaviour", [](stMobileOperation& op) { op.astSequence[op.ucSequenceIndex].eSequence = 6; },
       false, "step kind 6 not provided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationBench b;
    L3MobileRecord& m = b.Load(kId, MobileOperation_NAck);
    m.operation.ulApiHandle = 555;
    c.change(m.operation);
    const std::uint8_t kind = m.operation.eOperation;
    b.Event(kId, SequenceReason_Start);
    EXPECT_EQ(m.operation.eOperation, c.ends ? std::uint8_t{MobileOperation_None} : kind);
    EXPECT_TRUE(b.port.Traced(2, c.trace));
    EXPECT_TRUE(b.sent.empty());
    // None of these endings sends a PDU or confirms the request 555.
    EXPECT_TRUE(b.ConfirmsOf(555).empty());
  }
}

// Decision End returns the step count, the index that leaves the program, and sets the reason back
// to Start.
TEST(MobileOperation, AnAcceptanceDecisionEndLeavesTheProgramWithoutAPdu) {
  OperationBench b;
  L3MobileRecord& m = b.Load(kId, MobileOperation_NAck);
  eSequenceReason reason = SequenceReason_UMacReceive;
  // Any index inside the program gives the same result.
  m.operation.ucSequenceIndex = 3;
  EXPECT_EQ(b.l3.Raw_MobileOperation_Next(m, RequestDecision_End, reason), m.operation.ucSequenceCount);
  EXPECT_EQ(reason, SequenceReason_Start);
}

// Calls wait 66 ticks and registration 33; the mobile's own private call shortens to 63, and its
// short data to 30.
TEST(MobileOperation, WAckPeriodDefaults) {
  struct Case {
    std::uint8_t kind;
    bool shorten;
    std::uint32_t ticks;
  };
  const Case cases[] = {
      {MobileOperation_Call_Group, false, 66}, {MobileOperation_Call_P2P_S, true, 63},
      {MobileOperation_Call_P2P_R, false, 66}, {MobileOperation_Register, false, 33},
      {MobileOperation_SdmS, true, 30},
  };
  for (const Case& c : cases) {
    OperationBench b;
    L3MobileRecord& m = b.Load(kId, c.kind);
    EXPECT_EQ(b.l3.Raw_MobileOperation_WAckTicks(m, c.shorten), c.ticks) << int(c.kind);
  }
}

}  // namespace
}  // namespace bowline::test
