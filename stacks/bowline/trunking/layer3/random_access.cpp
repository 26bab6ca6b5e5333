// Received CSBKs (ETSI TS 102 361-4): the random access requests C_RAND that
// start a mobile's operations or are refused at once with a C_ACKD, the
// mobile's acknowledgements C_ACKU routed to the operation that waits for
// them, the maintenance PDU P_MAINT, and the gateway identifiers that answer
// a request.
#include <algorithm>
#include <array>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"
#include "stacks/bowline/trunking/layer3/slot_call.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

constexpr std::uint32_t kAddressBits = 0xFFFFFF;

// C_ACKD reason codes of the refusals and answers.
constexpr std::uint8_t kReasonNotSupported = 0x20, kReasonCallRefused = 0x22, kReasonNoRecordCall = 0x27;
constexpr std::uint8_t kReasonRegOptions = 0x2A, kReasonRegMode = 0x2B, kReasonNotRegistered = 0x2D;
constexpr std::uint8_t kReasonDeRegNoRecord = 0x02;

// Gateways that only the mapping names.
constexpr std::uint32_t kGatewayKind8 = 0xFFFEC7, kGatewayKind11 = 0xFFFED5, kGatewayNone = 0xFFFEC8;

constexpr std::uint8_t kOptionRegister = 0x01, kOptionIp = 0x10, kOptionRegFlags = 0x0E, kOptionAllCall = 0x08;
constexpr std::uint8_t kFourBitAls = 0x02;  // also: the called mobile rejects

constexpr std::uint8_t kSlotStateVoice = 4, kSlotStatePacketData = 5;
// Speaker byte of an individual call whose talker transmits on the uplink.
constexpr std::uint8_t kSpeakerCallingUplink = 0x80, kSpeakerCalledUplink = 0x81;

// The service bit of a request addressed to a gateway or all-call identifier.
struct TargetService {
  std::uint32_t id;
  std::uint64_t service;
};
constexpr std::array<TargetService, 11> kTargetServices{{
    {kGatewayPstn, BowlineService1_Call_Pstn},
    {kGatewayPabx, BowlineService1_Call_Pabx},
    {kGatewayLine, BowlineService1_Call_Line},
    {kGatewayDispatcher, BowlineService1_Call_Dispatcher},
    {kGatewayPstnD, BowlineService1_Call_PstnD},
    {kGatewayPabxD, BowlineService1_Call_PabxD},
    {kGatewayLineD, BowlineService1_Call_LineD},
    {kGatewayDispatcherD, BowlineService1_Call_DispatcherD},
    {kAllMsIdL, BowlineService1_Call_AllMsL},
    {kAllMsIdZ, BowlineService1_Call_AllMsZ},
    {kAllMsId, BowlineService1_Call_AllMs},
}};

std::uint64_t TargetServiceOf(std::uint32_t target) {
  for (const TargetService& t : kTargetServices)
    if (t.id == target) return t.service;
  return 0;
}

// The mobile of this site with the 24-bit identifier of a CSBK.
DmrAddress SiteMobile(std::uint32_t id, std::uint16_t own) {
  DmrAddress a{};
  a.kind = DmrAddressKind_Mobile;
  a.network = own;
  a.id = id & kAddressBits;
  return a;
}

bool IsAllCall(std::uint32_t target) { return target == kAllMsIdL || target == kAllMsIdZ || target == kAllMsId; }

// Identifiers that answer for themselves.
bool IsPassedThrough(std::uint32_t a) {
  return (a >= kGatewayPstn && a <= kGatewayTattsi && a != kGatewayNone) || (a >= kAllMsIdL && a <= kAllMsId);
}

void PutServices(std::uint32_t* words, std::uint64_t services) {
  words[0] = static_cast<std::uint32_t>(services);
  words[1] = static_cast<std::uint32_t>(services >> 32);
}

