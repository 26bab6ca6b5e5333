#include "testing/tetra_radio/uplink_fragments.h"

#include <algorithm>
#include <stdexcept>

namespace tetra_radio {
namespace {

// Full slots of reservation requirement and capacity allocation values 1 to
// 14 (21.5.5, 21.5.6); 0 is a subslot (the first, for a capacity
// allocation), 15 more than 68 slots (the second subslot for a capacity
// allocation).
constexpr unsigned kSlotsOfValue[15] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 13, 17, 24, 34, 51, 68};

// Fill bits (21.4.3.3): a 1, then 0s to the block's end.
void Fill(Bits& pdu, std::size_t total) {
  if (pdu.size() < total) {
    pdu.push_back(1);
    pdu.resize(total, 0);
  }
}

// The next `room` bits of `tm_sdu` from `from`, or fewer at its end.
Bits Take(const Bits& tm_sdu, std::size_t& from, std::size_t room) {
  const std::size_t n = std::min(room, tm_sdu.size() - std::min(from, tm_sdu.size()));
  Bits piece(tm_sdu.begin() + static_cast<long>(from), tm_sdu.begin() + static_cast<long>(from + n));
  from += n;
  return piece;
}

void Address(Bits& pdu, std::uint32_t ssi) {
  PutField(pdu, 0, 1);    // not encrypted
  PutField(pdu, 0, 2);    // address type: SSI
  PutField(pdu, ssi, 24);
}

// A PDU of `length` bits in a block of `total`: its fill bit indication (at
// `fill_at`) set when fill bits close it; past its length, 0s.
Bits Close(Bits pdu, std::size_t fill_at, std::size_t length, std::size_t total) {
  pdu[fill_at] = pdu.size() < length ? 1 : 0;
  Fill(pdu, length);
  pdu.resize(total, 0);
  return pdu;
}

}  // namespace

unsigned ReservationForSlots(unsigned slots) {
  for (unsigned v = 1; v < 15; ++v) {
    if (kSlotsOfValue[v] >= slots) return v;
  }
  return 15;
}

Bits MacAccessCapacityRequest(std::uint32_t ssi, const Bits& tm_sdu, std::size_t& from, bool fragmented,
                              unsigned reservation) {
  Bits pdu;
  PutField(pdu, 0, 1);  // PDU type: MAC-ACCESS
  PutField(pdu, 0, 1);  // fill bit indication, set below
  Address(pdu, ssi);
  PutField(pdu, 1, 1);  // optional field present
  PutField(pdu, 1, 1);  // capacity request
  PutField(pdu, fragmented ? 1 : 0, 1);
  PutField(pdu, reservation, 4);
  const Bits piece = Take(tm_sdu, from, kSchHuBits - pdu.size());
  pdu.insert(pdu.end(), piece.begin(), piece.end());
  return Close(pdu, 1, kSchHuBits, kSchHuBits);
}

std::optional<Bits> MacEndHu(const Bits& last_piece) {
  if (last_piece.size() > kMacEndHuSdu) return std::nullopt;
  Bits pdu;
  PutField(pdu, 1, 1);  // PDU type: MAC-END-HU
  PutField(pdu, 0, 1);  // fill bit indication, set below
  PutField(pdu, 0, 1);  // length indication follows
  // The PDU takes the whole block (its fill bits to its eleventh octet), so
  // that what stays after it is too short to be read as a further PDU.
  PutField(pdu, 11, 4);
  pdu.insert(pdu.end(), last_piece.begin(), last_piece.end());
  return Close(pdu, 1, 88, kSchHuBits);
}

Bits MacDataCapacityRequest(std::uint32_t ssi, const Bits& tm_sdu, std::size_t& from, bool fragmented,
                            unsigned reservation) {
  Bits pdu;
  PutField(pdu, 0, 2);  // PDU type: MAC-DATA
  PutField(pdu, 0, 1);  // fill bit indication, set below
  Address(pdu, ssi);
  PutField(pdu, 1, 1);  // capacity request
  PutField(pdu, fragmented ? 1 : 0, 1);
  PutField(pdu, reservation, 4);
  PutField(pdu, 0, 1);  // reserved
  const Bits piece = Take(tm_sdu, from, kSchFBits - pdu.size());
  pdu.insert(pdu.end(), piece.begin(), piece.end());
  return Close(pdu, 2, kSchFBits, kSchFBits);
}

Bits MacFrag(const Bits& tm_sdu, std::size_t& from) {
  Bits pdu;
  PutField(pdu, 0b01, 2);  // PDU type: MAC-FRAG or MAC-END
  PutField(pdu, 0, 1);     // subtype: MAC-FRAG
  PutField(pdu, 0, 1);     // fill bit indication, set below
  const Bits piece = Take(tm_sdu, from, kMacFragSdu);
  pdu.insert(pdu.end(), piece.begin(), piece.end());
  return Close(pdu, 3, kSchFBits, kSchFBits);
}

