// Received status and short data shown to the front end: decoded into the
// SDS part of the status record when they are meant for the instrument's
// own subscriber or a group the shown mobile scans, with the SDS transport
// layer's header and text, and the short reports and reports the sender
// asked for.
#include "stacks/halyard/layer3/sds_readout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/sds_text_schemes.h"
#include "stacks/halyard/layer3/bit_routines.h"
#include "stacks/halyard/layer3/call_records.h"
#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/sds_text.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

// Words of the status and SDS indications (the analysers' layout).
constexpr std::size_t kCalledType = 1, kCalledSsi = 2, kCalledExtension = 3;
constexpr std::size_t kStatusValue = 4, kStatusExternal = 5;
constexpr std::size_t kSdsDataType = 4, kSdsLength = 5, kSdsExternal = 70;
constexpr std::size_t kSdsUserDataByte = 22;  // high half of word 5
constexpr std::size_t kSdsUserDataBytes = 4 * 70 - kSdsUserDataByte;  // up to the external number

// Words of the D-STATUS and D-SDS-DATA requests.
constexpr std::size_t kReqCalledType = 1, kReqCalledSsi = 2, kReqCalledExtension = 3;
constexpr std::size_t kReqCallingType = 4, kReqCallingSsi = 5, kReqCallingExtension = 6;
constexpr std::size_t kReqStatusValue = 7, kReqStatusExternal = 8;
constexpr std::size_t kReqSdsDataType = 7, kReqSdsLength = 8, kReqSdsExternal = 73;
constexpr std::size_t kReqSdsUserDataByte = 4 * 8 + 2;

// Protocol identifiers of the SDS transport layer (EN 300 392-2 29.4.3.9).
constexpr std::uint32_t kPidSimpleText = 0x02, kPidSimpleImmediateText = 0x09;
constexpr std::uint32_t kPidText = 0x82, kPidImmediateText = 0x89;
constexpr std::uint32_t kPidSdsTlFirst = 0x80;

constexpr std::uint32_t kShortReportMask = 0x7C00;
constexpr std::uint8_t kShortReportNotSupported = 0, kShortReportReceived = 2, kShortReportConsumed = 3;
constexpr std::uint32_t kSdsReportByte = 0x10;  // SDS-REPORT, no acknowledgement, not stored

// Status record words 60 to 193: the SDS part.
constexpr std::size_t kSdsFirstWord = 60, kSdsLastWord = 193;

bool Read(const std::uint8_t* data, std::size_t size, std::uint8_t bits, std::uint32_t& pos, std::uint32_t& value) {
  value = 0;
  return Raw_ReadBits(data, size, bits, value, pos);
}

// The external-subscriber-number part of an indication: digits one per word.
struct ExternalNumber {
  bool present = false;
  std::uint8_t count = 0;
  std::array<std::uint8_t, 24> digits{};
};

ExternalNumber ExternalOf(const StructTetraDllSap& ind, std::size_t at) {
  ExternalNumber e;
  e.present = W(ind, at) == 1;
  if (!e.present) return e;
  e.count = static_cast<std::uint8_t>(std::min<std::uint32_t>(B0(ind, at + 1), 24));
  for (std::size_t k = 0; k < e.count; ++k) e.digits[k] = static_cast<std::uint8_t>(W(ind, at + 2 + k));
  return e;
}

}  // namespace

bool Raw_SL3_ReadSdsTlTransfer(std::uint32_t& pos, const std::uint8_t* data, std::size_t size, std::uint32_t end,
                               SdsTlHeader& h) {
  h = SdsTlHeader{};
  if (pos >= end) return false;
  std::uint32_t v = 0;
  const auto field = [&](std::uint8_t bits) {
    Read(data, size, bits, pos, v);
    return v;
  };
  h.MessageType = static_cast<std::uint8_t>(field(4));
  h.DeliveryReportRequest = static_cast<std::uint8_t>(field(2));
  h.ServiceSelection = static_cast<std::uint8_t>(field(1));
  h.Storage = static_cast<std::uint8_t>(field(1));
  h.MessageReference = static_cast<std::uint8_t>(field(8));
  if (h.Storage == 1) {
    h.ValidityPeriod = static_cast<std::uint8_t>(field(5));
    h.ForwardAddressType = static_cast<std::uint8_t>(field(3));
    switch (h.ForwardAddressType) {
      case 0:
        h.ForwardAddress = field(8);
        break;
      case 1:
        h.ForwardAddress = field(24);
        break;
      case 2:
        h.ForwardAddress = field(24);
        h.ForwardExtension = field(24);
        break;
      case 3: {
        const std::uint32_t count = field(8);
        std::uint32_t k = 0;
        for (; k < count && pos + 4 <= end; ++k) {
          const std::uint32_t digit = field(4);
          if (k < kSdsTlMaxForwardDigits) h.ForwardDigits[k] = static_cast<std::uint8_t>(digit);
        }
        h.ForwardDigitCount = static_cast<std::uint8_t>(std::min<std::uint32_t>(k, kSdsTlMaxForwardDigits));
        if (count % 2 == 1 && pos + 4 <= end) pos += 4;  // the fill digit
        break;
      }
      default:
        break;
    }
  }
  return h.MessageType == 0 && h.ForwardAddressType < 4;
}

