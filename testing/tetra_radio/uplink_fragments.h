// The test radio's mobile sending a TM-SDU that one random-access burst
// cannot carry (EN 300 392-2 clauses 21.4.2, 21.5.6 and 23.4.2): it asks
// for capacity in its MAC-ACCESS (a reservation requirement, with the
// fragmentation flag when the MAC-ACCESS already carries the first piece),
// reads the cell's slot granting element addressed to it on the downlink,
// and sends the rest in the granted capacity: MAC-END-HU in a granted
// subslot, or MAC-FRAG and MAC-END (SCH/F) in granted full slots.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "testing/tetra_radio/downlink_sdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace tetra_radio {

constexpr std::size_t kSchHuBits = 92;
constexpr std::size_t kSchFBits = 268;

// The TM-SDU bits each uplink PDU carries at most (21.4.2).
constexpr std::size_t kMacAccessStartSdu = kSchHuBits - 36;  // MAC-ACCESS with a capacity request
constexpr std::size_t kMacEndHuSdu = 88 - 7;                 // with a length indication (11 octets)
constexpr std::size_t kMacDataStartSdu = kSchFBits - 37;     // MAC-DATA with a capacity request
constexpr std::size_t kMacFragSdu = kSchFBits - 4;
constexpr std::size_t kMacEndSdu = kSchFBits - 10;           // with a length indication (34 octets)

// Reservation requirement (21.5.5) for one subslot, and the smallest one
// that asks for at least `slots` full slots.
constexpr unsigned kReserveSubslot = 0;
unsigned ReservationForSlots(unsigned slots);

// MAC-ACCESS with a capacity request (optional field present, capacity
// request): fragmentation flag, reservation requirement, then as much of
// `tm_sdu` from `from` as the block holds; `from` moves past what it took.
// Fill bits close a TM-SDU that ends within the block.
Bits MacAccessCapacityRequest(std::uint32_t ssi, const Bits& tm_sdu, std::size_t& from, bool fragmented,
                              unsigned reservation);
// MAC-END-HU with a length indication: the last piece of a fragmented
// TM-SDU in a granted subslot; nothing when it does not fit. Its length
// indication takes the whole block (fill bits within it), so that no
// further PDU is read behind it.
std::optional<Bits> MacEndHu(const Bits& last_piece);
// MAC-DATA (SCH/F) with a capacity request, as MAC-ACCESS above.
Bits MacDataCapacityRequest(std::uint32_t ssi, const Bits& tm_sdu, std::size_t& from, bool fragmented,
                            unsigned reservation);
// MAC-FRAG (SCH/F): the next 264 bits of `tm_sdu` from `from`.
Bits MacFrag(const Bits& tm_sdu, std::size_t& from);
// MAC-END (SCH/F) with a length indication taking the whole block;
// nothing when it does not fit.
std::optional<Bits> MacEnd(const Bits& last_piece);

// A TM-SDU as the mobile sends it on its control channel: the MAC-ACCESS of
// its random access, and the PDUs for the granted capacity in order (none
// when the MAC-ACCESS holds it whole).
struct UplinkSend {
  Bits access;
  std::vector<Bits> granted;
  bool full_slots = false;  // the granted PDUs are SCH/F blocks, else one SCH/HU block
};
UplinkSend PlanUplink(std::uint32_t ssi, const Bits& tm_sdu);

// Slot numbers within a hyperframe's 60 multiframes: ((MN - 1) * 18 + FN - 1)
// * 4 + TN - 1, 0..4319. An uplink slot carries the number of the downlink
// slot that its access assignment heads (the uplink runs two timeslots
// behind the downlink).
constexpr std::uint32_t kSlotsPerHyperframeCycle = 4320;
std::uint32_t SlotNumber(unsigned timeslot, unsigned frame, unsigned multiframe);
// The number of slot `slot` of a reading, from the first SYNC read in it.
std::optional<std::uint32_t> SlotNumberOf(const DownlinkReading& reading, std::size_t slot);

// What a slot granting element (21.5.6: capacity allocation, granting
// delay) received in downlink slot `downlink_slot` grants: from uplink slot
// `first_slot` on that timeslot (the next opportunity, the same slot number,
// deferred by whole frames, or the next frame 18), the first or the second
// subslot or `slots` full slots, one a frame. Nothing for "wait for another
// slot grant".
struct UplinkGrant {
  std::uint32_t first_slot = 0;
  unsigned subslot = 0;  // 1 first, 2 second, 0 full slots
  unsigned slots = 1;
};
std::optional<UplinkGrant> GrantedCapacity(std::uint32_t downlink_slot, unsigned element);

// The grants addressed to `ssi` among the read PDUs, in the order sent.
std::vector<UplinkGrant> GrantsTo(const DownlinkReading& reading, const std::vector<DownlinkSdu>& sdus,
                                  std::uint32_t ssi);

}  // namespace tetra_radio
