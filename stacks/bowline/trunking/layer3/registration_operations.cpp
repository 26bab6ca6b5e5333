// Acceptance of the registration (with its talkgroup attachment and IP
// variants), command (mass) registration and paging operations (ETSI TS
// 102 361-4 registration, C_BCAST mass registration and C_AHOY paging).
#include <algorithm>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

namespace {

// Selecting this step ends the registration without sending anything to the mobile.
constexpr std::uint8_t kEndIndex = 6;       // the registration program's end: no PDU
constexpr std::uint8_t kInstanceIndex = 1;  // its instance request
// Reasons written into `ucSendReason`: a failed upload, an IP mismatch, failed talkgroups, and a
// UDT refused as not for this mobile.
constexpr std::uint8_t kReasonUploadCrc = 0x30, kReasonIpMismatch = 0x2C, kReasonGroupsFailed = 0x65;
constexpr std::uint8_t kReasonNotForMobile = 0x1F;
constexpr std::uint8_t kReasonMsAccepted = 0x44;  // a mobile's C_ACKU "[MS_Accepted]"

// Service bits are read from `mobile.data.originate.low`; the IP option bit is read from
// `aulService[svc::kOptions]`.
constexpr std::uint32_t kServiceRegister = 0x1, kServiceAuthentication = 0x4;
constexpr std::uint32_t kOptionIp = 0x10;
// The UDT format a registration accepts: an address list for talkgroup registrations, an IP
// address for IP ones.
constexpr std::uint8_t kUdtFormatAddress = 1, kUdtFormatIp = 6;

// Settings without a settings record.
constexpr std::int32_t kDefaultPageRetries = 3, kDefaultCmdRegRetries = 3, kDefaultCmdRegSeconds = 2;
// 0 makes the start of a command registration send the cancel announcement to all mobiles.
constexpr std::int32_t kDefaultCmdReqSending = 0;

// The mass-registration broadcast of a control-channel request (its broadcast 2).
constexpr std::uint32_t kBroadcastMassReg = 1u << 2;
// Bit of a slot record's flags that keeps its broadcasts as they are.
constexpr std::uint8_t kSlotFlagKeepBroadcasts = 0x02;

// The control slot (0 or 1) of a command registration when its periodic
// mass-registration broadcast is on and no request of the slot is pending.
L3Slot* MassRegSlot(L3Instance& inst, std::uint8_t slot) {
  if (slot > 1) return nullptr;
  L3Slot& s = inst.slots[slot];
  if (s.state != L3SlotState_Tscc) return nullptr;
  Req_Channel r;
  // The last request is kept as raw bytes in the slot and is copied out to read it as a
  // `Req_Channel`.
  std::memcpy(&r, s.last_channel_request, sizeof r);
  if ((r.tscc.broadcast_enable & kBroadcastMassReg) == 0) return nullptr;
  if (Raw_Pending_Find(inst.umac_pending, r.handle)) return nullptr;
  return &s;
}

// Bits 2–3 of the request word give a type from 0 to 3. For example, a word of 0x6 gives type 1,
// and its low bits 2 are what the AHOY step takes as its parameter.
std::uint32_t RequestType(const stMobileOperation& op) { return (op.aulService[svc::kRegRequest] >> 2) & 3; }
bool IpRegistration(const stMobileOperation& op) { return (op.aulService[svc::kOptions] & kOptionIp) != 0; }
// The gateway named as the source of the two-level exchange: IPI for an IP registration, TATTSI
// otherwise. It is used as the AHOY's value and as the ack source.
std::uint32_t TwoLevelSource(const stMobileOperation& op) {
  return IpRegistration(op) ? kGatewayIpi : kGatewayTattsi;
}

}  // namespace

// ---- Registration ----

