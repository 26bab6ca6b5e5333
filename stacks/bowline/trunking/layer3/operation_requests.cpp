// The application layer's requests that start an operation on a mobile's
// record: short data and status messages, paging and command registration,
// a private call to a mobile, its set-up on a traffic slot, and dynamic
// group assignment. Every length taken from a request is checked against the
// area it is copied into before anything is copied.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

namespace {

// Values of the request's kind byte: 1 loads an SDM operation and 5 a status transport. Any other
// kind is traced, reported as an error location and then refused with a -1 confirm.
constexpr std::uint8_t kShortDataKindData = 1, kShortDataKindStatus = 5;
// Values of the paging kind byte: 0 loads a paging operation and 1 a mass-registration operation.
// The handler refuses any other value.
constexpr std::uint8_t kPagingPage = 0, kPagingCommandRegistration = 1;
// Reason code of the NACK sent to each mobile whose call set-up operation was ended when the voice
// slot set-up reports failure.
constexpr std::uint8_t kReasonNoSlot = 0x27;
// ACK source of a DGNA operation, used unless flag 0x80 of the request asks for the first party's
// id instead.
constexpr std::uint32_t kGatewayDgna = 0xFFFED6;

// Short data goes to the mobile in one UDT: its 80-bit header and four blocks.
// It is also what the request holds before the record that follows the data.
constexpr std::uint32_t kShortDataMaxBits = kUdtMaxBits;
// Checks at compile time that the largest accepted payload, read from the request's short-data
// bytes, ends before the record that follows it in the same request. A maximal copy therefore
// never reads that record's bytes as payload.
static_assert(l3msg::kShortDataBytes + kShortDataMaxBits / 8 <= l3msg::kShortDataRecord);
// The same payload, written at svc::kSdmRMsgByte of the operation's service bytes, stays inside
// kServiceBytes.
static_assert(svc::kSdmRMsgByte + kShortDataMaxBits / 8 <= kServiceBytes);
// A private call's supplementary data: service bytes 62 on.
constexpr std::size_t kSuppliServiceByte = 62;
// Bits left in the service area from byte 62 to its end. Supplementary data longer than this is
// refused before anything is copied.
constexpr std::uint32_t kSuppliMaxBits = (kServiceBytes - kSuppliServiceByte) * 8;  // 784
// DGNA data: the request holds them up to its instance data.
constexpr std::uint32_t kDgnaMaxBits = (l3msg::kDgnaMobile - l3msg::kDgnaBytes) * 8;  // 496
// The DGNA payload, written at svc::kDgnaMsgByte, fits the service area for every accepted bit
// count.
static_assert(svc::kDgnaMsgByte + kDgnaMaxBits / 8 <= kServiceBytes);

// Service bytes of the kinds the application sends to a mobile.
constexpr std::size_t kRNumberOrStatusByte = 2, kRStatusNumberByte = 3, kRStatusDigitsByte = 4;
constexpr std::size_t kRSdmNumberByte = 2, kRSdmDigitsByte = 3;
// The assignment byte and the four-byte group id of a DGNA operation follow the step byte and the
// UDT flag byte in the service bytes.
constexpr std::size_t kDgnaAssignByte = 2, kDgnaGroupByte = 4;

// P2P call to a mobile: service words.
constexpr std::size_t kP2PRRequestHandle = 2, kP2PRCalling = 3, kP2PRServiceBits = 6, kP2PRSuppliBits = 8;
// Option bit set on a private call when the calling gateway's digits are stored with the
// operation.
constexpr std::uint32_t kSvcOptionDigits = 0x10;
// Required-service bits, stored as one 64-bit value at kP2PRServiceBits. ALS applies when call
// flag bit 1 is set; otherwise the individual service applies, in its D form when call flag bit 0
// is set.
constexpr std::uint32_t kServiceAls = 0x20000000u, kServiceIndiv = 0x200, kServiceIndivD = 0x400;

// The required-service bit of a dial gateway as the caller.
std::uint32_t GatewayServiceBit(std::uint32_t id) {
  // Each known gateway id maps to one bit. Zero means the caller is not a dial gateway, so no
  // digits are needed.
  switch (id) {
    case kGatewayPstn: return 0x8000;
    case kGatewayPabx: return 0x10000;
    case kGatewayLine: return 0x20000;
    case kGatewayDispatcher: return 0x40000;
    case kGatewayPstnD: return 0x100000;
    case kGatewayPabxD: return 0x200000;
    case kGatewayLineD: return 0x400000;
    case kGatewayDispatcherD: return 0x800000;
    default: return 0;
  }
}

// Reads a T at any byte offset of the message words through memcpy, so the field needs no
// alignment.
template <class T>
T Field(const BowlineL3Msg& m, std::size_t offset) {
  T t;
  std::memcpy(&t, reinterpret_cast<const std::uint8_t*>(m.w) + offset, sizeof t);
  return t;
}
// Pointer into the message at a byte offset. Callers limit how many bytes they take from it.
const std::uint8_t* Bytes(const BowlineL3Msg& m, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(m.w) + offset;
}

// The number byte of a party with its digit count never beyond 44.
std::uint8_t LimitedNumber(const DmrAddress& a) {
  // Packs the number type and the digit count into a single byte.
  return static_cast<std::uint8_t>(NumberType(a) | DigitCount(a));
}
// Digits are packed two to a byte, so an odd count rounds up: 5 digits take 3 bytes.
std::size_t DigitBytes(const DmrAddress& a) { return (DigitCount(a) + 1) / 2; }

}  // namespace

