#include "stacks/halyard/umac/cfg_trace.h"

#include <array>
#include <cstring>

namespace halyard::umac {
namespace {

#define KEY(id, field) CfgTraceKey{id, offsetof(StructCfgData, field), CfgKeyKind::kInt, 0}
#define BOOL_KEY(id, field) CfgTraceKey{id, offsetof(StructCfgData, field), CfgKeyKind::kBool, 0}
#define TEXT_KEY(id, field, max) CfgTraceKey{id, offsetof(StructCfgData, field), CfgKeyKind::kText, max}

// In the record's word order, but for SignallingFlags, which comes before
// the traffic channel's three frame-length keys, and VoiceCallHangTime,
// before the two call-ownership keys.
constexpr std::array kKeys = {
    KEY(5, Sync.SystemCode), KEY(6, Sync.ColourCode), KEY(7, Sync.SharingMode), KEY(8, Sync.TsReservedFrames),
    KEY(9, Sync.UPlaneDTX), KEY(10, Sync.Frame18Extension), KEY(11, Sync.Mcc), KEY(12, Sync.Mnc),
    KEY(13, Sync.NeighbourCellBroadcast), KEY(14, Sync.CellLoadCA), KEY(15, Sync.LateEntryInformation),
    KEY(16, SysInfo.NumbeOfCommonControlChannels), KEY(17, SysInfo.MS_TXPWR_MAX_CELL),
    KEY(18, SysInfo.RXLEV_ACCESS_MIN), KEY(19, SysInfo.ACCESS_PARAMETER), KEY(20, SysInfo.RADIO_DOWNLINK_TIMEOUT),
    KEY(21, SysInfo.LocationArea), KEY(22, SysInfo.SubscriberClass), KEY(23, SysInfo.BsServiceDetails),
    KEY(24, SysInfo.CckIdSckVn), KEY(25, AccessCodeA.IMM), KEY(26, AccessCodeA.WT), KEY(27, AccessCodeA.Nu),
    KEY(28, AccessCodeA.FrameLengthFactor), KEY(29, AccessCodeA.TimeslotPointer),
    KEY(30, AccessCodeA.MinimumPduPriority), KEY(31, ExtendedService.SdsTlAddressingMethod),
    KEY(32, ExtendedService.GckSupported), KEY(33, ExtendedService.Authentication),
    KEY(34, ExtendedService.SecurityClass1), KEY(35, ExtendedService.SecurityClass2or3),
    KEY(36, ExtendedService.DckRetrievalDuringInitialCellSelection),
    KEY(37, ExtendedService.DckRetrievalDuringCellReSelection), KEY(38, ExtendedService.LinkedGckCryptoPeriods),
    KEY(39, ExtendedService.SCKN), KEY(40, ExtendedService.GkVn), KEY(41, ExtendedService1.DataPrioritySupported),
    KEY(42, ExtendedService1.ExtAlLinkAndMacUBlckSupported), KEY(43, ExtendedService1.QoSNegotiationSupported),
    KEY(44, ExtendedService1.D8pskService), KEY(45, UmacChannelCfg.StartTetraFrame),
    KEY(46, UmacChannelCfg.Idle_Sync_BKN2_Null), KEY(47, UmacChannelCfg.Idle_Sync_BKN2_Sysinfo),
    KEY(48, UmacChannelCfg.Idle_Nts1_Null), KEY(49, UmacChannelCfg.Idle_Nts2_BKN1_Null),
    KEY(50, UmacChannelCfg.Idle_Nts2_BKN1_Sysinfo), KEY(51, UmacChannelCfg.Idle_Nts2_BKN2_Null),
    KEY(52, UmacChannelCfg.Idle_Nts2_BKN2_Sysinfo), KEY(53, UmacChannelCfg.Ccch_Sync_BKN2_Null),
    KEY(54, UmacChannelCfg.Ccch_Sync_BKN2_Sysinfo), KEY(55, UmacChannelCfg.Ccch_Nts1_Null),
    KEY(56, UmacChannelCfg.Ccch_Nts2_BKN1_Null), KEY(57, UmacChannelCfg.Ccch_Nts2_BKN1_Sysinfo),
    KEY(58, UmacChannelCfg.Ccch_Nts2_BKN2_Null), KEY(59, UmacChannelCfg.Ccch_Nts2_BKN2_Sysinfo),
    KEY(60, UmacChannelCfg.Ccch_BaseFrameLength_A_1), KEY(61, UmacChannelCfg.Ccch_BaseFrameLength_A_2),
    KEY(62, UmacChannelCfg.Tch_Sync_BKN2_Null), KEY(63, UmacChannelCfg.Tch_Sync_BKN2_Sysinfo),
    KEY(64, UmacChannelCfg.Tch_Nts1_Null), KEY(65, UmacChannelCfg.Tch_Nts2_BKN1_Null),
    KEY(66, UmacChannelCfg.Tch_Nts2_BKN1_Sysinfo), KEY(67, UmacChannelCfg.Tch_Nts2_BKN2_Null),
    KEY(68, UmacChannelCfg.Tch_Nts2_BKN2_Sysinfo), KEY(69, UmacChannelCfg.SignallingFlags),
    KEY(70, UmacChannelCfg.Tch_Fach_BaseFrameLength_A), KEY(71, UmacChannelCfg.Tch_Sacch_BaseFrameLength_A_1),
    KEY(72, UmacChannelCfg.Tch_Sacch_BaseFrameLength_A_2), BOOL_KEY(73, Llc.AllowAdata), KEY(74, Llc.GrantBlAck),
    KEY(75, Llc.T251), KEY(76, Llc.N252), KEY(77, Llc.N253), KEY(78, Dnwrk.SendFrame), KEY(79, Dnwrk.SendModulo),
    KEY(80, Dnwrk.CellParameter), KEY(81, Dnwrk.Cell_1), KEY(82, Dnwrk.Cell_2), KEY(83, Dnwrk.Cell_3),
    KEY(84, Dnwrk.Cell_4), KEY(85, GroupCfg.GroupIdentityReport), KEY(86, GroupCfg.AddCou8Group),
    KEY(87, GroupCfg.ExtGroupCfg[0]), KEY(88, GroupCfg.ExtGroupCfg[1]), KEY(89, GroupCfg.ExtGroupCfg[2]),
    KEY(90, GroupCfg.ExtGroupCfg[3]), KEY(91, GroupCfg.ExtGroupCfg[4]), KEY(92, GroupCfg.ExtGroupCfg[5]),
    KEY(93, GroupCfg.ExtGroupCfg[6]), KEY(94, GroupCfg.ExtGroupCfg[7]), KEY(95, MobileCfg.MsAddress),
    KEY(96, MobileCfg.RejectCause), KEY(97, MobileCfg.ScchInformation), KEY(98, MobileCfg.LaTimer),
    KEY(99, MobileCfg.MsSubscriberClass), KEY(100, MobileCfg.EgMode), KEY(101, VoiceCfg.DeviceSsi),
    KEY(102, VoiceCfg.VoiceCallTimeSlot), KEY(103, VoiceCfg.VoiceCallTimeOutSetupPhase),
    KEY(104, VoiceCfg.VoiceCallTimeOut), KEY(105, VoiceCfg.VoiceCallHangTime), KEY(106, VoiceCfg.P2mpCallOwnership),
    KEY(107, VoiceCfg.P2mpLateEntryPeriod), KEY(108, VoiceCfg.PhoneCallGatewayAddress_PSTN),
    KEY(109, VoiceCfg.PhoneCallGatewayAddress_ISDN), KEY(110, VoiceCfg.PhoneCallGatewayAddress_PABX),
    TEXT_KEY(111, VoiceCfg.DevicePhoneCallNumber, 23), KEY(112, VoiceCfg.SpeechTxStatus),
    BOOL_KEY(113, SdsCfg.ConvertStatusSdsInText), BOOL_KEY(114, SdsCfg.ShowSdsPid),
    TEXT_KEY(115, FieldTracePro.Vur_stream_Ip, 63), KEY(116, FieldTracePro.Vur_stream_Port), KEY(117, Debug.PhyFlags),
};
#undef KEY
#undef BOOL_KEY
#undef TEXT_KEY

static_assert(kKeys.size() == 113);
constexpr bool Ascending() {
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    if (kKeys[k].trace_id != 5 + k) return false;
  }
  return true;
}
static_assert(Ascending(), "one key per trace id, 5 to 117");

}  // namespace

