// The uplink intake (analysis of a mobile's PDU, the sender's check and the
// dispatch to its handler) and registration: U-LOCATION UPDATE DEMAND
// answered with D-LOCATION UPDATE ACCEPT or REJECT, and the senders of
// D-LOCATION UPDATE COMMAND (EN 300 392-2 clause 16).
#include <algorithm>
#include <cstring>

#include "stacks/halyard/keystore/key_table.h"
#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/group_list.h"
#include "stacks/halyard/layer3/l3_handlers.h"

namespace halyard::l3 {
namespace {

enum class Check : std::uint8_t { kNone, kDeregistration, kFull, kBasic };

struct IntakeRow {
  std::uint32_t type;
  const char* name;
  Check check;
};

// The indications of the uplink analysis and the check each passes first.
constexpr IntakeRow kIntake[] = {
    {TETRA_REGISTRATION_INDICATION, "TETRA_REGISTRATION_INDICATION", Check::kNone},
    {TETRA_DEREGISTRATION_INDICATION, "TETRA_DEREGISTRATION_INDICATION", Check::kDeregistration},
    {TETRA_GROUP_ATTACH_DETACH_INDICATION, "TETRA_GROUP_ATTACH_DETACH_INDICATION", Check::kFull},
    {TETRA_SDS_DATA_INDICATION, "TETRA_SDS_DATA_INDICATION", Check::kFull},
    {TETRA_STATUS_SDS_INDICATION, "TETRA_STATUS_SDS_INDICATION", Check::kFull},
    {TETRA_CALL_SETUP_ALERT_CONFIRM, "TETRA_CALL_SETUP_ALERT_CONFIRM", Check::kFull},
    {TETRA_CALL_SETUP_CONNECT_INDICATION, "TETRA_CALL_SETUP_CONNECT_INDICATION", Check::kFull},
    {TETRA_CALL_SETUP_INITIATION_INDICATION, "TETRA_CALL_SETUP_INITIATION_INDICATION", Check::kFull},
    {TETRA_CALL_DISCONNECT_INDICATION, "TETRA_CALL_DISCONNECT_INDICATION", Check::kBasic},
    {TETRA_CALL_INFO_INDICATION, "TETRA_CALL_INFO_INDICATION", Check::kBasic},
    {TETRA_CALL_RELEASE_INDICATION, "TETRA_CALL_RELEASE_INDICATION", Check::kBasic},
    {TETRA_CALL_TX_DEMAND_INDICATION, "TETRA_CALL_TX_DEMAND_INDICATION", Check::kBasic},
    {TETRA_CALL_TX_CEASED_INDICATION, "TETRA_CALL_TX_CEASED_INDICATION", Check::kBasic},
    {TETRA_DGNA_ASSIGN_CONFIRM, "TETRA_DGNA_ASSIGN_CONFIRM", Check::kFull},
    {TETRA_DGNA_DEASSIGN_CONFIRM, "TETRA_DGNA_DEASSIGN_CONFIRM", Check::kFull},
    {TETRA_MM_STATUS_UPLINK, "TETRA_MM_STATUS_UPLINK", Check::kFull},
    {TETRA_U_AUTHENTICATION_DEMAND_INDICATION, "TETRA_U_AUTHENTICATION_DEMAND_INDICATION", Check::kBasic},
    {TETRA_U_AUTHENTICATION_REJECT_INDICATION, "TETRA_U_AUTHENTICATION_REJECT_INDICATION", Check::kBasic},
    {TETRA_U_AUTHENTICATION_RESPONSE_INDICATION, "TETRA_U_AUTHENTICATION_RESPONSE_INDICATION", Check::kBasic},
    {TETRA_U_AUTHENTICATION_RESULT_INDICATION, "TETRA_U_AUTHENTICATION_RESULT_INDICATION", Check::kBasic},
};

// LA timer seconds by code.
constexpr std::int64_t kLaTimerSeconds[] = {600, 1800, 3600, 7200, 14400, 28800, 86400, 172800, 600, 0};
constexpr std::uint8_t kLaTimerDefaultCode = 8;

// The LA timer code announced for a supervision interval.
std::uint8_t LaTimerCode(std::int64_t seconds) {
  constexpr std::int64_t kLimits[] = {600, 1800, 3600, 7200, 14400, 28800, 86400};
  for (std::uint8_t k = 0; k < std::size(kLimits); ++k) {
    if (seconds <= kLimits[k]) return k;
  }
  return 7;
}

constexpr std::uint32_t kSlotsPerHyperframe = 283115520;

// Indication words of U-LOCATION UPDATE DEMAND.
enum RegistrationWord : std::size_t {
  kLocationUpdateType = 1,
  kCipherControl = 3,
  kCipheringParameters = 4,  // seven words
  kClassOfMsPresent = 11,
  kClassOfMs = 12,  // 21 words
  kCommonScchFlag = 29,
  kEnergySavingPresent = 33,
  kEnergySavingMode = 34,
  kSsiPresent = 37,
  kSsi = 38,
  kExtensionPresent = 39,
  kExtension = 40,
  kGroupDemandPresent = 41,
  kGroupAttachDetachMode = 42,
  kGroupUplinkEntry = 43,  // the first group identity uplink entry, seven words
  kAuthenticationPresent = 52,
  kAuthenticationFirstBit = 53,
};

}  // namespace

// ---- Intake -------------------------------------------------------------------------

void CBsSimpleL3::Raw_Handle_DataIndication(const StructBsTetraMsg& message) {
  StructSimpleL3Instance& r = *m_pstInstance;
  StructL2Header h{};
  std::memcpy(&h, reinterpret_cast<const std::uint8_t*>(&message) + kL2HeaderAt, sizeof h);
  TraceValues(h.ulAddress, h.ucAddressKind, h.ucTimeslot, h.ucEncryption);
  std::uint16_t bits = 0;
  std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(&message) + kPduLengthAt, sizeof bits);
  bits = std::min<std::uint16_t>(bits, static_cast<std::uint16_t>(8 * (sizeof message - kPduAt)));
  if (Read_TetraDllIndication(&r.stIndication, reinterpret_cast<const std::uint8_t*>(&message) + kPduAt, bits) !=
      REPORT_SUCCESS) {
    TraceText("Error, while parsing, discard message!");
    return;
  }
  r.stReceived = message;
  const std::uint32_t type = r.stIndication.ulType;
  const IntakeRow* row = nullptr;
  for (const IntakeRow& candidate : kIntake) {
    if (candidate.type == type) row = &candidate;
  }
  if (row == nullptr) {
    TraceValue(type);
    Raw_Instance_Care(type, true);
    return;
  }
  TraceText(row->name);
  switch (row->check) {
    case Check::kNone:
      break;
    case Check::kDeregistration: {
      CMsTable& table = Mobiles();
      StructMsInstance* ms = table.Raw_Instance_Get(h.ulAddress, CellMcc(), CellMnc(), false);
      if (ms == nullptr && W(r.stIndication, 1) == 1) {
        ms = table.Raw_Instance_Get(h.ulAddress, Lo(r.stIndication, 2), Hi(r.stIndication, 2), false);
      }
      if (ms != nullptr) table.Raw_Instance_Remove(*ms);
      return;
    }
    case Check::kFull:
    case Check::kBasic:
      if (Raw_Instance_Care(type, row->check == Check::kFull)) return;
      break;
  }
  if (type == TETRA_REGISTRATION_INDICATION) {
    Raw_Handle_RegistrationIndication();
  } else if (type < indication_handlers_.size() && indication_handlers_[type]) {
    indication_handlers_[type](*this);
  }
}

