// Channel switching: what a switch clears and sets, and the switch
// instructions that ride on layer 3's downlink PDUs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stacks/halyard/phy/t1_mode.h"
#include "stacks/halyard/umac/umac_fixture.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::umac {
namespace channel_switch_test {

namespace radio = tetra_radio;
constexpr std::uint32_t kSsi = 0x0F4242;

struct Cell : testing::UmacFixture {
  Cell() {
    umac.HandleMsg(testing::CellModeRequest(testing::CellConfig{}));
    to_l3.clear();
  }
  std::vector<std::pair<std::uint32_t, std::uint8_t>> Confirms() const {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
    for (const auto& m : to_l3)
      if (m.ucType == BsTetraMsgType_DlPduConfirm) out.emplace_back(Word(m, 4), Byte(m, 16));
    return out;
  }
  StructSendHeader Instruction(std::uint8_t code, std::uint8_t alloc, std::uint32_t address = kSsi) const {
    StructSendHeader h{};
    h.ucSwitchRequest = code;
    h.eChannelAlloc = alloc;
    h.ulAddress = address;
    return h;
  }
};

// Idle to speech: everything of the timeslot goes (its queued requests are
// confirmed with result 3), the direction, the assigned mobile and the slot
// of the switch are set and the next usage marker handed out; the following
// assignment gets the marker after it, 63 being followed by 4.
TEST(HalyardChannelSwitch, IdleToSpeechSetsTheTrafficChannel) {
  Cell cell;
  cell.umac.Raw_Switch_Channel(1, UmacChannel_TchFacch, 0, 0xFFFFFFFEu, 1);
  testing::DlPdu p;
  p.handle = 5, p.timeslot = 1;
  cell.umac.HandleMsg(testing::DlPduRequest(p));
  cell.umac.Raw_Switch_Channel(1, UmacChannel_Idle);
  cell.data->ulSlotCounter = 777;
  cell.data->aucGrantWork[0] = 62;  // the last marker handed out
  cell.umac.Raw_Switch_ChannelByRequest(0, cell.Instruction(2, 3));  // alloc 3: timeslot index 1
  const StructUmacChannel& ch = cell.data->astChannel[1];
  EXPECT_EQ(ch.ucChannelKind, UmacChannel_TchSpeech);
  EXPECT_EQ(ch.ucTchDirection, 0);
  EXPECT_EQ(ch.ulAssignedAddress, kSsi);
  EXPECT_EQ(ch.ulLastTchActivity, 777u);
  EXPECT_EQ(ch.ucSwitchCode, 2);
  EXPECT_EQ(ch.ucTchUsageMarker, 63);
  EXPECT_EQ(cell.Confirms(), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{5, 3}}));
  cell.umac.Raw_Switch_ChannelByRequest(0, cell.Instruction(2, 4));  // timeslot index 2
  EXPECT_EQ(cell.data->astChannel[2].ucTchUsageMarker, 4);
}

