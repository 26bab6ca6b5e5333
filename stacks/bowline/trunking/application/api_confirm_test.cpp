/*
 * Tests how the API layer handles confirms coming from layer 3. Each test registers a pending
 * entry under a handle and usually starts the timer that guards that request. It then pushes a
 * Confirm message through L3_HandleMsg_L3 and checks the status words, the pending ring, the
 * timers and the messages the fake port captured. The base fixture builds a ConfirmApi over a
 * FakePort and a heap ApiData, and seeds the saved configuration request and the dispatcher
 * address. Derived fixtures add a call record or a registered mobile with a group table, and most
 * cases are table rows labelled with SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/layer3/fake_port.h"

namespace bowline {
namespace {

// Every address built by Addr carries this network, and the saved configuration uses it as system
// code, so a resent request can be checked against it.
constexpr std::uint16_t kSite = 0x0567;
constexpr std::uint32_t kDevice = 900;
constexpr std::uint32_t kMobile = 1234;
constexpr std::uint32_t kFrontHandle = 0x77;
// The layer-3 handle of the saved configuration request, and of most pending entries below.
constexpr std::uint32_t kRequest = 0x500;

// Replaces the point-to-point set-up builder so tests can count its calls and choose whether it
// succeeds without building a real message.
class ConfirmApi : public CBowline_ApiSimple {
 public:
  using CBowline_ApiSimple::CBowline_ApiSimple;
  // Returned by the override; false makes the set-up fail, which drives the cancel path in
  // IndividualCallRequestConfirms.
  bool setup_posts = true;
  unsigned setup_requests = 0;

 protected:
  bool Raw_Build_P2pCallSetupRequest(ApiCallRecord&) override {
    ++setup_requests;
    return setup_posts;
  }
};

// Value-initialises the address, so every field other than kind, network and id is zero.
DmrAddress Addr(std::uint8_t kind, std::uint32_t id) {
  DmrAddress a{};
  a.kind = kind;
  a.network = kSite;
  a.id = id;
  return a;
}

// The members are built in declaration order, so data and port exist before api is constructed
// from them.
struct ConfirmFixture : ::testing::Test {
  std::unique_ptr<ApiData> data = std::make_unique<ApiData>();
  test::FakePort port;
  ConfirmApi api{port, data.get()};

  // The API is initialised first. The saved request is then filled so a confirm for kRequest finds
  // a Req_Cfg with the site code. The dispatcher address is what the short data and call tests use
  // as the device's own sender.
  ConfirmFixture() {
    api.Raw_Init_Api(false);
    Cfg()->system_code = kSite;
    Cfg()->type = BowlineL3MsgType_Req_Cfg;
    Cfg()->handle = kRequest;
    data->dispatcher = Addr(DmrAddressKind_Device, kDevice);
  }
  // Views the saved_cfg bytes as an L3ReqCfg, so writes go straight into the stored request.
  L3ReqCfg* Cfg() { return reinterpret_cast<L3ReqCfg*>(data->saved_cfg); }
  // Packs result and reason (as cause) into a confirm and delivers it through the same entry point
  // as any other layer-3 message; reason defaults to 0.
  void Confirm(std::uint32_t handle, std::int32_t result, std::uint8_t reason = 0) {
    L3Confirm c{};
    c.type = BowlineL3MsgType_Confirm;
    c.handle = handle;
    c.result = result;
    c.cause = reason;
    BowlineL3Msg m{};
    L3MsgFrom(m, c);
    api.L3_HandleMsg_L3(m);
  }
  // True while the pending ring holds an entry for the handle.
  bool Pending(std::uint32_t handle) const { return Raw_Pending_Find(data->pending, handle); }
  bool Running(const SoftTimer& t) { return api.Timers().Running(t); }
  std::uint32_t W(DmrStatusWord word) const { return data->status.w[word]; }
  // Fetches the mobile record at kSite, passing true, and marks it registered both in the state
  // field and in the status bits.
  ApiMobileRecord* Registered(std::uint32_t id) {
    ApiMobileRecord* m = api.Raw_Mobile_Get(Addr(DmrAddressKind_Mobile, id), true);
    m->eMobileRegState = RegisterState_RegisteredState;
    m->data.ulMobileStatus |= MobileStatus_Type_MsRegistered;
    return m;
  }
  // Messages of `type` sent to layer 3.
  std::vector<BowlineL3Msg> Sent(std::uint32_t type) const {
    std::vector<BowlineL3Msg> out;
    for (const auto& m : port.l3)
      if (m.w[0] == type) out.push_back(m);
    return out;
  }
  // Reads one byte at a byte offset into the message words; used with the l3msg offsets.
  static std::uint8_t Byte(const BowlineL3Msg& m, std::size_t offset) {
    return reinterpret_cast<const std::uint8_t*>(m.w)[offset];
  }
};

// ---- Configuration ----

TEST_F(ConfirmFixture, ConfigurationConfirmsMoveTheWorkState) {
  // Each row gives the self-sync setting and confirm values, and then the work state, pending
  // entry, config timer and reset timer expected afterwards.
  struct Case {
    bool self_sync;
    std::int32_t result;
    std::uint8_t reason;
    std::uint32_t work_state;
    bool entry_kept;
    bool timer_running;
    bool reset_scheduled;
  };
  // With self sync, result 0 keeps waiting (entry and timer live), while result 2 disables and
  // schedules a reset. Without self sync, result 2 leaves the state at Configuring but still drops
  // the entry. Negative results and 7 disable.
  const Case cases[] = {
      {false, 0, 0, kWorkStateWorking, false, false, false},
      {true, 0, 0, kWorkStateConfiguring, true, true, false},  // synchronisation runs
      {true, 2, 0, kWorkStateDisabled, false, false, true},   // synchronisation failed
      {false, 2, 1, kWorkStateConfiguring, false, false, false},  // not synchronising: ignored
      {false, -1, 0, kWorkStateDisabled, false, false, false},
      {true, -2, 36, kWorkStateDisabled, false, false, false},
      {false, 7, 0, kWorkStateDisabled, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "self sync " << c.self_sync << ", result " << c.result);
    // Each row reinitialises the API and rebuilds the entry, timer and marker, so no row inherits
    // state from the one before.
    api.Raw_Init_Api(false);
    Cfg()->self_sync = c.self_sync;
    data->status.w[ulWorkState] = kWorkStateConfiguring;
    Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_Cfg, 1);
    api.Raw_Timer_Start(data->general_cfg, Timer_Api_General_Request_Cfg, 333, ApiTimerClass_General, nullptr);
    // A marker value that the confirm must clear in every row.
    data->outgoing.w[7] = 5;
    Confirm(kRequest, c.result, c.reason);
    EXPECT_EQ(W(ulWorkState), c.work_state);
    EXPECT_EQ(Pending(kRequest), c.entry_kept);
    EXPECT_EQ(Running(data->general_cfg), c.timer_running);
    EXPECT_EQ(Running(data->general_reset), c.reset_scheduled);
    // in_loop is expected to be set exactly when a reset is scheduled.
    EXPECT_EQ(data->in_loop != 0, c.reset_scheduled);
    EXPECT_EQ(data->outgoing.w[7], 0u) << "the outgoing message is cleared after every confirm";
  }
  // Checked once after the loop because only the ignored row writes this trace.
  EXPECT_TRUE(port.Traced(0, "Not in self sync, ignore..."));
}

// With kConfigModeResync requested, the first confirm (0) only acknowledges. The second (2, reason
// 1) means synchronised: a fresh Req_Cfg goes out with self sync off under a new handle, and the
// pending entry moves to it. The third confirm finishes and switches the mode to MsTesting.
TEST_F(ConfirmFixture, SelfSynchronisationTakesTwoConfirmsThenConfiguresTheWorkMode) {
  Cfg()->self_sync = 1;
  data->cfg_request[3] = kConfigModeResync;
  data->status.w[ulWorkState] = kWorkStateConfiguring;
  Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_Cfg, 1);
  api.Raw_Timer_Start(data->general_cfg, Timer_Api_General_Request_Cfg, 333, ApiTimerClass_General, nullptr);

  Confirm(kRequest, 0);
  EXPECT_TRUE(port.Traced(0, "Self sync successful configured, wait now for result"));
  Confirm(kRequest, 2, 1);  // synchronised
  EXPECT_TRUE(port.Traced(0, "Resync successful, configure now work mode"));
  const auto sent = Sent(BowlineL3MsgType_Req_Cfg);
  ASSERT_EQ(sent.size(), 1u);
  const auto resent = L3MsgAs<L3ReqCfg>(sent[0]);
  EXPECT_NE(resent.handle, kRequest);
  EXPECT_EQ(resent.self_sync, 0);
  EXPECT_EQ(resent.system_code, kSite);
  EXPECT_FALSE(Pending(kRequest));
  EXPECT_TRUE(Pending(resent.handle));
  EXPECT_EQ(W(ulWorkState), kWorkStateConfiguring);
  // The general configuration timer is expected to be running again with 17 left.
  EXPECT_EQ(api.Timers().Remaining(data->general_cfg, false), 17u);

  Confirm(resent.handle, 0);
  EXPECT_EQ(W(ulWorkState), kWorkStateWorking);
  EXPECT_EQ(data->cfg_request[3], kConfigModeMsTesting);
  EXPECT_FALSE(Pending(resent.handle));
  EXPECT_FALSE(Running(data->general_cfg));
}

// Handles 0 and all ones, plus 0x601, have no entry. 0x600 has an entry of kind 3, which this
// handler does not serve. None of them may alter the ring or the status record, and both are
// compared byte for byte. Even the kind-3 entry stays.
TEST_F(ConfirmFixture, InvalidUnknownAndForeignConfirmsChangeNothing) {
  // The last argument is the value stored with the entry; for mobile kinds it is the mobile
  // handle.
  Raw_Pending_Add(data->pending, 0x600, 3, 0);  // a kind of no request of this layer
  const PendingRing before = data->pending;
  const DmrStatusRecord status = data->status;
  for (std::uint32_t handle : {0u, 0xFFFFFFFFu, 0x601u, 0x600u}) Confirm(handle, 0);
  EXPECT_EQ(std::memcmp(&before, &data->pending, sizeof before), 0);
  EXPECT_EQ(std::memcmp(&status, &data->status, sizeof status), 0);
  EXPECT_TRUE(port.l3.empty());
  EXPECT_TRUE(port.Traced(0, "### Raw_L3_Handle_L3_Confirm(): Unknown handle 0x00000601"));
  EXPECT_TRUE(port.Traced(0, "### Raw_L3_Handle_L3_Confirm(): Unknown kind 3"));
}

// ---- Command registration and paging ----

TEST_F(ConfirmFixture, MobileRequestResults) {
  struct Case {
    std::uint8_t kind;
    std::int32_t result;
    std::uint8_t reason;
    std::uint32_t expected;
  };
  // Maps kind, result and reason to ulResult. For example, CommandReg with -2 gives 17 for reason
  // 45 and 18 for reason 44, and Paging with -2 gives 8 for reason 32 and 5 for reason 39.
  const Case cases[] = {
      {ApiPendingKind_CommandReg, 0, 0, 1},  {ApiPendingKind_CommandReg, -1, 0, 2},
      {ApiPendingKind_CommandReg, -2, 45, 17}, {ApiPendingKind_CommandReg, -2, 44, 18},
      {ApiPendingKind_Paging, -2, 32, 8},    {ApiPendingKind_Paging, -2, 39, 5},
      {ApiPendingKind_Paging, 0, 0, 1},      {ApiPendingKind_CommandReg, 1, 0, 4},
  };
  // One mobile serves every row; its front handle is what the report carries.
  ApiMobileRecord* m = Registered(kMobile);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int{c.kind} << ", result " << c.result);
    // Each pending kind is guarded by its own mobile timer, which the confirm must stop.
    const std::uint32_t id = c.kind == ApiPendingKind_Paging ? Timer_API_Ms_PagingReq : Timer_API_Ms_CommandReg;
    m->front_handle = kFrontHandle;
    m->paging_tries = 1;
    // The entry's value is the mobile handle, which is how the confirm finds the mobile.
    Raw_Pending_Add(data->pending, kRequest, c.kind, m->handle);
    api.Raw_Timer_Start(m->timers[id], id, 100, ApiTimerClass_Mobile, m);
    Confirm(kRequest, c.result, c.reason);
    EXPECT_EQ(W(ulResult_Present), c.kind == ApiPendingKind_Paging ? ResultKind_Paging : ResultKind_CommandReg);
    EXPECT_EQ(W(ulResult_Handle), kFrontHandle);
    EXPECT_EQ(W(ulResult), c.expected);
    EXPECT_FALSE(Pending(kRequest));
    EXPECT_FALSE(Running(m->timers[id]));
  }
  // The mobile has gone: an internal fault, the entry is dropped.
  const unsigned failures = api.check_failures();
  Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_Paging, 0x4444);
  Confirm(kRequest, 0);
  EXPECT_EQ(api.check_failures(), failures + 1);
  EXPECT_FALSE(Pending(kRequest));
}

// With tries at 4, the first three -1 confirms each repeat the page under the same handle and
// report nothing. The fourth -1 sends no page and reports 2, the same value a -1 gives for command
// registration.
TEST_F(ConfirmFixture, PagingIsRepeatedUntilItsTriesAreUsedUp) {
  ApiMobileRecord* m = Registered(kMobile);
  m->front_handle = kFrontHandle;
  m->pending_handle = kRequest;
  // Each repeat uses one try; the request already used one.
  m->paging_tries = 4;  // the first was sent by the request
  Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_Paging, m->handle);
  api.Raw_Timer_Start(m->timers[Timer_API_Ms_PagingReq], Timer_API_Ms_PagingReq, 300, ApiTimerClass_Mobile, m);
  for (int k = 0; k < 3; ++k) Confirm(kRequest, -1);
  const auto pages = Sent(BowlineL3MsgType_Req_Paging_Ms);
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& p : pages) {
    EXPECT_EQ(p.w[1], kRequest);
    // Every repeated page carries kind byte 0 and the registered mobile's address.
    EXPECT_EQ(Byte(p, l3msg::kPagingKind), 0);
    DmrAddress a{};
    std::memcpy(&a, reinterpret_cast<const std::uint8_t*>(p.w) + l3msg::kPagingMobile, 8);
    EXPECT_EQ(a.id, kMobile);
    EXPECT_EQ(a.kind, DmrAddressKind_Mobile);
  }
  EXPECT_EQ(W(ulResult_Present), 0u);
  // While tries remain, the entry and the paging timer are kept for the next confirm.
  EXPECT_TRUE(Pending(kRequest));
  EXPECT_TRUE(Running(m->timers[Timer_API_Ms_PagingReq]));
  EXPECT_TRUE(port.Traced(0, "Paging Request send!"));

  Confirm(kRequest, -1);  // the fourth try failed as well
  EXPECT_EQ(Sent(BowlineL3MsgType_Req_Paging_Ms).size(), 3u);
  EXPECT_TRUE(port.Traced(0, "No more tries to send Paging Request!"));
  EXPECT_EQ(W(ulResult_Present), ResultKind_Paging);
  EXPECT_EQ(W(ulResult_Handle), kFrontHandle);
  EXPECT_EQ(W(ulResult), 2u);
  EXPECT_FALSE(Pending(kRequest));
  EXPECT_FALSE(Running(m->timers[Timer_API_Ms_PagingReq]));
}

// ---- Short data ----

TEST_F(ConfirmFixture, ShortDataConfirmsReportTheDevicesOwnAndAnswerRelayedMessages) {
  // A forwarded short data entry is stored for each row. When its sender is the dispatcher, the
  // device's own message is reported in the status words. When the sender is another mobile, a
  // Response is sent back to layer 3 instead.
  struct Case {
    bool from_device;
    std::int32_t result;
    std::uint8_t reason;
    std::uint32_t expected;  // ulResult for the device's message
  };
  // For the device, result 0 gives 1 for reasons 'D', 0x60 and 0, but 3 for reason 32. A result of
  // -1 gives 2, -2 with 39 gives 5, and 3 gives 4. Relayed rows expect no report.
  const Case cases[] = {
      {true, 0, 'D', 1}, {true, 0, 0x60, 1}, {true, 0, 0, 1},   {true, 0, 32, 3},
      {true, -1, 0, 2},  {true, -2, 39, 5},  {true, 3, 0, 4},   {false, -2, 0x21, 0},
      {false, 0, 0x44, 0},
  };
  // Stored just past the flags in the message; the relayed answer must be addressed to this
  // handle.
  constexpr std::uint32_t kIndication = 0x920;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "device " << c.from_device << ", result " << c.result);
    // Cleared per row so a relayed row can prove that nothing was reported.
    data->status.w[ulResult_Present] = 0;
    port.l3.clear();
    SdsStoreEntry image{};
    image.front_handle = kFrontHandle;
    image.delivery_kind = kSdsDeliveryForwarded;
    image.message[0] = BowlineL3MsgType_Req_ShortData;
    image.message[1] = kRequest;
    SdsSet(image, l3msg::kShortDataSender, c.from_device ? data->dispatcher : Addr(DmrAddressKind_Mobile, 55));
    SdsSet(image, l3msg::kShortDataFlags + 2, kIndication);
    SdsStoreEntry* e = api.Raw_SdsMessages_Add(image);
    ASSERT_NE(e, nullptr);
    // The entry value is the store key, so the confirm can find and then remove the stored
    // message.
    Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_SdsSend, kRequest);
    Confirm(kRequest, c.result, c.reason);
    if (c.from_device) {
      EXPECT_EQ(W(ulResult_Present), ResultKind_SdsSend);
      EXPECT_EQ(W(ulResult_Handle), kFrontHandle);
      EXPECT_EQ(W(ulResult), c.expected);
      EXPECT_TRUE(Sent(BowlineL3MsgType_Response).empty());
    } else {
      EXPECT_EQ(W(ulResult_Present), 0u);
      const auto answers = Sent(BowlineL3MsgType_Response);
      ASSERT_EQ(answers.size(), 1u);
      const auto r = L3MsgAs<L3Response>(answers[0]);
      EXPECT_EQ(r.handle, kIndication);
      // The answer copies the confirm's result and reason unchanged.
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.reason, c.reason);
    }
    // Each row removes the stored message, whichever way it was answered.
    EXPECT_EQ(api.Raw_SdsMessages_Get(kRequest), nullptr);
    EXPECT_FALSE(Pending(kRequest));
  }
}

// ---- Calls ----

struct CallConfirmFixture : ConfirmFixture {
  ApiCallRecord* call = nullptr;
  CallConfirmFixture() { NewCall(); }
  // Frees the call slot first, so each row gets a fresh record.
  void NewCall() {
    api.Raw_Call_Free(&data->call);
    call = api.Raw_Call_New(71);
    call->calling = data->dispatcher;
    call->called = Addr(DmrAddressKind_Mobile, kMobile);
    call->destination = call->called;
    call->call_type = 2;
    call->eCallState = CallState_Queued;
    call->setup_handle = kRequest;
  }
};

TEST_F(CallConfirmFixture, VoiceCallConfirmResults) {
  struct Case {
    std::int32_t result;
    std::uint8_t reason;
    std::uint8_t last_tx;
    std::uint32_t expected;
    bool kept;
  };
  // Results 0, 1, -2 and -6 keep the call; -1, -3, -4 and -5 free it. A -1 reports 4 normally but
  // 6 after a PTT push, and a 1 reports 21 with reason 'F' but 4 without it.
  const Case cases[] = {
      {0, 0, RequestTxAction_None, 1, true},
      {1, 'F', RequestTxAction_None, 21, true},
      {1, 0, RequestTxAction_None, 4, true},
      {-2, 33, RequestTxAction_None, 12, true},
      {-6, 0, RequestTxAction_None, 7, true},
      {-1, 0, RequestTxAction_None, 4, false},
      {-1, 0, RequestTxAction_PTT_Push, 6, false},
      {-3, 0, RequestTxAction_None, 5, false},
      {-4, 0, RequestTxAction_None, 2, false},
      {-5, 0, RequestTxAction_None, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "result " << c.result << ", reason " << int{c.reason});
    NewCall();
    call->last_tx_action = c.last_tx;
    Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_GroupCall, kRequest);
    api.Raw_Timer_Start(call->timers[Timer_Api_Call_VoiceCallSetup], Timer_Api_Call_VoiceCallSetup, 67,
                        ApiTimerClass_Call, call);
    Confirm(kRequest, c.result, c.reason);
    EXPECT_EQ(W(ulResult_Present), ResultKind_VoiceCall);
    EXPECT_EQ(W(ulResult_Handle), 71u);
    EXPECT_EQ(W(ulResult), c.expected);
    EXPECT_EQ(data->call.in_use != 0, c.kept);
    EXPECT_FALSE(Running(data->call.timers[Timer_Api_Call_VoiceCallSetup]));
    EXPECT_FALSE(Pending(kRequest));
    // A result of 1 means the called side is ringing.
    if (c.result == 1) {
      EXPECT_EQ(data->call.eCallState, CallState_Ringing);
    }
  }
  // The call was freed in the meantime: the report names no call.
  api.Raw_Call_Free(&data->call);
  Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_GroupCall, kRequest);
  Confirm(kRequest, 0);
  EXPECT_EQ(W(ulResult_Handle), 0u);
  EXPECT_EQ(W(ulResult), 5u);
  EXPECT_FALSE(Pending(kRequest));
}

TEST_F(CallConfirmFixture, TxConfirms) {
  struct Case {
    std::int32_t result;
    std::uint32_t front;
    std::uint32_t expected;  // 0: nothing reported
    bool kept;
  };
  // A front handle of 0 means nothing is reported. So -3 frees the call silently, and 0 keeps it
  // silently.
  const Case cases[] = {{0, kFrontHandle, 1, true}, {-6, kFrontHandle, 7, true}, {-1, kFrontHandle, 6, false},
                        {-3, 0, 0, false},          {0, 0, 0, true}};
  constexpr std::uint32_t kTx = 0x880;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "result " << c.result << ", front " << c.front);
    NewCall();
    data->status.w[ulResult_Present] = 0;
    call->eCallState = CallState_Talking_Simplex;
    call->tx_request_handle = kTx;
    call->tx_front_handle = c.front;
    call->pending_tx_action = RequestTxAction_PTT_Push;
    // The Tx entry's value is the call's set-up handle, which links the Tx confirm to the call.
    Raw_Pending_Add(data->pending, kTx, ApiPendingKind_TxCall, kRequest);
    api.Raw_Timer_Start(call->timers[Timer_Api_Call_VoiceCallTxReq], Timer_Api_Call_VoiceCallTxReq, 17,
                        ApiTimerClass_Call, call);
    Confirm(kTx, c.result);
    EXPECT_EQ(W(ulResult_Present), c.expected == 0 ? 0u : ResultKind_VoiceCallTx);
    if (c.expected != 0) {
      EXPECT_EQ(W(ulResult), c.expected);
    }
    EXPECT_EQ(data->call.in_use != 0, c.kept);
    // The voice call present word follows whether the call survived.
    EXPECT_EQ(W(ulVoiceCall_Present), c.kept ? 1u : 0u);
    // In every row the Tx handle and the pending action are cleared and the Tx timer is stopped.
    EXPECT_EQ(data->call.tx_request_handle, 0u);
    EXPECT_EQ(data->call.pending_tx_action, RequestTxAction_None);
    EXPECT_FALSE(Running(data->call.timers[Timer_Api_Call_VoiceCallTxReq]));
    EXPECT_FALSE(Pending(kTx));
  }
}

TEST_F(CallConfirmFixture, IndividualCallRequestConfirms) {
  constexpr std::uint32_t kIndication = 0x930, kCallRequest = 0x931;
  // Each scenario starts a fresh call whose individual call request is pending, with its layer-3
  // indication remembered and no set-up handle.
  const auto prepare = [&] {
    NewCall();
    port.l3.clear();
    data->status.w[ulResult_Present] = 0;
    call->setup_handle = 0;
    call->call_request_handle = kCallRequest;
    call->indication_handle = kIndication;
    Raw_Pending_Add(data->pending, kCallRequest, ApiPendingKind_P2PCallReq, kCallRequest);
  };
  // Not answered: taken as refused by the user; layer 3's waiting exchange is answered.
  prepare();
  Confirm(kCallRequest, -1);
  auto answers = Sent(BowlineL3MsgType_Response);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(L3MsgAs<L3Response>(answers[0]).handle, kIndication);
  EXPECT_EQ(L3MsgAs<L3Response>(answers[0]).result, -2);
  // A -1 is answered as a refusal (-2, reason 21), reported as 18, and the call is freed.
  EXPECT_EQ(L3MsgAs<L3Response>(answers[0]).reason, 21);
  EXPECT_EQ(W(ulResult), 18u);
  EXPECT_EQ(data->call.in_use, 0);
  EXPECT_FALSE(Pending(kCallRequest));

  // Ringing: the entry waits for the final confirm, the ring time runs.
  prepare();
  // Result 1 with 'F' means ringing: the ring timer starts, 21 is reported, the entry waits for
  // the final confirm and a Response with result 1 is sent.
  Confirm(kCallRequest, 1, 'F');
  EXPECT_EQ(data->call.eCallState, CallState_Ringing);
  EXPECT_TRUE(Running(data->call.timers[Timer_Api_Call_P2pCallRinging]));
  EXPECT_EQ(W(ulResult), 21u);
  EXPECT_TRUE(Pending(kCallRequest));
  ASSERT_EQ(Sent(BowlineL3MsgType_Response).size(), 1u);
  EXPECT_EQ(L3MsgAs<L3Response>(Sent(BowlineL3MsgType_Response)[0]).result, 1);

  // Answered, but the set-up cannot be built: both exchanges are cancelled.
  prepare();
  // Result 0 with first_status set leads to a set-up attempt; here the builder fails.
  call->first_status = 1;
  api.setup_posts = false;
  Confirm(kCallRequest, 0);
  EXPECT_EQ(api.setup_requests, 1u);
  const auto cancels = Sent(BowlineL3MsgType_Req_Cancel_Call);
  // Both exchanges are cancelled, the indication first, and the call request's cancel carries
  // reason 39.
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].w[1], kIndication);
  EXPECT_EQ(cancels[1].w[1], kCallRequest);
  EXPECT_EQ(Byte(cancels[1], l3msg::kCancelReason), 39);
  EXPECT_EQ(data->call.in_use, 0);

  // Answered and set up: the call waits in hang time.
  prepare();
  call->first_status = 1;
  api.setup_posts = true;
  Confirm(kCallRequest, 0);
  // A successful set-up leaves the call in hang time, with nothing cancelled.
  EXPECT_EQ(data->call.eCallState, CallState_HangTime);
  EXPECT_FALSE(Pending(kCallRequest));
  EXPECT_TRUE(Sent(BowlineL3MsgType_Req_Cancel_Call).empty());
}

// A set-up confirm of 0 starts simplex talking, clears both remembered handles and marks a voice
// call present. A -2 with reason 33 reports 12, cancels both exchanges with reasons 39 then 20,
// and frees the call.
TEST_F(CallConfirmFixture, IndividualCallSetupConfirms) {
  constexpr std::uint32_t kIndication = 0x940, kCallRequest = 0x941;
  call->indication_handle = kIndication;
  call->call_request_handle = kCallRequest;
  Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_P2PCallSetup, kRequest);
  Confirm(kRequest, 0);
  EXPECT_EQ(W(ulResult), 1u);
  EXPECT_EQ(data->call.eCallState, CallState_Talking_Simplex);
  EXPECT_EQ(data->call.indication_handle, 0u);
  EXPECT_EQ(data->call.call_request_handle, 0u);
  EXPECT_EQ(W(ulVoiceCall_Present), 1u);
  EXPECT_FALSE(Pending(kRequest));

  NewCall();
  call->indication_handle = kIndication;
  call->call_request_handle = kCallRequest;
  Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_P2PCallSetup, kRequest);
  Confirm(kRequest, -2, 33);
  EXPECT_EQ(W(ulResult), 12u);
  const auto cancels = Sent(BowlineL3MsgType_Req_Cancel_Call);
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(Byte(cancels[0], l3msg::kCancelReason), 39);
  EXPECT_EQ(Byte(cancels[1], l3msg::kCancelReason), 20);
  EXPECT_EQ(data->call.in_use, 0);
  EXPECT_EQ(W(ulVoiceCall_Present), 0u);
}

// ---- Dynamic group assignment ----

using GroupList = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

// Works on one registered mobile whose group table each test fills before starting a DGNA request.
struct DgnaFixture : ConfirmFixture {
  ApiMobileRecord* mobile = nullptr;
  DgnaFixture() { mobile = Registered(kMobile); }
  // Builds the stored DGNA request: type, handle, dispatcher and mobile addresses, the group,
  // assign code and flags. It also records the front and layer-3 handles, adds a pending entry
  // valued with the front handle and starts the mobile's DGNA timer.
  void Start(std::uint8_t assign, std::uint32_t group, std::uint8_t flags) {
    BowlineL3Msg& m = data->dgna_message;
    std::memset(&m, 0, sizeof m);
    m.w[0] = BowlineL3MsgType_Req_DGNA;
    m.w[1] = kRequest;
    auto* b = reinterpret_cast<std::uint8_t*>(m.w);
    const DmrAddress target = Addr(DmrAddressKind_Mobile, kMobile);
    std::memcpy(b + l3msg::kDgnaFirst, &data->dispatcher, sizeof(DmrAddress));
    std::memcpy(b + l3msg::kDgnaSecond, &target, sizeof target);
    GroupEntry g{};
    g.address = Addr(DmrAddressKind_Group, group);
    std::memcpy(b + l3msg::kDgnaGroup, &g, sizeof g);
    b[l3msg::kDgnaAssign] = assign;
    b[l3msg::kDgnaFlags] = flags;
    data->dgna_front_handle = kFrontHandle;
    data->dgna_l3_handle = kRequest;
    Raw_Pending_Add(data->pending, kRequest, ApiPendingKind_Dgna, kFrontHandle);
    api.Raw_Timer_Start(mobile->timers[Timer_API_Ms_DGNAReq], Timer_API_Ms_DGNAReq, 300, ApiTimerClass_Mobile, mobile);
  }
  // Fills the table from slot 0 and zeroes the rest, so the table ends at the first zero id.
  void Groups(std::vector<std::pair<std::uint32_t, std::uint8_t>> list) {
    std::memset(mobile->data.groups, 0, sizeof mobile->data.groups);
    std::memset(mobile->data.group_flags, 0, sizeof mobile->data.group_flags);
    for (std::size_t k = 0; k < list.size(); ++k) {
      mobile->data.groups[k] = list[k].first;
      mobile->data.group_flags[k] = list[k].second;
    }
  }
  // Reads every slot and trims trailing zero ids, so comparisons list only used entries.
  GroupList Entries() const {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
    for (std::size_t k = 0; k < kMobileGroups; ++k) out.emplace_back(mobile->data.groups[k], mobile->data.group_flags[k]);
    while (!out.empty() && out.back().first == 0) out.pop_back();
    return out;
  }
  // A DGNA exchange is over when the front handle is cleared, the entry is gone and the timer has
  // stopped.
  bool Finished() {
    return data->dgna_front_handle == 0 && !Pending(kRequest) &&
           !api.Timers().Running(mobile->timers[Timer_API_Ms_DGNAReq]);
  }
};

TEST_F(DgnaFixture, AssignmentAndDeassignmentOfOneGroup) {
  // Assigning group 20 appends it with flags 6 and makes it the selected group, so group 10 loses
  // its selected flag.
  Groups({{10, 1 | kGroupFlagSelected}, {11, 2}});
  Start(1, 20, 1);
  Confirm(kRequest, 0);
  EXPECT_EQ(Entries(), (GroupList{{10, 1}, {11, 2}, {20, 6}}));
  EXPECT_EQ(W(ulResult), 1u);
  EXPECT_EQ(W(ulMobile_SelectedGroup), 20u);
  EXPECT_TRUE(Finished());

  // The second of three DGNA groups goes; the others close up with their flags.
  Groups({{21, 2}, {22, 2 | kGroupFlagSelected}, {23, 2}});
  // Deassigning 22 removes it and shifts 23 up, and the selected flag passes to 21.
  Start(2, 22, 1);
  Confirm(kRequest, 0);
  EXPECT_EQ(Entries(), (GroupList{{21, 2 | kGroupFlagSelected}, {23, 2}}));
  EXPECT_TRUE(Finished());

  // Refused by the mobile: the groups stay, the reason gives the result.
  Groups({{21, 2}});
  Start(2, 21, 1);
  // A -2 with reason 32 reports 8 and leaves the table unchanged.
  Confirm(kRequest, -2, 32);
  EXPECT_EQ(W(ulResult_Present), ResultKind_Dgna);
  EXPECT_EQ(W(ulResult), 8u);
  EXPECT_EQ(Entries(), (GroupList{{21, 2}}));
  EXPECT_TRUE(Finished());
}

// Deassign code 2 with group 0 removes every DGNA group. The first confirm only sends a second
// step under the same handle, with flags 2 and a 160-bit length, and keeps the entry, front handle
// and timer. The second confirm removes the flag-2 groups and closes the gaps, keeping the
// selected flag on 10.
TEST_F(DgnaFixture, DeassigningEveryGroupSendsASecondStepUnderTheSameHandle) {
  Groups({{10, 1 | kGroupFlagSelected}, {30, 2}, {11, 1}, {31, 2}});
  Start(2, 0, 1);
  Confirm(kRequest, 0);
  const auto steps = Sent(BowlineL3MsgType_Req_DGNA);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].w[1], kRequest);
  EXPECT_EQ(Byte(steps[0], l3msg::kDgnaFlags), 2);
  std::uint16_t bits = 0;
  std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(steps[0].w) + l3msg::kDgnaBits, 2);
  EXPECT_EQ(bits, 80u + 80u) << "the header and one appended block: flag, no group and padding";
  EXPECT_EQ(W(ulResult_Present), 0u);
  EXPECT_TRUE(Pending(kRequest));
  EXPECT_EQ(data->dgna_front_handle, kFrontHandle);
  EXPECT_TRUE(api.Timers().Running(mobile->timers[Timer_API_Ms_DGNAReq]));

  Confirm(kRequest, 0);  // the second step closes the gaps
  EXPECT_EQ(Entries(), (GroupList{{10, 1 | kGroupFlagSelected}, {11, 1}}));
  EXPECT_EQ(W(ulResult), 1u);
  EXPECT_TRUE(Finished());
}

}  // namespace
}  // namespace bowline
