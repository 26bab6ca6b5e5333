// Routing of the upper MAC's confirms and of the application layer's answers
// to the step that waits for them, by the handle kept in a pending ring; the
// completion of a configuration towards the application layer.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

namespace {

constexpr std::uint8_t kSlotStateVoice = 4;             // L3SlotState_Voice
constexpr std::uint8_t kSlotConfirmed = 0x01;           // the last channel request is confirmed
constexpr std::uint8_t kSlotForConfiguration = 0x80;    // the configuration waits for its confirm
constexpr std::size_t kChannelRequestHandleWord = 1;

std::uint8_t CfgByte(const L3Instance& inst, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(inst.stored_cfg)[offset];
}

std::int32_t Result(const UMacMsg& c) { return static_cast<std::int32_t>(c.w[2]); }

bool IsChannelNotice(std::int32_t result) {
  return result == UMacConfirm_Cleared || result == UMacConfirm_HangTime || result == UMacConfirm_VoiceStarted;
}

std::uint8_t MsgByte(const BowlineL3Msg& m, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(m.w)[offset];
}

constexpr std::size_t kResInstanceStatusByte = offsetof(L3ResInstance, data) + offsetof(MobileInstanceData, ulMobileStatus);

}  // namespace

void CBowline_L3::Raw_Handle_UMac_Confirm(const UMacMsg& c) {
  const std::uint32_t handle = c.w[1];
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  if (handle != kUMacHandleNone) {
    PendingEntry entry;
    if (handle != kUMacHandleOwn && Raw_Pending_Lookup(inst_->umac_pending, handle, entry) != nullptr) {
      Trace("Raw_Handle_UMac_Confirm(): handle 0x%08X, result %d, kind %u, value %u", handle, Result(c), entry.kind,
            entry.value);
      // The entry stays: the handler removes it when its request is finished.
      switch (entry.kind) {
        case PendingKind_UMacDisable:
          Trace("Confirm for disable UMac");
          break;
        case PendingKind_UMacCfg:
          Raw_Handle_UMac_Confirm_Request_Cfg(c, entry.value);
          break;
        case PendingKind_UMacChannel:
          Raw_Handle_UMac_Confirm_Channel_Cfg(c, entry.value);
          break;
        case PendingKind_UMacVoicePdu:
          Raw_Slot_State_Voice_UMac_Confirm(c, entry.value);
          break;
        case PendingKind_UMacOperationPdu:
          Raw_Handle_UMac_Confirm_Request_Pdu(c, entry.value);
          break;
        default:
          Trace("### Raw_Handle_UMac_Confirm(): unknown kind %u", entry.kind);
          CheckFailed();
          break;
      }
      return;
    }
    // An overwritten channel entry is still known by the slot's last request.
    for (std::size_t s = 0; s < slots; ++s) {
      if (inst_->slots[s].last_channel_request[kChannelRequestHandleWord] == handle) {
        Raw_Handle_UMac_Confirm_Channel_Cfg(c, static_cast<std::uint32_t>(s));
        return;
      }
    }
    Trace("Raw_Handle_UMac_Confirm(): unknown handle 0x%08X, result %d", handle, Result(c));
    return;  // dropped
  }
  Trace("Raw_Handle_UMac_Confirm(): notice %d, slot %u", Result(c), c.w[3]);
  if (IsChannelNotice(Result(c))) {
    if (c.w[3] < slots) {
      Raw_Handle_UMac_Confirm_Channel_Cfg(c, c.w[3]);
    } else {
      Trace("Slot unsupported");
    }
    return;
  }
  Trace("### Raw_Handle_UMac_Confirm(): unexpected notice %d", Result(c));
  CheckFailed();  // "CBowline_L3::Raw_Handle_UMac_Confirm"
}

