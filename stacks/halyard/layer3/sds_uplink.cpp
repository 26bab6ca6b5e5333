// Status and short data from the mobiles: the cell acts as the switching
// infrastructure. It shows each message to the front end, forwards it over
// the air to a registered mobile, a group or a party on a traffic channel,
// keeps it when it is for the instrument's own subscriber, and answers the
// sender with delivery reports: SDS-TL short reports and reports for
// messages with an SDS transport-layer header, D-STATUS pre-coded status
// values for status messages and plain SDS.
#include <algorithm>
#include <array>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/call_records.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

// Indication words (the analysers' layout).
constexpr std::size_t kCalledType = 1, kCalledSsi = 2, kCalledExtension = 3;
constexpr std::size_t kStatusValue = 4, kStatusExternal = 5;
constexpr std::size_t kSdsDataType = 4, kSdsLength = 5, kSdsExternal = 70;
constexpr std::size_t kSdsUserDataByte = 22;
// Request words of D-STATUS and D-SDS-DATA.
constexpr std::size_t kReqCalledType = 1, kReqCalledSsi = 2, kReqCalledExtension = 3;
constexpr std::size_t kReqCallingType = 4, kReqCallingSsi = 5, kReqCallingExtension = 6;
constexpr std::size_t kReqStatusValue = 7, kReqStatusExternal = 8;
constexpr std::size_t kReqSdsDataType = 7, kReqSdsLength = 8, kReqSdsExternal = 73;
constexpr std::size_t kReqSdsUserDataByte = 34;
constexpr std::size_t kUserDataBytes = 256;

constexpr std::uint32_t kNone = 0xFFFF;
constexpr std::uint8_t kGroupBit = 0x80;
constexpr std::uint8_t kSendGroup = 3;

// Pre-coded status values and SDS-TL delivery status values sent back.
constexpr std::uint32_t kStatusAccepted = 0xFE00;
constexpr std::uint32_t kStatusUnreachable = 0xFE04;
constexpr std::uint32_t kStatusNotAuthorised = 0xFE06;
constexpr std::uint32_t kStatusNotSent = 0xFE07;
constexpr std::uint32_t kDeliveryUnreachable = 90;
constexpr std::uint32_t kDeliveryNotAuthorised = 68;

constexpr std::uint8_t kShortReportReceived = 2, kShortReportConsumed = 3;

struct External {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 24> digits{};
};

External ExternalOf(const StructTetraDllSap& ind, std::size_t at) {
  External e;
  if (W(ind, at) != 1) return e;
  e.count = static_cast<std::uint8_t>(std::min<std::uint32_t>(B0(ind, at + 1), 24));
  for (std::size_t k = 0; k < e.count; ++k) e.digits[k] = static_cast<std::uint8_t>(W(ind, at + 2 + k));
  return e;
}

bool IsDevice(const stSsi& a) { return (a.eAddressType & TetraAddress_Mask) == TetraAddress_Internal; }

}  // namespace

const stSsi& CBsSimpleL3::SdsDestination(const StructTetraDllSap& ind, std::size_t external_at) {
  const External e = ExternalOf(ind, external_at);
  const CalledPartyElement called{W(ind, kCalledType), W(ind, kCalledSsi), Lo(ind, kCalledExtension),
                                  Hi(ind, kCalledExtension), e.count, e.count != 0 ? e.digits.data() : nullptr};
  CPartyAddressing addressing(Mobiles());
  addressing.SimplifiedConfiguration = SimplifiedConfiguration();
  for (std::size_t k = 0; k < 3; ++k) {
    addressing.GatewayAddresses[k] = m_pstInstance->stConfig.ulPhoneCallGatewayAddress[k];
  }
  sds_destination_ = addressing.Raw_Call_GetPartyAddress(called);
  return sds_destination_;
}

// Called and calling party of a forwarded message: the destination, and the
// originator with its external number.
void CBsSimpleL3::FillForwardParties(StructTetraDllSap& q, const stSsi& destination, const StructMsInstance& from,
                                     std::size_t external_at) {
  CPartyAddressing addressing(Mobiles());
  const GeneratedAddress called = addressing.Raw_Generate_Address(destination, nullptr, nullptr);
  W(q, kReqCalledType) = called.Type;
  W(q, kReqCalledSsi) = called.Ssi;
  W(q, kReqCalledExtension) = called.Mcc | static_cast<std::uint32_t>(called.Mnc) << 16;
  std::uint8_t count = 0;
  std::array<std::uint32_t, 24> digits{};
  const GeneratedAddress calling = addressing.Raw_Generate_Address(from.Address, &count, digits.data());
  W(q, kReqCallingType) = calling.Type;
  W(q, kReqCallingSsi) = calling.Ssi;
  W(q, kReqCallingExtension) = calling.Mcc | static_cast<std::uint32_t>(calling.Mnc) << 16;
  W(q, external_at) = count != 0 ? 1 : 0;
  W(q, external_at + 1) = count;
  for (std::size_t k = 0; k < count; ++k) W(q, external_at + 2 + k) = digits[k];
}