bool CBsSimpleL3::Raw_Instance_Care(std::uint32_t indication_type, bool security) {
  const StructL2Header h = ReceivedHeader();
  StructMsInstance* ms = Mobiles().Raw_Instance_Get(h.ulAddress, CellMcc(), CellMnc(), false);
  if (ms == nullptr) {
    TraceText("Raw_Instance_Care(): Instance unknown!");
    Raw_Ssi_CommandRegistrationRequest(h.ulAddress, h.ucTimeslot);
    return true;
  }
  ms->LastActivity_s = now_s_();
  // A mobile that signals on the control channel has left its calls.
  if (m_pstInstance->astChannel[h.ucTimeslot & 3].eStatus == ChannelState_Control && call_cleanup_) {
    call_cleanup_(*this, *ms, indication_type);
  }
  if (!security) return false;
  switch (ms->SecurityState) {
    case -1:
      TraceText("Raw_Instance_Care(): Has previously an authentication error");
      Raw_Ssi_CommandRegistrationRequest(h.ulAddress, h.ucTimeslot);
      return true;
    case 0:
      TraceText("Raw_Instance_Care(): Authentication unfinsiched");
      Raw_Ssi_CommandRegistrationRequest(h.ulAddress, h.ucTimeslot);
      return true;
    case 1:
      if (h.ucEncryption != 0) TraceText("Message send encrypted, but mobile is set to clear!");
      return false;
    case 2:
      if (h.ucEncryption == 0) {
        TraceText("Ignore message becuase not send encrypted!");
        return true;
      }
      return false;
    default:
      return false;
  }
}

