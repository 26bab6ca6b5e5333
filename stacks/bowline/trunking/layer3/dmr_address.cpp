#include "stacks/bowline/trunking/layer3/dmr_address.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace bowline {

namespace {

struct GatewayRow {
  std::uint32_t id;
  std::uint8_t type;
};
constexpr std::array<GatewayRow, 8> kDialGateways{{
    {kGatewayPstn, DmrNumberType_Pstn},
    {kGatewayPabx, DmrNumberType_Pabx},
    {kGatewayLine, DmrNumberType_Line},
    {kGatewayDispatcher, DmrNumberType_Disp},
    {kGatewayPstnD, DmrNumberType_Pstn},
    {kGatewayPabxD, DmrNumberType_Pabx},
    {kGatewayLineD, DmrNumberType_Line},
    {kGatewayDispatcherD, DmrNumberType_Disp},
}};

}  // namespace

bool GatewayNumberType(std::uint32_t id, std::uint8_t& type) {
  for (const GatewayRow& row : kDialGateways) {
    if (row.id == id) {
      type = row.type;
      return true;
    }
  }
  return false;
}

bool IsDialGateway(std::uint32_t id) {
  std::uint8_t type;
  return GatewayNumberType(id, type);
}

std::uint8_t Digit(const DmrAddress& a, unsigned k) {
  const std::uint8_t b = a.digits[k / 2];
  return (k % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

void SetDigit(DmrAddress& a, unsigned k, std::uint8_t digit) {
  std::uint8_t& b = a.digits[k / 2];
  b = (k % 2 == 0) ? static_cast<std::uint8_t>((b & 0x0F) | (digit << 4))
                   : static_cast<std::uint8_t>((b & 0xF0) | (digit & 0x0F));
}

bool IsDispatcher(const DmrAddress& a, bool by_number) {
  return a.id == kGatewayDispatcher || a.id == kGatewayDispatcherD || a.kind == DmrAddressKind_Device ||
         (by_number && NumberType(a) == DmrNumberType_Disp);
}

bool Raw_Compare_Party(const DmrAddress& a, const DmrAddress& b, std::uint16_t own) {
  if (a.kind == 0 || b.kind == 0) return false;
  if (IsIndividualKind(a.kind) != IsIndividualKind(b.kind)) return false;
  if (a.network != b.network) {
    const bool a_own = a.network == kOwnNetwork && b.network == own;
    const bool b_own = b.network == kOwnNetwork && a.network == own;
    if (!a_own && !b_own) return false;
  }
  return a.id == b.id;
}

namespace {

bool SameDigits(const DmrAddress& a, const DmrAddress& b) {
  const unsigned n = DigitCount(a);
  if (n == 0 || (a.number & kDigitCountMask) != (b.number & kDigitCountMask)) return false;
  for (unsigned k = 0; k < n; ++k) {
    if (Digit(a, k) != Digit(b, k)) return false;
  }
  return true;
}

}  // namespace

bool Raw_Match_Call(const DmrAddress& a, const DmrAddress& b, std::uint16_t own, bool group_from_other) {
  const bool a_gw = IsDialGateway(a.id), b_gw = IsDialGateway(b.id);
  if (!(a_gw && b_gw) && Raw_Compare_Party(a, b, own)) return true;
  if (IsDispatcher(a, true) && IsDispatcher(b, true)) return true;
  if (SameDigits(a, b)) return true;
  const bool a_group = group_from_other ? b.kind == DmrAddressKind_Group : a.kind == DmrAddressKind_Group;
  const bool b_group = group_from_other ? a.kind == DmrAddressKind_Group : b.kind == DmrAddressKind_Group;
  const DmrAddress ca = Raw_Convert_Number2Address(a, a_group);
  const DmrAddress cb = Raw_Convert_Number2Address(b, b_group);
  if (Raw_Compare_Party(ca, cb, own)) return true;
  if (!a_gw && Raw_Compare_Party(a, cb, own)) return true;
  if (!b_gw && Raw_Compare_Party(b, ca, own)) return true;
  return false;
}

bool Raw_Is_Call_Party(const DmrAddress& a, const DmrAddress& b, std::uint16_t own) {
  if (!IsDialGateway(b.id) && Raw_Compare_Party(a, b, own)) return true;
  if (IsDispatcher(a, false)) return IsDispatcher(b, true);
  return Raw_Compare_Party(a, Raw_Convert_Number2Address(b, b.kind == DmrAddressKind_Group), own);
}

DmrAddress Raw_Convert_Number2Address(const DmrAddress& a, bool group) {
  DmrAddress s{};
  s.kind = group ? static_cast<std::uint8_t>(DmrAddressKind_Group) : a.kind;
  s.network = a.network;
  s.id = a.id;
  if (a.number == 0) return s;
  std::string text;
  const unsigned n = DigitCount(a);
  const std::uint8_t first = n > 0 ? Digit(a, 0) : 0;
  if (n > 0 && first != 11 && first != 12) {
    for (unsigned k = 0; k < n; ++k) {
      const std::uint8_t d = Digit(a, k);
      if (d <= 9) {
        text.push_back(static_cast<char>('0' + d));
      } else if (d == 10) {
        text.clear();
      } else if (!text.empty()) {
        break;
      }
    }
  }
  if (text.size() >= 6) {
    if (NumberType(a) == DmrNumberType_Pstn && text.compare(0, 2, "01") == 0) text.erase(0, 2);
    if (NumberType(a) == DmrNumberType_Pabx && text.compare(0, 2, "02") == 0) text.erase(0, 2);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 2147483647u) {
      value = 2147483647u;
      break;
    }
  }
  if (value != 0) s.id = static_cast<std::uint32_t>(value);
  return s;
}

std::uint32_t Raw_Convert_Address2VoiceSsi(const DmrAddress& a, bool d) {
  if (a.number == 0) return a.id;
  static constexpr std::uint32_t kPlain[4] = {kGatewayPstn, kGatewayPabx, kGatewayLine, kGatewayDispatcher};
  static constexpr std::uint32_t kD[4] = {kGatewayPstnD, kGatewayPabxD, kGatewayLineD, kGatewayDispatcherD};
  const unsigned t = NumberType(a) >> 6;
  return d ? kD[t] : kPlain[t];
}

void Raw_Address_SsiToDigits(DmrAddress& a) {
  a.number = 0;
  std::memset(a.digits, 0, sizeof a.digits);
  unsigned n = 0;
  for (std::uint32_t div = 10000000; div != 0; div /= 10) {
    const auto d = static_cast<std::uint8_t>((a.id / div) % 10);
    if (d == 0 && n == 0) continue;
    SetDigit(a, n++, d);
  }
  a.number = static_cast<std::uint8_t>(n);
}

std::string PhoneNumberText(const DmrAddress& a) {
  static constexpr const char* kPrefix[4] = {"PSTN:", "PABX:", "LINE:", "DISP:"};
  static constexpr char kDigits[] = "0123456789*#+???";
  const unsigned n = DigitCount(a);
  if (a.kind == 0 || n == 0) return {};
  std::string text = kPrefix[NumberType(a) >> 6];
  for (unsigned k = 0; k < n; ++k) text.push_back(kDigits[Digit(a, k)]);
  return text;
}

namespace {

struct IdentityWidths {
  unsigned net, site;
};
constexpr std::array<IdentityWidths, 4> kIdentityWidths{{{9, 3}, {7, 5}, {4, 8}, {2, 10}}};
constexpr std::array<const char*, 4> kModelNames{"Tiny", "Small", "Large", "Huge"};
constexpr std::array<const char*, 5> kKindNames{"", "MS", "Device", "Group", "All-call group"};
constexpr std::uint32_t kFirstGatewayId = kGatewayPstn;  // gateway and all-call ids lie above

std::string IdText(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, id >= kFirstGatewayId ? "0x%06X" : "%u", static_cast<unsigned>(id));
  return text;
}

}  // namespace