// Sends the outgoing request to `destination` on every timeslot of the
// mask; returns the number of copies handed to the upper MAC.
std::uint32_t CBsSimpleL3::SendOnSlots(const stSsi& destination, const DestinationSlots& slots) {
  const bool group = (slots.mask & kGroupBit) != 0;
  if (slots.encryption != 0) Handlers().Aie_ProvideKeyForAddress(destination.Ssi, group);
  StructCallParty party{};
  party.Address = destination;
  party.KeyKind = slots.encryption;
  const StructTetraDllSap request = m_pstInstance->stRequest;
  std::uint32_t sent = 0;
  for (std::uint8_t ts = 0; ts < 4; ++ts) {
    if ((slots.mask & (1u << ts)) == 0) continue;
    const std::uint32_t frames =
        group ? Raw_Call_EnergyEconomyFrames(m_pstInstance->astMsInstance, ScchCount(), destination.Ssi, ts) : 0;
    m_pstInstance->stRequest = request;
    if (Raw_BuildL2Msg(party, ts, group ? kSendGroup : 0, frames, 0, 0)) ++sent;
  }
  return sent;
}

DestinationSlots CBsSimpleL3::SlotsOf(const stSsi& destination) const {
  const StructSimpleL3Instance& r = *m_pstInstance;
  const DestinationContext cell{r.astMsInstance, r.astChannel, ScchCount(), r.stAie.AieServiceState,
                                r.stAie.IndividualSelector, r.stAie.GroupSelector};
  return Raw_Instance_GetDestinationSlots(cell, destination.Ssi, destination.ItsiMcc, destination.ItsiMnc);
}

void CBsSimpleL3::Raw_Handle_SdsDataIndication() {
  StructSimpleL3Instance& r = *m_pstInstance;
  const StructTetraDllSap ind = r.stIndication;
  const StructL2Header received = ReceivedHeader();
  NewRequest(TETRA_NONE);
  std::uint32_t result = kNone;
  std::uint32_t pid = kNone;
  std::uint8_t report_request = 0;
  std::uint8_t reference = 0;
  const stSsi destination = SdsDestination(ind, kSdsExternal);
  const std::uint32_t type = W(ind, kSdsDataType);
  TraceValues(received.ulAddress, destination.Ssi, type, Lo(ind, kSdsLength));
  StructMsInstance* from = Mobiles().Raw_Instance_Get(received.ulAddress, CellMcc(), CellMnc(), false);
  if (from == nullptr) {
    TraceText("No orginator!");
    TraceText("~#-Raw_Handle_SdsDataIndication(): End");
    return;
  }
  const std::uint32_t shown = Raw_SL3_GenerateStatus_AddSds(ind);
  const auto* data = reinterpret_cast<const std::uint8_t*>(&ind) + kSdsUserDataByte;
  // Only user-defined data 4 carries an SDS transport-layer header.
  const bool sds_tl = type == 3 && (data[0] & 0x80) != 0 &&
                      (data[1] >> 4) == 0;
  if (sds_tl) {
    pid = data[0];
    report_request = static_cast<std::uint8_t>(data[1] >> 2 & 3);
    reference = data[2];
  }
  const DestinationSlots slots = SlotsOf(destination);
  bool reports = true;
  if ((slots.mask & 0x0F) == 0) {
    TraceValue(destination.Ssi);
    if (!IsDevice(destination)) {
      reports = false;
      result = sds_tl ? kDeliveryUnreachable : kStatusUnreachable;
    }
  } else {
    StructTetraDllSap& q = NewRequest(TETRA_D_SDS_DATA_REQUEST);
    FillForwardParties(q, destination, *from, kReqSdsExternal);
    W(q, kReqSdsDataType) = type;
    // Word 8: the length indicator in its low half, the user data from its high half.
    W(q, kReqSdsLength) = Lo(ind, kSdsLength);
    auto* out = reinterpret_cast<std::uint8_t*>(&q) + kReqSdsUserDataByte;
    std::copy_n(data, kUserDataBytes, out);
    const bool group = (slots.mask & kGroupBit) != 0;
    if (group && sds_tl) out[1] &= static_cast<std::uint8_t>(~0x0Eu);  // no report requests to a group
    const std::uint32_t answer = CheckSdsDestination(r.stReceived, destination.Ssi);
    if (answer == 0) {
      TraceText("Accept resend over air-interface");
      SendOnSlots(destination, slots);
      reports = sds_tl && group && report_request != 0;
    } else if (answer == 2) {
      TraceText("Accept but do not send over air-interface");
      reports = report_request != 0;
    } else {
      TraceText("Not accpeted send 'PRE_CODED_STATUS_DESTINATION_NOT_AUTHORISED'");
      reports = false;
      result = sds_tl ? kDeliveryNotAuthorised : kStatusNotAuthorised;
    }
  }
  if (!IsDevice(from->Address)) {
    if (result != kNone) {
      if (sds_tl) {
        Raw_SL3_SendSdsReport(received, ind, static_cast<std::uint8_t>(pid), reference,
                              static_cast<std::uint8_t>(result));
      } else {
        Raw_SL3_SendStatusIfIndividual(received, ind, result);
      }
    } else if (reports && shown != 2 && sds_tl) {
      if ((report_request & 1) != 0) Raw_SL3_SendShortReport(received, ind, reference, kShortReportReceived);
      if ((report_request & 2) != 0) Raw_SL3_SendShortReport(received, ind, reference, kShortReportConsumed);
    }
  }
  TraceText("~#-Raw_Handle_SdsDataIndication(): End");
}

