// Reading and writing the call kept in a slot record: the message that set
// the call up (a talkgroup call of type 11 or 14, an individual call of type
// 17) and its traffic fields, shared by the slot and the voice-call code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stacks/bowline/trunking/layer3/l3_instance.h"

namespace bowline::slotcall {

// Talkgroup call message (BowlineL3MsgType_Req_Group_Call, _Res_Group_Call).
inline constexpr std::size_t kGroupEntry = 12, kGroupTalker = 120, kGroupSource = 216, kGroupItem = 217,
                             kGroupParameter = 220, kGroupTraced416 = 416, kGroupMessageBytes = 484;
// Individual call message (BowlineL3MsgType_Setup_P2P_Call).
inline constexpr std::size_t kOptions = 8, kP2POptions = 9, kCalled = 12, kCalling = 108, kP2PParameters = 728,
                             kSpeaker = 738, kP2PSource = 739, kP2PItem = 740, kP2PParameter = 744,
                             kP2PMessageBytes = 752;
inline constexpr std::uint8_t kP2PDuplex = 0x01, kP2PAls = 0x02;  // options byte
inline constexpr std::uint8_t kSpeakerCalled = 0x01, kSpeakerFromCell = 0x80;
// A transmit request (BowlineL3MsgType_Req_Tx_Call) as kept in an action.
inline constexpr std::size_t kTxSource = 112, kTxItem = 113, kTxParameter = 116;

// The ten call-parameter bytes of a GroupEntry (its bytes 96 to 105).
struct CallParameters {
  std::uint16_t flags;
  std::uint16_t item_time_s;
  std::uint8_t hang_time_s;
  std::uint8_t inactive_s;
  std::uint8_t terminators;
  std::uint8_t clears;
  std::uint8_t late_entry_s;
  std::uint8_t headers;
};
static_assert(sizeof(CallParameters) == 10);

template <class T>
T Get(const std::uint8_t* base, std::size_t offset) {
  T t;
  std::memcpy(&t, base + offset, sizeof t);
  return t;
}
template <class T>
void Put(std::uint8_t* base, std::size_t offset, const T& t) {
  std::memcpy(base + offset, &t, sizeof t);
}

inline std::uint32_t Type(const L3Slot& s) { return Get<std::uint32_t>(s.call_message, 0); }
inline std::uint32_t Handle(const L3Slot& s) { return Get<std::uint32_t>(s.call_message, 4); }
constexpr bool IsGroupType(std::uint32_t type) {
  return type == BowlineL3MsgType_Req_Group_Call || type == BowlineL3MsgType_Res_Group_Call;
}
constexpr bool IsP2PType(std::uint32_t type) { return type == BowlineL3MsgType_Setup_P2P_Call; }
inline bool IsGroupCall(const L3Slot& s) { return IsGroupType(Type(s)); }
inline bool IsP2PCall(const L3Slot& s) { return IsP2PType(Type(s)); }
inline std::uint8_t P2POptions(const L3Slot& s) { return s.call_message[kP2POptions]; }
inline std::uint8_t ServiceOptions(const L3Slot& s) { return s.call_message[kOptions]; }

inline DmrAddress AddressAt(const std::uint8_t* base, std::size_t offset) { return Get<DmrAddress>(base, offset); }
inline GroupEntry Group(const L3Slot& s) { return Get<GroupEntry>(s.call_message, kGroupEntry); }
// The call parameters of either kind of call.
inline CallParameters Parameters(const std::uint8_t* message, std::uint32_t type) {
  return Get<CallParameters>(message, IsP2PType(type) ? kP2PParameters : kGroupEntry + offsetof(GroupEntry, flags));
}

// Where the three speech-source fields of a call message lie.
struct SpeechFields {
  std::size_t source, item, parameter;
};
inline SpeechFields SpeechAt(std::uint32_t type) {
  return IsP2PType(type) ? SpeechFields{kP2PSource, kP2PItem, kP2PParameter}
                         : SpeechFields{kGroupSource, kGroupItem, kGroupParameter};
}

// Service options as the link control carries them: bits 0, 1 and 3 stay,
// bits 5 and 6 move up one, bits 2, 4 and 7 are dropped.
constexpr std::uint8_t LcServiceOptions(std::uint8_t o) {
  return static_cast<std::uint8_t>((o & 0x0B) | ((o & 0x60) << 1));
}

inline ChannelVoice& Voice(L3Slot& s) { return s.voice_parameters.voice; }
inline const ChannelVoice& Voice(const L3Slot& s) { return s.voice_parameters.voice; }

// The call part of a slot record: from the call message to the pending action handle.
inline constexpr std::size_t kCallPartBegin = offsetof(L3Slot, call_message);
inline constexpr std::size_t kCallPartEnd = offsetof(L3Slot, pending_action_handle) + sizeof(std::uint32_t);
inline void ClearCallPart(L3Slot& s) {
  std::memset(reinterpret_cast<std::uint8_t*>(&s) + kCallPartBegin, 0, kCallPartEnd - kCallPartBegin);
}

}  // namespace bowline::slotcall