// A 64-bit service set kept in two words, low word first.
std::uint64_t ServicesOfStatus(std::uint32_t status) {
  switch (status) {
    case 123:
      return BowlineService1_Call_TIS;
    case 125:
      return BowlineService1_Call_DeKey;
    case 124:
    case 126:
      return BowlineService1_Call_E_Alarm;
    default:
      return BowlineService1_Sdm_Status;
  }
}

// The 4-bit field's registration mode: bits 2-3.
std::uint8_t RegistrationMode(const CsbkCRand& c) { return (c.reserved4 >> 2) & 3; }

}  // namespace

// ---- Gateway mapping ----

std::uint32_t CBowline_L3::Raw_Map_GatewayAddress(std::uint32_t address, std::uint8_t kind) {
  if (IsPassedThrough(address)) return address;
  switch (kind) {
    case 2:
    case 3:
      return kGatewayIpi;
    case 4:
    case 5:
    case 6:
      return kGatewaySdm;
    case 8:
      return kGatewayKind8;
    case 11:
      return kGatewayKind11;
    case 13:
      return kGatewaySupplementary;
    case 14:
      return kGatewayRegistration;
    default:
      return kGatewayDefault;
  }
}

std::uint32_t CBowline_L3::Raw_Map_TargetAddress(std::uint32_t called, std::uint32_t source, std::uint32_t kind) {
  return IsPassedThrough(source) ? source : Raw_Map_GatewayAddress(called, static_cast<std::uint8_t>(kind));
}

std::uint32_t CBowline_L3::Raw_Map_Address(std::uint32_t called, std::uint32_t source, std::uint32_t kind,
                                           std::uint8_t answer) {
  return (answer & 0x20) == 0 ? called : Raw_Map_TargetAddress(called, source, kind);
}

// ---- Received CSBK ----

void CBowline_L3::Raw_Handle_CSBK(const UMacMsg& msg) {
  const Req_Pdu pdu = FromUMacMsg<Req_Pdu>(msg);
  Trace("Raw_Handle_CSBK(): handle 0x%08X, slot %u, CSBKO %u, bits %u", pdu.handle, pdu.slot, pdu.opcode, pdu.bits);
  inst_->last_umac = msg;
  CDmrPduCodec codec;
  const auto bits = static_cast<std::uint16_t>(std::min<std::size_t>(pdu.bits, sizeof pdu.data * 8));
  DecodedPdu& d = inst_->decoded;
  if (!codec.AnalyseCsbk(d, pdu.opcode, pdu.fid, pdu.data, bits) || d.ContentKind == PduContent_None) {
    Trace("### Raw_Handle_CSBK(): Failed to analyse CSBK, handle 0x%08X, slot %u, PDU kind %u", pdu.handle, pdu.slot,
          pdu.kind);
    CheckFailed();
    return;
  }
  switch (d.ContentKind) {
    case PduContent_CRand:
      Raw_Handle_C_Rand(d.crand, pdu.slot);
      return;
    case PduContent_CAckU:
      Raw_Handle_C_Acku(d.cacku, msg);
      return;
    case PduContent_PMaint:
      Raw_Handle_P_MAINT(d.pmaint, pdu.slot);
      return;
    default:
      Trace("### Raw_Handle_CSBK(): CSBKO %u not handled", pdu.opcode);
      CheckFailed();
      return;
  }
}

// ---- Random access ----

void CBowline_L3::Raw_Answer_C_Rand(std::uint8_t slot, std::uint8_t reason, std::uint32_t target,
                                    std::uint32_t source) {
  const AckRequest r{slot, static_cast<std::uint8_t>(OwnNetwork() & 0x3F), reason, target & kAddressBits,
                     source & kAddressBits};
  Raw_Request_UMac_Pdu(r, true);
}

