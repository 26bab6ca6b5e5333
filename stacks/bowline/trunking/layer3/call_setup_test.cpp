// Call set-up operations: a private call to a mobile (AHOY, the mobile's
// answer, the grant), the WACKs of a private call from a mobile over the set-up
// phase, the dialled digits of a gateway call, a cancel from the caller, and a
// talkgroup call from a mobile up to its grant or its refusal.
#include <gtest/gtest.h>

#include "stacks/bowline/trunking/layer3/operation_bench.h"
#include "stacks/bowline/trunking/layer3/slot_call.h"
#include "stacks/bowline/trunking/layer3/voice_test_bench.h"

namespace bowline::test {
namespace {

constexpr std::uint32_t kCaller = 3001, kCalled = 3002, kGroup = 0x100;
constexpr std::uint32_t kRegisteredValid = MobileStatus_Type_MsValid | MobileStatus_Type_MsRegistered;

struct CallSetupTest : ::testing::Test, OperationBench {
  CallSetupTest() {
    Cfg().control_lcn = kControlLcn;
    Cfg().flags = 0x01;
    Cfg().downlink_hz[0] = kDownlinkHz;
    Cfg().uplink_hz[0] = kUplinkHz;
    l3.Raw_Slot_State_Change(inst->slots[0], L3SlotState_Tscc, false);
    l3.Raw_Slot_State_Change(inst->slots[1], L3SlotState_Idle, false);
    for (L3Slot& s : inst->slots) Confirm(s.last_channel_request[1], UMacConfirm_Done);
    seen = port.umac.size();
  }
  // A registered mobile of the Permanent table that may make and take every call.
  L3MobileRecord& Permanent(std::uint32_t id) {
    L3MobileRecord* m = l3.Raw_Mobile_Add(Mobile(id), inst->permanent_table);
    m->data.address = Mobile(id);
    m->data.ulMobileStatus = kRegisteredValid;
    m->data.originate = m->data.supported = {0xFFFFFFFFu, 0x7FFFFFFFu};
    m->slot = 0;
    return *m;
  }
  // A CSBK from a mobile as layer 3's random-access handling leaves it for the operation.
  // The caller's private call to kCalled, its operation started as a C_RAND starts it.
  L3MobileRecord& StartPrivateCall() {
    L3MobileRecord& m = Permanent(kCaller);
    NewMessage();
    stMobileOperation& op = l3.Raw_MobileOperation_Load(m, MobileOperation_Call_P2P_S);
    op.aulService[svc::kCalled] = kCalled;
    op.aulService[svc::kP2PSServiceBits] = 0x200;
    op.ucSequenceIndex = l3.Raw_MobileOperation_Select(m, 4);
    l3.Raw_MobileOperation_Handle(m, SequenceReason_Start);
    return m;
  }
  void ReceivedCsbk(const DecodedPdu& d) {
    Req_Pdu p{};
    p.type = UMacMsgType_Ind_Pdu;
    p.kind = PayLoadRequest_Csbk;
    p.slot = 0;
    ToUMacMsg(p, inst->last_umac);
    inst->decoded = d;
  }
  void ReceivedUdt(std::uint32_t source, std::uint32_t destination, const std::vector<std::uint8_t>& digits) {
    const Req_Pdu p = ReceivedUdtPdu([&](CDmrPduCodec& w) {
      UdtHeader h{};
      h.format = 2;  // BCD
      h.destination = destination;
      h.source = source;
      h.pad_nibbles = static_cast<std::uint8_t>(20 - digits.size());
      h.sf = 1;
      h.opcode = kUdtOpcodeShortData;
      w.BuildUdtHeader(h);
      EXPECT_TRUE(w.BuildUdtData(4, digits.data(), static_cast<std::uint8_t>(digits.size())));
    });
    ToUMacMsg(p, inst->last_umac);
  }
  std::vector<std::uint32_t> ConfirmCauses(std::uint32_t handle) const {
    std::vector<std::uint32_t> out;
    for (const BowlineL3Msg& m : ApiOfType(BowlineL3MsgType_Confirm))
      if (m.w[1] == handle) out.push_back(L3MsgAs<L3Confirm>(m).cause);
    return out;
  }
  std::vector<Req_Pdu> Grants() const {
    std::vector<Req_Pdu> out;
    for (const UMacMsg& m : port.umac) {
      const Req_Pdu p = FromUMacMsg<Req_Pdu>(m);
      if (m.w[0] == UMacMsgType_Req_Pdu && p.kind == PayLoadRequest_Csbk && (p.opcode == 48 || p.opcode == 49)) {
        out.push_back(p);
      }
    }
    return out;
  }
};

TEST_F(CallSetupTest, IndividualCallToMobileAhoyAnswerAndGrant) {
  L3MobileRecord& m = Permanent(kCalled);
  NewMessage();
  stMobileOperation& op = l3.Raw_MobileOperation_Load(m, MobileOperation_Call_P2P_R);
  op.ulApiHandle = 900;
  op.aulService[svc::kP2PRCallFlags] = 0;  // off-air call set-up
  op.aulService[2] = 900;
  op.aulService[3] = kCaller;
  op.aulService[6] = 0x200;  // individual call
  l3.Raw_MobileOperation_Handle(m, SequenceReason_Start);
  Collect();
  ASSERT_EQ(Texts(), (std::vector<std::string>{"AHOY 0 000BB9"}));
  EXPECT_EQ(sent.back().target, kCalled);
  Confirm(sent.back().handle, UMacConfirm_SentGrantStarted);  // the AHOY went out, its answer slot is granted
  EXPECT_TRUE(ConfirmsOf(900).empty());

  // The called mobile accepts with a C_ACKU in the granted slot.
  DecodedPdu ack{};
  ack.ContentKind = PduContent_CAckU;
  ack.cacku.reason_code = 0x44;
  ack.cacku.source = kCalled;
  ack.cacku.target = kCaller;
  ReceivedCsbk(ack);
  Event(kCalled, SequenceReason_N_ACK_Receive);
  EXPECT_EQ(TraceCount("OACSU: [MS_Accepted]"), 1);
  ASSERT_EQ(ConfirmsOf(900), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(ConfirmCauses(900), (std::vector<std::uint32_t>{0x44}));

  // The front end grants the call: it goes on the traffic slot and is granted on the control channel.
  BowlineL3Msg setup = VoiceBench::P2PCall(900, kCaller, kCalled, 0);
  EXPECT_FALSE(l3.Raw_Slot_State_Voice_Init(setup));
  Confirm(inst->slots[1].last_channel_request[1], UMacConfirm_Done);
  const std::vector<Req_Pdu> grants = Grants();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].opcode, 48);
  EXPECT_EQ(grants[0].slot, 0);
  EXPECT_EQ(Bits(grants[0].data, 16, 24), kCalled);
  EXPECT_EQ(Bits(grants[0].data, 40, 24), kCaller);
}

TEST_F(CallSetupTest, CalledMobileAlertingUnderOffAirSetUpIsRefused) {
  L3MobileRecord& m = Permanent(kCalled);
  NewMessage();
  stMobileOperation& op = l3.Raw_MobileOperation_Load(m, MobileOperation_Call_P2P_R);
  op.ulApiHandle = 901;
  op.aulService[3] = kCaller;
  op.aulService[6] = 0x200;
  l3.Raw_MobileOperation_Handle(m, SequenceReason_Start);
  Collect();
  Confirm(sent.back().handle, UMacConfirm_SentGrantStarted);
  DecodedPdu ack{};
  ack.ContentKind = PduContent_CAckU;
  ack.cacku.reason_code = 0x46;
  ack.cacku.source = kCalled;
  ReceivedCsbk(ack);
  Event(kCalled, SequenceReason_N_ACK_Receive);
  EXPECT_EQ(ConfirmsOf(901), (std::vector<std::int32_t>{-2}));
  EXPECT_EQ(ConfirmCauses(901), (std::vector<std::uint32_t>{0x25}));
  // The call is cancelled towards the mobile with an AHOY of service kind 15.
  EXPECT_EQ(Texts().back(), "AHOY 15 000BB9");
}

// The WACKs of a private call from a mobile: TP_Timer 4 s gives a period of
// 60 frames less 6, the set-up phase of 30 s 500 frames, nine repetitions.
TEST_F(CallSetupTest, PrivateCallFromMobileKeptWaitingOverTheSetUpPhase) {
  StartPrivateCall();
  Collect();
  const auto asks = ApiOfType(BowlineL3MsgType_Ind_P2P_Call);
  ASSERT_EQ(asks.size(), 1u);
  // The front end takes the call with off-air call set-up: the mobile waits for its grant.
  L3Response r{};
  r.type = BowlineL3MsgType_Response;
  r.handle = asks[0].w[1];
  r.result = 0;
  BowlineL3Msg answer{};
  L3MsgFrom(answer, r);
  l3.L3_HandleMsg_API(answer);
  EXPECT_EQ(TraceCount("OACSU"), 1);

  std::vector<std::uint32_t> at;  // frame of each WACK
  std::uint32_t failed_at = 0;
  for (std::uint32_t f = 1; f <= 700 && failed_at == 0; ++f) {
    const std::size_t before = sent.size();
    Ticks(1);
    for (std::size_t i = before; i < sent.size(); ++i)
      if (sent[i].text == "WACK") at.push_back(f);
    if (TraceCount("Max retries exceeded!") != 0) failed_at = f;
  }
  ASSERT_EQ(at.size(), 9u);
  std::vector<std::uint32_t> gaps;
  for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  gaps.push_back(failed_at - at.back());
  EXPECT_EQ(gaps, (std::vector<std::uint32_t>{60, 60, 60, 60, 60, 60, 60, 20, 6}));
  EXPECT_EQ(TraceCount("Raw_MobileOperation_OprAccept_P2P_Call_S(): Max retries exceeded! (RequestDecision_Fail)"), 1);
  EXPECT_EQ(Texts().back(), "ACKD 22 FFFECA");
  EXPECT_EQ(ApiOfType(BowlineL3MsgType_Ind_P2P_Cancel_Call).size(), 1u);
}

// A WACK period of 0 (TP_Timer 0 in the settings file) gives no repetition
// instead of a division by zero: the call fails at the first expiry.
TEST_F(CallSetupTest, ZeroWackPeriodEndsTheSetUpPhaseAtOnce) {
  stk::stBowlineSettings settings{};
  settings.Timer.TP_Timer = 0;
  settings.Timer.T_CALL_SETUP_PHASE = 30;
  settings.Timer.TNP_Timer = 2;
  l3.SetSettings(&settings);
  StartPrivateCall();
  Ticks(2);
  EXPECT_EQ(TraceCount("Raw_MobileOperation_OprAccept_P2P_Call_S(): Max retries exceeded! (RequestDecision_Fail)"), 1);
  EXPECT_EQ(Texts(true).back(), "ACKD 22 FFFECA");
}

TEST_F(CallSetupTest, GatewayCallCollectsDigitsThenSupplementaryData) {
  L3MobileRecord& m = Permanent(kCaller);
  NewMessage();
  stMobileOperation& op = l3.Raw_MobileOperation_Load(m, MobileOperation_Call_P2P_S);
  op.aulService[svc::kOptions] = 0x10;  // supplementary data follow
  op.aulService[svc::kCallBlocks] = 0x04;
  op.aulService[svc::kKind] = 0;
  op.aulService[svc::kCalled] = kGatewayPstn;
  op.aulService[svc::kP2PSServiceBits] = 0x8000;
  op.ucSequenceIndex = l3.Raw_MobileOperation_Select(m, 4);
  l3.Raw_MobileOperation_Handle(m, SequenceReason_Start);
  Collect();
  ASSERT_EQ(Texts(), (std::vector<std::string>{"AHOY 0 FFFEC0"}));
  Confirm(sent.back().handle, UMacConfirm_SentGrantStarted);
  ReceivedUdt(kCaller, kGatewayPstn, {0, 1, 7, 2, 3});
  Event(kCaller, SequenceReason_UMacReceive);
  EXPECT_EQ(TraceCount("number 01723"), 1);
  ASSERT_EQ(Texts().back(), "AHOY 0 FFFEC4");
  Confirm(sent.back().handle, UMacConfirm_SentGrantStarted);
  ReceivedUdt(kCaller, kGatewayPstn, {9, 9});
  Event(kCaller, SequenceReason_UMacReceive);
  const auto asks = ApiOfType(BowlineL3MsgType_Ind_P2P_Call);
  ASSERT_EQ(asks.size(), 1u);
  const DmrAddress called = slotcall::Get<DmrAddress>(reinterpret_cast<const std::uint8_t*>(asks[0].w), 12);
  EXPECT_EQ(PhoneNumberText(called), "PSTN:01723");
}

TEST_F(CallSetupTest, CancelFromTheCallingMobileIsAcknowledged) {
  L3MobileRecord& m = StartPrivateCall();
  Collect();
  ASSERT_EQ(ApiOfType(BowlineL3MsgType_Ind_P2P_Call).size(), 1u);
  DecodedPdu cancel{};
  cancel.ContentKind = PduContent_CRand;
  cancel.crand.service_kind = 15;
  cancel.crand.source = kCaller;
  cancel.crand.target = kCalled;
  ReceivedCsbk(cancel);
  Event(kCaller, SequenceReason_UMacReceive);
  EXPECT_EQ(Texts().back(), "ACKD 60 000BBA");
  EXPECT_EQ(sent.back().target, kCaller);
  const auto aborts = ApiOfType(BowlineL3MsgType_Ind_P2P_Cancel_Call);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(slotcall::Get<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(aborts[0].w), 16), kCaller);
  EXPECT_EQ(m.operation.eOperation, MobileOperation_None);
}

