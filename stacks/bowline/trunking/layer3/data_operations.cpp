// The acceptance steps of the operations that move status messages, short
// data and dynamic group assignments between the application and a mobile
// (ETSI TS 102 361-4 status transport and short data services): a mobile's
// status (C_RAND, optional digits and supplementary data by AHOY and UDT),
// a mobile's short data upload (C_RAND, AHOY, UDT), and the application's
// status (C_AHOY), short data and DGNA (UDT) to a mobile, each waiting for the
// mobile's C_ACKU where an answer is asked for.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/slot_call.h"
#include "stacks/bowline/trunking/layer3/udt_service.h"

namespace bowline {

namespace {

// Steps of a mobile's status (ulStatusStep).
constexpr std::uint32_t StatusTransportDataS_Step_Sds_Start = 0, kStatusWaitApi = 1,
                        StatusTransportDataS_Step_BCD_Data = 2, StatusTransportDataS_Step_Suppli_Data = 3,
                        kStatusAnswered = 4;
// Steps of a mobile's short data (ulSdsStep).
constexpr std::uint32_t SdmUdtS_Step_Ahoy_Start = 0, kSdsDigits = 1, kSdsSuppli = 2, SdmUdtS_Step_Ahoy_Sdm = 3,
                        kSdsAnswered = 4;
// Step indices of the programs the steps jump to.
constexpr std::uint8_t kStatusSAccept = 3, kStatusSAck = 6, kStatusSEnd = 7;
// Program step indices for the mobile's short data, passed to Raw_MobileOperation_Select through
// DataOperation_Jump or the choose lambda of Raw_MobileOperation_SdmS_Receive. An AHOY that cannot
// be prepared sends the operation to kSdmSNack, and a PDU that cannot be used sends it to
// kSdmSEnd.
constexpr std::uint8_t kSdmSNack = 0, kSdmSAccept = 2, kSdmSEnd = 6;
// This is both the start value of the step byte at svc::kRSdsStepByte in the application's sending
// operations and the program index their resend selects before the step runs again with
// SequenceReason_Start.
constexpr std::uint8_t kRStart = 0;

// Statuses 123 and 125 act on a running call through Raw_StatusTransport_CallAction. Any other
// status of 100 or more is refused at the start, so only statuses below 100 go through the digit,
// supplementary and indication steps.
constexpr std::uint32_t kStatusTalkRequest = 123, kStatusReleaseRequest = 125, kFirstSpecialStatus = 100;
// Call-parameter flag bits that limit what a status may do to a running call.
constexpr std::uint16_t kCallFlag0 = 0x01, kCallFlag1 = 0x02, kCallFlag2 = 0x04, kCallFlag3 = 0x08;
// Bits of aulService[svc::kOptions]: 0x20 means supplementary data follow a status and 0x10 that
// they follow short data. 0x40 means the acknowledgement source of a status is mapped with
// Raw_Map_Address instead of being the called address itself.
constexpr std::uint32_t kSvcOptionSuppliStatus = 0x20, kSvcOptionMapSource = 0x40, kSvcOptionSuppliSdm = 0x10;
// Reason codes go into ucNackReason or into the UDT NACKs sent to the mobile. 0x44 is also the
// only C_ACKU answer that counts as an accepted DGNA.
constexpr std::uint8_t kReasonNotForOperation = 0x1F, kReasonUnsupported = 0x20, kReasonNotAllowed = 0x21,
                       kReasonWrongStep = 0x22, kReasonDgnaAccepted = 0x44;
// The two timeouts are the confirm causes when the application's short data or DGNA get no answer
// in time. An answer byte below kFirstAckReason is a refusal and one at or above it an acceptance,
// so 0x25 fails and 0x44 succeeds.
constexpr std::uint8_t kReasonSdsTimeout = 0x25, kReasonDgnaTimeout = 0x24, kFirstAckReason = 0x40;
// Frames the operation timer gives the mobile's C_ACKU once the upper MAC has sent a request that
// asks for one. Its expiry comes back as SequenceReason_Timer_Operation, which resends or times
// out.
constexpr std::uint32_t kAckWaitFrames = 6;
// Caps the digits DataOperation_StoreDigits keeps; a longer UDT text is cut to this many.
constexpr std::size_t kMaxUploadDigits = kUdtMaxCharacters;  // 92, one per byte

// Answer selector ORed into the appended-blocks field of the status C_AHOY: 0x40 when bit 1 of the
// flags byte asks the mobile to acknowledge, 0x80 when it does not.
constexpr std::uint8_t kAnswerSelectorAck = 0x40, kAnswerSelectorNone = 0x80;
constexpr std::uint8_t kAhoyStatusKind = 7;

// Settings without a settings record.
constexpr std::int32_t kDefaultSdsAhoyRetry = 1, kDefaultSdsUdtRetry = 1, kDefaultSdsGroupRepeat = 1,
                       kDefaultDgnaUdtRetry = 3;

// A retry setting, or its value without a settings record.
template <class Pick>
std::int32_t Setting(const stk::stBowlineSettings* s, Pick pick, std::int32_t fallback) {
  // A null settings pointer gives the fallback. A record's field is taken as it stands, so with 0
  // or a negative value the retry and repeat comparisons below fail at the first count and nothing
  // is sent again.
  return s != nullptr ? pick(*s) : fallback;
}
std::int32_t SdsAhoyRetry(const stk::stBowlineSettings* s) {
  return Setting(s, [](const auto& v) { return v.Constants.Sds_Ahoy_Retry; }, kDefaultSdsAhoyRetry);
}
std::int32_t SdsUdtRetry(const stk::stBowlineSettings* s) {
  return Setting(s, [](const auto& v) { return v.Constants.Sds_Udt_Retry; }, kDefaultSdsUdtRetry);
}
std::int32_t SdsGroupRepeat(const stk::stBowlineSettings* s) {
  return Setting(s, [](const auto& v) { return v.Constants.Sds_Group_Repeat; }, kDefaultSdsGroupRepeat);
}
std::int32_t DgnaUdtRetry(const stk::stBowlineSettings* s) {
  return Setting(s, [](const auto& v) { return v.Constants.Dgna_Udt_Retry; }, kDefaultDgnaUdtRetry);
}

// Maps each byte's low nibble to a dial character: 0 to 9 as digits, 10 to '*', 11 to '#', 12 to
// '+', and 13 to 15 to '?'. The high nibble is ignored, so {0, 1, 7, 2, 3} gives "01723".
std::string DigitsText(const std::uint8_t* digits, std::size_t count) {
  static constexpr char kNibble[] = "0123456789*#+???";
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += kNibble[digits[i] & 0x0F];
  return s;
}

// Trace name of a sequence reason, indexed by its value; a value past the nine names gives
// "SequenceReason_?" instead of reading beyond the table.
const char* ReasonName(eSequenceReason r) {
  static constexpr const char* kNames[] = {
      "SequenceReason_Start",         "SequenceReason_Api_Ok",        "SequenceReason_Api_Fail",
      "SequenceReason_UMacConfirm",   "SequenceReason_UMacReceive",   "SequenceReason_Timer_SendRec",
      "SequenceReason_Timer_Api",     "SequenceReason_Timer_Operation", "SequenceReason_N_ACK_Receive"};
  return r < std::size(kNames) ? kNames[r] : "SequenceReason_?";
}

}  // namespace

// ---- Shared pieces ----

bool CBowline_L3::DecodeReceivedUdt(bool raw) {
  // Only an upper-MAC indication carrying a UDT payload is decoded, into inst_->decoded; anything
  // else returns false and leaves the decoded PDU as it was. The bit count is clamped to the size
  // of p.data so the codec never reads past the buffer, and raw goes unchanged to AnalyseUdt.
  const Req_Pdu p = FromUMacMsg<Req_Pdu>(inst_->last_umac);
  if (inst_->last_umac.w[0] != UMacMsgType_Ind_Pdu || p.kind != PayLoadRequest_Udt) return false;
  CDmrPduCodec codec;
  const auto bits = static_cast<std::uint16_t>(std::min<std::size_t>(p.bits, sizeof p.data * 8));
  return codec.AnalyseUdt(inst_->decoded, p.data, bits, raw);
}

// Selects the program step at index and runs it at once with SequenceReason_Start through
// CallStepTail.
void CBowline_L3::DataOperation_Jump(L3MobileRecord& mobile, std::uint8_t index) {
  stMobileOperation& op = mobile.operation;
  op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, index);
  CallStepTail(mobile, SequenceReason_Start, false, false);
}