L3MobileRecord* CBowline_L3::Raw_Start_C_Rand_Operation(const CsbkCRand& c, std::uint8_t slot, std::uint8_t kind) {
  const DmrAddress a = SiteMobile(c.source, OwnNetwork());
  L3MobileRecord* m = Raw_Mobile_Get(a, true);
  if (m == nullptr || m->data.address.kind != DmrAddressKind_Mobile) return nullptr;
  m->network = OwnNetwork();
  m->slot = slot;
  stMobileOperation& op = Raw_MobileOperation_Load(*m, kind);
  std::uint32_t* svc = op.aulService;
  svc[svc::kOptions] = c.service_options;
  svc[svc::kProxy] = c.proxy;
  svc[svc::kCallBlocks] = c.reserved4;
  svc[svc::kKind] = c.service_kind;
  svc[svc::kCalled] = c.target & kAddressBits;
  return m;
}

void CBowline_L3::Raw_Handle_C_Rand(const CsbkCRand& c, std::uint8_t slot) {
  Trace("Raw_Handle_C_Rand(): slot %u, source %u, target %u, service kind %u", slot, c.source, c.target,
        c.service_kind);
  if (inst_->decoded.Fid != 0) {
    Raw_Answer_C_Rand(slot, kReasonNotSupported, c.source, kGatewayDefault);
    return;
  }
  switch (c.service_kind) {
    case 0:
      Raw_Handle_P2PVoiceCallService(c, slot);
      break;
    case 1:
      Raw_Handle_GroupVoiceCallService(c, slot);
      break;
    case 4:
    case 5:
      Raw_Handle_ShortDataMessage(c, slot);
      break;
    case 7:
      Raw_Handle_StatusTransportService(c, slot);
      break;
    case 9:
    case 15:
      Raw_Handle_VoiceCallSignallingService(c, slot);
      break;
    case 14:
      if ((c.service_options & kOptionRegister) != 0) {
        Raw_Handle_RegisterService(c, slot);
      } else if ((c.service_options & kOptionIp) != 0) {
        CheckFailed();  // an IP de-registration is not handled
      } else {
        Raw_Handle_DeRegisterService(c, slot);
      }
      break;
    default: {
      // Services this site does not offer.
      const DmrAddress a = SiteMobile(c.source, OwnNetwork());
      const L3MobileRecord* m = Raw_Mobile_Get(a, false);
      const bool registered = m != nullptr && m->reg_state == 2;
      Raw_Answer_C_Rand(slot, registered ? kReasonNotSupported : kReasonNotRegistered, c.source,
                        Raw_Map_GatewayAddress(c.target, c.service_kind));
      break;
    }
  }
  Trace("~#-Raw_Handle_C_Rand(): End");
}

L3MobileRecord* CBowline_L3::Raw_Start_C_Rand_Call(const CsbkCRand& c, std::uint8_t slot, std::uint8_t kind,
                                                   std::uint64_t call_service, std::uint64_t& services) {
  const std::uint32_t source = Raw_Map_GatewayAddress(c.target, c.service_kind);
  L3MobileRecord* m = Raw_Start_C_Rand_Operation(c, slot, kind);
  if (m == nullptr) {
    CheckFailed();
    Raw_Answer_C_Rand(slot, kReasonNoRecordCall, c.source, source);
    return nullptr;
  }
  m->operation.ulAckSource = source;
  services = TargetServiceOf(c.target & kAddressBits);
  if (services == 0) services = call_service;
  if ((c.reserved4 & kFourBitAls) != 0) services |= BowlineService1_Call_ALS;
  return m;
}

void CBowline_L3::Raw_Handle_P2PVoiceCallService(const CsbkCRand& c, std::uint8_t slot) {
  std::uint64_t services = 0;
  L3MobileRecord* m = Raw_Start_C_Rand_Call(c, slot, MobileOperation_Call_P2P_S, BowlineService1_Call_Indiv, services);
  if (m == nullptr) return;
  PutServices(&m->operation.aulService[svc::kP2PSServiceBits], services);
  Raw_MobileOperation_Handle(*m, SequenceReason_Start);
}