// A mobile record's control slot must be one of the site's.
static void FixSlot(L3MobileRecord& mobile, std::uint8_t timeslots) {
  // A slot outside the site falls back to 0; slot 2 on a two-slot site becomes slot 0.
  if (mobile.slot >= timeslots) mobile.slot = 0;
}

// ---- Short data and status messages ----

void CBowline_L3::Raw_Handle_Req_ShortData(const BowlineL3Msg& msg) {
  const std::uint16_t own = OwnNetwork();
  const std::uint32_t handle = msg.w[1];
  const DmrAddress destination = Field<DmrAddress>(msg, l3msg::kShortDataDestination);
  const DmrAddress sender = Field<DmrAddress>(msg, l3msg::kShortDataSender);
  const std::uint8_t kind = *Bytes(msg, l3msg::kShortDataKind);
  const std::uint16_t flags = Field<std::uint16_t>(msg, l3msg::kShortDataFlags);
  const std::uint16_t bits = Field<std::uint16_t>(msg, l3msg::kShortDataBits);
  Trace("~#rCBowline_L3::Raw_Handle_Req_ShortData( ): handle 0x%08X", handle);
  Trace("Destination %s, sender %s", AddressText(destination, own).c_str(), PartyText(sender, own).c_str());
  Trace("Kind %u, flags 0x%04X, word 0x%08X, bits %u", kind, flags, Field<std::uint32_t>(msg, 204), bits);

  // In both branches the destination must match the address of the record carried in the request.
  // A group destination takes a group entry and gets a mobile record that stands for the
  // talkgroup. An individual destination has its mobile record updated from the request's instance
  // data.
  const bool group = IsGroupKind(destination.kind);
  L3MobileRecord* mobile = nullptr;
  if (group) {
    const GroupEntry entry = Field<GroupEntry>(msg, l3msg::kShortDataRecord);
    // An existing group record takes the request's entry in place of its own; otherwise the entry
    // is added as a new record.
    if (Raw_Match_Call(destination, entry.address, own, true)) {
      L3GroupRecord* g = Raw_Group_Search(entry, inst_->group_table);
      if (g != nullptr) {
        g->group = entry;
      } else {
        g = Raw_Group_Add(entry, inst_->group_table);
      }
      // The record that stands for the talkgroup as a receiver of data.
      if (g != nullptr) mobile = Raw_Mobile_Get(destination, true);
      if (mobile != nullptr) {
        // The talkgroup's record gets a registered group status, and its supported services are
        // set equal to its originate services once the short-data bits have been added.
        mobile->reg_state = 2;
        mobile->data.ulMobileStatus = MobileStatus_Type_Group | MobileStatus_Type_MsRegistered;
        mobile->data.originate.high |= 0x1FF000;  // every short-data service
        mobile->data.supported = mobile->data.originate;
      }
    }
  } else {
    const MobileInstanceData data = Field<MobileInstanceData>(msg, l3msg::kShortDataRecord);
    if (Raw_Match_Call(destination, data.address, own, true)) mobile = Raw_Mobile_Update(data, nullptr);
  }
  // Reached when the destination did not match the request's record or no record was obtained. The
  // request gets a -1 confirm and no operation is touched.
  if (mobile == nullptr) {
    Trace("No record for destination %u", destination.id);
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    Trace("~#-Raw_Handle_Req_ShortData(): End");
    return;
  }

  std::uint8_t new_kind = MobileOperation_SdmR;
  if (kind == kShortDataKindStatus) {
    new_kind = MobileOperation_StatusTransportR;
  } else if (kind != kShortDataKindData) {
    Trace("Short data kind %u unknown", kind);
    Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_Req_ShortData");
  }
  // Any operation running on the record is ended, with the new kind passed, before the new one is
  // loaded.
  Raw_MobileOperation_End(*mobile, new_kind);
  FixSlot(*mobile, inst_->timeslots);

  // E and A of the request's flags, IG of the destination.
  const std::uint8_t udt_flags =
      static_cast<std::uint8_t>(((flags >> 1) & 1) | (((flags >> 3) & 1) << 1) | (group ? 4 : 0));
  const std::uint32_t source = Raw_Convert_Address2VoiceSsi(sender, false);
  if (kind == kShortDataKindStatus) {
    stMobileOperation& op = Raw_MobileOperation_Load(*mobile, MobileOperation_StatusTransportR);
    op.ulAckSource = source;
    op.ulApiHandle = handle;
    std::uint8_t* b = ServiceBytes(op);
    b[svc::kRSdsStepByte] = 0;
    b[svc::kRUdtFlagsByte] = udt_flags;
    // The status is the first data byte shifted right by one, so byte 0x0B gives status 5.
    b[kRNumberOrStatusByte] = static_cast<std::uint8_t>(*Bytes(msg, l3msg::kShortDataBytes) >> 1);
    b[kRStatusNumberByte] = LimitedNumber(sender);
    std::memcpy(b + kRStatusDigitsByte, sender.digits, DigitBytes(sender));
    Trace("Status %u, UDT flags 0x%02X, number 0x%02X", b[kRNumberOrStatusByte], udt_flags, b[kRStatusNumberByte]);
    RunOperation(*mobile, SequenceReason_Start);
  } else if (kind == kShortDataKindData && bits <= kShortDataMaxBits) {
    stMobileOperation& op = Raw_MobileOperation_Load(*mobile, MobileOperation_SdmR);
    op.ulAckSource = source;
    op.ulApiHandle = handle;
    std::uint8_t* b = ServiceBytes(op);
    b[svc::kRSdsStepByte] = 0;
    b[svc::kRUdtFlagsByte] = udt_flags;
    b[kRSdmNumberByte] = LimitedNumber(sender);
    std::memcpy(b + kRSdmDigitsByte, sender.digits, DigitBytes(sender));
    std::memcpy(b + svc::kSdmRMsgBitsByte, &bits, sizeof bits);
    // The copy rounds bits up to whole bytes, so 81 bits copy 11 bytes. The static_asserts bound
    // this copy at both ends.
    std::memcpy(b + svc::kSdmRMsgByte, Bytes(msg, l3msg::kShortDataBytes), (bits + 7u) / 8u);
    Trace("UDT flags 0x%02X, number 0x%02X, bits %u", udt_flags, b[kRSdmNumberByte], bits);
    RunOperation(*mobile, SequenceReason_Start);
  } else {
    // Reached for unknown kinds and for data longer than kShortDataMaxBits. Either way, the
    // operation already running on the record has been ended.
    Trace("Short data refused: kind %u, %u bits (at most %u)", kind, bits, kShortDataMaxBits);
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
  }
  Trace("~#-Raw_Handle_Req_ShortData(): End");
}