void CBowline_L3::Raw_MobileOperation_OprAccept_Register(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  const std::uint32_t allowed = mobile.data.originate.low;
  // Stays `kKeepSendReason` unless a branch sets a reason, so `ucSendReason` is only written at
  // the end when a branch chose one.
  int send_reason = kKeepSendReason;
  // A mobile without the register service bit is failed whatever the reason.
  if ((allowed & kServiceRegister) == 0) {
    Trace("Raw_MobileOperation_OprAccept_Register(): Register service not for mobile allowed (RequestDecision_Fail)");
    op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Fail, reason);
  } else {
    switch (reason) {
      case SequenceReason_Start:
        if ((allowed & kServiceAuthentication) != 0) {
          Trace("### Raw_MobileOperation_OprAccept_Register(): Mobile require authentication, but not supported by "
                "this software version (RequestDecision_Auth)");
          op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Auth, reason);
          break;
        }
        Trace("Raw_MobileOperation_OprAccept_Register(): Register service is allowed");
        // A single-level request is acknowledged at once. The early return skips `CallStepTail`,
        // because `_Register_ACK` ends in `StepDecided`.
        if (op.bTwoLevelRequest == 0) {
          Raw_MobileOperation_OprAccept_Register_ACK(mobile);
          return;
        }
        Trace("Raw_MobileOperation_OprAccept_Register(): Send AHOY for requesting more data (RequestDecision_Ahoy)");
        op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Ahoy, reason);
        // The parameter and value are written only if the chosen step is in range and is the AHOY
        // send.
        if (op.ucSequenceIndex < kMaxSequences && op.astSequence[op.ucSequenceIndex].eSequence == Sequence_Ahoy_Send) {
          stMobileSequence& ahoy = op.astSequence[op.ucSequenceIndex];
          ahoy.ucParam = static_cast<std::uint8_t>(op.aulService[svc::kRegRequest] & 3);
          ahoy.ulValue = TwoLevelSource(op);
        }
        break;
      case SequenceReason_UMacConfirm:  // the AHOY's confirm, handed on by its failure
        // The confirm code is read as signed from `w[2]`. A failed answer to the AHOY gets a NACK
        // with reason 0x30; any other confirm ends silently.
        if (static_cast<std::int32_t>(inst_->last_umac.w[2]) == UMacConfirm_AnswerFailed) {
          Trace("Raw_MobileOperation_OprAccept_Register(): CRC error while UDT upload, send NACK "
                "(RequestDecision_Fail)");
          op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Fail, reason);
          send_reason = kReasonUploadCrc;
          if (op.bTwoLevelRequest != 0) op.ulAckSource = TwoLevelSource(op);
        } else {
          Trace("Raw_MobileOperation_OprAccept_Register(): Failed to receive (confirm), end here without any "
                "response... (Sequence_Count)");
          op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kEndIndex);
        }
        break;
      case SequenceReason_UMacReceive:
      case SequenceReason_N_ACK_Receive:
        // `false` means the received data was stored: the instance request step is chosen again
        // and the tail sees `UMacReceive`. `true` means the receive routine already chose the next
        // step.
        if (!Raw_MobileOperation_Register_Receive(mobile, reason)) {
          // The instance request again, with the received data and without the two-level flag.
          Trace("Raw_MobileOperation_OprAccept_Register(): Received data (Sequence_MsInstance), eSequenceReason: "
                "SequenceReason_UMacReceive");
          op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kInstanceIndex);
          reason = SequenceReason_UMacReceive;
        }
        break;
      default:
        Trace("### Raw_MobileOperation_OprAccept_Register(): eSequenceReason %u unexpected (RequestDecision_Fail)",
              static_cast<unsigned>(reason));
        CheckFailed();
        op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Fail, reason);
        // On an unexpected reason the send reason is taken from the fail reason that the fail
        // decision set.
        send_reason = op.ucFailReason;
        break;
    }
  }
  if (send_reason != kKeepSendReason) op.ucSendReason = static_cast<std::uint8_t>(send_reason);
  CallStepTail(mobile, reason, false, false);
}