void CBowline_L3::Raw_Handle_GroupVoiceCallService(const CsbkCRand& c, std::uint8_t slot) {
  std::uint64_t services = 0;
  L3MobileRecord* m = Raw_Start_C_Rand_Call(c, slot, MobileOperation_Call_Group, BowlineService1_Call_Group, services);
  if (m == nullptr) return;
  stMobileOperation& op = m->operation;
  op.aulService[svc::kGroupCallStep] = 1;
  PutServices(&op.aulService[svc::kGroupServiceBits], services);
  if (IsAllCall(c.target & kAddressBits)) op.aulService[svc::kOptions] |= kOptionAllCall;
  Raw_MobileOperation_Handle(*m, SequenceReason_Start);
}

void CBowline_L3::Raw_Handle_ShortDataMessage(const CsbkCRand& c, std::uint8_t slot) {
  const std::uint32_t target = c.target & kAddressBits;
  if (c.service_kind == 4 && IsAllCall(target)) {  // individual short data to all mobiles
    Raw_Answer_C_Rand(slot, kReasonNotSupported, c.source, kGatewaySdm);
    return;
  }
  L3MobileRecord* m = Raw_Start_C_Rand_Operation(c, slot, MobileOperation_SdmS);
  if (m == nullptr) {
    CheckFailed();
    Raw_Answer_C_Rand(slot, kReasonCallRefused, c.source, kGatewaySdm);
    return;
  }
  stMobileOperation& op = m->operation;
  PutServices(&op.aulService[svc::kServiceBits], TargetServiceOf(target) | BowlineService1_Sdm_TG);
  if (IsAllCall(target)) op.aulService[svc::kOptions] |= kOptionAllCall;
  Raw_MobileOperation_Handle(*m, SequenceReason_Start);
}

void CBowline_L3::Raw_Handle_StatusTransportService(const CsbkCRand& c, std::uint8_t slot) {
  L3MobileRecord* m = Raw_Start_C_Rand_Operation(c, slot, MobileOperation_StatusTransportS);
  if (m == nullptr) {
    Raw_Answer_C_Rand(slot, kReasonCallRefused, c.source, kGatewayRegistration);
    return;
  }
  stMobileOperation& op = m->operation;
  op.ulAckSource = kGatewayDefault;
  const std::uint32_t status = (c.service_options & 0x1Fu) * 4 + (c.reserved4 & 3u);
  op.aulService[svc::kStatusValue] = status;
  PutServices(&op.aulService[svc::kServiceBits], ServicesOfStatus(status) | TargetServiceOf(c.target & kAddressBits));
  Raw_MobileOperation_Handle(*m, SequenceReason_Start);
}

void CBowline_L3::Raw_Handle_VoiceCallSignallingService(const CsbkCRand& c, std::uint8_t slot) {
  const DmrAddress a = SiteMobile(c.source, OwnNetwork());
  L3MobileRecord* m = Raw_Mobile_Get(a, false);
  if (m == nullptr || m->data.address.kind != DmrAddressKind_Mobile) {
    Raw_Answer_C_Rand(slot, kReasonCallRefused, c.source, kGatewayDefault);
    return;
  }
  stMobileOperation& op = m->operation;
  if (c.service_kind == 9) {  // the called mobile answers a call
    if (op.eOperation != MobileOperation_Call_P2P_R) {
      CheckFailed();
      if ((c.reserved4 & kFourBitAls) != 0) {
        Trace("Raw_Handle_VoiceCallSignallingService(): Ms rejected, so build C_ACKD [Message_Accepted]");
        Raw_Answer_C_Rand(slot, kReasonMessageAccepted, c.source, c.target);
      } else {
        Trace("Raw_Handle_VoiceCallSignallingService(): Ms accepted, so build cancel call servic AHOY");
        AhoyRequest r{};
        r.service_kind = 15;
        r.target = c.source & kAddressBits;
        r.source = c.target & kAddressBits;
        Raw_Request_UMac_Pdu_Ahoy(r, slot, true);
      }
      return;
    }
  } else if (op.eOperation != MobileOperation_Call_P2P_S) {  // the calling mobile cancels
    Raw_Answer_C_Rand(slot, kReasonMessageAccepted, c.source, c.target);
    return;
  }
  const stMobileSequence* step = CurrentStep(op);
  if (step == nullptr || step->eSequence != Sequence_Operation_Accept) {
    op.ucSequenceIndex = Raw_MobileOperation_Select(*m, 1);
  }
  Raw_MobileOperation_Handle(*m, SequenceReason_UMacReceive);
}

