// Short data through the application layer: a status or a text that the
// front end sends from the dispatcher device (coded into a UDT of ETSI TS
// 102 361-4 or a status value), and short data that a mobile sends, which is
// shown to the front end, forwarded to its destination or refused.
#include <algorithm>
#include <array>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/api_services.h"
#include "stacks/bowline/trunking/application/text_coding.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

// ulResult of a short data send request.
constexpr std::uint32_t kResultDone = 1;
constexpr std::uint32_t kResultMalformed = 4;
constexpr std::uint32_t kResultNotStored = 5;
constexpr std::uint32_t kResultUnknownParty = 9;

constexpr std::uint32_t kSdsTypeStatus = 0;
constexpr std::uint32_t kSdsTypeText = 4;
constexpr std::uint32_t kMaxStatusValue = 99;
constexpr std::uint8_t kStatusBits = 7;
constexpr std::uint8_t kMaxPadNibbles = 22;
constexpr std::uint16_t kFlagIndividual = 0x8;  // byte 202: the destination is a mobile
constexpr std::uint32_t kListenOnlyGroup = 1;   // a GroupEntry flags word of exactly 1

// UDT formats of the texts the site sends, by bits per character.
constexpr std::uint8_t UdtFormatOfWidth(std::uint8_t width) { return width == 7 ? 3 : width == 8 ? 4 : 7; }

// ulSdsPhoneType: the service the sender's number asks for (1 to 3 are refused later).
constexpr std::uint64_t kPhoneTypeService[5] = {BowlineService1_None, BowlineService1_Call_Pstn,
                                                BowlineService1_Call_Line, BowlineService1_Call_Pabx,
                                                BowlineService1_Call_Dispatcher};

struct IdService {
  std::uint32_t id;
  std::uint64_t service;
};
// The service that a destination id asks for: the gateways and the all-call ids.
constexpr IdService kDestinationServices[] = {
    {kGatewayPstn, BowlineService1_Call_Pstn},        {kGatewayPabx, BowlineService1_Call_Pabx},
    {kGatewayLine, BowlineService1_Call_Line},        {kGatewayDispatcher, BowlineService1_Call_Dispatcher},
    {kGatewayPstnD, BowlineService1_Call_PstnD},      {kGatewayPabxD, BowlineService1_Call_PabxD},
    {kGatewayLineD, BowlineService1_Call_LineD},      {kGatewayDispatcherD, BowlineService1_Call_DispatcherD},
    {kAllMsIdL, BowlineService1_Call_AllMsL},         {kAllMsIdZ, BowlineService1_Call_AllMsZ},
    {kAllMsId, BowlineService1_Call_AllMs},
};
// The front end's request asks only for the all-call ids' services by its destination.
constexpr IdService kAllCallServices[] = {
    {kAllMsIdL, BowlineService1_Call_AllMsL},
    {kAllMsIdZ, BowlineService1_Call_AllMsZ},
    {kAllMsId, BowlineService1_Call_AllMs},
};

template <std::size_t N>
constexpr std::uint64_t ServiceOfId(const IdService (&table)[N], std::uint32_t id) {
  for (const IdService& row : table) {
    if (row.id == id) return row.service;
  }
  return BowlineService1_None;
}

// The short-data service of a decoded message, by its SdsKind (1 to 5).
constexpr std::uint64_t kServiceOfKind[6] = {BowlineService1_None, BowlineService1_Sdm_Status,
                                             BowlineService1_Sdm_Text,  BowlineService1_Sdm_Text,
                                             BowlineService1_Sdm_Text,  BowlineService1_Sdm_Lip};

constexpr std::uint32_t DestinationClass(std::uint8_t kind) {
  return IsIndividualKind(kind) ? 1u : IsGroupKind(kind) ? 2u : 0u;
}

