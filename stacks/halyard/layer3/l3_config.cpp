// The configuration message of the front end and the cell's operating
// modes: disabled and the normal interface (the upper MAC idle), the MS T1
// test mode, and the simplified interface, in which layer 3 plays the
// network itself. A setting at the top of its range keeps the front end's
// value.
#include <algorithm>
#include <cstring>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/layer3/frequency_rule.h"

namespace halyard::l3 {
namespace {

// Byte-packed fields in host order from a message byte.
class Packer {
 public:
  explicit Packer(StructBsTetraMsg& m) : bytes_(reinterpret_cast<std::uint8_t*>(&m)) {}
  void U8(std::size_t at, std::int64_t v) { bytes_[at] = static_cast<std::uint8_t>(v); }
  void U16(std::size_t at, std::int64_t v) {
    const auto h = static_cast<std::uint16_t>(v);
    std::memcpy(bytes_ + at, &h, sizeof h);
  }
  void U32(std::size_t at, std::int64_t v) {
    const auto w = static_cast<std::uint32_t>(v);
    std::memcpy(bytes_ + at, &w, sizeof w);
  }
  std::uint8_t Get8(std::size_t at) const { return bytes_[at]; }
  std::uint16_t Get16(std::size_t at) const {
    std::uint16_t h = 0;
    std::memcpy(&h, bytes_ + at, sizeof h);
    return h;
  }