void CBowline_L3::Raw_Handle_RegisterService(const CsbkCRand& c, std::uint8_t slot) {
  const std::uint8_t mode = RegistrationMode(c);
  const std::uint8_t o = c.service_options;
  const std::uint32_t target = c.target & kAddressBits;
  const auto refuse = [&](std::uint8_t reason) { Raw_Answer_C_Rand(slot, reason, c.source, kGatewayRegistration); };
  switch (mode) {
    case 0:
      // The target carries the system code the mobile registers with.
      if (((target >> 2) & 0x3FFF) != (OwnNetwork() & 0x3FFF)) {
        Trace("Raw_Handle_RegisterService(): C_SYScode does not match, discard C_RAND");
        return;
      }
      if ((o & kOptionIp) != 0) {
        Trace("Raw_Handle_RegisterService(): IP Unsuported");
        refuse(kReasonRegOptions);
        return;
      }
      break;
    case 1:
      if ((o & (kOptionRegFlags | kOptionIp)) != 0) {
        refuse(kReasonRegOptions);
        return;
      }
      break;
    case 2: {
      const bool tattsi = target == kGatewayTattsi && (o & (kOptionRegFlags | kOptionIp)) == 0;
      const bool ipi = target == kGatewayIpi && (o & kOptionIp) != 0 && (o & kOptionRegFlags) == 0;
      if (!tattsi && !ipi) {
        refuse(kReasonRegOptions);
        return;
      }
      break;
    }
    default:
      CheckFailed();
      refuse(kReasonRegMode);
      return;
  }
  L3MobileRecord* m = Raw_Start_C_Rand_Operation(c, slot, MobileOperation_Register);
  if (m == nullptr) {
    CheckFailed();
    refuse(kReasonRegMode);
    return;
  }
  m->data.ulMobileStatus &= ~MobileStatus_Type_MsRegistered;
  m->data.power_save = (o >> 1) & 7u;  // the registration options
  if ((o & kOptionIp) != 0) {
    m->data.ip_count = 0;
    std::memset(m->data.ip_info, 0, sizeof m->data.ip_info);
  }
  stMobileOperation& op = m->operation;
  if (mode == 1) {  // one talkgroup asked for: the target
    op.aulService[svc::kRegGroupCount] = 1;
    op.aulService[svc::kRegGroups] = target != 0 ? target : 0xFFFFFFFFu;
  } else if (mode == 2) {
    Trace("Raw_Handle_RegisterService(): TATTSI/IPI: Get instance to decide for sending a AHOY or not...");
    if (target == kGatewayTattsi) op.ulAckSource = kGatewayTattsi;
  }
  Raw_MobileOperation_Handle(*m, SequenceReason_Start);
}