// ---- Paging and command registration ----

void CBowline_L3::Raw_Handle_Req_Paging_Ms(const BowlineL3Msg& msg) {
  const std::uint32_t handle = msg.w[1];
  const std::uint8_t what = *Bytes(msg, l3msg::kPagingKind);
  const DmrAddress address = Field<DmrAddress>(msg, l3msg::kPagingMobile);
  Trace("~#rCBowline_L3::Raw_Handle_Req_Paging_Ms( ): handle 0x%08X, kind %u, %s", handle, what,
        AddressText(address, OwnNetwork()).c_str());
  L3MobileRecord* mobile = Raw_Mobile_Get(address, true);
  if (mobile == nullptr) {
    Trace("No record for mobile %u", address.id);
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    return;
  }
  // Any nonzero kind byte selects mass registration. Values other than 0 and 1 are refused only
  // after the current operation has been ended.
  const std::uint8_t kind = what != kPagingPage ? MobileOperation_MassReg : MobileOperation_Paging;
  Raw_MobileOperation_End(*mobile, kind);
  FixSlot(*mobile, inst_->timeslots);
  if (what != kPagingPage && what != kPagingCommandRegistration) {
    Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_Req_Paging_Ms");
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    return;
  }
  stMobileOperation& op = Raw_MobileOperation_Load(*mobile, kind);
  // Only paging sets the ACK source here; a mass registration keeps the value
  // Raw_MobileOperation_Load gave it.
  if (kind == MobileOperation_Paging) op.ulAckSource = kGatewayRegistration;
  op.ucSequenceIndex = 0;
  op.ulAckTarget = mobile->data.address.id;
  op.ulApiHandle = handle;
  RunOperation(*mobile, SequenceReason_Start);
  Trace("~#-Raw_Handle_Req_Paging_Ms(): End");
}

