// Address helpers of both trunking layers: gateway and all-call identifiers,
// party comparison, dialled numbers and short addresses.
#pragma once

#include <cstdint>
#include <string>

#include "stacks/bowline/trunking/layer3/l3_msg.h"

namespace bowline {

// Gateway identifiers of the DMR Tier III numbering used by the site.
inline constexpr std::uint32_t kGatewayPstn = 0xFFFEC0, kGatewayPabx = 0xFFFEC1, kGatewayLine = 0xFFFEC2,
                               kGatewayIpi = 0xFFFEC3, kGatewaySupplementary = 0xFFFEC4,
                               kGatewaySdm = 0xFFFEC5, kGatewayRegistration = 0xFFFEC6,
                               kGatewayDefault = 0xFFFECA, kGatewayDispatcher = 0xFFFECB,
                               kGatewayPstnD = 0xFFFED0, kGatewayPabxD = 0xFFFED1, kGatewayLineD = 0xFFFED2,
                               kGatewayDispatcherD = 0xFFFED3, kGatewayTattsi = 0xFFFED7;
inline constexpr std::uint32_t kAllMsIdL = 0xFFFFFD, kAllMsIdZ = 0xFFFFFE, kAllMsId = 0xFFFFFF;

// One of the eight dial gateways (a dialled number goes with them).
bool IsDialGateway(std::uint32_t id);
// The dial gateway's number type: PSTN, PABX, LINE or DISP; false for any other id.
bool GatewayNumberType(std::uint32_t id, std::uint8_t& type);

constexpr std::uint8_t NumberType(const DmrAddress& a) { return a.number & kNumberTypeMask; }
// The digit count of the number byte, never beyond what the digit bytes hold.
constexpr unsigned DigitCount(const DmrAddress& a) {
  return (a.number & kDigitCountMask) < kMaxDigits ? (a.number & kDigitCountMask) : kMaxDigits;
}
// A digit count taken from elsewhere (an operation's count word), limited to 44.
constexpr unsigned LimitDigitCount(std::uint32_t count) { return count < kMaxDigits ? count : kMaxDigits; }
std::uint8_t Digit(const DmrAddress& a, unsigned k);
void SetDigit(DmrAddress& a, unsigned k, std::uint8_t digit);

constexpr bool IsIndividualKind(std::uint8_t kind) { return kind == 1 || kind == 2; }
constexpr bool IsGroupKind(std::uint8_t kind) { return kind == 3 || kind == 4; }
// Dispatcher by id or kind; `by_number` also takes the DISP number type.
bool IsDispatcher(const DmrAddress& a, bool by_number);

// Same party by kind class, network (0xFFFF stands for `own`) and id.
bool Raw_Compare_Party(const DmrAddress& a, const DmrAddress& b, std::uint16_t own);
// Whether a and b can be the same party of a call, also by their numbers.
// `group_from_other`: a's short address takes kind 3 when b's kind is 3 (and
// b's when a's is); otherwise a kind-3 address keeps its own kind.
bool Raw_Match_Call(const DmrAddress& a, const DmrAddress& b, std::uint16_t own, bool group_from_other);
// Whether the individual party a takes part in a call as b.
bool Raw_Is_Call_Party(const DmrAddress& a, const DmrAddress& b, std::uint16_t own);

// The short address an address stands for: kind (3 with `group`), network, id.
DmrAddress Raw_Convert_Number2Address(const DmrAddress& a, bool group);
// The id of a party on a voice channel: its id, or the gateway of its number type.
std::uint32_t Raw_Convert_Address2VoiceSsi(const DmrAddress& a, bool d);
// Writes the decimal digits of the id as the address's number (type PSTN).
void Raw_Address_SsiToDigits(DmrAddress& a);
// The number as text: "PSTN:", "PABX:", "LINE:" or "DISP:" and the digits; empty without digits.
std::string PhoneNumberText(const DmrAddress& a);

// A system identity code (bits 12-13 the model, bits 0-11 network and site)
// split as ETSI TS 102 361-4 splits it by model.
enum SystemModel : std::uint8_t {
  SystemModel_Tiny = 0,   // network 9 bits, site 3 bits
  SystemModel_Small = 1,  // network 7 bits, site 5 bits
  SystemModel_Large = 2,  // network 4 bits, site 8 bits
  SystemModel_Huge = 3,   // network 2 bits, site 10 bits
};
struct SystemIdentity {
  std::uint8_t model;
  std::uint16_t net;
  std::uint16_t site;
};
SystemIdentity SplitSystemCode(std::uint16_t code);
// The party as the trace shows it: "Address: - None -", "MS 1234", "Group
// 0xFFFEC0", "MS 1234 on Large net 10 site 188", "Address 5 kind 9"; ids from
// the gateway range up in hex. `own` is the site's system identity code.
std::string AddressText(const DmrAddress& a, std::uint16_t own);
// AddressText followed by the number (PhoneNumberText) when there is one.
std::string PartyText(const DmrAddress& a, std::uint16_t own);

// The dialled-digits record of a request to send a UDT with digits.
struct BcdDigitsRecord {
  std::uint8_t kind;
  std::uint16_t system_code;
  std::uint32_t address;
  std::uint8_t number;  // number type | digit count
  std::uint8_t digits[22];
};
// Fills `r` for the gateway `gateway` and the digits of `a` (at most 44);
// false when `gateway` is no dial gateway.
bool MakeBcdDigitsRecord(std::uint8_t kind, std::uint16_t system_code, std::uint32_t gateway,
                         const DmrAddress& a, BcdDigitsRecord& r);

}  // namespace bowline
