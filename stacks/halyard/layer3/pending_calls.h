// Call set-ups that wait for their parties: the four StructPendingCall
// records as state machines moved by the delivery confirms of their
// downlink messages, by the parties' answers and by their step deadlines
// (whole seconds on the injectable clock), and the abandonment of a set-up
// with D-RELEASE to its parties. What a step sends, and the steps of an
// individual call it starts, belong to the layer-3 object
// (PendingCallActions). Stack thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "stacks/halyard/layer3/call_records.h"
#include "stacks/halyard/layer3/l3_log.h"
#include "stacks/halyard/shell/records.h"

namespace halyard::l3 {

using halyard::StructBsTetraMsg;

// States of eOperation.
enum PendingCallState : std::uint8_t {
  PendingCall_GroupWaitsForChannels = 1,  // pre-empted calls being released, then activation
  PendingCall_P2PWaitsForChannels = 2,    // the same for an individual call, then its start
  PendingCall_Reserved = 3,
  PendingCall_Setup = 4,     // D-CALL PROCEEDING and D-SETUP outstanding
  PendingCall_Alerting = 5,  // waiting for the called party's connect after its alert
  PendingCall_Connecting = 6,
};

// Progress flags.
inline constexpr std::uint32_t kCallerReached = 0x01;
inline constexpr std::uint32_t kCalledReached = 0x02;
inline constexpr std::uint32_t kConnected = 0x04;
inline constexpr std::uint32_t kAlerted = 0x08;
inline constexpr std::uint32_t kCallerAlertDelivered = 0x10;
inline constexpr std::uint32_t kSendBasicService = 0x80000000;

// Disconnect causes (EN 300 392-2 14.8.17).
enum DisconnectCause : std::uint8_t {
  DISCONNECT_CAUSE_NOT_DEFINED = 0,
  DISCONNECT_CAUSE_USER_REQUESTED = 1,
  DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE = 3,
  DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE = 5,
  DISCONNECT_CAUSE_INCOMPATIBLE_TRAFFIC_CASE = 7,
  DISCONNECT_CAUSE_CALL_REJECTED_BY_CALLED_PARTY = 11,
  DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY = 12,
  DISCONNECT_CAUSE_SWMI_REQUESTED_DISCONNECTION = 14,
};

// Position of a confirm that matched the caller's message number.
inline constexpr std::uint8_t kCallerPosition = 255;
inline constexpr std::uint8_t kOnlyOutstanding = 0x80;

// A delivery confirm of the upper MAC (StructBsTetraMsg type 5).
struct DeliveryConfirm {
  std::uint32_t number;
  std::uint8_t timeslot;
  std::uint8_t send_option;
  std::uint32_t frame_mask;
  std::uint8_t result;  // 0 and 1 delivered
  bool Delivered() const { return result <= 1; }
};

// Reads a type-5 message.
DeliveryConfirm ReadDeliveryConfirm(const StructBsTetraMsg& message);

// What the set-up machine asks of the layer-3 object.
class PendingCallActions {
 public:
  virtual ~PendingCallActions() = default;
  // D-RELEASE (the record's call identifier, `cause`) to the caller on its
  // received header, send option 0; its message number, 0 when not sent.
  virtual std::uint32_t SendReleaseToCaller(const StructPendingCall& call, std::uint8_t cause) = 0;
  // D-RELEASE to the called party on `timeslot` with `send_option`.
  virtual std::uint32_t SendReleaseToCalled(const StructPendingCall& call, std::uint8_t timeslot,
                                            std::uint8_t send_option, std::uint8_t cause) = 0;
  virtual bool ChannelIdle(std::uint8_t channel) = 0;
  virtual void TraceChannel(std::uint8_t channel) = 0;
  // The steps of an individual call and the activation of a group call.
  virtual bool Raw_Call_Pending_StartP2P(StructPendingCall& call) = 0;
  virtual bool Raw_Call_Pending_Connect(StructPendingCall& call) = 0;
  virtual bool Raw_Call_Pending_Alert(StructPendingCall& call) = 0;
  virtual bool Raw_Call_SetSpeaking(std::uint8_t channel, StructPendingCall& call) = 0;
  // Frees the record; `outcome` 0 success, 1 rejected, 3 failed for the
  // front-end request the record carries.
  virtual void Raw_Call_FreePending(StructPendingCall& call, std::uint8_t outcome) = 0;
  // The caller's pending voice-call request (kind 5) gets `ucResult`.
  virtual void CallerUserRequestResult(const StructPendingCall& call, std::uint8_t ucResult) = 0;
  virtual void Checkpoint(const char* function) = 0;
  // A failed consistency check: trace the text and save the token file.
  virtual void Assertion(const char* text) = 0;
};

struct PendingCallContext {
  std::function<std::int64_t()> now_s;
  bool simplified = false;                       // the simplified configuration is in use
  std::uint32_t voice_call_setup_timeout = 255;  // its ulVoiceCallTimeOutSetupPhase
  const L3Log* log = nullptr;
};

class CPendingCalls {
 public:
  CPendingCalls(std::array<StructPendingCall, 4>& records, PendingCallActions& actions, PendingCallContext context)
      : records_(records), actions_(actions), cx_(std::move(context)) {}

  PendingCallContext& Context() { return cx_; }

  void Raw_Call_Pending_TimeOut(StructPendingCall& call);
  void Raw_Call_Pending_DlMsgConfirm(const DeliveryConfirm& confirm, std::uint8_t position, StructPendingCall& call);
  void Raw_Call_Pending_Release(StructPendingCall& call, std::uint8_t cause_caller, std::uint8_t cause_called,
                                std::uint32_t* caller_number, std::uint32_t* called_number);

  // The confirm's search among the active records: the first whose
  // caller message number or one of whose message numbers it is; true when
  // one took it.
  bool OnDeliveryConfirm(const DeliveryConfirm& confirm);
  // The timer pass: every active record whose step deadline is earlier
  // than `now_s`.
  void TimeOut(std::int64_t now_s);

  std::uint32_t SetupTimeOut_s() const;

 private:
  void ChannelWaitDone(StructPendingCall& call);
  bool ChannelBusy(std::uint8_t channel);
  void ConfirmChannelWait(const DeliveryConfirm& confirm, std::uint8_t position, StructPendingCall& call);
  void ConfirmSetup(const DeliveryConfirm& confirm, std::uint8_t position, StructPendingCall& call);
  void ConfirmAlerting(const DeliveryConfirm& confirm, std::uint8_t position, StructPendingCall& call);
  void Text(std::uint16_t id, const char* text) const;

  std::array<StructPendingCall, 4>& records_;
  PendingCallActions& actions_;
  PendingCallContext cx_;
};

}  // namespace halyard::l3
