// The front end's status and short data to a mobile or a group of the cell,
// sent from the instrument's own subscriber (or the number behind one of
// its gateways): checked, coded into a D-STATUS or D-SDS-DATA, sent on every
// timeslot the destination listens on, and waiting for the first delivery
// confirm as a pending front-end request.
#include <algorithm>
#include <array>
#include <cstring>

#include "stacks/halyard/layer3/bs_simple_l3.h"
#include "stacks/halyard/layer3/bit_routines.h"
#include "stacks/halyard/layer3/call_records.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "stacks/halyard/layer3/pending_user_requests.h"
#include "stacks/halyard/layer3/sds_text.h"
#include "stacks/halyard/layer3/tetra_sap.h"

namespace halyard::l3 {
namespace {

// Words of the front end's SDS request (from ulVersion).
enum SdsRequestWord : std::size_t {
  kVersion = 0,
  kHandle = 1,
  kSdsType = 2,
  kDestinationSsi = 3,
  kPhoneType = 4,
  kNumber = 5,
  kNumber2 = 6,
  kTextScheme = 7,
  kTextLength = 8,
  kText = 9,
  kSdsRequestWords = 137,
};

// Request words of D-STATUS and D-SDS-DATA.
// (each address three words: type identifier, SSI, extension)
constexpr std::size_t kReqCalledType = 1, kReqCalledSsi = 2;
constexpr std::size_t kReqCallingType = 4;
constexpr std::size_t kReqStatusValue = 7, kReqStatusExternal = 8;
constexpr std::size_t kReqSdsDataType = 7, kReqSdsLength = 8, kReqSdsExternal = 73;
constexpr std::size_t kReqSdsUserDataByte = 34;
constexpr std::size_t kUserDataBytes = 256;

constexpr std::uint8_t kExternalNumber = 0x80;
constexpr std::uint8_t kGroupBit = 0x80;
constexpr std::uint32_t kRawFirst = 1001, kRawLast = 3047;
// Gateway addresses used when none is configured: PSTN, ISDN, PABX.
constexpr std::array<std::uint32_t, 3> kDefaultGateways = {0xFFFFE0, 0xFFFFE1, 0xFFFFE2};

// Protocol identifiers and the first header octet of each text type.
struct TextType {
  std::uint32_t sds_type;
  std::uint8_t pid;
  bool sds_tl;
};
constexpr std::array<TextType, 4> kTextTypes = {{{4, 0x02, false}, {5, 0x09, false}, {16, 0x82, true}, {17, 0x89, true}}};

const TextType* TextTypeOf(std::uint32_t sds_type) {
  for (const TextType& t : kTextTypes) {
    if (t.sds_type == sds_type) return &t;
  }
  return nullptr;
}

// "STATUS." followed by 1 to 6 digits (a character 0 ends them): the value
// when below 65536.
bool StatusText(const std::uint32_t* w, std::uint32_t& value) {
  const std::uint32_t length = w[kTextLength];
  if (length < 8 || length > 13) return false;
  constexpr char kPrefix[] = "STATUS";
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint32_t c = w[kText + i];
    if (c != static_cast<std::uint32_t>(kPrefix[i]) && c != static_cast<std::uint32_t>(kPrefix[i] - 'A' + 'a')) {
      return false;
    }
  }
  if (w[kText + 6] != '.') return false;
  value = 0;
  std::uint32_t digits = 0;
  for (std::uint32_t i = 7; i < length; ++i) {
    const std::uint32_t c = w[kText + i];
    if (c == 0) break;
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    ++digits;
  }
  return digits != 0 && value < 65536;
}

// The length indicator is the low half of its word; the user data begin in
// the high half.
void SetLength(StructTetraDllSap& q, std::uint32_t bits) {
  const auto half = static_cast<std::uint16_t>(bits);
  std::memcpy(reinterpret_cast<std::uint8_t*>(&q) + 4 * kReqSdsLength, &half, sizeof half);
}

void PutAddress(StructTetraDllSap& q, std::size_t at, const GeneratedAddress& a) {
  W(q, at) = a.Type;
  W(q, at + 1) = a.Ssi;
  W(q, at + 2) = a.Mcc | static_cast<std::uint32_t>(a.Mnc) << 16;
}

}  // namespace

