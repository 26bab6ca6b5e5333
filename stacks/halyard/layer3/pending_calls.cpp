#include "stacks/halyard/layer3/pending_calls.h"

#include <cstring>

#include "stacks/halyard/layer3/call_timers.h"

namespace halyard::l3 {

namespace {

enum Trace : std::uint16_t {
  kTimeOut = 0x0B60,
  kChannel0NotFree,
  kChannel1NotFree,
  kNotReachable,
  kActivated,
  kConfirm,
  kPositionOutOfRange,
  kChannelFree,
  kNotAllFree,
  kProceedingFailed,
  kEmulateAlert,
  kEmulateConnect,
  kSetupFailedLast,
  kSetupFailedOthers,
  kFlagsMissing,
  kAlertFailed,
  kWhyOriginator,
  kConfirmConnecting,
  kConfirmOther,
  kRelease,
  kReleased,
};

constexpr std::uint8_t kNoChannel = 4;  // ucCall below 4 names a channel
constexpr std::uint8_t kTimeslotBits = 0x0F;
constexpr std::uint8_t kGroupBit = 0x80;

bool Internal(const StructCallParty& p) { return (p.Address.eAddressType & TetraAddress_Mask) == TetraAddress_Internal; }

}  // namespace

DeliveryConfirm ReadDeliveryConfirm(const StructBsTetraMsg& message) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&message);
  DeliveryConfirm c{};
  std::memcpy(&c.number, b + 4, 4);
  c.timeslot = b[8];
  c.send_option = b[9];
  std::memcpy(&c.frame_mask, b + 12, 4);
  c.result = b[16];
  return c;
}

void CPendingCalls::Text(std::uint16_t id, const char* text) const {
  if (cx_.log) cx_.log->Text(id, text);
}

std::uint32_t CPendingCalls::SetupTimeOut_s() const {
  return SetupTimeOutOf(cx_.simplified, cx_.voice_call_setup_timeout);
}

bool CPendingCalls::ChannelBusy(std::uint8_t channel) {
  return channel < kNoChannel && !actions_.ChannelIdle(channel);
}

void CPendingCalls::ChannelWaitDone(StructPendingCall& call) {
  if (call.eOperation == PendingCall_P2PWaitsForChannels) {
    if (!actions_.Raw_Call_Pending_StartP2P(call)) {
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                               DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    } else if (call.eOperation == PendingCall_None) {
      actions_.Assertion("PendingCall_None != pstPending->eOperation");
    }
    return;
  }
  // A group call: activate it on the first channel, then the record is done.
  if (!actions_.Raw_Call_SetSpeaking(call.ucCall[0], call)) {
    Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                             DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    return;
  }
  if (cx_.log) cx_.log->Value(kActivated, call.ucCall[0]);
  actions_.Raw_Call_FreePending(call, 0);
}

void CPendingCalls::Raw_Call_Pending_TimeOut(StructPendingCall& call) {
  if (cx_.log) {
    cx_.log->Values(kTimeOut, call.eOperation, call.CallingParty.Address.Ssi, call.CalledParty.Address.Ssi,
                    call.CallIdentifier);
  }
  switch (call.eOperation) {
    case PendingCall_GroupWaitsForChannels:
    case PendingCall_P2PWaitsForChannels:
      actions_.Checkpoint("CBsSimpleL3::Raw_Call_Pending_TimeOut");
      for (std::uint8_t k = 0; k < 2; ++k) {
        if (!ChannelBusy(call.ucCall[k])) continue;
        Text(k == 0 ? kChannel0NotFree : kChannel1NotFree, k == 0 ? "Channel 0 not free" : "Channel 1 not free");
        actions_.TraceChannel(call.ucCall[k]);
        Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY,
                                 nullptr, nullptr);
        return;
      }
      ChannelWaitDone(call);
      return;
    case PendingCall_Reserved:
      actions_.Checkpoint("CBsSimpleL3::Raw_Call_Pending_TimeOut");
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY, nullptr,
                               nullptr);
      return;
    case PendingCall_Setup:
    case PendingCall_Alerting:
    case PendingCall_Connecting:
      Text(kNotReachable, "Break here with DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE");
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE, DISCONNECT_CAUSE_NOT_DEFINED,
                               nullptr, nullptr);
      return;
    default:
      actions_.Checkpoint("CBsSimpleL3::Raw_Call_Pending_TimeOut");
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                               DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
      return;
  }
}

