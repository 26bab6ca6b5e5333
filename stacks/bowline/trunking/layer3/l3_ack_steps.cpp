// The sending steps of a mobile operation (C_ACKD as ACK, NACK and WACK; C_AHOY)
// and the PDU requests to the upper MAC that carry them, the mass-registration
// C_BCAST and the UDT transfers (ETSI TS 102 361-4 7.1 and 7.2; UDT header
// ETSI TS 102 361-1 9.2.13).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

namespace {

// CSBK opcodes handed to RequestHead by the three CSBK builders below.
constexpr std::uint8_t kCsbkoCAckD = 32, kCsbkoCAhoy = 28, kCsbkoCBcast = 40;
// Format value written into the UDT header of a dialled-digits transfer.
constexpr std::uint8_t kUdtFormatBcd = 2;
// Stage and Raw_Build_UMac_UDT clear this many staging bytes before writing, so bytes a request
// leaves unwritten are zero.
constexpr std::size_t kStagingBytes = 92;  // the Req_Pdu part of the staging message

// First WACK delay by NRand_Wait, in frames (then 3 frames less).
constexpr std::array<std::uint8_t, 16> kWAckStartFrames{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 24};

// WACK periods without a settings record: TP_Timer 4 s, TNP_Timer 2 s.
constexpr std::uint32_t kDefaultTpSeconds = 4, kDefaultTnpSeconds = 2;
// Used only without a settings record. Any value other than 1 sets the A flag on the BCD UDT.
constexpr std::int32_t kDefaultCallBcdRequest = 2;

// An address word keeps the 24-bit address in the low bits and four flags in bits 31-28.
// Raw_Request_UMac_Udt copies the flags into the UDT header as group, response requested, flag4
// and emergency.
constexpr std::uint32_t kAddressBits = 0xFFFFFF;
constexpr std::uint32_t kFlagIg = 1u << 31, kFlagA = 1u << 30, kFlagOption = 1u << 29, kFlagE = 1u << 28;

// Call operations take their WACK period from TP_Timer; all others take it from TNP_Timer.
bool IsCallOperation(std::uint8_t op) {
  return op == MobileOperation_Call_Group || op == MobileOperation_Call_P2P_S || op == MobileOperation_Call_P2P_R;
}

// Reads the stored configuration as raw bytes at an offsetof(L3ReqCfg, ...) position.
std::uint8_t CfgByte(const L3Instance& inst, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(inst.stored_cfg)[offset];
}

// A codec writing into the payload of a staged Req_Pdu.
struct PayloadWriter : CDmrPduCodec {
  // The codec counts its size in bits, so the byte size is multiplied by 8.
  PayloadWriter(std::uint8_t* data, std::size_t bytes) {
    WriteData = data;
    WriteSize = static_cast<std::uint16_t>(bytes * 8);
    WritePos = 0;
  }
};

std::uint8_t* StagedBytes(UMacMsg& m) { return reinterpret_cast<std::uint8_t*>(m.w); }

}  // namespace

// ---- Step bookkeeping ----

std::uint32_t CBowline_L3::Raw_MobileOperation_WAckTicks(const L3MobileRecord& mobile, bool shorten) const {
  // A negative timer value in the settings is raised to 0. With `shorten`, 3 frames come off with
  // a floor of 0: 10 frames give 7, and 2 frames give 0.
  const bool call = IsCallOperation(mobile.operation.eOperation);
  std::uint32_t seconds = call ? kDefaultTpSeconds : kDefaultTnpSeconds;
  if (settings_ != nullptr) {
    seconds = static_cast<std::uint32_t>(std::max(call ? settings_->Timer.TP_Timer : settings_->Timer.TNP_Timer, 0));
  }
  const std::uint32_t ticks = SecondsToFrames(seconds);
  return shorten ? std::max(ticks, 3u) - 3u : ticks;
}

std::uint8_t CBowline_L3::Raw_MobileOperation_Select(L3MobileRecord& mobile, std::uint8_t index) {
  // Sets the operation mark to the current depth, as Raw_MobileOperation_Next also does, and hands
  // back the index unchanged.
  inst_->ulOperationMark = inst_->ulOperationDepth;
  return index;
}

std::uint8_t CBowline_L3::Raw_MobileOperation_Next(L3MobileRecord& mobile, std::uint8_t decision,
                                                  eSequenceReason& reason) {
  stMobileOperation& op = mobile.operation;
  inst_->ulOperationMark = inst_->ulOperationDepth;
  const stMobileSequence* step = CurrentStep(op);
  // Without a current step, or with a decision outside the table, the result is ucSequenceCount
  // rather than a step index, and the reason is reset to Start.
  if (decision >= RequestDecision_End || step == nullptr) {
    reason = SequenceReason_Start;
    return op.ucSequenceCount;
  }
  const std::uint8_t next = step->aucNext[decision];
  // usKeepReason holds one bit per decision. A set bit passes the current reason on to the next
  // step, and a clear bit makes it start fresh; with usKeepReason 0b10, decision 1 keeps the
  // reason and decision 0 resets it.
  if (((step->usKeepReason >> decision) & 1u) == 0) reason = SequenceReason_Start;
  // An ACK or NACK send step that follows takes its send reason from the operation's ACK or NACK
  // reason. Indexes at or beyond kMaxSequences skip this.
  if (next < kMaxSequences) {
    if (op.astSequence[next].eSequence == Sequence_Ack_Send) op.ucSendReason = op.ucAckReason;
    if (op.astSequence[next].eSequence == Sequence_NAck_Send) op.ucSendReason = op.ucNackReason;
  }
  return next;
}

