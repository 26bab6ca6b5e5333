/*
 * Tests how layer 3 builds its upper MAC requests and how its acknowledgement steps move on. The
 * requests covered are C_ACKD, C_AHOY, C_BCAST mass registration and BCD or stored UDTs. Each case
 * sets up an L3Bench, fills a mobile record and its program of steps, then calls a Raw_ builder or
 * step. It reads the queued requests back through t.Pdus() and decodes them with Fields or
 * CDmrPduCodec. Step tests feed confirms, ticks or events to the record and then check the step
 * choices recorded in t.l3.runs, the pending tables and the record's timers.
 */
#include <gtest/gtest.h>

#include <functional>

#include "stacks/bowline/air/pdu_codec.h"
#include "stacks/bowline/trunking/layer3/l3_test_fixture.h"

namespace bowline::test {
namespace {

// Reads the payload of a request field by field, most significant bit first.
class Fields : public stk::CAnalyseData {
 public:
  // pdu_ is initialised before the body runs, so ReadData is aimed at the payload of the member
  // copy. ReadSize bounds reading to the request's bit count, and ReadPos starts each reader at
  // the first bit.
  explicit Fields(const Req_Pdu& p) : pdu_(p) {
    ReadData = pdu_.data;
    ReadSize = pdu_.bits;
    ReadPos = 0;
  }
  // Each call takes the next `width` bits after the previous call's, so the callers must ask for
  // the fields in their on-air order.
  std::uint32_t operator()(std::uint8_t width) {
    std::uint32_t v = 0;
    Get_Bits32(v, width);
    return v;
  }