struct GroupCallSetupTest : CallSetupTest {
  // A talkgroup call asked for by a mobile, its instance answered: the acceptance step runs.
  L3MobileRecord& Start(std::uint32_t id) {
    L3MobileRecord& m = Permanent(id);
    NewMessage();
    stMobileOperation& op = l3.Raw_MobileOperation_Load(m, MobileOperation_Call_Group);
    op.aulService[svc::kKind] = 1;
    op.aulService[svc::kCalled] = kGroup;
    op.aulService[svc::kGroupCallStep] = 1;
    op.aulService[svc::kGroupServiceBits] = 0x800;
    op.ucSequenceIndex = l3.Raw_MobileOperation_Select(m, 3);
    inst->last_api_answer.w[0] = BowlineL3MsgType_Res_Instance;
    l3.Raw_MobileOperation_Handle(m, SequenceReason_Start);
    Collect();
    return m;
  }
  void Answer(std::uint32_t talker, bool refuse, std::uint8_t reason = 0) {
    const auto asks = ApiOfType(BowlineL3MsgType_Ind_Group_Call);
    ASSERT_FALSE(asks.empty());
    BowlineL3Msg a = VoiceBench::GroupCall(asks.back().w[1], kGroup, talker, SourceOfSpeech_MsInCell, 255,
                                           BowlineL3MsgType_Res_Group_Call);
    reinterpret_cast<std::uint8_t*>(a.w)[l3msg::kGroupCallRefused] = refuse ? 1 : 0;
    reinterpret_cast<std::uint8_t*>(a.w)[l3msg::kGroupCallReason] = reason;
    l3.L3_HandleMsg_API(a);
    Collect();
  }
};

