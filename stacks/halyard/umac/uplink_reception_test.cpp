// Uplink reception as layer 3 sees it: decoded slots handed to the upper
// MAC, the data indications and confirms that come out, and the pools that
// hold mobiles, send requests and fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

#include "stacks/halyard/umac/umac_fixture.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::umac {
namespace reception {

using tetra_radio::Bits;
using tetra_radio::BlKind;
using testing::UmacFixture;

constexpr std::uint32_t kSsi = 0x0F4242;

Bits Pattern(std::size_t n, unsigned seed) {
  Bits b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(((i * 5 + seed) / 3 + seed) & 1u));
  return b;
}

phy::SlotBlock Decoded(std::uint32_t slot, std::uint8_t kind, const Bits& block1, const Bits& block2 = {},
                       std::uint8_t checks = phy::kCheckBlock1) {
  phy::SlotBlock b{};
  b.slot_counter = slot;
  b.burst_kind = kind;
  b.check_flags = checks;
  const auto one = tetra_radio::BytesOfBits(block1);
  std::copy_n(one.begin(), std::min<std::size_t>(one.size(), phy::kPayloadBytes), b.payload);
  if (!block2.empty()) {
    const auto two = tetra_radio::BytesOfBits(block2);
    std::copy_n(two.begin(), std::min<std::size_t>(two.size(), phy::kPayloadBytes - phy::kBlock2Byte),
                b.payload + phy::kBlock2Byte);
  }
  return b;
}

Bits SduOf(const StructBsTetraMsg& m) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&m);
  std::uint32_t length;
  std::memcpy(&length, b + 24, 4);
  Bits bits = tetra_radio::BitsOfBytes(b + 28, (length + 7) / 8);
  bits.resize(length);
  return bits;
}

struct Cell : UmacFixture {
  explicit Cell(std::uint8_t highest_control = 0) {
    testing::CellConfig c;
    c.highest_control = highest_control;
    umac.HandleMsg(testing::CellModeRequest(c));
    to_l3.clear();
  }
  std::vector<StructBsTetraMsg> Of(std::uint8_t type) const {
    std::vector<StructBsTetraMsg> out;
    for (const auto& m : to_l3)
      if (m.ucType == type) out.push_back(m);
    return out;
  }
  const StructMobileInstance* Mobile(std::uint32_t address) const {
    for (const auto& m : data->astMobileInstance)
      if (m.bUsed != 0 && m.ulAddress == address) return &m;
    return nullptr;
  }
  std::vector<std::uint32_t> Queue(std::uint32_t ts) const {
    std::vector<std::uint32_t> handles;
    std::uint32_t link = data->astChannel[ts].pstSendQueue;
    for (int i = 0; link != 0 && i < 40; ++i) {
      handles.push_back(data->astSendRequest[link - 1].stHeader.ulHandle);
      link = data->astSendRequest[link - 1].pstNext;
    }
    return handles;
  }
  void Receive(phy::SlotBlock block) { umac.HandleDecodedUplink(block); }
};

// A BL-DATA in a MAC-DATA on SCH/F: layer 3 gets the TL-SDU bit for bit with
// the sender's address, timeslot, acknowledged service and frame bit; the
// cell owes the mobile a BL-ACK, queued at the head of the timeslot. The
// same PDU again within two multiframes is acknowledged but not delivered;
// after them it is new.
TEST(HalyardUplinkReception, BlDataReachesLayer3OnceAndIsAcknowledged) {
  Cell cell;
  const Bits tl = tetra_radio::LlcMmLocationUpdateDemand(1, 3);
  const Bits tl_sdu(tl.begin() + 5, tl.end());  // after type and N(S)
  const std::uint32_t slot = 4 * 9;               // frame 10, timeslot 1
  cell.Receive(Decoded(slot, phy::kBurstSchF, tetra_radio::MacData(kSsi, tl, 268)));
  auto data = cell.Of(BsTetraMsgType_DataIndication);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(SduOf(data[0]), tl_sdu);
  EXPECT_EQ(cell.Word(data[0], 20), kSsi);
  EXPECT_EQ(cell.Byte(data[0], 19), 0);       // SSI
  EXPECT_EQ(cell.Byte(data[0], 8), 0);        // timeslot index
  EXPECT_EQ(cell.Byte(data[0], 9), 0);        // acknowledged service
  EXPECT_EQ(cell.Word(data[0], 12), 1u << 9); // frame 10
  const StructMobileInstance* m = cell.Mobile(kSsi);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ucBlAckPending, 1);
  EXPECT_EQ(m->ucControlTimeslot, 0);
  ASSERT_EQ(cell.Queue(0).size(), 1u);
  const StructSendRequest& ack = cell.data->astSendRequest[cell.data->astChannel[0].pstSendQueue - 1];
  EXPECT_EQ(ack.stHeader.eSendOption, 6);
  EXPECT_EQ(ack.pstSduBuffer, 0u);

  cell.Receive(Decoded(slot + 100, phy::kBurstSchF, tetra_radio::MacData(kSsi, tl, 268)));
  EXPECT_EQ(cell.Of(BsTetraMsgType_DataIndication).size(), 1u);
  EXPECT_EQ(cell.Queue(0).size(), 1u) << "the answer already queued carries the second acknowledgement";
  cell.Receive(Decoded(slot + 300, phy::kBurstSchF, tetra_radio::MacData(kSsi, tl, 268)));
  EXPECT_EQ(cell.Of(BsTetraMsgType_DataIndication).size(), 2u);
}

