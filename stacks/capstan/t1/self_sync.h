// The device loop: the self-sync burst the test set sends to find its own
// transmit-to-receive delay, and the delay in slots from the slot it was
// sent in and the slot number it carries.
#pragma once

#include <cstdint>

#include "stacks/capstan/phy/lmac_burst.h"
#include "stacks/capstan/t1/t1_checks.h"
#include "stacks/framework/trace_token.h"

namespace capstan {

inline constexpr std::uint32_t kSelfSyncAccessAssign = 0x3000;      // 14 bits
inline constexpr std::uint32_t kSelfSyncMainCarrier = 4095;         // marks the burst as the test set's own

// Raw_GenerateSlot_Sync: the self-sync burst for local slot number `slot`.
void Raw_GenerateSlot_Sync(LMacBurst& block, std::uint32_t slot, const T1Checks& checks = {});

// The distance between two slot numbers on the circle of 283,115,520.
std::uint32_t SlotDistance(std::uint32_t local, std::uint32_t decoded);

}  // namespace capstan