bool CBsSimpleL3::Raw_SL3_IsForDevice(const StructTetraDllSap& ind, std::uint8_t digit_count,
                                      const std::uint8_t* digits) {
  if (m_pstInstance == nullptr || !SimplifiedConfiguration()) return false;
  StructSimpleL3Instance& r = *m_pstInstance;
  const CalledPartyElement called{W(ind, kCalledType), W(ind, kCalledSsi), Lo(ind, kCalledExtension),
                                  Hi(ind, kCalledExtension), digit_count, digit_count != 0 ? digits : nullptr};
  CPartyAddressing addressing(Mobiles());
  addressing.SimplifiedConfiguration = true;
  for (std::size_t k = 0; k < 3; ++k) addressing.GatewayAddresses[k] = r.stConfig.ulPhoneCallGatewayAddress[k];
  const stSsi& address = addressing.Raw_Call_GetPartyAddress(called);
  if (address.ItsiMcc != CellMcc() || address.ItsiMnc != CellMnc()) return false;
  if (address.Ssi == r.stConfig.ulDeviceSsi) return true;
  const StructMsInstance* shown = Mobiles().Raw_Instance_Get(m_pstStatusMessage->ulMobile_Ssi, CellMcc(), CellMnc(),
                                                             false);
  if (shown == nullptr) return false;
  const std::size_t groups = std::min<std::size_t>(shown->GroupCount, 32);
  for (std::size_t k = 0; k < groups; ++k) {
    if (shown->Groups[k] == address.Ssi && shown->ClassOfUsage[k] >= 2) return true;
  }
  return false;
}

std::uint32_t CBsSimpleL3::SdsPhoneType(const StructTetraDllSap& ind, bool external) const {
  if (!external || m_pstInstance == nullptr || !SimplifiedConfiguration()) return 0;
  const std::uint32_t called = W(ind, kCalledSsi);
  for (std::uint32_t k = 0; k < 3; ++k) {
    if (m_pstInstance->stConfig.ulPhoneCallGatewayAddress[k] == called) return k + 1;
  }
  return 0;
}

void CBsSimpleL3::ShowSdsText(std::uint32_t type, std::uint32_t scheme, std::u16string_view text,
                              std::uint32_t phone_type) {
  StructStatusMessage& s = *m_pstStatusMessage;
  s.ulSdsIndication_Present = 1;
  s.ulSds_Type = type;
  s.ulSds_PhoneType = phone_type;
  s.ulSds_Number = 0;
  s.ulSds_Number2 = 0;
  s.ulSds_TextCodingScheme = scheme;
  std::fill(std::begin(s.ulSds_Text), std::end(s.ulSds_Text), 0u);
  s.ulSds_TextLength = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kSdsMaxTextChars));
  std::copy_n(text.begin(), s.ulSds_TextLength, s.ulSds_Text);
}

std::uint32_t CBsSimpleL3::Raw_SL3_GenerateStatus_AddStatus(const StructTetraDllSap& ind) {
  const ExternalNumber e = ExternalOf(ind, kStatusExternal);
  if (!Raw_SL3_IsForDevice(ind, e.present ? e.count : 0, e.digits.data())) return 0;
  const std::uint32_t value = Lo(ind, kStatusValue);
  if ((value & kShortReportMask) == kShortReportMask) return 2;  // an SDS-TL short report
  TakeStatusLock();
  StructStatusMessage& s = *m_pstStatusMessage;
  if (s.ulSdsIndication_Present != 0) TraceText("Overwrite old SDS data");
  if (m_pstCfgData != nullptr && m_pstCfgData->SdsCfg.ConvertStatusSdsInText != 0) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "STATUS.%u", value);
    std::u16string wide(text, text + std::max(n, 0));
    ShowSdsText(4, plat::kSdsScheme16Bit, wide, SdsPhoneType(ind, e.present));
  } else {
    ShowSdsText(0, 0, {}, SdsPhoneType(ind, e.present));
    s.ulSds_Number = value;
  }
  ReleaseStatusLock();
  return 1;
}

