// Uplink layer-3 PDUs of the test radio's mobile, written from EN 300 392-2
// clause 16.9.3 (MM) and clause 14.7.2 (CMCE) with this radio's own bit
// writer: the fields of each PDU in the standard's order, type-2 elements
// behind their P-bits and type-3 elements as M-bit, identifier, length and
// content. Each builder returns the PDU's bits, most significant first.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "testing/tetra_radio/tetra_radio.h"

namespace tetra_radio {

// Called party (14.8.10): type 0 short number address (8 bits), 1 SSI,
// 2 SSI and address extension.
struct CalledParty {
  unsigned type = 1;
  std::uint32_t address = 0;  // SNA or SSI
  unsigned mcc = 0, mnc = 0;
};

// Basic service information (14.8.2), 8 bits.
struct BasicService {
  unsigned circuit_mode = 0, encryption = 0, communication = 0, speech_or_slots = 0;
};

// Group identity uplink entry (16.10.23).
struct GroupIdentityUplink {
  unsigned detach = 0;        // attach/detach type identifier
  unsigned class_or_type = 0;  // class of usage (attach) or detachment uplink
  unsigned address_type = 0;  // 0 GSSI, 1 GSSI + extension, 2 vGSSI, 3 all
  std::uint32_t gssi = 0;
  unsigned mcc = 0, mnc = 0;
  std::uint32_t vgssi = 0;
};

struct ULocationUpdateDemand {
  unsigned update_type = 3;
  unsigned append_la = 0;
  std::optional<std::uint32_t> class_of_ms;      // 24 bits
  std::optional<unsigned> energy_saving_mode;    // 3 bits
  std::optional<std::uint32_t> ssi;              // 24 bits
  std::optional<std::pair<unsigned, unsigned>> address_extension;  // MCC, MNC
  // Group identity location demand (16.10.21) with its attach/detach mode
  // and group identity uplink entries.
  std::optional<unsigned> group_demand_mode;
  std::vector<GroupIdentityUplink> groups;
  std::optional<unsigned> group_report_response;
};
Bits BuildULocationUpdateDemand(const ULocationUpdateDemand& pdu);

struct UAttachDetachGroupIdentity {
  unsigned report = 0, mode = 0;
  std::optional<unsigned> group_report_response;
  std::vector<GroupIdentityUplink> groups;  // an element when not empty
};
Bits BuildUAttachDetachGroupIdentity(const UAttachDetachGroupIdentity& pdu);

struct USetup {
  unsigned hook = 0, simplex_duplex = 0;
  BasicService service;
  unsigned request_to_transmit = 0, priority = 0, clir = 0;
  CalledParty called;
  std::vector<unsigned> external_digits;  // an element when not empty
};
Bits BuildUSetup(const USetup& pdu);

Bits BuildUAlert(unsigned call_id, unsigned simplex_duplex, std::optional<BasicService> service);
Bits BuildUConnect(unsigned call_id, unsigned hook, unsigned simplex_duplex, std::optional<BasicService> service);
Bits BuildUDisconnect(unsigned call_id, unsigned cause);
Bits BuildURelease(unsigned call_id, unsigned cause);
Bits BuildUTxDemand(unsigned call_id, unsigned priority, unsigned encryption);
Bits BuildUTxCeased(unsigned call_id);
// U-STATUS with a pre-coded status.
Bits BuildUStatus(const CalledParty& called, unsigned status, const std::vector<unsigned>& external_digits = {});
// U-SDS-DATA: short data type 0-2 carry 16, 32 or 64 bits of `data`; type 3
// carries `length_bits` bits of it behind an 11-bit length indicator.
Bits BuildUSdsData(const CalledParty& called, unsigned data_type, const std::vector<std::uint8_t>& data,
                   unsigned length_bits = 0);

// The DTMF element (14.8.17a) of a D-INFO (14.7.1.8; `cmce`: the PDU from
// its 5-bit type on): the type of DTMF (0 tone start, 1 tone end) and the
// digits (0-9, 10 '*', 11 '#', 12-15 'A'-'D'); nothing when the PDU is no
// D-INFO or carries no DTMF element.
struct DtmfElement {
  unsigned type = 0;
  std::vector<unsigned> digits;
};
std::optional<DtmfElement> ReadDInfoDtmf(const Bits& cmce);

// The mobile's answer to a downlink MM PDU (`mm`: the PDU from its 4-bit
// type on, 16.10.39), as an MLE PDU for MM; nothing when it needs none. A
// D-LOCATION UPDATE COMMAND (16.9.2.9) is answered by registering again:
// U-LOCATION UPDATE DEMAND with location update type "demand location
// updating" (16.10.35).
std::optional<Bits> MobileMmAnswer(const Bits& mm);

// One group of an SS-DGNA acknowledgement: its GSSI, the 2-bit
// acknowledgement field and (assignment only) the 1-bit one.
struct DgnaAckGroup {
  std::uint32_t gssi = 0;
  unsigned field2 = 0;
  unsigned field1 = 0;
};
// U-FACILITY carrying one SS-DGNA acknowledgement: no call identifier, one
// facility element of supplementary service 22 (SS-DGNA) with its PDU type
// (8 assignment, 10 deassignment acknowledgement), the group count and the
// groups (GSSI, no address extension, the acknowledgement fields).
Bits BuildUFacilityDgnaAck(bool assignment, const std::vector<DgnaAckGroup>& groups);

}  // namespace tetra_radio