void CBowline_L3::StepDecided(L3MobileRecord& mobile, std::uint8_t decision, eSequenceReason reason, int send_reason,
                              bool wack_tail) {
  // The call steps' decision without their acknowledgement-source mapping.
  CallStepDecided(mobile, decision, reason, send_reason, false, wack_tail);
}

void CBowline_L3::StartOperationTimer(L3MobileRecord& mobile, std::uint32_t id, std::uint32_t frames) {
  // Permanent records use the permanent-mobile timer kind; every other data type uses the
  // temporary one. The record is passed along with the timer.
  const std::uint32_t kind =
      mobile.data_type == DataType_Permanent ? L3TimerKind_PermanentMobile : L3TimerKind_TempMobile;
  Raw_Timer_Start(mobile.timers[id], id, frames, kind, &mobile);
}

void CBowline_L3::StopOperationTimer(L3MobileRecord& mobile, std::uint32_t id) {
  Raw_Timer_Stop(mobile.timers[id], true);
}

bool CBowline_L3::OperationTimerRunning(L3MobileRecord& mobile, std::uint32_t id) {
  return Timers().Running(mobile.timers[id]);
}

bool CBowline_L3::AwaitPduConfirm(L3MobileRecord& mobile, std::uint32_t handle) {
  // Handle 0 (a request made with no_handle) and kRequestFailed leave nothing to wait for: the
  // stored handle is cleared and false is returned, so the caller fails its step.
  if (handle == 0 || handle == kRequestFailed) {
    mobile.operation.ulUMacHandle = 0;
    return false;
  }
  mobile.operation.ulUMacHandle = handle;
  // The handle is registered as pending under the mobile's handle, and the SendRec timer bounds
  // the wait. If that timer expires it arrives as SequenceReason_Timer_SendRec.
  Raw_Pending_Add(inst_->umac_pending, handle, PendingKind_UMacOperationPdu, mobile.handle);
  StartOperationTimer(mobile, Timer_L3_MsOp_SendRec, kMsOpSendRecFrames);
  return true;
}

std::int32_t CBowline_L3::WAckExpiry(L3MobileRecord& mobile) {
  const stL3Timer& t = mobile.timers[Timer_L3_MsOp_Next_Operation];
  // -1 stands for no running WACK timer; WAck_Send reads any other value as the expiry tick of a
  // period still running.
  return Timers().Running(t) ? static_cast<std::int32_t>(t.expiry) : -1;
}

// ---- C_ACKD ----

bool CBowline_L3::Raw_MobileOperation_Build_Ack(L3MobileRecord& mobile, std::uint8_t code) {
  stMobileOperation& op = mobile.operation;
  // Example: own network 0x1234 gives 0x34 for a mobile and 0x40 | 0x34 = 0x74 for a group.
  const std::uint8_t site_bits = OwnNetwork() & 0x3F;
  std::uint8_t info = 0;
  // The two registration-accept codes carry the info the registration stored in its service words
  // instead of the site bits.
  if (code == kReasonRegAccepted || code == kReasonRegAcceptedInfo) {
    info = static_cast<std::uint8_t>(op.aulService[svc::kRegAckInfo]);
  } else if (code == kReasonReserved63) {
    Trace("### Raw_MobileOperation_Build_Ack(): reason 0x63");
    CheckFailed();
  } else if (mobile.data.address.kind == DmrAddressKind_Mobile) {
    info = site_bits;
  } else if (IsGroupKind(mobile.data.address.kind)) {
    info = 0x40 | site_bits;
  } else {
    Trace("### Raw_MobileOperation_Build_Ack(): address kind %u", mobile.data.address.kind);
    // A false return reaches the caller the same way as a failed request, and the caller decides
    // Fail.
    return false;  // no C_ACKD for a device or an unknown kind
  }
  const AckRequest r{mobile.slot, info, code, op.ulAckTarget, op.ulAckSource};
  const std::uint32_t handle = Raw_Request_UMac_Pdu(r, false);
  return AwaitPduConfirm(mobile, handle);
}

