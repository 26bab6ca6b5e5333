// Calls through the application layer: the front end's voice-call and Tx
// requests of the dispatcher device, and the call indications of layer 3.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "stacks/bowline/trunking/application/site_fixture.h"

namespace bowline {
namespace {

using test::Field;
using test::SetField;
using test::SiteRecord;

// Checks the dispatcher device's voice-call and Tx requests and the handling of layer 3 call
// indications, driving CBowline_ApiSimple through the site fixture. Each case resets the API to a
// configured site with two registered mobiles, then sends front-end requests or layer 3 messages.
// It then inspects the messages queued in port.l3, the call record in data->call, pending entries,
// timers and status words. kFront is the front-end handle of every voice-call request; Tx requests
// default to kFront + 1 so the two answers can be told apart.
constexpr std::uint32_t kFront = 60;

// Keeps pointers to the records of kMobile and kOther, which Fresh renews.
struct CallTest : test::SiteFixture {
  ApiMobileRecord* mobile = nullptr;
  ApiMobileRecord* other = nullptr;

  CallTest() { Fresh(SiteRecord()); }
  // Re-initialises the API, so any earlier call and group is gone. The registration traffic is
  // then cleared, so later checks see only messages of the case itself.
  void Fresh(const DmrConfigRecord& r) {
    api.Raw_Init_Api(false);
    Configure(r);
    mobile = Register(kMobile);
    other = Register(kOther);
    port.l3.clear();
  }
  // Fields are version, handle, call type, priority 0, destination, speech, hook, and phone call
  // type 0, so every call built here is a plain call.
  static DmrVoiceCallRequest Call(std::uint32_t type, std::uint32_t destination, std::uint32_t speech,
                                  std::uint32_t hook = 0) {
    return DmrVoiceCallRequest{1, kFront, type, 0, destination, speech, hook, 0};
  }
  // A version-1 Tx request goes through the front-end path, so it is not internal and its result
  // is reported.
  void Tx(std::uint32_t speech, std::uint32_t handle = kFront + 1) {
    Request(DllRequest_VoiceCallTx, DmrVoiceCallTxRequest{1, handle, speech});
  }
  // The pointers stay valid only until port.l3 is cleared or grows.
  std::vector<const BowlineL3Msg*> Sent(std::uint32_t type) const {
    std::vector<const BowlineL3Msg*> out;
    for (const BowlineL3Msg& m : port.l3)
      if (m.w[0] == type) out.push_back(&m);
    return out;
  }
  const ApiCallRecord& TheCall() const { return data->call; }
  // A group call of the device on talkgroup 200, set up and in hang time.
  void DeviceGroupCall(std::uint32_t speech = 12) {
    Request(DllRequest_VoiceCall, Call(1, 200, speech));
    // A fatal assertion inside this helper returns only from the helper, so the calling test goes
    // on.
    ASSERT_EQ(TheCall().in_use, 1);
  }
  // The indication has handle 8000, options 0, the flags at byte 9 and the called address in full.
  // Only the first 8 bytes of the calling address are copied into the message.
  BowlineL3Msg IndP2P(std::uint32_t calling, const DmrAddress& called, std::uint8_t flags = 0) {
    BowlineL3Msg m{};
    m.w[0] = BowlineL3MsgType_Ind_P2P_Call;
    m.w[1] = 8000;
    SetField<std::uint8_t>(m, l3msg::kGroupCallOptions, 0);
    SetField<std::uint8_t>(m, 9, flags);
    SetField(m, l3msg::kIndP2PCalled, called);
    const DmrAddress a = Addr(DmrAddressKind_Mobile, calling);
    std::memcpy(reinterpret_cast<std::byte*>(m.w) + l3msg::kIndP2PCalling, &a, 8);
    return m;
  }
  BowlineL3Msg IndGroup(std::uint32_t calling, std::uint32_t group) {
    BowlineL3Msg m{};
    m.w[0] = BowlineL3MsgType_Ind_Group_Call;
    m.w[1] = 8100;
    // Ids at or above kAllMsIdL are sent as all-call addresses.
    DmrAddress g = Addr(group >= kAllMsIdL ? DmrAddressKind_AllCall : DmrAddressKind_Group, group);
    SetField(m, l3msg::kIndGroupCallCalled, g);
    SetField(m, l3msg::kIndGroupCallCalling, Addr(DmrAddressKind_Mobile, calling));
    return m;
  }
  // Builds a call status indication for the call with that set-up handle, with the given state and
  // the listener and talker addresses.
  BowlineL3Msg Status(std::uint32_t handle, std::uint8_t state, const DmrAddress& listener, const DmrAddress& talker) {
    L3IndCallStatus s{};
    s.type = BowlineL3MsgType_Ind_Call_Status;
    s.handle = handle;
    s.eCallState = state;
    s.listener = listener;
    s.talker = talker;
    BowlineL3Msg m{};
    L3MsgFrom(m, s);
    return m;
  }
  // Reads the last Response message as handle, result and reason; at least one Response must have
  // been sent.
  std::vector<std::int32_t> Response() const {
    const auto r = L3MsgAs<L3Response>(*Sent(BowlineL3MsgType_Response).back());
    return {static_cast<std::int32_t>(r.handle), r.result, r.reason};
  }
  // The present flag, handle and type words of the voice-call status, which carry the refusal of
  // an indication.
  std::vector<std::uint32_t> Refusal() const { return {W(ulVoiceCall_Present), W(ulVoiceCall_Handle), W(ulVoiceCall_Type)}; }
};

// ---- The voice-call request ----

TEST_F(CallTest, RefusedCallRequestsReportTheirResultAndLeaveNoCall) {
  // The expected results follow the request handler's constants: 4 malformed, 9 unknown party, 8
  // unsupported, 11 not allowed, 5 not queued.
  const struct {
    const char* what;
    DmrVoiceCallRequest request;
    std::function<void(CallTest&)> setup;
    std::uint32_t result;
  } cases[] = {
      {"version", {2, kFront, 1, 0, 200, 1, 0, 0}, nullptr, 4},
      {"destination 0", Call(1, 0, 1), nullptr, 4},
      {"call type 0", Call(0, 200, 1), nullptr, 4},
      {"call type 3", Call(3, 200, 1), nullptr, 4},
      {"phone call type 7", {1, kFront, 2, 0, kMobile, 1, 0, 7}, nullptr, 4},
      {"group call with speech 3", Call(1, 200, 3), nullptr, 4},
      {"unknown mobile", Call(2, 4321, 1), nullptr, 9},
      {"unsupported by the called mobile",
       Call(2, kMobile, 1),
       [](CallTest& t) { t.mobile->data.supported.low &= ~static_cast<std::uint32_t>(BowlineService1_Call_Indiv); },
       8},
      {"not permitted to the device",
       Call(2, kMobile, 1),
       [](CallTest& t) { t.Device()->data.originate.low &= ~static_cast<std::uint32_t>(BowlineService1_Call_Indiv); },
       11},
      {"device not permitted the group call",
       Call(1, 200, 1),
       [](CallTest& t) { t.Device()->data.originate.low &= ~static_cast<std::uint32_t>(BowlineService1_Call_Group); },
       9},
      {"no device", Call(1, 200, 1),
       [](CallTest& t) {
         // An SSI of 0 leaves the site without a registered device, which the handler refuses as
         // not queued.
         DmrConfigRecord r = SiteRecord();
         r.ulDeviceSsi = 0;
         t.Fresh(r);
       },
       5},
      {"layer 3 unreachable", Call(2, kMobile, 1), [](CallTest& t) { t.port.l3_reachable = false; }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh site before its own changes are made.
    Fresh(SiteRecord());
    if (c.setup) c.setup(*this);
    Request(DllRequest_VoiceCall, c.request);
    EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCall, kFront, c.result}));
    // A refused request leaves no call record in use and sends no call request.
    EXPECT_EQ(TheCall().in_use, 0);
    EXPECT_TRUE(Sent(BowlineL3MsgType_Req_Group_Call).empty());
    EXPECT_TRUE(Sent(BowlineL3MsgType_Req_P2P_Call).empty());
    // No refusal creates a mobile record for the unknown SSI 4321.
    EXPECT_EQ(api.Raw_Mobile_Search(Addr(DmrAddressKind_Mobile, 4321)), nullptr);
    // Restored by hand, since the next case's Fresh does not touch this flag.
    port.l3_reachable = true;
  }
}