void CBowline_L3::Raw_Handle_DeRegisterService(const CsbkCRand& c, std::uint8_t slot) {
  const std::uint8_t mode = RegistrationMode(c);
  const std::uint32_t target = c.target & kAddressBits;
  if (mode == 0 && ((target >> 2) & 0x3FFF) != (OwnNetwork() & 0x3FFF)) {
    Trace("Raw_Handle_DeRegisterService(): C_SYScode does not match, discard C_RAND");
    return;
  }
  if (mode == 3) {
    CheckFailed();
    Raw_Answer_C_Rand(slot, kReasonRegMode, c.source, kGatewayRegistration);
    return;
  }
  L3MobileRecord* m = Raw_Start_C_Rand_Operation(c, slot, MobileOperation_DeRegister);
  if (m == nullptr) {
    Raw_Answer_C_Rand(slot, kReasonDeRegNoRecord, c.source, kGatewayRegistration);
    return;
  }
  m->data.ulMobileStatus &= ~MobileStatus_Type_MsRegistered;
  m->reg_state = 0;
  m->data.power_save = (c.service_options >> 1) & 7u;
  stMobileOperation& op = m->operation;
  op.ulAckSource = kGatewayRegistration;
  // The application layer learns of the de-registration; the acknowledgement does not wait for it.
  op.ulApiHandle = Raw_Build_Api_Indication_Instance(*m, false);
  if (op.ulApiHandle == 0) {
    Trace("### Raw_Handle_DeRegisterService(): Failed to make API-Instance request (RequestDecision_Fail)");
  }
  Raw_MobileOperation_Handle(*m, SequenceReason_Start);
}

// ---- A mobile's acknowledgement ----

void CBowline_L3::Raw_Handle_C_Acku(const CsbkCAckU& c, const UMacMsg& indication) {
  const std::uint32_t handle = indication.w[1];
  Trace("Raw_Handle_C_Acku(): source %u, target %u, response info 0x%02X, reason 0x%02X", c.source, c.target,
        c.response_info, c.reason_code);
  if (handle != 0) Trace("Raw_Handle_C_Acku(): handle 0x%08X", handle);
  if (inst_->decoded.Fid != 0) {
    Trace("Raw_Handle_C_Acku(): FID 0x%02X ignored", inst_->decoded.Fid);
    return;
  }
  if (c.reason_code != kReasonRegAccepted && c.reason_code != kReasonReserved63 &&
      c.reason_code != kReasonRegAcceptedInfo && c.response_info_low != (OwnNetwork() & 0x3F)) {
    Trace("Raw_Handle_C_Acku(): response info 0x%02X is not the site's", c.response_info_low);
  }
  if (handle == kUMacHandleOwn) return;
  const auto hand_over = [this](L3MobileRecord& m) {
    RunOperation(m, SequenceReason_N_ACK_Receive);
    std::memset(static_cast<void*>(&inst_->last_umac), 0, sizeof inst_->last_umac);
  };
  if (handle == kUMacHandleNone) {  // unsolicited
    DmrAddress a = SiteMobile(c.source, OwnNetwork());
    std::uint8_t routing_bit = 0x02;
    L3MobileRecord* m = Raw_Mobile_Get(a, false);
    if (m == nullptr) {
      a.id = c.target & kAddressBits;
      m = Raw_Mobile_Get(a, false);
      routing_bit = 0x01;
      if (m == nullptr) {
        Trace("Raw_Handle_C_Acku(): Nothing found for PDU...");
        return;
      }
    }
    if (m->operation.eOperation != MobileOperation_None && (m->operation.ucAckRouting & routing_bit) != 0) {
      hand_over(*m);
      return;
    }
    Trace("Raw_Handle_C_Acku(): Mobile, found but no operation is running");
    return;
  }
  PendingEntry entry;
  if (Raw_Pending_Lookup(inst_->umac_pending, handle, entry) == nullptr) return;
  Trace("Raw_Handle_C_Acku(): Registered handle...");
  if (entry.kind != PendingKind_UMacOperationPdu) {
    Trace("Raw_Handle_C_Acku(): pending kind %u is no mobile operation", entry.kind);
    return;
  }
  L3MobileRecord* m = Raw_Mobile_Search(entry.value, inst_->temp_table);
  if (m == nullptr) m = Raw_Mobile_Search(entry.value, inst_->permanent_table);
  Raw_Pending_Remove(inst_->umac_pending, handle);
  if (m == nullptr) {
    Trace("Raw_Handle_C_Acku(): mobile record 0x%08X gone", entry.value);
    return;
  }
  if (m->data_type == DataType_Temp) {
    Raw_Timer_Start(m->timers[Timer_L3_Ms_Temp_LiveTime], Timer_L3_Ms_Temp_LiveTime, kTempLiveFrames,
                    L3TimerKind_TempMobile, m);
  }
  stMobileOperation& op = m->operation;
  if (handle != op.ulUMacHandle || op.eOperation == MobileOperation_None) {
    Trace("Raw_Handle_C_Acku(): Handle not for MobileOperation...");
    return;
  }
  StopOperationTimer(*m, Timer_L3_MsOp_SendRec);
  inst_->last_umac = indication;
  hand_over(*m);
}