void CBowline_L3::Raw_MobileOperation_NAckAck_Send(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  switch (reason) {
    // Start sends with the step's send reason, which Raw_MobileOperation_Next set from the ACK or
    // NACK reason.
    case SequenceReason_Start:
      if (Raw_MobileOperation_Build_Ack(mobile, op.ucSendReason)) {
        Trace("Raw_MobileOperation_NAckAck_Send(): Build (N)ACK: Wait for UMac-Confirm");
        return;
      }
      Trace("Raw_MobileOperation_NAckAck_Send(): (N)ACK: Failed to build (RequestDecision_Fail)");
      StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
      return;
    case SequenceReason_UMacConfirm:
      op.ulUMacHandle = 0;
      // Word 2 of the last upper-MAC message holds the confirm result.
      if (static_cast<std::int32_t>(inst_->last_umac.w[2]) == UMacConfirm_Sent) {
        Trace("Raw_MobileOperation_NAckAck_Send(): UMac successfully send (RequestDecision_OK)");
        // kKeepSendReason hands the decision on without a new send reason.
        StepDecided(mobile, RequestDecision_OK, reason, kKeepSendReason, false);
      } else {
        Trace("Raw_MobileOperation_NAckAck_Send(): UMac result %d", static_cast<std::int32_t>(inst_->last_umac.w[2]));
        StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
      }
      return;
    case SequenceReason_Timer_SendRec:
      CheckFailed();
      Trace("Raw_MobileOperation_NAckAck_Send(): UMac failed (by timer) (RequestDecision_Fail)");
      StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
      return;
    default:
      Trace("### Raw_MobileOperation_NAckAck_Send(): reason %u", reason);
      StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
      return;
  }
}

// ---- WACK: C_ACKD with the WACK reason, repeated while the mobile waits ----