// ---- Private call to a mobile ----

void CBowline_L3::Raw_Handle_Req_P2P_Call(const BowlineL3Msg& msg) {
  const std::uint16_t own = OwnNetwork();
  const std::uint32_t handle = msg.w[1];
  const std::uint8_t options = *Bytes(msg, 8), call_flags = *Bytes(msg, 9);
  const DmrAddress called = Field<DmrAddress>(msg, l3msg::kP2PCalled);
  const DmrAddress calling = Field<DmrAddress>(msg, l3msg::kP2PCalling);
  const std::uint8_t data_follows = *Bytes(msg, l3msg::kP2PDataFollows);
  Trace("~#rCBowline_L3::Raw_Handle_Req_P2P_Call( ): handle 0x%08X, options 0x%02X, flags 0x%02X", handle, options,
        call_flags);
  Trace("Called %s, calling %s, data %u", AddressText(called, own).c_str(), PartyText(calling, own).c_str(),
        data_follows);

  // A record is obtained only when the called party matches the instance data carried in the
  // request.
  const MobileInstanceData data = Field<MobileInstanceData>(msg, l3msg::kP2PData);
  L3MobileRecord* mobile = Raw_Match_Call(called, data.address, own, true) ? Raw_Mobile_Update(data, nullptr) : nullptr;
  if (mobile == nullptr) {
    Trace("No record for mobile %u", data.address.id);
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    Trace("~#-Raw_Handle_Req_P2P_Call(): End");
    return;
  }
  Raw_MobileOperation_End(*mobile, MobileOperation_Call_P2P_R);
  FixSlot(*mobile, inst_->timeslots);
  // The bit count is read only when data_follows is 1; otherwise 0 passes the limit below.
  const std::uint16_t suppli_bits = data_follows == 1 ? Field<std::uint16_t>(msg, l3msg::kP2PDataBits) : 0;
  if (suppli_bits > kSuppliMaxBits) {
    Trace("Supplementary data of %u bits refused (at most %u)", suppli_bits, kSuppliMaxBits);
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    Trace("~#-Raw_Handle_Req_P2P_Call(): End");
    return;
  }

  stMobileOperation& op = Raw_MobileOperation_Load(*mobile, MobileOperation_Call_P2P_R);
  // The start index comes from Raw_MobileOperation_Select, whereas paging and DGNA start at index
  // 0.
  op.ucSequenceIndex = Raw_MobileOperation_Select(*mobile, 1);
  op.ulAckTarget = called.id;
  // Call flag bit 0 is passed to the conversion, and the same bit chooses the D form of the
  // individual service below.
  op.ulAckSource = Raw_Convert_Address2VoiceSsi(calling, (call_flags & 1) != 0);
  op.ulApiHandle = handle;
  std::uint32_t* s = op.aulService;
  s[svc::kOptions] = options;
  s[svc::kP2PRCallFlags] = call_flags;
  s[kP2PRRequestHandle] = handle;
  // The converted source is also what GatewayServiceBit tests below.
  s[kP2PRCalling] = op.ulAckSource;
  s[svc::kP2PRCallStep] = 0;
  s[svc::kP2PRDigitCount] = 0;
  s[kP2PRSuppliBits] = 0;
  if (data_follows == 1) {
    Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_Req_P2P_Call");
    s[kP2PRSuppliBits] = suppli_bits;
    std::memcpy(ServiceBytes(op) + kSuppliServiceByte, Bytes(msg, l3msg::kP2PDataBytes), (suppli_bits + 7u) / 8u);
  }

  // Example: a caller that converts to kGatewayPabx, with call flag bit 1 set, needs 0x10000 |
  // 0x20000000.
  const std::uint32_t gateway_bit = GatewayServiceBit(s[kP2PRCalling]);
  std::uint64_t required = 0;
  if (gateway_bit != 0) {
    required = gateway_bit | ((call_flags & 2) != 0 ? kServiceAls : 0);
    const unsigned digits = DigitCount(calling);
    // A gateway caller without digits is refused after its operation was loaded, so the operation
    // is ended with MobileOperation_Count.
    if (digits == 0) {
      Trace("Gateway call without digits");
      Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
      Raw_MobileOperation_End(*mobile, MobileOperation_Count);
      Trace("~#-Raw_Handle_Req_P2P_Call(): End");
      return;
    }
    s[svc::kP2PRDigitCount] = digits;
    // Packed digits are copied into the words that start at kP2PRDigitsWord; 7 digits copy 4
    // bytes.
    std::memcpy(&s[svc::kP2PRDigitsWord], calling.digits, (digits + 1) / 2);
    s[svc::kOptions] |= kSvcOptionDigits;
  } else if ((call_flags & 2) != 0) {
    required = kServiceAls;
    // For an ALS call, the stored call flags keep only bit 1.
    s[svc::kP2PRCallFlags] = 2;
  } else {
    required = (call_flags & 1) != 0 ? kServiceIndivD : kServiceIndiv;
  }
  // The 64-bit value fills two consecutive service words.
  std::memcpy(&s[kP2PRServiceBits], &required, sizeof required);
  RunOperation(*mobile, SequenceReason_Start);
  Trace("~#-Raw_Handle_Req_P2P_Call(): End");
}