// A repeated instruction changes nothing; another code changes only the
// code and the recording options; speech to speech in another direction
// keeps the queue; FACCH to downlink-only speech clears nothing; code 0 and
// instructions for a control timeslot do nothing.
TEST(HalyardChannelSwitch, WhatASwitchClears) {
  Cell cell;
  cell.umac.Raw_Switch_ChannelByRequest(2, cell.Instruction(2, 0));  // on the caller's timeslot 2
  StructUmacChannel& ch = cell.data->astChannel[2];
  ASSERT_EQ(ch.ucChannelKind, UmacChannel_TchSpeech);
  const std::uint8_t marker = ch.ucTchUsageMarker;
  testing::DlPdu p;
  p.handle = 6, p.timeslot = 2;
  cell.umac.HandleMsg(testing::DlPduRequest(p));
  cell.umac.Raw_Switch_ChannelByRequest(2, cell.Instruction(2, 0));
  EXPECT_NE(ch.pstSendQueue, 0u);
  EXPECT_EQ(ch.ucSwitchCode, 2);
  cell.umac.Raw_Switch_ChannelByRequest(2, cell.Instruction(17, 0, kSsi + 1));  // same kind and direction
  EXPECT_EQ(ch.ucSwitchCode, 17);
  EXPECT_EQ(ch.ulAssignedAddress, kSsi) << "only the code and the options change";
  cell.umac.Raw_Switch_ChannelByRequest(2, cell.Instruction(14, 0));  // uplink only, recorded
  EXPECT_EQ(ch.ucSwitchCode, 14);
  EXPECT_EQ(ch.ucTchOptions, 0x10);
  EXPECT_EQ(ch.ucTchDirection, 1);
  cell.umac.Raw_Switch_ChannelByRequest(2, cell.Instruction(5, 0));  // downlink only, no mobile
  EXPECT_EQ(ch.ucTchDirection, 2);
  EXPECT_EQ(ch.ulAssignedAddress, 0xFFFFFFFEu);
  EXPECT_EQ(ch.ucTchUsageMarker, marker);
  EXPECT_NE(ch.pstSendQueue, 0u) << "mask 0x0B keeps the queue";
  EXPECT_TRUE(cell.Confirms().empty());
  cell.umac.Raw_Switch_ChannelByRequest(2, cell.Instruction(0, 0));
  EXPECT_EQ(ch.ucSwitchCode, 5);
  cell.umac.Raw_Switch_ChannelByRequest(0, cell.Instruction(2, 0));  // timeslot 0 is the control channel
  EXPECT_EQ(cell.data->astChannel[0].ucChannelKind, UmacChannel_Ccch);
}

// A BL-DATA that asks for a switch once it is finished: the switch is
// carried out when the mobile's BL-ACK arrives.
TEST(HalyardChannelSwitch, SwitchAfterTheBlAck) {
  Cell cell;
  testing::DlPdu p;
  p.handle = 9, p.option = 0, p.address = kSsi, p.alloc = 3, p.switch_request = 0x80 | 2;
  cell.umac.HandleMsg(testing::DlPduRequest(p));
  StructSendRequest& r = cell.data->astSendRequest[cell.data->astChannel[0].pstSendQueue - 1];
  cell.umac.Raw_SendRequest_MoveToBlDataQueue(cell.data->astChannel[0], r);
  EXPECT_EQ(cell.data->astChannel[1].ucChannelKind, UmacChannel_Idle);
  phy::SlotBlock b{};
  b.slot_counter = 8;
  b.burst_kind = phy::kBurstSchF;
  b.check_flags = phy::kCheckBlock1;
  const auto bytes = radio::BytesOfBits(radio::MacData(kSsi, radio::BlPdu(radio::BlKind::kAck, false, 0, 0, {}), 268));
  std::memcpy(b.payload, bytes.data(), bytes.size());
  cell.umac.HandleDecodedUplink(b);
  EXPECT_EQ(cell.Confirms(), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{9, 1}}));
  EXPECT_EQ(cell.data->astChannel[1].ucChannelKind, UmacChannel_TchSpeech);
  EXPECT_EQ(cell.data->astChannel[1].ulAssignedAddress, kSsi);
  EXPECT_EQ(cell.data->ucPendingSwitchCount, 0);
}

// A speech channel relays its uplink speech: a TCH/S burst received on it
// goes out in its next downlink slot as TCH/S, bit for bit; with nothing
// received the slot carries STCH null PDUs.
TEST(HalyardChannelSwitch, SpeechChannelRelaysItsUplinkTraffic) {
  Cell cell;
  cell.umac.Raw_Switch_Channel(1, UmacChannel_TchSpeech, 0, kSsi, 2);
  cell.Generate(5);  // downlink slots 0..4
  phy::SlotBlock up{};
  up.slot_counter = 1;
  up.burst_kind = phy::kBurstTchS;
  up.check_flags = phy::kCheckBlock1;
  for (std::size_t k = 0; k < 35; ++k) up.payload[k] = static_cast<std::uint8_t>(k * 41 + 7);
  up.payload[34] &= 0xC0;  // 274 bits
  cell.umac.HandleDecodedUplink(up);
  cell.Generate(1);  // slot 5: the speech timeslot's next slot
  const phy::SlotBlock& down = cell.data->astSlotBlock[1];
  EXPECT_EQ(down.slot_counter, 5u);
  EXPECT_EQ(down.burst_kind, phy::kBurstTchS);
  EXPECT_EQ(std::memcmp(down.payload, up.payload, 35), 0);
  cell.Generate(4);  // slot 9: nothing received
  EXPECT_EQ(cell.data->astSlotBlock[1].burst_kind, phy::kBurstStchStch);
}

