#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stacks/halyard/umac/uplink_llc.h"
#include "stacks/halyard/umac/uplink_pdu.h"
#include "stacks/halyard/umac/umac_instance.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::umac {
namespace {

using tetra_radio::Bits;

std::vector<std::uint8_t> Packed(const Bits& bits) {
  std::vector<std::uint8_t> bytes = tetra_radio::BytesOfBits(bits);
  bytes.resize(bytes.size() + 4, 0);
  return bytes;
}

Bits Pattern(std::size_t n, unsigned seed) {
  Bits b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(((i * 7 + seed) / 3 + seed) & 1u));
  return b;
}

TEST(HalyardUplinkLlc, FcsIsTheCatalogueCrc32Bzip2) {
  const char* check = "123456789";
  EXPECT_EQ(Raw_Llc_Fcs(reinterpret_cast<const std::uint8_t*>(check), 72, 0), 0xFC891918u);
  EXPECT_EQ(Raw_Llc_Fcs(reinterpret_cast<const std::uint8_t*>(check), 0, 3), 0u);
}

TEST(HalyardUplinkLlc, FcsAgreesWithTheRadioAtEveryOffsetAndLength) {
  for (std::size_t n : {1u, 7u, 31u, 32u, 33u, 100u, 2632u}) {
    const Bits msg = Pattern(n, static_cast<unsigned>(n));
    const Bits want = tetra_radio::LlcFcs(msg);
    for (unsigned offset = 0; offset < 8; ++offset) {
      Bits shifted(offset, 1);
      shifted.insert(shifted.end(), msg.begin(), msg.end());
      const auto bytes = Packed(shifted);
      EXPECT_EQ(Raw_Llc_Fcs(bytes.data(), static_cast<std::uint32_t>(n), offset),
                static_cast<std::uint32_t>(tetra_radio::Field(want, 0, 32)))
          << n << " bits at offset " << offset;
    }
  }
}

TEST(HalyardUplinkPdu, LengthIndicationsGiveTheTableLengths) {
  struct Case {
    std::uint32_t kind, li, want;
  };
  // Room of 3000 bits, so only the table limits the length.
  const Case cases[] = {
      {UplinkPdu_MacAccess, 0, 0},    {UplinkPdu_MacAccess, 5, 40},   {UplinkPdu_MacAccess, 28, 224},
      {UplinkPdu_MacAccess, 29, 0},   {UplinkPdu_MacAccess, 30, 0},   {UplinkPdu_MacAccess, 31, 268},
      {UplinkPdu_MacEndHu, 15, 120},  {UplinkPdu_MacData, 1, 0},      {UplinkPdu_MacData, 2, 16},
      {UplinkPdu_MacData, 34, 272},   {UplinkPdu_MacData, 56, 448},   {UplinkPdu_MacData, 57, 0},
      {UplinkPdu_MacData, 60, 0},     {UplinkPdu_MacData, 61, 0},   {UplinkPdu_MacData, 62, 2632},
      {UplinkPdu_MacData, 63, 2632},  {UplinkPdu_MacFrag, 0, 2632},   {UplinkPdu_MacEnd, 46, 368},
      {UplinkPdu_MacEnd, 47, 0},      {UplinkPdu_HalfSlot, 0, 268},   {UplinkPdu_MacResource, 58, 464},
      {UplinkPdu_MacResource, 59, 0}, {UplinkPdu_MacResource, 61, 0}, {UplinkPdu_MacResource, 62, 2632},
      {6, 10, 0},                     {8, 10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Raw_Handle_Uplink__GetPduLength(c.kind, c.li, 3100, 100), c.want) << c.kind << "/" << c.li;
  }
  // The block's room caps every length.
  EXPECT_EQ(Raw_Handle_Uplink__GetPduLength(UplinkPdu_MacData, 62, 268, 0), 268u);
  EXPECT_EQ(Raw_Handle_Uplink__GetPduLength(UplinkPdu_MacData, 20, 216 + 124, 216 + 10), 114u);
}

TEST(HalyardUplinkPdu, MacAccessFromTheRadioGivesItsSduBitForBit) {
  for (std::size_t sdu_bits : {5u, 21u, 50u}) {
    const Bits sdu = Pattern(sdu_bits, 3);
    Bits block = tetra_radio::MacAccess(0x123456, sdu);
    block.resize(92, 0);
    const auto bytes = Packed(block);
    std::uint32_t pos = 1;
    StructUplinkPdu pdu;
    ASSERT_EQ(Raw_Handle_Uplink_MacAccess(bytes.data(), pos, 92, pdu), UplinkHeaderResult::kPdu) << sdu_bits;
    EXPECT_EQ(pdu.ulAddress, 0x123456u);
    EXPECT_EQ(pdu.ulAddressType, 0u);
    EXPECT_EQ(pos, pdu.ulPduLength);
    ASSERT_EQ(pdu.ulSduLength, sdu_bits);
    for (std::size_t i = 0; i < sdu_bits; ++i) {
      EXPECT_EQ(tetra_radio::Field(block, pdu.ulSduStartPos + i, 1), sdu[i]) << i;
    }
  }
}