// The status or short-data indication to the application; the step then
// waits for its answer (the next step keeps the mobile waiting).
bool CBowline_L3::DataOperation_SendIndication(L3MobileRecord& mobile) {
  // A zero handle means no indication was built; then nothing is recorded and the caller fails the
  // step. On success the handle is registered as pending short data of this mobile so the
  // application's answer can be matched to it, the acknowledgement source is reset to
  // kGatewayDefault, and the API wait timer starts.
  stMobileOperation& op = mobile.operation;
  const std::uint32_t handle = Raw_Build_Api_Indication_ShortData(mobile);
  if (handle == 0) return false;
  op.ulApiHandle = handle;
  op.ulAckSource = kGatewayDefault;
  Raw_Pending_Add(inst_->api_pending, handle, PendingKind_ApiShortData, mobile.handle);
  StartOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api, kMsOpWaitApiFrames);
  return true;
}

// Keeps the BCD digits of the decoded UDT, one per byte after their count.
void CBowline_L3::DataOperation_StoreDigits(L3MobileRecord& mobile, std::size_t count_byte) {
  // The service bytes hold the count at count_byte, then the digits one per byte from text.narrow.
  // The count is capped at kMaxUploadDigits, and the trace shows the stored digits, e.g. "Digits:
  // 01723".
  const UdtText& text = inst_->decoded.udt.text;
  const std::size_t count = std::min<std::size_t>(text.count, kMaxUploadDigits);
  std::uint8_t* b = ServiceBytes(mobile.operation);
  static_assert(svc::kSdsDigitCountByte + 1 + kMaxUploadDigits <= kServiceBytes);
  b[count_byte] = static_cast<std::uint8_t>(count);
  std::memcpy(b + count_byte + 1, text.narrow, count);
  Trace("Digits: %s", DigitsText(b + count_byte + 1, count).c_str());
}

// ---- A mobile's status ----

// A status 123 (talk request) or 125 (release request) acts on the call of the
// traffic slot that carries the called party: it queues a transmit action there.
std::uint8_t CBowline_L3::Raw_StatusTransport_CallAction(L3MobileRecord& mobile, std::uint32_t status) {
  // Finds the first voice slot whose call involves the called address: for a group call its group
  // or its talker, and for a private call its called or calling party. Slots of other call types,
  // and slots beyond min(timeslots, kL3Slots), are skipped.
  stMobileOperation& op = mobile.operation;
  // Only the low 24 bits are compared with the address ids.
  const std::uint32_t called = op.aulService[svc::kCalled] & 0xFFFFFFu;
  const std::size_t slots = std::min<std::size_t>(inst_->timeslots, kL3Slots);
  L3Slot* slot = nullptr;
  for (std::size_t k = 0; k < slots && slot == nullptr; ++k) {
    L3Slot& s = inst_->slots[k];
    if (s.state != L3SlotState_Voice) continue;
    const std::uint32_t type = slotcall::Type(s);
    DmrAddress a{}, b{};
    if (slotcall::IsGroupType(type)) {
      a = slotcall::Group(s).address;
      b = slotcall::AddressAt(s.call_message, slotcall::kGroupTalker);
    } else if (slotcall::IsP2PType(type)) {
      a = slotcall::AddressAt(s.call_message, slotcall::kCalled);
      b = slotcall::AddressAt(s.call_message, slotcall::kCalling);
    } else {
      continue;
    }
    if (a.id == called || b.id == called) slot = &s;
  }
  // With no running call of that party, the step fails with ucNackReason left as it was.
  if (slot == nullptr) {
    Trace("Failed StatusTransportService");
    return RequestDecision_Fail;
  }
  // A call with a grant still outstanding on either handle takes no status action, and the refusal
  // carries kReasonNotAllowed.
  if (slot->call.grant_handles[0] != 0 || slot->call.grant_handles[1] != 0) {
    op.ucNackReason = kReasonNotAllowed;
    return RequestDecision_Fail;
  }
  const std::uint32_t type = slotcall::Type(*slot);
  const bool group = slotcall::IsGroupType(type);
  const std::uint16_t flags = slotcall::Parameters(slot->call_message, type).flags;
  // A talk request on a private call is taken only from one of its two parties; on a group call,
  // flags 0x01 or 0x04 refuse it. An accepted request queues its action on the slot and returns
  // OK.
  if (status == kStatusTalkRequest) {
    if (!group) {
      const DmrAddress own = mobile.data.address;
      if (!Raw_Match_Call(own, slotcall::AddressAt(slot->call_message, slotcall::kCalled), OwnNetwork(), false) &&
          !Raw_Match_Call(own, slotcall::AddressAt(slot->call_message, slotcall::kCalling), OwnNetwork(), false)) {
        Trace("No MS not involved call...");
        return RequestDecision_Fail;
      }
    } else if ((flags & (kCallFlag0 | kCallFlag2)) != 0) {
      return RequestDecision_Fail;
    }
    Raw_Slot_State_Voice_CcAction_Add_TxRequest(*slot, RequestTxAction_Call_Release);
    return RequestDecision_OK;
  }
  // Release request.
  if (group && (flags & (kCallFlag0 | kCallFlag3)) != 0) return RequestDecision_Fail;
  // During hang time a release request succeeds with nothing queued. A group call under flag 0x01
  // or 0x08 has already been refused above.
  if (slot->call.eCallState == CallState_HangTime) return RequestDecision_OK;
  // A private call with flag 0x02 refuses the release with reason 0; otherwise a PTT release
  // request is queued on the slot.
  if (!group && (flags & kCallFlag1) != 0) {
    op.ucNackReason = 0;
    return RequestDecision_Fail;
  }
  Raw_Slot_State_Voice_CcAction_Add_TxRequest(*slot, RequestTxAction_PTT_ReleaseReq);
  return RequestDecision_OK;
}