void CBsSimpleL3::Raw_SL3_GatewayCallingParty(stSsi& calling, std::uint32_t phone) const {
  if (phone < 1 || phone > 3) return;
  const std::uint32_t gw = m_pstInstance->stConfig.ulPhoneCallGatewayAddress[phone - 1];
  calling.eAddressType |= kExternalNumber;
  if (gw == 0 || calling.DigitCount == 0) {
    if (calling.DigitCount == 0) {
      std::array<std::uint8_t, 8> reversed{};
      std::uint8_t n = 0;
      std::uint32_t v = calling.Ssi;
      do {
        reversed[n++] = static_cast<std::uint8_t>(v % 10);
        v /= 10;
      } while (v != 0 && n < reversed.size());
      for (std::uint8_t k = 0; k < n; ++k) calling.Digits[k] = reversed[n - 1 - k];
      calling.DigitCount = n;
    }
    calling.GatewayAddress = gw != 0 ? gw : kDefaultGateways[phone - 1];
  } else {
    calling.GatewayAddress = gw;
  }
}

StructMsInstance* CBsSimpleL3::Raw_SL3_Handle_ApiMsg_GetDest(std::uint8_t& mask, std::uint8_t& key, std::uint32_t ssi) {
  mask = 0;
  key = 0;
  if (m_pstInstance == nullptr || !SimplifiedConfiguration()) {
    TraceText("Raw_SL3_Handle_ApiMsg_GetDest(): No simple L3 interface");
    return nullptr;
  }
  const StructSimpleL3Instance& r = *m_pstInstance;
  const DestinationContext cell{r.astMsInstance, r.astChannel, ScchCount(), r.stAie.AieServiceState,
                                r.stAie.IndividualSelector, r.stAie.GroupSelector};
  StructMsInstance* answer = nullptr;
  DestinationSlots slots{};
  if (ssi == 0 || ssi > 0xFFFFFF) {
    if (m_pstStatusMessage->ulMobile_DataPresent == 0) {
      TraceText("Raw_SL3_Handle_ApiMsg_GetDest(): No mobile present");
      return nullptr;
    }
    answer = Mobiles().Raw_Instance_Get(m_pstStatusMessage->ulMobile_Ssi, CellMcc(), CellMnc(), false);
    if (answer == nullptr) {
      TraceValue(m_pstStatusMessage->ulMobile_Ssi);
      return nullptr;
    }
    slots = Raw_Instance_GetDestinationSlots(cell, answer->Address.Ssi, answer->Address.ItsiMcc,
                                             answer->Address.ItsiMnc);
  } else {
    answer = Mobiles().Raw_Instance_Get(r.stConfig.ulDeviceSsi, CellMcc(), CellMnc(), false);
    if (answer == nullptr) {
      TraceValue(r.stConfig.ulDeviceSsi);
      return nullptr;
    }
    slots = Raw_Instance_GetDestinationSlots(cell, ssi, CellMcc(), CellMnc());
  }
  mask = slots.mask;
  key = slots.encryption;
  if ((mask & 0x7F) == 0) {
    TraceValue(ssi);
    return nullptr;
  }
  return answer;
}