 private:
  Req_Pdu pdu_;
};

// ETSI TS 102 361-4 C_ACKD content: Response_Info 7, Reason_Code 8, reserved 1, target 24, source 24.
struct CAckD {
  // The widths read into these fields add up to 7 + 8 + 1 + 24 + 24 = 64 bits, the payload size
  // the tests expect of every CSBK.
  std::uint32_t info, reason, reserved, target, source;
};
// The read order must match the layout above, because each Fields call continues where the last
// one stopped.
CAckD ReadCAckD(const Req_Pdu& p) {
  Fields f(p);
  CAckD a{};
  a.info = f(7);
  a.reason = f(8);
  a.reserved = f(1);
  a.target = f(24);
  a.source = f(24);
  return a;
}

// Raw_MobileOperation_Build_Ack must queue one CSBK with opcode 32 for mobile, group and all-call
// records, and nothing for a device or an unknown kind. A built request is entered in umac_pending
// under its handle, and the record's send/receive timer is armed.
TEST(L3AckSteps, CAckDRequestsCarryTheOperationsFields) {
  struct Case {
    const char* name;
    std::uint8_t address_kind;
    std::uint8_t code;
    bool built;
    std::uint8_t info;
  };
  // In the info column, a mobile ACK carries kSite & 0x3F, and group and all-call records add bit
  // 0x40. The reason codes 0x62 and 0x65 instead carry the 0x0E stored in kRegAckInfo below.
  const Case cases[] = {
      {"ACK to a mobile", DmrAddressKind_Mobile, 0x60, true, kSite & 0x3F},
      {"NACK to a talkgroup record", DmrAddressKind_Group, 0x21, true, 0x40 | (kSite & 0x3F)},
      {"WACK to an all-call record", DmrAddressKind_AllCall, 0xE0, true, 0x40 | (kSite & 0x3F)},
      {"registration accepted carries its response info", DmrAddressKind_Mobile, 0x62, true, 0x0E},
      {"accepted with group result", DmrAddressKind_Group, 0x65, true, 0x0E},
      {"device", DmrAddressKind_Device, 0x60, false, 0},
      {"unknown kind", 7, 0x60, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(0xABCDEF, MobileOperation_Register, true);
    m.data.address.kind = c.address_kind;
    m.slot = 1;
    // Stored for every case, so the table shows it reaching the info field only with the codes
    // 0x62 and 0x65.
    m.operation.aulService[svc::kRegAckInfo] = 0x0E;
    // This becomes the C_ACKD source field checked below, whatever the record's own address is.
    m.operation.ulAckSource = 0xFFFEC6;
    EXPECT_EQ(t.l3.Raw_MobileOperation_Build_Ack(m, c.code), c.built);
    const auto pdus = t.Pdus();
    ASSERT_EQ(pdus.size(), c.built ? 1u : 0u);
    if (!c.built) {
      // A request that is not built leaves no upper MAC handle on the record.
      EXPECT_EQ(m.operation.ulUMacHandle, 0u);
      continue;
    }
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.type, UMacMsgType_Req_Pdu);
    EXPECT_EQ(p.handle, m.operation.ulUMacHandle);
    EXPECT_EQ(p.slot, 1);
    EXPECT_EQ(p.kind, PayLoadRequest_Csbk);
    EXPECT_EQ(p.opcode, 32);
    EXPECT_EQ(p.fid, 0);
    EXPECT_EQ(p.bits, 64);
    EXPECT_EQ(p.address, 0xABCDEFu);
    EXPECT_EQ(p.answer_slots, 0);
    const CAckD a = ReadCAckD(p);
    EXPECT_EQ(a.info, c.info);
    EXPECT_EQ(a.reason, c.code);
    EXPECT_EQ(a.reserved, 0u);
    EXPECT_EQ(a.target, 0xABCDEFu);
    EXPECT_EQ(a.source, 0xFFFEC6u);
    PendingEntry e;
    // The pending entry maps the request handle back to the record's handle, which is how a later
    // confirm can find this mobile.
    ASSERT_NE(Raw_Pending_Lookup(t.inst->umac_pending, p.handle, e), nullptr);
    EXPECT_EQ(e.kind, PendingKind_UMacOperationPdu);
    EXPECT_EQ(e.value, m.handle);
    // Thirty-three frames is the same send/receive time that
    // AckAndNackStepsEndWithTheUpperMacsConfirm waits out with its ticks.
    EXPECT_EQ(t.l3.Raw_Timer_Remaining(m.timers[Timer_L3_MsOp_SendRec], false), 33u);
    EXPECT_EQ(m.timers[Timer_L3_MsOp_SendRec].kind, L3TimerKind_PermanentMobile);
  }
}

// ETSI TS 102 361-4 C_AHOY content.
struct CAhoy {
  // The widths here are 7 + 1 + 1 + 1 + 2 + 4 + 24 + 24 = 64 bits, read in this order by
  // ReadCAhoy.
  std::uint32_t mirror, kind_flag, als, ig, blocks, service_kind, target, source;
};
CAhoy ReadCAhoy(const Req_Pdu& p) {
  Fields f(p);
  CAhoy a{};
  a.mirror = f(7);
  a.kind_flag = f(1);
  a.als = f(1);
  a.ig = f(1);
  a.blocks = f(2);
  a.service_kind = f(4);
  a.target = f(24);
  a.source = f(24);
  return a;
}

// Raw_MobileOperation_Build_Ahoy chooses the C_AHOY fields and the number of answer slots from the
// operation, its current step and the service words. Operations and steps without an AHOY queue
// nothing.
TEST(L3AckSteps, CAhoyRequestsFollowTheOperationAndItsStep) {
  struct Case {
    const char* name;
    std::uint8_t operation;
    std::uint8_t address_kind;
    std::uint8_t param;  // the step's appended-blocks byte
    std::uint32_t source;
    // Writes the case's service words after the common setup, so each case sets only the words it
    // needs.
    std::function<void(std::uint32_t*)> fill;
    bool built;
    CAhoy ahoy;
    std::uint8_t answer;
  };
  // The mirror field usually repeats kOptions, as with 0x13 for the talkgroup registration. The
  // group call's supplementary-data step, the cancelled call and paging send 0 there instead. The
  // source always comes from the step, for example 0xFFFED7 in the first case.
  const std::vector<Case> cases = {
      {"registration asks for the talkgroups", MobileOperation_Register, 1, 0x02, 0xFFFED7,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x13; s[svc::kKind] = 5; }, true,
       {0x13, 1, 0, 0, 2, 5, 0x00ABCD, 0xFFFED7}, 3},
      {"registration asks for the IP address", MobileOperation_Register, 1, 0x41, 0xFFFEC3,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x10; s[svc::kKind] = 5; }, true,
       {0x10, 0, 0, 0, 1, 5, 0x00ABCD, 0xFFFEC3}, 1},
      {"talkgroup call asks for digits", MobileOperation_Call_Group, 3, 0x80, 0xFFFECB,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x20; s[svc::kGroupCallStep] = 2; }, true,
       {0x20, 0, 0, 1, 0, 1, 0x00ABCD, 0xFFFECB}, 0},
      {"talkgroup call asks for supplementary data", MobileOperation_Call_Group, 1, 0x01, 0xFFFEC4,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x20; s[svc::kGroupCallStep] = 3; }, true,
       {0, 0, 0, 0, 1, 1, 0x00ABCD, 0xFFFEC4}, 2},
      {"talkgroup call in another step", MobileOperation_Call_Group, 1, 0, 0xFFFECA,
       [](std::uint32_t* s) { s[svc::kGroupCallStep] = 4; }, false, {}, 0},
      {"private call asks for digits", MobileOperation_Call_P2P_S, 1, 0x01, 0xFFFEC1,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x7F; s[svc::kKind] = 2; s[svc::kP2PSCallStep] = 1; }, true,
       {0x7F, 0, 0, 0, 1, 2, 0x00ABCD, 0xFFFEC1}, 2},
      {"call to the mobile, full off-air set-up", MobileOperation_Call_P2P_R, 1, 0, 0x000042,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x04; s[svc::kP2PRCallFlags] = 0x81; s[svc::kP2PRCallStep] = 1; },
       true, {0x04, 1, 0, 0, 0, 10, 0x00ABCD, 0x000042}, 1},
      {"call to the mobile, ambient listening", MobileOperation_Call_P2P_R, 1, 0, 0x000042,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x04; s[svc::kP2PRCallFlags] = 0x83; s[svc::kP2PRCallStep] = 1; },
       true, {0x04, 0, 1, 0, 0, 0, 0x00ABCD, 0x000042}, 1},
      {"call to the mobile cancelled", MobileOperation_Call_P2P_R, 1, 0x03, 0x000042,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x04; s[svc::kP2PRCallStep] = CallP2pR_Step_CancelCall; }, true,
       {0, 0, 0, 0, 0, 15, 0x00ABCD, 0x000042}, 1},
      {"status asks for digits", MobileOperation_StatusTransportS, 1, 0, 0xFFFECA,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x11; s[svc::kStatusStep] = 2; }, true,
       {0x11, 0, 0, 0, 0, 7, 0x00ABCD, 0xFFFECA}, 1},
      {"paging", MobileOperation_Paging, 1, 0x02, 0xFFFECA, [](std::uint32_t*) {}, true,
       {0, 0, 0, 0, 0, 14, 0x00ABCD, 0xFFFECA}, 1},
      {"short data asks for the data", MobileOperation_SdmS, 1, 0x43, 0xFFFEC5,
       [](std::uint32_t* s) { s[svc::kOptions] = 0x01; s[svc::kKind] = 4; s[svc::kSdsStep] = 3; }, true,
       {0x01, 0, 0, 0, 3, 4, 0x00ABCD, 0xFFFEC5}, 1},
      {"an operation without AHOY", MobileOperation_DeRegister, 1, 0, 0xFFFECA, [](std::uint32_t*) {}, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    // The mobile's address 0x00ABCD is the target expected in every built C_AHOY.
    L3MobileRecord& m = t.Mobile(0x00ABCD, c.operation, true);
    m.data.address.kind = c.address_kind;
    m.slot = 0;
    // A value other than -1, so the built cases can show that sending an AHOY clears the WACK
    // expiry.
    m.operation.lWAckExpiry = 100;
    // Step 0 is the AHOY step. The case's appended-blocks byte and source go into the step's
    // parameters, and those parameters feed the C_AHOY built from it.
    L3Bench::Step(m, 0, Sequence_Ahoy_Send, {1, 1, 2, 2, 2, 2}, 3, c.param, 0, c.source);
    // The program has two steps, and the builder works on step 0, the one placed above.
    m.operation.ucSequenceCount = 2;
    c.fill(m.operation.aulService);
    EXPECT_EQ(t.l3.Raw_MobileOperation_Build_Ahoy(m), c.built);
    const auto pdus = t.Pdus();
    ASSERT_EQ(pdus.size(), c.built ? 1u : 0u);
    if (!c.built) continue;
    EXPECT_EQ(m.operation.lWAckExpiry, -1);
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.kind, PayLoadRequest_Csbk);
    EXPECT_EQ(p.opcode, 28);
    EXPECT_EQ(p.fid, 0);
    EXPECT_EQ(p.bits, 64);
    EXPECT_EQ(p.address, 0x00ABCDu);
    EXPECT_EQ(p.answer_slots, c.answer);
    EXPECT_EQ(p.handle, m.operation.ulUMacHandle);
    const CAhoy a = ReadCAhoy(p);
    EXPECT_EQ(a.mirror, c.ahoy.mirror);
    EXPECT_EQ(a.kind_flag, c.ahoy.kind_flag);
    EXPECT_EQ(a.als, c.ahoy.als);
    EXPECT_EQ(a.ig, c.ahoy.ig);
    EXPECT_EQ(a.blocks, c.ahoy.blocks);
    EXPECT_EQ(a.service_kind, c.ahoy.service_kind);
    EXPECT_EQ(a.target, c.ahoy.target);
    EXPECT_EQ(a.source, c.ahoy.source);
    // Like the C_ACKD, a built AHOY leaves its handle in the upper MAC pending table.
    EXPECT_TRUE(Raw_Pending_Find(t.inst->umac_pending, p.handle));
  }
  // Only an AHOY step sends an AHOY.
  L3Bench t;
  // Paging builds an AHOY in the table above, so the refusal here comes from the step's type and
  // not from the operation.
  L3MobileRecord& m = t.Mobile(0x00ABCD, MobileOperation_Paging, true);
  L3Bench::Step(m, 0, Sequence_WAck_Send, {1, 1, 1, 1, 1, 1});
  EXPECT_FALSE(t.l3.Raw_MobileOperation_Build_Ahoy(m));
  EXPECT_TRUE(t.port.umac.empty());
}

