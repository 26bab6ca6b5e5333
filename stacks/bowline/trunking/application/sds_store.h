// The application layer's store of short data messages: 8 entries, each one
// message received from a mobile or sent by the front end, kept while it
// waits for layer 3's confirm or for the front end to read the previous
// indication. An entry holds the front end's view of the message (copied into
// the status record's SDS words) and the first 132 words of the layer-3
// message: type and request handle, the message's fields and the
// destination's record. Lists are byte offsets from the start of `ApiData`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "stacks/bowline/trunking/application/status_record.h"
#include "stacks/bowline/trunking/layer3/l3_msg.h"
#include "stacks/bowline/trunking/layer3/soft_timer.h"

namespace bowline {

inline constexpr std::size_t kSdsStoreEntries = 8;
// Words of the layer-3 message an entry keeps: type, handle, the fields from
// the destination address to the payload, and the destination's record.
inline constexpr std::size_t kSdsMessageWords = 132;
// The fields of a received message: bytes 8 to 267, destination address to payload.
inline constexpr std::size_t kSdsFieldWords = 65;
inline constexpr std::size_t kSdsPayloadBytes = 58;
inline constexpr std::size_t kSdsStatusText = 32;    // characters of "Status: %u" at most
inline constexpr std::size_t kSdsLocationText = 92;  // characters of the location text at most

static_assert(l3msg::kShortDataBytes + kSdsPayloadBytes == 8 + 4 * kSdsFieldWords);
static_assert(l3msg::kShortDataRecord + sizeof(MobileInstanceData) == 4 * kSdsMessageWords);

// Payload kinds of a short data message (byte 200).
enum SdsPayloadKind : std::uint16_t {
  SdsPayloadKind_Data = 1,  // a UDT: header and appended data
  SdsPayloadKind_Status = 5,
};

// What an entry's payload decoded to.
enum SdsKind : std::uint32_t {
  SdsKind_Undecoded = 0,
  SdsKind_Status = 1,
  SdsKind_Text7Bit = 2,
  SdsKind_Text8Bit = 3,
  SdsKind_Text16Bit = 4,
  SdsKind_Location = 5,
};

// Short data timers of class 5; only the delivery timer is started.
enum ApiSdsTimer : std::uint32_t {
  Timer_Api_SDS_StatusUnknown = 0,
  Timer_Api_SDS_StatusAnswered = 1,
  Timer_Api_SDS_StatusWaitingForApi = 2,
  Timer_Api_SDS_StatusWaitingForMobile = 3,
};

inline constexpr std::uint32_t kSdsDeliveryForwarded = 3;  // delivery kind of an entry that layer 3 delivers
inline constexpr std::uint8_t kPendingSdsSend = 17;         // PendingRing kind of a short data request
inline constexpr unsigned kCallTimerSdsDelivery = 12;       // Raw_Config_CallTimer index of the delivery time

struct SdsStoreEntry {
  std::uint32_t marker;  // 0xB284F374 until first used, then 0x7814D81B
  std::uint32_t index;   // 0-7
  std::uint32_t prev;
  std::uint32_t next;
  SoftTimer timers[4];  // [Timer_Api_SDS_StatusWaitingForMobile] is the delivery timer
  std::uint32_t front_handle;  // ulHandle of the front end's request the entry stands for
  // The front end's view, copied to the status record.
  std::uint32_t present;
  std::uint32_t type;        // 0 status, 4 text or location
  std::uint32_t phone_type;  // 0 none, 1 PSTN, 2 LINE, 3 PABX, 4 DISP
  std::uint32_t phone_chars[kPhoneCallDigits];
  std::uint32_t number;  // the status value, else 0
  std::uint32_t coding_scheme;
  std::uint32_t text_length;
  std::uint32_t text[kSdsTextWords];
  std::uint32_t sds_kind;  // SdsKind
  std::uint32_t reason;    // 0 accepted or forwarded, else the refusal's reason code
  std::uint32_t destination_class;  // 1 individual, 2 group, 0 other
  std::uint32_t destination_id;
  std::uint32_t delivery_kind;
  // Word 0 the layer-3 message type and word 1 the handle of the request sent
  // for the message (0 when none); from byte 8 the message's fields at their
  // offsets (l3msg::kShortData...), from byte 272 the destination's record.
  std::uint32_t message[kSdsMessageWords];
};
static_assert(std::is_trivially_copyable_v<SdsStoreEntry>);
static_assert(offsetof(SdsStoreEntry, timers) == 16 && offsetof(SdsStoreEntry, present) == 116);
static_assert(offsetof(SdsStoreEntry, text) == 236 && offsetof(SdsStoreEntry, message) == 768);
static_assert(sizeof(SdsStoreEntry) == 1296);

struct SdsStore {
  std::uint32_t free_head;
  std::uint32_t used_head;  // most recently stored first
  std::uint32_t first;
  std::uint32_t count;  // 8
  SdsStoreEntry entries[kSdsStoreEntries];
};

// Typed access to the message fields an entry keeps.
inline std::byte* SdsField(SdsStoreEntry& e, std::size_t offset) {
  return reinterpret_cast<std::byte*>(e.message) + offset;
}
inline const std::byte* SdsField(const SdsStoreEntry& e, std::size_t offset) {
  return reinterpret_cast<const std::byte*>(e.message) + offset;
}
template <class T>
T SdsGet(const SdsStoreEntry& e, std::size_t offset) {
  T v;
  std::memcpy(&v, SdsField(e, offset), sizeof v);
  return v;
}
template <class T>
void SdsSet(SdsStoreEntry& e, std::size_t offset, const T& v) {
  std::memcpy(SdsField(e, offset), &v, sizeof v);
}

}  // namespace bowline
