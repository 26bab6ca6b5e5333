/*
 * Checks the address helpers against tables of worked values: dial gateways and their number
 * types, voice-channel ids, numbers turned into short addresses, id digits, digit-count limits,
 * BCD records, party comparison, call matching, system-code splitting and the trace texts. Addr
 * builds a bare address and WithNumber adds a number byte and digits to it, so each table row
 * pairs one input with its expected result.
 */
#include "stacks/bowline/trunking/layer3/dmr_address.h"

#include <gtest/gtest.h>

#include <string>

namespace bowline {
namespace {

// Passed as `own` in every call here and used as Addr's default network, so an address on this
// network prints without a network part ("MS 1234").
constexpr std::uint16_t kOwn = 0x1234;

// Value-initialised, so the number byte is 0 (no type, no digits) until WithNumber sets it.
DmrAddress Addr(std::uint8_t kind, std::uint32_t id, std::uint16_t network = kOwn) {
  DmrAddress a{};
  a.kind = kind;
  a.network = network;
  a.id = id;
  return a;
}

// Digits as text: 0-9, '*' 10, '#' 11, '+' 12.
DmrAddress WithNumber(DmrAddress a, std::uint8_t type, const std::string& digits) {
  // The test types 0x00, 0x40, 0x80 and 0xC0 lie above the count bits, so OR-ing in a count below
  // 64 keeps the two parts apart.
  a.number = static_cast<std::uint8_t>(type | digits.size());
  for (unsigned k = 0; k < digits.size(); ++k) {
    const char c = digits[k];
    // Any character other than '*', '#' or '+' is stored as c - '0', so a digit string must hold
    // only 0-9 and those three signs.
    SetDigit(a, k, c == '*' ? 10 : c == '#' ? 11 : c == '+' ? 12 : static_cast<std::uint8_t>(c - '0'));
  }
  return a;
}

// Each of the eight dial gateways, plain and D range, gives its number type, and both dispatcher
// gateways give 0xC0. Any other gateway, the all-call ids and a plain id give false from both
// functions.
TEST(DmrAddress, GatewayIdentifiersWorkedValues) {
  struct Row {
    std::uint32_t id;
    bool dial;
    std::uint8_t type;  // number type of a dial gateway
  };
  for (const Row& r : {Row{kGatewayPstn, true, 0x00}, Row{kGatewayPabx, true, 0x40}, Row{kGatewayLine, true, 0x80},
                       Row{kGatewayDispatcher, true, 0xC0}, Row{kGatewayPstnD, true, 0x00},
                       Row{kGatewayPabxD, true, 0x40}, Row{kGatewayLineD, true, 0x80},
                       Row{kGatewayDispatcherD, true, 0xC0}, Row{kGatewayIpi, false, 0},
                       Row{kGatewayRegistration, false, 0}, Row{kGatewayDefault, false, 0},
                       Row{kGatewayTattsi, false, 0}, Row{kAllMsId, false, 0}, Row{kAllMsIdL, false, 0},
                       Row{1234, false, 0}}) {
    // Preset to 0xFF so a dial row proves that GatewayNumberType wrote the type; for non-dial rows
    // the value is not checked.
    std::uint8_t type = 0xFF;
    EXPECT_EQ(IsDialGateway(r.id), r.dial) << std::hex << r.id;
    EXPECT_EQ(GatewayNumberType(r.id, type), r.dial) << std::hex << r.id;
    if (r.dial) {
      EXPECT_EQ(type, r.type) << std::hex << r.id;
    }
  }
}

// A numbered party's voice id is the C-range gateway of its number type, or the D-range one with
// `d`. DISP gives 0xFFFECB plain and 0xFFFED3 with `d`.
TEST(DmrAddress, VoiceSsiOfEachNumberType) {
  struct Row {
    std::uint8_t type;
    std::uint32_t plain, d;
  };
  for (const Row& r : {Row{0x00, 0xFFFEC0, 0xFFFED0}, Row{0x40, 0xFFFEC1, 0xFFFED1}, Row{0x80, 0xFFFEC2, 0xFFFED2},
                       Row{0xC0, 0xFFFECB, 0xFFFED3}}) {
    const DmrAddress a = WithNumber(Addr(1, 77), r.type, "123");
    EXPECT_EQ(Raw_Convert_Address2VoiceSsi(a, false), r.plain);
    EXPECT_EQ(Raw_Convert_Address2VoiceSsi(a, true), r.d);
  }
  // Without a number the party's own id comes back, even with `d`.
  EXPECT_EQ(Raw_Convert_Address2VoiceSsi(Addr(1, 4711), true), 4711u);
}

TEST(DmrAddress, NumberToShortAddressWorkedValues) {
  struct Row {
    std::uint8_t type;
    std::string digits;
    std::uint32_t id;
  };
  // Rows from which no id can be read ("#123", "+123", "0", "") end on 0xFFFEC0, the id the input
  // already carried. An eleven-digit number stops at 2147483647.
  for (const Row& r : {Row{0x00, "0123456", 23456}, Row{0x00, "01234", 1234}, Row{0x40, "0212345", 12345},
                       Row{0x80, "0123456", 123456}, Row{0x00, "12*345", 345}, Row{0x00, "#123", 0xFFFEC0},
                       Row{0x00, "+123", 0xFFFEC0}, Row{0x00, "12#34", 12}, Row{0x00, "0", 0xFFFEC0},
                       Row{0x00, "99999999999", 2147483647}, Row{0x00, "", 0xFFFEC0}}) {
    // The input id is a gateway, so the resulting id comes only from the digits.
    const DmrAddress a = WithNumber(Addr(1, 0xFFFEC0), r.type, r.digits);
    const DmrAddress s = Raw_Convert_Number2Address(a, false);
    EXPECT_EQ(s.id, r.id) << r.digits;
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.number, 0);
  }
  // With `group` the short address takes kind 3 instead of 1.
  EXPECT_EQ(Raw_Convert_Number2Address(WithNumber(Addr(1, 0xFFFEC0), 0, "5"), true).kind, 3);
}

// An id becomes a PSTN number of its decimal digits: 1234567 gives a number byte of 7 (type 0,
// count 7). Id 0 gives no digits.
TEST(DmrAddress, SsiToDigits) {
  DmrAddress a = Addr(1, 1234567);
  Raw_Address_SsiToDigits(a);
  EXPECT_EQ(a.number, 7);
  EXPECT_EQ(PhoneNumberText(a), "PSTN:1234567");
  a.id = 20000001;
  Raw_Address_SsiToDigits(a);
  EXPECT_EQ(PhoneNumberText(a), "PSTN:20000001");
  a.id = 0;
  Raw_Address_SsiToDigits(a);
  EXPECT_EQ(a.number, 0);
}

// A count in the number byte above the 44 digits the record holds is cut to 44 by both DigitCount
// and PhoneNumberText.
TEST(DmrAddress, DigitCountsAreLimitedToTheRecord) {
  DmrAddress a = WithNumber(Addr(1, 1), 0xC0, std::string(44, '7'));
  a.number = 0xC0 | 63;  // a count beyond the 44 digits held
  EXPECT_EQ(DigitCount(a), 44u);
  EXPECT_EQ(PhoneNumberText(a), "DISP:" + std::string(44, '7'));
  // 64 must give 44, not the 0 a plain mask of the low six bits would give.
  EXPECT_EQ(LimitDigitCount(64), 44u);  // never 64 & 0x3F
  EXPECT_EQ(LimitDigitCount(70), 44u);
  EXPECT_EQ(LimitDigitCount(9), 9u);
}

// Digits are packed two per byte with the first in the high nibble ("4711" gives 0x47 0x11). The
// number type comes from the gateway, not from the address: DISP for both dispatcher gateways,
// LINE for the D-range line gateway. The all-call id is refused.
TEST(DmrAddress, BcdRecordOfTheDispatcherGatewaysIsDisp) {
  const DmrAddress a = WithNumber(Addr(1, 5), 0x00, "4711");
  BcdDigitsRecord r{};
  for (std::uint32_t gw : {kGatewayDispatcher, kGatewayDispatcherD}) {
    ASSERT_TRUE(MakeBcdDigitsRecord(1, kOwn, gw, a, r));
    EXPECT_EQ(r.number, 0xC0 | 4);
    EXPECT_EQ(r.digits[0], 0x47);
    EXPECT_EQ(r.digits[1], 0x11);
  }
  ASSERT_TRUE(MakeBcdDigitsRecord(1, kOwn, kGatewayLineD, a, r));
  EXPECT_EQ(r.number, 0x80 | 4);
  EXPECT_FALSE(MakeBcdDigitsRecord(1, kOwn, kAllMsId, a, r));
}

TEST(DmrAddress, PartyComparison) {
  struct Row {
    DmrAddress a, b;
    bool same;
  };
  // Network 0xFFFF matches kOwn; kinds 1 and 2 are one class and kinds 3 and 4 another. Kind 0
  // never matches, even against an identical address.
  for (const Row& r : {Row{Addr(1, 1234, 0xFFFF), Addr(2, 1234, kOwn), true}, Row{Addr(1, 1234), Addr(3, 1234), false},
                       Row{Addr(3, 7), Addr(4, 7, 0xFFFF), true}, Row{Addr(1, 9, 0x111), Addr(1, 9, 0x222), false},
                       Row{Addr(1, 9, 0x111), Addr(1, 9, 0x111), true}, Row{Addr(0, 9), Addr(0, 9), false},
                       Row{Addr(1, 9, 0xFFFF), Addr(1, 9, 0x222), false}}) {
    EXPECT_EQ(Raw_Compare_Party(r.a, r.b, kOwn), r.same) << r.a.kind << "/" << r.b.kind;
  }
}

TEST(DmrAddress, CallMatchingByDispatcherAndDigits) {
  const DmrAddress disp_gw = Addr(1, kGatewayDispatcher);
  EXPECT_TRUE(Raw_Match_Call(disp_gw, Addr(2, 99), kOwn, true));
  EXPECT_FALSE(Raw_Match_Call(Addr(1, 99), Addr(1, 98), kOwn, true));
  const DmrAddress pstn = Addr(1, kGatewayPstn);
  EXPECT_FALSE(Raw_Match_Call(WithNumber(pstn, 0, "0123"), WithNumber(pstn, 0, "0124"), kOwn, true));
  EXPECT_TRUE(Raw_Match_Call(WithNumber(pstn, 0, "0123"), WithNumber(pstn, 0, "0123"), kOwn, true));
  EXPECT_TRUE(Raw_Match_Call(WithNumber(pstn, 0, "1234567"), WithNumber(pstn, 0x40, "1234567"), kOwn, true));
  EXPECT_FALSE(Raw_Match_Call(WithNumber(pstn, 0, "1234567"), WithNumber(pstn, 0, "1234568"), kOwn, true));
  // "01" and four more digits stand for the mobile with the rest as its id.
  EXPECT_TRUE(Raw_Match_Call(WithNumber(pstn, 0, "014711"), Addr(1, 4711), kOwn, false));
  EXPECT_TRUE(Raw_Is_Call_Party(Addr(1, 4711), WithNumber(pstn, 0, "014711"), kOwn));
  EXPECT_FALSE(Raw_Is_Call_Party(Addr(1, 4712), WithNumber(pstn, 0, "014711"), kOwn));
  EXPECT_TRUE(Raw_Is_Call_Party(Addr(2, 1), WithNumber(Addr(1, 5), 0xC0, "1"), kOwn));
}

// For 0x2ABC: model 2 (Large), then the low 12 bits 0xABC = 2748 split as 2748 >> 8 = 10 (net) and
// 2748 & 255 = 188 (site). For 0x3ABC: 2748 >> 10 = 2 and 2748 & 1023 = 700.
TEST(DmrAddress, SystemCodeSplitByModel) {
  struct Row {
    std::uint16_t code;
    std::uint8_t model;
    std::uint16_t net, site;
  };
  for (const Row& r : {Row{0x0000, 0, 0, 0}, Row{0x0FFF, 0, 511, 7}, Row{0x0ABC, 0, 343, 4},
                       Row{0x1FFF, 1, 127, 31}, Row{0x1ABC, 1, 85, 28}, Row{0x2ABC, 2, 10, 188},
                       Row{0x3ABC, 3, 2, 700}, Row{0x3FFF, 3, 3, 1023}}) {
    const SystemIdentity s = SplitSystemCode(r.code);
    EXPECT_EQ(s.model, r.model) << std::hex << r.code;
    EXPECT_EQ(s.net, r.net) << std::hex << r.code;
    EXPECT_EQ(s.site, r.site) << std::hex << r.code;
  }
}

TEST(DmrAddress, TextFormsWorkedValues) {
  struct Row {
    DmrAddress a;
    std::string text;
  };
  const DmrAddress pstn = WithNumber(Addr(1, kGatewayPstn), DmrNumberType_Pstn, "0123");
  DmrAddress odd = WithNumber(Addr(1, kGatewayDispatcherD), DmrNumberType_Disp, "12");
  // Digit value 13 has no sign in the number text and prints as '?'.
  SetDigit(odd, 1, 13);
  // Kind 0 prints "None" whatever its network. kOwn and 0xFFFF print no network; any other network
  // adds its model, net and site. Unknown kinds append "kind N".
  for (const Row& r : {Row{Addr(0, 5), "Address: - None -"}, Row{Addr(0, 5, 0x2ABC), "Address: - None -"},
                       Row{Addr(1, 1234), "MS 1234"}, Row{Addr(2, 900, 0xFFFF), "Device 900"},
                       Row{Addr(3, kGatewayPstn), "Group 0xFFFEC0"},
                       Row{Addr(4, kAllMsId, 0xFFFF), "All-call group 0xFFFFFF"},
                       Row{Addr(7, 5), "Address 5 kind 7"},
                       Row{Addr(1, 1234, 0x2ABC), "MS 1234 on Large net 10 site 188"},
                       Row{Addr(9, 5, 0x0ABC), "Address 5 on Tiny net 343 site 4 kind 9"},
                       Row{pstn, "MS 0xFFFEC0 PSTN:0123"},
                       Row{WithNumber(Addr(2, 900), DmrNumberType_Line, "*#+"), "Device 900 LINE:*#+"},
                       Row{odd, "MS 0xFFFED3 DISP:1?"}}) {
    EXPECT_EQ(PartyText(r.a, kOwn), r.text);
  }
  EXPECT_EQ(AddressText(pstn, kOwn), "MS 0xFFFEC0");
  // A kind-0 address also suppresses its number.
  EXPECT_EQ(PartyText(WithNumber(Addr(0, 1), DmrNumberType_Pstn, "12"), kOwn), "Address: - None -");
}

}  // namespace
}  // namespace bowline