// Builds the mass registration C_BCAST, once naming one mobile record and once with no record, and
// reads all 64 payload bits back.
TEST(L3AckSteps, MassRegistrationBroadcast) {
  for (const bool one_mobile : {true, false}) {
    SCOPED_TRACE(one_mobile);
    L3Bench t;
    // The Reg and Backoff settings set here reappear as the 1-bit and 4-bit fields checked below.
    t.Cfg().reg = 1;
    t.Cfg().backoff = 9;
    L3MobileRecord& m = t.Mobile(0x123456, MobileOperation_MassReg, true);
    // Slot 1 and a registration window of 6 come back as p.slot and the Reg_Window field. A null
    // record gives a zero Aloha mask and a zero individual address.
    const std::uint32_t handle = t.l3.Raw_Request_UMac_Pdu_Bcast(one_mobile ? &m : nullptr, 1, 6, false);
    const auto pdus = t.Pdus();
    ASSERT_EQ(pdus.size(), 1u);
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.handle, handle);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(p.slot, 1);
    EXPECT_EQ(p.kind, PayLoadRequest_Csbk);
    EXPECT_EQ(p.opcode, 40);
    EXPECT_EQ(p.fid, 0);
    EXPECT_EQ(p.bits, 64);
    EXPECT_EQ(p.address, 0u);
    // ETSI TS 102 361-4 C_BCAST, Announcement_Type 4 Mass_Reg: reserved 5, Reg_Window 4, Aloha mask 5, Reg,
    // Backoff, system identity code 16, MS individual address 24.
    Fields f(p);
    // The widths read are 5 + 5 + 4 + 5 + 1 + 4 + 16 + 24 = 64 bits. The first field is the
    // announcement type 4.
    EXPECT_EQ(f(5), 4u);
    EXPECT_EQ(f(5), 0u);
    EXPECT_EQ(f(4), 6u);
    EXPECT_EQ(f(5), one_mobile ? 24u : 0u);
    EXPECT_EQ(f(1), 1u);
    EXPECT_EQ(f(4), 9u);
    // The site is shifted left by two and the low two bits are set; with kSite 1 the field would
    // read 7.
    EXPECT_EQ(f(16), (kSite << 2) + 3u);
    EXPECT_EQ(f(24), one_mobile ? 0x123456u : 0u);
  }
}