void CBowline_L3::Raw_MobileOperation_WAck_Send(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  // Every failure of this step goes to StepDecided with wack_tail set.
  const auto fail = [&](std::uint8_t send_reason) {
    StepDecided(mobile, RequestDecision_Fail, reason, send_reason, true);
  };
  switch (reason) {
    case SequenceReason_Start:
      // A non-negative lWAckExpiry within the tick range is left by an earlier WACK step;
      // Build_Ahoy resets it to -1. With fewer than 2 ticks left, the step runs its expiry at
      // once. Otherwise the timer runs for half the remaining d, so 40 ticks give 20.
      if (op.lWAckExpiry >= 0 && op.lWAckExpiry <= static_cast<std::int32_t>(kTickModulo)) {
        // An earlier WACK step's period goes on.
        const std::int32_t d = TickDiff(static_cast<std::uint32_t>(op.lWAckExpiry), inst_->slot_tick);
        if (d < 2) {
          Raw_MobileOperation_WAck_Send(mobile, SequenceReason_Timer_Operation);
          return;
        }
        StartOperationTimer(mobile, Timer_L3_MsOp_Next_Operation, static_cast<std::uint32_t>(d / 2));
      } else {
        Trace("Raw_MobileOperation_WAck_Send(): Start timer");
        // nrand_wait is clamped to 15 to index the table, then 3 frames come off with a floor of
        // 0: index 15 gives 24 - 3 = 21 frames, and index 2 gives 0.
        const std::uint8_t i = std::min<std::uint8_t>(CfgByte(*inst_, offsetof(L3ReqCfg, nrand_wait)), 15);
        const std::uint32_t t = kWAckStartFrames[i];
        StartOperationTimer(mobile, Timer_L3_MsOp_Next_Operation, std::max(t, 3u) - 3u);
        // The expiry is kept so a following WACK step can continue this period; the retry count
        // starts over.
        op.lWAckExpiry = WAckExpiry(mobile);
        op.ulRetryCount = 0;
      }
      // Started only once, so a wait already running from an earlier step keeps its expiry.
      if (!OperationTimerRunning(mobile, Timer_L3_MsOp_Wait_Resp_Api)) {
        StartOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api, kMsOpWaitApiFrames);
      }
      return;
    case SequenceReason_Timer_Operation: {
      const stMobileSequence* step = CurrentStep(op);
      // ucLimit bounds the number of sends: with a limit of 3, the fourth expiry fails the step.
      if (step == nullptr || op.ulRetryCount >= step->ucLimit) {
        Trace("Raw_MobileOperation_WAck_Send(): Max retries exceeded! (RequestDecision_Fail)");
        StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, true);
        return;
      }
      ++op.ulRetryCount;
      // A step whose ulValue is 1 sends no C_ACKD on this expiry but still re-arms the timer. Any
      // other step sends with ucParam as its reason.
      if (step->ulValue != 1 && !Raw_MobileOperation_Build_Ack(mobile, step->ucParam)) {
        Trace("Raw_MobileOperation_WAck_Send(): Failed to build! (RequestDecision_Fail)");
        StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, true);
        return;
      }
      // The next send follows one shortened period. When the send/receive wait ends sooner, the
      // period becomes that remainder plus 3: a period of 40 with 10 remaining gives 13.
      std::uint32_t p = Raw_MobileOperation_WAckTicks(mobile, true);
      if (OperationTimerRunning(mobile, Timer_L3_MsOp_SendRec)) {
        const std::uint32_t r = Raw_Timer_Remaining(mobile.timers[Timer_L3_MsOp_SendRec], false);
        if (r < p) p = r + 3;
      }
      StartOperationTimer(mobile, Timer_L3_MsOp_Next_Operation, p);
      op.lWAckExpiry = WAckExpiry(mobile);
      return;
    }
    case SequenceReason_UMacConfirm:
      op.ulUMacHandle = 0;
      if (static_cast<std::int32_t>(inst_->last_umac.w[2]) != UMacConfirm_Sent) {
        Trace("Raw_MobileOperation_WAck_Send(): UMac result %d", static_cast<std::int32_t>(inst_->last_umac.w[2]));
        fail(op.ucFailReason);
        return;
      }
      Trace("Raw_MobileOperation_WAck_Send(): UMac successfully send. Wait for next Operation timer or API response");
      // A timer armed at an earlier expiry is left as it is; it is armed here only if none runs.
      if (!OperationTimerRunning(mobile, Timer_L3_MsOp_Next_Operation)) {
        StartOperationTimer(mobile, Timer_L3_MsOp_Next_Operation, Raw_MobileOperation_WAckTicks(mobile, true));
        op.lWAckExpiry = WAckExpiry(mobile);
      }
      return;
    case SequenceReason_Api_Ok:
      // Only a permanent record can end the wait with OK; any other record fails with its fail
      // reason.
      if (mobile.data_type == DataType_Permanent) {
        Trace("Raw_MobileOperation_WAck_Send(): API response is ok (RequestDecision_OK)");
        StepDecided(mobile, RequestDecision_OK, reason, kKeepSendReason, true);
      } else {
        Trace("Raw_MobileOperation_WAck_Send(): Failed because of not 'DataType_Permanent' (RequestDecision_Fail)");
        fail(op.ucFailReason);
      }
      return;
    case SequenceReason_Api_Fail: {
      Trace("Raw_MobileOperation_WAck_Send(): API rejects request (RequestDecision_Fail)");
      std::uint8_t send = op.ucNackReason;
      const std::uint32_t answer = op.aulService[svc::kP2PSApiAnswer];
      // A P2P_S answer other than 0xFFFFFFFF replaces the NACK reason with its low byte. An SdmS
      // operation takes its stored answer byte.
      if (op.eOperation == MobileOperation_Call_P2P_S && answer != 0xFFFFFFFFu) {
        send = static_cast<std::uint8_t>(answer);
      } else if (op.eOperation == MobileOperation_SdmS) {
        send = ServiceBytes(op)[svc::kSdsAnswerByte];
      }
      fail(send);
      return;
    }
    case SequenceReason_N_ACK_Receive:
      Trace("Raw_MobileOperation_WAck_Send(): N_ACK received (RequestDecision_Fail)");
      fail(op.ucFailReason);
      return;
    default:  // send/receive or application timer, a received PDU
      // The send/receive timer, the application timer and a received PDU fail without the "###"
      // trace; any other reason also fails but is traced as unexpected.
      if (reason != SequenceReason_Timer_SendRec && reason != SequenceReason_Timer_Api &&
          reason != SequenceReason_UMacReceive) {
        Trace("### Raw_MobileOperation_WAck_Send(): reason %u", reason);
      }
      Trace("Raw_MobileOperation_WAck_Send(): Temporary something wrong (RequestDecision_Fail)");
      fail(op.ucFailReason);
      return;
  }
}

// ---- C_AHOY ----