void CBowline_L3::Raw_Handle_Setup_P2P_Call(const BowlineL3Msg& msg) {
  const std::uint16_t own = OwnNetwork();
  const std::uint32_t handle = msg.w[1];
  const DmrAddress called = Field<DmrAddress>(msg, l3msg::kP2PCalled);
  const DmrAddress calling = Field<DmrAddress>(msg, l3msg::kP2PCalling);
  Trace("~#rCBowline_L3::Raw_Handle_Setup_P2P_Call( ): handle 0x%08X, options 0x%02X, flags 0x%02X", handle,
        *Bytes(msg, 8), *Bytes(msg, 9));
  Trace("Called %s, calling %s", PartyText(called, own).c_str(), PartyText(calling, own).c_str());
  Trace("Flags %u, source %u, word 0x%08X", *Bytes(msg, l3msg::kSetupP2PFlags), *Bytes(msg, l3msg::kSetupP2PSource),
        Field<std::uint32_t>(msg, 744));

  const MobileInstanceData data = Field<MobileInstanceData>(msg, l3msg::kP2PData);
  L3MobileRecord* a = nullptr;
  L3MobileRecord* b = nullptr;
  // The instance data belongs to either the called or the calling party. That party's record is
  // updated from it, and the other party is only looked up. Record a is the called party and b the
  // calling party.
  if (Raw_Match_Call(called, data.address, own, true)) {
    a = Raw_Mobile_Update(data, nullptr);
    b = Raw_Mobile_Get(calling, false);
  } else if (Raw_Match_Call(calling, data.address, own, true)) {
    a = Raw_Mobile_Get(called, false);
    b = Raw_Mobile_Update(data, nullptr);
  } else {
    Trace("No party of the call is mobile %u", data.address.id);
    Raw_ErrorLocation(__LINE__, "CBowline_L3::Raw_Handle_Setup_P2P_Call");
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    return;
  }
  // The set-up goes on if at least one party has a record.
  if (a == nullptr && b == nullptr) {
    Trace("No target MS for P2P call present...");
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    return;
  }
  // The call set-up operations end here: the call goes to a traffic slot.
  L3MobileRecord* ended[2] = {nullptr, nullptr};
  // Only the called party's receive operation and the calling party's send operation are ended.
  // Other operations on these records keep running and get no NACK.
  if (a != nullptr && a->operation.eOperation == MobileOperation_Call_P2P_R) {
    Raw_MobileOperation_End(*a, MobileOperation_Count);
    ended[0] = a;
  }
  if (b != nullptr && b->operation.eOperation == MobileOperation_Call_P2P_S) {
    Raw_MobileOperation_End(*b, MobileOperation_Count);
    ended[1] = b;
  }
  // A nonzero result sends a NACK with kReasonNoSlot to each mobile ended above, through the NACK
  // operation started in Raw_Handle_UDT_Start_NAck.
  if (Raw_Slot_State_Voice_Init(msg)) {
    // No traffic slot free (the request is confirmed -3): the mobiles are refused.
    for (L3MobileRecord* m : ended) {
      if (m == nullptr) continue;
      Raw_Handle_UDT_Start_NAck(*m, kGatewayDefault, kReasonNoSlot, 0);
    }
  }
  Trace("~#-Raw_Handle_Setup_P2P_Call(): End");
}