void CPendingCalls::ConfirmChannelWait(const DeliveryConfirm& confirm, std::uint8_t position,
                                       StructPendingCall& call) {
  actions_.Checkpoint("CBsSimpleL3::Raw_Call_Pending_DlMsgConfirm");
  const std::uint8_t p = position & ~kOnlyOutstanding;
  if (p > 1) {
    if (cx_.log) cx_.log->Value(kPositionOutOfRange, position);
    Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                             DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    return;
  }
  (void)confirm;
  if (ChannelBusy(call.ucCall[p])) {
    Text(kChannel0NotFree, "Channel 0 not free");
    actions_.TraceChannel(call.ucCall[p]);
    Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY, nullptr,
                             nullptr);
    return;
  }
  Text(kChannelFree, "Channel is now free....");
  call.CalledMessageNumbers[p] = 0;
  if (ChannelBusy(call.ucCall[0]) || ChannelBusy(call.ucCall[1])) {
    Text(kNotAllFree, "Not all channel are free, waiting...");
    return;
  }
  ChannelWaitDone(call);
}

void CPendingCalls::ConfirmSetup(const DeliveryConfirm& confirm, std::uint8_t position, StructPendingCall& call) {
  const std::int64_t now = cx_.now_s();
  if (position == kCallerPosition) {
    if (!confirm.Delivered()) {
      Text(kProceedingFailed,
           "D-CALL PROCEEDING failed, break here with DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE");
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE,
                               DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE, nullptr, nullptr);
      return;
    }
    call.CallerMessageNumber = 0;
    call.Deadline_s = now + kStepTimeOut_s;
    call.ProgressFlags |= kCallerReached;
    if (call.CallOption == CallOptions_P2P_NoTerminatorInCell) {
      // The called party is outside the cell: its answer is emulated.
      if (call.HookMethod == 1) {
        Text(kEmulateAlert, "CallOptions_P2P_NoTerminatorInCell: Emulate U-ALERT received");
        call.ProgressFlags |= kAlerted;
      } else {
        Text(kEmulateConnect, "CallOptions_P2P_NoTerminatorInCell: Emulate U-CONNECT received");
        call.ProgressFlags |= kConnected;
      }
    }
  } else {
    const std::uint8_t p = position & ~kOnlyOutstanding;
    if (p >= 4) {
      if (cx_.log) cx_.log->Value(kPositionOutOfRange, position);
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                               DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
      return;
    }
    if (!confirm.Delivered()) {
      if ((position & kOnlyOutstanding) != 0) {
        Text(kSetupFailedLast, "D-SETUP failed, break here with DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE");
        Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE,
                                 DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE, nullptr, nullptr);
        return;
      }
      Text(kSetupFailedOthers, "D-SETUP failed... waiting for others");
      call.CalledMessageNumbers[p] = 0;
    } else {
      // The called party answered on this timeslot: the others are dropped.
      std::memset(call.CalledMessageNumbers, 0, sizeof call.CalledMessageNumbers);
      call.DestinationTimeslots = static_cast<std::uint8_t>(1u << (confirm.timeslot & 3));
      call.Deadline_s = now + kStepTimeOut_s;
      call.ProgressFlags |= kCalledReached;
    }
  }
  if ((call.ProgressFlags & (kCallerReached | kCalledReached)) != (kCallerReached | kCalledReached)) {
    if (cx_.log) cx_.log->Value(kFlagsMissing, call.ProgressFlags);
    return;
  }
  if ((call.ProgressFlags & kConnected) != 0) {
    if (!actions_.Raw_Call_Pending_Connect(call)) {
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                               DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    }
  } else if ((call.ProgressFlags & kAlerted) != 0) {
    if (!actions_.Raw_Call_Pending_Alert(call)) {
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                               DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    }
  } else if (call.HookMethod == 1) {
    call.eOperation = PendingCall_Alerting;
    call.Deadline_s = now + SetupTimeOut_s();
  } else {
    call.eOperation = PendingCall_Connecting;
    call.Deadline_s = now + kConnectWaitTimeOut_s;
  }
}

void CPendingCalls::ConfirmAlerting(const DeliveryConfirm& confirm, std::uint8_t position, StructPendingCall& call) {
  if (position != kCallerPosition) {
    Text(kWhyOriginator,
         "### Raw_Call_Pending_DlMsgConfirm(): Why orginator why not handle? Break here with "
         "DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE");
    Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE,
                             DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    return;
  }
  if (!confirm.Delivered()) {
    Text(kAlertFailed, "D-ALERT failed, break here with DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE");
    Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE,
                             DISCONNECT_CAUSE_CALLED_PARTY_NOT_REACHABLE, nullptr, nullptr);
    return;
  }
  call.CallerMessageNumber = 0;
  call.ProgressFlags |= kCallerAlertDelivered;
  if (call.CallOption == CallOptions_P2P_NoTerminatorInCell) {
    Text(kEmulateConnect, "CallOptions_P2P_NoTerminatorInCell: Emulate U-CONNECT received");
    call.ProgressFlags |= kConnected;
  }
  if ((call.ProgressFlags & kConnected) != 0) {
    if (!actions_.Raw_Call_Pending_Connect(call)) {
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                               DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
    }
    return;
  }
  call.eOperation = PendingCall_Connecting;
  call.Deadline_s = cx_.now_s() + SetupTimeOut_s();
}