void CBsSimpleL3::Raw_Handle_SdsStatusIndication() {
  StructSimpleL3Instance& r = *m_pstInstance;
  const StructTetraDllSap ind = r.stIndication;
  const StructL2Header received = ReceivedHeader();
  NewRequest(TETRA_NONE);
  StructMsInstance* from = Mobiles().Raw_Instance_Get(received.ulAddress, CellMcc(), CellMnc(), false);
  const stSsi destination = SdsDestination(ind, kStatusExternal);
  TraceValues(received.ulAddress, destination.Ssi, Lo(ind, kStatusValue), 0);
  if (from == nullptr) {
    TraceText("~#-Raw_Handle_SdsStatusIndication(): End");
    return;
  }
  const std::uint32_t shown = Raw_SL3_GenerateStatus_AddStatus(ind);
  const DestinationSlots slots = SlotsOf(destination);
  std::uint32_t result = kNone;
  if ((slots.mask & 0x0F) == 0) {
    if (IsDevice(destination)) {
      result = kStatusAccepted;
    } else {
      TraceValue(destination.Ssi);
      result = kStatusUnreachable;
    }
  } else {
    StructTetraDllSap& q = NewRequest(TETRA_D_STATUS_REQUEST);
    FillForwardParties(q, destination, *from, kReqStatusExternal);
    W(q, kReqStatusValue) = Lo(ind, kStatusValue);
    const std::uint32_t answer = CheckSdsDestination(r.stReceived, destination.Ssi);
    if (answer == 2) {
      TraceText("Accept but do not send over air-interface");
      result = kStatusAccepted;
    } else if (answer != 0) {
      TraceText("Not accpeted send 'PRE_CODED_STATUS_DESTINATION_NOT_AUTHORISED'");
      result = kStatusNotAuthorised;
    } else {
      TraceText("Accept resend over air-interface");
      if (SendOnSlots(destination, slots) != 0) {
        if (!IsDevice(from->Address)) {
          // The originator hears the outcome once the delivery is confirmed.
          from->LastRequestType = TETRA_D_STATUS_REQUEST;
          from->LastRequestHandle = LastMessageNumber();
          from->ForwardedStatusDestination = destination;
          from->ForwardedStatusEncryption = received.ucEncryption;
          from->ForwardedStatusTimeslot = received.ucTimeslot;
          TraceValue(from->LastRequestHandle);
        }
        TraceText("~#-Raw_Handle_SdsStatusIndication(): End");
        return;
      }
      TraceValue(destination.Ssi);
      result = kStatusNotSent;
    }
  }
  if (!IsDevice(from->Address) && shown != 2) Raw_SL3_SendStatus(received, ind, result);
  TraceText("~#-Raw_Handle_SdsStatusIndication(): End");
}

bool CBsSimpleL3::Raw_Instance_SendStatusResult(StructMsInstance& instance, std::uint32_t status) {
  if (m_pstInstance == nullptr) return false;
  TraceValues(status, instance.ForwardedStatusDestination.Ssi, instance.Address.Ssi, 0);
  StructTetraDllSap& q = NewRequest(TETRA_D_STATUS_REQUEST);
  CPartyAddressing addressing(Mobiles());
  std::uint8_t count = 0;
  std::array<std::uint32_t, 24> digits{};
  const GeneratedAddress called = addressing.Raw_Generate_Address(instance.Address, &count, digits.data());
  W(q, kReqCalledType) = called.Type;
  W(q, kReqCalledSsi) = called.Ssi;
  W(q, kReqCalledExtension) = called.Mcc | static_cast<std::uint32_t>(called.Mnc) << 16;
  W(q, kReqStatusExternal) = count != 0 ? 1 : 0;
  W(q, kReqStatusExternal + 1) = count;
  for (std::size_t k = 0; k < count; ++k) W(q, kReqStatusExternal + 2 + k) = digits[k];
  const GeneratedAddress calling = addressing.Raw_Generate_Address(instance.ForwardedStatusDestination, nullptr, nullptr);
  W(q, kReqCallingType) = calling.Type;
  W(q, kReqCallingSsi) = calling.Ssi;
  W(q, kReqCallingExtension) = calling.Mcc | static_cast<std::uint32_t>(calling.Mnc) << 16;
  W(q, kReqStatusValue) = status & 0xFFFF;
  return Raw_BuildL2Msg(instance, instance.ForwardedStatusTimeslot);
}

}  // namespace halyard::l3