// With speech 12, the group request carries tone 12 and names the device as talker. The new
// talkgroup 200 gets a default record named Gr.200.
TEST_F(CallTest, AGroupCallOfTheDeviceToANewTalkgroupSendsItsTestTone) {
  DeviceGroupCall(12);
  const auto sent = Sent(BowlineL3MsgType_Req_Group_Call);
  ASSERT_EQ(sent.size(), 1u);
  const BowlineL3Msg& m = *sent[0];
  const auto entry = Field<GroupEntry>(m, l3msg::kGroupCallEntry);
  EXPECT_EQ(entry.address.id, 200u);
  EXPECT_STREQ(entry.address.name, "Gr.200");
  EXPECT_EQ(Field<DmrAddress>(m, l3msg::kGroupCallTalker).id, kDevice);
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kGroupCallSource), SourceOfSpeech_Test_Tune);
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kGroupCallItem), 12);
  const ApiCallRecord& c = TheCall();
  EXPECT_EQ(Field<std::uint32_t>(m, l3msg::kGroupCallParameter), c.talker_ssi);
  EXPECT_EQ(c.setup_handle, m.w[1]);
  EXPECT_EQ(c.eCallState, CallState_HangTime);
  // Pending kind 13 is keyed and referenced by the request's own handle.
  EXPECT_TRUE(Pending(m.w[1], 13, m.w[1]));
  EXPECT_EQ(FramesLeft(c.timers[Timer_Api_Call_VoiceCallSetup]), 67u);
  // The call already shows in the status words while its result waits.
  EXPECT_EQ(W(ulResult_Present), 0u);  // the result follows with the confirm
  EXPECT_EQ(W(ulVoiceCall_Present), 1u);
  EXPECT_EQ(W(ulVoiceCall_Handle), kFront);
  EXPECT_EQ(W(ulVoiceCall_Type), 1u);
  EXPECT_EQ(W(ulVoiceCall_DestinationSsi), 200u);
  EXPECT_EQ(data->cfg_request[2 + 42], 12u);  // the new default speech Tx status
}