void CBowline_L3::Raw_Handle_UMac_Confirm_Request_Cfg(const UMacMsg& c, std::uint32_t value) {
  const bool self_sync = CfgByte(*inst_, offsetof(L3ReqCfg, self_sync)) == 1;
  std::int32_t r = 0;
  std::uint8_t cause = 0;
  Trace("Raw_Handle_UMac_Confirm_Request_Cfg(): value %u, result %d", value, Result(c));
  const auto finish = [this, &c] {
    Raw_Pending_Remove(inst_->umac_pending, c.w[1]);
    Raw_Timer_Stop(inst_->cfg_timer, true);
  };
  switch (Result(c)) {
    case UMacConfirm_Done:
      // A self-synchronising site keeps waiting for the confirm of the reached synchronisation.
      if (self_sync) {
        Trace("Self Sync in process, do not delete timer");
      } else {
        finish();
      }
      break;
    case UMacConfirm_SelfSynced:
      if (self_sync && value != 0) {
        r = 2;
        cause = 1;
        finish();
        break;
      }
      // Synchronisation reported without being asked for: the configuration has failed.
      Trace("### Raw_Handle_UMac_Confirm_Request_Cfg(): synchronisation not requested");
      CheckFailed();  // "CBowline_L3::Raw_Handle_UMac_Confirm_Request_Cfg"
      {
        UMacMsg disable{};
        disable.w[0] = UMacMsgType_Disable;
        disable.w[1] = port_.Next_Handle();
        inst_->umac_request = disable;
        port_.AddToMsgQueue_UMac(inst_->umac_request);
      }
      Raw_SendApi_Confirm(inst_->stored_cfg[1], -1, 0, nullptr, nullptr);
      Raw_Init_L3(true);
      Trace("~#-Raw_Handle_UMac_Confirm_Request_Cfg( failed ): End");
      return;
    default:
      // Not a completion: the entry and the configuration timer stay, and the
      // application is not told of a success that did not happen.
      Trace("Raw_Handle_UMac_Confirm_Request_Cfg(): result %d completes nothing", Result(c));
      return;
  }
  if (value == 1) {
    Raw_Cfg_CheckSideConfigured(r, cause);
  } else {
    Trace("Internal request finisched");
  }
  Trace("~#-Raw_Handle_UMac_Confirm_Request_Cfg( Ok ): End");
}

void CBowline_L3::Raw_Cfg_CheckSideConfigured(std::int32_t result, std::uint8_t cause) {
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  Trace("Raw_Cfg_CheckSideConfigured(): result %d", result);
  for (std::size_t s = 0; s < slots; ++s) {
    const L3Slot& slot = inst_->slots[s];
    if ((slot.flags & kSlotForConfiguration) != 0 && slot.last_channel_request[kChannelRequestHandleWord] != 0) {
      Trace("Raw_Cfg_CheckSideConfigured(): slot %zu not confirmed yet", s);
      return;  // a channel of the configuration is not confirmed yet
    }
  }
  Trace("Side configured, finished BowlineL3MsgType_Req_Cfg.");
  Raw_SendApi_Confirm(inst_->stored_cfg[1], result, cause, nullptr, nullptr);
  for (L3Slot& slot : inst_->slots) slot.flags = static_cast<std::uint8_t>(slot.flags & ~kSlotForConfiguration);
  inst_->forced_reconfiguration = 0;
}

void CBowline_L3::Raw_Handle_UMac_Confirm_Channel_Cfg(const UMacMsg& c, std::uint32_t s) {
  const std::uint32_t handle = c.w[1];
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  if (s >= slots || (handle != 0 && handle != inst_->slots[s].last_channel_request[kChannelRequestHandleWord])) {
    // A confirm of an earlier request of the slot.
    Trace("### Raw_Handle_UMac_Confirm_Channel_Cfg(): slot %u, handle 0x%08X not its last request", s, handle);
    Raw_Pending_Remove(inst_->umac_pending, handle);
    CheckFailed();  // "CBowline_L3::Raw_Handle_UMac_Confirm_Channel_Cfg"
    return;
  }
  L3Slot& slot = inst_->slots[s];
  Trace("Raw_Handle_UMac_Confirm_Channel_Cfg(): slot %u, result %d, flags 0x%02X", s, Result(c), slot.flags);
  if (handle != 0) {
    Raw_Pending_Remove(inst_->umac_pending, handle);
    Raw_Timer_Stop(slot.timers[Timer_L3_Slot_Request_Channel], true);
  }
  const std::int32_t result = Result(c);
  if (result == UMacConfirm_Done) {
    slot.flags |= kSlotConfirmed;
    if ((slot.flags & kSlotForConfiguration) != 0) {
      slot.flags = static_cast<std::uint8_t>(slot.flags & ~kSlotForConfiguration);
      Raw_Cfg_CheckSideConfigured(0, 0);
    }
    // The call starts on the confirm of the request that put the slot into
    // voice (no grant sent yet); the confirms of the call's later channel
    // requests (a talker change, the site's own PTT) start nothing again,
    // else the site's PTT push would ask for a channel update whose confirm
    // pushes again, endlessly.
    if (slot.state == kSlotStateVoice && slot.call.grant_flags == 0) Raw_Slot_State_Voice_Start(slot, true);
  } else if (!IsChannelNotice(result)) {
    Trace("Failed to configure!");
    CheckFailed();
  }
  HandleChannelNotice(slot, c);
  Trace("~#-Raw_Handle_UMac_Confirm_Channel_Cfg(): End");
}