// ---- Registration -----------------------------------------------------------------------

void CBsSimpleL3::Raw_Handle_RegistrationIndication() {
  StructSimpleL3Instance& r = *m_pstInstance;
  StructTetraDllSap& ind = r.stIndication;
  const StructL2Header h = ReceivedHeader();
  std::uint8_t cause = 1;
  bool group_flag = false;
  for (std::size_t w = 1; w + 3 <= 58; w += 4) TraceValues(W(ind, w), W(ind, w + 1), W(ind, w + 2), W(ind, w + 3));
  StructMsInstance* ms = nullptr;
  const auto reject = [&](const char* text) {
    if (text != nullptr) TraceText(text);
    Raw_Registration_Reject(ms, ind, h, cause);
  };
  if (!CheckRegistration(h, ind, cause)) return reject(nullptr);
  const std::uint32_t type = W(ind, kLocationUpdateType);
  if (type == 1 || type == 5) {
    cause = kRejectMigrationNotSupported;
    return reject("Unsupported: pstReg->LocationUpdateType: REJECT_CAUSE_MIGRATION_NOT_SUPORTED");
  }
  if (type > 7) {
    cause = kRejectMessageConsistency;
    return reject("Unsupported: pstReg->LocationUpdateType: REJECT_CAUSE_MESSAGE_CONSISTENCY_ERROR");
  }
  if (r.astChannel[h.ucTimeslot & 3].eStatus != ChannelState_Control) {
    cause = kRejectForwardRegistrationFailure;
    return reject("Unsupported: No CCCH channel: REJECT_CAUSE_FORWARD_REGISTRATION_FAILURE");
  }
  const bool ssi_present = W(ind, kSsiPresent) == 1;
  const bool extension_present = W(ind, kExtensionPresent) == 1;
  const std::uint32_t address = ssi_present ? W(ind, kSsi) : h.ulAddress;
  const std::uint16_t mcc = extension_present ? Lo(ind, kExtension) : CellMcc();
  const std::uint16_t mnc = extension_present ? Hi(ind, kExtension) : CellMnc();
  ms = Mobiles().Raw_Instance_Get(address, mcc, mnc, true);
  if (ms == nullptr) {
    cause = kRejectCongestion;
    return reject("No free instance: REJECT_CAUSE_CONGESTION");
  }
  ms->Address.Ssi = address;
  ms->Address.ItsiSsi = address;
  ms->Address.ItsiMcc = ssi_present && extension_present ? mcc : CellMcc();
  ms->Address.ItsiMnc = ssi_present && extension_present ? mnc : CellMnc();
  if (W(ind, kClassOfMsPresent) == 1) {
    std::uint32_t c = 0;
    for (std::size_t k = 0; k < 16; ++k) c |= (W(ind, kClassOfMs + k) & 1u) << (23 - k);
    c |= (W(ind, kClassOfMs + 16) & 7u) << 5;
    c |= (W(ind, kCommonScchFlag) & 1u) << 4;
    for (std::size_t k = 0; k < 3; ++k) c |= (W(ind, 30 + k) & 1u) << (2 - k);
    ms->ClassOfMs = c;
  }
  TraceValues(ms->Address.Ssi, ms->Address.ItsiMcc, ms->Address.ItsiMnc, ms->ClassOfMs);
  std::uint8_t scch = W(ind, kCommonScchFlag) == 1 ? Raw_GetBalancedScch(*ms) : 0;
  if (scch > 15) {
    W(ind, kCommonScchFlag) = 0;
    scch = 0;
    TraceText("Forced to switch off COMMON_SCCH_NOT_SUPPORTED");
  }
  ms->Scch = scch;
  registration_group_.present = false;
  if (W(ind, kGroupDemandPresent) == 1) {
    // The group identity location demand: all groups detached first in mode
    // 1, then its first group identity uplink entry applied to the list; the
    // accept answers that entry. A demand that lists no group (its group
    // address 0) keeps the background group.
    if (W(ind, kGroupAttachDetachMode) == 1) ms->GroupCount = 0;
    const GroupIdentityUplink entry{W(ind, kGroupUplinkEntry),     W(ind, kGroupUplinkEntry + 1),
                                    W(ind, kGroupUplinkEntry + 2), W(ind, kGroupUplinkEntry + 3),
                                    W(ind, kGroupUplinkEntry + 4), W(ind, kGroupUplinkEntry + 5),
                                    W(ind, kGroupUplinkEntry + 6)};
    const GroupSettings settings = GroupSettingsOf(Cfg());
    const L3Log log{trace_, [this](const char* text) { TraceText(text); }};
    CGroupList list(Cfg() != nullptr ? &settings : nullptr, &log);
    if ((entry.AddressType == 2 ? entry.VisitorGssi : entry.Gssi) != 0) {
      GroupIdentityDownlink result{};
      if (!list.Raw_DetachAttachGroup(*ms, entry, result)) group_flag = true;
      static_assert(sizeof result == sizeof registration_group_.entry);
      std::memcpy(registration_group_.entry, &result, sizeof result);
      registration_group_.ssi = ms->Address.Ssi;
      registration_group_.present = true;
    } else {
      list.Raw_DetachAttachGroup_Add_BkGroup(*ms);
    }
  }
  ApplyLaTimer(*ms);
  ms->LastActivity_s = now_s_();
  if (call_cleanup_) call_cleanup_(*this, *ms, 0);
  if (W(ind, kCipherControl) == 1) {
    ms->CipherMode = 1;
    for (std::size_t k = 0; k < 7; ++k) ms->CipheringParameters[k] = W(ind, kCipheringParameters + k);
  } else if (type == 3) {
    ms->CipherMode = 2;
  }
  if (W(ind, kAuthenticationPresent) == 1 && W(ind, kAuthenticationFirstBit) == 1) ms->CckIdentifier = 0xFFFFFFFF;
  switch (r.stAie.AieServiceState) {
    case 0:
      ms->SecurityState = 1;
      break;
    case 1:
    case 2:
      TraceValue(r.stAie.AieServiceState);
      cause = kRejectCongestion;
      ms->SecurityState = 1;
      return reject(nullptr);
    case 3: {
      ms->SecurityState = h.ucEncryption != 0 ? 2 : 1;
      auto* table = static_cast<keystore::StructAieKeyTable*>(AieKeyTable());
      if (table == nullptr ||
          keystore::Aie_FindMobileData(*table, ms->Address.ItsiSsi, ms->Address.ItsiMcc, ms->Address.ItsiMnc) ==
              nullptr) {
        TraceText("No AIE data for mobile, so accept also clear registation.");
        TraceValue(static_cast<std::uint32_t>(static_cast<std::int32_t>(ms->SecurityState)));
        break;
      }
      const int need = Handlers().Raw_Aie_NeedAuthentication(*ms, cause);
      if (need < 0) return reject(nullptr);
      if (need > 0) {
        // The authentication answers the registration when it ends; a start
        // that failed has rejected it already.
        if (!Handlers().Aie_HandleRegistrationAuthentication(*ms, h, ind, group_flag)) return;
        TraceText("Authentication: Waiting for result...");
        ms->SecurityState = 0;
        ms->AuthenticationFlag = 0;
        return;
      }
      break;
    }
    default:
      break;
  }
  Raw_Registration_Accept(*ms, ind, h, group_flag, false);
}