// The permission check runs first for every reason, so a mobile without the service bits is
// refused whatever event arrives. The fail lambda decides with op.ucFailReason, while the other
// failures keep the send reason.
void CBowline_L3::Raw_MobileOperation_OprAccept_StatusTransportS(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* s = op.aulService;
  if (!Raw_Mobile_IsServiceAllowed(mobile, s[svc::kServiceBits], s[svc::kServiceBits + 1])) {
    Trace("Raw_MobileOperation_StatusTransport_S(): Call service not for mobile allowed (RequestDecision_Fail)");
    op.ucNackReason = kReasonNotAllowed;
    StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
    return;
  }
  const auto fail = [&] { StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false); };
  // At Start, step 0 picks the next step: digits for a dial gateway, supplementary data when
  // option 0x20 is set, and otherwise the indication. The jump to kStatusSAccept re-enters here
  // with Start, so step 2 or 3 then sends its AHOY.
  const std::uint32_t step = s[svc::kStatusStep];
  switch (reason) {
    case SequenceReason_Start: {
      const std::uint32_t status = s[svc::kStatusValue];
      if (status == kStatusTalkRequest || status == kStatusReleaseRequest) {
        StepDecided(mobile, Raw_StatusTransport_CallAction(mobile, status), reason, kKeepSendReason, false);
        return;
      }
      if (status >= kFirstSpecialStatus) {
        Trace("Raw_MobileOperation_StatusTransport_S(): Status %u not supported", status);
        StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
        return;
      }
      switch (step) {
        case StatusTransportDataS_Step_Sds_Start:
          // A dial gateway needs the digits first; supplementary data follow them from the receive
          // helper.
          if (IsDialGateway(s[svc::kCalled])) {
            Trace("Raw_MobileOperation_StatusTransport_S(StatusTransportDataS_Step_Sds_Start): BCD data is needed to "
                  "be send");
            s[svc::kStatusStep] = StatusTransportDataS_Step_BCD_Data;
            DataOperation_Jump(mobile, kStatusSAccept);
          } else if ((s[svc::kOptions] & kSvcOptionSuppliStatus) != 0) {
            s[svc::kStatusStep] = StatusTransportDataS_Step_Suppli_Data;
            DataOperation_Jump(mobile, kStatusSAccept);
          } else {
            s[svc::kStatusStep] = kStatusWaitApi;
            DataOperation_StatusIndication(mobile, reason);
          }
          return;
        // When the step runs again in kStatusWaitApi, the waiting ends and the step succeeds. The
        // acknowledgement source is the called address, or its mapping through Raw_Map_Address
        // when option 0x40 is set.
        case kStatusWaitApi:
          s[svc::kStatusStep] = kStatusAnswered;
          op.ulAckSource = (s[svc::kOptions] & kSvcOptionMapSource) != 0
                               ? Raw_Map_Address(s[svc::kCalled], op.ulAckSource, s[svc::kKind], op.ucAckReason)
                               : s[svc::kCalled];
          StepDecided(mobile, RequestDecision_OK, reason, kKeepSendReason, false);
          return;
        case StatusTransportDataS_Step_BCD_Data:
          Trace("Raw_MobileOperation_StatusTransport_S(StatusTransportDataS_Step_BCD_Data): Send AHOY for requesting "
                "more data (RequestDecision_Ahoy)");
          // The proxy flag gives 1, otherwise 0, and the AHOY names the called gateway, so the
          // mobile is asked for its digits.
          CallPrepareAhoy(mobile, s[svc::kProxy] != 0 ? 1 : 0, s[svc::kCalled]);
          StepDecided(mobile, RequestDecision_Ahoy, reason, kKeepSendReason, false);
          return;
        case StatusTransportDataS_Step_Suppli_Data:
          Trace("Raw_MobileOperation_StatusTransport_S(StatusTransportDataS_Step_Suppli_Data): Send AHOY for "
                "requesting more data (RequestDecision_Ahoy)");
          // Bits 2 and 3 of kCallBlocks give the value for the supplementary-data AHOY; with
          // kCallBlocks 0x04 this is (0x04 >> 2) & 3 = 1.
          CallPrepareAhoy(mobile, static_cast<std::uint8_t>((s[svc::kCallBlocks] >> 2) & 3),
                                kGatewaySupplementary);
          StepDecided(mobile, RequestDecision_Ahoy, reason, kKeepSendReason, false);
          return;
        default:
          Trace("Step invalid!");
          StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
          return;
      }
    }
    // Every upper-MAC confirm reaching this handler ends the step as a failure. During an AHOY
    // step it also records the error location and the confirm's result word, and fails with
    // op.ucFailReason.
    case SequenceReason_UMacConfirm:
      if (step == StatusTransportDataS_Step_BCD_Data || step == StatusTransportDataS_Step_Suppli_Data) {
        Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_MobileOperation_StatusTransport_S");
        Trace("AHOY failed: result %d", static_cast<std::int32_t>(inst_->last_umac.w[2]));
        fail();
      } else {
        Trace("Failed StatusTransportService");
        StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
      }
      return;
    case SequenceReason_UMacReceive:
    case SequenceReason_N_ACK_Receive:
      // The helper resets reason to Start through its reference, so the fail that follows decides
      // with SequenceReason_Start. A helper that returns true has already chosen or decided the
      // next step itself.
      if (!Raw_MobileOperation_OprAccept_StatusTransportS_Receive(mobile, reason)) {
        Trace("Raw_MobileOperation_OprAccept_StatusTransportS(): Received data failed, eSequenceReason: "
              "SequenceReason_UMacReceive/N_ACK_Receive");
        fail();
      }
      return;
    case SequenceReason_Timer_SendRec:
      Trace("Raw_MobileOperation_OprAccept_StatusTransportS(SequenceReason_Timer_SendRec): UMac failed to send, by "
            "timer (RequestDecision_Fail)");
      fail();
      return;
    default:
      Trace("### Raw_MobileOperation_OprAccept_StatusTransportS(): %s unexpected", ReasonName(reason));
      fail();
      return;
  }
}

