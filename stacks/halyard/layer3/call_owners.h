// The owners of a group call: the mobiles that may end it (EN 300 392-2
// 14.8.6, call ownership), at most 64 per traffic channel. The device
// instance is never an owner.
#pragma once

#include <cstdint>

#include "stacks/halyard/layer3/call_records.h"
#include "stacks/halyard/layer3/l3_log.h"

namespace halyard::l3 {

inline constexpr std::uint8_t kMaxCallOwners = 64;

// Adds the party's SSI; false for the device instance, a party already
// listed or a full list (traced).
bool Raw_Call_P2MP_AddOwnerShip(StructChannelCall& call, const StructCallParty& party, const L3Log* log);
bool Raw_Call_P2MP_IsOwner(const StructChannelCall& call, const StructCallParty& party);

}  // namespace halyard::l3