bool CBsSimpleL3::Raw_SL3_GenerateStatus_AddSds_ReadText(std::uint32_t& pos, std::uint32_t scheme,
                                                         const std::uint8_t* data, std::size_t size,
                                                         std::uint32_t end) {
  StructStatusMessage& s = *m_pstStatusMessage;
  std::fill(std::begin(s.ulSds_Text), std::end(s.ulSds_Text), 0u);
  s.ulSds_TextLength = 0;
  if (pos >= end) return false;
  std::array<char16_t, kSdsMaxTextChars> text{};
  bool unsupported = false;
  const std::uint32_t n = ReadSdsText(scheme, data, size, pos, end, text.data(), unsupported);
  if (unsupported) Raw_TraceCheckpoint("Raw_SL3_GenerateStatus_AddSds_ReadText", scheme);
  std::copy_n(text.begin(), n, s.ulSds_Text);
  s.ulSds_TextLength = n;
  pos = end;
  return n != 0;
}

std::uint32_t CBsSimpleL3::Raw_SL3_GenerateStatus_AddSds(const StructTetraDllSap& ind) {
  const ExternalNumber e = ExternalOf(ind, kSdsExternal);
  if (!Raw_SL3_IsForDevice(ind, e.present ? e.count : 0, e.digits.data())) return 0;
  TraceValue(W(ind, kSdsDataType));
  TakeStatusLock();
  StructStatusMessage& s = *m_pstStatusMessage;
  if (s.ulSdsIndication_Present != 0) TraceText("Overwrite old SDS data");
  s.ulSdsIndication_Present = 0;
  const std::uint32_t phone = SdsPhoneType(ind, e.present);
  const auto* data = reinterpret_cast<const std::uint8_t*>(&ind) + kSdsUserDataByte;
  const std::size_t size = kSdsUserDataBytes;
  std::uint32_t result = 0;
  std::uint32_t pos = 0;
  const std::uint32_t type = W(ind, kSdsDataType);
  if (type <= 2) {
    ShowSdsText(type + 1, 0, {}, phone);
    Read(data, size, type == 0 ? 16 : 32, pos, s.ulSds_Number);
    if (type == 2) Read(data, size, 32, pos, s.ulSds_Number2);
    result = 1;
  } else if (type == 3) {
    const std::uint32_t end = std::min<std::uint32_t>(Lo(ind, kSdsLength) & 0x7FF, 8 * size);
    std::uint32_t pid = 0;
    Read(data, size, 8, pos, pid);
    if (pid == kPidSimpleText || pid == kPidSimpleImmediateText) {
      pos += 1;
      std::uint32_t scheme = 0;
      Read(data, size, 7, pos, scheme);
      if (Raw_SL3_GenerateStatus_AddSds_ReadText(pos, scheme, data, size, end)) {
        s.ulSdsIndication_Present = 1;
        s.ulSds_Type = pid == kPidSimpleText ? 4 : 5;
        s.ulSds_TextCodingScheme = scheme;
        s.ulSds_PhoneType = phone;
        s.ulSds_Number = s.ulSds_Number2 = 0;
      }
      result = 1;
    } else if (pid == kPidText || pid == kPidImmediateText) {
      SdsTlHeader h{};
      if (Raw_SL3_ReadSdsTlTransfer(pos, data, size, end, h)) {
        // The text header: time stamp used (1 bit), the coding scheme
        // (7 bits), then the time stamp (24 bits) when used.
        std::uint32_t stamped = 0, scheme = 0;
        Read(data, size, 1, pos, stamped);
        Read(data, size, 7, pos, scheme);
        if (stamped == 1) pos += 24;
        const StructL2Header received = ReceivedHeader();
        if (Raw_SL3_GenerateStatus_AddSds_ReadText(pos, scheme, data, size, end)) {
          s.ulSdsIndication_Present = 1;
          s.ulSds_Type = pid == kPidText ? 16 : 17;
          s.ulSds_TextCodingScheme = scheme;
          s.ulSds_PhoneType = phone;
          s.ulSds_Number = s.ulSds_Number2 = 0;
          result = 1;
          for (const std::uint8_t report : {kShortReportReceived, kShortReportConsumed}) {
            if ((h.DeliveryReportRequest & (report - 1)) == 0) continue;
            Raw_SL3_SendShortReport(received, ind, h.MessageReference, report);
            result = 2;
          }
        } else if (h.DeliveryReportRequest != 0) {
          Raw_SL3_SendShortReport(received, ind, h.MessageReference, kShortReportNotSupported);
          result = 2;
        }
      }
    } else {
      bool shown = true;
      if (pid >= kPidSdsTlFirst) {
        SdsTlHeader h{};
        shown = Raw_SL3_ReadSdsTlTransfer(pos, data, size, end, h);
        if (shown && h.DeliveryReportRequest != 0) {
          Raw_SL3_SendShortReport(ReceivedHeader(), ind, h.MessageReference, kShortReportNotSupported);
          result = 2;
        }
      }
      if (shown && m_pstCfgData != nullptr && m_pstCfgData->SdsCfg.ShowSdsPid != 0) {
        char text[20];
        const int n = std::snprintf(text, sizeof text, "SDS-PID: 0x%2.2x", pid);
        ShowSdsText(4, 1, std::u16string(text, text + std::max(n, 0)), phone);
      }
    }
  }
  if (s.ulSdsIndication_Present == 0) {
    auto* words = reinterpret_cast<std::uint32_t*>(&s);
    std::fill(words + kSdsFirstWord, words + kSdsLastWord + 1, 0u);
  }
  ReleaseStatusLock();
  return result;
}

