// A UDT received from a mobile (the answer to a site's PDU whose granted
// slots carried it) goes to the operation that waits for it, or is refused
// with a NACK; the upper MAC's confirms of an operation's PDU requests go to
// that operation.
#include <cstddef>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/udt_service.h"

namespace bowline {

namespace {

// Reasons for the N_ACK: an answer that no operation takes, a sender that is not registered, and a
// registered sender whose record is running an operation.
constexpr std::uint8_t kReasonNotForOperation = 0x1F, kReasonNotRegistered = 0x2D, kReasonBusy = 0x27;
// The wait for the answer once the upper MAC has started the grant: 17 frames of 60 ms, or 34
// ticks.
constexpr std::uint32_t kMsOpRunningGrantFrames = 17;

// The gateway that refuses a UDT to an individual address, by UDT format.
std::uint32_t NackSourceFor(std::uint8_t format) {
  // Chosen by the UDT's format; any format not listed here falls to kGatewaySdm.
  switch (format) {
    case kUdtFormatAddress:
      return kGatewayTattsi;
    case kUdtFormatBcd:
      return kGatewayDefault;
    case kUdtFormatIp:
      return kGatewayIpi;
    case kUdtFormatMixed:
      return 0xFFFED6;
    default:
      return kGatewaySdm;
  }
}

Req_Pdu Indication(const UMacMsg& m) { return FromUMacMsg<Req_Pdu>(m); }

// The UDT's bit count, never beyond what the indication's payload area holds.
std::uint16_t UdtBits(const Req_Pdu& p) {
  // A bit count larger than the data area is cut to 8 bits per byte of that area, so the codec is
  // never told to read past the payload.
  return static_cast<std::uint16_t>(std::min<std::size_t>(p.bits, sizeof p.data * 8));
}

}  // namespace

void CBowline_L3::Raw_Handle_UDT(const UMacMsg& msg) {
  const Req_Pdu ind = Indication(msg);
  const std::uint32_t handle = ind.handle;
  if (handle == kUMacHandleNone) return;  // an unsolicited UDT is not taken
  PendingEntry entry{};
  // The own handle is never looked up. The lookup leaves the entry in the ring; it is cleared only
  // further down.
  const bool found = handle != kUMacHandleOwn && Raw_Pending_Lookup(inst_->umac_pending, handle, entry) != nullptr;
  DecodedPdu peek{};
  CDmrPduCodec codec;
  // This decode only feeds the trace; a UDT that does not decode shows destination 0 and is still
  // handled.
  const std::uint32_t destination =
      codec.AnalyseUdt(peek, ind.data, UdtBits(ind), true) ? peek.udt.header.destination : 0;
  Trace("Raw_Handle_UDT(): handle 0x%08X, slot %u, destination %u, bits %u", handle, ind.slot, destination,
        ind.bits);
  // With no waiting request the UDT is refused as not meant for an operation, and since force is
  // false, only when it asks for a response.
  if (!found) {
    Trace("Raw_Handle_UDT(): No request waits for this UDT");
    Raw_Handle_UDT_Send_NACK(msg, kReasonNotForOperation, false);
    return;
  }
  // A handle of another pending kind is dropped without a NACK, and its entry stays in the ring.
  if (entry.kind != PendingKind_UMacOperationPdu) {
    Trace("Raw_Handle_UDT(): Handle of pending kind %u", entry.kind);
    return;
  }
  // The entry's value is the waiting record's handle; temporary records are searched before
  // permanent ones.
  L3MobileRecord* mobile = Raw_Mobile_Search(entry.value, inst_->temp_table);
  if (mobile == nullptr) mobile = Raw_Mobile_Search(entry.value, inst_->permanent_table);
  // When the record is gone, the entry is cleared so that no later UDT matches it, and the sender
  // gets the NACK.
  if (mobile == nullptr) {
    Trace("Raw_Handle_UDT(): Mobile record 0x%08X is gone", entry.value);
    Raw_Pending_Remove(inst_->umac_pending, handle);
    Raw_Handle_UDT_Send_NACK(msg, kReasonNotForOperation, false);
    return;
  }
  // Traffic to a temporary record restarts its live timer, so the record is not dropped while the
  // exchange goes on.
  if (mobile->data_type == DataType_Temp) {
    Raw_Timer_Start(mobile->timers[Timer_L3_Ms_Temp_LiveTime], Timer_L3_Ms_Temp_LiveTime, kTempLiveFrames,
                    L3TimerKind_TempMobile, mobile);
  }
  // The entry is cleared whether or not the operation takes the UDT, so an answer is matched only
  // once.
  Raw_Pending_Remove(inst_->umac_pending, handle);
  stMobileOperation& op = mobile->operation;
  // The handle must be the one from the operation's current PDU request; the answer to an older
  // request, or an answer after the operation has ended, is refused.
  if (handle != op.ulUMacHandle || op.eOperation == MobileOperation_None) {
    Trace("Handle not for MobileOperation...");
    Raw_Handle_UDT_Send_NACK(msg, kReasonNotForOperation, false);
    return;
  }
  // The answer has arrived, so the operation's send/receive timer is stopped before the operation
  // sees it.
  Raw_Timer_Stop(mobile->timers[Timer_L3_MsOp_SendRec], false);
  // The operation reads the UDT from last_umac during this run; it is reset afterwards so that no
  // later sequence sees a stale message.
  inst_->last_umac = msg;
  RunOperation(*mobile, SequenceReason_UMacReceive);
  inst_->last_umac = UMacMsg{};
}

void CBowline_L3::Raw_Handle_UDT_Send_NACK(const UMacMsg& msg, std::uint8_t reason, bool force,
                                           bool from_operation) {
  const Req_Pdu ind = Indication(msg);
  CDmrPduCodec codec;
  // Only a UDT indication that decodes is answered; the decode fills inst_->decoded, which the
  // later steps read.
  if (ind.kind != PayLoadRequest_Udt || !codec.AnalyseUdt(inst_->decoded, ind.data, UdtBits(ind), true)) {
    Trace("Raw_Handle_UDT_Send_NACK(): Failed to analyse UDT...");
    return;
  }
  const UdtHeader h = inst_->decoded.udt.header;
  // Without a response request, a NACK is sent only when forced.
  if (h.response_requested == 0 && !force) {
    Trace("Raw_Handle_UDT_Send_NACK(): No response from mobile expected");
    return;
  }
  // A destination at or above kGatewayPstn refuses in its own name; below that, the gateway
  // follows the UDT's format. Only the NACK operation uses this value.
  const std::uint32_t source = h.destination >= kGatewayPstn ? h.destination : NackSourceFor(h.format);

  DmrAddress sender{};
  sender.kind = DmrAddressKind_Mobile;
  sender.network = OwnNetwork();
  sender.id = h.source;
  L3MobileRecord* mobile = Raw_Mobile_Get(sender, true);  // Temp, Permanent, else a new Temp record

  bool operation = false;
  // With no record at all, the UDT is refused directly as not registered.
  if (mobile == nullptr) {
    Trace("Raw_Handle_UDT_Send_NACK(): No record for mobile %u", h.source);
    reason = kReasonNotRegistered;
  } else {
    // A registered sender gets a NACK operation only when its record is idle and the call does not
    // come from an operation; if an operation is running, the sender gets a direct NACK for busy.
    const bool running = mobile->operation.eOperation != MobileOperation_None;
    if ((mobile->data.ulMobileStatus & MobileStatus_Type_MsRegistered) != 0) {
      if (from_operation) {
        // The operation that waited for this UDT refuses it with its own reason.
      } else if (running) {
        Trace("Raw_Handle_UDT_Send_NACK(): Can not handle in moment");
        reason = kReasonBusy;
      } else {
        operation = true;
      }
    } else {
      Trace("Raw_Handle_UDT_Send_NACK(): Mobile %u not registered", h.source);
      // An unregistered sender gets the operation only on an idle temporary record; a permanent or
      // busy record is refused directly, and both use the not-registered reason.
      operation = mobile->data_type == DataType_Temp && !running;
      reason = kReasonNotRegistered;
    }
  }
  if (operation) {
    // A NACK operation on the sender's record: the site asks the application about
    // the mobile while WACKs keep it waiting, then refuses.
    mobile->network = OwnNetwork();
    // The operation answers on the slot the UDT came in on.
    mobile->slot = ind.slot;
    Raw_Handle_UDT_Start_NAck(*mobile, source, reason, UdtService(h.format).service);
    return;
  }
  Trace("Raw_Handle_UDT_Send_NACK(): Send unsolid N_ACK");
  // The direct N_ACK goes back on the UDT's slot, from its destination to its source; the response
  // info holds the low 6 bits of the own network.
  AckRequest r{};
  r.slot = ind.slot;
  r.response_info = static_cast<std::uint8_t>(OwnNetwork() & 0x3F);
  r.reason = reason;
  r.target = h.source;
  r.source = h.destination;
  Raw_Request_UMac_Pdu(r, true);
  Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_UDT_Send_NACK");
}

void CBowline_L3::Raw_Handle_UMac_Confirm_Request_Pdu(const UMacMsg& c, std::uint32_t mobile_id) {
  // The confirm carries the request's handle in word 1 and the result, read as signed, in word 2.
  const std::uint32_t handle = c.w[1];
  const auto result = static_cast<std::int32_t>(c.w[2]);
  Trace("Raw_Handle_UMac_Confirm_Request_Pdu(): handle 0x%08X, result %d, mobile 0x%08X", handle, result,
        mobile_id);
  // The record is found by the id the caller passes, temporary records before permanent ones.
  L3MobileRecord* mobile = Raw_Mobile_Search(mobile_id, inst_->temp_table);
  if (mobile == nullptr) mobile = Raw_Mobile_Search(mobile_id, inst_->permanent_table);
  if (mobile == nullptr) {
    Trace("Raw_Handle_UMac_Confirm_Request_Pdu(): Mobile record is gone");
    // With the record gone, only the ring entry is cleared.
    Raw_Pending_Remove(inst_->umac_pending, handle);
    Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_UMac_Confirm_Request_Pdu");
    return;
  }
  const bool temp = mobile->data_type == DataType_Temp;
  if (temp) {
    Raw_Timer_Start(mobile->timers[Timer_L3_Ms_Temp_LiveTime], Timer_L3_Ms_Temp_LiveTime, kTempLiveFrames,
                    L3TimerKind_TempMobile, mobile);
  }
  if (result == UMacConfirm_SentGrantStarted) {
    // The answer comes in the granted slots: the handle stays for it.
    Trace("ConfirmResult_Ok_PduSend_RunningGrant: Wait for result");
    // The send/receive timer is restarted at 17 frames, replacing whatever time was left; its kind
    // follows whether the record is temporary or permanent.
    Raw_Timer_Start(mobile->timers[Timer_L3_MsOp_SendRec], Timer_L3_MsOp_SendRec, kMsOpRunningGrantFrames,
                    temp ? L3TimerKind_TempMobile : L3TimerKind_PermanentMobile, mobile);
    return;
  }
  // Any other result ends the request: the entry is cleared before the operation check, so a stale
  // confirm also leaves nothing behind.
  Raw_Pending_Remove(inst_->umac_pending, handle);
  stMobileOperation& op = mobile->operation;
  if (handle != op.ulUMacHandle || op.eOperation == MobileOperation_None) {
    Trace("Handle not for MobileOperation...");
    return;
  }
  Raw_Timer_Stop(mobile->timers[Timer_L3_MsOp_SendRec], false);
  // As with a received UDT, the confirm is visible in last_umac only during the run.
  inst_->last_umac = c;
  RunOperation(*mobile, SequenceReason_UMacConfirm);
  inst_->last_umac = UMacMsg{};
}

}  // namespace bowline