void CBowline_L3::DataOperation_StatusIndication(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  // On success the operation moves on by a Wait decision without running a new step. A failed
  // build fails with op.ucFailReason.
  if (DataOperation_SendIndication(mobile)) {
    Trace("Raw_MobileOperation_StatusTransport: Build indication and go in wait time for response from API "
          "(RequestDecision_Wait)");
    op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Wait, reason);
    return;  // the WACK period goes on while the application decides
  }
  Trace("Raw_MobileOperation_StatusTransport: Build indication failed (RequestDecision_Fail)");
  StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
}

bool CBowline_L3::Raw_MobileOperation_OprAccept_StatusTransportS_Receive(L3MobileRecord& mobile,
                                                                        eSequenceReason& reason) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* s = op.aulService;
  reason = SequenceReason_Start;
  // A message that is not an indication is refused, and the caller then fails the step.
  if (inst_->last_umac.w[0] != UMacMsgType_Ind_Pdu) {
    Trace("Raw_MobileOperation_OprAccept_StatusTransportS_Receive(): Message type is not indication");
    return false;
  }
  // Any indication that is not a UDT, such as a CSBK, is taken as the mobile going quiet. The
  // operation mark is set to the current depth, and the program jumps to its acknowledgement step
  // kStatusSAck.
  if (FromUMacMsg<Req_Pdu>(inst_->last_umac).kind != PayLoadRequest_Udt) {
    Trace("Nothing acceptable received..., intterupt assume MS quiet processs");
    inst_->ulOperationMark = inst_->ulOperationDepth;
    DataOperation_Jump(mobile, kStatusSAck);
    return true;
  }
  const std::uint32_t step = s[svc::kStatusStep];
  // Only the supplementary-data step decodes in raw form.
  if (!DecodeReceivedUdt(step == StatusTransportDataS_Step_Suppli_Data)) {
    Trace("Raw_MobileOperation_OprAccept_StatusTransportS_Receive(): Failed to analyse UDT, end here without any "
          "response...");
    return false;
  }
  // The UDT must come from the operation's acknowledgement target, compared in 24 bits. Another
  // source gets a NACK with 0x1F and the step fails here; returning true keeps the caller from
  // failing it a second time.
  if (inst_->decoded.udt.header.source != (op.ulAckTarget & 0xFFFFFF)) {
    Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonNotForOperation, false);
    StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
    return true;
  }
  if (step == StatusTransportDataS_Step_BCD_Data) {
    // A non-BCD UDT during the digit step is NACKed, and the program jumps to its end step
    // kStatusSEnd.
    if (inst_->decoded.ContentKind != PduContent_UdtBcd) {
      Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonNotForOperation, false, true);
      DataOperation_Jump(mobile, kStatusSEnd);
      return true;
    }
    DataOperation_StoreDigits(mobile, svc::kStatusDigitCountByte);
    // With supplementary data still to come, the digits are followed by their AHOY; otherwise
    // control falls through to the indication.
    if ((s[svc::kOptions] & kSvcOptionSuppliStatus) != 0) {
      s[svc::kStatusStep] = StatusTransportDataS_Step_Suppli_Data;
      DataOperation_Jump(mobile, kStatusSAccept);
      return true;
    }
  } else if (step == StatusTransportDataS_Step_Suppli_Data) {
    // The supplementary data go to the application as short data of the mobile.
    DecodeReceivedUdt(false);
    op.eOperation = MobileOperation_SdmS;
    Raw_Build_Api_Indication_ShortData(mobile);
    op.eOperation = MobileOperation_StatusTransportS;
  } else {
    Trace("Raw_MobileOperation_OprAccept_StatusTransportS_Receive(): UDT not in receive step...");
    return false;
  }
  // Both receive paths that reach here end with the status indication to the application.
  s[svc::kStatusStep] = kStatusWaitApi;
  DataOperation_StatusIndication(mobile, reason);
  return true;
}

// ---- A mobile's short data ----

// Asks the mobile for its short data with an AHOY from the short-data gateway.
void CBowline_L3::DataOperation_AskForShortData(L3MobileRecord& mobile, eSequenceReason reason) {
  // Bits 0 and 1 of kCallBlocks give the value for this AHOY. If it cannot be prepared, the
  // program jumps to kSdmSNack; otherwise the step becomes SdmUdtS_Step_Ahoy_Sdm, which then waits
  // for the mobile's UDT.
  stMobileOperation& op = mobile.operation;
  if (!CallPrepareAhoy(mobile, static_cast<std::uint8_t>(op.aulService[svc::kCallBlocks] & 3), kGatewaySdm)) {
    DataOperation_Jump(mobile, kSdmSNack);
    return;
  }
  op.aulService[svc::kSdsStep] = SdmUdtS_Step_Ahoy_Sdm;
  StepDecided(mobile, RequestDecision_Ahoy, reason, kKeepSendReason, false);
}