// Unacknowledged data, with and without FCS, a broken FCS, and an
// unhandled LLC type: only sound SDUs reach layer 3, with service 2.
TEST(HalyardUplinkReception, LlcPdusAreCheckedBeforeDelivery) {
  const Bits sdu = Pattern(61, 4);
  struct Case {
    Bits llc;
    bool delivered;
  };
  Bits broken = tetra_radio::BlPdu(BlKind::kUdata, true, 0, 0, sdu);
  broken[10] ^= 1;
  Bits unhandled = tetra_radio::BlPdu(BlKind::kUdata, false, 0, 0, sdu);
  unhandled[0] = 1;  // type 8 and above
  const Case cases[] = {{tetra_radio::BlPdu(BlKind::kUdata, false, 0, 0, sdu), true},
                        {tetra_radio::BlPdu(BlKind::kUdata, true, 0, 0, sdu), true},
                        {broken, false},
                        {unhandled, false}};
  for (const Case& c : cases) {
    Cell cell;
    cell.Receive(Decoded(8, phy::kBurstSchF, tetra_radio::MacData(kSsi, c.llc, 268)));
    const auto data = cell.Of(BsTetraMsgType_DataIndication);
    ASSERT_EQ(data.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(SduOf(data[0]), sdu);
      EXPECT_EQ(cell.Byte(data[0], 9), 2);
    }
    EXPECT_EQ(cell.Mobile(kSsi)->ucBlAckPending, 0) << "unacknowledged data owes no BL-ACK";
  }
}

// A random access on SCH/HU queues its acknowledgement once in the
// timeslot's RACK list; one sent in a slot granted to the mobile gets none.
TEST(HalyardUplinkReception, RandomAccessIsQueuedForItsAcknowledgement) {
  Cell cell;
  const Bits llc = tetra_radio::BlPdu(BlKind::kUdata, false, 0, 0, Pattern(20, 1));
  cell.Receive(Decoded(12, phy::kBurstControlFirst, tetra_radio::MacAccess(kSsi, llc)));
  const StructMobileInstance* m = cell.Mobile(kSsi);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->eRackNeeded, 1);
  EXPECT_EQ(m->ucRackMark, 1);
  EXPECT_EQ(m->ulRackSlot, 12u);
  EXPECT_EQ(cell.data->astChannel[0].pstRackList, static_cast<std::uint32_t>(m - cell.data->astMobileInstance) + 1);
  EXPECT_EQ(cell.Of(BsTetraMsgType_DataIndication).size(), 1u);

  Cell granted;
  granted.Receive(Decoded(12, phy::kBurstControlFirst, tetra_radio::MacAccess(kSsi, llc)));
  StructMobileInstance& g = granted.data->astMobileInstance[0];
  granted.data->astChannel[0].pstRackList = 0;
  g.ucRackMark = 0;
  g.eRackNeeded = 0;
  g.ucGrantIndex = 3;
  g.aulGrantSlot[3] = 16;
  g.aucGrantBits[3] = 2;  // second subslot of slot 16
  granted.Receive(Decoded(16, phy::kBurstControlSecond, tetra_radio::MacAccess(kSsi, llc)));
  EXPECT_EQ(g.eRackNeeded, 0);
  granted.Receive(Decoded(16, phy::kBurstControlFirst, tetra_radio::MacAccess(kSsi, llc)));
  EXPECT_EQ(g.eRackNeeded, 1) << "the first subslot was not granted";
}