void CBsSimpleL3::ApplyLaTimer(StructMsInstance& ms) {
  if (MatchesMobileCfg(ms.Address.Ssi)) {
    const std::int32_t code = m_pstCfgData->MobileCfg.LaTimer;
    ms.LaTimer_s = code >= 0 && code < static_cast<std::int32_t>(std::size(kLaTimerSeconds)) ? kLaTimerSeconds[code] : 0;
    ms.LaTimerCode = static_cast<std::uint8_t>(code);
  } else {
    ms.LaTimer_s = kLaTimerSeconds[kLaTimerDefaultCode];
    ms.LaTimerCode = kLaTimerDefaultCode;
  }
}

bool CBsSimpleL3::Raw_Registration_Accept(StructMsInstance& ms, const StructTetraDllSap& ind,
                                          const StructL2Header& received, bool group_flag,
                                          bool after_authentication) {
  TraceText("Build REGISTRATION_ACCEPT_RESPONSE");
  const StructTetraDllSap indication = ind;  // the request below may share its record
  StructTetraDllSap& a = NewRequest(TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST);
  const std::uint32_t type = W(indication, kLocationUpdateType);
  if (type > 7) TraceValue(type);
  W(a, 1) = type <= 7 ? type : 0;
  if (ms.Address.ItsiMcc == CellMcc() && ms.Address.ItsiMnc == CellMnc()) {
    if (ms.Address.Ssi != ms.Address.ItsiSsi) {
      W(a, 2) = 1;
      W(a, 3) = ms.Address.Ssi;
    }
  } else {
    W(a, 2) = 1;
    W(a, 3) = ms.Address.Ssi;
    W(a, 4) = 1;
    W(a, 5) = static_cast<std::uint32_t>(CellMcc()) | static_cast<std::uint32_t>(CellMnc()) << 16;
  }
  const bool matching = MatchesMobileCfg(ms.Address.Ssi);
  if (matching && m_pstCfgData->MobileCfg.MsSubscriberClass > 0) {
    W(a, 6) = 1;
    W(a, 7) = static_cast<std::uint32_t>(m_pstCfgData->MobileCfg.MsSubscriberClass) & 0xFFFF;
    ms.SubscriberClass = static_cast<std::uint16_t>(W(a, 7));
  }
  EnergySaving(ms, indication, a);
  if (W(indication, kCommonScchFlag) == 1) {
    W(a, 11) = 1;
    W(a, 12) = ms.Scch;
    W(a, 13) = 0;
  }
  if (ms.LaTimer_s > 0) {
    W(a, 14) = 1;
    W(a, 15) = 1;
    W(a, 16) = LaTimerCode(ms.LaTimer_s);
    W(a, 17) = m_pstInstance->stBroadcast.LocationArea;
  }
  if (W(indication, kGroupDemandPresent) == 1) {
    W(a, 142) = 1;
    W(a, 143) = group_flag ? 1 : 0;
    // The answer to the demand's group entry, kept for this mobile.
    const bool answered = registration_group_.present && registration_group_.ssi == ms.Address.Ssi;
    W(a, 144) = answered ? 1 : 0;
    if (answered) std::memcpy(&W(a, 145), registration_group_.entry, sizeof registration_group_.entry);
  }
  W(a, 650) = 3;
  const bool class3 = m_pstInstance->stBroadcast.SecurityClass == 1;
  if (after_authentication || (!class3 && ms.SecurityState == 2 && type == 3)) {
    W(a, 651) = 1;
    W(a, 652) = 1;
    const bool itsi_encrypted = type == 3 && ms.SecurityState == 2;
    W(a, 653) = itsi_encrypted ? 1 : 0;
    if (itsi_encrypted) ms.CckIdentifier = 0xFFFFFFFF;
  }
  if (!Raw_BuildL2Msg(received, 0, 0, 0, 0)) return false;
  ms.LastRequestType = TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST;
  ms.LastRequestHandle = LastMessageNumber();
  TraceValues(ms.Address.Ssi, ms.LastRequestType, ms.LastRequestHandle, 0);
  Handlers().Requests().Raw_SL3_InstanceUserRequestResult(&ms, UserRequest_CommandRegistration, ucResult_L3ResultPduOk);
  if ((type == 0 || type == 1 || type == 4 || type == 5) && ms.PendingRequestId == 0 && m_pstCfgData != nullptr &&
      (m_pstCfgData->GroupCfg.GroupIdentityReport & 1) != 0) {
    Raw_Instance_GroupIdentityReportRequest(ms, received);
  }
  return true;
}