// Raw_Build_UMac_UDT sends the digits of a call to the mobile, in its BCD step, as a UDT with
// opcode 26. The header and payload are checked through CDmrPduCodec.
TEST(L3AckSteps, DialledDigitsGoToTheCalledMobileInABcdUdt) {
  struct Case {
    const char* name;
    std::uint32_t calling;
    unsigned digits;
    std::uint32_t call_flags, options;
    std::int32_t bcd_request;  // Call_Bcd_Request; -1: no settings record
    bool sent;
    std::uint8_t appended, pad_nibbles;
    bool a, option, e;
  };
  // Nibble count: the first data block holds 20 digits, and each appended 96-bit block holds 24
  // more. So 6 digits leave 14 pad nibbles, 21 digits need one appended block with 23 pad, and 44
  // digits fill it exactly.
  const Case cases[] = {
      {"20 digits fit one block", 0xFFFEC0, 20, 0, 0, -1, true, 0, 0, true, false, false},
      {"21 digits need two", 0xFFFEC0, 21, 0, 0, -1, true, 1, 23, true, false, false},
      {"44 digits", 0xFFFED1, 44, 0, 0, -1, true, 1, 0, true, false, false},
      {"dispatcher, full off-air set-up, emergency", 0xFFFECB, 6, 0x80, 0x40, -1, true, 0, 14, true, true, true},
      {"without response", 0xFFFEC2, 6, 0, 0, 1, true, 0, 14, false, false, false},
      {"caller is no dial gateway", 0xFFFECA, 6, 0, 0, -1, false, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    stk::stBowlineSettings settings{};
    // Only the "without response" case installs a settings record. Its Call_Bcd_Request of 1 is
    // the case where the request asks for no answer slot and no response.
    if (c.bcd_request >= 0) {
      settings.BehaviouralPatterns.Call_Bcd_Request = c.bcd_request;
      t.l3.SetSettings(&settings);
    }
    L3MobileRecord& m = t.Mobile(0x000042, MobileOperation_Call_P2P_R, true);
    stMobileOperation& op = m.operation;
    op.ulAckTarget = 0x000042;
    op.ulAckSource = c.calling;
    op.aulService[svc::kOptions] = c.options;
    op.aulService[svc::kP2PRCallFlags] = c.call_flags;
    op.aulService[svc::kP2PRCallStep] = CallP2pR_Step_BCD;
    op.aulService[svc::kP2PRDigitCount] = c.digits;
    // Digits are packed two per byte in memory order, the first digit of each pair in the high
    // nibble. OR-ing assumes these service words start at zero.
    auto* packed = reinterpret_cast<std::uint8_t*>(&op.aulService[svc::kP2PRDigitsWord]);
    for (unsigned k = 0; k < c.digits; ++k) {
      // This gives the sequence 3, 0, 7, 4, 1, 8 and so on, so a digit that is misplaced or
      // swapped fails the comparison below.
      const std::uint8_t d = (k * 7 + 3) % 10;
      packed[k / 2] |= (k % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
    }
    const std::uint32_t handle = t.l3.Raw_Build_UMac_UDT(m, 1);
    const auto pdus = t.Pdus();
    ASSERT_EQ(pdus.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      // A caller that is not a dial gateway gets no request at all, and the builder returns
      // kRequestFailed.
      EXPECT_EQ(handle, kRequestFailed);
      continue;
    }
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.handle, handle);
    EXPECT_EQ(p.slot, 1);
    EXPECT_EQ(p.kind, PayLoadRequest_Udt);
    EXPECT_EQ(p.opcode, 26);
    EXPECT_EQ(p.address, 0x000042u);
    EXPECT_EQ(p.answer_slots, c.a ? 1 : 0);
    // The length is an 80-bit header, one 80-bit data block and 96 bits per appended block. For 21
    // digits that is 80 + 80 + 96 = 256 bits.
    EXPECT_EQ(p.bits, 80 + 80 + 96 * c.appended);
    DecodedPdu d{};
    CDmrPduCodec codec;
    ASSERT_TRUE(codec.AnalyseUdt(d, p.data, p.bits, false));
    EXPECT_EQ(d.ContentKind, PduContent_UdtBcd);
    const UdtHeader& h = d.udt.header;
    EXPECT_EQ(h.group, 0);
    // The answer slot on the request and the header's response bit follow the same expectation
    // c.a.
    EXPECT_EQ(h.response_requested, c.a ? 1 : 0);
    EXPECT_EQ(h.flag4, c.option ? 1 : 0);
    EXPECT_EQ(h.emergency, c.e ? 1 : 0);
    EXPECT_EQ(h.format, 2);
    EXPECT_EQ(h.destination, 0x000042u);
    EXPECT_EQ(h.source, c.calling);
    EXPECT_EQ(h.appended_blocks, c.appended);
    EXPECT_EQ(h.pad_nibbles, c.pad_nibbles);
    EXPECT_EQ(h.sf, 1);
    EXPECT_EQ(h.pf, 0);
    EXPECT_EQ(h.opcode, 26);
    ASSERT_EQ(d.udt.text.count, c.digits);
    // The decoded digits must come back in order and equal the same formula that packed them.
    for (unsigned k = 0; k < c.digits; ++k) EXPECT_EQ(d.udt.text.narrow[k], (k * 7 + 3) % 10) << k;
  }
}

// For SdmR and Dgna operations, the builder resends a UDT the application already stored in the
// service bytes. It replaces the addresses, flags and opcode in that header and keeps the rest.
TEST(L3AckSteps, StoredShortDataAndDgnaGoOutWithTheOperationsAddressesAndFlags) {
  struct Case {
    std::uint8_t operation;
    std::size_t bits_at, msg_at;
    std::uint8_t step, flags;
    std::uint8_t opcode;
  };
  // The SdmR case stores its bit count at byte 26 and its message at byte 28, with step 1, flags
  // 0x03 and opcode 26. The Dgna case uses bytes 10 and 12, with step 2, flags 0x06 and opcode 36.
  for (const Case& c : {Case{MobileOperation_SdmR, 26, 28, 1, 0x03, 26}, Case{MobileOperation_Dgna, 10, 12, 2, 0x06, 36}}) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    L3Bench t;
    L3MobileRecord& m = t.Mobile(0x000042, c.operation, true);
    stMobileOperation& op = m.operation;
    op.ulAckTarget = 0x000321;
    op.ulAckSource = 0xFFFECB;
    std::uint8_t* bytes = ServiceBytes(op);
    bytes[svc::kRSdsStepByte] = c.step;
    // Flag bit 2 becomes the group bit, bit 1 the response bit and bit 0 the emergency bit. So
    // 0x03 sets response and emergency, and 0x06 sets group and response.
    bytes[svc::kRUdtFlagsByte] = c.flags;
    // The stored message: a header as the application's request built it, then one block of 8-bit text.
    UdtHeader stored{};
    // The stored addresses and opcode 1 differ on purpose from what is sent, so the checks below
    // show they are overwritten while format 4 is kept.
    stored.format = 4;
    stored.destination = 0x111111;
    stored.source = 0x222222;
    stored.appended_blocks = 0;
    stored.pad_nibbles = 0;
    stored.opcode = 1;
    CDmrPduCodec writer;
    // The header is written as 80 bits straight into the service bytes at the message offset.
    writer.WriteData = bytes + c.msg_at;
    writer.WriteSize = 80;
    writer.WritePos = 0;
    writer.BuildUdtHeader(stored);
    // One block of text, 'a' to 'j', follows the 10-byte header, and the end of the test compares
    // it byte for byte.
    for (std::size_t k = 0; k < 10; ++k) bytes[c.msg_at + 10 + k] = static_cast<std::uint8_t>('a' + k);
    const std::uint16_t bits = 160;
    // The stored length is copied in host byte order. 160 bits are the header plus one data block,
    // and p.bits must equal them.
    std::memcpy(bytes + c.bits_at, &bits, sizeof bits);

    const std::uint32_t handle = t.l3.Raw_Build_UMac_UDT(m, 0);
    const auto pdus = t.Pdus();
    ASSERT_EQ(pdus.size(), 1u);
    const Req_Pdu& p = pdus[0];
    EXPECT_EQ(p.handle, handle);
    EXPECT_EQ(p.kind, PayLoadRequest_Udt);
    EXPECT_EQ(p.opcode, c.opcode);
    EXPECT_EQ(p.address, 0x000321u);
    EXPECT_EQ(p.answer_slots, 0);
    EXPECT_EQ(p.bits, 160);
    DecodedPdu d{};
    CDmrPduCodec codec;
    ASSERT_TRUE(codec.AnalyseUdt(d, p.data, p.bits, true));
    const UdtHeader& h = d.udt.header;
    EXPECT_EQ(h.group, (c.flags >> 2) & 1);
    EXPECT_EQ(h.response_requested, (c.flags >> 1) & 1);
    EXPECT_EQ(h.emergency, c.flags & 1);
    EXPECT_EQ(h.format, 4);
    EXPECT_EQ(h.destination, 0x000321u);
    EXPECT_EQ(h.source, 0xFFFECBu);
    EXPECT_EQ(h.opcode, c.opcode);
    EXPECT_EQ(std::memcmp(p.data + 10, bytes + c.msg_at + 10, 10), 0);
  }
  // A step that sends no UDT.
  L3Bench t;
  L3MobileRecord& m = t.Mobile(0x000042, MobileOperation_SdmR, true);
  // A fresh SdmR record whose step byte was never set builds nothing and queues nothing.
  EXPECT_EQ(t.l3.Raw_Build_UMac_UDT(m, 0), kRequestFailed);
  EXPECT_TRUE(t.port.umac.empty());
}