TEST(HalyardUplinkPdu, MacDataLengthFormsAndFragmentation) {
  // Block 2 of a slot: starts at bit 216, 268 bits of SCH/F rest unused here.
  const Bits sdu = Pattern(100, 5);
  Bits block = tetra_radio::MacData(0x00ABCD, sdu, 268);
  auto bytes = Packed(block);
  std::uint32_t pos = 2;
  StructUplinkPdu pdu;
  ASSERT_EQ(Raw_Handle_Uplink_MacData(bytes.data(), pos, 268, pdu), UplinkHeaderResult::kPdu);
  EXPECT_EQ(pdu.ulAddress, 0x00ABCDu);
  EXPECT_EQ(pdu.ulSduLength, 100u);
  EXPECT_EQ(pdu.ulFragmentation, 0u);

  struct Case {
    unsigned li;
    UplinkHeaderResult want;
    std::uint32_t pdu_length;
    std::uint32_t fragmentation;
  };
  const Case cases[] = {
      {63, UplinkHeaderResult::kPdu, 268, 1},     // start of fragmentation: the rest of the block
      {62, UplinkHeaderResult::kPdu, 268, 0},     // the rest of the block, complete
      {0, UplinkHeaderResult::kNullPdu, 0, 0},    // null PDU ends the block
      {58, UplinkHeaderResult::kBadLength, 0, 0},  // names no length
      {3, UplinkHeaderResult::kBadLength, 0, 0},   // shorter than its own header
  };
  for (const Case& c : cases) {
    block = tetra_radio::MacDataWithLength(0x00ABCD, c.li, 268);
    bytes = Packed(block);
    pos = 2;
    EXPECT_EQ(Raw_Handle_Uplink_MacData(bytes.data(), pos, 268, pdu), c.want) << c.li;
    if (c.want == UplinkHeaderResult::kPdu) {
      EXPECT_EQ(pdu.ulPduLength, c.pdu_length) << c.li;
      EXPECT_EQ(pdu.ulFragmentation, c.fragmentation) << c.li;
      EXPECT_EQ(pos, 268u);
    }
    if (c.want == UplinkHeaderResult::kNullPdu) {
      EXPECT_EQ(pos, 268u);
    }
  }
}

TEST(HalyardUplinkPdu, ReservationFormsAndFillBits) {
  // MAC-END with the reservation form: 01 1, fill 1, 11, requirement 0101,
  // SDU 1011, fill bits 1000 up to the end of a 20-bit run.
  Bits b;
  tetra_radio::PutField(b, 0b011, 3);
  tetra_radio::PutField(b, 1, 1);
  tetra_radio::PutField(b, 3, 2);
  tetra_radio::PutField(b, 5, 4);
  tetra_radio::PutField(b, 0b1011, 4);
  tetra_radio::PutField(b, 0b100000, 6);
  auto bytes = Packed(b);
  std::uint32_t pos = 3;
  StructUplinkPdu pdu;
  ASSERT_EQ(Raw_Handle_Uplink_MacEnd(bytes.data(), pos, 20, true, pdu), UplinkHeaderResult::kPdu);
  EXPECT_EQ(pdu.ulReservation, 6u);
  EXPECT_EQ(pdu.ulSecondHalf, 1u);
  EXPECT_EQ(pdu.ulSduStartPos, 10u);
  EXPECT_EQ(pdu.ulSduLength, 4u);
  EXPECT_EQ(pdu.ulPduLength, 20u);

  // MAC-END-HU with a length indication of 2 octets, no fill bits.
  b.clear();
  tetra_radio::PutField(b, 1, 1);
  tetra_radio::PutField(b, 0, 1);
  tetra_radio::PutField(b, 0, 1);
  tetra_radio::PutField(b, 2, 4);
  tetra_radio::PutField(b, 0x1FF, 9);
  bytes = Packed(b);
  pos = 1;
  ASSERT_EQ(Raw_Handle_Uplink_MacEndHu(bytes.data(), pos, 92, pdu), UplinkHeaderResult::kPdu);
  EXPECT_EQ(pdu.ulPduLength, 16u);
  EXPECT_EQ(pdu.ulSduLength, 9u);
  EXPECT_EQ(pos, 16u);

  // A header cut off by the block's end.
  pos = 1;
  EXPECT_EQ(Raw_Handle_Uplink_MacAccess(bytes.data(), pos, 20, pdu), UplinkHeaderResult::kShort);
}