// ---- Dynamic group assignment ----

void CBowline_L3::Raw_Handle_Req_DGNA(const BowlineL3Msg& msg) {
  const std::uint16_t own = OwnNetwork();
  const std::uint32_t handle = msg.w[1];
  const std::uint8_t assign = *Bytes(msg, l3msg::kDgnaAssign), flags = *Bytes(msg, l3msg::kDgnaFlags);
  const DmrAddress first = Field<DmrAddress>(msg, l3msg::kDgnaFirst);
  const DmrAddress second = Field<DmrAddress>(msg, l3msg::kDgnaSecond);
  const GroupEntry entry = Field<GroupEntry>(msg, l3msg::kDgnaGroup);
  const std::uint16_t bits = Field<std::uint16_t>(msg, l3msg::kDgnaBits);
  Trace("~#rCBowline_L3::Raw_Handle_Req_DGNA( ): handle 0x%08X, assign %u, flags 0x%02X, word 0x%08X", handle,
        assign, flags, Field<std::uint32_t>(msg, 312));
  Trace("First %s, second %s, group %s", AddressText(first, own).c_str(), AddressText(second, own).c_str(),
        AddressText(entry.address, own).c_str());

  // The mobile comes from the request's instance data, and the group is found or else added. If
  // either is missing, the request gets a -1 confirm.
  L3MobileRecord* mobile = Raw_Mobile_Update(Field<MobileInstanceData>(msg, l3msg::kDgnaMobile), nullptr);
  L3GroupRecord* group = Raw_Group_Search(entry, inst_->group_table);
  if (group == nullptr) group = Raw_Group_Add(entry, inst_->group_table);
  if (mobile == nullptr || group == nullptr) {
    Trace("No record for mobile %u or its group", second.id);
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    return;
  }
  Raw_MobileOperation_End(*mobile, MobileOperation_Dgna);
  FixSlot(*mobile, inst_->timeslots);
  // The bit count is checked only after End, so a refused request still leaves the previous
  // operation ended.
  if (bits > kDgnaMaxBits) {
    Trace("DGNA data of %u bits refused (at most %u)", bits, kDgnaMaxBits);
    Raw_SendApi_Confirm(handle, -1, 0, nullptr, nullptr);
    return;
  }
  stMobileOperation& op = Raw_MobileOperation_Load(*mobile, MobileOperation_Dgna);
  op.ucSequenceIndex = 0;
  op.ulAckTarget = mobile->data.address.id;
  // With flag 0x80 set, the first party's id becomes the source; otherwise kGatewayDgna is used.
  op.ulAckSource = (flags & 0x80) != 0 ? first.id : kGatewayDgna;
  op.ulApiHandle = handle;
  std::uint8_t* b = ServiceBytes(op);
  b[svc::kRSdsStepByte] = 0;
  b[svc::kRUdtFlagsByte] = 2;  // the mobile shall answer
  b[kDgnaAssignByte] = assign;
  // The group id is read straight from the id field of the request's group entry and is stored as
  // four bytes at kDgnaGroupByte.
  const std::uint32_t group_id = Field<std::uint32_t>(msg, l3msg::kDgnaGroup + offsetof(DmrAddress, id));
  std::memcpy(b + kDgnaGroupByte, &group_id, sizeof group_id);
  std::memcpy(b + svc::kDgnaMsgBitsByte, &bits, sizeof bits);
  std::memcpy(b + svc::kDgnaMsgByte, Bytes(msg, l3msg::kDgnaBytes), (bits + 7u) / 8u);
  Trace("UDT flags 0x%02X, assign %u, group %u, bits %u", b[svc::kRUdtFlagsByte], assign, group_id, bits);
  RunOperation(*mobile, SequenceReason_Start);
  Trace("~#-Raw_Handle_Req_DGNA(): End");
}

// ---- The NACK operation of a refused UDT or call ----

void CBowline_L3::Raw_Handle_UDT_Start_NAck(L3MobileRecord& mobile, std::uint32_t source, std::uint8_t reason,
                                             std::uint32_t service) {
  // The NACK is loaded over whatever operation the record holds. The target keeps only the low 24
  // bits of the id, so 0x01123456 becomes 0x123456. Service word 0 is cleared and word 1 carries
  // the caller's service value.
  stMobileOperation& op = Raw_MobileOperation_Load(mobile, MobileOperation_NAck);
  op.ucSequenceIndex = Raw_MobileOperation_Select(mobile, 1);
  op.ulAckTarget = mobile.data.address.id & 0xFFFFFFu;
  op.ulAckSource = source;
  op.ucSendReason = reason;
  op.aulService[0] = 0;
  op.aulService[1] = service;
  RunOperation(mobile, SequenceReason_Start);
}

}  // namespace bowline
