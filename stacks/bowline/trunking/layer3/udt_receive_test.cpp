/*
 * Drives layer 3 with UDT indications and PDU confirms from the upper MAC and checks where each
 * one goes: to a run of the waiting operation, to a direct N_ACK, or nowhere. The bench records
 * operation runs, upper MAC requests and trace texts. Each test sets up a mobile record and a ring
 * entry, sends one message and then reads those records. Waiting builds the state an operation
 * leaves behind after it sends a PDU request.
 */
#include <gtest/gtest.h>

#include "stacks/bowline/trunking/layer3/request_test_fixture.h"

namespace bowline::test {
namespace {

constexpr std::uint32_t kMs = 7001, kHandle = 0x4242;

struct UdtTest : ::testing::Test, RequestBench {
  UdtTest() {
    Configure();
    // With this set, l3.runs lists each operation run with its record, reason and message type.
    l3.record_runs = true;
  }
  // A mobile record waiting with operation `kind` for the answer to kHandle.
  L3MobileRecord& Waiting(bool permanent, bool registered, std::uint8_t kind = MobileOperation_SdmR) {
    L3MobileRecord* m = l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, kMs),
                                          permanent ? inst->permanent_table : inst->temp_table);
    m->data = Instance(kMs, registered);
    m->operation.eOperation = kind;
    m->operation.ulUMacHandle = kHandle;
    // The ring entry holds the record's handle as its value; this is how a matching UDT or confirm
    // finds the record.
    Raw_Pending_Add(inst->umac_pending, kHandle, PendingKind_UMacOperationPdu, m->handle);
    // A 33-frame send/receive timer, so a test can tell a restart at 17 frames, or a stop, from
    // the starting value.
    l3.Raw_Timer_Start(m->timers[Timer_L3_MsOp_SendRec], Timer_L3_MsOp_SendRec, 33,
                       permanent ? L3TimerKind_PermanentMobile : L3TimerKind_TempMobile, m);
    return *m;
  }
  struct AckD {
    std::uint8_t info, reason;
    std::uint32_t target, source;
  };
  AckD ReadAck(const Req_Pdu& p) {
    CDmrPduCodec r;
    r.ReadData = p.data;
    r.ReadSize = p.bits;
    r.ReadPos = 0;
    AckD a{};
    std::uint8_t spare;
    // Reads the N_ACK's bits in order: 7 of response info, 8 of reason, one spare, then the 24-bit
    // target and the 24-bit source.
    r.Get_Bits8(a.info, 7);
    r.Get_Bits8(a.reason, 8);
    r.Get_Bits8(spare, 1);
    r.Get_Bits32(a.target, 24);
    r.Get_Bits32(a.source, 24);
    return a;
  }
};

TEST_F(UdtTest, AnswerReachesTheWaitingOperation) {
  L3MobileRecord& m = Waiting(true, true);
  // A UDT to the waiting handle that asks for a response; the handle is found in the ring, which
  // leads to the operation.
  l3.L3_HandleMsg_UMac(Udt(kHandle, kUdtFormatIso8, true, kGatewaySdm, kMs, 1));
  ASSERT_EQ(l3.runs.size(), 1u);
  EXPECT_EQ(l3.runs[0].mobile, m.handle);
  EXPECT_EQ(l3.runs[0].reason, SequenceReason_UMacReceive);
  EXPECT_EQ(l3.runs[0].last_umac_type, UMacMsgType_Ind_Pdu);  // the operation reads the UDT there
  EXPECT_EQ(inst->last_umac.w[0], 0u);                        // and it is gone afterwards
  PendingEntry e;
  // The handling has removed the entry and stopped the send/receive timer.
  EXPECT_EQ(Raw_Pending_Lookup(inst->umac_pending, kHandle, e), nullptr);
  EXPECT_EQ(l3.Raw_Timer_Remaining(m.timers[Timer_L3_MsOp_SendRec], false), 0u);
  // An answer the operation takes sends nothing to the upper MAC on its own.
  EXPECT_TRUE(port.umac.empty());
}

struct RefusalCase {
  const char* name;
  bool permanent, registered, running;
  std::uint32_t handle;  // kHandle: the operation's, 1: a handle nobody waits for
  std::uint8_t reason;
};