// What a slot carries is read by the kind of its timeslot: signalling on
// control channels only, nothing on idle or synchronisation timeslots.
TEST(HalyardUplinkReception, SlotsAreDispatchedByTheirChannel) {
  const Bits pdu = tetra_radio::MacData(kSsi, tetra_radio::BlPdu(BlKind::kUdata, false, 0, 0, Pattern(30, 2)), 268);
  struct Case {
    std::uint32_t slot;  // timeslot = slot % 4
    std::uint8_t kind;
    std::size_t indications;
  };
  // Timeslot 0 is the control channel, 1..3 are idle.
  const Case cases[] = {{0, phy::kBurstSchF, 1}, {1, phy::kBurstSchF, 0}, {0, phy::kBurstTchS, 0}};
  for (const Case& c : cases) {
    Cell cell;
    cell.Receive(Decoded(c.slot, c.kind, pdu));
    EXPECT_EQ(cell.Of(BsTetraMsgType_DataIndication).size(), c.indications) << c.slot << "/" << int(c.kind);
  }
  Cell failed;
  failed.Receive(Decoded(0, phy::kBurstSchF, pdu, {}, 0));
  EXPECT_TRUE(failed.Of(BsTetraMsgType_DataIndication).empty()) << "a block that failed its check is not read";
}

// On STCH a MAC-END is read only where it begins the second half slot.
TEST(HalyardUplinkReception, StolenSlotReadsBothHalves) {
  Cell cell;
  const Bits llc = tetra_radio::BlPdu(BlKind::kUdata, false, 0, 0, Pattern(40, 3));
  cell.Receive(Decoded(4, phy::kBurstStchStch, tetra_radio::MacData(kSsi, llc, 124),
                       tetra_radio::MacData(kSsi + 1, llc, 124), phy::kCheckBlock1 | phy::kCheckBlock2));
  const auto data = cell.Of(BsTetraMsgType_DataIndication);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(cell.Word(data[0], 20), kSsi);
  EXPECT_EQ(cell.Word(data[1], 20), kSsi + 1);
}

// A fragmented TM-SDU: MAC-DATA starting it, MAC-FRAG continuations in the
// slots granted to the mobile, MAC-END ending it; layer 3 gets the whole
// SDU. A granted slot that went by without its fragment drops the
// fragmentation.
TEST(HalyardUplinkReception, FragmentedSduIsReassembledInGrantedSlots) {
  for (const bool whole : {true, false}) {
    Cell cell;
    const Bits sdu = Pattern(700, 9);
    const Bits llc = tetra_radio::BlPdu(BlKind::kUdata, true, 0, 0, sdu);  // 736 bits
    // MAC-DATA with length indication 63: its header is 37 bits.
    Bits first;
    tetra_radio::PutField(first, 0, 2);
    tetra_radio::PutField(first, 0, 1);
    tetra_radio::PutField(first, 0, 1);
    tetra_radio::PutField(first, 0, 2);
    tetra_radio::PutField(first, kSsi, 24);
    tetra_radio::PutField(first, 0, 1);
    tetra_radio::PutField(first, 63, 6);
    std::size_t at = 268 - first.size();
    first.insert(first.end(), llc.begin(), llc.begin() + static_cast<std::ptrdiff_t>(at));
    cell.Receive(Decoded(8, phy::kBurstSchF, first));
    StructMobileInstance* m = nullptr;
    for (auto& x : cell.data->astMobileInstance)
      if (x.bUsed != 0 && x.ulAddress == kSsi) m = &x;
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->pstUplinkFragment, 0u);
    // The grants the slot granting gives: slots 12 and 16, both halves.
    StructUplinkReassembly& r = cell.data->astUplinkFragment[m->pstUplinkFragment - 1].stReassembly;
    r.ucGrantIndex = 1;
    r.aucGrantOpen[0] = 3, r.aulGrantSlot[0] = 12;
    r.aucGrantOpen[1] = 3, r.aulGrantSlot[1] = 16;
    Bits frag;
    tetra_radio::PutField(frag, 1, 2);
    tetra_radio::PutField(frag, 0, 1);
    tetra_radio::PutField(frag, 0, 1);
    frag.insert(frag.end(), llc.begin() + static_cast<std::ptrdiff_t>(at),
                llc.begin() + static_cast<std::ptrdiff_t>(at + 264));
    at += 264;
    if (whole) cell.Receive(Decoded(12, phy::kBurstSchF, frag));
    const std::size_t rest = llc.size() - at;  // 241 bits after a 10-bit header: 32 octets
    Bits end;
    tetra_radio::PutField(end, 1, 2);
    tetra_radio::PutField(end, 1, 1);
    tetra_radio::PutField(end, 1, 1);  // fill bits
    tetra_radio::PutField(end, (10 + rest + 7) / 8, 6);
    end.insert(end.end(), llc.begin() + static_cast<std::ptrdiff_t>(at), llc.end());
    end.push_back(1);
    end.resize(268, 0);
    cell.Receive(Decoded(16, phy::kBurstSchF, end));
    const auto data = cell.Of(BsTetraMsgType_DataIndication);
    if (whole) {
      ASSERT_EQ(data.size(), 1u);
      EXPECT_EQ(SduOf(data[0]), sdu);
    } else {
      EXPECT_TRUE(data.empty());
    }
    EXPECT_EQ(m->pstUplinkFragment, 0u) << "the fragment is released at the end either way";
  }
}