void CBowline_L3::Raw_Handle_Response(const BowlineL3Msg& a) {
  Trace("Raw_Handle_Response(): handle 0x%08X, result %d, reason %u", a.w[1], static_cast<std::int32_t>(a.w[2]),
        MsgByte(a, offsetof(L3Response, reason)));
  if (a.w[1] != 0) Raw_Handle_Api_Response(a);
  Trace("~#-Raw_Handle_Response(): End");
}

void CBowline_L3::Raw_Handle_Cancel_Call(const BowlineL3Msg& a) {
  if (a.w[1] == 0) return;
  const bool taken = Raw_Handle_Api_Response(a);
  Raw_SendApi_Confirm(a.w[1], taken ? 0 : -1, 0, nullptr, nullptr);
}

bool CBowline_L3::Raw_Handle_Api_Response(const BowlineL3Msg& a) {
  PendingEntry entry;
  if (a.w[1] == kHandleNone || a.w[1] == kHandleOwn ||
      Raw_Pending_Lookup(inst_->api_pending, a.w[1], entry) == nullptr) {
    Trace("Raw_Handle_Api_Response(): handle 0x%08X not waited for", a.w[1]);
    return false;
  }
  Trace("Raw_Handle_Api_Response(): handle 0x%08X, type %u, kind %u, value 0x%08X", a.w[1], a.w[0], entry.kind,
        entry.value);
  if (entry.kind >= PendingKind_ApiInstance && entry.kind <= PendingKind_ApiShortData) {
    return Raw_Handle_Api_Response_MsOperation(a, entry.value, entry.kind);
  }
  Trace("### Raw_Handle_Api_Response(): unknown kind %u", entry.kind);
  CheckFailed();  // "CBowline_L3::Raw_Handle_Api_Response"
  return false;
}

// The front end's answer to what a mobile's operation asked of it: the
// mobile found and its operation checked as the one waiting, then one
// function per answer type (a response, by the operation; instance data; a
// group call's answer; a call's cancel), each giving what becomes of the
// operation.
class CBowline_L3::OperationAnswer {
  enum class Outcome {
    kAccepted,  // the operation goes on with Api_Ok
    kRefused,   // the operation goes on with Api_Fail
    kKept,      // the answer is taken; the operation goes on waiting, without its timer
    kNotTaken,  // the answer is not the operation's
  };
  using Handler = Outcome (OperationAnswer::*)();

 public:
  OperationAnswer(CBowline_L3& l3, const BowlineL3Msg& a, std::uint8_t kind)
      : l3_(l3),
        a_(a),
        handle_(a.w[1]),
        p2p_kind_(kind == PendingKind_ApiP2PCall || kind == PendingKind_ApiP2PGrant),
        kind_(kind) {}

  // True when the answer was taken by the mobile's operation.
  bool Run(std::uint32_t id) {
    l3_.Trace("Raw_Handle_Api_Response_MsOperation(): id 0x%08X", id);
    if (!FindMobile(id) || !AwaitedByOperation()) return false;
    L3MobileRecord& m = *m_;
    l3_.StopOperationTimer(m, Timer_L3_MsOp_Wait_Resp_Api);
    Raw_Pending_Remove(l3_.inst_->api_pending, handle_);
    m.operation.ulApiHandle = 0;
    l3_.inst_->last_api_answer = a_;

    struct Row {
      std::uint32_t type;
      Handler handler;
    };
    static constexpr Row kByType[] = {
        {BowlineL3MsgType_Response, &OperationAnswer::Response},
        {BowlineL3MsgType_Res_Instance, &OperationAnswer::InstanceData},
        {BowlineL3MsgType_Res_Group_Call, &OperationAnswer::GroupCallAnswer},
        {BowlineL3MsgType_Req_Cancel_Call, &OperationAnswer::CallCancelled},
    };
    Handler handler = &OperationAnswer::UnknownType;
    for (const Row& row : kByType) {
      if (row.type == a_.w[0]) handler = row.handler;
    }
    switch ((this->*handler)()) {
      case Outcome::kAccepted: l3_.RunOperation(*m_, SequenceReason_Api_Ok); return true;
      case Outcome::kRefused: l3_.RunOperation(*m_, SequenceReason_Api_Fail); return true;
      case Outcome::kKept: return true;
      case Outcome::kNotTaken: return false;
    }
    return false;
  }