SystemIdentity SplitSystemCode(std::uint16_t code) {
  const auto model = static_cast<std::uint8_t>((code >> 12) & 3u);
  const IdentityWidths w = kIdentityWidths[model];
  return {model, static_cast<std::uint16_t>((code >> w.site) & ((1u << w.net) - 1u)),
          static_cast<std::uint16_t>(code & ((1u << w.site) - 1u))};
}

std::string AddressText(const DmrAddress& a, std::uint16_t own) {
  if (a.kind == DmrAddressKind_None) return "Address: - None -";
  const bool named = a.kind < kKindNames.size();
  std::string text = named ? kKindNames[a.kind] : "Address";
  text += " " + IdText(a.id);
  if (a.network != own && a.network != kOwnNetwork) {
    const SystemIdentity s = SplitSystemCode(a.network);
    text += std::string(" on ") + kModelNames[s.model] + " net " + std::to_string(s.net) + " site " +
            std::to_string(s.site);
  }
  if (!named) text += " kind " + std::to_string(a.kind);
  return text;
}

std::string PartyText(const DmrAddress& a, std::uint16_t own) {
  const std::string number = PhoneNumberText(a);
  return number.empty() ? AddressText(a, own) : AddressText(a, own) + " " + number;
}

bool MakeBcdDigitsRecord(std::uint8_t kind, std::uint16_t system_code, std::uint32_t gateway,
                         const DmrAddress& a, BcdDigitsRecord& r) {
  std::uint8_t type;
  if (!GatewayNumberType(gateway, type)) return false;
  r = BcdDigitsRecord{};
  r.kind = kind;
  r.system_code = system_code;
  r.address = gateway;
  const unsigned n = DigitCount(a);
  r.number = static_cast<std::uint8_t>(type | n);
  std::memcpy(r.digits, a.digits, (n + 1) / 2);
  return true;
}

}  // namespace bowline
