#include "testing/tetra_radio/layer3_pdus.h"

namespace tetra_radio {
namespace {

// Protocol discriminators (18.5.21) and PDU types (16.10.39, 14.8.28).
constexpr unsigned kMm = 1, kCmce = 2;

void Header(Bits& b, unsigned pd, unsigned type) {
  PutField(b, pd, 3);
  PutField(b, type, pd == kMm ? 4 : 5);
}

// A type-3 element around the bits of its content.
void Element(Bits& b, unsigned id, const Bits& content) {
  PutField(b, 1, 1);
  PutField(b, id, 4);
  PutField(b, content.size(), 11);
  b.insert(b.end(), content.begin(), content.end());
}

void Service(Bits& b, const BasicService& s) {
  PutField(b, s.circuit_mode, 3);
  PutField(b, s.encryption, 1);
  PutField(b, s.communication, 2);
  PutField(b, s.speech_or_slots, 2);
}

void Called(Bits& b, const CalledParty& c) {
  PutField(b, c.type, 2);
  PutField(b, c.address, c.type == 0 ? 8 : 24);
  if (c.type == 2) {
    PutField(b, c.mcc, 10);
    PutField(b, c.mnc, 14);
  }
}

void Group(Bits& b, const GroupIdentityUplink& g) {
  PutField(b, g.detach, 1);
  PutField(b, g.class_or_type, g.detach == 0 ? 3 : 2);
  PutField(b, g.address_type, 2);
  if (g.address_type != 2) PutField(b, g.gssi, 24);
  if (g.address_type == 1 || g.address_type == 3) {
    PutField(b, g.mcc, 10);
    PutField(b, g.mnc, 14);
  }
  if (g.address_type == 2 || g.address_type == 3) PutField(b, g.vgssi, 24);
}

Bits GroupUplinkElement(const std::vector<GroupIdentityUplink>& groups) {
  Bits content;
  PutField(content, groups.size(), 6);
  for (const auto& g : groups) Group(content, g);
  return content;
}

Bits Digits(const std::vector<unsigned>& digits) {
  Bits content;
  for (unsigned d : digits) PutField(content, d, 4);
  return content;
}

Bits DisconnectLike(unsigned type, unsigned call_id, unsigned cause) {
  Bits b;
  Header(b, kCmce, type);
  PutField(b, call_id, 14);
  PutField(b, cause, 5);
  PutField(b, 0, 1);
  return b;
}

}  // namespace

Bits BuildULocationUpdateDemand(const ULocationUpdateDemand& p) {
  Bits b;
  Header(b, kMm, 0b0010);
  PutField(b, p.update_type, 3);
  PutField(b, p.append_la, 1);
  PutField(b, 0, 1);  // cipher control: no ciphering parameters
  const bool type3 = p.group_demand_mode.has_value() || p.group_report_response.has_value();
  const bool optional = p.class_of_ms || p.energy_saving_mode || p.ssi || p.address_extension || type3;
  PutField(b, optional, 1);
  if (!optional) return b;
  PutField(b, p.class_of_ms.has_value(), 1);
  if (p.class_of_ms) PutField(b, *p.class_of_ms, 24);
  PutField(b, p.energy_saving_mode.has_value(), 1);
  if (p.energy_saving_mode) PutField(b, *p.energy_saving_mode, 3);
  PutField(b, 0, 1);  // no LA information
  PutField(b, p.ssi.has_value(), 1);
  if (p.ssi) PutField(b, *p.ssi, 24);
  PutField(b, p.address_extension.has_value(), 1);
  if (p.address_extension) {
    PutField(b, p.address_extension->first, 10);
    PutField(b, p.address_extension->second, 14);
  }
  if (p.group_demand_mode) {
    Bits content;
    PutField(content, 0, 1);  // reserved
    PutField(content, *p.group_demand_mode, 1);
    PutField(content, !p.groups.empty(), 1);
    if (!p.groups.empty()) {
      Element(content, 8, GroupUplinkElement(p.groups));
      PutField(content, 0, 1);
    }
    Element(b, 3, content);
  }
  if (p.group_report_response) {
    Bits content;
    PutField(content, *p.group_report_response, 1);
    Element(b, 4, content);
  }
  PutField(b, 0, 1);
  return b;
}

Bits BuildUAttachDetachGroupIdentity(const UAttachDetachGroupIdentity& p) {
  Bits b;
  Header(b, kMm, 0b0111);
  PutField(b, p.report, 1);
  PutField(b, p.mode, 1);
  const bool optional = p.group_report_response.has_value() || !p.groups.empty();
  PutField(b, optional, 1);
  if (!optional) return b;
  if (p.group_report_response) {
    Bits content;
    PutField(content, *p.group_report_response, 1);
    Element(b, 4, content);
  }
  if (!p.groups.empty()) Element(b, 8, GroupUplinkElement(p.groups));
  PutField(b, 0, 1);
  return b;
}

Bits BuildUSetup(const USetup& p) {
  Bits b;
  Header(b, kCmce, 0b00111);
  PutField(b, 0, 4);  // area selection
  PutField(b, p.hook, 1);
  PutField(b, p.simplex_duplex, 1);
  Service(b, p.service);
  PutField(b, p.request_to_transmit, 1);
  PutField(b, p.priority, 4);
  PutField(b, p.clir, 2);
  Called(b, p.called);
  PutField(b, !p.external_digits.empty(), 1);
  if (p.external_digits.empty()) return b;
  Element(b, 2, Digits(p.external_digits));
  PutField(b, 0, 1);
  return b;
}

Bits BuildUAlert(unsigned call_id, unsigned simplex_duplex, std::optional<BasicService> service) {
  Bits b;
  Header(b, kCmce, 0b00000);
  PutField(b, call_id, 14);
  PutField(b, 0, 1);  // reserved
  PutField(b, simplex_duplex, 1);
  PutField(b, service.has_value(), 1);
  if (!service) return b;
  PutField(b, 1, 1);
  Service(b, *service);
  PutField(b, 0, 1);
  return b;
}

Bits BuildUConnect(unsigned call_id, unsigned hook, unsigned simplex_duplex, std::optional<BasicService> service) {
  Bits b;
  Header(b, kCmce, 0b00010);
  PutField(b, call_id, 14);
  PutField(b, hook, 1);
  PutField(b, simplex_duplex, 1);
  PutField(b, service.has_value(), 1);
  if (!service) return b;
  PutField(b, 1, 1);
  Service(b, *service);
  PutField(b, 0, 1);
  return b;
}

Bits BuildUDisconnect(unsigned call_id, unsigned cause) { return DisconnectLike(0b00100, call_id, cause); }
Bits BuildURelease(unsigned call_id, unsigned cause) { return DisconnectLike(0b00110, call_id, cause); }

Bits BuildUTxDemand(unsigned call_id, unsigned priority, unsigned encryption) {
  Bits b;
  Header(b, kCmce, 0b01010);
  PutField(b, call_id, 14);
  PutField(b, priority, 2);
  PutField(b, encryption, 1);
  PutField(b, 0, 1);  // reserved
  PutField(b, 0, 1);
  return b;
}

Bits BuildUTxCeased(unsigned call_id) {
  Bits b;
  Header(b, kCmce, 0b01001);
  PutField(b, call_id, 14);
  PutField(b, 0, 1);
  return b;
}

Bits BuildUStatus(const CalledParty& called, unsigned status, const std::vector<unsigned>& external_digits) {
  Bits b;
  Header(b, kCmce, 0b01000);
  PutField(b, 0, 4);
  Called(b, called);
  PutField(b, status, 16);
  PutField(b, !external_digits.empty(), 1);
  if (external_digits.empty()) return b;
  Element(b, 2, Digits(external_digits));
  PutField(b, 0, 1);
  return b;
}

Bits BuildUSdsData(const CalledParty& called, unsigned data_type, const std::vector<std::uint8_t>& data,
                   unsigned length_bits) {
  static constexpr unsigned kFixed[] = {16, 32, 64};
  Bits b;
  Header(b, kCmce, 0b01111);
  PutField(b, 0, 4);
  Called(b, called);
  PutField(b, data_type, 2);
  const unsigned bits = data_type < 3 ? kFixed[data_type] : length_bits;
  if (data_type == 3) PutField(b, length_bits, 11);
  const Bits payload = BitsOfBytes(data.data(), data.size());
  for (unsigned i = 0; i < bits; ++i) b.push_back(i < payload.size() ? payload[i] : 0);
  PutField(b, 0, 1);
  return b;
}

std::optional<DtmfElement> ReadDInfoDtmf(const Bits& cmce) {
  constexpr unsigned kDInfo = 0b00101, kDtmfElement = 0b0001;
  // The type-2 elements of D-INFO in order: new call identifier, call
  // time-out, call time-out set-up phase, call ownership, modify, call
  // status, temporary address, notification indicator, poll response
  // percentage, poll response number.
  static constexpr unsigned kType2Widths[] = {14, 4, 3, 1, 9, 3, 24, 6, 6, 6};
  if (cmce.size() < 5 + 14 + 3 || Field(cmce, 0, 5) != kDInfo) return std::nullopt;
  std::size_t at = 5 + 14 + 1 + 1;  // call identifier, reset call time-out timer, poll request
  if (Field(cmce, at++, 1) == 0) return std::nullopt;  // no optional elements
  for (unsigned width : kType2Widths) {
    if (Field(cmce, at++, 1) != 0) at += width;
  }
  while (at + 16 <= cmce.size() && Field(cmce, at, 1) != 0) {  // type-3 elements behind their M-bits
    const auto id = static_cast<unsigned>(Field(cmce, at + 1, 4));
    const auto length = static_cast<std::size_t>(Field(cmce, at + 5, 11));
    at += 16;
    if (at + length > cmce.size()) return std::nullopt;
    if (id == kDtmfElement && length >= 3) {
      DtmfElement e;
      e.type = static_cast<unsigned>(Field(cmce, at, 3));
      for (std::size_t d = at + 3; d + 4 <= at + length; d += 4) e.digits.push_back(static_cast<unsigned>(Field(cmce, d, 4)));
      return e;
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<Bits> MobileMmAnswer(const Bits& mm) {
  constexpr unsigned kDLocationUpdateCommand = 0b0110;
  constexpr unsigned kDemandLocationUpdating = 0b110;
  if (mm.size() < 4 || Field(mm, 0, 4) != kDLocationUpdateCommand) return std::nullopt;
  ULocationUpdateDemand demand;
  demand.update_type = kDemandLocationUpdating;
  return BuildULocationUpdateDemand(demand);
}

Bits BuildUFacilityDgnaAck(bool assignment, const std::vector<DgnaAckGroup>& groups) {
  Bits element;
  PutField(element, 22, 6);  // supplementary service: SS-DGNA
  PutField(element, assignment ? 8 : 10, 5);
  PutField(element, groups.size(), 5);
  for (const DgnaAckGroup& g : groups) {
    PutField(element, g.gssi, 24);
    PutField(element, 0, 1);  // no address extension
    PutField(element, g.field2, 2);
    if (assignment) PutField(element, g.field1, 1);
  }
  PutField(element, 0, 1);
  if (!assignment) PutField(element, 0, 1);
  Bits b;
  Header(b, kCmce, 0b10000);  // U-FACILITY
  PutField(b, 0, 2);
  PutField(b, 1, 4);          // the facility element, its length, its content
  PutField(b, element.size(), 11);
  b.insert(b.end(), element.begin(), element.end());
  return b;
}

}  // namespace tetra_radio