 private:
  std::uint8_t* bytes_;
};

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::clamp(v, lo, hi); }

// The power code of the MS power class (MS_TXPWR_MAX_CELL).
std::uint8_t PowerCode(std::uint32_t power_class) {
  switch (power_class) {
    case 2:
    case 3:
      return 5;
    case 4:
    case 5:
      return 6;
    case 6:
    case 7:
      return 7;
    default:
      return 4;
  }
}

bool IsT1BurstType(std::uint32_t t) { return t == 1 || t == 2 || t == 3 || t == 4 || t == 15 || t == 17; }

// BS service details bits (EN 300 392-2 18.5.2).
constexpr std::uint16_t kServiceRegistration = 0x800;
constexpr std::uint16_t kServiceDeregistration = 0x400;
constexpr std::uint16_t kServiceMinimumMode = 0x100;
constexpr std::uint16_t kServiceSystemWide = 0x40;
constexpr std::uint16_t kServiceVoice = 0x20;
constexpr std::uint16_t kServiceAirEncryption = 0x02;

// The bits of the eleven service flags of the broadcast data, in their order.
constexpr std::uint16_t kServiceFlagBits[11] = {0x800, 0x400, 0x200, 0x100, 0x80, 0x40,
                                                0x20,  0x10,  0x04,  0x02,  0x01};

// Whether the settings file gave the key at `index` of its section.
bool Loaded(std::uint32_t mask, unsigned index) { return (mask >> index & 1u) != 0; }
constexpr unsigned kSysInfoCckIdSckVn = 8;
constexpr unsigned kExtendedGkVn = 8;
constexpr unsigned kExtendedSckn = 9;

bool IsDialCharacter(std::uint32_t c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+'; }

}  // namespace

void CBsSimpleL3::Raw_SL3_Handle_ConfigMessage(const StructSimpleL3Config& config, bool store) {
  if (m_pstInstance == nullptr) return;
  StructSimpleL3Instance& r = *m_pstInstance;
  StructSimpleL3Config c = config;
  if (store) r.stConfigReceived = config;
  switch (c.ulMode) {
    case kConfigModeT1:
    case kConfigModeT1Recording: {
      TraceText("Raw_SL3_Handle_ConfigMessage(): MS T1 mode");
      TraceValues(c.ulVersion, c.ulMode, c.ulColourCode, c.ulMcc);
      TraceValues(c.ulMnc, c.ulLocationArea, c.ulDownlinkFrequency, c.ulUplinkDuplex);
      TraceValues(c.ulReverseOperation, c.ulVoiceCallTimeSlot, c.ulSpeechTxStatus, c.ulT1_MsTestMode);
      TraceValues(c.ulT1_BurstType, c.ulMsPowerClass, 0, 0);
      Packer p(r.stToUmac);
      const CarrierSetting carrier = CarrierOfFrequency(c.ulDownlinkFrequency);
      p.U8(0, BsTetraMsgType_T1ModeRequest);
      p.U8(1, c.ulMode == kConfigModeT1Recording ? 1 : 0);
      p.U8(2, c.ulColourCode == 0 ? 1 : std::min<std::uint32_t>(c.ulColourCode, 63));
      p.U16(4, c.ulMcc == 0 ? 1 : std::min<std::uint32_t>(c.ulMcc, 1023));
      p.U16(6, c.ulMnc == 0 ? 1 : std::min<std::uint32_t>(c.ulMnc, 16383));
      p.U16(8, carrier.main_carrier);
      p.U8(10, carrier.frequency_band);
      p.U8(11, carrier.offset_code);
      p.U8(12, std::min<std::uint32_t>(c.ulUplinkDuplex, 7));
      p.U8(13, c.ulReverseOperation != 0 ? 1 : 0);
      p.U8(14, PowerCode(c.ulMsPowerClass));
      p.U8(15, 0);
      p.U8(16, 4);
      p.U8(17, c.ulT1_MsTestMode == 1 ? 1 : 0);
      p.U8(18, 0);
      p.U8(19, IsT1BurstType(c.ulT1_BurstType) ? c.ulT1_BurstType : 1);
      p.U8(20, c.ulT1_MsTestMode == 2 ? 1 : 0);
      Raw_SL3_SendLlcMsg();
      for (std::uint8_t i = 0; i < 4; ++i) {
        std::memset(&r.astChannel[i], 0, sizeof r.astChannel[i]);
        r.astChannel[i].ChannelNumber = i;
        r.astChannel[i].eStatus = 4;
      }
      break;
    }
    case kConfigModeSimplified:
    case kConfigModeSimplifiedRecording: {
      TraceText("Raw_SL3_Handle_ConfigMessage(): Simplified TETRA L3 protocol interface");
      TraceValues(c.ulVersion, c.ulMode, c.ulColourCode, c.ulMcc);
      TraceValues(c.ulMnc, c.ulLocationArea, c.ulDownlinkFrequency, c.ulUplinkDuplex);
      TraceValues(c.ulReverseOperation, c.ulDeviceSsi, c.ulVoiceCallTimeSlot, c.ulVoiceCallHangTime);
      TraceValues(c.ulSpeechTxStatus, c.ulMsPowerClass, c.ulBsMode, c.ulSpeechTxStatus);
      bool control_channels_changed = false;
      if (m_pstCfgData != nullptr) {
        const StructCfgData& s = *m_pstCfgData;
        const StructSimpleL3Config& received = r.stConfigReceived;
        // Each row: the setting when it applies and differs, else the received value.
        const auto take = [&](std::uint32_t& word, std::uint32_t received_word, std::int32_t setting, bool applies) {
          if (applies && static_cast<std::uint32_t>(setting) != word) {
            word = static_cast<std::uint32_t>(setting);
            TraceValue(word);
          } else {
            word = received_word;
          }
        };
        const auto& v = s.VoiceCfg;
        take(c.ulDeviceSsi, received.ulDeviceSsi, v.DeviceSsi, v.DeviceSsi != 0);
        take(c.ulVoiceCallTimeSlot, received.ulVoiceCallTimeSlot, v.VoiceCallTimeSlot, v.VoiceCallTimeSlot >= 2);
        take(c.ulVoiceCallTimeOutSetupPhase, received.ulVoiceCallTimeOutSetupPhase, v.VoiceCallTimeOutSetupPhase,
             v.VoiceCallTimeOutSetupPhase < 8);
        take(c.ulVoiceCallTimeOut, received.ulVoiceCallTimeOut, v.VoiceCallTimeOut, v.VoiceCallTimeOut < 16);
        take(c.ulVoiceCallHangTime, received.ulVoiceCallHangTime, v.VoiceCallHangTime, v.VoiceCallHangTime < 121);
        const std::int32_t gateways[3] = {v.PhoneCallGatewayAddress_PSTN, v.PhoneCallGatewayAddress_ISDN,
                                          v.PhoneCallGatewayAddress_PABX};
        for (std::size_t k = 0; k < 3; ++k) {
          take(c.ulPhoneCallGatewayAddress[k], received.ulPhoneCallGatewayAddress[k], gateways[k], gateways[k] != 0);
        }
        // The device's phone number: the setting's dial characters, else the received words.
        if (v.DevicePhoneCallNumber[0] == 0) {
          std::memcpy(c.ulPhoneCallNumber, received.ulPhoneCallNumber, sizeof c.ulPhoneCallNumber);
        } else {
          std::uint32_t number[24]{};
          bool valid = true;
          for (std::size_t k = 0; k < 24 && v.DevicePhoneCallNumber[k] != 0; ++k) {
            const std::uint32_t ch = v.DevicePhoneCallNumber[k];
            if (!IsDialCharacter(ch)) {
              TraceValue(ch);
              valid = false;
            }
            number[k] = ch;
          }
          if (valid && std::memcmp(number, c.ulPhoneCallNumber, sizeof number) != 0) {
            std::memcpy(c.ulPhoneCallNumber, number, sizeof number);
            for (const std::uint32_t ch : number) {
              if (ch != 0) TraceValue(ch);
            }
          }
        }
        const std::int32_t speech = v.SpeechTxStatus;
        if (static_cast<std::uint32_t>(speech) == c.ulSpeechTxStatus) {
          c.ulSpeechTxStatus = received.ulSpeechTxStatus;
        } else if (speech == 1 || (speech >= 8 && speech <= 13)) {
          c.ulSpeechTxStatus = static_cast<std::uint32_t>(speech);
          TraceValue(c.ulSpeechTxStatus);
        }
        const auto top = [&](std::uint32_t& word, std::uint32_t received_word, std::int32_t setting, std::int32_t keep) {
          if (setting < keep) {
            word = static_cast<std::uint32_t>(setting);
            TraceValue(word);
          } else {
            word = received_word;
          }
        };
        top(c.ulColourCode, received.ulColourCode, s.Sync.ColourCode, 64);
        top(c.ulMcc, received.ulMcc, s.Sync.Mcc, 1024);
        top(c.ulMnc, received.ulMnc, s.Sync.Mnc, 16384);
        top(c.ulLocationArea, received.ulLocationArea, s.SysInfo.LocationArea, 16384);
        control_channels_changed = static_cast<std::int64_t>(r.stBroadcast.NumbeOfCommonControlChannels) !=
                                   s.SysInfo.NumbeOfCommonControlChannels;
      }
      const StructSimpleL3Config& w = r.stConfig;
      const bool restart = c.ulMode != w.ulMode || c.ulColourCode != w.ulColourCode || c.ulMcc != w.ulMcc ||
                           c.ulMnc != w.ulMnc || c.ulLocationArea != w.ulLocationArea ||
                           c.ulDownlinkFrequency != w.ulDownlinkFrequency || c.ulUplinkDuplex != w.ulUplinkDuplex ||
                           c.ulReverseOperation != w.ulReverseOperation || c.ulBsMode != w.ulBsMode ||
                           control_channels_changed;
      const bool power = c.ulMsPowerClass != w.ulMsPowerClass;
      TraceValues(restart, power, control_channels_changed, 0);
      if (restart) {
        const StructSimpleL3Config received = r.stConfigReceived;
        Raw_SL3_InitInstance();
        r.stConfigReceived = received;
        Raw_SL3_SendCellConfig(c);
        Handlers().Raw_Aie_Cfg();  // encryption set up again for the new cell
      } else {
        if (power) Raw_SL3_SendCellConfig(c);
        ReRegisterChangedMobiles();
      }
      Raw_SL3_Handle_ConfigMessage_AddDeviceInstance(c);
      c.ulVoiceCallTimeSlot = std::clamp<std::uint32_t>(c.ulVoiceCallTimeSlot, 2, 4);
      c.ulVoiceCallTimeOutSetupPhase = std::min<std::uint32_t>(c.ulVoiceCallTimeOutSetupPhase, 7);
      c.ulVoiceCallTimeOut = std::min<std::uint32_t>(c.ulVoiceCallTimeOut, 14);
      c.ulVoiceCallHangTime = std::min<std::uint32_t>(c.ulVoiceCallHangTime, 120);
      for (std::uint32_t& gateway : c.ulPhoneCallGatewayAddress) gateway = std::min<std::uint32_t>(gateway, 0xFFFFFF);
      c.ulSpeechTxStatus = std::clamp<std::uint32_t>(c.ulSpeechTxStatus, 1, 13);
      break;
    }
    default: {
      TraceText(c.ulMode == kConfigModeNormal
                    ? "Raw_SL3_Handle_ConfigMessage(): option number three: Wrapper DLL uses normal TETRA L3-interface"
                    : "Raw_SL3_Handle_ConfigMessage(): Disabled");
      r.stToUmac.ucType = BsTetraMsgType_DisableRequest;
      m_SyncState = SYNC_STATE_IDLE;
      Raw_SL3_SendLlcMsg();
      const StructSimpleL3Config received = r.stConfigReceived;
      Raw_SL3_InitInstance();
      r.stConfigReceived = received;
      break;
    }
  }
  r.stConfig = c;
  Raw_SL3_GenerateStatus();
  Raw_SL3_GenerateStatus_AddT1Results(200.0F, 200.0F, 200.0F);
}

// Every mobile, the device included, gets the background group the
// settings give now (or loses the one they no longer give). Mobiles whose
// [MOBILE_CFG] options changed since they registered are commanded to
// register again; those holding a group the settings now reject are asked
// for their groups.
void CBsSimpleL3::ReRegisterChangedMobiles() {
  StructSimpleL3Instance& r = *m_pstInstance;
  std::uint32_t rejected[8];
  std::size_t rejected_count = 0;
  if (m_pstCfgData != nullptr) {
    for (const std::int32_t entry : m_pstCfgData->GroupCfg.ExtGroupCfg) {
      if ((static_cast<std::uint32_t>(entry) >> 24 & 1u) != 0) {
        rejected[rejected_count++] = static_cast<std::uint32_t>(entry) & 0xFFFFFF;
      }
    }
  }
  CGroupList groups = handlers_->GroupList();
  for (StructMsInstance& ms : r.astMsInstance) {
    if (ms.InUse == 0) continue;
    groups.Raw_DetachAttachGroup_Add_BkGroup(ms);
    if ((ms.Address.eAddressType & TetraAddress_Mask) == TetraAddress_Internal || m_pstCfgData == nullptr) continue;
    const auto& m = m_pstCfgData->MobileCfg;
    bool reregister = false;
    if (MatchesMobileCfg(ms.Address.Ssi)) {
      const std::uint8_t scch = (ms.ClassOfMs & 0x10) != 0 ? Raw_GetBalancedScch(ms) : 0;
      std::uint32_t s = static_cast<std::uint32_t>(m.MsSubscriberClass) & 0xFFFF;
      if (s == 0) s = 0xFFFF;
      std::uint32_t k = static_cast<std::uint32_t>(m_pstCfgData->SysInfo.SubscriberClass) & 0xFFFF;
      if (k == 0) k = 0xFFFF;
      reregister = (m.RejectCause < 32 && m.MsAddress != 0xFFFFFF) ||
                   static_cast<std::int32_t>(ms.LaTimerCode) != m.LaTimer || ms.Scch != scch || (s & k) == 0 ||
                   s != ms.SubscriberClass;
    }
    bool group = false;
    if (!reregister) {
      for (std::size_t g = 0; g < rejected_count && !group; ++g) {
        for (std::size_t e = 0; e < ms.GroupCount && e < 32; ++e) {
          if (ms.Groups[e] == rejected[g]) {
            group = true;
            break;
          }
        }
      }
    }
    if (reregister) {
      Raw_Instance_CommandRegistrationRequest(ms, 255);
    } else if (group) {
      TraceText("Build TETRA_GROUP_ATTACH_DETACH_IDENTITY");
      StructTetraDllSap& request = NewRequest(TETRA_D_ATTACH_DETACH_GROUP_IDENTITY_REQUEST);
      W(request, 1) = 1;
      Raw_BuildL2Msg(ms, 255);
    }
  }
}

void CBsSimpleL3::Raw_SL3_SendCellConfig(const StructSimpleL3Config& c) {
  StructSimpleL3Instance& r = *m_pstInstance;
  Packer p(r.stToUmac);
  const CarrierSetting carrier = CarrierOfFrequency(c.ulDownlinkFrequency);
  const std::uint8_t* dnwrk = reinterpret_cast<const std::uint8_t*>(r.aulDnwrk);
  p.U8(1, c.ulMode == kConfigModeSimplifiedRecording ? 1 : 0);
  p.U8(2, 1);
  p.U8(3, std::min<std::uint32_t>(c.ulColourCode, 63));
  for (std::size_t at = 4; at <= 7; ++at) p.U8(at, 0);
  p.U16(8, std::min<std::uint32_t>(c.ulMcc, 1023));
  p.U16(10, std::min<std::uint32_t>(c.ulMnc, 16383));
  p.U8(12, dnwrk[9] != 0 ? 2 : 0);
  p.U8(13, 0);
  p.U8(14, 0);
  p.U16(16, carrier.main_carrier);
  p.U8(18, carrier.frequency_band);
  p.U8(19, carrier.offset_code);
  p.U8(20, std::min<std::uint32_t>(c.ulUplinkDuplex, 7));
  p.U8(21, c.ulReverseOperation != 0 ? 1 : 0);
  p.U8(22, 0);
  p.U8(23, PowerCode(c.ulMsPowerClass));
  p.U8(24, 0);
  p.U8(25, 4);
  p.U8(26, 12);
  p.U16(28, c.ulLocationArea == 0 ? 1 : std::min<std::uint32_t>(c.ulLocationArea, 16383));
  p.U16(30, 0xFFFF);
  p.U16(32, kServiceRegistration | kServiceDeregistration | kServiceMinimumMode | kServiceVoice |
                (c.ulBsMode == 1 ? 0 : kServiceSystemWide));
  const std::uint8_t access[] = {15, 8, 5, 0, 0, 0, 2, 0, 0, 1};  // bytes 34 to 43
  for (std::size_t k = 0; k < sizeof access; ++k) p.U8(34 + k, access[k]);
  for (std::size_t at = 44; at <= 52; ++at) p.U8(at, 0);
  p.U32(56, 0xFFFFFFFF);
  p.U32(60, 0xFFFFFFFF);
  p.U32(64, 0xFFFFFFFF);
  const StructCfgData* s = m_pstCfgData;
  if (s != nullptr) {
    p.U8(2, s->Sync.SystemCode);
    if (s->Sync.ColourCode < 64) p.U8(3, Clamp(s->Sync.ColourCode, 0, 63));
    p.U8(4, s->Sync.SharingMode);
    p.U8(5, s->Sync.TsReservedFrames);
    p.U8(6, s->Sync.UPlaneDTX);
    p.U8(7, s->Sync.Frame18Extension);
    if (s->Sync.Mcc < 1024) p.U16(8, Clamp(s->Sync.Mcc, 0, 1023));
    if (s->Sync.Mnc < 16384) p.U16(10, Clamp(s->Sync.Mnc, 0, 16383));
    p.U8(12, s->Sync.NeighbourCellBroadcast);
    p.U8(13, s->Sync.CellLoadCA);
    p.U8(14, s->Sync.LateEntryInformation);
    p.U8(22, Clamp(s->SysInfo.NumbeOfCommonControlChannels, 0, 3));
    if (s->SysInfo.MS_TXPWR_MAX_CELL < 8) p.U8(23, Clamp(s->SysInfo.MS_TXPWR_MAX_CELL, 0, 7));
    p.U8(24, Clamp(s->SysInfo.RXLEV_ACCESS_MIN, 0, 15));
    p.U8(25, Clamp(s->SysInfo.ACCESS_PARAMETER, 0, 15));
    p.U8(26, Clamp(s->SysInfo.RADIO_DOWNLINK_TIMEOUT, 0, 15));
    if (s->SysInfo.LocationArea < 16384) p.U16(28, s->SysInfo.LocationArea);
    p.U16(30, Clamp(s->SysInfo.SubscriberClass, 1, 65535));
    if (s->SysInfo.BsServiceDetails < 4096) p.U16(32, s->SysInfo.BsServiceDetails);
    const auto& a = s->AccessCodeA;
    const std::int32_t access_settings[] = {a.IMM, a.WT, a.Nu, a.FrameLengthFactor, a.TimeslotPointer,
                                            a.MinimumPduPriority};
    for (std::size_t k = 0; k < 6; ++k) p.U8(34 + k, access_settings[k]);
    const auto& e = s->ExtendedService;
    p.U8(40, Clamp(e.SdsTlAddressingMethod, 0, 3));
    const std::int32_t security[] = {e.GckSupported,
                                     e.Authentication,
                                     e.SecurityClass1,
                                     e.SecurityClass2or3,
                                     e.DckRetrievalDuringInitialCellSelection,
                                     e.DckRetrievalDuringCellReSelection,
                                     e.LinkedGckCryptoPeriods};
    for (std::size_t k = 0; k < 7; ++k) p.U8(41 + k, security[k]);
    const auto& e1 = s->ExtendedService1;
    const std::int32_t extended[] = {e1.DataPrioritySupported, e1.ExtAlLinkAndMacUBlckSupported,
                                     e1.QoSNegotiationSupported, e1.D8pskService};
    for (std::size_t k = 0; k < 4; ++k) p.U8(48 + k, extended[k]);
    if (Loaded(e.ulMask, kExtendedSckn)) p.U32(56, e.SCKN & 0xFFFF);
    if (Loaded(s->SysInfo.ulMask, kSysInfoCckIdSckVn)) p.U32(60, s->SysInfo.CckIdSckVn & 0xFFFF);
    if (Loaded(e.ulMask, kExtendedGkVn)) p.U32(64, e.GkVn & 0xFFFF);
  }
  p.U8(0, BsTetraMsgType_CellModeRequest);
  // Without the settings' service details the cell offers no air-interface
  // encryption.
  if (s == nullptr || s->SysInfo.BsServiceDetails >= 4096) {
    r.stBroadcast.ServiceFlags[kAirEncryptionFlag] = 0;
    r.stBroadcast.SecurityClass = r.stBroadcast.KeyAttribute = r.stBroadcast.SckNumber = r.stBroadcast.KeyVersion = 0;
  }
  Aie_AdjustBroadcastCfg(r.stToUmac);
  // The cell broadcast data the rest of layer 3 reads.
  StructCellBroadcast& b = r.stBroadcast;
  b.ColourCode = p.Get8(3);
  b.Mcc = p.Get16(8);
  b.Mnc = p.Get16(10);
  b.MainCarrierNumber = p.Get16(16);
  b.FrequencyBand = p.Get8(18);
  b.Offset = p.Get8(19);
  b.DuplexSpacing = p.Get8(20);
  b.ReverseOperation = p.Get8(21);
  b.NumbeOfCommonControlChannels = p.Get8(22);
  b.MsTxpwrMaxCell = p.Get8(23);
  b.RxlevAccessMin = p.Get8(24);
  b.AccessParameter = p.Get8(25);
  b.RadioDownlinkTimeout = p.Get8(26);
  b.LocationArea = p.Get16(28);
  b.SubscriberClass = p.Get16(30);
  const std::uint16_t details = p.Get16(32);
  for (std::size_t k = 0; k < 11; ++k) b.ServiceFlags[k] = (details & kServiceFlagBits[k]) != 0 ? 1 : 0;
  b.SdsTlAddressingMethod = p.Get8(40);
  b.Zero = 0;
  if (b.ServiceFlags[kAirEncryptionFlag] == 1) {
    b.SecurityClass = p.Get8(44) == 1 ? 1 : 0;
    b.KeyAttribute = 1;
    b.SckNumber = 30;
    b.KeyVersion = 2;
  } else {
    b.SecurityClass = b.KeyAttribute = b.SckNumber = b.KeyVersion = 0;
  }
  const std::uint8_t control = p.Get8(22);
  for (std::uint8_t i = 0; i < 4; ++i) {
    std::memset(&r.astChannel[i], 0, sizeof r.astChannel[i]);
    r.astChannel[i].ChannelNumber = i;
    r.astChannel[i].eStatus = i <= control ? ChannelState_Control : ChannelState_Idle;
  }
  Raw_SL3_SendLlcMsg();
}

void CBsSimpleL3::Raw_SL3_Handle_ConfigMessage_AddDeviceInstance(const StructSimpleL3Config& c) {
  TraceValue(c.ulDeviceSsi);
  CMsTable& table = Mobiles();
  StructMsInstance* device = table.Raw_Instance_Get(kDeviceAddress, CellMcc(), CellMnc(), false);
  if (device != nullptr && c.ulDeviceSsi != kDeviceAddress && device->Address.Ssi != c.ulDeviceSsi) {
    TraceValues(device->Address.Ssi, c.ulDeviceSsi, 0, 0);
    table.Raw_Instance_Remove(*device);
    device = nullptr;
  }
  if (device == nullptr) {
    if (c.ulDeviceSsi == kDeviceAddress ||
        (device = table.Raw_Instance_Get(c.ulDeviceSsi, CellMcc(), CellMnc(), true)) == nullptr) {
      TraceText("### Raw_SL3_Handle_ConfigMessage_AddDeviceInstance Can not create instance");
      return;
    }
    TraceValue(c.ulDeviceSsi);
    device->Address.eAddressType = TetraAddress_Internal;
    device->SecurityState = 1;
  }
  Raw_SL3_ConvertDigits(device->Address.DigitCount, device->Address.Digits, sizeof device->Address.Digits,
                        c.ulPhoneCallNumber, 24);
  static constexpr const char* kDigitTexts[] = {"Digit: 0", "Digit: 1", "Digit: 2", "Digit: 3", "Digit: 4",
                                                "Digit: 5", "Digit: 6", "Digit: 7", "Digit: 8", "Digit: 9",
                                                "Digit: *", "Digit: #", "Digit: +"};
  for (std::size_t k = 0; k < device->Address.DigitCount; ++k) {
    const std::uint8_t d = device->Address.Digits[k];
    if (d < std::size(kDigitTexts)) {
      TraceText(kDigitTexts[d]);
    } else {
      TraceValue(d);
    }
  }
}

bool CBsSimpleL3::Raw_SL3_ConvertDigits(std::uint8_t& count, std::uint8_t* digits, std::uint8_t max_digits,
                                        const std::uint32_t* codes, std::uint8_t max_codes) {
  const std::uint8_t n = std::min(max_digits, max_codes);
  count = 0;
  if (n == 0) return true;
  for (std::uint8_t k = 0; k < n; ++k) {
    const std::uint32_t code = codes[k];
    std::uint8_t digit = 0;
    if (code == 0) return true;
    if (code == '#') {
      digit = 11;
    } else if (code == '*') {
      digit = 10;
    } else if (code == '+') {
      digit = 12;
    } else if (code >= '0' && code <= '9') {
      digit = static_cast<std::uint8_t>(code - '0');
    } else {
      count = 0;
      return false;
    }
    digits[count++] = digit;
  }
  return true;
}

}  // namespace halyard::l3