// A mobile's short data run through the steps in aulService[svc::kSdsStep]: digits for a dial
// gateway, supplementary data when option 0x10 is set, the AHOY for the short data, and finally
// the application's answer. Each Start runs the current step, and each received PDU goes through
// Raw_MobileOperation_SdmS_Receive.
void CBowline_L3::Raw_MobileOperation_OprAccept_SdmS(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* s = op.aulService;
  if (!Raw_Mobile_IsServiceAllowed(mobile, s[svc::kServiceBits], s[svc::kServiceBits + 1])) {
    Trace("Raw_MobileOperation_OprAccept_SdmS(): SDS service not for mobile allowed (RequestDecision_Fail)");
    op.ucNackReason = kReasonNotAllowed;
    StepDecided(mobile, RequestDecision_Fail, reason, kKeepSendReason, false);
    return;
  }
  switch (reason) {
    case SequenceReason_Start:
      switch (s[svc::kSdsStep]) {
        case SdmUdtS_Step_Ahoy_Start:
          if (IsDialGateway(s[svc::kCalled])) {
            Trace("Raw_MobileOperation_OprAccept_SdmS(SdmUdtS_Step_Ahoy_Start): BCD data is needed to be send");
            s[svc::kSdsStep] = kSdsDigits;
            DataOperation_Jump(mobile, kSdmSAccept);
          } else if ((s[svc::kOptions] & kSvcOptionSuppliSdm) != 0) {
            Trace("Raw_MobileOperation_OprAccept_SdmS(SdmUdtS_Step_Ahoy_Start): SUPPLI data is needed to be send");
            s[svc::kSdsStep] = kSdsSuppli;
            DataOperation_Jump(mobile, kSdmSAccept);
          } else {
            Trace("Raw_MobileOperation_OprAccept_SdmS(SdmUdtS_Step_Ahoy_Start): SDS data is needed to be send");
            DataOperation_AskForShortData(mobile, reason);
          }
          return;
        case kSdsDigits:
          if (!CallPrepareAhoy(mobile, s[svc::kProxy] != 0 ? 1 : 0, s[svc::kCalled])) {
            DataOperation_Jump(mobile, kSdmSNack);
            return;
          }
          StepDecided(mobile, RequestDecision_Ahoy, reason, kKeepSendReason, false);
          return;
        case kSdsSuppli:
          if (!CallPrepareAhoy(mobile, static_cast<std::uint8_t>((s[svc::kCallBlocks] >> 2) & 3),
                                     kGatewaySupplementary)) {
            DataOperation_Jump(mobile, kSdmSNack);
            return;
          }
          StepDecided(mobile, RequestDecision_Ahoy, reason, kKeepSendReason, false);
          return;
        case SdmUdtS_Step_Ahoy_Sdm:
          Trace("Raw_MobileOperation_OprAccept_SdmS(SdmUdtS_Step_Ahoy_Sdm): Start waiting time...");
          StepDecided(mobile, RequestDecision_Wait, reason, kKeepSendReason, false);
          return;
        // The application's answer byte decides the outcome. Below 0x40 the step fails with it as
        // the NACK reason; from 0x40 on it succeeds with it as the ACK reason. Either way it
        // becomes the send reason.
        case kSdsAnswered: {
          const std::uint8_t answer = ServiceBytes(op)[svc::kSdsAnswerByte];
          op.ucSendReason = answer;
          if (answer < kFirstAckReason) {
            op.ucNackReason = answer;
            StepDecided(mobile, RequestDecision_Fail, reason, answer, false);
          } else {
            op.ucAckReason = answer;
            StepDecided(mobile, RequestDecision_OK, reason, answer, false);
          }
          return;
        }
        default:
          Trace("### Raw_MobileOperation_OprAccept_SdmS(): step %u invalid", s[svc::kSdsStep]);
          StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
          return;
      }
    // A confirm or an expired send timer means a failed upload: the acknowledgement source is
    // mapped with kReasonUploadFailed, and the step fails with that reason.
    case SequenceReason_UMacConfirm:
    case SequenceReason_Timer_SendRec:
      Trace("Raw_MobileOperation_OprAccept_SdmS(SequenceReason_UMacConfirm,SequenceReason_Timer_SendRec): Failed "
            "(RequestDecision_Fail)");
      op.ulAckSource = Raw_Map_Address(s[svc::kCalled], op.ulAckSource, s[svc::kKind], kReasonUploadFailed);
      StepDecided(mobile, RequestDecision_Fail, reason, kReasonUploadFailed, false);
      return;
    case SequenceReason_UMacReceive:
    // The helper only chooses the next step; the pending upper-MAC handle and the send timer are
    // cleared before that step runs.
    case SequenceReason_N_ACK_Receive: {
      eSequenceReason next = reason;
      Raw_MobileOperation_SdmS_Receive(mobile, next);
      // chosen is the step the helper has just selected. If it is a WACK send within the program,
      // the retry count is reset and the step runs as an operation-timer expiry, so the WACK goes
      // out at once.
      const stMobileSequence* chosen = CurrentStep(op);
      Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
      op.ulUMacHandle = 0;
      StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
      if (op.eOperation != MobileOperation_None && chosen != nullptr && chosen->eSequence == Sequence_WAck_Send &&
          op.ucSequenceIndex < op.ucSequenceCount) {
        Trace("Received SDS, send immediately WACK, because do not known if need to send UDT to MS on same channel.");
        op.ulRetryCount = 0;
        next = SequenceReason_Timer_Operation;
      }
      RunOperation(mobile, next);
      return;
    }
    default:
      Trace("### Raw_MobileOperation_OprAccept_SdmS(): %s unexpected", ReasonName(reason));
      StepDecided(mobile, RequestDecision_Fail, reason, op.ucFailReason, false);
      return;
  }
}