// Each case takes one branch of Raw_Build_VoiceCallRequest: OACSU with replay lets the device
// speak first, and FOACSU with hook 1 sets flag 0x80 and lets the called mobile speak its tone.
// ALS sets flag 0x02 and forces speech source 1 whatever was asked.
TEST_F(CallTest, IndividualCallsOfTheDeviceChooseWhoSpeaksFirst) {
  const struct {
    const char* what;
    DmrVoiceCallRequest request;
    std::uint8_t flags, speaker, source, tone;
    std::uint32_t speech_source;
  } cases[] = {
      {"OACSU replay", Call(2, kMobile, 8), 0x00, 0x00, SourceOfSpeech_RePlay, 0xFF, 8},
      {"FOACSU tone", Call(2, kMobile, 12, 1), 0x80, 0x81, SourceOfSpeech_Test_Tune, 12, 12},
      {"ALS", Call(4, kMobile, 8), 0x02, 0x81, SourceOfSpeech_MsInCell, 0xFF, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(SiteRecord());
    Request(DllRequest_VoiceCall, c.request);
    const auto sent = Sent(BowlineL3MsgType_Req_P2P_Call);
    ASSERT_EQ(sent.size(), 1u);
    const BowlineL3Msg& m = *sent[0];
    EXPECT_EQ(Field<std::uint8_t>(m, 9), c.flags);
    EXPECT_EQ(Field<DmrAddress>(m, l3msg::kP2PCalled).id, kMobile);
    EXPECT_EQ(Field<DmrAddress>(m, l3msg::kP2PCalling).id, kDevice);
    EXPECT_EQ(Field<MobileInstanceData>(m, l3msg::kP2PData).address.id, kMobile);
    const ApiCallRecord& call = TheCall();
    EXPECT_EQ(call.eCallState, CallState_Ringing);
    EXPECT_EQ(call.speaker_flags, c.speaker);
    EXPECT_EQ(call.eReceiveTalker, c.source);
    EXPECT_EQ(call.tone, c.tone);
    EXPECT_EQ(call.speech_source, c.speech_source);
    EXPECT_EQ(call.call_request_handle, m.w[1]);
    // Pending kind 18 and the call-request timer guard the ringing call.
    EXPECT_TRUE(Pending(m.w[1], 18, m.w[1]));
    EXPECT_TRUE(Running(call.timers[Timer_Api_Call_P2pCallRequest]));
    EXPECT_EQ(W(ulVoiceCall_SpeechTxStatus), 0u);  // ringing
  }
}

// Asking again for the running group call with another status changes only its speech, through an
// internal replay push. A request for another call while the device is busy is refused with 20 and
// ends the group call.
TEST_F(CallTest, ARequestForTheRunningCallChangesItsSpeechAndAnotherIsBusy) {
  DeviceGroupCall(12);
  port.l3.clear();
  Request(DllRequest_VoiceCall, Call(1, 200, 8));  // the same call, now replay
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCall, kFront, 1}));
  auto tx = Sent(BowlineL3MsgType_Req_Tx_Call);
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(Field<std::uint8_t>(*tx[0], l3msg::kTxCallAction), RequestTxAction_PTT_Push);
  // Byte 112 is where the Tx source is written.
  EXPECT_EQ(Field<std::uint8_t>(*tx[0], 112), SourceOfSpeech_RePlay);

  data->call.tx_request_handle = 0;  // as the Tx confirm leaves it
  port.l3.clear();
  Request(DllRequest_VoiceCall, Call(2, kMobile, 1));  // the device is in the group call
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCall, kFront, 20}));
  tx = Sent(BowlineL3MsgType_Req_Tx_Call);
  ASSERT_EQ(tx.size(), 1u);  // the running call is ended
  EXPECT_EQ(Field<std::uint8_t>(*tx[0], l3msg::kTxCallAction), RequestTxAction_Call_Release);
  // The busy request sends no call request of its own.
  EXPECT_TRUE(Sent(BowlineL3MsgType_Req_P2P_Call).empty());
}