// Switch codes 5 to 9 set up a downlink-only speech channel that sends one
// of five fixed speech blocks in every slot, whatever was received.
TEST(HalyardChannelSwitch, TestCodesSendFixedSpeechBlocks) {
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::uint8_t code : {5, 5, 6}) {
    Cell cell;
    cell.umac.Raw_Switch_ChannelByRequest(0, cell.Instruction(code, 3));
    ASSERT_EQ(cell.data->astChannel[1].ucTchDirection, 2);
    cell.Generate(6);  // slot 5 on timeslot index 1
    const phy::SlotBlock& down = cell.data->astSlotBlock[1];
    EXPECT_EQ(down.burst_kind, phy::kBurstTchS);
    sent.emplace_back(down.payload, down.payload + 35);
  }
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_NE(sent[0], sent[2]);
}

// Code 14 records a speech channel's uplink (speech and stolen U-plane
// signalling) into its end-to-end record; code 4 turns the timeslot into a
// downlink-only channel that replays the record slot by slot, in order, and
// round again. The replay begins only in a slot whose first half is free: a
// PDU stealing that half puts the beginning off by a slot.
TEST(HalyardChannelSwitch, RecordedUplinkIsReplayedOnTheDownlink) {
  for (const bool steal : {false, true}) {
    SCOPED_TRACE(steal ? "a PDU steals the first replay slot" : "nothing queued");
    Cell cell;
    cell.umac.Raw_Switch_ChannelByRequest(0, cell.Instruction(14, 3));
    ASSERT_EQ(cell.data->astChannel[1].ucTchOptions, 0x10);
    cell.Generate(5);  // slots 0..4
    std::uint8_t speech[35], stch[16], half[18];
    for (std::size_t k = 0; k < 35; ++k) speech[k] = static_cast<std::uint8_t>(k * 53 + 11);
    speech[34] &= 0xC0;  // 274 bits
    for (std::size_t k = 0; k < 16; ++k) stch[k] = static_cast<std::uint8_t>(k * 7 + 0xC1);
    stch[0] |= 0xC0;  // MAC-U-SIGNAL: U-plane signalling
    for (std::size_t k = 0; k < 18; ++k) half[k] = static_cast<std::uint8_t>(k * 19 + 5);
    phy::SlotBlock up{};
    up.slot_counter = 5;
    up.burst_kind = phy::kBurstTchS;
    up.check_flags = phy::kCheckBlock1;
    std::memcpy(up.payload, speech, 35);
    cell.umac.HandleDecodedUplink(up);
    up = phy::SlotBlock{};
    up.slot_counter = 9;
    up.burst_kind = phy::kBurstStchTchS;
    up.check_flags = phy::kCheckBlock1 | phy::kCheckBlock2;
    std::memcpy(up.payload, stch, 16);
    std::memcpy(up.payload + phy::kBlock2Byte, half, 18);
    cell.umac.HandleDecodedUplink(up);
    cell.Generate(8);  // slots 5..12
    cell.umac.Raw_Switch_ChannelByRequest(0, cell.Instruction(4, 3));
    ASSERT_EQ(cell.data->astChannel[1].ucTchDirection, 2);
    if (steal) {
      testing::DlPdu p;
      p.timeslot = 1, p.address = kSsi;
      cell.umac.HandleMsg(testing::DlPduRequest(p));
    }
    std::vector<std::uint8_t> kinds;
    for (int k = 0; k < 4; ++k) {
      cell.Generate(4);  // slots 13, 17, 21, 25 of timeslot index 1
      const phy::SlotBlock& down = cell.data->astSlotBlock[1];
      kinds.push_back(down.burst_kind);
      if (down.burst_kind == phy::kBurstTchS) {
        EXPECT_EQ(std::memcmp(down.payload, speech, 35), 0);
      } else if (down.burst_kind == phy::kBurstStchTchS) {
        EXPECT_EQ(std::memcmp(down.payload, stch, 16), 0);
        EXPECT_EQ(std::memcmp(down.payload + phy::kBlock2Byte, half, 18), 0);
      } else {
        EXPECT_EQ(down.payload[0] >> 6, 0) << "the stolen first half: a MAC-RESOURCE";
      }
    }
    const std::vector<std::uint8_t> replay{phy::kBurstTchS, phy::kBurstStchTchS, phy::kBurstTchS};
    std::vector<std::uint8_t> expected;
    if (steal) expected.push_back(phy::kBurstStchStch);
    expected.insert(expected.end(), replay.begin(), replay.end());
    expected.resize(4, phy::kBurstStchTchS);
    EXPECT_EQ(kinds, expected);
  }
}