// Chooses the next step after a PDU from the mobile; the caller runs it.
bool CBowline_L3::Raw_MobileOperation_SdmS_Receive(L3MobileRecord& mobile, eSequenceReason& reason) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* s = op.aulService;
  reason = SequenceReason_Start;
  const auto choose = [&](std::uint8_t index) { op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, index); };
  const auto decide = [&](std::uint8_t decision) {
    op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, decision, reason);
  };
  // Anything but a UDT indication ends the operation at kSdmSEnd without a NACK.
  if (inst_->last_umac.w[0] != UMacMsgType_Ind_Pdu ||
      FromUMacMsg<Req_Pdu>(inst_->last_umac).kind != PayLoadRequest_Udt) {
    Trace("Raw_MobileOperation_SdmS_Receive(): No UDT received, end here...");
    choose(kSdmSEnd);
    return true;
  }
  const std::uint32_t step = s[svc::kSdsStep];
  // Only the supplementary step decodes raw. An undecodable UDT is NACKed with 0x20 and ends the
  // operation.
  if (!DecodeReceivedUdt(step == kSdsSuppli)) {
    Trace("Raw_MobileOperation_SdmS_Receive(): Failed to analyse UDT, end here...");
    Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonUnsupported, false, true);
    choose(kSdmSEnd);
    return true;
  }
  const UdtHeader h = inst_->decoded.udt.header;
  // A UDT from anyone but the 24-bit acknowledgement target is NACKed with 0x1F and fails the
  // current step.
  if (h.source != (op.ulAckTarget & 0xFFFFFF)) {
    Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonNotForOperation, false);
    decide(RequestDecision_Fail);
    return true;
  }
  // After the digits and the supplementary data: the AHOY for the short data.
  const auto ask_for_short_data = [&] {
    if (!CallPrepareAhoy(mobile, static_cast<std::uint8_t>(s[svc::kCallBlocks] & 3), kGatewaySdm)) {
      choose(kSdmSNack);
      return;
    }
    s[svc::kSdsStep] = SdmUdtS_Step_Ahoy_Sdm;
    decide(RequestDecision_Ahoy);
  };
  switch (step) {
    case kSdsDigits:
      if (inst_->decoded.ContentKind != PduContent_UdtBcd) {
        Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonNotForOperation, false, true);
        choose(kSdmSEnd);
        return true;
      }
      // With option 0x10 the digits are followed by the supplementary AHOY at kSdmSAccept;
      // otherwise the short-data AHOY is asked for at once.
      DataOperation_StoreDigits(mobile, svc::kSdsDigitCountByte);
      if ((s[svc::kOptions] & kSvcOptionSuppliSdm) != 0) {
        s[svc::kSdsStep] = kSdsSuppli;
        choose(kSdmSAccept);
      } else {
        ask_for_short_data();
      }
      return true;
    case kSdsSuppli:
      // The supplementary data are decoded again, not raw, and passed on as a short-data
      // indication whose handle is not kept.
      DecodeReceivedUdt(false);
      Raw_Build_Api_Indication_ShortData(mobile);
      ask_for_short_data();
      return true;
    case SdmUdtS_Step_Ahoy_Sdm: {
      // The UDT format must map to a short-data service, and that service must be among the
      // mobile's allowed bits; otherwise a NACK with 0x20 or 0x21 ends the operation.
      const UdtFormatService f = UdtService(h.format);
      if (!f.short_data) {
        Trace("Raw_MobileOperation_SdmS_Receive(): UDT format %u not taken as short data", h.format);
        Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonUnsupported, false, true);
        choose(kSdmSEnd);
        return true;
      }
      if (!Raw_Mobile_IsServiceAllowed(mobile, 0, f.service)) {
        Trace("Raw_MobileOperation_SdmS_Receive(): Service 0x%08X not allowed", f.service);
        Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonNotAllowed, false, true);
        choose(kSdmSEnd);
        return true;
      }
      // The step is set to kSdsAnswered before the indication, so a later Start run reads the
      // application's answer byte. A failed build fails the step and sends op.ucFailReason.
      s[svc::kSdsStep] = kSdsAnswered;
      const std::uint32_t handle = Raw_Build_Api_Indication_ShortData(mobile);
      if (handle == 0) {
        Trace("SdmUdtS_Step_Ahoy_Sdm: Build indication failed (RequestDecision_Fail)");
        decide(RequestDecision_Fail);
        op.ucSendReason = op.ucFailReason;
        return true;
      }
      Trace("SdmUdtS_Step_Ahoy_Sdm: Build indication and go in wait time for response from API "
            "(RequestDecision_Wait)");
      op.ulApiHandle = handle;
      op.ulAckSource = kGatewayDefault;
      Raw_Pending_Add(inst_->api_pending, handle, PendingKind_ApiShortData, mobile.handle);
      StartOperationTimer(mobile, Timer_L3_MsOp_Wait_Resp_Api, kMsOpWaitApiFrames);
      decide(RequestDecision_Wait);
      return true;
    }
    default:
      Trace("Raw_MobileOperation_SdmS_Receive(): UDT in step %u", step);
      Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonWrongStep, false, true);
      choose(kSdmSEnd);
      return true;
  }
}

// ---- The application's short data, DGNA and status to a mobile ----

// Ends the application's request: its confirm, then the operation's end.
void CBowline_L3::DataOperation_Finish(L3MobileRecord& mobile, std::uint8_t decision, std::int32_t result,
                                       std::uint8_t cause, eSequenceReason reason) {
  // The application's confirm goes out before the step is decided, and ulApiHandle is zero
  // afterwards. In the callers, result 0 is acceptance, -1 a local failure, and -2 a timeout, a
  // DGNA refusal or an answer from the wrong mobile.
  stMobileOperation& op = mobile.operation;
  Raw_SendApi_Confirm(op.ulApiHandle, result, cause, nullptr, nullptr);
  op.ulApiHandle = 0;
  StepDecided(mobile, decision, reason, kKeepSendReason, false);
}

// The mobile's C_ACKU: its source must be the mobile the operation addressed.
bool CBowline_L3::DataOperation_AnswerFromMobile(L3MobileRecord& mobile, eSequenceReason reason,
                                                 std::uint8_t& answer) {
  // Only a C_ACKU counts as an answer; anything else is confirmed -1 with cause 0 and fails the
  // step.
  if (inst_->decoded.ContentKind != PduContent_CAckU) {
    Trace("### Answer of the mobile is no C_ACKU (content %u)", inst_->decoded.ContentKind);
    Raw_ErrorLocation(__LINE__, "CBowline_L3::DataOperation_AnswerFromMobile");
    DataOperation_Finish(mobile, RequestDecision_Fail, -1, 0, reason);
    return false;
  }
  const CsbkCAckU& a = inst_->decoded.cacku;
  // answer is set before the source check, even when that check then fails.
  answer = a.reason_code;
  // A C_ACKU from another mobile, compared in 24 bits, is confirmed -2 with cause 0x1F and ends
  // the operation by RequestDecision_End instead of Fail.
  if ((a.source & 0xFFFFFF) == (mobile.operation.ulAckTarget & 0xFFFFFF)) return true;
  Trace("C_ACKU from %u, not from the addressed mobile", a.source);
  Raw_ErrorLocation(__LINE__, "CBowline_L3::DataOperation_AnswerFromMobile");
  DataOperation_Finish(mobile, RequestDecision_End, -2, kReasonNotForOperation, reason);
  return false;
}

void CBowline_L3::DataOperation_SendUdt(L3MobileRecord& mobile, eSequenceReason reason, bool dgna) {
  // The step byte is set to the DGNA or short-data step before the UDT is built. If
  // AwaitPduConfirm accepts the handle, the operation waits for the confirm; otherwise it is
  // confirmed -1 and fails.
  std::uint8_t* b = ServiceBytes(mobile.operation);
  b[svc::kRSdsStepByte] = dgna ? DGNA_Step_Dgna : SdmUdtR_Step_Sdm;
  const std::uint32_t handle = Raw_Build_UMac_UDT(mobile, mobile.slot);
  if (AwaitPduConfirm(mobile, handle)) return;  // wait for the upper MAC's confirm
  Trace("UDT request failed");
  DataOperation_Finish(mobile, RequestDecision_Fail, -1, 0, reason);
}

// A request the upper MAC has sent to the mobile: when it asked for the mobile's
// acknowledgement, the operation waits for it (true).
bool CBowline_L3::DataOperation_AwaitMobileAck(L3MobileRecord& mobile, const char* name) {
  stMobileOperation& op = mobile.operation;
  // Bit 1 (value 2) of the flags byte asks for the mobile's acknowledgement. Then ucAckRouting
  // becomes 2 and the operation timer runs for kAckWaitFrames; its expiry arrives as
  // SequenceReason_Timer_Operation.
  if ((ServiceBytes(op)[svc::kRUdtFlagsByte] & 2) == 0) return false;
  Trace("%s(): UMac successfully send, wait for MS ACK/NACK", name);
  op.ucAckRouting = 2;
  StartOperationTimer(mobile, Timer_L3_MsOp_Next_Operation, kAckWaitFrames);
  return true;
}