// ---- The Tx request ----

TEST_F(CallTest, TxRequestsInAGroupCallAskLayer3ForTheirAction) {
  // Each row traces ChoiceOf: status 4 pushes in hang time but releases while talking, 2 releases
  // toward MsRecord, and 0 releases the call. The state is set directly after the call is set up.
  const struct {
    std::uint8_t state;
    std::uint32_t speech;
    std::uint8_t action, source, tone;
  } cases[] = {
      {CallState_HangTime, 12, RequestTxAction_PTT_Push, SourceOfSpeech_Test_Tune, 12},
      {CallState_HangTime, 4, RequestTxAction_PTT_Push, SourceOfSpeech_AutoRecordRePlay, 0xFF},
      {CallState_Talking_Simplex, 4, RequestTxAction_PTT_ReleaseCmd, SourceOfSpeech_AutoRecordRePlay, 0xFF},
      {CallState_Talking_Simplex, 2, RequestTxAction_PTT_ReleaseCmd, SourceOfSpeech_MsRecord, 0xFF},
      {CallState_HangTime, 0, RequestTxAction_Call_Release, SourceOfSpeech_MsInCell, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int{c.state} << " speech " << c.speech);
    Fresh(SiteRecord());
    DeviceGroupCall(1);
    data->call.eCallState = c.state;
    port.l3.clear();
    // The Tx request takes the call's front handle and is tied to the call's setup_handle.
    Tx(c.speech);
    const auto tx = Sent(BowlineL3MsgType_Req_Tx_Call);
    ASSERT_EQ(tx.size(), 1u);
    const BowlineL3Msg& m = *tx[0];
    const ApiCallRecord& call = TheCall();
    EXPECT_EQ(Field<std::uint32_t>(m, l3msg::kTxCallHandle), call.setup_handle);
    EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kTxCallAction), c.action);
    EXPECT_EQ(Field<std::uint8_t>(m, 112), c.source);
    EXPECT_EQ(Field<std::uint8_t>(m, 113), c.tone);
    EXPECT_EQ(Field<DmrAddress>(m, l3msg::kTxCallTalker).id, kDevice);
    EXPECT_EQ(call.tx_request_handle, m.w[1]);
    EXPECT_EQ(call.tx_front_handle, kFront + 1);
    EXPECT_EQ(call.call_handle, kFront + 1);
    EXPECT_TRUE(Pending(m.w[1], 14, call.setup_handle));
    EXPECT_EQ(FramesLeft(call.timers[Timer_Api_Call_VoiceCallTxReq]), 17u);
    EXPECT_EQ(W(ulResult_Present), 0u);
    // A second request before the confirm is refused; the first stays pending.
    Tx(8, kFront + 2);
    EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCallTx, kFront + 2, 6}));
    EXPECT_EQ(call.tx_request_handle, m.w[1]);
  }
}

// Without a call, status 3 is malformed (4), a release has no call (6), and 8 is kept as the
// default and answered 1 without any layer 3 message.
TEST_F(CallTest, TxRequestsWithoutACallOrOutOfRange) {
  Tx(3);
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCallTx, kFront + 1, 4}));
  Tx(0);
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCallTx, kFront + 1, 6}));
  Tx(8);  // kept for the next call of a mobile
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCallTx, kFront + 1, 1}));
  EXPECT_EQ(data->cfg_request[2 + 42], 8u);
  EXPECT_TRUE(port.l3.empty());
}