// ---- Replies to the sender of a received message ----------------------------------------

StructTetraDllSap& CBsSimpleL3::NewReply(TetraDataType type, const StructTetraDllSap& ind, std::size_t external_from,
                                         std::size_t external_to) {
  StructTetraDllSap& q = NewRequest(type);
  const StructL2Header received = ReceivedHeader();
  W(q, kReqCalledType) = (1);
  W(q, kReqCalledSsi) = (received.ulAddress);
  W(q, kReqCallingType) = (W(ind, kCalledType));
  W(q, kReqCallingSsi) = (W(ind, kCalledSsi));
  W(q, kReqCallingExtension) = (W(ind, kCalledExtension));
  (void)kReqCalledExtension;
  for (std::size_t k = 0; k < 2 + 24; ++k) W(q, external_to + k) = (W(ind, external_from + k));
  return q;
}

namespace {
std::size_t ExternalWordOf(const StructTetraDllSap& ind) {
  return ind.ulType == TETRA_SDS_DATA_INDICATION ? kSdsExternal : kStatusExternal;
}
}  // namespace

bool CBsSimpleL3::Raw_SL3_SendStatus(const StructL2Header& received, const StructTetraDllSap& ind,
                                     std::uint32_t value) {
  if (m_pstInstance == nullptr) return false;
  StructTetraDllSap& q = NewReply(TETRA_D_STATUS_REQUEST, ind, ExternalWordOf(ind), kReqStatusExternal);
  W(q, kReqStatusValue) = (value & 0xFFFF);
  TraceValues(received.ulAddress, W(ind, kCalledSsi), value, 0);
  return Raw_BuildL2Msg(received, 0, 0, 0, 0);
}

bool CBsSimpleL3::Raw_SL3_SendShortReport(const StructL2Header& received, const StructTetraDllSap& ind,
                                          std::uint8_t reference, std::uint8_t type) {
  return Raw_SL3_SendStatus(received, ind, kShortReportMask + (type & 3u) * 256u + reference);
}

bool CBsSimpleL3::Raw_SL3_SendStatusIfIndividual(const StructL2Header& received, const StructTetraDllSap& ind,
                                                 std::uint32_t value) {
  if (m_pstInstance == nullptr) return false;
  const StructSimpleL3Instance& r = *m_pstInstance;
  const DestinationContext cell{r.astMsInstance, r.astChannel, ScchCount(), r.stAie.AieServiceState,
                                r.stAie.IndividualSelector, r.stAie.GroupSelector};
  const bool group = (Raw_Instance_GetDestinationSlots(cell, W(ind, kCalledSsi), CellMcc(), CellMnc()).mask & 0x80) != 0;
  if (group) {
    TraceText("Send SDS-SHORT REPORT: Not to a group.");
    return true;
  }
  return Raw_SL3_SendStatus(received, ind, value);
}

bool CBsSimpleL3::Raw_SL3_SendSdsReport(const StructL2Header& received, const StructTetraDllSap& ind,
                                        std::uint8_t pid, std::uint8_t reference, std::uint8_t delivery_status) {
  if (m_pstInstance == nullptr) return false;
  StructTetraDllSap& q = NewReply(TETRA_D_SDS_DATA_REQUEST, ind, ExternalWordOf(ind), kReqSdsExternal);
  W(q, kReqSdsDataType) = (3);
  W(q, kReqSdsLength) = (32);
  auto* bytes = reinterpret_cast<std::uint8_t*>(&q) + kReqSdsUserDataByte;
  bytes[0] = pid;
  bytes[1] = kSdsReportByte;
  bytes[2] = delivery_status;
  bytes[3] = reference;
  TraceValues(received.ulAddress, pid, delivery_status, reference);
  return Raw_BuildL2Msg(received, 0, 0, 0, 0);
}

}  // namespace halyard::l3