bool CBowline_L3::Raw_MobileOperation_Register_Receive(L3MobileRecord& mobile, eSequenceReason& reason) {
  stMobileOperation& op = mobile.operation;
  // The last UMac message is read as a PDU request; `decoded` is instance state that other
  // handlers read afterwards.
  const Req_Pdu pdu = FromUMacMsg<Req_Pdu>(inst_->last_umac);
  CDmrPduCodec codec;
  DecodedPdu& decoded = inst_->decoded;
  // Selects the end step and returns `true`, so the caller keeps that choice instead of
  // reselecting the instance request.
  const auto end_silently = [&] {
    op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, kEndIndex);
    return true;
  };
  // Any PDU other than a UDT ends the registration silently. A CSBK is decoded (at most 64 bits)
  // only to trace its content.
  if (pdu.kind != PayLoadRequest_Udt) {
    if (pdu.kind == PayLoadRequest_Csbk &&
        codec.AnalyseCsbk(decoded, pdu.opcode, pdu.fid, pdu.data, std::min<std::uint16_t>(pdu.bits, 64))) {
      if (decoded.ContentKind == PduContent_CAckU) {
        Trace("Raw_MobileOperation_Register_Receive(): C_ACKU reason 0x%02X", decoded.cacku.reason_code);
      } else {
        Trace("Raw_MobileOperation_Register_Receive(): CSBK content %u", decoded.ContentKind);
      }
    } else {
      Trace("Raw_MobileOperation_Register_Receive(): PDU kind %u", pdu.kind);
    }
    inst_->ulOperationMark = inst_->ulOperationDepth;
    return end_silently();
  }
  // Bits are capped at `kUdtMaxBits` before decoding.
  const std::uint16_t bits = std::min<std::uint16_t>(pdu.bits, kUdtMaxBits);
  if (!codec.AnalyseUdt(decoded, pdu.data, bits, false)) {
    Trace("Raw_MobileOperation_Register_Receive(): Failed to analyse UDT, end here without any response...");
    return end_silently();
  }
  const UdtHeader& h = decoded.udt.header;
  // The sender is built from the UDT's source in the own network so it can be compared with the
  // mobile's own address.
  DmrAddress sender{};
  sender.kind = DmrAddressKind_Mobile;
  sender.network = OwnNetwork();
  sender.id = h.source;
  // A UDT that does not fit the registration is refused to its sender.
  const auto refuse_udt = [&] {
    // A refusal is sent only if the UDT asked for a response. It carries the low 6 bits of the own
    // network, reason 0x1F, and the header's source and destination.
    if (h.response_requested == 0) return;
    const AckRequest r{pdu.slot, static_cast<std::uint8_t>(OwnNetwork() & 0x3F), kReasonNotForMobile, h.source,
                       h.destination};
    Raw_Request_UMac_Pdu(r, true);
  };
  // A UDT from another mobile is refused and the registration fails; `true` keeps the fail step.
  if (!Raw_Is_Call_Party(sender, mobile.data.address, OwnNetwork())) {
    Trace("Raw_MobileOperation_Register_Receive(): UDT from another mobile (RequestDecision_Fail)");
    // The other mobile's UDT is refused as the received-UDT handling refuses
    // one that no operation waits for (its reason follows the sender's record).
    Raw_Handle_UDT_Send_NACK(inst_->last_umac, kReasonNotForMobile, false, true);
    op.ucSequenceIndex = Raw_MobileOperation_Next(mobile, RequestDecision_Fail, reason);
    return true;
  }
  std::uint32_t* svc = op.aulService;
  if (IpRegistration(op)) {
    if (h.format != kUdtFormatIp) {
      Trace("Raw_MobileOperation_Register_Receive(): UDT format %u is no IP address", h.format);
      refuse_udt();
      return end_silently();
    }
    const UdtIp& ip = decoded.udt.ip;
    // Any version other than 1 is read as IPv6. Each 64-bit half is split high word first: for
    // example, `v6[0]` = 0x0011223344556677 gives 0x00112233, then 0x44556677.
    svc[svc::kRegIpType] = ip.version;
    std::uint32_t words[4] = {ip.v4, 0, 0, 0};
    if (ip.version != 1) {
      words[0] = static_cast<std::uint32_t>(ip.v6[0] >> 32);
      words[1] = static_cast<std::uint32_t>(ip.v6[0]);
      words[2] = static_cast<std::uint32_t>(ip.v6[1] >> 32);
      words[3] = static_cast<std::uint32_t>(ip.v6[1]);
    }
    // The four words fill the service words from `kRegGroups` on. `_Register_ACK` compares these
    // 16 bytes, and the stored version, with the mobile's IP data.
    std::memcpy(&svc[svc::kRegGroups], words, sizeof words);
    return false;
  }
  if (h.format != kUdtFormatAddress) {
    Trace("Raw_MobileOperation_Register_Receive(): UDT format %u carries no addresses", h.format);
    refuse_udt();
    return end_silently();
  }
  const UdtAddresses& list = decoded.udt.addresses;
  // Zero addresses are skipped, so the stored list is packed: received {5, 0, 7} is stored as {5,
  // 7} with a count of 2.
  svc[svc::kRegGroupCount] = 0;
  const std::size_t n = std::min<std::size_t>(list.count, svc::kRegGroupWords);
  for (std::size_t k = 0; k < n; ++k) {
    if (list.address[k] != 0) svc[svc::kRegGroups + svc[svc::kRegGroupCount]++] = list.address[k];
  }
  // A continued list is only traced; just this UDT's addresses are kept.
  if (n > 0 && list.address[0] != 0 && list.flag != 0) {
    Trace("Raw_MobileOperation_Register_Receive(): the mobile's list is continued");
  }
  return false;
}

