// The short data store of the application layer: its 8 entries and their
// lists, the decoding of a received payload into the front end's text, the
// delivery timer and the status record's SDS words.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/application/api_data.h"
#include "stacks/bowline/trunking/application/text_coding.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"

namespace bowline {

namespace {

constexpr std::uint32_t kSdsFreshMarker = 0xB284F374u;
constexpr std::uint32_t kSdsDeliveryNone = 1;  // an entry of this delivery kind is kept for its mobile
constexpr std::int32_t kResponseRefused = -2;
constexpr std::uint8_t kReasonNoAnswer = 37;       // no confirm before the delivery timer expired
constexpr std::uint8_t kReasonMobileGone = 0x26;   // the destination's actions were stopped
constexpr std::uint32_t kResultNoAnswer = 2;
constexpr std::uint32_t kSchemeIso8Bit = 1;        // an ISO 8-bit text is shown as ISO 8859-1
constexpr std::size_t kResponseClearedWords = 52;

// Phone type words of a number type: PSTN 1, PABX 3, LINE 2, DISP 4.
constexpr std::uint32_t kPhoneTypeOfNumber[4] = {1, 3, 2, 4};
constexpr char kDigitChars[] = "0123456789*#+???";

// Present, type and the phone number of the destination (a message to a
// gateway carries the dialled number).
void FillPhoneFields(SdsStoreEntry& e, bool status) {
  e.present = 1;
  e.type = status ? 0 : 4;
  e.phone_type = 0;
  std::fill(std::begin(e.phone_chars), std::end(e.phone_chars), 0u);
  const DmrAddress dest = SdsGet<DmrAddress>(e, l3msg::kShortDataDestination);
  if (dest.number == 0) return;
  e.phone_type = kPhoneTypeOfNumber[NumberType(dest) >> 6];
  const unsigned n = std::min<unsigned>(DigitCount(dest), kPhoneCallDigits);
  for (unsigned k = 0; k < n; ++k) e.phone_chars[k] = static_cast<std::uint8_t>(kDigitChars[Digit(dest, k)]);
}

// ASCII text into the entry's characters.
bool SetText(SdsStoreEntry& e, const char* text) {
  std::uint32_t n = 0;
  const bool ok = Raw_Convert_Bytes2Text(kSchemeIso8Bit, static_cast<std::uint32_t>(std::strlen(text)),
                                         reinterpret_cast<const std::uint8_t*>(text), e.text, n);
  e.text_length = n;
  return ok;
}

// A location report as "Lat: %f, Long: %f, Correction: %u": the position in
// degrees as the location decoder gives it (latitude a 24-bit, longitude a
// 25-bit two's complement fraction of 180 and 360 degrees) and the position
// error field.
bool DecodeLocation(SdsStoreEntry& e, const LipContent& lip) {
  if (lip.kind != LipKind_ShortReport && lip.kind != LipKind_LongReport) return false;
  const LipReport& r = lip.report;
  if (r.has_position == 0) return false;
  char text[kSdsLocationText + 1];
  std::snprintf(text, sizeof text, "Lat: %f, Long: %f, Correction: %u", r.latitude_deg, r.longitude_deg,
                static_cast<unsigned>(r.shape_fields.position_error));
  e.sds_kind = SdsKind_Location;
  e.number = 0;
  e.coding_scheme = kTextScheme7Bit;
  return SetText(e, text);
}

// The UDT of a data payload, never read beyond the payload bytes an entry holds.
bool DecodeUdt(SdsStoreEntry& e) {
  const auto bits = SdsGet<std::uint16_t>(e, l3msg::kShortDataBits);
  if (bits > kUdtMaxBits) return false;
  CDmrPduCodec codec;
  const auto pdu = std::make_unique<DecodedPdu>();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(SdsField(e, l3msg::kShortDataBytes));
  if (!codec.AnalyseUdt(*pdu, bytes, bits, false)) return false;
  const UdtText& text = pdu->udt.text;
  std::uint32_t n = 0;
  switch (pdu->ContentKind) {
    case PduContent_UdtIso7:
      if (!Raw_Convert_Bytes2Text(kTextScheme7Bit, text.count, text.narrow, e.text, n)) return false;
      e.text_length = n;
      e.sds_kind = SdsKind_Text7Bit;
      return true;
    case PduContent_UdtIso8:
      if (!Raw_Convert_Bytes2Text(kSchemeIso8Bit, text.count, text.narrow, e.text, n)) return false;
      e.text_length = n;
      e.sds_kind = SdsKind_Text8Bit;
      return true;
    case PduContent_UdtUnicode:
      e.text_length = std::min<std::uint32_t>(text.count, kSdsTextWords);
      std::copy_n(text.wide, e.text_length, e.text);
      e.sds_kind = SdsKind_Text16Bit;
      return true;
    case PduContent_UdtLip:
      return DecodeLocation(e, pdu->udt.lip);
    default:
      return false;
  }
}

}  // namespace

// ---- Store operations ----

void CBowline_ApiSimple::Raw_SdsMessages_Init() {
  SdsStore& s = d_->sds;
  TimerList list = Timers();
  for (SdsStoreEntry& e : s.entries) {
    for (SoftTimer& t : e.timers) list.Stop(t);
  }
  std::memset(static_cast<void*>(s.entries), 0, sizeof s.entries);
  Links().Chain(s.entries, kSdsStoreEntries, kSdsFreshMarker, s.free_head);
  s.first = Offset(s.entries);
  s.used_head = 0;
  s.count = kSdsStoreEntries;
}

SdsStoreEntry* CBowline_ApiSimple::Raw_SdsMessages_Add(const SdsStoreEntry& image) {
  SdsStore& s = d_->sds;
  if (s.free_head == 0) {
    Trace("### Raw_SdsMessages_Add(): DB corrupt!");
    CheckFailed();
    ScheduleInternalReset();
    return nullptr;
  }
  SdsStoreEntry* e = SdsEntryAt(s.free_head);
  if (e == nullptr) {
    CheckFailed();
    ScheduleInternalReset();
    return nullptr;
  }
  Links().Remove(e, s.free_head);
  const std::uint32_t index = e->index;
  std::memcpy(static_cast<void*>(e), &image, sizeof *e);
  e->marker = kApiRecordMarker;
  e->index = index;
  e->prev = e->next = 0;
  std::memset(static_cast<void*>(e->timers), 0, sizeof e->timers);  // an image's timers never run
  Links().PushFront(e, s.used_head);
  return e;
}

SdsStoreEntry* CBowline_ApiSimple::Raw_SdsMessages_Get(std::uint32_t handle) {
  SdsStore& s = d_->sds;
  if (handle == 0) return nullptr;
  std::uint32_t at = s.used_head;
  for (std::uint32_t n = 0; n < kSdsStoreEntries; ++n) {
    SdsStoreEntry* e = SdsEntryAt(at);
    if (e == nullptr) return nullptr;  // the end of the list: a miss
    if (e->message[1] == handle) {
      Links().Remove(e, s.used_head);
      Links().PushFront(e, s.used_head);
      return e;
    }
    at = e->next;
  }
  // Eight entries are all the store has: a list that goes on is corrupt.
  if (at != 0) {
    Trace("### Raw_SdsMessages_Get( ): DB corrupt!");
    Trace("CBowline_ApiSimple::Raw_SdsMessages_Get");
    CheckFailed();
    ScheduleInternalReset();
  }
  return nullptr;
}

void CBowline_ApiSimple::Raw_SdsMessages_Remove(SdsStoreEntry& e) {
  TimerList list = Timers();
  for (SoftTimer& t : e.timers) list.Stop(t);
  SdsStore& s = d_->sds;
  Links().Remove(&e, s.used_head);
  const std::uint32_t index = e.index;
  std::memset(static_cast<void*>(&e), 0, sizeof e);
  e.marker = kApiRecordMarker;
  e.index = index;
  Links().PushFront(&e, s.free_head);
}

SdsStoreEntry* CBowline_ApiSimple::SdsEntryAt(std::uint32_t offset) {
  const std::uint32_t first = Offset(d_->sds.entries);
  if (offset < first) return nullptr;
  const std::uint32_t rel = offset - first;
  if (rel % sizeof(SdsStoreEntry) != 0 || rel / sizeof(SdsStoreEntry) >= kSdsStoreEntries) return nullptr;
  return &d_->sds.entries[rel / sizeof(SdsStoreEntry)];
}

// ---- Decoding ----

bool CBowline_ApiSimple::Raw_SdsMessages_Decode(SdsStoreEntry& e) {
  e.sds_kind = SdsKind_Undecoded;
  e.text_length = 0;
  switch (SdsGet<std::uint16_t>(e, l3msg::kShortDataKind)) {
    case SdsPayloadKind_Status: {
      FillPhoneFields(e, true);
      e.number = SdsGet<std::uint16_t>(e, l3msg::kShortDataBytes) >> 1;  // the status value x 2
      e.coding_scheme = kTextScheme16Bit;
      char text[kSdsStatusText + 1];
      std::snprintf(text, sizeof text, "Status: %u", static_cast<unsigned>(e.number));
      SetText(e, text);
      e.sds_kind = SdsKind_Status;
      return true;
    }
    case SdsPayloadKind_Data:
      FillPhoneFields(e, false);
      e.number = 0;
      e.coding_scheme = kTextScheme16Bit;
      return DecodeUdt(e);
    default:  // still shown to the front end, with the refusal's reason
      FillPhoneFields(e, false);
      return false;
  }
}

// ---- The delivery timer ----

void CBowline_ApiSimple::HandleSdsTimer(std::uint32_t context, std::uint32_t id) {
  Raw_Handle_Timer_Sds(SdsEntryAt(context), id);
}

void CBowline_ApiSimple::Raw_Handle_Timer_Sds(SdsStoreEntry* e, std::uint32_t id) {
  if (e == nullptr || e->marker != kApiRecordMarker || e->delivery_kind == 0) return;
  Trace("Raw_Handle_Timer_Sds(): handle 0x%08X, id %u", e->message[1], id);
  if (id == Timer_Api_SDS_StatusWaitingForMobile || id == Timer_Api_SDS_StatusWaitingForApi) {
    SendResponse(e->message[1], kResponseRefused, kReasonNoAnswer);
    Trace("Response 0x%08X: result %d, reason %u", e->message[1], kResponseRefused, kReasonNoAnswer);
    // The front end's own message: its request ends with "no answer"
    // rather than without any result.
    if (Raw_Address_Match(SdsGet<DmrAddress>(*e, l3msg::kShortDataSender), d_->dispatcher)) {
      ReportSdsResult(e->front_handle, kResultNoAnswer);
    }
  } else {
    Trace("### Raw_Handle_Timer_Sds(): id %u", id);
    CheckFailed();
  }
  Raw_SdsMessages_Remove(*e);  // its ring entry stays
  Trace("~#-Raw_Handle_Timer_Sds(): End");
}

// ---- The status record ----

void CBowline_ApiSimple::ShowStoredData(const SdsStoreEntry& e) {
  std::uint32_t* w = d_->status.w;
  w[ulSdsIndication_Present] = e.present;
  w[ulSds_Type] = e.type;
  w[ulSds_PhoneType] = e.phone_type;
  if (e.phone_type != 0 && w[ulVoiceCall_Present] == 0) {
    std::copy(std::begin(e.phone_chars), std::end(e.phone_chars), w + ulVoiceCall_PhoneCallNumber);
  }
  w[ulSds_Number] = e.number;
  w[ulSds_DestinationKind] = e.destination_class;
  w[ulSds_DestinationSsi] = e.destination_id;
  w[ulSds_ReasonCode] = e.reason;
  w[ulSds_TextCodingScheme] = e.coding_scheme;
  w[ulSds_TextLength] = e.text_length;
  std::copy(std::begin(e.text), std::end(e.text), w + ulSds_Text);
}

void CBowline_ApiSimple::ShowNextStoredData() {
  std::uint32_t at = d_->sds.used_head;
  for (std::size_t n = 0; n < kSdsStoreEntries; ++n) {
    SdsStoreEntry* e = SdsEntryAt(at);
    if (e == nullptr) return;
    if (Raw_Address_Match(SdsGet<DmrAddress>(*e, l3msg::kShortDataDestination), d_->dispatcher)) {
      ShowStoredData(*e);
      Raw_SdsMessages_Remove(*e);
      return;
    }
    at = e->next;
  }
}

void CBowline_ApiSimple::DropStoredDataOf(const ApiMobileRecord& mobile) {
  std::uint32_t at = d_->sds.used_head;
  for (std::size_t n = 0; n < kSdsStoreEntries; ++n) {
    SdsStoreEntry* e = SdsEntryAt(at);
    if (e == nullptr) return;
    at = e->next;
    if (e->delivery_kind == kSdsDeliveryNone ||
        !Raw_Address_Match(SdsGet<DmrAddress>(*e, l3msg::kShortDataDestination), mobile.data.address)) {
      continue;
    }
    if (e->message[1] != 0) SendResponse(e->message[1], kResponseRefused, kReasonMobileGone);
    Raw_SdsMessages_Remove(*e);
  }
}

// ---- Answers ----

bool CBowline_ApiSimple::SendResponse(std::uint32_t handle, std::int32_t result, std::uint8_t reason) {
  std::fill(d_->outgoing.w, d_->outgoing.w + kResponseClearedWords, 0u);
  L3Response r{};
  r.type = BowlineL3MsgType_Response;
  r.handle = handle;
  r.result = result;
  r.reason = reason;
  L3MsgFrom(d_->outgoing, r);
  return port_.AddToMsgQueue_L3(d_->outgoing);
}

void CBowline_ApiSimple::ReportSdsResult(std::uint32_t front_handle, std::uint32_t result) {
  Status(ulResult_Present) = ResultKind_SdsSend;
  Status(ulResult_Handle) = front_handle;
  Status(ulResult) = result;
}

}  // namespace bowline