TEST_F(GroupCallSetupTest, AcceptedTalkgroupCallIsGranted) {
  Start(kCaller);
  ASSERT_EQ(ApiOfType(BowlineL3MsgType_Ind_Group_Call).size(), 1u);
  Answer(kCaller, false);
  EXPECT_EQ(inst->slots[1].state, L3SlotState_Voice);
  EXPECT_EQ(Find(kCaller)->operation.eOperation, MobileOperation_None);
  Confirm(inst->slots[1].last_channel_request[1], UMacConfirm_Done);
  const std::vector<Req_Pdu> grants = Grants();
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(Bits(grants[0].data, 16, 24), kGroup);
  EXPECT_EQ(Bits(grants[0].data, 40, 24), kCaller);
}

TEST_F(GroupCallSetupTest, RefusedOrSlotlessTalkgroupCallIsNacked) {
  Start(kCaller);
  Answer(kCaller, true, 0x2A);
  EXPECT_EQ(Texts().back(), "ACKD 2A FFFECA");
  // With the traffic slot taken by another call, an accepted call finds no slot: 0x27.
  l3.Raw_Slot_State_Voice_Init(VoiceBench::GroupCall(800, 0x300, 2222));
  Start(3005);
  Answer(3005, false);
  EXPECT_EQ(Texts().back(), "ACKD 27 FFFECA");
}

TEST_F(GroupCallSetupTest, RequestForARunningCallInHangTimeGrantsTheMobile) {
  l3.Raw_Slot_State_Voice_Init(VoiceBench::GroupCall(800, kGroup, 2222));
  Confirm(inst->slots[1].last_channel_request[1], UMacConfirm_Done);
  const std::size_t before = Grants().size();
  Start(kCaller);
  EXPECT_TRUE(ApiOfType(BowlineL3MsgType_Ind_Group_Call).empty());
  const std::vector<Req_Pdu> grants = Grants();
  ASSERT_GT(grants.size(), before);
  EXPECT_EQ(Bits(grants.back().data, 40, 24), kCaller);
  EXPECT_EQ(Find(kCaller)->operation.eOperation, MobileOperation_None);
}

}  // namespace
}  // namespace bowline::test