// One more sending of a request that expects no answer: after the configured
// repetitions the operation ends accepted (true); before, the caller sends again.
bool CBowline_L3::DataOperation_GroupSendingDone(L3MobileRecord& mobile, const char* name, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  // ulRetryCount counts the sendings. With Sds_Group_Repeat 1 the first confirm ends the
  // operation; with 3 the request is sent again after the first and second confirms and ends at
  // the third; 0 or less ends at the first. The confirm's cause is kReasonMessageAccepted.
  ++op.ulRetryCount;
  if (static_cast<std::int64_t>(op.ulRetryCount) < SdsGroupRepeat(settings_)) return false;
  Trace("%s(SequenceReason_UMacConfirm): Send data, do not expect response (RequestDecision_OK)", name);
  DataOperation_Finish(mobile, RequestDecision_OK, 0, kReasonMessageAccepted, reason);
  return true;
}

void CBowline_L3::Raw_MobileOperation_OprAccept_SdmR(L3MobileRecord& mobile, eSequenceReason reason) {
  DataOperation_UdtToMobile(mobile, reason, false);
}

void CBowline_L3::Raw_MobileOperation_OprAccept_Dgna(L3MobileRecord& mobile, eSequenceReason reason) {
  DataOperation_UdtToMobile(mobile, reason, true);
}

void CBowline_L3::DataOperation_UdtToMobile(L3MobileRecord& mobile, eSequenceReason reason, bool dgna) {
  // Short data and DGNA share one program. Start sends the UDT, and the confirm then waits for the
  // mobile's C_ACKU, ends the operation or resends; the timers and the C_ACKU end or retry it.
  // resend puts the step byte and the program back to kRStart and runs Start again in place.
  stMobileOperation& op = mobile.operation;
  std::uint8_t* b = ServiceBytes(op);
  const char* name = dgna ? "Raw_MobileOperation_OprAccept_Dgna" : "Raw_MobileOperation_OprAccept_SdmR";
  const auto fail = [&] { DataOperation_Finish(mobile, RequestDecision_Fail, -1, 0, reason); };
  const auto resend = [&] {
    b[svc::kRSdsStepByte] = kRStart;
    op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kRStart);
    RunOperation(mobile, SequenceReason_Start);
  };
  // Retries come from Dgna_Udt_Retry (default 3) or Sds_Udt_Retry (default 1). ulRetryCount is
  // raised before the test, so with 3 a request goes out up to three times and with 1 only once.
  const std::int32_t retries = dgna ? DgnaUdtRetry(settings_) : SdsUdtRetry(settings_);
  const auto timed_out = [&] {
    if (dgna) {
      Trace("Raw_MobileOperation_OprAccept_Dgna(SequenceReason_Timer_SendRec): Failed (RequestDecision_Fail)");
    } else {
      Trace("Raw_MobileOperation_OprAccept_SdmR(SequenceReason_Timer_SendRec/Operation): Failed "
            "(RequestDecision_Fail)");
    }
    DataOperation_Finish(mobile, RequestDecision_Fail, -2, dgna ? kReasonDgnaTimeout : kReasonSdsTimeout, reason);
  };
  switch (reason) {
    case SequenceReason_Start: {
      const std::uint8_t step = b[svc::kRSdsStepByte];
      // A DGNA may start at step 0 or 1 and short data only at step 0; any other step fails with
      // -1.
      if (dgna ? step > 1 : step != kRStart) {
        Trace("### %s(): step %u at start", name, step);
        fail();
        return;
      }
      // A non-zero byte 2 is only traced; the short data are sent without the digits.
      if (!dgna && b[2] != 0) {
        Trace("Raw_MobileOperation_OprAccept_SdmR(SdmUdtR_Step_Start): Do not send BCD data, because of not in "
              "standard defined");
      }
      Trace(dgna ? "Raw_MobileOperation_OprAccept_Dgna(DGNA_Step_Start/Supplementary): DGNA_Step_Dgna"
                 : "Raw_MobileOperation_OprAccept_SdmR(SdmUdtR_Step_Start/Supplementary): SdmUdtR_Step_Sdm");
      DataOperation_SendUdt(mobile, reason, dgna);
      return;
    }
    case SequenceReason_UMacConfirm: {
      op.ulUMacHandle = 0;
      StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
      const auto result = static_cast<std::int32_t>(inst_->last_umac.w[2]);
      // A sent UDT that asks for an acknowledgement waits for it. Without one, a DGNA is accepted
      // with cause 0x44, and short data go through the group repetitions.
      if (result == UMacConfirm_Sent) {
        if (DataOperation_AwaitMobileAck(mobile, name)) return;
        if (dgna) {
          Trace("Raw_MobileOperation_OprAccept_Dgna(SequenceReason_UMacConfirm): Send data, do not expect response "
                "(RequestDecision_OK)");
          DataOperation_Finish(mobile, RequestDecision_OK, 0, kReasonDgnaAccepted, reason);
          return;
        }
        if (!DataOperation_GroupSendingDone(mobile, name, reason)) {
          Trace("Resend payload SDS");
          resend();
        }
        return;
      }
      // Only short data retry after NoAnswer or AnswerFailed; a DGNA, or any other result, fails
      // with -1 at once.
      if (!dgna && (result == UMacConfirm_NoAnswer || result == UMacConfirm_AnswerFailed)) {
        ++op.ulRetryCount;
        if (static_cast<std::int64_t>(op.ulRetryCount) < retries) {
          Trace("Resend Status SDS");
          resend();
          return;
        }
      }
      Trace("%s(): UMac result %d", name, result);
      fail();
      return;
    }
    // The send timer never retries; the request is confirmed -2 with the timeout cause.
    case SequenceReason_Timer_SendRec:
      timed_out();
      return;
    // The acknowledgement wait has expired: the request is resent while the count stays below the
    // retries, then it times out with -2.
    case SequenceReason_Timer_Operation:
      ++op.ulRetryCount;
      if (static_cast<std::int64_t>(op.ulRetryCount) < retries) {
        Trace(dgna ? "Resend DGNA request" : "Resend Status SDS");
        resend();
        return;
      }
      timed_out();
      return;
    // A DGNA must be answered with 0x44; any other answer becomes the cause of a -2 confirm. Short
    // data take any answer from the addressed mobile as acceptance, with that answer as the cause.
    case SequenceReason_N_ACK_Receive: {
      std::uint8_t answer = 0;
      if (!DataOperation_AnswerFromMobile(mobile, reason, answer)) return;
      Trace("%s(): the mobile answers 0x%02X", name, answer);
      if (dgna && answer != kReasonDgnaAccepted) {
        DataOperation_Finish(mobile, RequestDecision_Fail, -2, answer, reason);
      } else {
        DataOperation_Finish(mobile, RequestDecision_OK, 0, answer, reason);
      }
      return;
    }
    default:
      Trace("### %s(): %s unexpected", name, ReasonName(reason));
      fail();
      return;
  }
}