void CBsSimpleL3::EnergySaving(StructMsInstance& ms, const StructTetraDllSap& ind, StructTetraDllSap& a) {
  const bool requested = W(ind, kEnergySavingPresent) == 1;
  const bool matching = MatchesMobileCfg(ms.Address.Ssi);
  const std::int32_t eg = m_pstCfgData != nullptr ? m_pstCfgData->MobileCfg.EgMode : 0;
  if ((matching && eg >= 9) || !requested) return;
  const std::uint32_t asked = W(ind, kEnergySavingMode);
  std::uint8_t granted = 0;
  if (matching) {
    granted = eg <= 7 && asked >= 1 && asked <= 7 ? static_cast<std::uint8_t>(asked) : 0;
  } else {
    granted = eg >= 1 && eg <= 7 ? static_cast<std::uint8_t>(eg) : 0;
  }
  ms.EnergySavingMode = granted;
  W(a, 8) = 1;
  W(a, 9) = granted;
  std::uint32_t start = 0xFFFFFFFF;
  if (granted > 0) {
    // Frame 7 of the multiframe after the current one.
    const auto now = static_cast<std::uint32_t>(m_pstInstance->lSlotNumber) & 0x1FFFFFFCu;
    start = ((now / 72 * 72 + 24) % kSlotsPerHyperframe + 72) % kSlotsPerHyperframe;
    W(a, 10) = 7u | ((start % 4320) / 72 + 1) << 8;
  }
  ms.EnergySavingStart = start;
  SendEnergySavingSetup(ms.Address.Ssi, granted, ms.Scch, start);
  TraceValues(ms.Address.Ssi, granted, ms.Scch, start);
}

