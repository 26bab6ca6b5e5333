// Reassembly of a fragmented uplink TM-SDU: the start in MAC-ACCESS or
// MAC-DATA, continuations (MAC-FRAG) in slots granted to the mobile, the end
// in MAC-END or MAC-END-HU; at most 2,632 bits in all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacks/halyard/umac/aie_umac.h"

namespace halyard::umac {

inline constexpr std::uint32_t kMaxReassembledBits = 2632;

// The reassembly state of one fragmentation: the ring of the slots granted
// for its continuations (written by the slot granting, newest at
// ucGrantIndex), the bits so far and, for an encrypted TM-SDU, the sender's
// key parameters taken with the first fragment: every later fragment is
// decrypted with them and the key-stream segment of its own slot.
struct StructUplinkReassembly {
  std::uint8_t ucGrantIndex = 7;
  std::uint8_t aucGrantOpen[8] = {};
  std::uint32_t aulGrantSlot[8] = {};
  std::uint32_t ulTotalBits = 0;
  std::uint8_t ucEncrypted = 0;
  std::uint8_t aucData[kMaxReassembledBits / 8] = {};
  aie::AieParams stAieParams;
};
static_assert(sizeof(aie::AieParams) == 24);
static_assert(offsetof(StructUplinkReassembly, ulTotalBits) == 44);
static_assert(offsetof(StructUplinkReassembly, ucEncrypted) == 48);
static_assert(offsetof(StructUplinkReassembly, aucData) == 49);
static_assert(offsetof(StructUplinkReassembly, stAieParams) == 380);
static_assert(sizeof(StructUplinkReassembly) == 404);

enum class AddFragResult : std::uint8_t {
  kAdded,
  kNotGranted,   // a first-half continuation in a slot not granted to the fragmentation
  kMissedGrant,  // an earlier granted slot went by without its fragment
  kTooLong,      // the TM-SDU would exceed 2,632 bits
};

// Appends `length` bits at bit `start` of `bits` (already decrypted) to the
// reassembly; a first fragment resets it first and keeps `aie` (none: a
// TM-SDU in clear). Continuations in the first half of a slot must
// use a granted slot, which they consume; second-half ones are not checked.
// On any failure the caller releases the fragmentation.
AddFragResult Raw_Handle_Uplink_ProcessMsg_AddFrag(StructUplinkReassembly& frag, const std::uint8_t* bits,
                                                   std::uint32_t start, std::uint32_t length, bool first,
                                                   std::uint32_t slot, bool second_half,
                                                   const aie::AieParams* aie);

}  // namespace halyard::umac