 private:
  static Outcome OkOrFail(bool ok) { return ok ? Outcome::kAccepted : Outcome::kRefused; }
  stMobileOperation& Op() { return m_->operation; }

  // The mobile in either table; a temporary record lives on for another while.
  bool FindMobile(std::uint32_t id) {
    m_ = l3_.Raw_Mobile_Search(id, l3_.inst_->temp_table);
    if (m_ == nullptr) m_ = l3_.Raw_Mobile_Search(id, l3_.inst_->permanent_table);
    if (m_ == nullptr) {
      l3_.Trace("Raw_Handle_Api_Response_MsOperation(): no mobile 0x%08X", id);
      Raw_Pending_Remove(l3_.inst_->api_pending, handle_);
      l3_.CheckFailed();
      return false;
    }
    if (m_->data_type == DataType_Temp) {
      l3_.Raw_Timer_Start(m_->timers[Timer_L3_Ms_Temp_LiveTime], Timer_L3_Ms_Temp_LiveTime, kTempLiveFrames,
                          L3TimerKind_TempMobile, m_);
    }
    return true;
  }

  bool AwaitedByOperation() {
    if (handle_ != Op().ulApiHandle || Op().eOperation == MobileOperation_None) {
      l3_.Trace("Handle not for MobileOperation...");
      return false;
    }
    return true;
  }

  Outcome Response() {
    switch (Op().eOperation) {
      case MobileOperation_Call_P2P_S: return P2PCallResponse();
      case MobileOperation_StatusTransportS: return StatusResponse();
      case MobileOperation_SdmS: return ShortDataResponse();
      default:
        l3_.Trace("### Raw_Handle_Api_Response_MsOperation(): operation %u takes no response", Op().eOperation);
        return Outcome::kNotTaken;
    }
  }

  // The front end's answer to a private call from the mobile: the reason the
  // call's C_ACKD or NACK carries, by the response's result.
  Outcome P2PCallResponse() {
    const auto result = static_cast<std::int32_t>(a_.w[2]);
    const std::uint8_t reason = MsgByte(a_, offsetof(L3Response, reason));
    std::uint32_t& answer = Op().aulService[svc::kP2PSApiAnswer];
    l3_.Trace("Raw_Handle_Api_Response_MsOperation(BowlineL3MsgType_Response): MobileOperation_Call_P2P_S");
    if (!p2p_kind_) {
      l3_.Trace("### Raw_Handle_Api_Response_MsOperation(): kind %u", kind_);
      l3_.CheckFailed();
      return Outcome::kKept;
    }
    switch (result) {
      case -2: answer = reason; return Outcome::kRefused;
      case -1:  // a refusal without the NACK reason the call expects
        l3_.Trace("Raw_Handle_Api_Response_MsOperation( BowlineL3MsgType_Response ): ConfirmResult_Failed, but "
                  "expected ConfirmResult_Failed_NAck");
        l3_.CheckFailed();
        answer = reason != 0 ? reason : kReasonCallFailed;
        return Outcome::kRefused;
      case 0:  // off-air call set-up without C_ACKD
        answer = 0xFFFFFFFFu;
        return Outcome::kAccepted;
      case 1: answer = reason; return Outcome::kAccepted;
      default: l3_.Trace("Raw_Handle_Api_Response_MsOperation(): result %d", result); return Outcome::kKept;
    }
  }

  // A status sent by the mobile: the ACK or NACK reason, the front end's or the operation's own.
  Outcome StatusResponse() {
    const auto result = static_cast<std::int32_t>(a_.w[2]);
    std::uint8_t reason = MsgByte(a_, offsetof(L3Response, reason));
    stMobileOperation& op = Op();
    l3_.Trace("Raw_Handle_Api_Response_MsOperation(): MobileOperation_StatusTransportS result %d", result);
    if (result != 0) {
      if (reason != 0) op.ucNackReason = reason; else reason = op.ucNackReason;
      op.ucSendReason = reason;
      return Outcome::kRefused;
    }
    if (reason == 0) {
      reason = (op.aulService[svc::kOptions] & 0x40) != 0 ? kReasonMessageAccepted : kReasonStatusAccepted;
    }
    op.ucAckReason = reason;
    op.ucSendReason = reason;
    return Outcome::kAccepted;
  }