void CBowline_L3::Raw_MobileOperation_OprAccept_Register_ACK(L3MobileRecord& mobile) {
  stMobileOperation& op = mobile.operation;
  std::uint32_t* svc = op.aulService;
  int send_reason = kKeepSendReason;
  // Ack info is cleared first, so it stays 0 unless the flags or the group check below set it.
  svc[svc::kRegAckInfo] = 0;
  if (IpRegistration(op)) {
    // A mismatch still decides OK but sends reason 0x2C.
    const bool same = mobile.data.ip_count == svc[svc::kRegIpType] &&
                      std::memcmp(mobile.data.ip_info, &svc[svc::kRegGroups], sizeof mobile.data.ip_info) == 0;
    if (same) {
      Trace("Raw_MobileOperation_OprAccept_Register_ACK(): IP adress is ok (RequestDecision_OK)");
    } else {
      Trace("Raw_MobileOperation_OprAccept_Register_ACK(): IP adress is not the wanted one (RequestDecision_OK)");
      send_reason = kReasonIpMismatch;
    }
    op.ulAckSource = kGatewayIpi;
  }
  const std::uint32_t type = RequestType(op);
  // Types 0 and 3 check no groups; bits 1–3 of the options word are passed back in the ack info.
  if (type == 0 || type == 3) {
    const std::uint32_t flags = (svc[svc::kOptions] >> 1) & 7;
    if (flags == 0) {
      Trace("Raw_MobileOperation_OprAccept_Register_ACK(): OK (RequestDecision_OK)");
    } else {
      Trace("Raw_MobileOperation_OprAccept_Register_ACK(): registration flags 0x%X", flags);
      svc[svc::kRegAckInfo] = flags;
    }
  } else {
    // Talkgroup check against the mobile's attached groups; one result bit per
    // received group, group i of N ending at bit 7 - N + i (1: attached).
    const MobileInstanceData& d = mobile.data;
    const auto attached = [&d](std::size_t j) { return (d.group_flags[j] & kGroupFlagAttachedMask) != 0; };
    bool failed = false;
    std::uint8_t result = 0;
    const std::size_t count = std::min<std::size_t>(svc[svc::kRegGroupCount], svc::kRegGroupWords);
    // With type 1 and a first group of all ones, the check fails if any of the mobile's groups has
    // every attached bit set. The result byte then stays 0.
    if (type == 1 && count > 0 && svc[svc::kRegGroups] == 0xFFFFFFFFu) {
      for (std::size_t j = 0; j < kMobileGroups; ++j) {
        if ((d.group_flags[j] & kGroupFlagAttachedMask) == kGroupFlagAttachedMask) {
          Trace("Raw_MobileOperation_OprAccept_Register_ACK(): group %u attached over the air", d.groups[j] & 0xFFFFFF);
          failed = true;
        }
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t g = svc[svc::kRegGroups + i] & 0xFFFFFF;
        if (g == 0) continue;
        bool found = false;
        // Only groups the mobile has attached count, compared on their low 24 bits.
        for (std::size_t j = 0; j < kMobileGroups && !found; ++j) found = attached(j) && (d.groups[j] & 0xFFFFFF) == g;
        if (!found) {
          Trace("Raw_MobileOperation_OprAccept_Register_ACK(): group %u not found", g);
          failed = true;
        }
        // OR-then-shift places group i of N at bit 7 − N + i. For example, N = 2 with found {yes,
        // no} gives 0x40, then 0x20 (bit 5 for group 0). A zero group is skipped and takes no bit.
        result = static_cast<std::uint8_t>((result | (found ? 0x80 : 0)) >> 1);
      }
    }
    if (failed) {
      Trace("Raw_MobileOperation_OprAccept_Register_ACK(): Groups failed (RequestDecision_OK)");
      send_reason = kReasonGroupsFailed;
      svc[svc::kRegAckInfo] = result;
    } else {
      Trace("Raw_MobileOperation_OprAccept_Register_ACK(): Groups OK (RequestDecision_OK)");
    }
  }
  // The mobile is marked registered before the OK decision is taken, even when the groups or the
  // IP failed.
  mobile.data.ulMobileStatus |= MobileStatus_Type_MsRegistered;
  mobile.reg_state = 2;
  StepDecided(mobile, RequestDecision_OK, SequenceReason_Start, send_reason, false);
}