// A ringing OACSU call has no set-up handle yet, so a release cancels its call request with cause
// 41, answers 1 and frees the record.
TEST_F(CallTest, ReleasingARingingCallCancelsItsRequest) {
  Request(DllRequest_VoiceCall, Call(2, kMobile, 1));
  const std::uint32_t request = TheCall().call_request_handle;
  ASSERT_NE(request, 0u);
  port.l3.clear();
  Tx(0);
  const auto cancel = Sent(BowlineL3MsgType_Req_Cancel_Call);
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0]->w[1], request);
  EXPECT_EQ(Field<std::uint8_t>(*cancel[0], l3msg::kCancelReason), 41);
  EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCallTx, kFront + 1, 1}));
  EXPECT_EQ(TheCall().in_use, 0);
  EXPECT_EQ(W(ulVoiceCall_Present), 0u);
}

// After the first release is confirmed, a second one sends nothing and leaves the result unset.
TEST_F(CallTest, ASecondReleaseIsIgnored) {
  DeviceGroupCall();
  Tx(0);
  ASSERT_EQ(Sent(BowlineL3MsgType_Req_Tx_Call).size(), 1u);
  // Clearing the result flag lets the check show that the second release reports nothing.
  data->call.tx_request_handle = 0;  // as the Tx confirm leaves it
  data->status.w[ulResult_Present] = 0;
  port.l3.clear();
  Tx(0);
  EXPECT_TRUE(port.l3.empty());
  EXPECT_EQ(W(ulResult_Present), 0u);
}

// ---- Call indications ----

TEST_F(CallTest, AMobilesCallToTheDeviceIsSetUpAtOnce) {
  api.L3_HandleMsg_L3(IndP2P(kMobile, Addr(DmrAddressKind_Mobile, kDevice)));
  EXPECT_EQ(Response(), (std::vector<std::int32_t>{8000, 0, 0}));
  const auto setup = Sent(BowlineL3MsgType_Setup_P2P_Call);
  ASSERT_EQ(setup.size(), 1u);
  const BowlineL3Msg& m = *setup[0];
  EXPECT_EQ(Field<DmrAddress>(m, l3msg::kP2PCalled).id, kDevice);
  EXPECT_EQ(Field<DmrAddress>(m, l3msg::kP2PCalling).id, kMobile);
  EXPECT_EQ(Field<MobileInstanceData>(m, l3msg::kP2PData).address.id, kMobile);
  EXPECT_EQ(Field<std::uint8_t>(m, 738), 0x80);  // the calling mobile speaks
  EXPECT_EQ(Field<std::uint16_t>(m, l3msg::kSetupP2PParameters), 0);  // neither ALS nor emergency
  const ApiCallRecord& call = TheCall();
  EXPECT_EQ(call.setup_handle, m.w[1]);
  EXPECT_EQ(call.indication_handle, 8000u);
  EXPECT_TRUE(Pending(m.w[1], 19, m.w[1]));
  EXPECT_EQ(W(ulVoiceCall_Present), 1u);
  EXPECT_EQ(W(ulVoiceCall_Type), 2u);
  EXPECT_EQ(W(ulVoiceCall_DestinationSsi), kDevice);
}

// With the FOACSU bit in the config, a call to the device is answered differently and stays
// ringing. Its ringing timer runs 3000 / 60 = 50 frames: after 49 ticks nothing is sent, and the
// 50th tick sends the set-up with the called device speaking a test tone.
TEST_F(CallTest, AFoacsuCallRingsAtTheDeviceUntilTheDeviceTakesIt) {
  DmrConfigRecord r = SiteRecord();
  r.ulVoiceCallBitmap = 2;  // FOACSU
  Fresh(r);
  api.L3_HandleMsg_L3(IndP2P(kMobile, Addr(DmrAddressKind_Mobile, kDevice)));
  EXPECT_EQ(Response(), (std::vector<std::int32_t>{8000, 1, 0x46}));
  EXPECT_EQ(TheCall().eCallState, CallState_Ringing);
  EXPECT_EQ(FramesLeft(TheCall().timers[Timer_Api_Call_P2pCallRinging]), 3000u / 60);
  Tick(49);
  EXPECT_TRUE(Sent(BowlineL3MsgType_Setup_P2P_Call).empty());
  Tick(1);
  const auto setup = Sent(BowlineL3MsgType_Setup_P2P_Call);
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(Field<std::uint8_t>(*setup[0], 738), 0x01);  // the called device speaks
  EXPECT_EQ(Field<std::uint8_t>(*setup[0], l3msg::kSetupP2PSource), SourceOfSpeech_Test_Tune);
}