// When the port refuses requests, every builder reports failure, and the record is left with no
// handle, no running send/receive timer and no pending entry.
TEST(L3AckSteps, ARequestTheUpperMacQueueRefusesIsNotSent) {
  L3Bench t;
  t.port.refuse_umac = true;
  L3MobileRecord& m = t.Mobile(0x000042, MobileOperation_Call_P2P_R, true);
  m.operation.ulAckSource = 0xFFFEC0;
  m.operation.aulService[svc::kP2PRCallStep] = CallP2pR_Step_BCD;
  m.operation.aulService[svc::kP2PRDigitCount] = 4;
  EXPECT_FALSE(t.l3.Raw_MobileOperation_Build_Ack(m, 0x60));
  // An empty AhoyRequest is enough here, since the refusal comes from the port.
  EXPECT_EQ(t.l3.Raw_Request_UMac_Pdu_Ahoy(AhoyRequest{}, 0, false), kRequestFailed);
  EXPECT_EQ(t.l3.Raw_Request_UMac_Pdu_Bcast(&m, 0, 1, false), kRequestFailed);
  EXPECT_EQ(t.l3.Raw_Build_UMac_UDT(m, 0), kRequestFailed);  // the UDT too: nobody waits for a lost request
  EXPECT_EQ(m.operation.ulUMacHandle, 0u);
  EXPECT_FALSE(t.l3.Timers().Running(m.timers[Timer_L3_MsOp_SendRec]));
  // No slot of the pending table may hold a handle after the refusals.
  for (std::uint32_t h : t.inst->umac_pending.handles) EXPECT_EQ(h, 0u);
}

// ---- The steps ----

