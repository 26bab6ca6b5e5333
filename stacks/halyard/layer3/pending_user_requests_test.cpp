#include "stacks/halyard/layer3/pending_user_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace halyard::l3 {
namespace {

class QuietTable : public MsTableEvents {
 public:
  void Replaced(std::uint32_t) override {}
  void Removing(const StructMsInstance&) override {}
};

using Result = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // kind, handle, ulResult

// The table over a small cell with the clock in the test's hand.
class UserRequests : public ::testing::Test {
 protected:
  UserRequests()
      : mobiles_(std::make_unique<MsInstanceTable>()),
        requests_(std::make_unique<PendingUserRequestTable>()),
        table_(*mobiles_, events_, [this] { return now_; }) {
    table_.CellMcc = 262;
    table_.CellMnc = 7;
    log_.observer = [this](const char* t) { texts_.emplace_back(t); };
    UserRequestContext cx{table_,
                          [this](std::uint32_t k, std::uint32_t h, std::uint32_t r) { results_.emplace_back(k, h, r); },
                          [this](StructPendingUserRequest&) { return call_verdict_; },
                          [this](StructPendingUserRequest&) { return 1; },
                          [this] { return now_; },
                          [this] { ++checkpoints_; },
                          &log_};
    pending_ = std::make_unique<CPendingUserRequests>(*requests_, std::move(cx));
  }

  StructMsInstance* Mobile(std::uint32_t ssi) { return table_.Raw_Instance_Get(ssi, 262, 7, true); }
  bool Logged(const std::string& t) const { return std::find(texts_.begin(), texts_.end(), t) != texts_.end(); }

  std::int64_t now_ = 1'800'000'000;
  int call_verdict_ = 0;
  int checkpoints_ = 0;
  std::vector<Result> results_;
  std::vector<std::string> texts_;
  QuietTable events_;
  std::unique_ptr<MsInstanceTable> mobiles_;
  std::unique_ptr<PendingUserRequestTable> requests_;
  CMsTable table_;
  L3Log log_;
  std::unique_ptr<CPendingUserRequests> pending_;
};

TEST_F(UserRequests, PageEndsWithItsFirstConfirm) {
  StructMsInstance* ms = Mobile(0x1234);
  StructPendingUserRequest* r = pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Page, 77, ms);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Deadline_s, now_ + 3);
  EXPECT_EQ(ms->PendingUserAction, 1);
  EXPECT_EQ(ms->PendingRequestId, 77u);
  ms->PendingActionHandle = 501;  // the D-MM STATUS the request waits for
  pending_->OnInstanceConfirm(*ms, 500, true, 0x10);  // another message
  EXPECT_TRUE(results_.empty());
  pending_->OnInstanceConfirm(*ms, 501, true, 0x20);
  EXPECT_EQ(results_, (std::vector<Result>{{2, 77, UserResult_Success}}));
  EXPECT_EQ(ms->PendingUserAction, 0);
  EXPECT_EQ(ms->PendingRequestId, 0u);
  EXPECT_EQ(ms->PendingActionHandle, 0u);
  EXPECT_EQ((*requests_)[0].InUse, 0);
  EXPECT_TRUE(Logged("ucResult: Request send"));
}

TEST_F(UserRequests, FailedDeliveryAndMobileAnswersGiveTheirResults) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint8_t input;
    std::uint32_t result;
  };
  const Case cases[] = {
      {"confirm result 2", UserRequest_Sds, ucResult_RequestSendFailed, UserResult_Failed},
      {"assignment refused", UserRequest_Dgna, ucResult_L3ResultPduReject, UserResult_Rejected},
      {"assignment confirmed", UserRequest_Dgna, ucResult_L3ResultPduOk, UserResult_Success},
      {"called party connected", UserRequest_VoiceCall, ucResult_L3ResultPduOk, UserResult_Success},
      {"unknown input", UserRequest_Page, 9, UserResult_Failed},
  };
  std::uint32_t handle = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    StructMsInstance* ms = Mobile(0x2000 + handle);
    StructPendingUserRequest* r = pending_->Raw_SL3_NewPendingUserRequest(c.kind, ++handle, ms);
    ASSERT_NE(r, nullptr);
    pending_->Raw_SL3_SetPendingUserRequestResult(*r, c.input, 0);
    EXPECT_EQ(results_, (std::vector<Result>{{c.kind, handle, c.result}}));
    EXPECT_EQ(ms->PendingUserAction, 0);
  }
}

TEST_F(UserRequests, CommandRegistrationWaitsForTheAcceptsDelivery) {
  StructMsInstance* ms = Mobile(0x55);
  StructPendingUserRequest* r = pending_->Raw_SL3_NewPendingUserRequest(UserRequest_CommandRegistration, 9, ms);
  ms->PendingActionHandle = 100;  // D-LOCATION UPDATE COMMAND
  pending_->OnInstanceConfirm(*ms, 100, true, 1);
  EXPECT_EQ(r->Step, 1);
  EXPECT_TRUE(results_.empty());
  // The mobile registers: the accept (message 140) is now awaited.
  ms->LastRequestType = 4;
  ms->LastRequestHandle = 140;
  pending_->Raw_SL3_InstanceUserRequestResult(ms, UserRequest_Page, ucResult_L3ResultPduOk);  // other kind
  EXPECT_EQ(r->Step, 1);
  pending_->Raw_SL3_InstanceUserRequestResult(ms, UserRequest_CommandRegistration, ucResult_L3ResultPduOk);
  EXPECT_EQ(r->Step, 2);
  EXPECT_EQ(ms->PendingActionHandle, 140u);
  pending_->OnInstanceConfirm(*ms, 140, true, 1);
  EXPECT_EQ(results_, (std::vector<Result>{{1, 9, UserResult_Success}}));
}

