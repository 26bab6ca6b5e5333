// The supervision times of layer 3's calls, all whole seconds on the
// injectable clock: the call time-out of a traffic channel (T310 while a
// party speaks), the set-up phase time-out, the hang time, and the energy
// economy start slot of a mobile.
#pragma once

#include <array>
#include <cstdint>

namespace halyard::l3 {

// EN 300 392-2 14.8.13, call time-out: element value 0 infinite, 1..14
// 30 s to 30 min. The index is the simplified configuration's
// ulVoiceCallTimeOut and the value of the element sent in D-CONNECT and
// D-SETUP.
inline constexpr std::array<std::uint32_t, 15> kCallTimeOut_s{0,   30,  45,  60,  120, 180, 240, 300,
                                                              360, 480, 600, 720, 900, 1200, 1800};
// EN 300 392-2 14.8.14, call time-out set-up phase: value 0 is the
// predefined time (30 s here), 1..7 are 1, 2, 5, 10, 20, 30 and 60 s.
inline constexpr std::array<std::uint32_t, 8> kSetupTimeOut_s{30, 1, 2, 5, 10, 20, 30, 60};

inline constexpr std::uint32_t kDefaultCallTimeOutElement = 7;  // 300 s
inline constexpr std::int64_t kCallDeadlineMargin_s = 5;
inline constexpr std::int64_t kStepTimeOut_s = 3;          // D-CALL PROCEEDING, D-SETUP, pre-emption releases
inline constexpr std::int64_t kConnectWaitTimeOut_s = 7;   // direct set-up without alerting
inline constexpr std::int64_t kConfirmWaitTimeOut_s = 3;   // a channel message's delivery confirm
inline constexpr std::int64_t kFloorChangeHang_s = 5;      // hang while a floor change waits for its interrupt
inline constexpr std::int64_t kStatusMismatchTimeOut_s = 5;

struct CallTimeOut {
  std::uint32_t element;    // the call time-out element sent
  std::uint32_t seconds;    // 0 infinite
};

// The call time-out of the simplified configuration's index (`simplified`
// false, or an index above 14: 300 s, element 7).
constexpr CallTimeOut CallTimeOutOf(bool simplified, std::uint32_t index) {
  if (!simplified || index >= kCallTimeOut_s.size()) return {kDefaultCallTimeOutElement, 300};
  return {index, kCallTimeOut_s[index]};
}

// A channel's call deadline from now: time-out + 5 s, or 0 (none) for the
// infinite time-out.
constexpr std::int64_t CallDeadline(std::int64_t now_s, const CallTimeOut& t) {
  return t.seconds == 0 ? 0 : now_s + t.seconds + kCallDeadlineMargin_s;
}

// The set-up phase time-out: the table at the simplified configuration's
// ulVoiceCallTimeOutSetupPhase below 8, else 30 s.
constexpr std::uint32_t SetupTimeOutOf(bool simplified, std::uint32_t index) {
  return simplified && index < kSetupTimeOut_s.size() ? kSetupTimeOut_s[index] : kSetupTimeOut_s[0];
}

// Hang time of a traffic channel after its talker ceased: the simplified
// configuration's ulVoiceCallHangTime (0 counts as 1, above 120 as 120),
// 10 s without it.
constexpr std::uint32_t HangTimeOf(bool simplified, std::uint32_t value) {
  if (!simplified) return 10;
  if (value == 0) return 1;
  return value > 120 ? 120 : value;
}

// Slot numbers run modulo 4 x 18 x 60 x 65,536 (timeslot, frame,
// multiframe, hyperframe).
inline constexpr std::uint32_t kSlotNumberModulus = 283115520;

// Start of an energy-saving cycle, as at registration: frame 7 of the
// multiframe after the current one, from the current slot number with its
// top three and bottom two bits cleared.
constexpr std::uint32_t EnergySavingStartSlot(std::uint32_t current_slot) {
  const std::uint64_t cleared = current_slot & 0x1FFFFFFCu;
  const std::uint64_t multiframe_start = cleared / 72 * 72;
  return static_cast<std::uint32_t>(((multiframe_start + 24) % kSlotNumberModulus + 72) % kSlotNumberModulus);
}
// Multiframe number (1..60) of a slot number.
constexpr std::uint32_t MultiframeOf(std::uint32_t slot) { return slot % 4320 / 72 + 1; }

}  // namespace halyard::l3