// ---- Command (mass) registration ----

void CBowline_L3::Raw_MassReg_StopBroadcast(const L3MobileRecord& mobile) {
  L3Slot* s = MassRegSlot(*inst_, mobile.slot);
  // Nothing is stopped when the slot is not eligible or its keep-broadcasts flag is set.
  if (s == nullptr || (s->flags & kSlotFlagKeepBroadcasts) != 0) return;
  Trace("Stop sending [MassReg]");
  Raw_Slot_State_Update(*s, false, kBroadcastMassReg);
  // The request sent leaves the broadcast out; the record keeps it as configured,
  // so that the restart finds it.
  Req_Channel r;
  std::memcpy(&r, s->last_channel_request, sizeof r);
  // The bit is set back in the stored request after the update, so `MassRegSlot` still finds the
  // broadcast on at restart.
  r.tscc.broadcast_enable |= kBroadcastMassReg;
  std::memcpy(s->last_channel_request, &r, sizeof r);
}

void CBowline_L3::Raw_MassReg_RestartBroadcast(const L3MobileRecord& mobile) {
  L3Slot* s = MassRegSlot(*inst_, mobile.slot);
  if (s == nullptr) return;
  // Without settings, or with a setting of 0, the broadcast goes to no single mobile. Any other
  // value targets this mobile; values other than 1 and 2 are also flagged.
  const std::int32_t sending =
      settings_ != nullptr ? settings_->BehaviouralPatterns.Tscc_CmdReq_Sending : kDefaultCmdReqSending;
  const L3MobileRecord* target = nullptr;
  if (settings_ != nullptr && sending != 0) {
    if (sending != 1 && sending != 2) {
      Trace("### Raw_MassReg_RestartBroadcast(): Tscc_CmdReq_Sending %d", static_cast<int>(sending));
      CheckFailed();
    }
    target = &mobile;
  }
  Raw_Request_UMac_Pdu_Bcast(target, mobile.slot, reinterpret_cast<const L3ReqCfg*>(inst_->stored_cfg)->reg_window, true);
  // Slots with the keep-broadcasts flag are left as they are, as in the stop.
  if ((s->flags & kSlotFlagKeepBroadcasts) == 0) {
    Trace("Restart sending [MassReg]");
    Raw_Slot_State_Update(*s, false, 0);
  }
}