// Each refusal answers the indication with result -2 and a reason, and shows a reason in the
// voice-call status words. For a called mobile without the service, the two reasons differ.
TEST_F(CallTest, RefusedIndividualCallsAreAnsweredAndShownOnce) {
  const struct {
    const char* what;
    std::uint32_t calling, called;
    std::uint8_t flags;
    std::function<void(CallTest&)> setup;
    std::uint8_t answered, shown;
  } cases[] = {
      {"flags", kMobile, kOther, 1, nullptr, 0x20, 0x20},
      {"unknown caller", 4444, kOther, 0, nullptr, 0x2D, 0x2D},
      {"unknown called", kMobile, 4321, 0, nullptr, 0x24, 0x24},
      {"called without the service", kMobile, kOther, 0,
       [](CallTest& t) { t.other->data.supported.low &= ~static_cast<std::uint32_t>(BowlineService1_Call_Indiv); },
       0x00, 0x10},
      {"called in another call", kMobile, kOther, 0,
       [](CallTest& t) {
         // A call in hang time whose called party is kOther makes kOther busy.
         ApiCallRecord* c = t.api.Raw_Call_New(1);
         c->eCallState = CallState_HangTime;
         c->called_handle = t.other->handle;
       },
       0x2E, 0x2E},
      {"no call record", kMobile, kOther, 0,
       [](CallTest& t) {
         // A call in use with no link to either mobile leaves no free record.
         ApiCallRecord* c = t.api.Raw_Call_New(1);
         c->eCallState = CallState_HangTime;
       },
       0x27, 0x27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(SiteRecord());
    if (c.setup) c.setup(*this);
    api.L3_HandleMsg_L3(IndP2P(c.calling, Addr(DmrAddressKind_Mobile, c.called), c.flags));
    EXPECT_EQ(Response(), (std::vector<std::int32_t>{8000, -2, c.answered}));
    EXPECT_EQ(Refusal(), (std::vector<std::uint32_t>{2, c.shown, 2}));
    EXPECT_TRUE(Sent(BowlineL3MsgType_Req_P2P_Call).empty());
    EXPECT_EQ(api.Raw_Mobile_Search(Addr(DmrAddressKind_Mobile, 4321)), nullptr);
    // Polling once hands out the refusal and clears its present flag.
    std::vector<std::uint32_t> out(kStatusWords);
    api.API_Poll_Status(out.data());
    EXPECT_EQ(W(ulVoiceCall_Present), 0u);  // handed out once
  }
}

// A call between two mobiles is passed on as Req_P2P_Call to the called mobile with that mobile's
// data; the device takes no part but its SSI is the talker SSI. When layer 3 cancels that request,
// the caller's indication is cancelled with cause 20 and the record is freed without any result.
TEST_F(CallTest, ACallBetweenMobilesIsOfferedToTheCalledAndCancelledByTheCaller) {
  api.L3_HandleMsg_L3(IndP2P(kMobile, Addr(DmrAddressKind_Mobile, kOther)));
  const auto sent = Sent(BowlineL3MsgType_Req_P2P_Call);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Field<DmrAddress>(*sent[0], l3msg::kP2PCalled).id, kOther);
  EXPECT_EQ(Field<DmrAddress>(*sent[0], l3msg::kP2PCalling).id, kMobile);
  EXPECT_EQ(Field<MobileInstanceData>(*sent[0], l3msg::kP2PData).address.id, kOther);
  const ApiCallRecord& call = TheCall();
  EXPECT_EQ(call.speaker_flags, 0x80);
  EXPECT_EQ(call.talker_ssi, kDevice);
  EXPECT_TRUE(Pending(sent[0]->w[1], 18, sent[0]->w[1]));
  EXPECT_EQ(W(ulVoiceCall_Present), 0u);  // the device takes no part
  port.l3.clear();
  BowlineL3Msg cancel{};
  cancel.w[0] = BowlineL3MsgType_Ind_P2P_Cancel_Call;
  cancel.w[1] = call.call_request_handle;
  cancel.w[2] = 1;
  api.L3_HandleMsg_L3(cancel);
  const auto back = Sent(BowlineL3MsgType_Req_Cancel_Call);
  ASSERT_EQ(back.size(), 1u);  // the caller's exchange
  EXPECT_EQ(back[0]->w[1], 8000u);
  EXPECT_EQ(Field<std::uint8_t>(*back[0], l3msg::kCancelReason), 20);
  EXPECT_EQ(call.in_use, 0);
  EXPECT_EQ(W(ulResult_Present), 0u);
}

