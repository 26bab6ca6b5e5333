#include "stacks/halyard/layer3/pending_calls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halyard::l3 {
namespace {

// The layer-3 object as the set-up machine sees it: every request recorded.
class RecordedActions : public PendingCallActions {
 public:
  struct Release {
    bool to_caller;
    std::uint8_t timeslot, send_option, cause;
    bool operator==(const Release&) const = default;
  };
  std::uint32_t SendReleaseToCaller(const StructPendingCall&, std::uint8_t cause) override {
    releases.push_back({true, 255, 0, cause});
    return ++number;
  }
  std::uint32_t SendReleaseToCalled(const StructPendingCall&, std::uint8_t ts, std::uint8_t option,
                                    std::uint8_t cause) override {
    releases.push_back({false, ts, option, cause});
    return ++number;
  }
  bool ChannelIdle(std::uint8_t channel) override { return !busy[channel]; }
  void TraceChannel(std::uint8_t) override {}
  bool Raw_Call_Pending_StartP2P(StructPendingCall& call) override {
    steps.push_back("StartP2P");
    if (start_ok) call.eOperation = PendingCall_Setup;
    return start_ok;
  }
  bool Raw_Call_Pending_Connect(StructPendingCall&) override {
    steps.push_back("Connect");
    return true;
  }
  bool Raw_Call_Pending_Alert(StructPendingCall&) override {
    steps.push_back("Alert");
    return true;
  }
  bool Raw_Call_SetSpeaking(std::uint8_t channel, StructPendingCall&) override {
    steps.push_back("SetSpeaking " + std::to_string(channel));
    return true;
  }
  void Raw_Call_FreePending(StructPendingCall& call, std::uint8_t outcome) override {
    freed.push_back(outcome);
    call = StructPendingCall{};
  }
  void CallerUserRequestResult(const StructPendingCall&, std::uint8_t ucResult) override {
    user_results.push_back(ucResult);
  }
  void Checkpoint(const char*) override {}
  void Assertion(const char* text) override { steps.push_back(text); }

  bool busy[4] = {};
  bool start_ok = true;
  std::uint32_t number = 1000;
  std::vector<Release> releases;
  std::vector<std::string> steps;
  std::vector<int> freed;
  std::vector<int> user_results;
};

using Release = RecordedActions::Release;

class PendingCalls : public ::testing::Test {
 protected:
  PendingCalls() : records_(std::make_unique<std::array<StructPendingCall, 4>>()) {
    PendingCallContext cx{[this] { return now_; }, true, 3, &log_};
    log_.observer = [this](const char* t) { texts_.emplace_back(t); };
    calls_ = std::make_unique<CPendingCalls>(*records_, actions_, cx);
  }
  StructPendingCall& Call(std::uint8_t state) {
    StructPendingCall& c = (*records_)[1];
    c = StructPendingCall{};
    c.eOperation = state;
    c.Deadline_s = now_ + 3;
    c.CallIdentifier = 77;
    c.CallingParty.Address.Ssi = 0x100;
    c.CalledParty.Address.Ssi = 0x200;
    c.ucCall[0] = c.ucCall[1] = 255;
    return c;
  }
  void Confirm(std::uint32_t number, std::uint8_t result, std::uint8_t timeslot = 0) {
    DeliveryConfirm c{number, timeslot, 0, 1, result};
    calls_->OnDeliveryConfirm(c);
  }
  bool Logged(const std::string& t) const { return std::find(texts_.begin(), texts_.end(), t) != texts_.end(); }