// A program: 0 NAck_Send, 1 WAck_Send (WACK 0xE0, 10 repetitions), 2 Ack_Send; the end is 3.
L3MobileRecord& WAckProgram(L3Bench& t, std::uint8_t operation, std::uint32_t rearm_only = 0) {
  // Every outcome of the NACK and ACK steps leads to index 3, the end of the program. The WACK
  // step's next indexes are 0, 2 and 1, so the decision test sees step 2 only when a known mobile
  // is accepted.
  L3MobileRecord& m = t.Mobile(0x000042, operation, true);
  L3Bench::Step(m, 0, Sequence_NAck_Send, {3, 3, 3, 3, 3, 3});
  // The WACK step carries reason code kReasonWAck, 10 repetitions, and rearm_only as its last
  // parameter.
  L3Bench::Step(m, 1, Sequence_WAck_Send, {0, 2, 1, 0, 0, 0}, 0, kReasonWAck, 10, rearm_only);
  L3Bench::Step(m, 2, Sequence_Ack_Send, {3, 3, 3, 3, 3, 3});
  m.operation.ucSequenceCount = 3;
  // The program starts at the WACK step, not at step 0.
  m.operation.ucSequenceIndex = 1;
  t.l3.dispatch_steps = true;
  return m;
}

// Runs the slot ticks up to `until`; every request is confirmed by the upper MAC as sent.
// Returns the tick of each C_ACKD with its reason.
std::vector<std::pair<std::uint32_t, std::uint32_t>> RunTicks(L3Bench& t, std::uint32_t until) {
  // Counts only Req_Pdu messages and decodes each as a C_ACKD, so it suits programs that send
  // nothing else. The confirm comes on the same tick, before the next Tick.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
  std::size_t seen = 0;
  while (t.tick < until) {
    t.Tick();
    // port.umac keeps every message sent so far, and `seen` makes each one counted and confirmed
    // only once.
    while (seen < t.port.umac.size()) {
      const auto p = FromUMacMsg<Req_Pdu>(t.port.umac[seen++]);
      if (p.type != UMacMsgType_Req_Pdu) continue;
      sent.emplace_back(t.tick, ReadCAckD(p).reason);
      t.Confirm(p.handle, UMacConfirm_Sent);
    }
  }
  return sent;
}