// Over the air: the test radio's mobile sends a random access (MAC-ACCESS
// carrying a BL-DATA with U-LOCATION UPDATE DEMAND) as a control burst in
// the first half of a control timeslot, rendered at the receiver's 208,000
// pairs a second; the upper MAC decodes it through the PHY, layer 3 gets the
// SDU bit for bit with the sender's address, and the random access and the
// BL-DATA are owed their answers.
TEST(HalyardUplinkReception, RandomAccessOverTheAirReachesLayer3) {
  Cell cell;
  const testing::CellConfig config;
  const Bits llc = tetra_radio::LlcMmLocationUpdateDemand(0, 3);
  const Bits sch_hu = tetra_radio::MacAccess(kSsi, llc);
  const Bits burst = tetra_radio::ControlUplinkBurst(
      sch_hu, tetra_radio::ScramblingSequence(config.mcc, config.mnc, config.colour_code, 432));
  std::vector<std::complex<double>> air(2947);
  tetra_radio::RenderSpec spec;
  spec.rate = 208000.0;
  spec.first_symbol_at = 3.0 * 26.0 / 9.0 - 64.0 / 9.0;  // the receiver's decimator delay
  tetra_radio::Render(tetra_radio::DqpskSymbols(burst), spec, air);
  const std::vector<IqPair> slot = tetra_radio::ToPairs(air);
  cell.data->ulUplinkSlotCounter = 4 * 20 - 1;  // the next received slot is 80: timeslot 1, frame 3
  UplinkSlotResult result;
  std::vector<ComplexSample> processed(kProcessedSamples);
  EXPECT_EQ(cell.umac.AddUplinkData(1234, slot.data(), static_cast<std::uint32_t>(slot.size()), result,
                                    processed.data()),
            0);
  EXPECT_EQ(result.ulSlotNumber, 80u);
  EXPECT_EQ(result.ucCheckFlags, 0) << "a control burst is not measured";
  const auto data = cell.Of(BsTetraMsgType_DataIndication);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(SduOf(data[0]), Bits(llc.begin() + 5, llc.end()));
  EXPECT_EQ(cell.Word(data[0], 20), kSsi);
  EXPECT_EQ(cell.Word(data[0], 12), 1u << 2);
  const StructMobileInstance* m = cell.Mobile(kSsi);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->eRackNeeded, 1);
  EXPECT_EQ(m->ucBlAckPending, 1);
}

std::vector<std::pair<std::uint32_t, std::uint8_t>> Confirms(const Cell& cell) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
  for (const auto& m : cell.Of(BsTetraMsgType_DlPduConfirm)) out.emplace_back(cell.Word(m, 4), cell.Byte(m, 16));
  return out;
}

// Full pools make room by dropping their oldest member, confirmed with
// result 4: the 33rd request takes the oldest request's record, the 9th
// holding data the oldest one holding an SDU buffer.
TEST(HalyardUplinkPools, FullPoolsDropTheirOldest) {
  {
    Cell cell;
    for (std::uint32_t h = 1; h <= 33; ++h) {
      cell.data->ulSlotCounter = h;  // creation stamps in order
      testing::DlPdu p;
      p.handle = h, p.option = 5, p.alloc = 1, p.address = 100 + h;
      cell.umac.HandleMsg(testing::DlPduRequest(p));
    }
    EXPECT_EQ(Confirms(cell), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 4}}));
    EXPECT_EQ(cell.Queue(0).size(), 32u);
    EXPECT_EQ(cell.Queue(0).back(), 33u);
  }
  {
    Cell cell;
    for (std::uint32_t h = 1; h <= 9; ++h) {
      cell.data->ulSlotCounter = 10 - h;  // the last one queued is the oldest by stamp but holds no data
      testing::DlPdu p;
      p.handle = h, p.address = 100 + h;
      if (h == 9) p.option = 5, p.alloc = 1;
      cell.umac.HandleMsg(testing::DlPduRequest(p));
    }
    cell.data->ulSlotCounter = 20;
    testing::DlPdu p;
    p.handle = 10, p.address = 200;
    cell.umac.HandleMsg(testing::DlPduRequest(p));
    EXPECT_EQ(Confirms(cell), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{8, 4}}));
    EXPECT_EQ(cell.Queue(0).size(), 9u);
  }
}