bool CBowline_L3::Raw_MobileOperation_Build_Ahoy(L3MobileRecord& mobile) {
  stMobileOperation& op = mobile.operation;
  const stMobileSequence* step = CurrentStep(op);
  // Builds only for an AHOY step, since the fields come from that step's ucParam and ulValue.
  if (step == nullptr || step->eSequence != Sequence_Ahoy_Send) {
    Trace("### Raw_MobileOperation_Build_Ahoy(): not an AHOY step");
    return false;
  }
  op.lWAckExpiry = -1;  // an AHOY ends a WACK period
  const std::uint32_t* svc = op.aulService;
  const auto options = static_cast<std::uint8_t>(svc[svc::kOptions]);
  AhoyRequest r{};
  // ig is 0 for kinds 1 and 2 and 1 for every other kind.
  r.ig = IsIndividualKind(mobile.data.address.kind) ? 0 : 1;
  // ucParam also carries the selector bits that Raw_Request_UMac_Pdu_Ahoy splits off.
  r.appended_blocks = step->ucParam;
  r.target = mobile.data.address.id;
  r.source = step->ulValue;
  switch (op.eOperation) {
    case MobileOperation_Register:
      r.service_options_mirror = options;
      // The flag is set only when the step's source is the TATTSI gateway.
      r.service_kind_flag = r.source == kGatewayTattsi ? 1 : 0;
      r.service_kind = static_cast<std::uint8_t>(svc[svc::kKind]);
      break;
    case MobileOperation_Call_Group:
      // Only group-call steps 2 and 3 send an AHOY, and only step 2 mirrors the options.
      if (svc[svc::kGroupCallStep] != 2 && svc[svc::kGroupCallStep] != 3) return false;
      r.service_options_mirror = svc[svc::kGroupCallStep] == 2 ? options : 0;
      r.service_kind = 1;
      break;
    case MobileOperation_Call_P2P_S:
      // The BCD-data step mirrors the options and the supplementary-data step does not; any other
      // step sends nothing.
      if (svc[svc::kP2PSCallStep] == CallP2pS_Step_BCD_Data) {
        r.service_options_mirror = options;
      } else if (svc[svc::kP2PSCallStep] != CallP2pS_Step_Supplementary_Data) {
        return false;
      }
      r.service_kind = static_cast<std::uint8_t>(svc[svc::kKind]);
      break;
    case MobileOperation_Call_P2P_R: {
      const std::uint32_t flags = svc[svc::kP2PRCallFlags];
      const bool ambient = (flags & 0x02) != 0;
      // Step 1 sets the fields from the flags: bit 1 (ambient listening) clears the kind flag and
      // the kind. Otherwise bit 7 sets the flag, and bit 0 selects kind 10 rather than 0.
      if (svc[svc::kP2PRCallStep] == 1) {
        r.service_options_mirror = options;
        r.service_kind_flag = ambient ? 0 : static_cast<std::uint8_t>((flags >> 7) & 1);
        r.ambient_listening = ambient ? 1 : 0;
        r.service_kind = ambient ? 0 : ((flags & 0x01) != 0 ? 10 : 0);
      } else if (svc[svc::kP2PRCallStep] == CallP2pR_Step_CancelCall) {
        r.service_kind = 15;
        r.appended_blocks = 0;
      } else {
        return false;
      }
      break;
    }
    case MobileOperation_StatusTransportS:
      if (svc[svc::kStatusStep] != 2 && svc[svc::kStatusStep] != 3) return false;
      r.service_options_mirror = svc[svc::kStatusStep] == 2 ? options : 0;
      r.service_kind = 7;
      break;
    case MobileOperation_Paging:
      r.service_kind = 14;
      r.appended_blocks = 0;
      break;
    case MobileOperation_SdmS:
      // Only SDM steps 1 to 3 send an AHOY.
      if (svc[svc::kSdsStep] < 1 || svc[svc::kSdsStep] > 3) return false;
      r.service_options_mirror = options;
      r.service_kind = static_cast<std::uint8_t>(svc[svc::kKind]);
      break;
    default:
      Trace("### Raw_MobileOperation_Build_Ahoy(): operation %u", op.eOperation);
      return false;
  }
  const std::uint32_t handle = Raw_Request_UMac_Pdu_Ahoy(r, mobile.slot, false);
  return AwaitPduConfirm(mobile, handle);
}

void CBowline_L3::Raw_MobileOperation_Ahoy_Send(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  switch (reason) {
    case SequenceReason_Start:
      if (Raw_MobileOperation_Build_Ahoy(mobile)) {  // wait for the confirm or the mobile's answer
        Trace("Raw_MobileOperation_Ahoy_Send(): Wait for UMacConfirm/UMacReceive");
        return;
      }
      Trace("Raw_MobileOperation_Ahoy_Send(): Failed to build (RequestDecision_Fail)");
      StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
      return;
    case SequenceReason_UMacConfirm: {
      op.ulUMacHandle = 0;
      const auto result = static_cast<std::int32_t>(inst_->last_umac.w[2]);
      // Only this result keeps the step waiting. Every other result fails it, and an AnswerFailed
      // result sets kReasonUploadFailed as the send reason.
      if (result == UMacConfirm_SentGrantStarted) {  // sent; the answer comes in the granted slot
        Trace("Raw_MobileOperation_Ahoy_Send(): Send confirm");
        return;
      }
      Trace("Raw_MobileOperation_Ahoy_Send(): UMac result %d", result);
      StepDecided(mobile, RequestDecision_Fail, reason,
                  result == UMacConfirm_AnswerFailed ? kReasonUploadFailed : kKeepSendReason, false);
      return;
    }
    case SequenceReason_UMacReceive:
    // A received PDU and a received N_ACK both decide OK here.
    case SequenceReason_N_ACK_Receive:
      Trace("Raw_MobileOperation_Ahoy_Send(): UMac received data (RequestDecision_OK)");
      StepDecided(mobile, RequestDecision_OK, reason, kKeepSendReason, false);
      return;
    case SequenceReason_Timer_SendRec:
      CheckFailed();
      Trace("Raw_MobileOperation_Ahoy_Send(): UMac failed by timer (RequestDecision_Fail)");
      StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
      return;
    default:
      Trace("### Raw_MobileOperation_Ahoy_Send(): reason %u", reason);
      StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
      return;
  }
}

