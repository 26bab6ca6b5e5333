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
  // Writes go straight into the bytes of the message object, so each offset is a byte position
  // inside it; memcpy lets 16- and 32-bit values sit at any offset, in host byte order.
  explicit Packer(StructBsTetraMsg& m) : bytes_(reinterpret_cast<std::uint8_t*>(&m)) {}
  // Keeps only the low 8 bits, so 300 would be stored as 44; callers limit a value to its field's
  // range before packing it.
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

// std::clamp needs lo not above hi; every caller passes constant bounds that keep this.
std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::clamp(v, lo, hi); }

// The power code of the MS power class (MS_TXPWR_MAX_CELL).
std::uint8_t PowerCode(std::uint32_t power_class) {
  // Classes 2 and 3 give code 5, 4 and 5 give 6, 6 and 7 give 7; any other class, 0 and 1
  // included, gives 4.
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

// Any other burst type is packed as 1 in the T1 request, so type 5 becomes 1.
bool IsT1BurstType(std::uint32_t t) { return t == 1 || t == 2 || t == 3 || t == 4 || t == 15 || t == 17; }

// BS service details bits (EN 300 392-2 18.5.2).
constexpr std::uint16_t kServiceRegistration = 0x800;
// These bits are ORed into the 16-bit service details default at byte 32 of the cell mode request.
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
// Bit positions in the ulMask of the section named; CckIdSckVn and GkVn share position 8 but are
// tested in different masks, so Loaded(0x100, 8) is true for either key.
constexpr unsigned kSysInfoCckIdSckVn = 8;
constexpr unsigned kExtendedGkVn = 8;
constexpr unsigned kExtendedSckn = 9;

// Accepts the same characters that Raw_SL3_ConvertDigits maps to digit codes, so a number that
// passes here converts in full.
bool IsDialCharacter(std::uint32_t c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+'; }

}  // namespace

// One configuration message of the front end: the mode's own steps (the MS
// T1 test mode, the simplified interface, else disabled), then the working
// configuration kept and the status reported.
class CBsSimpleL3::ConfigMessage {
  using VoiceSettings = decltype(StructCfgData::VoiceCfg);
  using Word = std::uint32_t StructSimpleL3Config::*;

 public:
  // r_ dereferences the instance pointer, which the one caller checks for null first; c_ is a copy
  // of the message that the mode steps change before Run stores it.
  ConfigMessage(CBsSimpleL3& l3, const StructSimpleL3Config& config)
      : l3_(l3), r_(*l3.m_pstInstance), c_(config) {}

  void Run() {
    // Any mode other than the four T1 and simplified values, the normal interface included,
    // disables the cell.
    switch (c_.ulMode) {
      case kConfigModeT1:
      case kConfigModeT1Recording: T1Mode(); break;
      case kConfigModeSimplified:
      case kConfigModeSimplifiedRecording: Simplified(); break;
      default: Disable(); break;
    }
    // Stored only after the mode steps, because ApplyToCell compares c_ against the working
    // configuration of the previous message held here.
    r_.stConfig = c_;
    l3_.Raw_SL3_GenerateStatus();
    // The three T1 result values are always sent as 200.0, whatever the mode.
    l3_.Raw_SL3_GenerateStatus_AddT1Results(200.0F, 200.0F, 200.0F);
  }

 private:
  void T1Mode() {
    l3_.TraceText("Raw_SL3_Handle_ConfigMessage(): MS T1 mode");
    l3_.TraceValues(c_.ulVersion, c_.ulMode, c_.ulColourCode, c_.ulMcc);
    l3_.TraceValues(c_.ulMnc, c_.ulLocationArea, c_.ulDownlinkFrequency, c_.ulUplinkDuplex);
    l3_.TraceValues(c_.ulReverseOperation, c_.ulVoiceCallTimeSlot, c_.ulSpeechTxStatus, c_.ulT1_MsTestMode);
    l3_.TraceValues(c_.ulT1_BurstType, c_.ulMsPowerClass, 0, 0);
    // The request goes out first, and only then are the channels reset to the T1 state.
    SendT1ModeRequest();
    ResetChannels();
  }

  // The T1 mode request to the upper MAC; a value out of its field's range
  // is limited, a zero identity taken as 1.
  void SendT1ModeRequest() {
    // The request is built in the instance's upper-MAC buffer, which Raw_SL3_SendLlcMsg sends at
    // the end.
    Packer p(r_.stToUmac);
    const CarrierSetting carrier = CarrierOfFrequency(c_.ulDownlinkFrequency);
    p.U8(0, BsTetraMsgType_T1ModeRequest);
    p.U8(1, c_.ulMode == kConfigModeT1Recording ? 1 : 0);
    // A colour code of 0 becomes 1 and 70 becomes 63, while 5 stays 5; MCC and MNC are treated the
    // same way with limits 1023 and 16383.
    p.U8(2, c_.ulColourCode == 0 ? 1 : std::min<std::uint32_t>(c_.ulColourCode, 63));
    p.U16(4, c_.ulMcc == 0 ? 1 : std::min<std::uint32_t>(c_.ulMcc, 1023));
    p.U16(6, c_.ulMnc == 0 ? 1 : std::min<std::uint32_t>(c_.ulMnc, 16383));
    p.U16(8, carrier.main_carrier);
    p.U8(10, carrier.frequency_band);
    p.U8(11, carrier.offset_code);
    p.U8(12, std::min<std::uint32_t>(c_.ulUplinkDuplex, 7));
    p.U8(13, c_.ulReverseOperation != 0 ? 1 : 0);
    p.U8(14, PowerCode(c_.ulMsPowerClass));
    p.U8(15, 0);
    p.U8(16, 4);
    // Test mode 1 sets byte 17 and test mode 2 sets byte 20; any other value leaves both at 0.
    p.U8(17, c_.ulT1_MsTestMode == 1 ? 1 : 0);
    p.U8(18, 0);
    p.U8(19, IsT1BurstType(c_.ulT1_BurstType) ? c_.ulT1_BurstType : 1);
    p.U8(20, c_.ulT1_MsTestMode == 2 ? 1 : 0);
    l3_.Raw_SL3_SendLlcMsg();
  }

  void ResetChannels() {
    // In T1 mode all four channels are zeroed and given status 4, unlike the cell configuration,
    // which marks control and idle channels.
    for (std::uint8_t i = 0; i < 4; ++i) {
      std::memset(&r_.astChannel[i], 0, sizeof r_.astChannel[i]);
      r_.astChannel[i].ChannelNumber = i;
      r_.astChannel[i].eStatus = 4;
    }
  }

  void Simplified() {
    l3_.TraceText("Raw_SL3_Handle_ConfigMessage(): Simplified TETRA L3 protocol interface");
    l3_.TraceValues(c_.ulVersion, c_.ulMode, c_.ulColourCode, c_.ulMcc);
    l3_.TraceValues(c_.ulMnc, c_.ulLocationArea, c_.ulDownlinkFrequency, c_.ulUplinkDuplex);
    l3_.TraceValues(c_.ulReverseOperation, c_.ulDeviceSsi, c_.ulVoiceCallTimeSlot, c_.ulVoiceCallHangTime);
    l3_.TraceValues(c_.ulSpeechTxStatus, c_.ulMsPowerClass, c_.ulBsMode, c_.ulSpeechTxStatus);
    bool control_channels_changed = false;
    // Without a settings file the message's own values stand and no control-channel change is
    // reported.
    if (l3_.m_pstCfgData != nullptr) control_channels_changed = TakeSettings(*l3_.m_pstCfgData);
    ApplyToCell(control_channels_changed);
    // Runs after ApplyToCell, so any instance restart happens before the device is added.
    l3_.Raw_SL3_Handle_ConfigMessage_AddDeviceInstance(c_);
    // Limits are applied last, to the copy stored in the working configuration, after the cell
    // configuration has already been sent.
    LimitCallSettings();
  }

  // The settings file over the received configuration; whether the number
  // of common control channels differs from the broadcast one.
  bool TakeSettings(const StructCfgData& s) {
    // Cell identity is taken last, just before ApplyToCell compares it with the working
    // configuration.
    TakeVoiceSettings(s.VoiceCfg);
    TakePhoneNumber(s.VoiceCfg);
    TakeSpeechTxStatus(s.VoiceCfg.SpeechTxStatus);
    TakeCellIdentity(s);
    // Compares the count last put into the broadcast data with the setting; the 64-bit cast keeps
    // a negative setting from wrapping; a broadcast 1 against a setting of 2 returns true and
    // forces a restart.
    return static_cast<std::int64_t>(r_.stBroadcast.NumbeOfCommonControlChannels) !=
           s.SysInfo.NumbeOfCommonControlChannels;
  }

  // The setting when it applies and differs, else the received value.
  void Take(std::uint32_t& word, std::uint32_t received, std::int32_t setting, bool applies) {
    // Compared against the message's current value: a DeviceSsi setting of 1000 over a message SSI
    // of 1000 does not apply, so the field takes the last received value instead.
    if (applies && static_cast<std::uint32_t>(setting) != word) {
      word = static_cast<std::uint32_t>(setting);
      l3_.TraceValue(word);
    } else {
      word = received;
    }
  }

  // The setting below `keep`, else the received value.
  void TakeBelow(Word word, std::int32_t setting, std::int32_t keep) {
    // The pointer to member picks the same field in the message copy and in the configuration last
    // received.
    std::uint32_t& w = c_.*word;
    // A colour code setting of 12 with keep 64 replaces the value; a setting of 64 or more takes
    // the received one.
    if (setting < keep) {
      w = static_cast<std::uint32_t>(setting);
      l3_.TraceValue(w);
    } else {
      w = r_.stConfigReceived.*word;
    }
  }

  // Each row pairs a configuration field with its setting and the test that makes the setting
  // apply; a time slot of 1, or a hang time of 121, takes the received value.
  void TakeVoiceSettings(const VoiceSettings& v) {
    const struct {
      Word word;
      std::int32_t setting;
      bool applies;
    } rows[] = {
        {&StructSimpleL3Config::ulDeviceSsi, v.DeviceSsi, v.DeviceSsi != 0},
        {&StructSimpleL3Config::ulVoiceCallTimeSlot, v.VoiceCallTimeSlot, v.VoiceCallTimeSlot >= 2},
        {&StructSimpleL3Config::ulVoiceCallTimeOutSetupPhase, v.VoiceCallTimeOutSetupPhase,
         v.VoiceCallTimeOutSetupPhase < 8},
        {&StructSimpleL3Config::ulVoiceCallTimeOut, v.VoiceCallTimeOut, v.VoiceCallTimeOut < 16},
        {&StructSimpleL3Config::ulVoiceCallHangTime, v.VoiceCallHangTime, v.VoiceCallHangTime < 121},
    };
    const StructSimpleL3Config& received = r_.stConfigReceived;
    // Each Take reads c_'s field before overwriting it, so the comparison uses the message's
    // value.
    for (const auto& row : rows) Take(c_.*row.word, received.*row.word, row.setting, row.applies);
    const std::int32_t gateways[3] = {v.PhoneCallGatewayAddress_PSTN, v.PhoneCallGatewayAddress_ISDN,
                                      v.PhoneCallGatewayAddress_PABX};
    for (std::size_t k = 0; k < 3; ++k) {
      // A gateway setting of 0 applies nothing, and the received address is used.
      Take(c_.ulPhoneCallGatewayAddress[k], received.ulPhoneCallGatewayAddress[k], gateways[k], gateways[k] != 0);
    }
  }

  // The device's phone number: the setting's dial characters, else the
  // received words; a number with a character that is no dial character
  // leaves the message's own.
  void TakePhoneNumber(const VoiceSettings& v) {
    // An empty setting copies the whole received number, words after the end included.
    if (v.DevicePhoneCallNumber[0] == 0) {
      std::memcpy(c_.ulPhoneCallNumber, r_.stConfigReceived.ulPhoneCallNumber, sizeof c_.ulPhoneCallNumber);
      return;
    }
    std::uint32_t number[24]{};
    bool valid = true;
    // Copies at most 24 characters, stopping at the first zero; the rest of the array stays zero
    // from its initialiser.
    for (std::size_t k = 0; k < 24 && v.DevicePhoneCallNumber[k] != 0; ++k) {
      const std::uint32_t ch = v.DevicePhoneCallNumber[k];
      if (!IsDialCharacter(ch)) {
        l3_.TraceValue(ch);
        valid = false;
      }
      number[k] = ch;
    }
    // Unlike Take, a valid setting equal to the message's number leaves c_ as it is rather than
    // falling back on the received number.
    if (valid && std::memcmp(number, c_.ulPhoneCallNumber, sizeof number) != 0) {
      std::memcpy(c_.ulPhoneCallNumber, number, sizeof number);
      for (const std::uint32_t ch : number) {
        if (ch != 0) l3_.TraceValue(ch);
      }
    }
  }

  // The speech status of the setting: 1 or 8 to 13 replace the message's,
  // the message's own value takes the received one.
  void TakeSpeechTxStatus(std::int32_t speech) {
    // A setting of 5 that differs from the message's status is neither 1 nor 8 to 13, so c_ keeps
    // the message's value.
    if (static_cast<std::uint32_t>(speech) == c_.ulSpeechTxStatus) {
      c_.ulSpeechTxStatus = r_.stConfigReceived.ulSpeechTxStatus;
    } else if (speech == 1 || (speech >= 8 && speech <= 13)) {
      c_.ulSpeechTxStatus = static_cast<std::uint32_t>(speech);
      l3_.TraceValue(c_.ulSpeechTxStatus);
    }
  }

  void TakeCellIdentity(const StructCfgData& s) {
    // Keep limits are one above each field's range: 64 for the 6-bit colour code, 1024 for MCC,
    // 16384 for MNC and location area.
    TakeBelow(&StructSimpleL3Config::ulColourCode, s.Sync.ColourCode, 64);
    TakeBelow(&StructSimpleL3Config::ulMcc, s.Sync.Mcc, 1024);
    TakeBelow(&StructSimpleL3Config::ulMnc, s.Sync.Mnc, 16384);
    TakeBelow(&StructSimpleL3Config::ulLocationArea, s.SysInfo.LocationArea, 16384);
  }

  // A new cell (mode, identity, carrier, BS mode or control channels) starts
  // the instance again; else a new power class is sent and the mobiles whose
  // registration the change touches register again.
  void ApplyToCell(bool control_channels_changed) {
    // Still the previous message's working configuration, since Run overwrites it only after these
    // steps.
    const StructSimpleL3Config& w = r_.stConfig;
    const bool restart = c_.ulMode != w.ulMode || c_.ulColourCode != w.ulColourCode || c_.ulMcc != w.ulMcc ||
                         c_.ulMnc != w.ulMnc || c_.ulLocationArea != w.ulLocationArea ||
                         c_.ulDownlinkFrequency != w.ulDownlinkFrequency || c_.ulUplinkDuplex != w.ulUplinkDuplex ||
                         c_.ulReverseOperation != w.ulReverseOperation || c_.ulBsMode != w.ulBsMode ||
                         control_channels_changed;
    // A power class change alone does not restart the cell; it only sends the cell configuration
    // again.
    const bool power = c_.ulMsPowerClass != w.ulMsPowerClass;
    l3_.TraceValues(restart, power, control_channels_changed, 0);
    if (restart) {
      RestartInstance();
      l3_.Raw_SL3_SendCellConfig(c_);
      l3_.Handlers().Raw_Aie_Cfg();  // encryption set up again for the new cell
    } else {
      if (power) l3_.Raw_SL3_SendCellConfig(c_);
      // Runs on every simplified message that does not restart the cell, whether or not the power
      // class changed.
      l3_.ReRegisterChangedMobiles();
    }
  }

  void LimitCallSettings() {
    // A time slot of 1 becomes 2 and 7 becomes 4; a speech status of 0 becomes 1.
    c_.ulVoiceCallTimeSlot = std::clamp<std::uint32_t>(c_.ulVoiceCallTimeSlot, 2, 4);
    c_.ulVoiceCallTimeOutSetupPhase = std::min<std::uint32_t>(c_.ulVoiceCallTimeOutSetupPhase, 7);
    c_.ulVoiceCallTimeOut = std::min<std::uint32_t>(c_.ulVoiceCallTimeOut, 14);
    c_.ulVoiceCallHangTime = std::min<std::uint32_t>(c_.ulVoiceCallHangTime, 120);
    // Gateway addresses are kept to 24 bits.
    for (std::uint32_t& gateway : c_.ulPhoneCallGatewayAddress) gateway = std::min<std::uint32_t>(gateway, 0xFFFFFF);
    c_.ulSpeechTxStatus = std::clamp<std::uint32_t>(c_.ulSpeechTxStatus, 1, 13);
  }

  // Disabled, or the normal interface: the upper MAC idle, the instance new.
  void Disable() {
    l3_.TraceText(c_.ulMode == kConfigModeNormal
                      ? "Raw_SL3_Handle_ConfigMessage(): option number three: Wrapper DLL uses normal TETRA L3-interface"
                      : "Raw_SL3_Handle_ConfigMessage(): Disabled");
    // Only the type byte is set; the other bytes of the buffer keep whatever an earlier request
    // left there.
    r_.stToUmac.ucType = BsTetraMsgType_DisableRequest;
    // The sync state is set to idle before the disable request goes out.
    l3_.m_SyncState = SYNC_STATE_IDLE;
    l3_.Raw_SL3_SendLlcMsg();
    RestartInstance();
  }

  // The instance initialised again, keeping the configuration last received.
  void RestartInstance() {
    // Raw_SL3_InitInstance reinitialises the instance; the copy restores the last received message
    // so later messages still fall back on it.
    const StructSimpleL3Config received = r_.stConfigReceived;
    l3_.Raw_SL3_InitInstance();
    r_.stConfigReceived = received;
  }

  CBsSimpleL3& l3_;
  StructSimpleL3Instance& r_;
  StructSimpleL3Config c_;
};

// With store false the last received configuration stays as it was, so the settings fall back on
// it rather than on config.
void CBsSimpleL3::Raw_SL3_Handle_ConfigMessage(const StructSimpleL3Config& config, bool store) {
  if (m_pstInstance == nullptr) return;
  if (store) m_pstInstance->stConfigReceived = config;
  ConfigMessage(*this, config).Run();
}

// Every mobile, the device included, gets the background group the
// settings give now (or loses the one they no longer give). Mobiles whose
// [MOBILE_CFG] options changed since they registered are commanded to
// register again; those holding a group the settings now reject are asked
// for their groups.
void CBsSimpleL3::ReRegisterChangedMobiles() {
  // Only called once the instance is known to exist, from ApplyToCell.
  StructSimpleL3Instance& r = *m_pstInstance;
  std::uint32_t rejected[8];
  std::size_t rejected_count = 0;
  if (m_pstCfgData != nullptr) {
    for (const std::int32_t entry : m_pstCfgData->GroupCfg.ExtGroupCfg) {
      // A group entry with bit 24 set names a rejected group in its low 24 bits, so 0x1000123
      // rejects group 0x123.
      if ((static_cast<std::uint32_t>(entry) >> 24 & 1u) != 0) {
        rejected[rejected_count++] = static_cast<std::uint32_t>(entry) & 0xFFFFFF;
      }
    }
  }
  CGroupList groups = handlers_->GroupList();
  for (StructMsInstance& ms : r.astMsInstance) {
    if (ms.InUse == 0) continue;
    groups.Raw_DetachAttachGroup_Add_BkGroup(ms);
    // The device and every mobile when no settings file is loaded get only the background group
    // update.
    if ((ms.Address.eAddressType & TetraAddress_Mask) == TetraAddress_Internal || m_pstCfgData == nullptr) continue;
    const auto& m = m_pstCfgData->MobileCfg;
    bool reregister = false;
    if (MatchesMobileCfg(ms.Address.Ssi)) {
      // The expected SCCH is the balanced one for a mobile whose ClassOfMs has bit 0x10 set, else
      // 0.
      const std::uint8_t scch = (ms.ClassOfMs & 0x10) != 0 ? Raw_GetBalancedScch(ms) : 0;
      std::uint32_t s = static_cast<std::uint32_t>(m.MsSubscriberClass) & 0xFFFF;
      // A subscriber class of 0 stands for all sixteen classes; a mobile class of 0x0003 against a
      // cell class of 0x000C shares no bit and forces registration.
      if (s == 0) s = 0xFFFF;
      std::uint32_t k = static_cast<std::uint32_t>(m_pstCfgData->SysInfo.SubscriberClass) & 0xFFFF;
      if (k == 0) k = 0xFFFF;
      // Re-registration follows from a configured reject cause with a set address, or from a
      // changed LA timer, SCCH or subscriber class, or from a class the cell no longer allows.
      reregister = (m.RejectCause < 32 && m.MsAddress != 0xFFFFFF) ||
                   static_cast<std::int32_t>(ms.LaTimerCode) != m.LaTimer || ms.Scch != scch || (s & k) == 0 ||
                   s != ms.SubscriberClass;
    }
    bool group = false;
    // Groups are checked only when no re-registration is commanded, and at most 32 groups of each
    // mobile are searched.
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

// Request defaults come from the configuration, settings-file values override them, the type byte
// goes in last, and the broadcast data is then read back from the packed bytes.
void CBsSimpleL3::Raw_SL3_SendCellConfig(const StructSimpleL3Config& c) {
  StructSimpleL3Instance& r = *m_pstInstance;
  Packer p(r.stToUmac);
  const CarrierSetting carrier = CarrierOfFrequency(c.ulDownlinkFrequency);
  const std::uint8_t* dnwrk = reinterpret_cast<const std::uint8_t*>(r.aulDnwrk);
  p.U8(1, c.ulMode == kConfigModeSimplifiedRecording ? 1 : 0);
  p.U8(2, 1);
  // Unlike the T1 request, a colour code of 0 stays 0 here; only the location area at byte 28
  // turns 0 into 1.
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
  // With BsMode 1 the default is 0xD20; with any other mode the system-wide bit makes it 0xD60.
  p.U16(32, kServiceRegistration | kServiceDeregistration | kServiceMinimumMode | kServiceVoice |
                (c.ulBsMode == 1 ? 0 : kServiceSystemWide));
  const std::uint8_t access[] = {15, 8, 5, 0, 0, 0, 2, 0, 0, 1};  // bytes 34 to 43
  for (std::size_t k = 0; k < sizeof access; ++k) p.U8(34 + k, access[k]);
  for (std::size_t at = 44; at <= 52; ++at) p.U8(at, 0);
  // These 32-bit fields stay all ones unless the settings file loaded the matching key.
  p.U32(56, 0xFFFFFFFF);
  p.U32(60, 0xFFFFFFFF);
  p.U32(64, 0xFFFFFFFF);
  const StructCfgData* s = m_pstCfgData;
  if (s != nullptr) {
    p.U8(2, s->Sync.SystemCode);
    // A value at or above the top of its range keeps the configuration's value; the clamp then
    // only guards the low end.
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
    // The control-channel count, 0 to 3, also decides the channel states set below.
    p.U8(22, Clamp(s->SysInfo.NumbeOfCommonControlChannels, 0, 3));
    if (s->SysInfo.MS_TXPWR_MAX_CELL < 8) p.U8(23, Clamp(s->SysInfo.MS_TXPWR_MAX_CELL, 0, 7));
    p.U8(24, Clamp(s->SysInfo.RXLEV_ACCESS_MIN, 0, 15));
    p.U8(25, Clamp(s->SysInfo.ACCESS_PARAMETER, 0, 15));
    p.U8(26, Clamp(s->SysInfo.RADIO_DOWNLINK_TIMEOUT, 0, 15));
    if (s->SysInfo.LocationArea < 16384) p.U16(28, s->SysInfo.LocationArea);
    // A subscriber class setting of 0 is packed as 1.
    p.U16(30, Clamp(s->SysInfo.SubscriberClass, 1, 65535));
    // Only a value within twelve bits replaces the default, matching the eleven flag bits read
    // back later.
    if (s->SysInfo.BsServiceDetails < 4096) p.U16(32, s->SysInfo.BsServiceDetails);
    const auto& a = s->AccessCodeA;
    const std::int32_t access_settings[] = {a.IMM, a.WT, a.Nu, a.FrameLengthFactor, a.TimeslotPointer,
                                            a.MinimumPduPriority};
    // When settings exist, bytes 34 to 51 are all rewritten here and below, so the defaults at 40
    // to 43 are replaced.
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
    // Only the low 16 bits of each key go into the 32-bit field.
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
  // Read back from the packed bytes, so the broadcast holds the values after the settings
  // overrides and the encryption adjustment of the buffer.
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
  // Service details 0xD20 set flags 0, 1, 3 and 6 and clear the rest.
  for (std::size_t k = 0; k < 11; ++k) b.ServiceFlags[k] = (details & kServiceFlagBits[k]) != 0 ? 1 : 0;
  b.SdsTlAddressingMethod = p.Get8(40);
  b.Zero = 0;
  if (b.ServiceFlags[kAirEncryptionFlag] == 1) {
    // Byte 44 holds the SecurityClass2or3 setting when settings exist, else 0 from the default
    // fill; only a value of 1 gives security class 1.
    b.SecurityClass = p.Get8(44) == 1 ? 1 : 0;
    b.KeyAttribute = 1;
    b.SckNumber = 30;
    b.KeyVersion = 2;
  } else {
    b.SecurityClass = b.KeyAttribute = b.SckNumber = b.KeyVersion = 0;
  }
  // Channels 0 up to and including this count become control channels, so a count of 1 makes
  // channels 0 and 1 control and leaves 2 and 3 idle.
  const std::uint8_t control = p.Get8(22);
  for (std::uint8_t i = 0; i < 4; ++i) {
    std::memset(&r.astChannel[i], 0, sizeof r.astChannel[i]);
    r.astChannel[i].ChannelNumber = i;
    r.astChannel[i].eStatus = i <= control ? ChannelState_Control : ChannelState_Idle;
  }
  // Sent only after the broadcast data and channel states are updated.
  Raw_SL3_SendLlcMsg();
}

void CBsSimpleL3::Raw_SL3_Handle_ConfigMessage_AddDeviceInstance(const StructSimpleL3Config& c) {
  TraceValue(c.ulDeviceSsi);
  CMsTable& table = Mobiles();
  StructMsInstance* device = table.Raw_Instance_Get(kDeviceAddress, CellMcc(), CellMnc(), false);
  // An existing device whose SSI differs from a configured SSI other than kDeviceAddress is
  // removed and created again below.
  if (device != nullptr && c.ulDeviceSsi != kDeviceAddress && device->Address.Ssi != c.ulDeviceSsi) {
    TraceValues(device->Address.Ssi, c.ulDeviceSsi, 0, 0);
    table.Raw_Instance_Remove(*device);
    device = nullptr;
  }
  if (device == nullptr) {
    // A configured SSI of kDeviceAddress with no existing device, or a lookup that fails, leaves
    // no device and ends here.
    if (c.ulDeviceSsi == kDeviceAddress ||
        (device = table.Raw_Instance_Get(c.ulDeviceSsi, CellMcc(), CellMnc(), true)) == nullptr) {
      TraceText("### Raw_SL3_Handle_ConfigMessage_AddDeviceInstance Can not create instance");
      return;
    }
    TraceValue(c.ulDeviceSsi);
    // Marked internal so ReRegisterChangedMobiles never commands it to register again.
    device->Address.eAddressType = TetraAddress_Internal;
    device->SecurityState = 1;
  }
  // The size of the Digits array limits how many of the 24 number words are converted.
  Raw_SL3_ConvertDigits(device->Address.DigitCount, device->Address.Digits, sizeof device->Address.Digits,
                        c.ulPhoneCallNumber, 24);
  static constexpr const char* kDigitTexts[] = {"Digit: 0", "Digit: 1", "Digit: 2", "Digit: 3", "Digit: 4",
                                                "Digit: 5", "Digit: 6", "Digit: 7", "Digit: 8", "Digit: 9",
                                                "Digit: *", "Digit: #", "Digit: +"};
  for (std::size_t k = 0; k < device->Address.DigitCount; ++k) {
    const std::uint8_t d = device->Address.Digits[k];
    // Codes 0 to 12 match the conversion below, with 10 for '*', 11 for '#' and 12 for '+'.
    if (d < std::size(kDigitTexts)) {
      TraceText(kDigitTexts[d]);
    } else {
      TraceValue(d);
    }
  }
}

bool CBsSimpleL3::Raw_SL3_ConvertDigits(std::uint8_t& count, std::uint8_t* digits, std::uint8_t max_digits,
                                        const std::uint32_t* codes, std::uint8_t max_codes) {
  // The smaller of the two limits bounds the loop, and a zero code ends the number early with
  // success.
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
      // Any other character clears the count and fails; "1A" returns false with count 0, while
      // "12#" gives digits 1, 2, 11 and a count of 3.
      count = 0;
      return false;
    }
    digits[count++] = digit;
  }
  return true;
}

}  // namespace halyard::l3