void CBsSimpleL3::SendEnergySavingSetup(std::uint32_t ssi, std::uint8_t mode, std::uint8_t scch,
                                        std::uint32_t start) {
  auto* b = reinterpret_cast<std::uint8_t*>(&m_pstInstance->stToUmac);
  std::memset(b, 0, 24);
  b[0] = BsTetraMsgType_EgModeRequest;
  std::memcpy(b + 12, &ssi, sizeof ssi);
  b[16] = mode;
  b[17] = scch;
  std::memcpy(b + 20, &start, sizeof start);
  Raw_SL3_SendLlcMsg();
}

bool CBsSimpleL3::Raw_Registration_Reject(StructMsInstance* ms, const StructTetraDllSap& ind,
                                          const StructL2Header& received, std::uint8_t cause) {
  TraceValue(cause);
  const StructTetraDllSap indication = ind;
  StructTetraDllSap& a = NewRequest(TETRA_D_LOCATION_UPDATE_REJECT_REQUEST);
  W(a, 1) = W(indication, kLocationUpdateType) & 7;
  W(a, 2) = cause;
  W(a, 3) = 0;
  for (std::size_t k = 0; k < 7; ++k) W(a, 4 + k) = W(indication, kCipheringParameters + k);
  W(a, 11) = W(indication, kExtensionPresent);
  W(a, 12) = W(indication, kExtension);
  if (!Raw_BuildL2Msg(received, 0, 0, 0, 0)) return false;
  if (ms != nullptr) {
    ms->LastRequestType = TETRA_D_LOCATION_UPDATE_REJECT_REQUEST;
    ms->LastRequestHandle = LastMessageNumber();
    TraceValues(ms->Address.Ssi, ms->LastRequestType, ms->LastRequestHandle, cause);
    Handlers().Requests().Raw_SL3_InstanceUserRequestResult(ms, UserRequest_CommandRegistration,
                                                            ucResult_L3ResultPduReject);
  }
  return true;
}

