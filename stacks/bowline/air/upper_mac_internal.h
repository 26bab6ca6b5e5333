// Upper MAC, within the layer: the constants and slot-counter arithmetic its
// source files share. Included by the upper MAC's own sources only.
#pragma once

#include <array>
#include <cstdint>

#include "stacks/bowline/air/umac_msg.h"
#include "stacks/bowline/air/umac_slot.h"

namespace bowline::umac_internal {

inline constexpr std::uint32_t kNever = 0xFFFFFFFFu;
inline constexpr std::uint32_t kReqPduType = UMacMsgType_Req_Pdu;  // word 0 of a record still to be sent

constexpr std::uint32_t Mask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }
constexpr std::uint32_t Add(std::uint32_t counter, std::int32_t d) {
  return static_cast<std::uint32_t>((static_cast<std::int64_t>(counter) + d + kSlotCounterModulo) % kSlotCounterModulo);
}
// a - b modulo the slot counter, into -12288 .. 12287.
constexpr std::int32_t CounterDiff(std::uint32_t a, std::uint32_t b) {
  std::int32_t d = static_cast<std::int32_t>((a + kSlotCounterModulo - b % kSlotCounterModulo) % kSlotCounterModulo);
  if (d >= static_cast<std::int32_t>(kSlotCounterModulo / 2)) d -= static_cast<std::int32_t>(kSlotCounterModulo);
  return d;
}

// Net and site widths by system model (tiny, small, large, huge).
inline constexpr std::array<std::uint8_t, 4> kSiteWidth = {3, 5, 8, 10};
inline constexpr unsigned kNetSiteWidth = 12;

constexpr bool IsSelfSyncCfg(const Req_Cfg& cfg) { return cfg.channel == 0xFFFF && cfg.colour_code == 0xFF; }

}  // namespace bowline::umac_internal