std::optional<Bits> MacEnd(const Bits& last_piece) {
  if (last_piece.size() > kMacEndSdu) return std::nullopt;
  Bits pdu;
  PutField(pdu, 0b01, 2);  // PDU type: MAC-FRAG or MAC-END
  PutField(pdu, 1, 1);     // subtype: MAC-END
  PutField(pdu, 0, 1);     // fill bit indication, set below
  PutField(pdu, 34, 6);  // the whole block (33.5 octets), as for MAC-END-HU
  pdu.insert(pdu.end(), last_piece.begin(), last_piece.end());
  return Close(pdu, 3, kSchFBits, kSchFBits);
}

UplinkSend PlanUplink(std::uint32_t ssi, const Bits& tm_sdu) {
  UplinkSend send;
  if (tm_sdu.size() <= kSchHuBits - 30) {
    send.access = MacAccessWhole(ssi, tm_sdu);
    return send;
  }
  const std::size_t rest = tm_sdu.size() - kMacAccessStartSdu;
  std::size_t from = 0;
  if (rest <= kMacEndHuSdu) {
    send.access = MacAccessCapacityRequest(ssi, tm_sdu, from, true, kReserveSubslot);
    send.granted.push_back(*MacEndHu(Bits(tm_sdu.begin() + static_cast<long>(from), tm_sdu.end())));
    return send;
  }
  // Full slots: MAC-FRAGs while more than a MAC-END holds is left, then the
  // MAC-END.
  const std::size_t frags = rest <= kMacEndSdu ? 0 : (rest - kMacEndSdu + kMacFragSdu - 1) / kMacFragSdu;
  send.full_slots = true;
  send.access =
      MacAccessCapacityRequest(ssi, tm_sdu, from, true, ReservationForSlots(static_cast<unsigned>(frags + 1)));
  for (std::size_t k = 0; k < frags; ++k) send.granted.push_back(MacFrag(tm_sdu, from));
  const std::optional<Bits> end = MacEnd(Bits(tm_sdu.begin() + static_cast<long>(from), tm_sdu.end()));
  if (!end) throw std::logic_error("MAC-END");
  send.granted.push_back(*end);
  return send;
}

std::uint32_t SlotNumber(unsigned timeslot, unsigned frame, unsigned multiframe) {
  return ((multiframe - 1) * 18 + frame - 1) * 4 + timeslot - 1;
}

std::optional<std::uint32_t> SlotNumberOf(const DownlinkReading& reading, std::size_t slot) {
  for (std::size_t i = 0; i < reading.slots.size(); ++i) {
    const DownlinkSlot& s = reading.slots[i];
    if (s.kind != DownlinkSlot::Kind::kSync || !s.block1_ok) continue;
    const SyncPdu sync = ParseSync(s.block1);
    if (sync.timeslot > 3 || sync.frame < 1 || sync.frame > 18 || sync.multiframe < 1 || sync.multiframe > 60)
      continue;
    const std::int64_t n = static_cast<std::int64_t>(SlotNumber(sync.timeslot + 1, sync.frame, sync.multiframe)) +
                           static_cast<std::int64_t>(slot) - static_cast<std::int64_t>(i);
    constexpr std::int64_t kCycle = kSlotsPerHyperframeCycle;
    return static_cast<std::uint32_t>(((n % kCycle) + kCycle) % kCycle);
  }
  return std::nullopt;
}

std::optional<UplinkGrant> GrantedCapacity(std::uint32_t downlink_slot, unsigned element) {
  const unsigned capacity = (element >> 4) & 0xF;
  const unsigned delay = element & 0xF;
  if (delay == 15) return std::nullopt;
  UplinkGrant grant;
  grant.subslot = capacity == 0 ? 1 : capacity == 15 ? 2 : 0;
  grant.slots = capacity == 0 || capacity == 15 ? 1 : kSlotsOfValue[capacity];
  std::uint32_t first = downlink_slot;
  if (delay == 14) {
    while ((first % 72) / 4 != 17) first += 4;  // the timeslot in the next frame 18
  } else {
    first += 4 * delay;
  }
  grant.first_slot = first % kSlotsPerHyperframeCycle;
  return grant;
}

std::vector<UplinkGrant> GrantsTo(const DownlinkReading& reading, const std::vector<DownlinkSdu>& sdus,
                                  std::uint32_t ssi) {
  std::vector<UplinkGrant> grants;
  for (const DownlinkSdu& sdu : sdus) {
    if (sdu.address != ssi || !sdu.slot_granting) continue;
    const std::optional<std::uint32_t> n = SlotNumberOf(reading, sdu.slot);
    if (!n) continue;
    if (const std::optional<UplinkGrant> g = GrantedCapacity(*n, *sdu.slot_granting)) grants.push_back(*g);
  }
  return grants;
}

}  // namespace tetra_radio
