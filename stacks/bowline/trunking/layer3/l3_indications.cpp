// Indications from layer 3 to the application layer, built from a mobile
// record and its operation: the instance request, the talkgroup and private
// call requests of a mobile, the cancel of an exchange and received short
// data or status.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "stacks/bowline/trunking/layer3/l3_instance.h"
#include "stacks/bowline/trunking/layer3/mobile_operation.h"

namespace bowline {

namespace {

// Builds the layer-3 indications that tell the application about a mobile's request, from the
// mobile record's operation service words and address. Each builder clears and refills the
// instance's shared api_message, then hands it to QueueIndication, which returns the handle or 0.
// The instance, group call, private call and short data builders draw a fresh handle from the
// port. The cancel reuses the handle stored with the operation. Called parties are assembled by
// OwnParty, which keeps dial digits only for gateway ids that a per-indication predicate accepts.
// The constants give the number of leading bytes each indication clears.
constexpr std::size_t kIndInstanceCleared = 112, kIndShortDataCleared = 268, kIndGroupCallCleared = 464,
                      kIndP2PCallCleared = 376, kIndCancelCleared = 20;
// Only these first eight bytes of a DmrAddress are copied where a bare address is wanted, so its
// number byte and digits stay as cleared.
constexpr std::size_t kAddressHead = 8;  // kind, spare, network, id

// BowlineService1_ sets of a registration's instance request.
constexpr std::uint32_t kServiceReg = 0x01, kServiceDeReg = 0x02, kServiceGroupA = 0x08, kServiceIpA = 0x10,
                        kServicePowerSave = 0x20;
// A group call whose low service word equals exactly one of these, with a zero high word, is an
// all-call.
constexpr std::uint32_t kServiceAllMsL = 0x1000, kServiceAllMsZ = 0x2000, kServiceAllMs = 0x4000;

// The four gateways whose digits the short-data indication knows.
constexpr std::array<std::uint32_t, 4> kShortDataGateways{kGatewayPstn, kGatewayPabx, kGatewayLine,
                                                          kGatewayDispatcher};

// Copies the value's raw bytes to the given byte offset of the message through memcpy, so a field
// needs no alignment.
template <class T>
void Put(BowlineL3Msg& m, std::size_t offset, const T& value) {
  std::memcpy(reinterpret_cast<std::uint8_t*>(m.w) + offset, &value, sizeof value);
}

// A party of the site's own network with the digits of an operation (one
// digit per byte, `count` already limited to 44); false when the id is no
// gateway of `gateway_ok`.
template <class GatewayOk>
bool OwnParty(DmrAddress& a, std::uint8_t kind, std::uint16_t network, std::uint32_t id, unsigned count,
              const std::uint8_t* digits, GatewayOk gateway_ok) {
  // Starts from a zeroed address, so the number byte and every digit are zero unless set below.
  a = DmrAddress{};
  a.kind = kind;
  a.network = network;
  a.id = id;
  // With no digits the id is accepted whatever it is, so gateway_ok only matters when digits were
  // dialled.
  if (count == 0) return true;
  std::uint8_t type = 0;
  // Digits are kept only for an id that gateway_ok accepts and for which GatewayNumberType yields
  // a type; otherwise the caller drops the whole indication.
  if (!gateway_ok(id) || !GatewayNumberType(id, type)) return false;
  // The number byte is the type OR-ed with the digit count; the tests expect 0xC6 for six digits
  // to 0xFFFECB and 44 for 44 digits to 0xFFFEC0.
  a.number = static_cast<std::uint8_t>(type | count);
  // Only the low nibble of each stored digit byte is kept.
  for (unsigned k = 0; k < count; ++k) SetDigit(a, k, digits[k] & 0x0F);
  return true;
}

// Predicate of the two call indications, which accept digits for any dial gateway.
bool AnyDialGateway(std::uint32_t id) { return IsDialGateway(id); }
// Predicate of the short data indication: true only for the four ids in kShortDataGateways, so
// digits to any other gateway drop the message.
bool ShortDataGateway(std::uint32_t id) {
  return std::find(kShortDataGateways.begin(), kShortDataGateways.end(), id) != kShortDataGateways.end();
}

}  // namespace

// Returns the handle held in the second word once the port takes the message; on refusal that word
// is cleared and 0 returned, so a builder's 0 covers refusal as well as its own rejections.
std::uint32_t CBowline_L3::QueueIndication() {
  BowlineL3Msg& m = inst_->api_message;
  if (!port_.AddToMsgQueue_Api(m)) {
    m.w[1] = 0;
    return 0;
  }
  return m.w[1];
}

std::uint32_t CBowline_L3::Raw_Build_Api_Indication_Instance(L3MobileRecord& mobile, bool two_level) {
  const stMobileOperation& op = mobile.operation;
  const std::uint32_t* svc = op.aulService;
  L3IndInstance ind{};
  if (two_level) Trace("Raw_Build_Api_Indication_Instance( bTwoLevelRequest = true )");
  // A two-level request skips the switch, leaving the requested set, group words and IP info zero;
  // only type, handle and address are filled.
  if (!two_level) {
    static constexpr struct {
      std::uint8_t operation;
      const char* text;
    } kNamed[] = {
        {MobileOperation_NAck, "Raw_Build_Api_Indication_Instance( MobileOperation_NAck )"},
        {MobileOperation_Register, "Raw_Build_Api_Indication_Instance( MobileOperation_Register )"},
        {MobileOperation_DeRegister, "Raw_Build_Api_Indication_Instance( MobileOperation_DeRegister )"},
        {MobileOperation_Call_Group, "Raw_Build_Api_Indication_Instance( MobileOperation_Call_Group )"},
        {MobileOperation_Call_P2P_S, "Raw_Build_Api_Indication_Instance( MobileOperation_Call_P2P_S )"},
        {MobileOperation_StatusTransportS, "Raw_Build_Api_Indication_Instance( MobileOperation_StatusTransportS )"},
        {MobileOperation_SdmS, "Raw_Build_Api_Indication_Instance( MobileOperation_SdmS )"},
        {MobileOperation_Dgna, "Raw_Build_Api_Indication_Instance( MobileOperation_Dgna )"},
    };
    // Traces the name of a listed operation; any other falls through to the switch default.
    for (const auto& n : kNamed) {
      if (n.operation == op.eOperation) Trace("%s", n.text);
    }
    switch (op.eOperation) {
      case MobileOperation_NAck:
        // A NACK passes the first two service words on unchanged as the requested set.
        ind.requested = {svc[0], svc[1]};
        break;
      case MobileOperation_Register: {
        // Bits 2 and 3 of the call-blocks word give the request type; e.g. 2 << 2 yields 2, a
        // talkgroup attachment.
        const std::uint32_t request_type = (svc[svc::kCallBlocks] >> 2) & 3;
        // Branches are tried in order: the IP option 0x10 wins over a group request, which wins
        // over options 0x0E or power save. The low word becomes 0x11, 0x09, 0x21 or plain 0x01.
        if ((svc[svc::kOptions] & 0x10) != 0) {  // IP registration
          ind.requested.low = kServiceReg | kServiceIpA;
          ind.ip_count = mobile.data.ip_count;
          // The whole IP array is copied, whatever ip_count says.
          std::memcpy(ind.ip_info, mobile.data.ip_info, sizeof ind.ip_info);
        } else if (request_type == 1 || request_type == 2) {  // talkgroup attachment
          ind.requested.low = kServiceReg | kServiceGroupA;
          // Copies as many group words as the indication holds, starting at kRegGroups.
          std::memcpy(ind.group_words, &svc[svc::kRegGroups], sizeof ind.group_words);
        } else if ((svc[svc::kOptions] & 0x0E) != 0 || mobile.data.power_save != 0) {
          ind.requested.low = kServiceReg | kServicePowerSave;
        } else {
          ind.requested.low = kServiceReg;
        }
        break;
      }
      case MobileOperation_DeRegister:
        ind.requested.low = kServiceDeReg;
        break;
      case MobileOperation_Call_Group:
        // A group call takes the two words at kGroupServiceBits, the same ones
        // Raw_Build_Api_Indication_Group_Call tests for an all-call.
        ind.requested = {svc[svc::kGroupServiceBits], svc[svc::kGroupServiceBits + 1]};
        break;
      case MobileOperation_Call_P2P_S:
      case MobileOperation_StatusTransportS:
      case MobileOperation_SdmS:
      case MobileOperation_Dgna:
        // Private call, status, short data and DGNA share the two words at kServiceBits.
        ind.requested = {svc[svc::kServiceBits], svc[svc::kServiceBits + 1]};
        break;
      default:
        Trace("### Raw_Build_Api_Indication_Instance(): operation %u", op.eOperation);
        // An operation without an instance request is refused: nothing is queued and 0 is
        // returned.
        CheckFailed();  // "CBowline_L3::Raw_Build_Api_Indication_Instance"
        return 0;
    }
  }
  ind.type = BowlineL3MsgType_Ind_Instance;
  ind.handle = port_.Next_Handle();
  // Copies only the address head, leaving number and digits out.
  std::memcpy(ind.address_head, &mobile.data.address, kAddressHead);
  // The indication's size is fixed at kIndInstanceCleared bytes.
  static_assert(sizeof ind == kIndInstanceCleared);
  Trace("Ind_Instance: handle 0x%08X, two level %u, services 0x%08X 0x%08X", ind.handle, two_level ? 1u : 0u,
        ind.requested.low, ind.requested.high);
  // Only nonzero group words are traced.
  for (std::uint32_t g : ind.group_words) {
    if (g != 0) Trace("Group 0x%08X", g);
  }
  if (ind.ip_count != 0) {
    Trace("IP count %u: 0x%08X 0x%08X 0x%08X 0x%08X", ind.ip_count, ind.ip_info[0], ind.ip_info[1], ind.ip_info[2],
          ind.ip_info[3]);
  }
  // L3MsgFrom places the finished indication in the shared api_message, which QueueIndication then
  // sends.
  L3MsgFrom(inst_->api_message, ind);
  return QueueIndication();
}

std::uint32_t CBowline_L3::Raw_Build_Api_Indication_Group_Call(L3MobileRecord& mobile) {
  const stMobileOperation& op = mobile.operation;
  const std::uint32_t* svc = op.aulService;
  BowlineL3Msg& m = inst_->api_message;
  // Clears the first kIndGroupCallCleared bytes so fields not written below are zero.
  std::memset(m.w, 0, kIndGroupCallCleared);
  m.w[0] = BowlineL3MsgType_Ind_Group_Call;
  m.w[1] = port_.Next_Handle();
  // Only the low byte of the options word is passed.
  Put(m, l3msg::kGroupCallOptions, static_cast<std::uint8_t>(svc[svc::kOptions]));

  const std::uint32_t bits = svc[svc::kGroupServiceBits], high = svc[svc::kGroupServiceBits + 1];
  // The low word must equal one all-MS value exactly; 0x4800 contains 0x4000 but stays a talkgroup
  // call.
  const bool all_call = high == 0 && (bits == kServiceAllMsL || bits == kServiceAllMsZ || bits == kServiceAllMs);
  // The digit count is the byte at kGroupDigitCountByte and the digits follow it, one per byte.
  const std::uint8_t* digits = ServiceBytes(op) + svc::kGroupDigitCountByte;
  DmrAddress called;
  // LimitDigitCount caps the count, so 60 stored digits give 44 in the indication.
  if (!OwnParty(called, all_call ? DmrAddressKind_AllCall : DmrAddressKind_Group, OwnNetwork(), svc[svc::kCalled],
                LimitDigitCount(digits[0]), digits + 1, AnyDialGateway)) {
    Trace("Raw_Build_Api_Indication_Group_Call(): 0x%06X is no dial gateway", svc[svc::kCalled]);
    return 0;  // digits for an id that is no dial gateway
  }
  Put(m, l3msg::kIndGroupCallCalled, called);
  // The caller's number and digits are cleared, so only the kind, network and id of the calling
  // mobile reach the application.
  DmrAddress calling = mobile.data.address;
  calling.number = 0;
  std::memset(calling.digits, 0, sizeof calling.digits);
  Put(m, l3msg::kIndGroupCallCalling, calling);
  Trace("Ind_Group_Call: handle 0x%08X, called %s, calling %s", m.w[1], PartyText(called, OwnNetwork()).c_str(),
        AddressText(calling, OwnNetwork()).c_str());
  return QueueIndication();
}

std::uint32_t CBowline_L3::Raw_Build_Api_Indication_P2P_Call(L3MobileRecord& mobile) {
  const stMobileOperation& op = mobile.operation;
  const std::uint32_t* svc = op.aulService;
  BowlineL3Msg& m = inst_->api_message;
  // Clears kIndP2PCallCleared bytes; the caller later gets only its 8-byte head, so its number and
  // digits stay zero from this.
  std::memset(m.w, 0, kIndP2PCallCleared);
  m.w[0] = BowlineL3MsgType_Ind_P2P_Call;
  m.w[1] = port_.Next_Handle();
  // Byte 8 holds the low byte of the options word, byte 9 the variant.
  Put(m, 8, static_cast<std::uint8_t>(svc[svc::kOptions]));
  // Variant 2 when bit 0x02 of the call-blocks word is set, whatever the kind; else 1 when the
  // kind word has 0x02 or 0x08; else 0, as for kind 0x5.
  const std::uint8_t variant = (svc[svc::kCallBlocks] & 0x02) != 0 ? 2 : (svc[svc::kKind] & 0x0A) != 0 ? 1 : 0;
  Put(m, 9, variant);
  DmrAddress called;
  // Unlike the group call, the digit count is a whole service word and the digits start at
  // kP2PSDigitsByte; 92 stored digits are limited to 44.
  if (!OwnParty(called, DmrAddressKind_Mobile, OwnNetwork(), svc[svc::kCalled],
                LimitDigitCount(svc[svc::kP2PSDigitCount]), ServiceBytes(op) + svc::kP2PSDigitsByte,
                AnyDialGateway)) {
    Trace("Raw_Build_Api_Indication_P2P_Call(): 0x%06X is no dial gateway", svc[svc::kCalled]);
    return 0;
  }
  Put(m, l3msg::kIndP2PCalled, called);
  Trace("Ind_P2P_Call: handle 0x%08X, variant %u, called %s, calling %s", m.w[1], variant,
        PartyText(called, OwnNetwork()).c_str(), AddressText(mobile.data.address, OwnNetwork()).c_str());
  // Only the caller's address head is copied.
  std::memcpy(reinterpret_cast<std::uint8_t*>(m.w) + l3msg::kIndP2PCalling, &mobile.data.address, kAddressHead);
  return QueueIndication();
}

void CBowline_L3::Raw_Build_Api_Indication_P2P_Cancel_Call(L3MobileRecord& mobile, std::uint32_t id) {
  const std::uint32_t handle = mobile.operation.ulApiHandle;
  // Without an API handle the application never saw this exchange, so no cancel is sent.
  if (handle == 0) return;
  BowlineL3Msg& m = inst_->api_message;
  std::memset(m.w, 0, kIndCancelCleared);
  m.w[0] = BowlineL3MsgType_Ind_P2P_Cancel_Call;
  m.w[1] = handle;  // the exchange being cancelled
  // An all-ones id means no address: the flag byte and address area stay cleared. Any other id is
  // sent as a mobile head of the own network.
  if (id != 0xFFFFFFFFu) {
    Put(m, l3msg::kIndCancelHasAddress, std::uint8_t{1});
    DmrAddress head{};
    head.kind = DmrAddressKind_Mobile;
    head.network = OwnNetwork();
    head.id = id;
    std::memcpy(reinterpret_cast<std::uint8_t*>(m.w) + l3msg::kIndCancelAddress, &head, kAddressHead);
  }
  Trace("Ind_P2P_Cancel_Call: handle 0x%08X, id 0x%08X", handle, id);
  // The result is not returned; a refusal only clears the handle word of api_message.
  QueueIndication();
}

std::uint32_t CBowline_L3::Raw_Build_Api_Indication_ShortData(L3MobileRecord& mobile) {
  const stMobileOperation& op = mobile.operation;
  const std::uint32_t* svc = op.aulService;
  // Status transport and short data share this builder. A status takes its payload from the
  // service words, short data takes it from the last upper MAC UDT.
  const bool status = op.eOperation == MobileOperation_StatusTransportS;
  // Option bit 0x40 sends a status to a talkgroup and adds flag 0x02 to short data.
  const bool option6 = (svc[svc::kOptions] & 0x40) != 0;
  BowlineL3Msg& m = inst_->api_message;
  Trace("Raw_Build_Api_Indication_ShortData(): content kind %u", inst_->decoded.ContentKind);
  std::memset(m.w, 0, kIndShortDataCleared);
  m.w[0] = BowlineL3MsgType_Ind_ShortData;
  m.w[1] = port_.Next_Handle();
  Trace(status ? "Build from PreCoded data:" : "Build from UDT data:");

  const std::uint8_t* count_byte =
      ServiceBytes(op) + (status ? svc::kStatusDigitCountByte : svc::kSdsDigitCountByte);
  // An over-long count is refused here, not limited as in the call indications; a status with 45
  // digits is dropped.
  if (count_byte[0] > kMaxDigits) {
    Trace("### Raw_Build_Api_Indication_ShortData(): %u digits", count_byte[0]);
    return 0;
  }
  // Status goes to a group with option 0x40, else to a mobile. Short data goes to a mobile when
  // the kind word is 4, else to a group.
  const std::uint8_t kind = status ? (option6 ? DmrAddressKind_Group : DmrAddressKind_Mobile)
                                   : (svc[svc::kKind] == 4 ? DmrAddressKind_Mobile : DmrAddressKind_Group);
  DmrAddress destination;
  // Only the four short-data gateways may carry digits; with no digits any id passes.
  if (!OwnParty(destination, kind, OwnNetwork(), svc[svc::kCalled], count_byte[0], count_byte + 1,
                ShortDataGateway)) {
    Trace("Unknown BCD type! (SDS)");
    return 0;
  }
  std::uint16_t flags = 0;
  std::uint16_t bits = 0;
  if (status) {
    // Status flags are 8 to a mobile and 0 to a talkgroup; the payload is 7 bits.
    flags = option6 ? 0 : 8;
    bits = 7;
    // The single payload byte is twice the status value, kept to 8 bits; 0x55 gives 0xAA.
    Put(m, l3msg::kShortDataBytes, static_cast<std::uint8_t>(svc[svc::kStatusValue] * 2));
  } else {
    // Text, binary and manufacturer kinds keep flags 0, NMEA and LIP mark location data, and any
    // other kind, such as BCD, sends nothing.
    switch (inst_->decoded.ContentKind) {
      case PduContent_UdtBinary:
      case PduContent_UdtIso7:
      case PduContent_UdtIso8:
      case PduContent_UdtUnicode:
      case PduContent_UdtMixed:  // addresses and 16-bit text: a text
      case PduContent_UdtManufacturer:
        break;
      case PduContent_UdtNmea:
      case PduContent_UdtLip:
        flags = 0x8000;  // location data
        break;
      default:
        Trace("Raw_Build_Api_Indication_ShortData(): content kind %u not passed on", inst_->decoded.ContentKind);
        return 0;
    }
    if (option6) flags |= 0x02;
    // A mobile destination adds 0x08, so a location report to a mobile has flags 0x8008.
    if (svc[svc::kKind] == 4) flags |= 0x08;
    // The received UDT as the upper MAC indicated it (header and appended data).
    const auto udt = FromUMacMsg<Req_Pdu>(inst_->last_umac);
    // More than kUdtMaxBits is refused; the tests accept 448 bits and refuse 449.
    if (udt.bits > kUdtMaxBits) {
      Trace("Raw_Build_Api_Indication_ShortData(): %u bits", udt.bits);
      return 0;
    }
    bits = udt.bits;
    // Copies the bits rounded up to whole bytes, e.g. 176 bits give 22 bytes; bytes past them stay
    // cleared by the memset.
    std::memcpy(reinterpret_cast<std::uint8_t*>(m.w) + l3msg::kShortDataBytes, udt.data, (bits + 7u) / 8u);
  }
  Put(m, l3msg::kShortDataDestination, destination);
  // The sender is the mobile's whole address, number and digits included, unlike the callers of
  // the call indications.
  Put(m, l3msg::kShortDataSender, mobile.data.address);
  // Payload kind 5 marks a status, 1 short data.
  Put(m, l3msg::kShortDataKind, static_cast<std::uint8_t>(status ? 5 : 1));
  Put(m, l3msg::kShortDataFlags, flags);
  // The handle is repeated at byte 204 besides the second word.
  Put(m, std::size_t{204}, m.w[1]);
  Put(m, l3msg::kShortDataBits, bits);
  Trace("Ind_ShortData: to %s, from %s, kind %u, flags 0x%04X, handle 0x%08X, %u bits",
        PartyText(destination, OwnNetwork()).c_str(), AddressText(mobile.data.address, OwnNetwork()).c_str(),
        status ? 5u : 1u, flags, m.w[1], bits);
  return QueueIndication();
}

}  // namespace bowline