  std::int64_t now_ = 1'900'000'000;
  RecordedActions actions_;
  L3Log log_;
  std::vector<std::string> texts_;
  std::unique_ptr<std::array<StructPendingCall, 4>> records_;
  std::unique_ptr<CPendingCalls> calls_;
};

TEST_F(PendingCalls, DeliveredSetupNarrowsToItsTimeslot) {
  StructPendingCall& c = Call(PendingCall_Setup);
  c.DestinationTimeslots = 0x07;
  c.CalledMessageNumbers[0] = 11;
  c.CalledMessageNumbers[1] = 12;
  c.CalledMessageNumbers[2] = 13;
  Confirm(11, 2);  // failed, others still outstanding
  EXPECT_EQ(c.eOperation, PendingCall_Setup);
  EXPECT_EQ(c.CalledMessageNumbers[0], 0u);
  EXPECT_TRUE(Logged("D-SETUP failed... waiting for others"));
  now_ += 1;
  Confirm(13, 0, 2);
  EXPECT_EQ(c.DestinationTimeslots, 0x04);
  EXPECT_EQ(c.CalledMessageNumbers[1], 0u);
  EXPECT_EQ(c.Deadline_s, now_ + 3);
  EXPECT_EQ(c.ProgressFlags, kCalledReached);
  // A late failure for another timeslot no longer matches.
  EXPECT_FALSE(calls_->OnDeliveryConfirm({12, 1, 0, 1, 2}));
  EXPECT_TRUE(actions_.releases.empty());
  // The caller's D-CALL PROCEEDING delivered: both reached, direct set-up.
  c.CallerMessageNumber = 21;
  Confirm(21, 1);
  EXPECT_EQ(c.eOperation, PendingCall_Connecting);
  EXPECT_EQ(c.Deadline_s, now_ + 7);
  // Any confirm in state 6 changes nothing.
  const StructPendingCall before = c;
  c.CallerMessageNumber = 22;
  Confirm(22, 3);
  EXPECT_EQ(c.eOperation, PendingCall_Connecting);
  EXPECT_EQ(c.Deadline_s, before.Deadline_s);
  EXPECT_TRUE(actions_.releases.empty());
}

TEST_F(PendingCalls, ConfirmPositionTellsTheLastOutstandingSetup) {
  struct Case {
    std::uint32_t numbers[4];
    bool released;
  };
  const Case cases[] = {{{0, 0, 55, 0}, true}, {{7, 0, 55, 0}, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.released);
    actions_.releases.clear();
    StructPendingCall& c = Call(PendingCall_Setup);
    c.DestinationTimeslots = 0x05;
    std::copy(std::begin(k.numbers), std::end(k.numbers), c.CalledMessageNumbers);
    Confirm(55, 2);
    if (k.released) {
      EXPECT_TRUE(Logged("D-SETUP failed, break here with DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE"));
      // Cause 3 to both: the caller and each addressed timeslot, unacknowledged to a mobile.
      EXPECT_EQ(actions_.releases,
                (std::vector<Release>{{true, 255, 0, 3}, {false, 0, 0, 3}, {false, 2, 0, 3}}));
      EXPECT_EQ(c.eOperation, PendingCall_None);
    } else {
      EXPECT_TRUE(actions_.releases.empty());
      EXPECT_EQ(c.CalledMessageNumbers[2], 0u);
      EXPECT_EQ(c.CalledMessageNumbers[0], 7u);
    }
  }
}

TEST_F(PendingCalls, ChannelWaitContinuesOnceBothChannelsAreIdle) {
  for (const std::uint8_t state : {PendingCall_P2PWaitsForChannels, PendingCall_GroupWaitsForChannels}) {
    SCOPED_TRACE(state);
    actions_.steps.clear();
    actions_.freed.clear();
    StructPendingCall& c = Call(state);
    c.ucCall[0] = 1;
    c.ucCall[1] = 2;
    c.CalledMessageNumbers[0] = 31;
    c.CalledMessageNumbers[1] = 32;
    actions_.busy[2] = true;
    Confirm(31, 0);  // channel 1 released, channel 2 still busy
    EXPECT_TRUE(Logged("Not all channel are free, waiting..."));
    EXPECT_TRUE(actions_.steps.empty());
    actions_.busy[2] = false;
    Confirm(32, 0);  // reported as the only outstanding one
    if (state == PendingCall_P2PWaitsForChannels) {
      EXPECT_EQ(actions_.steps, (std::vector<std::string>{"StartP2P"}));
      EXPECT_EQ(c.eOperation, PendingCall_Setup);
    } else {
      EXPECT_EQ(actions_.steps, (std::vector<std::string>{"SetSpeaking 1"}));
      EXPECT_EQ(actions_.freed, (std::vector<int>{0}));
    }
  }
}

TEST_F(PendingCalls, ChannelStillBusyAfterItsReleaseEndsTheSetup) {
  StructPendingCall& c = Call(PendingCall_GroupWaitsForChannels);
  c.ucCall[0] = 3;
  c.CalledMessageNumbers[0] = 41;
  actions_.busy[3] = true;
  Confirm(41, 0);
  EXPECT_TRUE(Logged("Channel 0 not free"));
  EXPECT_EQ(actions_.releases, (std::vector<Release>{{true, 255, 0, 12}}));
  EXPECT_EQ(actions_.freed, (std::vector<int>{3}));
}

TEST_F(PendingCalls, DeadlinesExpireOneSecondAfterTheirSecond) {
  struct Case {
    std::uint8_t state;
    std::vector<Release> releases;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {PendingCall_Connecting, {{true, 255, 0, 3}, {false, 1, 3, 0}}, {}},
      {PendingCall_Setup, {{true, 255, 0, 3}, {false, 1, 3, 0}}, {}},
      {PendingCall_Reserved, {{true, 255, 0, 12}, {false, 1, 3, 12}}, {}},
      {PendingCall_GroupWaitsForChannels, {}, {"SetSpeaking 255"}},  // activated by the time-out
      {9, {{true, 255, 0, 5}, {false, 1, 3, 5}}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.state));
    actions_.releases.clear();
    actions_.steps.clear();
    StructPendingCall& c = Call(k.state);
    c.DestinationTimeslots = 0x82;  // a group on timeslot 1: send option 3
    calls_->TimeOut(c.Deadline_s);
    EXPECT_EQ(c.eOperation, k.state);
    calls_->TimeOut(c.Deadline_s + 1);
    EXPECT_EQ(c.eOperation, PendingCall_None);
    EXPECT_EQ(actions_.releases, k.releases);
    EXPECT_EQ(actions_.steps, k.steps);
  }
}