  // Short data sent by the mobile: the answer's reason and the acknowledgement's source.
  Outcome ShortDataResponse() {
    const auto result = static_cast<std::int32_t>(a_.w[2]);
    const std::uint8_t reason = MsgByte(a_, offsetof(L3Response, reason));
    stMobileOperation& op = Op();
    const std::uint32_t* svc = op.aulService;
    l3_.Trace("Raw_Handle_Api_Response_MsOperation(): MobileOperation_SdmS result %d", result);
    std::uint8_t& answer = ServiceBytes(op)[svc::kSdsAnswerByte];
    if (result == 0) {
      answer = reason != 0 ? reason : kReasonMessageAccepted;
    } else if (reason != 0) {
      answer = reason;
    }
    op.ulAckSource = svc[svc::kKind] == 5
                         ? l3_.Raw_Map_TargetAddress(svc[svc::kCalled], op.ulAckSource, svc[svc::kKind])
                         : l3_.Raw_Map_Address(svc[svc::kCalled], op.ulAckSource, svc[svc::kKind], answer);
    return OkOrFail(result == 0);
  }

  // The mobile's instance data: the record may move to the other table.
  Outcome InstanceData() {
    l3_.Trace("Raw_Handle_Api_Response_MsOperation(BowlineL3MsgType_Res_Instance)");
    L3MobileRecord* moved = l3_.UpdateFromInstanceAnswer(a_, *m_);
    if (moved == nullptr) return Outcome::kNotTaken;
    m_ = moved;
    return OkOrFail((MsgByte(a_, kResInstanceStatusByte) & kMobileStatusTypeMask) != MobileStatus_Type_MsUnknown);
  }

  Outcome GroupCallAnswer() {
    l3_.Trace("Raw_Handle_Api_Response_MsOperation(BowlineL3MsgType_Res_Group_Call)");
    if (Op().eOperation != MobileOperation_Call_Group) {
      l3_.Trace("Raw_Handle_Api_Response_MsOperation(): operation %u is no group call", Op().eOperation);
      return Outcome::kNotTaken;
    }
    l3_.UpdateFromGroupAnswer(a_);
    const bool ok = MsgByte(a_, l3msg::kGroupCallRefused) == 0;
    const std::uint8_t reason = MsgByte(a_, l3msg::kGroupCallReason);
    if (!ok && reason != 0) Op().ucNackReason = reason;
    return OkOrFail(ok);
  }

  // The front end cancels a private call, to or from the mobile: the
  // operation leaves the step it is in for its acceptance step.
  Outcome CallCancelled() {
    stMobileOperation& op = Op();
    if (op.eOperation == MobileOperation_Call_P2P_S) {
      l3_.Trace("Raw_Handle_Api_Response_MsOperation(BowlineL3MsgType_Req_Cancel_Call): MobileOperation_Call_P2P_S");
      if (!p2p_kind_) {
        l3_.Trace("### Raw_Handle_Api_Response_MsOperation(): kind %u", kind_);
        return Outcome::kNotTaken;
      }
      op.aulService[svc::kP2PSApiAnswer] = MsgByte(a_, l3msg::kCancelReason);
    } else if (op.eOperation == MobileOperation_Call_P2P_R) {
      l3_.Trace("Raw_Handle_Api_Response_MsOperation(BowlineL3MsgType_Req_Cancel_Call): MobileOperation_Call_P2P_R");
      if (!p2p_kind_) {
        l3_.Trace("### Raw_Handle_Api_Response_MsOperation(): kind %u", kind_);
        return Outcome::kNotTaken;
      }
    } else {
      l3_.Trace("### Raw_Handle_Api_Response_MsOperation(): operation %u cannot be cancelled", op.eOperation);
      l3_.CheckFailed();
      return Outcome::kNotTaken;
    }
    const stMobileSequence* step = CurrentStep(op);
    if (step == nullptr || step->eSequence != Sequence_Operation_Accept) {
      l3_.Trace("Raw_Handle_Api_Response_MsOperation(): step kind %u", step != nullptr ? step->eSequence : 0u);
      op.ucSequenceIndex = l3_.Raw_MobileOperation_Select(*m_, 1);
    }
    return Outcome::kRefused;
  }

  Outcome UnknownType() {
    l3_.Trace("### Raw_Handle_Api_Response_MsOperation(): type %u", a_.w[0]);
    l3_.CheckFailed();
    l3_.Trace("Handle not for MobileOperation...");
    return Outcome::kNotTaken;
  }

  CBowline_L3& l3_;
  const BowlineL3Msg& a_;
  const std::uint32_t handle_;
  const bool p2p_kind_;
  const std::uint8_t kind_;
  L3MobileRecord* m_ = nullptr;
};

bool CBowline_L3::Raw_Handle_Api_Response_MsOperation(const BowlineL3Msg& a, std::uint32_t id, std::uint8_t kind) {
  return OperationAnswer(*this, a, kind).Run(id);
}

}  // namespace bowline