bool CBsSimpleL3::Raw_Ssi_CommandRegistrationRequest(std::uint32_t ssi, std::uint8_t timeslot) {
  TraceValue(ssi);
  StructTetraDllSap& a = NewRequest(TETRA_D_LOCATION_UPDATE_COMMAND_REQUEST);
  W(a, 1) = m_pstCfgData != nullptr && (m_pstCfgData->GroupCfg.GroupIdentityReport & 2) != 0 ? 1 : 0;
  StructCallParty party{};
  party.Address.Ssi = ssi;
  party.Address.ItsiSsi = ssi;
  party.Address.ItsiMcc = CellMcc();
  party.Address.ItsiMnc = CellMnc();
  return Raw_BuildL2Msg(party, timeslot, 0, 0, 0, 0);
}

bool CBsSimpleL3::Raw_Instance_CommandRegistrationRequest(StructMsInstance& ms, std::uint8_t timeslot) {
  TraceValue(ms.Address.Ssi);
  StructTetraDllSap& a = NewRequest(TETRA_D_LOCATION_UPDATE_COMMAND_REQUEST);
  W(a, 1) = m_pstCfgData != nullptr && (m_pstCfgData->GroupCfg.GroupIdentityReport & 2) != 0 ? 1 : 0;
  if (!Raw_BuildL2Msg(ms, timeslot)) return false;
  ms.LastRequestType = TETRA_D_LOCATION_UPDATE_COMMAND_REQUEST;
  ms.LastRequestHandle = LastMessageNumber();
  return true;
}

bool CBsSimpleL3::Raw_Instance_GroupIdentityReportRequest(StructMsInstance&, const StructL2Header& received) {
  TraceText("Build TETRA_GROUP_ATTACH_DETACH_IDENTITY");
  StructTetraDllSap& a = NewRequest(TETRA_D_ATTACH_DETACH_GROUP_IDENTITY_REQUEST);
  W(a, 1) = 1;
  return Raw_BuildL2Msg(received, 0, 0, 0, 0);
}

std::uint8_t CBsSimpleL3::Raw_GetBalancedScch(const StructMsInstance& instance) {
  if (MatchesMobileCfg(instance.Address.Ssi)) {
    const std::int32_t info = m_pstCfgData->MobileCfg.ScchInformation;
    if (info == 17) {
      TraceValue(17);
      return 255;
    }
    if (info < 16) {
      TraceValue(static_cast<std::uint32_t>(info));
      return static_cast<std::uint8_t>(std::max(info, 0));
    }
  }
  if (ScchCount() == 0) {
    TraceText("Raw_GetBalancedScch(): MS_SCCH=0");
    return 0;
  }
  std::uint32_t counts[12]{};
  for (const StructMsInstance& ms : m_pstInstance->astMsInstance) {
    if (ms.InUse == 0 || ms.Address.Ssi == instance.Address.Ssi ||
        (ms.Address.eAddressType & TetraAddress_Mask) == TetraAddress_Internal) {
      continue;
    }
    TraceValues(ms.Address.Ssi, ms.Scch, 0, 0);
    ++counts[ms.Scch < 12 ? ms.Scch : 0];
  }
  return static_cast<std::uint8_t>(std::min_element(std::begin(counts), std::end(counts)) - std::begin(counts));
}

}  // namespace halyard::l3