void CBsSimpleL3::Raw_SL3_Handle_ApiMsg_SdsReq(const std::uint32_t* words) {
  if (m_pstInstance == nullptr) return;
  StructSimpleL3Instance& r = *m_pstInstance;
  const std::uint32_t handle = words[kHandle];
  const std::uint32_t type = words[kSdsType];
  const std::uint32_t to = words[kDestinationSsi];
  TraceValues(handle, type, to, 0);
  std::uint8_t mask = 0;
  std::uint8_t key = 0;
  StructMsInstance* sender = Raw_SL3_Handle_ApiMsg_GetDest(mask, key, to);
  const StructMsInstance* destination = Mobiles().Raw_Instance_Get(to, CellMcc(), CellMnc(), false);
  const TextType* text = TextTypeOf(type);
  if (type <= 2) {
    TraceValue(words[kNumber]);
  } else if (type == 3) {
    TraceValues(words[kNumber], words[kNumber2], 0, 0);
  } else if (text != nullptr) {
    TraceValues(words[kTextScheme], words[kTextLength], 0, 0);
    std::uint32_t value = 0;
    if (StatusText(words, value)) {
      std::array<std::uint32_t, kSdsRequestWords> status{};
      std::copy_n(words, kSdsRequestWords, status.begin());
      status[kSdsType] = 0;
      status[kNumber] = value;
      status[kTextLength] = 0;
      Raw_SL3_Handle_ApiMsg_SdsReq(status.data());
      return;
    }
  } else if (type < kRawFirst || type > kRawLast) {
    TraceText("Raw_SL3_Handle_ApiMsg_SdsReq(): Unsupported SDS type");
    Raw_SL3_GenerateStatus_AddResult(UserRequest_Sds, handle, UserResult_Failed);
    return;
  }
  TraceValue(words[kPhoneType]);
  if (sender == nullptr) {
    TraceText("Raw_SL3_Handle_ApiMsg_SdsReq(): Unknown instance");
    Raw_SL3_GenerateStatus_AddResult(UserRequest_Sds, handle, UserResult_Failed);
    return;
  }

  // The calling party: the device, or the number behind one of its gateways.
  stSsi calling = sender->Address;
  Raw_SL3_GatewayCallingParty(calling, words[kPhoneType]);

  CPartyAddressing addressing(Mobiles());
  StructTetraDllSap& q = NewRequest(type == 0 ? TETRA_D_STATUS_REQUEST : TETRA_D_SDS_DATA_REQUEST);
  if (destination != nullptr) {
    PutAddress(q, kReqCalledType, addressing.Raw_Generate_Address(destination->Address, nullptr, nullptr));
  } else {
    W(q, kReqCalledType) = 1;
    W(q, kReqCalledSsi) = to;
  }
  std::uint8_t count = 0;
  std::array<std::uint32_t, 24> digits{};
  PutAddress(q, kReqCallingType, addressing.Raw_Generate_Address(calling, &count, digits.data()));
  const std::size_t external = type == 0 ? kReqStatusExternal : kReqSdsExternal;
  W(q, external) = count != 0 ? 1 : 0;
  W(q, external + 1) = count;
  for (std::size_t k = 0; k < count; ++k) W(q, external + 2 + k) = digits[k];

  auto* user_data = reinterpret_cast<std::uint8_t*>(&q) + kReqSdsUserDataByte;
  if (type == 0) {
    W(q, kReqStatusValue) = words[kNumber] & 0xFFFF;
  } else if (type <= 3) {
    static constexpr std::array<std::uint32_t, 4> kBits = {0, 16, 32, 64};
    W(q, kReqSdsDataType) = type - 1;
    SetLength(q, kBits[type]);
    std::uint32_t pos = 0;
    Raw_WriteBitsAt(words[kNumber] & (type == 1 ? 0xFFFFu : 0xFFFFFFFFu), type == 1 ? 16 : 32, pos, user_data,
                    kUserDataBytes);
    if (type == 3) Raw_WriteBitsAt(words[kNumber2], 32, 32, user_data, kUserDataBytes);
  } else if (text != nullptr) {
    W(q, kReqSdsDataType) = 3;
    std::uint32_t pos = 0;
    const auto put = [&](std::uint32_t value, std::uint8_t bits) {
      Raw_WriteBitsAt(value, bits, pos, user_data, kUserDataBytes);
      pos += bits;
    };
    put(text->pid, 8);
    if (text->sds_tl) {
      put(0, 4);  // SDS-TRANSFER
      put(0, 2);  // no delivery report asked
      put(0, 1);
      put(0, 1);  // not stored
      put(m_ucSdsTlReference, 8);
      put(0, 1);  // no time stamp
    } else {
      put(0, 1);
    }
    put(words[kTextScheme] & 0x7F, 7);
    const std::uint32_t length = std::min<std::uint32_t>(words[kTextLength], kSdsMaxTextChars);
    if (!Raw_SL3_WriteSdsText(words[kTextScheme], length, words + kText, user_data, kUserDataBytes, pos)) {
      TraceText("Failed to write SDS text!");
      Raw_SL3_GenerateStatus_AddResult(UserRequest_Sds, handle, UserResult_Failed);
      return;
    }
    SetLength(q, pos);
    if (text->sds_tl) ++m_ucSdsTlReference;
  } else {
    const std::uint32_t bits = type - 1000;
    W(q, kReqSdsDataType) = 3;
    SetLength(q, bits);
    std::memcpy(user_data, words + kText, std::min<std::size_t>((bits + 8) / 8, kUserDataBytes));
  }

  const bool group = (mask & kGroupBit) != 0;
  if (key != 0) Handlers().Aie_ProvideKeyForAddress(to, group);
  const StructTetraDllSap request = q;
  for (std::uint8_t ts = 0; ts < 4; ++ts) {
    if ((mask & (1u << ts)) == 0) continue;
    StructL2Header h{};
    h.ucTimeslot = ts;
    h.ulAddress = to;
    h.ucEncryption = key;
    const std::uint32_t frames = group ? Raw_Call_EnergyEconomyFrames(r.astMsInstance, ScchCount(), to, ts) : 0;
    r.stRequest = request;
    if (!Raw_BuildL2Msg(h, group ? 3 : 0, frames, 0, 0)) {
      Raw_SL3_GenerateStatus_AddResult(UserRequest_Sds, handle, UserResult_Failed);
      return;
    }
  }
  StructPendingUserRequest* pending =
      Handlers().Requests().Raw_SL3_NewPendingUserRequest(UserRequest_Sds, handle, sender);
  if (pending == nullptr) {
    Raw_SL3_GenerateStatus_AddResult(UserRequest_Sds, handle, UserResult_Failed);
    return;
  }
  sender->PendingActionHandle = LastMessageNumber();
  TraceValue(sender->PendingActionHandle);
}

}  // namespace halyard::l3