std::span<const CfgTraceKey> CfgTraceKeys() { return kKeys; }

std::size_t CfgTextToAnsi(const char16_t* text, std::size_t units, std::size_t max, char* out) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < units && n < max && text[k] != u'\0'; ++k) {
    const char16_t c = text[k];
    // Windows-1252 holds Latin-1's letters at their own codes; its 0x80..0x9F
    // are other characters, so those and all beyond 0xFF become '?'.
    const bool kept = c < 0x80 || (c >= 0xA0 && c <= 0xFF);
    out[n++] = kept ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
  return n;
}

void TraceCfgKeys(const StructCfgData& cfg, const stk::TokenBufferHandle* trace) {
  if (trace == nullptr) return;
  const auto* base = reinterpret_cast<const std::uint8_t*>(&cfg);
  for (const CfgTraceKey& key : kKeys) {
    const std::uint8_t* at = base + key.offset;
    switch (key.kind) {
      case CfgKeyKind::kInt: {
        std::uint32_t value;
        std::memcpy(&value, at, sizeof value);
        stk::Trace_WriteValue(kCfgValueRecord + key.trace_id, value, trace);
        break;
      }
      case CfgKeyKind::kBool:
        stk::Trace_WriteValue(kCfgValueRecord + key.trace_id, *at != 0 ? 1 : 0, trace);
        break;
      case CfgKeyKind::kText: {
        char16_t units[64];
        const std::size_t count = key.text_max + 1u;  // the field's code units
        std::memcpy(units, at, count * sizeof(char16_t));
        char text[64];
        if (CfgTextToAnsi(units, count, key.text_max, text) != 0) {
          stk::Trace_WriteText(kCfgTextRecord + key.trace_id, text, trace);
        }
        break;
      }
    }
  }
}

}  // namespace halyard::umac