void CBowline_L3::Raw_MobileOperation_OprAccept_MassRequest(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  Trace("Raw_MobileOperation_OprAccept_MassRequest(): eSequenceReason %u", static_cast<unsigned>(reason));
  // A negative confirm to the API, both pending handles dropped, both timers stopped, the
  // operation ended, and only then the broadcast restarted.
  const auto failure_end = [&] {
    Raw_SendApi_Confirm(op.ulApiHandle, -1, 0, nullptr, nullptr);
    Raw_Pending_Remove(inst_->api_pending, op.ulApiHandle);
    op.ulApiHandle = 0;
    Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
    op.ulUMacHandle = 0;
    StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
    StopOperationTimer(mobile, Timer_L3_MsOp_Next_Operation);
    Raw_MobileOperation_End(mobile, MobileOperation_Count);
    Raw_MassReg_RestartBroadcast(mobile);
  };
  switch (reason) {
    case SequenceReason_Start: {
      Raw_MassReg_StopBroadcast(mobile);
      // 0 cancels the announcement for all mobiles, 1 addresses it to this mobile, and 2 sends
      // nothing here. Any other value is flagged and sends nothing.
      const std::int32_t sending =
          settings_ != nullptr ? settings_->BehaviouralPatterns.Tscc_CmdReq_Sending : kDefaultCmdReqSending;
      switch (sending) {
        case 0:  // the announcement for all mobiles cancelled
          Raw_Request_UMac_Pdu_Bcast(nullptr, mobile.slot, 0, true);
          break;
        case 1:
          Raw_Request_UMac_Pdu_Bcast(&mobile, mobile.slot, 0, true);
          break;
        case 2:
          break;
        default:
          CheckFailed();
          break;
      }
      // The short-term announcement addressed to the mobile.
      if (!AwaitPduConfirm(mobile, Raw_Request_UMac_Pdu_Bcast(&mobile, mobile.slot, 1, false))) failure_end();
      return;
    }
    case SequenceReason_UMacConfirm:
      // The handle is cleared on every confirm; only `Sent` goes on to wait for the registration.
      op.ulUMacHandle = 0;
      if (static_cast<std::int32_t>(inst_->last_umac.w[2]) == UMacConfirm_Sent) {
        Trace("Raw_MobileOperation_OprAccept_MassRequest(): UMac successfully send, wait for reqistration");
        const std::int32_t seconds =
            settings_ != nullptr ? settings_->Timer.T_CmdReg_MassReq : kDefaultCmdRegSeconds;
        // A negative time setting is clamped to 0 seconds before conversion to frames.
        StartOperationTimer(mobile, Timer_L3_MsOp_Next_Operation,
                            SecondsToFrames(static_cast<std::uint32_t>(std::max(seconds, 0))));
        return;
      }
      Trace("Raw_MobileOperation_OprAccept_MassRequest(): UMac confirm %d", static_cast<int>(inst_->last_umac.w[2]));
      failure_end();
      return;
    case SequenceReason_UMacReceive:
    case SequenceReason_N_ACK_Receive:
      // The mobile's registration that follows ends this operation.
      if (inst_->decoded.ContentKind == PduContent_CAckU && inst_->decoded.cacku.reason_code == kReasonMsAccepted) {
        Trace("Raw_MobileOperation_OprAccept_MassRequest(): [MS_Accepted]");
        return;
      }
      Trace("Raw_MobileOperation_OprAccept_MassRequest(): received PDU does not accept");
      failure_end();
      return;
    case SequenceReason_Timer_SendRec:
    case SequenceReason_Timer_Operation: {
      ++op.ulRetryCount;
      const std::int32_t retries =
          settings_ != nullptr ? settings_->Constants.CmdReg_Retries : kDefaultCmdRegRetries;
      Trace("Raw_MobileOperation_OprAccept_MassRequest(): ulRetryCount %u", op.ulRetryCount);
      // The count is compared as a 64-bit value, so a negative retry setting allows no retry. With
      // 3, the first two timeouts restart from `Start` and the third fails.
      if (static_cast<std::int64_t>(op.ulRetryCount) < retries) {
        Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
        op.ulUMacHandle = 0;
        inst_->ulOperationMark = inst_->ulOperationDepth;
        Raw_MobileOperation_Handle(mobile, SequenceReason_Start);
        return;
      }
      failure_end();
      return;
    }
    default:
      Trace("Raw_MobileOperation_OprAccept_MassRequest(): No response from MS, assume failed!");
      failure_end();
      return;
  }
}