// An LLC PDU from the radio placed at bit 13 of a buffer, as a TM-SDU after
// a MAC header would be.
struct Placed {
  std::vector<std::uint8_t> bytes;
  std::uint32_t pos = 13;
  std::uint32_t len = 0;
};
Placed Place(const Bits& llc) {
  Bits b(13, 1);
  b.insert(b.end(), llc.begin(), llc.end());
  return {Packed(b), 13, static_cast<std::uint32_t>(llc.size())};
}

TEST(HalyardUplinkLlc, TypesHeadersAndFcsChecks) {
  using tetra_radio::BlKind;
  const Bits sdu = Pattern(20, 9);  // shorter than the FCS itself
  struct Case {
    const char* name;
    Bits pdu;
    LlcOutcome outcome;
    int nr, ns;
    std::uint8_t service;
    std::uint32_t sdu_pos, sdu_len;
  };
  Bits corrupt = tetra_radio::BlPdu(BlKind::kData, true, 0, 1, sdu);
  corrupt[10] ^= 1u;
  Bits udata35 = tetra_radio::BlPdu(BlKind::kUdata, true, 0, 0, {});
  udata35.pop_back();
  Bits unhandled;
  tetra_radio::PutField(unhandled, 9, 4);
  tetra_radio::PutField(unhandled, 0, 20);
  const Case cases[] = {
      {"BL-ADATA", tetra_radio::BlPdu(BlKind::kAdata, false, 1, 0, sdu), LlcOutcome::kDelivered, 1, 0, 0, 19, 20},
      {"BL-DATA", tetra_radio::BlPdu(BlKind::kData, false, 0, 1, sdu), LlcOutcome::kDelivered, -1, 1, 0, 18, 20},
      {"BL-UDATA", tetra_radio::BlPdu(BlKind::kUdata, false, 0, 0, sdu), LlcOutcome::kDelivered, -1, -1, 2, 17, 20},
      {"BL-ACK", tetra_radio::BlPdu(BlKind::kAck, false, 1, 0, {}), LlcOutcome::kNoSdu, 1, -1, 2, 18, 0},
      {"BL-ADATA FCS", tetra_radio::BlPdu(BlKind::kAdata, true, 0, 1, sdu), LlcOutcome::kDelivered, 0, 1, 0, 19, 20},
      {"BL-DATA FCS", tetra_radio::BlPdu(BlKind::kData, true, 0, 1, sdu), LlcOutcome::kDelivered, -1, 1, 0, 18, 20},
      {"BL-UDATA FCS", tetra_radio::BlPdu(BlKind::kUdata, true, 0, 0, sdu), LlcOutcome::kDelivered, -1, -1, 2, 17, 20},
      {"BL-ACK FCS", tetra_radio::BlPdu(BlKind::kAck, true, 1, 0, sdu), LlcOutcome::kDelivered, 1, -1, 2, 18, 20},
      {"corrupted", corrupt, LlcOutcome::kFcsError, -1, -1, 0, 0, 0},
      // An empty TL-SDU under an FCS fails the check; one bit less leaves no room.
      {"BL-UDATA FCS empty", tetra_radio::BlPdu(BlKind::kUdata, true, 0, 0, {}), LlcOutcome::kFcsError, -1, -1, 2, 0, 0},
      {"BL-UDATA FCS 35", udata35, LlcOutcome::kNoSpaceForFcs, -1, -1, 0, 0, 0},
      {"type 9", unhandled, LlcOutcome::kUnhandledType, -1, -1, 0, 0, 0},
      {"3 bits", Bits{0, 0, 1}, LlcOutcome::kShort, -1, -1, 0, 0, 0},
      {"BL-DATA cut before N(S)", Bits{0, 0, 0, 1}, LlcOutcome::kShort, -1, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Placed p = Place(c.pdu);
    StructLlcLink link;
    const LlcReading r = Raw_Handle_Uplink_Llc(link, p.bytes.data(), p.pos, p.len, 0);
    EXPECT_EQ(r.eOutcome, c.outcome) << c.name;
    if (c.outcome != LlcOutcome::kDelivered && c.outcome != LlcOutcome::kNoSdu) {
      EXPECT_FALSE(r.bBlAckNeeded) << c.name;
      continue;
    }
    EXPECT_EQ(r.cNr, c.nr) << c.name;
    EXPECT_EQ(r.cNs, c.ns) << c.name;
    EXPECT_EQ(r.bBlAckNeeded, c.ns >= 0) << c.name;
    EXPECT_EQ(r.ucLlcService, c.service) << c.name;
    EXPECT_EQ(r.ulSduPos, c.sdu_pos) << c.name;
    EXPECT_EQ(r.ulSduLength, c.sdu_len) << c.name;
  }
}

TEST(HalyardUplinkLlc, BlAckEndsTheWaitOnlyWithTheExpectedNr) {
  using tetra_radio::BlKind;
  for (unsigned nr : {0u, 1u}) {
    StructLlcLink link;
    link.bBlDataOutstanding = 1;
    link.ucExpectedNr = 1;
    const Placed p = Place(tetra_radio::BlPdu(BlKind::kAck, false, nr, 0, {}));
    const LlcReading r = Raw_Handle_Uplink_Llc(link, p.bytes.data(), p.pos, p.len, 0);
    EXPECT_EQ(r.bBlDataAcknowledged, nr == 1) << nr;
    EXPECT_EQ(link.bBlDataOutstanding, nr == 1 ? 0 : 1) << nr;
  }
  // A BL-ADATA whose FCS fails settles nothing.
  StructLlcLink link;
  link.bBlDataOutstanding = 1;
  link.ucExpectedNr = 1;
  Bits bad = tetra_radio::BlPdu(BlKind::kAdata, true, 1, 0, Pattern(40, 2));
  bad.back() ^= 1u;
  const Placed p = Place(bad);
  EXPECT_EQ(Raw_Handle_Uplink_Llc(link, p.bytes.data(), p.pos, p.len, 0).eOutcome, LlcOutcome::kFcsError);
  EXPECT_EQ(link.bBlDataOutstanding, 1);
}

TEST(HalyardUplinkLlc, RetransmissionsWithinTwoMultiframesAreAcknowledgedButDeliveredOnce) {
  using tetra_radio::BlKind;
  const Bits sdu = Pattern(64, 4);
  const Placed ns0 = Place(tetra_radio::BlPdu(BlKind::kData, true, 0, 0, sdu));
  const Placed ns1 = Place(tetra_radio::BlPdu(BlKind::kData, true, 0, 1, sdu));
  Bits other_sdu = sdu;
  other_sdu[3] ^= 1u;
  const Placed other = Place(tetra_radio::BlPdu(BlKind::kData, true, 0, 0, other_sdu));
  struct Step {
    const Placed* pdu;
    std::uint32_t slot;
    LlcOutcome outcome;
  };
  const std::uint32_t near_wrap = kSlotModulo - 100;
  const Step steps[] = {
      {&ns0, near_wrap, LlcOutcome::kDelivered},
      {&ns0, near_wrap + 100, LlcOutcome::kDuplicate},        // slot number wrapped to 0
      {&ns0, 44, LlcOutcome::kDuplicate},                     // the deadline itself
      {&ns0, 45, LlcOutcome::kDelivered},                     // past the deadline: new memory until 189
      {&ns1, 46, LlcOutcome::kDelivered},                     // another N(S)
      {&ns1, 47, LlcOutcome::kDuplicate},
      {&other, 48, LlcOutcome::kDelivered},                   // another first byte
  };
  StructLlcLink link;
  int delivered = 0;
  for (const Step& s : steps) {
    const LlcReading r =
        Raw_Handle_Uplink_Llc(link, s.pdu->bytes.data(), s.pdu->pos, s.pdu->len, s.slot % kSlotModulo);
    EXPECT_EQ(r.eOutcome, s.outcome) << s.slot;
    EXPECT_TRUE(r.bBlAckNeeded) << s.slot;
    delivered += r.eOutcome == LlcOutcome::kDelivered;
  }
  EXPECT_EQ(delivered, 4);
  EXPECT_EQ(link.ucNsToAck, 0);
}

TEST(HalyardUplinkLlc, FrameBitFollowsTheSlotNumber) {
  const Placed p = Place(tetra_radio::BlPdu(tetra_radio::BlKind::kUdata, false, 0, 0, Pattern(8, 1)));
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1u}, {3, 1u}, {4, 2u}, {71, 1u << 17}, {72, 1u}};
  for (const auto& [slot, bit] : cases) {
    StructLlcLink link;
    EXPECT_EQ(Raw_Handle_Uplink_Llc(link, p.bytes.data(), p.pos, p.len, slot).ulFrameBit, bit) << slot;
  }
}

}  // namespace
}  // namespace halyard::umac