// With all 64 mobile instances in use a 65th address replaces the least
// recently active mobile, whose queued requests are confirmed with result 3.
TEST(HalyardUplinkPools, SixtyFifthMobileReplacesTheLeastRecentlyActive) {
  Cell cell;
  const Bits pdu_for = tetra_radio::BlPdu(BlKind::kUdata, false, 0, 0, Pattern(16, 1));
  for (std::uint32_t i = 0; i < 64; ++i) {
    cell.data->ulSlotCounter = i == 7 ? 1 : 100 + i;  // mobile 7 was active longest ago
    cell.Receive(Decoded(0, phy::kBurstSchF, tetra_radio::MacData(1000 + i, pdu_for, 268)));
    if (i == 7) {
      testing::DlPdu p;
      p.handle = 77, p.address = 1007;
      cell.umac.HandleMsg(testing::DlPduRequest(p));
    }
  }
  cell.data->ulSlotCounter = 500;
  cell.Receive(Decoded(0, phy::kBurstSchF, tetra_radio::MacData(5000, pdu_for, 268)));
  EXPECT_EQ(cell.Mobile(1007), nullptr);
  ASSERT_NE(cell.Mobile(5000), nullptr);
  EXPECT_NE(cell.Mobile(1006), nullptr);
  EXPECT_EQ(Confirms(cell), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{77, 3}}));
}

// A BL-DATA waiting for its BL-ACK: a deadline more than two slots back puts
// it back into its queue from its first bit while transmissions remain,
// confirms it with result 2 once they are used up; the mobile's BL-ACK
// confirms it with result 1.
TEST(HalyardUplinkPools, BlAckWaitEndsByAcknowledgementOrTimeOut) {
  struct Case {
    std::uint32_t transmissions;
    std::uint32_t late;  // slots after the deadline
    bool ack;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> confirms;
    bool queued;
  };
  const Case cases[] = {{1, 3, false, {}, true},          {3, 3, false, {{9, 2}}, false},
                        {3, 2, false, {}, false},         {1, 0, true, {{9, 1}}, false}};
  for (const Case& c : cases) {
    Cell cell;
    testing::DlPdu p;
    p.handle = 9, p.option = 0, p.address = kSsi;
    cell.umac.HandleMsg(testing::DlPduRequest(p));
    ASSERT_EQ(cell.Queue(0).size(), 1u);
    StructSendRequest& r = cell.data->astSendRequest[cell.data->astChannel[0].pstSendQueue - 1];
    r.ulTxCount = c.transmissions;
    cell.data->astSduBuffer[r.pstSduBuffer - 1].ulSent = 40;
    cell.umac.Raw_SendRequest_MoveToBlDataQueue(cell.data->astChannel[0], r);
    EXPECT_TRUE(cell.Queue(0).empty());
    const StructMobileInstance* m = cell.Mobile(kSsi);
    ASSERT_NE(cell.data->pstBlDataWaitList, 0u);
    cell.data->ulSlotCounter = (m->ulBlAckDeadline + c.late) % kSlotModulo;
    if (c.ack) {
      cell.Receive(Decoded(8, phy::kBurstSchF,
                           tetra_radio::MacData(kSsi, tetra_radio::BlPdu(BlKind::kAck, false, 0, 0, {}), 268)));
    } else {
      cell.umac.LlcServerTimeOut();
    }
    EXPECT_EQ(Confirms(cell), c.confirms) << c.transmissions << "/" << c.late;
    EXPECT_EQ(cell.Queue(0).size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(cell.data->astSduBuffer[r.pstSduBuffer - 1].ulSent, 0u);
    }
    EXPECT_EQ(cell.data->pstBlDataWaitList != 0, !c.ack && !c.queued && c.confirms.empty());
  }
}

}  // namespace reception
}  // namespace halyard::umac