void CPendingCalls::Raw_Call_Pending_DlMsgConfirm(const DeliveryConfirm& confirm, std::uint8_t position,
                                                  StructPendingCall& call) {
  if (cx_.log) cx_.log->Values(kConfirm, confirm.number, position, call.CallingParty.Address.Ssi, confirm.result);
  switch (call.eOperation) {
    case PendingCall_GroupWaitsForChannels:
    case PendingCall_P2PWaitsForChannels:
      ConfirmChannelWait(confirm, position, call);
      return;
    case PendingCall_Reserved:
      actions_.Checkpoint("CBsSimpleL3::Raw_Call_Pending_DlMsgConfirm");
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY, DISCONNECT_CAUSE_NO_IDLE_CC_ENTITY, nullptr,
                               nullptr);
      return;
    case PendingCall_Setup:
      ConfirmSetup(confirm, position, call);
      return;
    case PendingCall_Alerting:
      ConfirmAlerting(confirm, position, call);
      return;
    case PendingCall_Connecting:
      if (cx_.log) {
        cx_.log->Values(kConfirmConnecting, static_cast<std::uint32_t>(call.Deadline_s), confirm.result,
                        confirm.number);
      }
      actions_.Checkpoint("CBsSimpleL3::Raw_Call_Pending_DlMsgConfirm");
      return;
    default:
      if (cx_.log) cx_.log->Value(kConfirmOther, call.eOperation);
      actions_.Checkpoint("CBsSimpleL3::Raw_Call_Pending_DlMsgConfirm");
      Raw_Call_Pending_Release(call, DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE,
                               DISCONNECT_CAUSE_CONGESTION_IN_INFRASTRUCTURE, nullptr, nullptr);
      return;
  }
}

void CPendingCalls::Raw_Call_Pending_Release(StructPendingCall& call, std::uint8_t cause_caller,
                                             std::uint8_t cause_called, std::uint32_t* caller_number,
                                             std::uint32_t* called_number) {
  if (cx_.log) {
    cx_.log->Values(kRelease, call.CalledParty.Address.Ssi, call.SimplexDuplex, call.DestinationTimeslots,
                    static_cast<std::uint32_t>(cause_caller) << 8 | cause_called);
  }
  if (!Internal(call.CallingParty)) {
    const std::uint32_t n = actions_.SendReleaseToCaller(call, cause_caller);
    if (n != 0 && caller_number != nullptr) *caller_number = n;
  }
  if ((call.DestinationTimeslots & kTimeslotBits) != 0 && !Internal(call.CalledParty)) {
    const std::uint8_t send_option = (call.DestinationTimeslots & kGroupBit) != 0 ? 3 : 0;
    for (std::uint8_t ts = 0; ts < 4; ++ts) {
      if ((call.DestinationTimeslots >> ts & 1) == 0) continue;
      const std::uint32_t n = actions_.SendReleaseToCalled(call, ts, send_option, cause_called);
      if (n != 0 && called_number != nullptr) *called_number = n;
    }
  }
  const bool rejected = cause_caller == DISCONNECT_CAUSE_INCOMPATIBLE_TRAFFIC_CASE ||
                        cause_caller == DISCONNECT_CAUSE_CALL_REJECTED_BY_CALLED_PARTY;
  actions_.CallerUserRequestResult(call, rejected ? 4 : 1);
  if (cx_.log) cx_.log->Value(kReleased, call.CallIdentifier);
  actions_.Raw_Call_FreePending(call, rejected ? 1 : 3);
}

bool CPendingCalls::OnDeliveryConfirm(const DeliveryConfirm& confirm) {
  if (confirm.number == 0) return false;  // 0 means nothing outstanding
  for (StructPendingCall& call : records_) {
    if (call.eOperation == PendingCall_None) continue;
    if (call.CallerMessageNumber == confirm.number) {
      Raw_Call_Pending_DlMsgConfirm(confirm, kCallerPosition, call);
      return true;
    }
    int position = -1;
    int outstanding = 0;
    for (int k = 0; k < 4; ++k) {
      if (call.CalledMessageNumbers[k] == 0) continue;
      ++outstanding;
      if (call.CalledMessageNumbers[k] == confirm.number) position = k;
    }
    if (position >= 0) {
      const auto p = static_cast<std::uint8_t>(position | (outstanding == 1 ? kOnlyOutstanding : 0));
      Raw_Call_Pending_DlMsgConfirm(confirm, p, call);
      return true;
    }
  }
  return false;
}

void CPendingCalls::TimeOut(std::int64_t now_s) {
  for (StructPendingCall& call : records_) {
    if (call.eOperation != PendingCall_None && call.Deadline_s < now_s) Raw_Call_Pending_TimeOut(call);
  }
}

}  // namespace halyard::l3