// Layer 3's confirm of the request to the called mobile finds the call by
// its request handle: the caller's exchange is answered and the call goes on
// to its set-up on a traffic slot; a refusal answers the caller and ends it.
TEST_F(CallTest, TheCalledMobilesAnswerReachesTheCallBetweenMobiles) {
  // The confirm's reason is passed through in the response to the caller. Acceptance leads to one
  // set-up and keeps the call, and refusal frees it.
  const struct {
    std::int32_t result;
    std::uint8_t reason;
    std::vector<std::int32_t> response;
    std::size_t setups;
    std::uint8_t in_use;
  } cases[] = {
      {0, 0x44, {8000, 0, 0x44}, 1, 1},
      {-2, 0x24, {8000, -2, 0x24}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    Fresh(SiteRecord());
    api.L3_HandleMsg_L3(IndP2P(kMobile, Addr(DmrAddressKind_Mobile, kOther)));
    const auto sent = Sent(BowlineL3MsgType_Req_P2P_Call);
    ASSERT_EQ(sent.size(), 1u);
    L3Confirm confirm{};
    confirm.type = BowlineL3MsgType_Confirm;
    confirm.handle = sent[0]->w[1];
    confirm.result = c.result;
    confirm.cause = c.reason;
    BowlineL3Msg m{};
    L3MsgFrom(m, confirm);
    api.L3_HandleMsg_L3(m);
    ASSERT_FALSE(Sent(BowlineL3MsgType_Response).empty());
    EXPECT_EQ(Response(), c.response);
    EXPECT_EQ(Sent(BowlineL3MsgType_Setup_P2P_Call).size(), c.setups);
    EXPECT_EQ(TheCall().in_use, c.in_use);
  }
}

// A cancelled FOACSU call to the device reports its voice-call result under the call's front
// handle: 19 when the cause is non-zero, 2 when it is zero.
TEST_F(CallTest, ACancelledCallOfTheDeviceReportsItsCause) {
  DmrConfigRecord r = SiteRecord();
  r.ulVoiceCallBitmap = 2;
  for (std::uint32_t cause : {1u, 0u}) {
    Fresh(r);
    api.L3_HandleMsg_L3(IndP2P(kMobile, Addr(DmrAddressKind_Mobile, kDevice)));
    const std::uint32_t call_handle = TheCall().call_handle;
    BowlineL3Msg cancel{};
    cancel.w[0] = BowlineL3MsgType_Ind_P2P_Cancel_Call;
    cancel.w[1] = 8000;
    cancel.w[2] = cause;
    api.L3_HandleMsg_L3(cancel);
    EXPECT_EQ(Result(), (std::vector<std::uint32_t>{ResultKind_VoiceCall, call_handle, cause != 0 ? 19u : 2u}));
    EXPECT_EQ(TheCall().in_use, 0);
  }
}

TEST_F(CallTest, AGroupCallOfAMobileCreatesItsTalkgroupAndIsAccepted) {
  api.L3_HandleMsg_L3(IndGroup(kMobile, 600));
  const auto res = Sent(BowlineL3MsgType_Res_Group_Call);
  ASSERT_EQ(res.size(), 1u);
  const BowlineL3Msg& m = *res[0];
  EXPECT_EQ(m.w[1], 8100u);
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kGroupCallRefused), 0);
  EXPECT_EQ(Field<GroupEntry>(m, l3msg::kGroupCallEntry).address.id, 600u);
  EXPECT_NE(Field<GroupEntry>(m, l3msg::kGroupCallEntry).item_time_s, 0);
  EXPECT_EQ(Field<DmrAddress>(m, l3msg::kGroupCallTalker).id, kMobile);
  EXPECT_EQ(Field<std::uint8_t>(m, l3msg::kGroupCallSource), SourceOfSpeech_MsInCell);
  EXPECT_EQ(Field<std::uint32_t>(m, l3msg::kGroupCallParameter), kDevice);
  const ApiGroupRecord* g = api.Raw_Group_Search(Addr(DmrAddressKind_Group, 600));
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->group.address.name, "Gr.600");
  EXPECT_EQ(mobile->data.groups[0], 600u);
  EXPECT_EQ(mobile->data.group_flags[0], 3);
  EXPECT_EQ(TheCall().eCallState, CallState_HangTime);
  EXPECT_EQ(TheCall().setup_handle, 8100u);
  EXPECT_EQ(W(ulVoiceCall_Present), 1u);
  EXPECT_EQ(W(ulVoiceCall_Type), 1u);
  EXPECT_EQ(W(ulMobile_ScannedGroups), 600u);

  // An all-call needs its own service.
  Fresh(SiteRecord());
  // Without the all-call service, the mobile's all-call is refused with reason 0x21, shown the
  // same way, and leaves no call.
  mobile->data.originate.low &= ~static_cast<std::uint32_t>(BowlineService1_Call_AllMs);
  api.L3_HandleMsg_L3(IndGroup(kMobile, kAllMsId));
  const auto refused = Sent(BowlineL3MsgType_Res_Group_Call);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(Field<std::uint8_t>(*refused[0], l3msg::kGroupCallRefused), 1);
  EXPECT_EQ(Field<std::uint8_t>(*refused[0], l3msg::kGroupCallReason), 0x21);
  EXPECT_EQ(Refusal(), (std::vector<std::uint32_t>{2, 0x21, 1}));
  EXPECT_EQ(TheCall().in_use, 0);
}