TEST_F(PendingCalls, ReleaseCauseDecidesTheFrontEndsAnswer) {
  struct Case {
    std::uint8_t cause;
    int user_result;
    int outcome;
  };
  for (const Case k : {Case{11, 4, 1}, Case{7, 4, 1}, Case{3, 1, 3}}) {
    SCOPED_TRACE(static_cast<int>(k.cause));
    actions_.user_results.clear();
    actions_.freed.clear();
    StructPendingCall& c = Call(PendingCall_Connecting);
    std::uint32_t caller = 0, called = 0;
    c.DestinationTimeslots = 0x03;
    calls_->Raw_Call_Pending_Release(c, k.cause, 0, &caller, &called);
    EXPECT_EQ(actions_.user_results, (std::vector<int>{k.user_result}));
    EXPECT_EQ(actions_.freed, (std::vector<int>{k.outcome}));
    EXPECT_EQ(caller, actions_.number - 2);
    EXPECT_EQ(called, actions_.number);  // the last D-RELEASE to the called party
  }
}

TEST_F(PendingCalls, InternalPartiesGetNoRelease) {
  StructPendingCall& c = Call(PendingCall_Setup);
  c.CallingParty.Address.eAddressType = TetraAddress_Internal;
  c.CalledParty.Address.eAddressType = TetraAddress_Internal | 0x40;
  c.DestinationTimeslots = 0x0F;
  calls_->Raw_Call_Pending_Release(c, 5, 5, nullptr, nullptr);
  EXPECT_TRUE(actions_.releases.empty());
  EXPECT_EQ(actions_.freed, (std::vector<int>{3}));
}

TEST_F(PendingCalls, CallerReachedOutsideTheCellEmulatesTheCalledParty) {
  for (const std::uint32_t hook : {0u, 1u}) {
    SCOPED_TRACE(hook);
    actions_.steps.clear();
    StructPendingCall& c = Call(PendingCall_Setup);
    c.CallOption = CallOptions_P2P_NoTerminatorInCell;
    c.HookMethod = hook;
    c.ProgressFlags = kCalledReached;
    c.CallerMessageNumber = 61;
    Confirm(61, 0);
    EXPECT_EQ(actions_.steps, (std::vector<std::string>{hook == 0 ? "Connect" : "Alert"}));
  }
  // Hook signalling without alert yet: alerting for the set-up time-out (5 s at index 3).
  StructPendingCall& c = Call(PendingCall_Setup);
  c.HookMethod = 1;
  c.ProgressFlags = kCallerReached;
  c.CalledMessageNumbers[0] = 62;
  Confirm(62, 0);
  EXPECT_EQ(c.eOperation, PendingCall_Alerting);
  EXPECT_EQ(c.Deadline_s, now_ + 5);
  // The caller's D-ALERT delivered: waiting for the connect.
  c.CallerMessageNumber = 63;
  Confirm(63, 0);
  EXPECT_EQ(c.eOperation, PendingCall_Connecting);
  EXPECT_EQ(c.ProgressFlags & kCallerAlertDelivered, kCallerAlertDelivered);
}

}  // namespace
}  // namespace halyard::l3