// How a received message is refused: the Response's result and reason
// byte, and the reason the front end is shown.
struct SdsRefusal {
  std::int32_t result;
  std::uint8_t answer;
  std::uint32_t shown;
};
constexpr SdsRefusal kUndecodable{-2, 0x20, 0x20};
constexpr SdsRefusal kOriginatorNotAllowed{-2, 0x21, 0x21};
constexpr SdsRefusal kOriginatorNotRegistered{-2, 0x2D, 0x2D};
constexpr SdsRefusal kDestinationUnsupported{-2, 0x00, 0x10};
constexpr SdsRefusal kDestinationNotRegistered{-2, 0x24, 0x24};
constexpr SdsRefusal kGroupNotCreated{-2, 0x27, 0x2D};
constexpr SdsRefusal kGroupListenOnly{-2, 0x21, 0x14};
constexpr SdsRefusal kDestinationKindUnknown{-2, 0x20, 0x20};
constexpr std::uint8_t kReasonStoreFull = 0x27;
constexpr std::uint8_t kReasonForDevice = 0x44;

std::byte* MessageBytes(BowlineL3Msg& m) { return reinterpret_cast<std::byte*>(m.w); }

template <class T>
void Put(BowlineL3Msg& m, std::size_t offset, const T& v) {
  std::memcpy(MessageBytes(m) + offset, &v, sizeof v);
}

}  // namespace

// ---- The front end's short data send request ----

void CBowline_ApiSimple::Raw_L3_Handle_DLL_SdsSendReq(const DmrSdsSendRequest& r) {
  if (d_ == nullptr) return;
  BowlineL3Msg& m = d_->outgoing;
  std::fill(m.w, m.w + kSdsMessageWords, 0u);
  m.w[0] = BowlineL3MsgType_Req_ShortData;
  m.w[1] = port_.Next_Handle();
  Trace("~#rRaw_L3_Handle_DLL_SdsSendReq( 0x%08X )~#+", r.ulHandle);
  Trace("Type %u, destination %u, phone type %u, number %u, coding scheme %u, length %u", r.ulSdsType,
        r.ulDestinationSsi, r.ulSdsPhoneType, r.ulNumber, r.ulSdsTextCodingScheme, r.ulSdsTextLength);
  // Each step refuses the request itself when it cannot go on.
  if (!SdsRequestValid(r)) return;
  DmrAddress destination{};
  if (!SdsDestination(r, destination)) return;
  DmrAddress sender{};
  if (!SdsSender(r, sender)) return;
  Put(m, l3msg::kShortDataDestination, destination);
  Put(m, l3msg::kShortDataSender, sender);
  std::uint16_t kind = 0, bits = 0;
  if (!SdsPayload(r, destination, sender, kind, bits)) return;
  Put(m, l3msg::kShortDataKind, kind);
  Put(m, l3msg::kShortDataFlags,
      static_cast<std::uint16_t>(destination.kind == DmrAddressKind_Mobile ? kFlagIndividual : 0));
  Put(m, l3msg::kShortDataFlags + 2, m.w[1]);  // the traced handle word
  Put(m, l3msg::kShortDataBits, bits);
  StoreAndPostSds(r);
}

void CBowline_ApiSimple::RefuseSds(const DmrSdsSendRequest& r, std::uint32_t result) {
  Trace("Raw_L3_Handle_DLL_SdsSendReq(): result %u", result);
  ReportSdsResult(r.ulHandle, result);
  Trace("~#-Raw_L3_Handle_DLL_SdsSendReq(): End");
}

bool CBowline_ApiSimple::SdsRequestValid(const DmrSdsSendRequest& r) {
  if (r.ulVersion != 1) {
    Trace("### Raw_L3_Handle_DLL_SdsSendReq(): ulVersion %u", r.ulVersion);
    RefuseSds(r, kResultMalformed);
    return false;
  }
  if (r.ulSdsPhoneType >= std::size(kPhoneTypeService)) {
    Trace("### Raw_L3_Handle_DLL_SdsSendReq(): ulSdsPhoneType %u", r.ulSdsPhoneType);
    Trace("CBowline_ApiSimple::Raw_L3_Handle_DLL_SdsSendReq");
    CheckFailed();
    RefuseSds(r, kResultMalformed);
    return false;
  }
  return true;
}