// A status naming the device as talker swaps calling and destination. The device's handle becomes
// calling_handle and the called bit marks the device speaking. A status of End frees the record
// and clears the status words.
TEST_F(CallTest, CallStatusSwitchesTalkersAndEndsTheCall) {
  api.L3_HandleMsg_L3(IndP2P(kMobile, Addr(DmrAddressKind_Mobile, kDevice)));
  const ApiCallRecord& call = TheCall();
  const std::uint32_t h = call.setup_handle;
  const DmrAddress device = data->dispatcher, ms = Addr(DmrAddressKind_Mobile, kMobile);
  const std::uint32_t device_handle = call.called_handle;
  api.L3_HandleMsg_L3(Status(h, CallState_Talking_Simplex, device, ms));
  EXPECT_EQ(call.destination.id, kDevice);
  EXPECT_EQ(W(ulVoiceCall_SpeechTxStatus), 1u);
  api.L3_HandleMsg_L3(Status(h, CallState_Talking_Simplex, ms, device));  // the device takes the floor
  EXPECT_TRUE(port.Traced(0, "Switching talking parties..."));
  EXPECT_EQ(call.destination.id, kMobile);
  EXPECT_EQ(call.calling.id, kDevice);
  EXPECT_EQ(call.calling_handle, device_handle);
  EXPECT_EQ(call.speaker_flags, 0x01);  // the called device speaks
  api.L3_HandleMsg_L3(Status(h, CallState_End, ms, device));
  EXPECT_EQ(call.in_use, 0);
  EXPECT_EQ(W(ulVoiceCall_Present), 0u);
}

// With a default status of 12, the first hang-time status sends nothing. A later hang time makes
// the device push its tone through an internal Tx request that reports no result.
TEST_F(CallTest, InHangTimeTheDeviceTakesTheFloorWithItsTone) {
  DmrConfigRecord r = SiteRecord();
  r.ulSpeechTxStatus = 12;
  Fresh(r);
  api.L3_HandleMsg_L3(IndGroup(kMobile, 600));
  const DmrAddress group = Addr(DmrAddressKind_Group, 600), ms = Addr(DmrAddressKind_Mobile, kMobile);
  api.L3_HandleMsg_L3(Status(8100, CallState_HangTime, group, ms));  // the first status: no request
  EXPECT_TRUE(Sent(BowlineL3MsgType_Req_Tx_Call).empty());
  api.L3_HandleMsg_L3(Status(8100, CallState_Talking_Simplex, group, ms));
  EXPECT_EQ(TheCall().calling.id, kMobile);
  api.L3_HandleMsg_L3(Status(8100, CallState_HangTime, group, ms));
  const auto tx = Sent(BowlineL3MsgType_Req_Tx_Call);
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(Field<std::uint8_t>(*tx[0], l3msg::kTxCallAction), RequestTxAction_PTT_Push);
  EXPECT_EQ(Field<std::uint8_t>(*tx[0], 112), SourceOfSpeech_Test_Tune);
  EXPECT_EQ(Field<std::uint8_t>(*tx[0], 113), 12);
  EXPECT_EQ(Field<DmrAddress>(*tx[0], l3msg::kTxCallTalker).id, kDevice);
  EXPECT_EQ(W(ulResult_Present), 0u);  // an internal request reports nothing
}

}  // namespace
}  // namespace bowline