// ---- Maintenance ----

void CBowline_L3::Raw_Handle_P_MAINT(const CsbkPMaint& c, std::uint8_t slot) {
  if (inst_->decoded.Fid != 0) {
    Trace("Raw_Handle_P_MAINT(): FID 0x%02X ignored", inst_->decoded.Fid);
    return;
  }
  if (slot >= std::min<std::size_t>(inst_->timeslots, kL3Slots)) {
    Trace("Raw_Handle_P_MAINT(): Slot not valid!");
    return;
  }
  L3Slot& s = inst_->slots[slot];
  if (s.state != kSlotStateVoice && s.state != kSlotStatePacketData) {
    Trace("Raw_Handle_P_MAINT(): No valid voice/pd call on slot!");
    return;
  }
  if (c.kind != 0) {
    Trace("Raw_Handle_P_MAINT(): MaintKind is not CLOSE!");
    return;
  }
  Trace("Raw_Handle_P_MAINT(): CLOSE from %u for the call on slot %u", c.source, slot);
  // Only a party of the call may close it; the talker's PTT is released
  // first when the party that sends the CLOSE holds the floor.
  const DmrAddress source = SiteMobile(c.source, OwnNetwork());
  const std::uint32_t type = slotcall::Type(s);
  bool talker = false;
  if (slotcall::IsGroupType(type)) {
    const DmrAddress party = slotcall::AddressAt(s.call_message, slotcall::kGroupTalker);
    if (!Raw_Is_Call_Party(source, party, OwnNetwork())) {
      Trace("Raw_Handle_P_MAINT(): Not the talking party...");
      Trace("%s", AddressText(party, OwnNetwork()).c_str());
      return;
    }
    talker = true;
  } else if (slotcall::IsP2PType(type)) {
    const DmrAddress called = slotcall::AddressAt(s.call_message, slotcall::kCalled);
    const DmrAddress calling = slotcall::AddressAt(s.call_message, slotcall::kCalling);
    const bool is_called = Raw_Is_Call_Party(source, called, OwnNetwork());
    const bool is_calling = Raw_Is_Call_Party(source, calling, OwnNetwork());
    if (!is_called && !is_calling) {
      Trace("Raw_Handle_P_MAINT(): Not attached MS...");
      Trace("%s, %s", AddressText(called, OwnNetwork()).c_str(), AddressText(calling, OwnNetwork()).c_str());
      return;
    }
    const std::uint8_t speaker = s.call_message[slotcall::kSpeaker];
    talker = (speaker == kSpeakerCallingUplink && is_calling) || (speaker == kSpeakerCalledUplink && is_called);
  } else {
    Trace("### Raw_Handle_P_MAINT(): call message of type %u", type);
    Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_P_MAINT");
    return;
  }
  if (talker && (s.call.eCallState == CallState_Talking_Simplex || s.call.eCallState == CallState_Talking_Duplex)) {
    Raw_Slot_State_Voice_CcAction_ReleasePtt(s, false);
  }
  Raw_Slot_State_Voice_CcAction_Add_TxRequest(s, RequestTxAction_Call_Release);
}

}  // namespace bowline