// The destination: a mobile that takes the services, else a known talkgroup;
// a message to the dispatcher device itself is shown at once and goes no further.
bool CBowline_ApiSimple::SdsDestination(const DmrSdsSendRequest& r, DmrAddress& destination) {
  BowlineL3Msg& m = d_->outgoing;
  const ServiceSet services =
      ToServiceSet((r.ulSdsType != kSdsTypeStatus ? BowlineService1_Sdm_Text : BowlineService1_Sdm_Status) |
                   kPhoneTypeService[r.ulSdsPhoneType] | ServiceOfId(kAllCallServices, r.ulDestinationSsi));
  DmrAddress wanted{};
  wanted.kind = DmrAddressKind_Mobile;
  wanted.network = OwnNetwork();
  wanted.id = r.ulDestinationSsi;
  ApiMobileRecord* mobile = Raw_Mobile_Search(wanted);
  if (mobile != nullptr && Raw_Mobile_ServiceSupported(mobile, services.low, services.high)) {
    if (Raw_Address_Match(mobile->data.address, d_->dispatcher)) {
      ShowSdsAtDispatcher(r, *mobile);
      return false;
    }
    destination = mobile->data.address;
    Put(m, l3msg::kShortDataRecord, mobile->data);
  } else {
    wanted.kind = DmrAddressKind_Group;
    ApiGroupRecord* group = Raw_Group_Search(wanted);
    if (group == nullptr) {
      RefuseSds(r, kResultUnknownParty);
      return false;
    }
    destination = group->group.address;
    Put(m, l3msg::kShortDataRecord, group->group);
  }
  destination.number = 0;
  return true;
}

// To the dispatcher device itself: shown at once, layer 3 never sees it.
void CBowline_ApiSimple::ShowSdsAtDispatcher(const DmrSdsSendRequest& r, const ApiMobileRecord& mobile) {
  const bool well_formed =
      r.ulSdsType == kSdsTypeText || (r.ulSdsType == kSdsTypeStatus && r.ulNumber <= kMaxStatusValue);
  if (!well_formed) {
    RefuseSds(r, kResultMalformed);
    return;
  }
  RefuseSds(r, kResultDone);
  std::uint32_t* w = d_->status.w;
  w[ulSdsIndication_Present] = 1;
  w[ulSds_Type] = r.ulSdsType;
  w[ulSds_PhoneType] = r.ulSdsPhoneType;
  w[ulSds_Number] = r.ulNumber;
  w[ulSds_DestinationSsi] = mobile.data.address.id;
  w[ulSds_DestinationKind] = 1;
  w[ulSds_ReasonCode] = 0;
  w[ulSds_TextCodingScheme] = r.ulSdsTextCodingScheme;
  w[ulSds_TextLength] = std::min<std::uint32_t>(r.ulSdsTextLength, kSdsTextChars);
  std::copy(std::begin(r.ulSdsText), std::end(r.ulSdsText), w + ulSds_Text);
}

// The sender: the dispatcher device, with its number as a DISP number when asked.
bool CBowline_ApiSimple::SdsSender(const DmrSdsSendRequest& r, DmrAddress& sender) {
  sender = d_->dispatcher;
  switch (r.ulSdsPhoneType) {
    case 0:
      sender.number = 0;
      return true;
    case 4:
      if (DigitCount(sender) == 0) Raw_Address_SsiToDigits(sender);
      sender.number = static_cast<std::uint8_t>(DmrNumberType_Disp | DigitCount(sender));
      return true;
    default:  // PSTN, LINE and PABX numbers are not sent
      RefuseSds(r, kResultMalformed);
      return false;
  }
}

// The payload, written into the message's data field of 448 bits: a status
// value, or a text as a UDT of its coding's width.
bool CBowline_ApiSimple::SdsPayload(const DmrSdsSendRequest& r, const DmrAddress& destination,
                                    const DmrAddress& sender, std::uint16_t& kind, std::uint16_t& bits) {
  CDmrPduCodec codec;
  codec.WriteData = reinterpret_cast<std::uint8_t*>(MessageBytes(d_->outgoing) + l3msg::kShortDataBytes);
  codec.WriteSize = kUdtMaxBits;
  codec.WritePos = 0;
  bool written = false;
  if (r.ulSdsType == kSdsTypeStatus) {
    written = r.ulNumber <= kMaxStatusValue;
    if (written) {
      codec.Put_Bits32(r.ulNumber, kStatusBits);
      kind = SdsPayloadKind_Status;
    }
  } else if (r.ulSdsType == kSdsTypeText) {
    written = SdsTextPayload(r, destination, sender, codec);
    kind = SdsPayloadKind_Data;
  }
  if (!written) {
    RefuseSds(r, kResultMalformed);
    return false;
  }
  bits = codec.WritePos;
  return true;
}