// ---- Requests to the upper MAC ----

std::uint32_t CBowline_L3::PostStagedRequest(std::uint32_t handle) {
  // Queues the staged message in inst_->umac_request. If the queue refuses it, kRequestFailed
  // replaces the handle.
  if (!port_.AddToMsgQueue_UMac(inst_->umac_request)) return kRequestFailed;
  return handle;
}

namespace {


// Clearing first leaves zeros wherever ToUMacMsg writes nothing.
void Stage(UMacMsg& staging, const Req_Pdu& p) {
  std::memset(StagedBytes(staging), 0, kStagingBytes);
  ToUMacMsg(p, staging);
}

}  // namespace

std::uint32_t CBowline_L3::Raw_Request_UMac_Pdu(const AckRequest& r, bool no_handle) {
  // With no_handle the handle is 0, which AwaitPduConfirm treats as nothing to wait for.
  const std::uint32_t handle = no_handle ? 0 : port_.Next_Handle();
  Trace("Raw_Request_UMac_Pdu(): slot %u, info 0x%02X, reason 0x%02X, target 0x%06X, source 0x%06X", r.slot,
        r.response_info, r.reason, r.target, r.source);
  Req_Pdu p = RequestHead(handle, r.slot, PayLoadRequest_Csbk, kCsbkoCAckD, r.target, 0);
  try {
    // The fields total 7 + 8 + 1 + 24 + 24 = 64 bits. A codec exception becomes kRequestFailed,
    // and nothing is queued.
    PayloadWriter w(p.data, sizeof p.data);
    w.Put_Bits8(r.response_info, 7);
    w.Put_Bits8(r.reason, 8);
    w.Put_Bits8(0, 1);
    w.Put_Bits32(r.target, 24);
    w.Put_Bits32(r.source, 24);
    p.bits = w.WritePos;
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Request_UMac_Pdu( CATCH ) 1");
    CheckFailed();
    return kRequestFailed;
  }
  Stage(inst_->umac_request, p);
  return PostStagedRequest(handle);
}

std::uint32_t CBowline_L3::Raw_Request_UMac_Pdu_Ahoy(const AhoyRequest& r, std::uint8_t slot, bool no_handle) {
  const std::uint32_t handle = no_handle ? 0 : port_.Next_Handle();
  // The appended-blocks byte carries a selector in its top two bits and the block count in its low
  // two. Selector 1 gives answer 1, selector 2 gives 0, and any other gives count + 1: 0x02 gives
  // 3, 0x41 gives 1 and 0x83 gives 0.
  const std::uint8_t selector = r.appended_blocks >> 6;
  const std::uint8_t blocks = r.appended_blocks & 0x03;
  const std::uint8_t answer = selector == 1 ? 1 : selector == 2 ? 0 : static_cast<std::uint8_t>(blocks + 1);
  Req_Pdu p = RequestHead(handle, slot, PayLoadRequest_Csbk, kCsbkoCAhoy, r.target, answer);
  try {
    PayloadWriter w(p.data, sizeof p.data);
    // The fields total 7 + 1 + 1 + 1 + 2 + 4 + 24 + 24 = 64 bits.
    w.Put_Bits8(r.service_options_mirror, 7);
    w.Put_Bits8(r.service_kind_flag, 1);
    w.Put_Bits8(r.ambient_listening, 1);
    w.Put_Bits8(r.ig, 1);
    w.Put_Bits8(blocks, 2);
    w.Put_Bits8(r.service_kind, 4);
    w.Put_Bits32(r.target, 24);
    w.Put_Bits32(r.source, 24);
    p.bits = w.WritePos;
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Request_UMac_Pdu_Ahoy( CATCH ) 1");
    CheckFailed();
    return kRequestFailed;
  }
  Stage(inst_->umac_request, p);
  return PostStagedRequest(handle);
}

// A null mobile addresses all mobiles with mask length 0; a given mobile is addressed by its id
// with mask length 24.
std::uint32_t CBowline_L3::Raw_Request_UMac_Pdu_Bcast(const L3MobileRecord* mobile, std::uint8_t slot,
                                                      std::uint8_t reg_window, bool no_handle) {
  const std::uint32_t handle = no_handle ? 0 : port_.Next_Handle();
  Req_Pdu p = RequestHead(handle, slot, PayLoadRequest_Csbk, kCsbkoCBcast, 0, 0);
  BroadcastRecord b{};
  b.type = kBcastMassRegistration;
  b.reg = CfgByte(*inst_, offsetof(L3ReqCfg, reg));
  b.backoff = CfgByte(*inst_, offsetof(L3ReqCfg, backoff));
  // The own network is shifted up two bits with both low bits set: 0x1234 gives 0x48D0 + 3 =
  // 0x48D3.
  b.system_code = static_cast<std::uint16_t>((OwnNetwork() << 2) + 3);
  b.fields1[0] = 0;  // reserved
  b.fields1[1] = reg_window;
  b.fields1[2] = mobile != nullptr ? 24 : 0;  // address mask length: one mobile, or all
  b.fields2[0] = mobile != nullptr ? mobile->data.address.id : 0;
  Trace("Raw_Request_UMac_Pdu_Bcast(): address 0x%06X, Reg_Window %u, mask length %u", b.fields2[0], reg_window,
        b.fields1[2]);
  try {
    PayloadWriter w(p.data, sizeof p.data);
    w.BuildBroadcastCsbk(b);
    p.bits = w.WritePos;
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Request_UMac_Pdu_Bcast( CATCH ) 1");
    CheckFailed();
    return kRequestFailed;
  }
  Stage(inst_->umac_request, p);
  return PostStagedRequest(handle);
}