// A switch asked to follow its PDU at once (bit 7 clear) is carried out
// after the slot that sends the PDU; a switch to T1 starts the test's count
// at the first slot of the current multiframe.
TEST(HalyardChannelSwitch, SwitchesTakeEffectWhenTheySay) {
  Cell cell;
  testing::DlPdu p;
  p.handle = 91, p.alloc = 3, p.switch_request = 2, p.address = kSsi;
  cell.umac.HandleMsg(testing::DlPduRequest(p));
  cell.Generate(1);  // slot 0 sends it
  EXPECT_EQ(cell.data->astChannel[1].ucChannelKind, UmacChannel_TchSpeech);
  EXPECT_EQ(cell.data->astChannel[1].ulAssignedAddress, kSsi);
  EXPECT_EQ(cell.Confirms(), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{91, 0}}));

  cell.data->ulSlotCounter = 75;
  cell.umac.Raw_Switch_Channel(2, UmacChannel_T1);
  const auto& t1 = *reinterpret_cast<const phy::StructT1State*>(cell.data->stT1);
  EXPECT_EQ(t1.ulMultiframeStart, 72u);
  EXPECT_EQ(t1.ucSuppress, 1);
}

// A speech channel whose uplink stays silent for two multiframes (144
// slots) tells layer 3 so (status indication 1 with the timeslot), and
// again every 144 slots while it stays silent; a sound uplink speech slot
// starts the count anew; a downlink-only channel (direction 2) is never
// reported, nor is an uplink burst that failed its check counted.
TEST(HalyardChannelSwitch, SilentSpeechUplinkIsReportedEveryTwoMultiframes) {
  struct Case {
    const char* name;
    std::uint32_t direction;
    std::uint32_t speech_at;  // slots after the switch (0: none)
    std::uint8_t check_flags;
    std::vector<std::uint32_t> reported;  // slots after the switch
  };
  for (const Case& c : {Case{"silent", 0, 0, 0, {144, 288}},
                        Case{"speech after 100 slots", 0, 100, phy::kCheckBlock1, {244}},
                        Case{"speech failing its check", 0, 100, 0, {144, 288}},
                        Case{"downlink only", 2, 0, 0, {}}}) {
    SCOPED_TRACE(c.name);
    Cell cell;
    while (cell.data->ulSlotCounter % 4 != 1) cell.Generate(1);  // the switch in a slot of timeslot 2
    const std::uint32_t at = cell.data->ulSlotCounter;
    cell.umac.Raw_Switch_Channel(1, UmacChannel_TchSpeech, c.direction, kSsi, 2);
    std::vector<std::uint32_t> reported;
    for (std::uint32_t k = 1; k <= 300; ++k) {
      if (c.speech_at != 0 && k == c.speech_at) {
        phy::SlotBlock b{};
        b.slot_counter = at + c.speech_at;  // timeslot 2: the switch's slot plus a multiple of 4
        b.burst_kind = phy::kBurstTchS;
        b.check_flags = c.check_flags;
        cell.umac.HandleDecodedUplink(b);
      }
      cell.to_l3.clear();
      cell.Generate(1);
      for (const StructBsTetraMsg& m : cell.to_l3) {
        if (m.ucType != BsTetraMsgType_StatusIndication || cell.Byte(m, 1) != 1) continue;
        EXPECT_EQ(cell.Byte(m, 4), 1u) << "timeslot index";
        reported.push_back(cell.data->ulSlotCounter - at);
      }
    }
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace channel_switch_test
}  // namespace halyard::umac