// Checks the timing of WACK repetitions and the NACK that follows the last repetition.
TEST(L3AckSteps, WAckRhythmOverSlotTicks) {
  struct Case {
    const char* name;
    std::uint8_t operation;
    std::uint32_t period_ticks;
  };
  // First WACK after 24 - 3 = 21 frames (NRand_Wait 15). Then the WACK period less 3 frames: 2 s give
  // 30 frames; 4 s of a call give 63, cut to the send/receive timer's 33 + 3.
  const Case cases[] = {{"short data", MobileOperation_SdmS, 60}, {"talkgroup call", MobileOperation_Call_Group, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    t.Cfg().nrand_wait = 15;
    L3MobileRecord& m = WAckProgram(t, c.operation);
    t.l3.Raw_MobileOperation_WAck_Send(m, SequenceReason_Start);
    // The wait for the application's answer starts with the step.
    EXPECT_TRUE(t.l3.Timers().Running(m.timers[Timer_L3_MsOp_Wait_Resp_Api]));
    EXPECT_EQ(m.operation.lWAckExpiry, 42);
    // The run long enough for eleven sends: ten WACKs at 42 + k × period, then the NACK one period
    // after the tenth.
    const auto sent = RunTicks(t, 42 + 11 * c.period_ticks);
    ASSERT_EQ(sent.size(), 11u);
    for (std::uint32_t k = 0; k < 10; ++k) {
      EXPECT_EQ(sent[k].first, 42 + k * c.period_ticks) << k;
      EXPECT_EQ(sent[k].second, kReasonWAck) << k;
    }
    // The eleventh period ends the step: "Max retries exceeded!", the NACK with its reason.
    EXPECT_EQ(sent[10].first, 42 + 10 * c.period_ticks);
    EXPECT_EQ(sent[10].second, 0x20u);
    // The NACK step leads to index 3, the end of the program, and both of the WACK step's timers
    // are stopped.
    EXPECT_EQ(m.operation.ucSequenceIndex, 3);
    for (std::uint32_t id : {Timer_L3_MsOp_Wait_Resp_Api, Timer_L3_MsOp_Next_Operation}) {
      EXPECT_FALSE(t.l3.Timers().Running(m.timers[id])) << id;
    }
  }
}

// A new WACK step either keeps the period an earlier step left in lWAckExpiry or waits a delay
// that depends on NRand_Wait. The second column is in ticks.
TEST(L3AckSteps, AWAckStepGoesOnWithTheRhythmOfAnEarlierOne) {
  struct Case {
    const char* name;
    std::int32_t expiry_in;  // ticks from now of the earlier period's end; none: no period
    std::uint8_t nrand_wait;
    std::uint32_t first_wack_in;  // ticks
  };
  // The value 99999 leaves lWAckExpiry untouched. With no earlier period, an NRand_Wait of up to 4
  // gives a first WACK after 2 ticks, and 5 gives 4 ticks.
  const Case cases[] = {
      {"ten ticks of an earlier period left", 10, 15, 10},
      {"one tick left: at once", 1, 15, 0},
      {"period just ended: at once", -1, 15, 0},
      {"no period, NRand_Wait 0", 99999, 0, 2},
      {"no period, NRand_Wait 3", 99999, 3, 2},
      {"no period, NRand_Wait 4", 99999, 4, 2},
      {"no period, NRand_Wait 5", 99999, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    // The slot counter starts just below its wrap, so both the expiry and the tick reach modulo
    // kTickModulo.
    t.tick = 24570;  // across the wrap of the slot counter
    t.inst->slot_tick = t.tick;
    t.Cfg().nrand_wait = c.nrand_wait;
    L3MobileRecord& m = WAckProgram(t, MobileOperation_SdmS);
    // The expiry is stored modulo kTickModulo, matching the counter's wrap.
    if (c.expiry_in != 99999) m.operation.lWAckExpiry = static_cast<std::int32_t>((t.tick + c.expiry_in) % kTickModulo);
    const std::uint32_t start = t.tick;
    t.l3.Raw_MobileOperation_WAck_Send(m, SequenceReason_Start);
    std::uint32_t at = 0;
    // A WACK already queued at the start counts as sent with zero delay. Otherwise the first one
    // sent within 30 ticks gives the delay.
    if (t.Pdus().empty()) {
      const auto sent = RunTicks(t, start + 30);
      ASSERT_FALSE(sent.empty());
      at = sent[0].first;
    } else {
      at = start;
    }
    EXPECT_EQ(at - start, c.first_wack_in);
  }
}

// A re-arm-only WACK step sends nothing for 40 ticks, yet counts one retry. It keeps the
// next-operation timer running and sets lWAckExpiry to that timer's expiry, which a later WACK
// step can go on from.
TEST(L3AckSteps, AReArmOnlyWAckStepKeepsTheRhythmWithoutSending) {
  L3Bench t;
  L3MobileRecord& m = WAckProgram(t, MobileOperation_StatusTransportS, 1);
  t.l3.Raw_MobileOperation_WAck_Send(m, SequenceReason_Start);
  const auto sent = RunTicks(t, 40);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(m.operation.ulRetryCount, 1u);
  EXPECT_TRUE(t.l3.Timers().Running(m.timers[Timer_L3_MsOp_Next_Operation]));
  EXPECT_EQ(static_cast<std::uint32_t>(m.operation.lWAckExpiry), m.timers[Timer_L3_MsOp_Next_Operation].expiry);
}

// After Start, a second event makes the WACK step choose its next step and send reason. It also
// clears the API handle and its pending entry and stops all three timers.
TEST(L3AckSteps, WAckStepDecisions) {
  struct Case {
    const char* name;
    std::uint8_t operation;
    bool permanent;
    eSequenceReason reason;
    std::uint8_t next;         // the step chosen
    std::uint8_t send_reason;  // the next C_ACKD's reason code
  };
  const Case cases[] = {
      {"application accepts a known mobile", MobileOperation_SdmS, true, SequenceReason_Api_Ok, 2, 0x60},
      {"application accepts a temporary mobile", MobileOperation_SdmS, false, SequenceReason_Api_Ok, 0, 0x27},
      {"application refuses a private call", MobileOperation_Call_P2P_S, true, SequenceReason_Api_Fail, 0, 0x2C},
      {"application refuses short data", MobileOperation_SdmS, true, SequenceReason_Api_Fail, 0, 0x24},
      {"application refuses a status", MobileOperation_StatusTransportS, true, SequenceReason_Api_Fail, 0, 0x20},
      {"application does not answer", MobileOperation_SdmS, true, SequenceReason_Timer_Api, 0, 0x27},
      {"the mobile answers", MobileOperation_SdmS, true, SequenceReason_N_ACK_Receive, 0, 0x27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = WAckProgram(t, c.operation, 0);
    if (!c.permanent) {
      // A temporary record takes the refusal path with 0x27 even when the application accepts.
      m.data_type = DataType_Temp;  // as a record of the temporary table
    }
    t.l3.dispatch_steps = false;
    // The refusal codes are stored so the refused cases can show where theirs comes from. A
    // private call sends 0x2C, short data sends 0x24, and a status sends neither, falling back to
    // 0x20.
    m.operation.aulService[svc::kP2PSApiAnswer] = 0x2C;
    ServiceBytes(m.operation)[svc::kSdsAnswerByte] = 0x24;
    m.operation.ulApiHandle = 900;
    // The API request pending under handle 900 must be gone after the decision, whatever the
    // event.
    Raw_Pending_Add(t.inst->api_pending, 900, PendingKind_ApiShortData, m.handle);
    t.l3.Raw_MobileOperation_WAck_Send(m, SequenceReason_Start);
    t.l3.Raw_MobileOperation_WAck_Send(m, c.reason);
    // Start alone records no run, so the only run is the one the event's decision makes.
    ASSERT_EQ(t.l3.runs.size(), 1u);
    EXPECT_EQ(t.l3.runs[0].reason, SequenceReason_Start);
    EXPECT_EQ(t.l3.runs[0].index, c.next);
    EXPECT_EQ(t.l3.runs[0].send_reason, c.send_reason);
    EXPECT_EQ(m.operation.ulApiHandle, 0u);
    EXPECT_FALSE(Raw_Pending_Find(t.inst->api_pending, 900));
    for (std::uint32_t id : {Timer_L3_MsOp_Wait_Resp_Api, Timer_L3_MsOp_SendRec, Timer_L3_MsOp_Next_Operation}) {
      EXPECT_FALSE(t.l3.Timers().Running(m.timers[id])) << id;
    }
  }
}

// An ACK step waits for the upper MAC's confirm or for the send/receive timer, then chooses index
// 6 on success and index 5 otherwise. A device record, whose ACK is not built, chooses 5 at once
// with reason 0x27.
TEST(L3AckSteps, AckAndNackStepsEndWithTheUpperMacsConfirm) {
  struct Case {
    const char* name;
    std::uint8_t address_kind;
    std::int32_t confirm;  // 0: none
    bool timer;            // the send/receive timer runs out instead
    std::uint8_t decision_index;
    std::uint8_t send_reason;
  };
  // Program: 0 Ack_Send [Fail 5, OK 6]; the reason codes: ACK 0x60, fail 0x27.
  const Case cases[] = {
      {"sent", DmrAddressKind_Mobile, UMacConfirm_Sent, false, 6, 0x60},
      {"refused by the upper MAC", DmrAddressKind_Mobile, UMacConfirm_Refused, false, 5, 0x27},
      {"no confirm", DmrAddressKind_Mobile, 0, true, 5, 0x60},
      {"not built for a device", DmrAddressKind_Device, 0, false, 5, 0x27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(0x000042, MobileOperation_SdmS, true);
    m.data.address.kind = c.address_kind;
    L3Bench::Step(m, 0, Sequence_Ack_Send, {5, 6, 6, 6, 6, 6});
    m.operation.ucSequenceCount = 7;
    // The reason code the ACK carries, read back from the queued C_ACKD below.
    m.operation.ucSendReason = 0x60;
    t.l3.dispatch_steps = true;
    t.l3.Raw_MobileOperation_NAckAck_Send(m, SequenceReason_Start);
    const auto pdus = t.Pdus();
    if (c.address_kind == DmrAddressKind_Mobile) {
      ASSERT_EQ(pdus.size(), 1u);
      EXPECT_EQ(ReadCAckD(pdus[0]).reason, 0x60u);
      EXPECT_TRUE(t.l3.runs.empty());  // waits for the confirm
      if (c.confirm != 0) t.Confirm(pdus[0].handle, c.confirm);
      if (c.timer) {
        for (int k = 0; k < 34; ++k) t.Tick();  // the send/receive timer runs out after 33 frames
      }
    }
    // A confirm or the timer first runs the step with its reason; the decision follows.
    ASSERT_EQ(t.l3.runs.size(), c.timer || c.confirm != 0 ? 2u : 1u);
    if (c.timer || c.confirm != 0) {
      EXPECT_EQ(t.l3.runs[0].reason, c.timer ? SequenceReason_Timer_SendRec : SequenceReason_UMacConfirm);
    }
    EXPECT_EQ(t.l3.runs.back().reason, SequenceReason_Start);
    EXPECT_EQ(t.l3.runs.back().index, c.decision_index);
    EXPECT_EQ(t.l3.runs.back().send_reason, c.send_reason);
    // Whatever the outcome, the handle, the timer and the pending entry of the ACK are all
    // cleared.
    EXPECT_EQ(m.operation.ulUMacHandle, 0u);
    EXPECT_FALSE(t.l3.Timers().Running(m.timers[Timer_L3_MsOp_SendRec]));
    if (!pdus.empty()) {
      EXPECT_FALSE(Raw_Pending_Find(t.inst->umac_pending, pdus[0].handle));
    }
  }
}

// Once its AHOY is sent, an AHOY step waits while a grant for the answer runs. A failed check, a
// missing answer, a UDT or a C_ACKU moves it to step 1, with the event's reason passed on.
TEST(L3AckSteps, AhoyStepWaitsForTheAnswerAndHandsItOn) {
  struct Case {
    const char* name;
    std::int32_t confirm;  // 0: the mobile's answer arrives instead
    eSequenceReason event;
    bool waits;
    eSequenceReason passed;  // the reason the next step gets (kept on Fail and OK)
    std::uint8_t index;
    std::uint8_t send_reason;
  };
  const Case cases[] = {
      {"sent, grant for the answer started", UMacConfirm_SentGrantStarted, SequenceReason_UMacConfirm, true,
       SequenceReason_Start, 0, 0},
      {"answer failed its check", UMacConfirm_AnswerFailed, SequenceReason_UMacConfirm, false,
       SequenceReason_UMacConfirm, 1, 0x30},
      {"no answer in the granted slots", UMacConfirm_NoAnswer, SequenceReason_UMacConfirm, false,
       SequenceReason_UMacConfirm, 1, 0x3F},
      {"UDT received", 0, SequenceReason_UMacReceive, false, SequenceReason_UMacReceive, 1, 0x3F},
      {"C_ACKU received", 0, SequenceReason_N_ACK_Receive, false, SequenceReason_N_ACK_Receive, 1, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L3Bench t;
    L3MobileRecord& m = t.Mobile(0x000042, MobileOperation_Paging, true);
    // The AHOY step leads to step 1 on both the first and the second outcome, and step 1 is an
    // Operation_Accept.
    L3Bench::Step(m, 0, Sequence_Ahoy_Send, {1, 1, 2, 2, 2, 2}, 3, 0, 0, 0xFFFECA);
    L3Bench::Step(m, 1, Sequence_Operation_Accept, {2, 2, 2, 2, 2, 2});
    m.operation.ucSequenceCount = 2;
    t.l3.Raw_MobileOperation_Ahoy_Send(m, SequenceReason_Start);
    ASSERT_EQ(t.Pdus().size(), 1u);
    // Word 2 of the last upper MAC message stands as the confirm code when the UMacConfirm event
    // is given.
    if (c.confirm != 0) t.inst->last_umac.w[2] = static_cast<std::uint32_t>(c.confirm);
    t.l3.Raw_MobileOperation_Ahoy_Send(m, c.event);
    ASSERT_EQ(t.l3.runs.size(), c.waits ? 0u : 1u);
    if (c.waits) continue;
    EXPECT_EQ(t.l3.runs[0].reason, c.passed);
    EXPECT_EQ(t.l3.runs[0].index, c.index);
    // A failed answer check goes on with send reason 0x30, and the other outcomes that do not wait
    // with 0x3F.
    EXPECT_EQ(t.l3.runs[0].send_reason, c.send_reason);
    // The send/receive timer stops on every outcome that does not wait.
    EXPECT_FALSE(t.l3.Timers().Running(m.timers[Timer_L3_MsOp_SendRec]));
  }
}

}  // namespace
}  // namespace bowline::test