std::uint32_t CBowline_L3::Raw_Request_UMac_Udt(const BcdDigitsRecord& bcd, std::uint32_t address_word,
                                                std::uint8_t slot, bool no_handle) {
  const std::uint32_t handle = no_handle ? 0 : port_.Next_Handle();
  // An answer is expected only when the top two bits of the word are 01, that is, A set and IG
  // clear.
  const std::uint8_t answer = (address_word >> 30) == 1 ? 1 : 0;
  Req_Pdu p = RequestHead(handle, slot, PayLoadRequest_Udt, kUdtOpcodeShortData, address_word, answer);
  // n digits take 4n bits, and a full appended block holds 24 digits. One more block is added when
  // the rest exceeds 80 bits, and the pad nibbles fill the space left. n = 4 gives 0 blocks and 16
  // pad nibbles; n = 22 gives 1 block and 22 pad nibbles; n = 44 gives 1 block and 0 pad nibbles.
  const unsigned n = LimitDigitCount(bcd.number & kDigitCountMask);
  const unsigned full = n / 24;
  UdtHeader h{};
  h.group = (address_word & kFlagIg) != 0;
  h.response_requested = (address_word & kFlagA) != 0;
  h.flag4 = (address_word & kFlagOption) != 0;
  h.emergency = (address_word & kFlagE) != 0;
  h.format = kUdtFormatBcd;
  h.destination = address_word & kAddressBits;
  h.source = bcd.address & kAddressBits;
  h.appended_blocks = static_cast<std::uint8_t>(full + (4 * n - 96 * full > 80 ? 1 : 0));
  h.pad_nibbles = static_cast<std::uint8_t>((96 * h.appended_blocks + 80 - 4 * n) / 4);
  h.sf = 1;
  h.pf = 0;
  h.opcode = kUdtOpcodeShortData;
  std::array<std::uint8_t, kMaxDigits> digits{};
  // Even positions take the high nibble, so bytes 0x47 0x11 unpack as 4, 7, 1, 1.
  for (unsigned k = 0; k < n; ++k) digits[k] = (k % 2 == 0) ? (bcd.digits[k / 2] >> 4) : (bcd.digits[k / 2] & 0x0F);
  try {
    PayloadWriter w(p.data, sizeof p.data);
    w.BuildUdtHeader(h);
    // A false from BuildUdtData ends the request before anything is staged.
    if (!w.BuildUdtData(4, digits.data(), static_cast<std::uint8_t>(n))) return kRequestFailed;
    p.bits = w.WritePos;
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_Request_UMac_Udt( CATCH ) 1");
    CheckFailed();
    return kRequestFailed;
  }
  Stage(inst_->umac_request, p);
  return PostStagedRequest(handle);
}