TEST_F(UserRequests, CommandRegistrationWithoutRegistrationTimesOut) {
  StructMsInstance* ms = Mobile(0x56);
  pending_->Raw_SL3_NewPendingUserRequest(UserRequest_CommandRegistration, 5, ms);
  ms->PendingActionHandle = 100;
  pending_->OnInstanceConfirm(*ms, 100, true, 1);
  pending_->TimeOut(now_ + 3);  // equal to the deadline: not yet
  EXPECT_TRUE(results_.empty());
  pending_->TimeOut(now_ + 4);
  EXPECT_EQ(results_, (std::vector<Result>{{1, 5, UserResult_Failed}}));
  EXPECT_TRUE(Logged("ucResult: Time-Out"));
  // A registration reported after the end finds nothing.
  pending_->Raw_SL3_InstanceUserRequestResult(ms, UserRequest_CommandRegistration, ucResult_L3ResultPduOk);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(UserRequests, NewerRequestOfTheSameMobileEndsTheOlderFirst) {
  StructMsInstance* ms = Mobile(0x77);
  StructPendingUserRequest* first = pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Sds, 1, ms);
  StructPendingUserRequest* second = pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Sds, 2, ms);
  EXPECT_EQ(first, second);  // the same record, taken over
  EXPECT_EQ(results_, (std::vector<Result>{{3, 1, UserResult_Failed}}));
  EXPECT_EQ(checkpoints_, 1);
  EXPECT_EQ(second->RequestHandle, 2u);
  EXPECT_EQ(ms->PendingUserAction, 1);
  EXPECT_EQ(ms->PendingRequestId, 2u);
}

TEST_F(UserRequests, FourMobilesFillTheTable) {
  for (std::uint32_t k = 0; k < 4; ++k) ASSERT_NE(pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Page, k + 1, Mobile(100 + k)), nullptr);
  EXPECT_EQ(pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Page, 9, Mobile(200)), nullptr);
  EXPECT_TRUE(Logged("Raw_SL3_NewPendingUserRequest(): No space anymore!"));
  EXPECT_EQ(pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Page, 9, nullptr), nullptr);
  EXPECT_TRUE(results_.empty());
}

TEST_F(UserRequests, VoiceCallFollowsItsContinuation) {
  StructMsInstance* ms = Mobile(0x88);
  StructPendingUserRequest* r = pending_->Raw_SL3_NewPendingUserRequest(UserRequest_VoiceCall, 3, ms);
  call_verdict_ = 0;
  pending_->Raw_SL3_SetPendingUserRequestResult(*r, ucResult_RequestSend, 0);
  EXPECT_EQ(r->InUse, 1);
  call_verdict_ = -1;
  pending_->Raw_SL3_SetPendingUserRequestResult(*r, ucResult_RequestSend, 0);
  EXPECT_EQ(results_, (std::vector<Result>{{5, 3, UserResult_Failed}}));
  // A DTMF request's continuation answers success.
  r = pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Dtmf, 4, ms);
  pending_->Raw_SL3_SetPendingUserRequestResult(*r, ucResult_RequestSend, 0);
  EXPECT_EQ(results_.back(), (Result{7, 4, UserResult_Success}));
}

TEST_F(UserRequests, GoneRequestsAndGoneMobiles) {
  StructMsInstance* ms = Mobile(0x99);
  pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Page, 6, ms);
  ms->PendingActionHandle = 300;
  // The request vanished (the layer-3 record was reset): the confirm clears
  // the instance's pending fields.
  (*requests_)[0] = {};
  pending_->OnInstanceConfirm(*ms, 300, true, 1);
  EXPECT_TRUE(Logged("Confirm for pending user action, but action not found!"));
  EXPECT_EQ(ms->PendingUserAction, 0);
  EXPECT_TRUE(results_.empty());
  // A removed mobile's request fails; the result still reaches the front end.
  StructPendingUserRequest* r = pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Sds, 7, ms);
  pending_->OnInstanceRemoved(*ms);
  EXPECT_EQ(results_, (std::vector<Result>{{3, 7, UserResult_Failed}}));
  EXPECT_EQ(r->InUse, 0);
  // A final result for a mobile no longer in the table.
  pending_->Raw_SL3_NewPendingUserRequest(UserRequest_Sds, 8, ms);
  table_.Raw_Instance_Remove(*ms);
  pending_->TimeOut(now_ + 10);
  EXPECT_EQ(results_.back(), (Result{3, 8, UserResult_Failed}));
  EXPECT_TRUE(Logged("No instance to user action!"));
}

}  // namespace
}  // namespace halyard::l3