bool CBowline_ApiSimple::SdsTextPayload(const DmrSdsSendRequest& r, const DmrAddress& destination,
                                        const DmrAddress& sender, CDmrPduCodec& codec) {
  std::uint32_t count = std::min<std::uint32_t>(r.ulSdsTextLength, kSdsTextChars);
  std::array<std::uint8_t, kSdsTextChars> narrow{};
  std::array<std::uint16_t, kSdsTextChars> wide{};
  std::uint8_t width = 16;
  if (r.ulSdsTextCodingScheme == kTextScheme16Bit) {
    for (std::uint32_t i = 0; i < count; ++i) {
      wide[i] = r.ulSdsText[i] > 0xFFFF ? u'_' : static_cast<std::uint16_t>(r.ulSdsText[i]);
    }
  } else {
    width = r.ulSdsTextCodingScheme == kTextScheme7Bit ? 7 : 8;
    std::uint32_t coded = 0;
    if (!Raw_Convert_Text2Bytes(r.ulSdsTextCodingScheme, count, r.ulSdsText, narrow.data(), coded)) return false;
    count = coded;
  }
  if (count == 0) return false;
  UdtLayout layout{};
  if (!UdtLayoutFor(count * width, layout) || layout.pad_bits / 4 > kMaxPadNibbles) return false;
  UdtHeader h{};
  h.group = IsGroupKind(destination.kind) ? 1 : 0;
  h.response_requested = h.group == 0 ? 1 : 0;
  h.format = UdtFormatOfWidth(width);
  h.destination = destination.id;
  h.source = Raw_Convert_Address2VoiceSsi(sender, false);
  h.pad_nibbles = static_cast<std::uint8_t>(layout.pad_bits / 4);
  h.appended_blocks = layout.extra_blocks;
  h.opcode = kUdtOpcodeShortData;
  try {
    codec.BuildUdtHeader(h);
    return width == 16 ? codec.BuildUdtData(width, wide.data(), static_cast<std::uint8_t>(count))
                       : codec.BuildUdtData(width, narrow.data(), static_cast<std::uint8_t>(count));
  } catch (const stk::CAnalyseDataException&) {
    Trace("Raw_L3_Handle_DLL_SdsSendReq( CATCH ) 1");
    return false;
  }
}

// A copy waits in the store for layer 3's confirm.
void CBowline_ApiSimple::StoreAndPostSds(const DmrSdsSendRequest& r) {
  SdsStoreEntry image{};
  image.front_handle = r.ulHandle;
  image.delivery_kind = kSdsDeliveryForwarded;
  std::memcpy(image.message, d_->outgoing.w, sizeof image.message);
  SdsStoreEntry* entry = Raw_SdsMessages_Add(image);
  if (entry == nullptr) {
    RefuseSds(r, kResultNotStored);
    return;
  }
  if (!PostStoredData(*entry)) {
    Trace("Sds Send Request failed!");
    Raw_SdsMessages_Remove(*entry);
    RefuseSds(r, kResultNotStored);
    return;
  }
  Trace("Sds Send Request send!");
  TimeStoredData(*entry);
  Trace("~#-Raw_L3_Handle_DLL_SdsSendReq(): End");
}

bool CBowline_ApiSimple::PostStoredData(SdsStoreEntry& entry) {
  BowlineL3Msg& m = d_->outgoing;
  std::fill(std::begin(m.w), std::end(m.w), 0u);
  std::memcpy(m.w, entry.message, sizeof entry.message);
  return port_.AddToMsgQueue_L3(m);
}

void CBowline_ApiSimple::TimeStoredData(SdsStoreEntry& entry) {
  const std::uint32_t handle = entry.message[1];
  Raw_Pending_Add(d_->pending, handle, kPendingSdsSend, handle);
  Raw_Timer_Start(entry.timers[Timer_Api_SDS_StatusWaitingForMobile], Timer_Api_SDS_StatusWaitingForMobile,
                  SecondsToFrames(Raw_Config_CallTimer(kCallTimerSdsDelivery)), ApiTimerClass_Sds, &entry);
}

// ---- Short data from a mobile ----