// A UDT that no operation takes is refused at once when no NACK operation can
// run on the sender's record: from the UDT's destination, to its source.
TEST_F(UdtTest, UnwantedUdtIsRefusedAtOnce) {
  // Handle 1 is in no ring entry and the own handle is never looked up, so both count as not
  // waited for; in the fourth case the handle matches but no operation runs, so the reason comes
  // from the registration check.
  const RefusalCase cases[]{
      {"registered, busy", true, true, true, 1, 0x27},
      {"own PDU, registered, busy", true, true, true, kUMacHandleOwn, 0x27},
      {"permanent, not registered", true, false, false, 1, 0x2D},
      {"operation ended meanwhile", true, false, false, kHandle, 0x2D},
      {"temp, not registered, busy", false, false, true, 1, 0x2D},
  };
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh bench for each case, so the records and ring entries of one case do not reach the
    // next.
    RequestBench b;
    b.Configure();
    b.l3.record_runs = true;
    L3MobileRecord* m = b.l3.Raw_Mobile_Add(Address(DmrAddressKind_Mobile, kMs),
                                            k.permanent ? b.inst->permanent_table : b.inst->temp_table);
    m->data = Instance(kMs, k.registered);
    m->operation.eOperation = k.running ? MobileOperation_SdmR : MobileOperation_None;
    Raw_Pending_Add(b.inst->umac_pending, kHandle, PendingKind_UMacOperationPdu, m->handle);
    // Destination 0x1234 and source kMs on slot 1, which the N_ACK turns round.
    b.l3.L3_HandleMsg_UMac(Udt(k.handle, kUdtFormatIso7, true, 0x1234, kMs, 1));

    ASSERT_EQ(b.Pdus().size(), 1u);
    const Req_Pdu p = b.Pdus()[0];
    // A direct N_ACK goes out with handle 0, as a CSBK, on the UDT's slot.
    EXPECT_EQ(p.handle, 0u);
    EXPECT_EQ(p.slot, 1);
    EXPECT_EQ(p.kind, PayLoadRequest_Csbk);
    const AckD a = ReadAck(p);
    EXPECT_EQ(a.reason, k.reason);
    EXPECT_EQ(a.info, kSite & 0x3F);
    EXPECT_EQ(a.target, kMs);
    EXPECT_EQ(a.source, 0x1234u);
    // Module 2 is layer 3's trace.
    EXPECT_TRUE(b.port.Traced(2, "Raw_Handle_UDT_Send_NACK(): Send unsolid N_ACK"));
    EXPECT_TRUE(b.l3.runs.empty());
  }
}

TEST_F(UdtTest, SomeUdtsAreNotAnswered) {
  // Unsolicited.
  Waiting(true, true);
  l3.L3_HandleMsg_UMac(Udt(0, kUdtFormatIso7, true, 0x1234, kMs));
  // No response asked for.
  l3.L3_HandleMsg_UMac(Udt(1, kUdtFormatIso7, false, 0x1234, kMs));
  EXPECT_TRUE(port.Traced(2, "Raw_Handle_UDT_Send_NACK(): No response from mobile expected"));
  // The handle of a configuration request.
  Raw_Pending_Add(inst->umac_pending, 0x7777, PendingKind_UMacCfg, 1);
  // The entry exists but has the configuration kind, so the UDT is dropped without a NACK.
  l3.L3_HandleMsg_UMac(Udt(0x7777, kUdtFormatIso7, true, 0x1234, kMs));
  // More bits than a UDT has.
  UMacMsg big = Udt(1, kUdtFormatIso7, true, 0x1234, kMs);
  Req_Pdu p = FromUMacMsg<Req_Pdu>(big);
  // One bit more than a UDT can hold makes the decode fail, which the NACK path traces before it
  // gives up.
  p.bits = kUdtMaxBits + 1;
  ToUMacMsg(p, big);
  l3.L3_HandleMsg_UMac(big);
  EXPECT_TRUE(port.Traced(2, "Raw_Handle_UDT_Send_NACK(): Failed to analyse UDT..."));

  // None of these four messages sends a PDU or runs the operation that is still waiting.
  EXPECT_TRUE(port.umac.empty());
  EXPECT_TRUE(l3.runs.empty());
}

TEST_F(UdtTest, OperationPduConfirmsGoToTheOperation) {
  L3MobileRecord& m = Waiting(false, true);
  // Sent, and the grant for the answer runs: the operation keeps waiting, with a shorter timer.
  Confirm(kHandle, UMacConfirm_SentGrantStarted);
  EXPECT_TRUE(l3.runs.empty());
  EXPECT_TRUE(port.Traced(2, "ConfirmResult_Ok_PduSend_RunningGrant: Wait for result"));
  // Remaining gives 17 frames, not the 33 that Waiting set, because the confirm restarted the
  // timer at the same tick.
  EXPECT_EQ(l3.Raw_Timer_Remaining(m.timers[Timer_L3_MsOp_SendRec], false), 17u);
  PendingEntry e;
  EXPECT_NE(Raw_Pending_Lookup(inst->umac_pending, kHandle, e), nullptr);

  // Any other result ends the wait: the operation runs with the confirm, and both the entry and
  // the timer are gone.
  Confirm(kHandle, UMacConfirm_NoAnswer);
  ASSERT_EQ(l3.runs.size(), 1u);
  EXPECT_EQ(l3.runs[0].reason, SequenceReason_UMacConfirm);
  EXPECT_EQ(l3.runs[0].last_umac_type, UMacMsgType_Confirm);
  EXPECT_EQ(Raw_Pending_Lookup(inst->umac_pending, kHandle, e), nullptr);
  EXPECT_EQ(l3.Raw_Timer_Remaining(m.timers[Timer_L3_MsOp_SendRec], false), 0u);

  // A confirm of an earlier request of the record.
  Raw_Pending_Add(inst->umac_pending, 0x9999, PendingKind_UMacOperationPdu, m.handle);
  Confirm(0x9999, UMacConfirm_Sent);
  // 0x9999 is not the operation's handle, so there is no run, yet its entry is still removed.
  EXPECT_EQ(l3.runs.size(), 1u);
  EXPECT_TRUE(port.Traced(2, "Handle not for MobileOperation..."));
  EXPECT_EQ(Raw_Pending_Lookup(inst->umac_pending, 0x9999, e), nullptr);
}

}  // namespace
}  // namespace bowline::test
