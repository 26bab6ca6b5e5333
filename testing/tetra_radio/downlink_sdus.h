// The test radio's reading of the MAC PDUs that a cell's downlink slots
// carry (EN 300 392-2 clause 21.4.3): every PDU of a MAC block in turn (PDU
// association), the addressed TM-SDUs of MAC-RESOURCE PDUs whole, and
// fragmented ones (MAC-RESOURCE starting, MAC-FRAG, MAC-END) put together
// again per timeslot.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "testing/tetra_radio/tetra_radio.h"

namespace tetra_radio {

struct DownlinkSdu {
  std::size_t slot = 0;      // index of the slot that completed it, in the reading's slots
  unsigned timeslot = 0;     // 1..4 (from the reading's SYNC), 0 when no SYNC was read
  unsigned address_type = 0;
  std::uint32_t address = 0;  // the SSI (or SMI) of the address, 24 bits
  // The channel allocation element's timeslot bitmap (21.5.2: 1000 is
  // timeslot 1), when the PDU allocates a channel.
  std::optional<unsigned> allocated_timeslots;
  // The slot granting element (21.5.6: capacity allocation in the high four
  // bits, granting delay in the low four), when the PDU carries one.
  std::optional<unsigned> slot_granting;
  bool random_access_flag = false;  // the PDU acknowledges a random access
  Bits tm_sdu;
};
std::vector<DownlinkSdu> ReadDownlinkSdus(const DownlinkReading& reading);

// The LLC PDU of a TM-SDU (22.3.2): for BL-ADATA, BL-DATA and BL-UDATA (with
// or without FCS) the TL-SDU it carries; nothing for other PDU types.
std::optional<Bits> LlcTlSdu(const Bits& tm_sdu);

}  // namespace tetra_radio