// ---- Paging ----

void CBowline_L3::Raw_MobileOperation_OprAccept_Paging(L3MobileRecord& mobile, eSequenceReason reason) {
  stMobileOperation& op = mobile.operation;
  Trace("Raw_MobileOperation_OprAccept_Paging(): eSequenceReason %u", static_cast<unsigned>(reason));
  // Only an accepted C_ACKU counts as paged; timeouts and every other PDU are failures.
  bool paged = false;
  if (reason == SequenceReason_UMacReceive || reason == SequenceReason_N_ACK_Receive) {
    const DecodedPdu& d = inst_->decoded;
    if (d.ContentKind == PduContent_CAckU && d.cacku.reason_code == kReasonMsAccepted) {
      Trace("Raw_MobileOperation_OprAccept_Paging(): Ms return [MS_Accepted], successfully paged.");
      paged = true;
    } else if (d.ContentKind == PduContent_CAckU) {
      Trace("Raw_MobileOperation_OprAccept_Paging(): C_ACKU reason 0x%02X", d.cacku.reason_code);
    } else {
      Trace("Raw_MobileOperation_OprAccept_Paging(): received content %u", d.ContentKind);
    }
  } else {
    Trace("Raw_MobileOperation_OprAccept_Paging(): No response from MS, assume failed!");
  }
  // Each path first drops the UMac request and stops the send timer.
  Raw_Pending_Remove(inst_->umac_pending, op.ulUMacHandle);
  op.ulUMacHandle = 0;
  StopOperationTimer(mobile, Timer_L3_MsOp_SendRec);
  if (!paged) {
    ++op.ulRetryCount;
    Trace("Raw_MobileOperation_OprAccept_Paging(): ulRetryCount %u", op.ulRetryCount);
    const std::int32_t retries =
        settings_ != nullptr ? settings_->Constants.Page_Request_Retries : kDefaultPageRetries;
    // With the default of 3, the first two failures send a new AHOY from step 0, and the third
    // answers −1 to the API.
    if (static_cast<std::int64_t>(op.ulRetryCount) < retries) {
      op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, 0);  // a new AHOY
      Raw_MobileOperation_Handle(mobile, SequenceReason_Start);
      return;
    }
  }
  // 0 goes to the API when the mobile was paged, −1 otherwise; then the operation ends.
  Raw_SendApi_Confirm(op.ulApiHandle, paged ? 0 : -1, 0, nullptr, nullptr);
  Raw_MobileOperation_End(mobile, MobileOperation_Count);
}

}  // namespace bowline
