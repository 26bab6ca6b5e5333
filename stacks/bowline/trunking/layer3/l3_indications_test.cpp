/*
 * Table-driven tests of the layer-3 indication builders. Each case makes a fresh L3Bench, fills a
 * mobile record's operation service words, calls one builder and reads the queued message back
 * from port.api. A returned handle must be nonzero exactly when one message was queued. Fields are
 * checked at their byte offsets through L3Bench::At or L3MsgAs. Digits are written as 1 to 9 then
 * 0, repeating, so StoreDigits and Expected agree on what a called party carries.
 */
#include <gtest/gtest.h>

#include <functional>

#include "stacks/bowline/trunking/layer3/dmr_address.h"
#include "stacks/bowline/trunking/layer3/l3_test_fixture.h"

namespace bowline::test {
namespace {

// Reads an address's digits back through DigitCount and Digit, for comparison with Expected.
std::vector<unsigned> DigitsOf(const DmrAddress& a) {
  std::vector<unsigned> out;
  for (unsigned k = 0; k < DigitCount(a); ++k) out.push_back(Digit(a, k));
  return out;
}

// Digits stored one per byte from `at` in the operation's service bytes, count first at `count_at`.
void StoreDigits(stMobileOperation& op, std::size_t count_at, std::size_t at, unsigned n) {
  ServiceBytes(op)[count_at] = static_cast<std::uint8_t>(n);
  // Digit k is (k + 1) % 10, so 12 digits read 1 to 9, 0, 1, 2.
  for (unsigned k = 0; k < n; ++k) ServiceBytes(op)[at + k] = static_cast<std::uint8_t>((k + 1) % 10);
}

// The same sequence StoreDigits writes, n digits long.
std::vector<unsigned> Expected(unsigned n) {
  std::vector<unsigned> out;
  for (unsigned k = 0; k < n; ++k) out.push_back((k + 1) % 10);
  return out;
}

TEST(L3Indications, InstanceRequestCarriesTheServiceSetOfItsOperation) {
  // low and high are the expected requested set, ip_count the expected IP count, and groups
  // whether the registration group words should appear.
  struct Case {
    const char* name;
    std::uint8_t operation;
    bool two_level;
    std::function<void(L3MobileRecord&)> fill;
    std::uint32_t low, high;
    std::uint8_t ip_count;
    bool groups;
  };
  // Makes a filler that sets a single service word, for cases that need nothing else.
  auto svc = [](std::size_t w, std::uint32_t v) { return [=](L3MobileRecord& m) { m.operation.aulService[w] = v; }; };
  const std::vector<Case> cases = {
      {"IP registration", MobileOperation_Register, false,
       [](L3MobileRecord& m) {
         m.operation.aulService[svc::kOptions] = 0x10;
         m.data.ip_count = 2;
         m.data.ip_info[0] = 0xC0A80001;
         m.data.ip_info[1] = 0x0A000001;
       },
       0x11, 0, 2, false},
      {"talkgroup attachment", MobileOperation_Register, false, svc(svc::kCallBlocks, 2 << 2), 0x09, 0, 0, true},
      {"single-group request", MobileOperation_Register, false, svc(svc::kCallBlocks, 1 << 2), 0x09, 0, 0, true},
      {"registration flags", MobileOperation_Register, false, svc(svc::kOptions, 0x04), 0x21, 0, 0, false},
      {"power-save information", MobileOperation_Register, false, [](L3MobileRecord& m) { m.data.power_save = 3; },
       0x21, 0, 0, false},
      {"plain registration", MobileOperation_Register, false, [](L3MobileRecord&) {}, 0x01, 0, 0, false},
      {"two-level request", MobileOperation_Register, true, svc(svc::kOptions, 0x10), 0, 0, 0, false},
      {"de-registration", MobileOperation_DeRegister, false, [](L3MobileRecord&) {}, 0x02, 0, 0, false},
      {"NACK operation", MobileOperation_NAck, false,
       [](L3MobileRecord& m) {
         m.operation.aulService[0] = 0x123;
         m.operation.aulService[1] = 0x80000000;
       },
       0x123, 0x80000000, 0, false},
      {"talkgroup call", MobileOperation_Call_Group, false, svc(svc::kGroupServiceBits, 0x800), 0x800, 0, 0, false},
      {"private call", MobileOperation_Call_P2P_S, false, svc(svc::kServiceBits, 0x200), 0x200, 0, 0, false},
      {"status", MobileOperation_StatusTransportS, false, svc(svc::kServiceBits + 1, 0x10), 0, 0x10, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(0x1234AB, c.operation);
    // Every registration gets group words 100 + g, so only cases taking the group branch show them
    // in the indication.
    if (c.operation == MobileOperation_Register) {
      for (std::uint32_t g = 0; g < svc::kRegGroupWords; ++g) m.operation.aulService[svc::kRegGroups + g] = 100 + g;
    }
    c.fill(m);
    const std::uint32_t handle = t.l3.Raw_Build_Api_Indication_Instance(m, c.two_level);
    ASSERT_EQ(t.port.api.size(), 1u);
    const auto ind = L3MsgAs<L3IndInstance>(t.port.api[0]);
    EXPECT_EQ(ind.type, BowlineL3MsgType_Ind_Instance);
    EXPECT_EQ(ind.handle, handle);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(std::memcmp(ind.address_head, &m.data.address, 8), 0);
    EXPECT_EQ(ind.requested.low, c.low);
    EXPECT_EQ(ind.requested.high, c.high);
    EXPECT_EQ(ind.ip_count, c.ip_count);
    // The second IP word shows the IP array was copied; it stays zero in the other cases.
    EXPECT_EQ(ind.ip_info[1], c.ip_count != 0 ? 0x0A000001u : 0u);
    // Word 14 reads 100 + 14 when the group words were copied.
    EXPECT_EQ(ind.group_words[14], c.groups ? 114u : 0u);
    // Reserved words stay zero from the value-initialised indication.
    EXPECT_EQ(ind.zero[0] | ind.zero[1], 0u);
  }
}

TEST(L3Indications, InstanceRequestOfAnOperationWithoutOneAndARefusingQueueSendNothing) {
  L3Bench t;
  // Paging has no case in the builder's switch, so nothing is queued.
  L3MobileRecord& m = t.Mobile(7, MobileOperation_Paging);
  EXPECT_EQ(t.l3.Raw_Build_Api_Indication_Instance(m, false), 0u);
  EXPECT_TRUE(t.port.api.empty());
  m.operation.eOperation = MobileOperation_DeRegister;
  // A refusing port makes even a valid de-registration return 0 and clears the handle word.
  t.port.refuse_api = true;
  EXPECT_EQ(t.l3.Raw_Build_Api_Indication_Instance(m, false), 0u);
  EXPECT_EQ(t.inst->api_message.w[1], 0u);
}

TEST(L3Indications, CallRequestsOfAMobileNameTheCalledPartyWithItsDigits) {
  // kind and number are the expected kind and number byte of the called party; sent says whether a
  // message is queued.
  struct Case {
    const char* name;
    bool group;
    std::uint32_t called;
    std::uint32_t service_bits;
    unsigned digits;  // stored by the operation
    bool sent;
    std::uint8_t kind;
    std::uint8_t number;  // number byte of the called party
  };
  const Case cases[] = {
      {"talkgroup", true, 0x000321, 0x800, 0, true, 3, 0},
      {"all-call", true, 0xFFFFFF, 0x4000, 0, true, 4, 0},
      {"all-call bit with another", true, 0xFFFFFF, 0x4800, 0, true, 3, 0},
      {"talkgroup call to the dispatcher gateway", true, 0xFFFECB, 0x40000, 6, true, 3, 0xC6},
      {"talkgroup digits for an id that is no gateway", true, 0x000321, 0x800, 4, false, 0, 0},
      {"private call to the dispatcher gateway", false, 0xFFFECB, 0x40000, 6, true, 1, 0xC6},
      {"private call to the PABX gateway of the second set", false, 0xFFFED1, 0x200000, 3, true, 1, 0x43},
      {"private call with 92 digits keeps 44", false, 0xFFFEC0, 0x8000, 92, true, 1, 44},
      {"talkgroup call with 60 digits keeps 44", true, 0xFFFEC2, 0x20000, 60, true, 3, 0x80 | 44},
      {"private call to a mobile", false, 0x000042, 0x200, 0, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(0x000777, c.group ? MobileOperation_Call_Group : MobileOperation_Call_P2P_S);
    m.data.address.number = 3;  // the caller's own number is not passed
    m.data.address.digits[0] = 0x12;
    stMobileOperation& op = m.operation;
    // Options 0x25 must reappear as the byte at offset 8.
    op.aulService[svc::kOptions] = 0x25;
    op.aulService[svc::kCalled] = c.called;
    if (c.group) {
      op.aulService[svc::kGroupServiceBits] = c.service_bits;
      StoreDigits(op, svc::kGroupDigitCountByte, svc::kGroupDigitCountByte + 1, c.digits);
    } else {
      op.aulService[svc::kServiceBits] = c.service_bits;
      // A private call stores its count as a whole service word, so 92 fits, with its digits one
      // per byte from kP2PSDigitsByte.
      op.aulService[svc::kP2PSDigitCount] = c.digits;
      for (unsigned k = 0; k < c.digits; ++k) ServiceBytes(op)[svc::kP2PSDigitsByte + k] = (k + 1) % 10;
    }
    const std::uint32_t handle =
        c.group ? t.l3.Raw_Build_Api_Indication_Group_Call(m) : t.l3.Raw_Build_Api_Indication_P2P_Call(m);
    ASSERT_EQ(t.port.api.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(handle != 0, c.sent);
    // A rejected call request leaves the queue empty, so nothing more is checked.
    if (!c.sent) continue;
    const BowlineL3Msg& msg = t.port.api[0];
    EXPECT_EQ(msg.w[0], c.group ? BowlineL3MsgType_Ind_Group_Call : BowlineL3MsgType_Ind_P2P_Call);
    EXPECT_EQ(msg.w[1], handle);
    EXPECT_EQ(L3Bench::At<std::uint8_t>(msg, 8), 0x25);
    // The called party sits at byte 12 and the caller at byte 108 in both call indications.
    const auto called = L3Bench::At<DmrAddress>(msg, 12);
    EXPECT_EQ(called.kind, c.kind);
    EXPECT_EQ(called.network, kSite);
    EXPECT_EQ(called.id, c.called);
    EXPECT_EQ(called.number, c.number);
    // Only the first 44 digits survive.
    EXPECT_EQ(DigitsOf(called), Expected(std::min(c.digits, 44u)));
    const auto calling = L3Bench::At<DmrAddress>(msg, 108);
    EXPECT_EQ(calling.id, 0x000777u);
    EXPECT_EQ(calling.kind, DmrAddressKind_Mobile);
    // The number 3 set on the caller must not reach the indication.
    EXPECT_EQ(calling.number, 0);
    EXPECT_EQ(calling.digits[0], 0);
  }
}

TEST(L3Indications, PrivateCallRequestTellsItsVariant) {
  struct Case {
    std::uint32_t blocks, kind;
    std::uint8_t variant;
  };
  // Call-blocks bit 0x02 gives variant 2 even with kind 0xA; kind bits 0x02 or 0x08 give 1; kind
  // 0x5 gives 0.
  for (const Case& c : {Case{0x2, 0, 2}, Case{0x2, 0xA, 2}, Case{0, 0x2, 1}, Case{0, 0x8, 1}, Case{0, 0x5, 0}}) {
    SCOPED_TRACE(c.kind);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(5, MobileOperation_Call_P2P_S);
    m.operation.aulService[svc::kCallBlocks] = c.blocks;
    m.operation.aulService[svc::kKind] = c.kind;
    t.l3.Raw_Build_Api_Indication_P2P_Call(m);
    ASSERT_EQ(t.port.api.size(), 1u);
    EXPECT_EQ(L3Bench::At<std::uint8_t>(t.port.api[0], 9), c.variant);
  }
}

TEST(L3Indications, CancelGoesOutUnderTheHandleOfTheCancelledExchange) {
  L3Bench t;
  L3MobileRecord& m = t.Mobile(5, MobileOperation_Call_P2P_R);
  // No ulApiHandle is set yet, so this cancel is dropped.
  t.l3.Raw_Build_Api_Indication_P2P_Cancel_Call(m, 0x99);
  EXPECT_TRUE(t.port.api.empty());  // no exchange with the application

  m.operation.ulApiHandle = 4242;
  t.l3.Raw_Build_Api_Indication_P2P_Cancel_Call(m, 0x000099);
  // The all-ones id sends the cancel without an address.
  t.l3.Raw_Build_Api_Indication_P2P_Cancel_Call(m, 0xFFFFFFFF);
  ASSERT_EQ(t.port.api.size(), 2u);
  for (const BowlineL3Msg& msg : t.port.api) {
    EXPECT_EQ(msg.w[0], BowlineL3MsgType_Ind_P2P_Cancel_Call);
    EXPECT_EQ(msg.w[1], 4242u);
  }
  // The first cancel carries the address flag and a mobile head with id 0x99.
  EXPECT_EQ(L3Bench::At<std::uint8_t>(t.port.api[0], 8), 1);
  const auto head = L3Bench::At<DmrAddress>(t.port.api[0], 12);
  EXPECT_EQ(head.kind, DmrAddressKind_Mobile);
  EXPECT_EQ(head.network, kSite);
  EXPECT_EQ(head.id, 0x99u);
  EXPECT_EQ(L3Bench::At<std::uint8_t>(t.port.api[1], 8), 0);
  // The second leaves the flag and the id word of the head, at byte 16, zero.
  EXPECT_EQ(L3Bench::At<std::uint32_t>(t.port.api[1], 16), 0u);
}

TEST(L3Indications, ShortDataAndStatusFromAMobile) {
  // content and udt_bits describe the received UDT; destination_kind, number, flags, payload_kind
  // and bits are the expected message fields.
  struct Case {
    const char* name;
    std::uint8_t operation;
    std::uint32_t options, kind, called;
    unsigned digits;
    std::uint32_t content;
    std::uint16_t udt_bits;
    bool sent;
    std::uint8_t destination_kind;
    std::uint8_t number;
    std::uint16_t flags;
    std::uint8_t payload_kind;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {"status to a mobile", MobileOperation_StatusTransportS, 0, 0, 0x000042, 0, 0, 0, true, 1, 0, 8, 5, 7},
      {"status to a talkgroup", MobileOperation_StatusTransportS, 0x40, 0, 0x000321, 0, 0, 0, true, 3, 0, 0, 5, 7},
      {"status to the dispatcher with digits", MobileOperation_StatusTransportS, 0, 0, 0xFFFECB, 6, 0, 0, true, 1,
       0xC6, 8, 5, 7},
      {"status to the dispatcher of the second set", MobileOperation_StatusTransportS, 0, 0, 0xFFFED3, 6, 0, 0,
       false, 0, 0, 0, 0, 0},
      {"status with 45 digits", MobileOperation_StatusTransportS, 0, 0, 0xFFFEC0, 45, 0, 0, false, 0, 0, 0, 0, 0},
      {"8-bit text to a mobile", MobileOperation_SdmS, 0, 4, 0x000042, 0, PduContent_UdtIso8, 176, true, 1, 0, 8, 1,
       176},
      {"text to a talkgroup, mapped", MobileOperation_SdmS, 0x40, 1, 0x000321, 0, PduContent_UdtIso7, 176, true, 3,
       0, 2, 1, 176},
      {"location report", MobileOperation_SdmS, 0, 4, 0x000042, 0, PduContent_UdtLip, 160, true, 1, 0, 0x8008, 1,
       160},
      {"text to the PSTN gateway with digits", MobileOperation_SdmS, 0, 4, 0xFFFEC0, 5, PduContent_UdtBinary, 448,
       true, 1, 0x05, 8, 1, 448},
      {"BCD short data", MobileOperation_SdmS, 0, 4, 0x000042, 0, PduContent_UdtBcd, 176, false, 0, 0, 0, 0, 0},
      {"more than 448 bits", MobileOperation_SdmS, 0, 4, 0x000042, 0, PduContent_UdtIso8, 449, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(0x000777, c.operation);
    stMobileOperation& op = m.operation;
    op.aulService[svc::kOptions] = c.options;
    op.aulService[svc::kKind] = c.kind;
    op.aulService[svc::kCalled] = c.called;
    // The status value 0x55 should arrive doubled as 0xAA.
    op.aulService[svc::kStatusValue] = 0x55;
    const bool status = c.operation == MobileOperation_StatusTransportS;
    const std::size_t count_at = status ? svc::kStatusDigitCountByte : svc::kSdsDigitCountByte;
    // The count byte sits right before the digits for both status and short data.
    StoreDigits(op, count_at, count_at + 1, c.digits);
    t.inst->decoded.ContentKind = c.content;
    Req_Pdu udt{};
    udt.type = UMacMsgType_Ind_Pdu;
    udt.kind = PayLoadRequest_Udt;
    udt.bits = c.udt_bits;
    // A distinct byte pattern shows which bytes were copied.
    for (std::size_t k = 0; k < sizeof udt.data; ++k) udt.data[k] = static_cast<std::uint8_t>(0xA0 + k);
    // The builder reads the UDT from last_umac.
    ToUMacMsg(udt, t.inst->last_umac);

    const std::uint32_t handle = t.l3.Raw_Build_Api_Indication_ShortData(m);
    ASSERT_EQ(t.port.api.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(handle != 0, c.sent);
    if (!c.sent) continue;
    const BowlineL3Msg& msg = t.port.api[0];
    EXPECT_EQ(msg.w[0], BowlineL3MsgType_Ind_ShortData);
    EXPECT_EQ(msg.w[1], handle);
    const auto destination = L3Bench::At<DmrAddress>(msg, l3msg::kShortDataDestination);
    EXPECT_EQ(destination.kind, c.destination_kind);
    EXPECT_EQ(destination.network, kSite);
    EXPECT_EQ(destination.id, c.called);
    EXPECT_EQ(destination.number, c.number);
    EXPECT_EQ(DigitsOf(destination), Expected(c.digits));
    const auto sender = L3Bench::At<DmrAddress>(msg, l3msg::kShortDataSender);
    EXPECT_EQ(std::memcmp(&sender, &m.data.address, sizeof sender), 0);
    EXPECT_EQ(L3Bench::At<std::uint8_t>(msg, l3msg::kShortDataKind), c.payload_kind);
    EXPECT_EQ(L3Bench::At<std::uint16_t>(msg, l3msg::kShortDataFlags), c.flags);
    // The handle is repeated at byte 204.
    EXPECT_EQ(L3Bench::At<std::uint32_t>(msg, 204), handle);
    EXPECT_EQ(L3Bench::At<std::uint16_t>(msg, l3msg::kShortDataBits), c.bits);
    if (status) {
      EXPECT_EQ(L3Bench::At<std::uint8_t>(msg, l3msg::kShortDataBytes), 0xAA);
    } else {
      // Payload length in bytes, e.g. 176 bits give 22.
      const std::size_t n = (c.bits + 7u) / 8u;
      EXPECT_EQ(std::memcmp(reinterpret_cast<const std::uint8_t*>(msg.w) + l3msg::kShortDataBytes, udt.data, n), 0);
      EXPECT_EQ(L3Bench::At<std::uint8_t>(msg, l3msg::kShortDataBytes + n), 0);  // cleared beyond
    }
  }
}

}  // namespace
}  // namespace bowline::test