void CBowline_L3::Raw_MobileOperation_OprAccept_StatusTransportR(L3MobileRecord& mobile, eSequenceReason reason) {
  // The application's status goes to the mobile as a C_AHOY built from the status byte b[2]. Its
  // confirm, timers and the mobile's C_ACKU follow the pattern of the short data to a mobile, with
  // Sds_Ahoy_Retry as the retry count.
  stMobileOperation& op = mobile.operation;
  std::uint8_t* b = ServiceBytes(op);
  Trace("Raw_MobileOperation_StatusTransport_R(): %s", ReasonName(reason));
  const auto fail = [&] { DataOperation_Finish(mobile, RequestDecision_Fail, -1, 0, reason); };
  const std::int32_t ahoy_retries = SdsAhoyRetry(settings_);
  const auto send = [&] {
    // The step byte must be at kRStart; it moves to SdmUdtR_Step_Sdm before the operation kind is
    // checked.
    if (b[svc::kRSdsStepByte] != kRStart) {
      Trace("### Raw_MobileOperation_StatusTransport_R(): step %u at start", b[svc::kRSdsStepByte]);
      fail();
      return;
    }
    // A non-zero byte 3 is only traced; no digits are sent.
    if (b[3] != 0) {
      Trace("Raw_MobileOperation_OprAccept_SdmR(SdmUdtR_Step_Start): Do not send BCD data, because of not in "
            "standard defined");
    }
    Trace("Raw_MobileOperation_StatusTransport_R(StatusTransportDataR_Step_Start/Supplementary): "
          "StatusTransportDataR_Step_Sdm");
    b[svc::kRSdsStepByte] = SdmUdtR_Step_Sdm;
    if (op.eOperation != MobileOperation_StatusTransportR) {
      Trace("### Raw_MobileOperation_StatusTransport_R(): operation %u", op.eOperation);
      fail();
      return;
    }
    const std::uint8_t status = b[2];
    AhoyRequest r{};
    // ig is 0 for an individual address and 1 otherwise. The status is split: its upper bits go
    // into service_options_mirror above ig at 64, and its low two bits go into appended_blocks
    // with the answer selector. Status 45 to an individual mobile asking for an acknowledgement
    // gives a mirror of 45 >> 2 = 11 and blocks 1 | 0x40 = 0x41; to a group, the mirror is 64 + 11
    // = 75.
    r.ig = IsIndividualKind(mobile.data.address.kind) ? 0 : 1;
    r.service_options_mirror = static_cast<std::uint8_t>(r.ig * 64 + (status >> 2));
    r.service_kind_flag = 0;
    r.ambient_listening = 0;
    r.appended_blocks = static_cast<std::uint8_t>(
        (status & 3) | ((b[svc::kRUdtFlagsByte] & 2) != 0 ? kAnswerSelectorAck : kAnswerSelectorNone));
    r.service_kind = kAhoyStatusKind;
    r.target = op.ulAckTarget;
    r.source = op.ulAckSource;
    // If the request handle is accepted, the operation waits for the upper MAC's confirm;
    // otherwise it fails with -1.
    if (AwaitPduConfirm(mobile, Raw_Request_UMac_Pdu_Ahoy(r, mobile.slot, false))) return;
    Trace("C_AHOY request failed");
    fail();
  };
  // resend puts the step byte back to kRStart and sends at once, without reselecting the program
  // step as DataOperation_UdtToMobile does.
  const auto resend = [&] {
    Trace("Resend Status SDS");
    b[svc::kRSdsStepByte] = kRStart;
    send();
  };
  switch (reason) {
    case SequenceReason_Start:
      send();
      return;
    case SequenceReason_UMacConfirm: {
      op.ulUMacHandle = 0;
      StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
      const auto result = static_cast<std::int32_t>(inst_->last_umac.w[2]);
      if (result == UMacConfirm_Sent) {
        constexpr const char* kName = "Raw_MobileOperation_StatusTransport_R";
        if (DataOperation_AwaitMobileAck(mobile, kName)) return;
        if (!DataOperation_GroupSendingDone(mobile, kName, reason)) resend();
        return;
      }
      // Any result but Sent raises the count, yet only NoAnswer or AnswerFailed resend, and only
      // while the count stays below Sds_Ahoy_Retry. With the default 1, the first failure already
      // fails with -1.
      ++op.ulRetryCount;
      if ((result == UMacConfirm_NoAnswer || result == UMacConfirm_AnswerFailed) &&
          static_cast<std::int64_t>(op.ulRetryCount) < ahoy_retries) {
        resend();
        return;
      }
      Trace("Raw_MobileOperation_StatusTransport_R(): UMac result %d", result);
      fail();
      return;
    }
    // An expired send timer fails at once with -1, whereas the short data to a mobile are
    // confirmed -2 with a timeout cause.
    case SequenceReason_Timer_SendRec:
      Trace("Raw_MobileOperation_StatusTransport_R(SequenceReason_Timer_SendRec/Operation): Failed "
            "(RequestDecision_Fail)");
      fail();
      return;
    // The acknowledgement wait has expired: the status is resent while the count stays below
    // Sds_Ahoy_Retry, then the operation fails with -1.
    case SequenceReason_Timer_Operation:
      ++op.ulRetryCount;
      if (static_cast<std::int64_t>(op.ulRetryCount) < ahoy_retries) {
        resend();
        return;
      }
      Trace("Raw_MobileOperation_StatusTransport_R(SequenceReason_Timer_SendRec/Operation): Failed "
            "(RequestDecision_Fail)");
      fail();
      return;
    // Any C_ACKU from the addressed mobile is accepted, with its reason code as the confirm's
    // cause.
    case SequenceReason_N_ACK_Receive: {
      std::uint8_t answer = 0;
      if (!DataOperation_AnswerFromMobile(mobile, reason, answer)) return;
      Trace("Raw_MobileOperation_StatusTransport_R(): the mobile answers 0x%02X", answer);
      DataOperation_Finish(mobile, RequestDecision_OK, 0, answer, reason);
      return;
    }
    default:
      Trace("### Raw_MobileOperation_StatusTransport_R(): %s unexpected", ReasonName(reason));
      fail();
      return;
  }
}

}  // namespace bowline