std::uint32_t CBowline_L3::Raw_Build_UMac_UDT(L3MobileRecord& mobile, std::uint8_t slot) {
  stMobileOperation& op = mobile.operation;
  const std::uint32_t* svc = op.aulService;
  const std::uint8_t* bytes = ServiceBytes(op);
  switch (op.eOperation) {
    case MobileOperation_Call_P2P_R: {
      // A P2P_R call sends a UDT only in its BCD step; the supplementary step and all others
      // return kRequestFailed.
      if (svc[svc::kP2PRCallStep] == CallP2pR_Step_Suppli) {  // supplementary data: not sent
        Trace("### Raw_Build_UMac_UDT(MobileOperation_Call_P2P_R): CallP2pR_Step_Suppli: TODO");
        return kRequestFailed;
      }
      if (svc[svc::kP2PRCallStep] != CallP2pR_Step_BCD) {
        Trace("Raw_Build_UMac_UDT(MobileOperation_Call_P2P_R): step %u", svc[svc::kP2PRCallStep]);
        return kRequestFailed;
      }
      // The word addresses the ACK target. A is set unless Call_Bcd_Request is 1, the option flag
      // follows bit 7 of the call flags, and E follows bit 0x40 of the options.
      const std::int32_t bcd_request =
          settings_ != nullptr ? settings_->BehaviouralPatterns.Call_Bcd_Request : kDefaultCallBcdRequest;
      std::uint32_t word = op.ulAckTarget & kAddressBits;
      if (bcd_request != 1) word |= kFlagA;
      if ((svc[svc::kP2PRCallFlags] & 0x80) != 0) word |= kFlagOption;
      if ((svc[svc::kOptions] & 0x40) != 0) word |= kFlagE;
      DmrAddress calling{};
      // Only a clamped digit count is stored, so the number type bits of the calling number stay
      // 0.
      calling.number = static_cast<std::uint8_t>(LimitDigitCount(svc[svc::kP2PRDigitCount] & kDigitCountMask));
      std::memcpy(calling.digits, &svc[svc::kP2PRDigitsWord], sizeof calling.digits);
      BcdDigitsRecord bcd;
      // The operation's ACK source must be a dial gateway; it picks the record's number type.
      if (!MakeBcdDigitsRecord(DmrAddressKind_Mobile, OwnNetwork(), op.ulAckSource, calling, bcd)) {
        Trace("### Raw_Build_UMac_UDT(): source 0x%06X is no dial gateway", op.ulAckSource);
        return kRequestFailed;
      }
      return Raw_Request_UMac_Udt(bcd, word, slot, false);
    }
    case MobileOperation_SdmR:
    case MobileOperation_Dgna: {
      const bool dgna = op.eOperation == MobileOperation_Dgna;
      // The stored step byte must be the DGNA step for DGNA and the SDM step for SdmR.
      if (bytes[svc::kRSdsStepByte] != (dgna ? DGNA_Step_Dgna : SdmUdtR_Step_Sdm)) return kRequestFailed;
      const std::size_t bits_at = dgna ? svc::kDgnaMsgBitsByte : svc::kSdmRMsgBitsByte;
      const std::size_t msg_at = dgna ? svc::kDgnaMsgByte : svc::kSdmRMsgByte;
      std::uint16_t bits;
      std::memcpy(&bits, bytes + bits_at, sizeof bits);
      // The stored bytes, never beyond the service words that hold them.
      const std::size_t stored = std::min<std::size_t>((std::max<std::uint32_t>(bits, kUdtHeaderBits) + 7) / 8,
                                                       kServiceBytes - msg_at);
      const std::uint8_t* msg = bytes + msg_at;
      const std::uint8_t flags = bytes[svc::kRUdtFlagsByte];
      const std::uint8_t opcode = dgna ? kUdtOpcodeDgna : kUdtOpcodeShortData;
      // This path always draws a handle; it has no no_handle option.
      const std::uint32_t handle = port_.Next_Handle();
      Req_Pdu p = RequestHead(handle, slot, PayLoadRequest_Udt, opcode, op.ulAckTarget, 0);
      // The payload is written straight into the staging message, so it is cleared here instead of
      // in Stage.
      std::memset(StagedBytes(inst_->umac_request), 0, kStagingBytes);
      std::uint8_t* payload = StagedBytes(inst_->umac_request) + offsetof(Req_Pdu, data);
      const std::size_t room = sizeof(UMacMsg) - offsetof(Req_Pdu, data);
      try {
        CDmrPduCodec reader;
        reader.ReadData = msg;
        reader.ReadSize = static_cast<std::uint16_t>(stored * 8);
        reader.ReadPos = 0;
        UdtHeader h{};
        // The stored header is read, and then its group, response-requested and emergency bits
        // (flags bits 2, 1 and 0), both addresses and the opcode are replaced before it is written
        // again.
        reader.Read_UdtHeader(h);
        h.group = (flags >> 2) & 1;
        h.response_requested = (flags >> 1) & 1;
        h.emergency = flags & 1;
        h.destination = op.ulAckTarget & kAddressBits;
        h.source = op.ulAckSource & kAddressBits;
        h.opcode = opcode;
        PayloadWriter w(payload, room);
        w.BuildUdtHeader(h);
      } catch (const stk::CAnalyseDataException&) {
        Trace("Raw_Build_UMac_UDT( CATCH ) 1");
    CheckFailed();
        return kRequestFailed;
      }
      const std::size_t header_bytes = kUdtHeaderBits / 8;
      // Bytes after the header are copied unchanged, up to the room the staging message leaves.
      if (stored > header_bytes) {
        std::memcpy(payload + header_bytes, msg + header_bytes, std::min(stored, room) - header_bytes);
      }
      // The request keeps the stored bit count as given, not the rounded byte count.
      p.bits = bits;
      // Only the part of the request before its data is copied, so the payload already written in
      // place stays.
      std::memcpy(StagedBytes(inst_->umac_request), &p, offsetof(Req_Pdu, data));
      return PostStagedRequest(handle);
    }
    default:
      // No other operation sends a UDT from here.
      Trace("Raw_Build_UMac_UDT(): operation %u sends no UDT", op.eOperation);
      return kRequestFailed;
  }
}

}  // namespace bowline