void CBowline_ApiSimple::Raw_L3_Handle_L3_IndShortData(const BowlineL3Msg& msg) {
  if (d_ == nullptr) return;
  const std::uint32_t indication = msg.w[1];
  Trace("~#rRaw_L3_Handle_L3_IndShortData( 0x%08X )~#+", indication);
  SdsStoreEntry image{};
  std::memcpy(SdsField(image, l3msg::kShortDataDestination), reinterpret_cast<const std::byte*>(msg.w) + 8,
              4 * kSdsFieldWords);
  SdsStoreEntry* e = Raw_SdsMessages_Add(image);
  if (e == nullptr) {
    Trace("Raw_L3_Handle_L3_IndShortData(): no store entry");
    SendResponse(indication, -2, kReasonStoreFull);
    Trace("~#-Raw_L3_Handle_L3_IndShortData(): End");
    return;
  }

  const DmrAddress dest = SdsGet<DmrAddress>(*e, l3msg::kShortDataDestination);
  const DmrAddress source = SdsGet<DmrAddress>(*e, l3msg::kShortDataSender);
  const bool for_device = Raw_Address_Match(dest, d_->dispatcher);
  e->destination_id = dest.id;
  e->destination_class = DestinationClass(dest.kind);
  const auto refuse = [&](const SdsRefusal& refusal) {
    e->reason = refusal.shown;
    SendResponse(indication, refusal.result, refusal.answer);
  };
  // Forwarded to a mobile or a talkgroup: layer 3 delivers the message and confirms it.
  const auto forward = [&] {
    e->delivery_kind = kSdsDeliveryForwarded;
    e->message[0] = BowlineL3MsgType_Req_ShortData;
    e->message[1] = port_.Next_Handle();
    PostStoredData(*e);  // a failed post leaves the entry to its delivery timer
    TimeStoredData(*e);
  };

  if (!Raw_SdsMessages_Decode(*e) || e->sds_kind < SdsKind_Status || e->sds_kind > SdsKind_Location) {
    refuse(kUndecodable);
  } else {
    const ServiceSet services = ToServiceSet(kServiceOfKind[e->sds_kind] | ServiceOfId(kDestinationServices, dest.id));
    ApiMobileRecord* originator = Raw_Mobile_Search(source);
    if (!Raw_Mobile_ServiceAllowed(originator, services.low, services.high)) {
      refuse(Raw_Mobile_IsRegistered(originator) ? kOriginatorNotAllowed : kOriginatorNotRegistered);
    } else if (for_device) {
      SendResponse(indication, 0, kReasonForDevice);
    } else if (dest.kind == DmrAddressKind_Mobile) {
      ApiMobileRecord* target = Raw_Mobile_Search(dest);
      if (!Raw_Mobile_ServiceSupported(target, services.low, services.high)) {
        refuse(Raw_Mobile_IsRegistered(target) ? kDestinationUnsupported : kDestinationNotRegistered);
      } else {
        SdsSet(*e, l3msg::kShortDataRecord, target->data);
        forward();
      }
    } else if (dest.kind == DmrAddressKind_Group) {
      ApiGroupRecord* group = Raw_Group_Search(Raw_Convert_Number2Address(dest, true));
      if (group == nullptr) group = Raw_Group_AddDefault(dest.id);
      if (group == nullptr) {
        refuse(kGroupNotCreated);
      } else if (group->group.flags == kListenOnlyGroup) {
        refuse(kGroupListenOnly);
      } else {
        SdsSet(*e, l3msg::kShortDataRecord, group->group);
        SdsSet(*e, l3msg::kShortDataFlags, std::uint16_t{0});
        forward();
      }
    } else {
      refuse(kDestinationKindUnknown);
    }
  }

  // The front end sees the message when no other is shown. A forwarded one
  // stays for layer 3; one for the device stays until the front end has read
  // the one shown; any other is done.
  const bool waiting = !for_device && e->reason == 0;
  if (Status(ulSdsIndication_Present) == 0) {
    ShowStoredData(*e);
    if (!waiting) Raw_SdsMessages_Remove(*e);
  } else if (!waiting && !for_device) {
    Raw_SdsMessages_Remove(*e);
  }
  Trace("~#-Raw_L3_Handle_L3_IndShortData(): End");
}

}  // namespace bowline
