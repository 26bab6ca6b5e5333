#include "stacks/capstan/t1/broadcast.h"

#include <gtest/gtest.h>

#include "testing/tetra_radio/base_station.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace capstan {
namespace {

using tetra_radio::Bits;

// A decoded SB as the physical layer gives it: the SYNC PDU at bit 0, the
// SB2 block at bit 216, both written by the tests' radio.
LMacBurst SyncBlock(const tetra_radio::SyncPdu& sync, const Bits& sb2) {
  LMacBurst b{};
  b.ucKind = LMacBurst_Sync;
  b.ucStatus = kLMacBlock1 | kLMacBlock2;
  const Bits bsch = tetra_radio::SyncPduBits(sync);
  for (std::size_t i = 0; i < bsch.size(); ++i) PutBits(b, i, 1, bsch[i]);
  for (std::size_t i = 0; i < sb2.size(); ++i) PutBits(b, 216 + i, 1, sb2[i]);
  return b;
}

LMacBurst BnchTBlock(const tetra_radio::BnchT& t, unsigned tn_index = 0, unsigned fn = 18, unsigned mn = 60,
                     unsigned colour_code = 5) {
  return SyncBlock({1, colour_code, tn_index, fn, mn, 262, 1}, tetra_radio::BnchTBits(t));
}

LMacBurst SysinfoBlock(unsigned tn_index, unsigned fn, unsigned mn, unsigned carrier = 1234) {
  return SyncBlock({2, 9, tn_index, fn, mn, 901, 77}, tetra_radio::SysinfoPduBits({carrier, 3, 1, 2, 0, true, 5}));
}

TEST(CapstanBroadcast, ReadersTakeTheFieldsOfBothKindsOfSb) {
  tetra_radio::BnchT t;
  t.main_carrier = 3999;
  t.burst_type = 16;
  t.loop_back = 1;
  t.third_flag = 1;
  t.last_field = 21;
  BsBnchTInfo bt{};
  ASSERT_EQ(Raw_DL_Read_BschBnchT(BnchTBlock(t), bt, false), 1);
  EXPECT_EQ(bt.ucColourCode, 5);
  EXPECT_EQ(bt.usMcc, 262);
  EXPECT_EQ(bt.usMnc, 1);
  EXPECT_EQ(bt.ucFrame, 18);
  EXPECT_EQ(bt.ucMultiframe, 60);
  EXPECT_EQ(bt.usMainCarrier, 3999);
  EXPECT_EQ(bt.ucFrequencyBand, 4);
  EXPECT_EQ(bt.ucTxOn, 1);
  EXPECT_EQ(bt.ucT1BurstType, 16);
  EXPECT_EQ(bt.ucLoopBack, 1);
  EXPECT_EQ(bt.ucThirdT1Flag, 1);
  EXPECT_EQ(bt.ucLastField, 21);

  BsBroadcastInfo info{};
  ASSERT_EQ(Raw_DL_Read_BschBnch_VOV(SysinfoBlock(1, 3, 7), info), 2);
  EXPECT_EQ(info.ucSystemCode, 2);
  EXPECT_EQ(info.ucColourCode, 9);
  EXPECT_EQ(info.ucTimeslot, 1);
  EXPECT_EQ(info.ucFrame, 3);
  EXPECT_EQ(info.ucMultiframe, 7);
  EXPECT_EQ(info.usMcc, 901);
  EXPECT_EQ(info.usMnc, 77);
  EXPECT_EQ(info.usMainCarrier, 1234);
  EXPECT_EQ(info.ucFrequencyBand, 3);
  EXPECT_EQ(info.ucOffset, 1);
  EXPECT_EQ(info.ucDuplexSpacing, 2);
}

TEST(CapstanBroadcast, BlocksTheReadersRefuse) {
  tetra_radio::BnchT t;
  BsBnchTInfo bt{};
  BsBroadcastInfo info{};
  struct Case {
    const char* name;
    LMacBurst block;
    bool allow_ts3;
    int bnch_t, vov;
  };
  tetra_radio::BnchT carrier = t;
  carrier.main_carrier = 4000;
  LMacBurst system_code = BnchTBlock(t);
  PutBits(system_code, 0, 4, 8);
  LMacBurst not_sysinfo = BnchTBlock(t);
  PutBits(not_sysinfo, 216, 2, 1);
  const Case cases[] = {
      {"frame 17", BnchTBlock(t, 0, 17, 60), false, 0, 2},
      {"multiframe 59", BnchTBlock(t, 0, 18, 59), false, 0, 2},
      {"timeslot 3", BnchTBlock(t, 2, 18, 60), false, 0, 2},
      {"timeslot 3 allowed", BnchTBlock(t, 2, 18, 60), true, 1, 2},
      {"main carrier 4000", BnchTBlock(carrier), false, 0, 2},
      {"system code 8", system_code, false, 0, 0},
      {"not a SYSINFO", not_sysinfo, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Raw_DL_Read_BschBnchT(c.block, bt, c.allow_ts3), c.bnch_t);
    EXPECT_EQ(Raw_DL_Read_BschBnch_VOV(c.block, info), c.vov);
  }
}

// Two equal BNCH/T in a row establish and confirm a T1 signal, in every
// force mode; three differing ones in a row drop it back to unproven.
TEST(CapstanBroadcast, TwoEqualBnchTConfirmTheT1Signal) {
  for (const std::uint8_t force : {0, 1, 8, 9, 10}) {
    SCOPED_TRACE(int{force});
    BsBroadcastState st{};
    st.ucForce_BsTest_Mode = force;
    tetra_radio::BnchT t;
    EXPECT_EQ(Raw_DL_ReadBroadcast(st, BnchTBlock(t), 100), Broadcast_Nothing);
    EXPECT_EQ(st.ucT1Evidence, 1);
    EXPECT_EQ(Raw_DL_ReadBroadcast(st, BnchTBlock(t), 172), Broadcast_T1);
    Raw_DL_UpdateT1Signal(st, st.stBnchT);
    EXPECT_EQ(st.stT1Signal.eHaveData, BsT1Signal_UnprovenT1);
    Raw_DL_UpdateT1Signal(st, st.stBnchT);
    EXPECT_EQ(st.stT1Signal.eHaveData, BsT1Signal_SignalT1);
    EXPECT_EQ(st.stT1Signal.ucColourCode, 5);
    BsBnchTInfo other = st.stBnchT;
    other.ucTxOn ^= 1;
    for (int i = 0; i < 2; ++i) Raw_DL_UpdateT1Signal(st, other);
    EXPECT_EQ(st.stT1Signal.eHaveData, BsT1Signal_SignalT1);
    Raw_DL_UpdateT1Signal(st, other);
    EXPECT_EQ(st.stT1Signal.eHaveData, BsT1Signal_UnprovenT1);
  }
}

// The burst type decides only outside the test transmit cases.
TEST(CapstanBroadcast, UnsupportedBurstTypesOutsideTestTransmitMode) {
  struct Case {
    std::uint8_t force, tx_on, burst_type, have;
  };
  const Case cases[] = {
      {0, 1, 13, BsT1Signal_UnprovenT1}, {1, 0, 13, BsT1Signal_UnprovenT1}, {8, 0, 13, BsT1Signal_UnprovenT1},
      {0, 0, 13, BsT1Signal_Unsupported}, {1, 1, 13, BsT1Signal_Unsupported}, {9, 1, 13, BsT1Signal_Unsupported},
      {0, 0, 7, BsT1Signal_UnprovenT1},   {9, 0, 20, BsT1Signal_UnprovenT1},  {9, 0, 11, BsT1Signal_UnprovenT1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.force} << "/" << int{c.tx_on} << "/" << int{c.burst_type});
    BsBroadcastState st{};
    st.ucForce_BsTest_Mode = c.force;
    BsBnchTInfo b{};
    b.ucTxOn = c.tx_on;
    b.ucT1BurstType = c.burst_type;
    Raw_DL_UpdateT1Signal(st, b);
    EXPECT_EQ(st.stT1Signal.eHaveData, c.have);
  }
}

// A forced burst type is kept with its marker bit; compared, it counts as
// its low five bits.
TEST(CapstanBroadcast, ForcedBurstTypeKeepsItsMarkerAndComparesMasked) {
  BsBroadcastState st{};
  st.ucForcedBurstType = 9;
  BsBnchTInfo b{};
  b.ucT1BurstType = 7;
  Raw_DL_UpdateT1Signal(st, b);
  EXPECT_EQ(st.stT1Signal.ucT1_T4_burst_type, 0x89);
  BsBnchTInfo nine = b;
  nine.ucT1BurstType = 9;
  EXPECT_FALSE(Raw_T1SignalDiffers(nine, st.stT1Signal));
  // The forced type stands in for the announced one, which is not compared:
  // the same BNCH/T again proves the signal.
  EXPECT_FALSE(Raw_T1SignalDiffers(b, st.stT1Signal));
  Raw_DL_UpdateT1Signal(st, b);
  EXPECT_EQ(st.stT1Signal.eHaveData, BsT1Signal_SignalT1);
  EXPECT_EQ(st.stT1Signal.ucT1_T4_burst_type, 0x89);
  // Without a forced type, a change of the announced type is a difference.
  BsBroadcastState plain{};
  Raw_DL_UpdateT1Signal(plain, b);
  EXPECT_TRUE(Raw_T1SignalDiffers(nine, plain.stT1Signal));
}

// The timeslot-3 copy of the stored BNCH/T adds nothing; a different SB in
// that slot is read as a trunked-mode SB.
TEST(CapstanBroadcast, TimeslotThreeCopyIsIgnored) {
  BsBroadcastState st{};
  tetra_radio::BnchT t;
  Raw_DL_ReadBroadcast(st, BnchTBlock(t), 0);
  Raw_DL_ReadBroadcast(st, BnchTBlock(t), 0);
  ASSERT_EQ(st.ucT1Evidence, 2);
  EXPECT_EQ(Raw_DL_ReadBroadcast(st, BnchTBlock(t, 2), 0), Broadcast_Nothing);
  EXPECT_EQ(st.ucT1Evidence, 2);
  EXPECT_EQ(st.ucVovEvidence, 0);
  tetra_radio::BnchT changed = t;
  changed.burst_type = 8;
  EXPECT_EQ(Raw_DL_ReadBroadcast(st, BnchTBlock(changed, 2), 0), Broadcast_Nothing);
  EXPECT_EQ(st.ucVovEvidence, 1);
  EXPECT_EQ(st.ucT1Evidence, 1);
}

// A trunked-mode cell needs four equal SYSINFO; the numbering follows its SB.
TEST(CapstanBroadcast, TrunkedModeCellIsEstablishedAndAligned) {
  BsBroadcastState st{};
  const std::uint32_t local = 5000;  // TN 1, FN 9, MN 10 of hyperframe 1, as counted locally
  st.ulLastSlot = local;
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(Raw_DL_ReadBroadcast(st, SysinfoBlock(1, 3, 7), local), i < 4 ? Broadcast_Nothing : Broadcast_Vov);
  }
  EXPECT_EQ(st.ucVovEvidence, 4);
  // Local multiframe 10 is past the cell's 7: the cell's slot lies in the
  // next hyperframe.
  const std::int64_t target = 1 + 4 * 2 + 72 * 6 + 4320 * 2;
  EXPECT_EQ(st.lOffset, target - local);
  EXPECT_EQ(st.stBroadcast.usMainCarrier, 1234);
  // A different SYSINFO lowers the evidence.
  Raw_DL_ReadBroadcast(st, SysinfoBlock(1, 3, 7, 999), local);
  EXPECT_EQ(st.ucVovEvidence, 3);
}

TEST(CapstanBroadcast, BnchTAlignsItsSlotToFrame18TimeslotOne) {
  struct Case {
    std::uint32_t slot;
    std::int32_t offset;
  };
  const std::uint32_t mn5 = 72 * 4 + 4320 * 3;  // multiframe 5 of hyperframe 3
  const Case cases[] = {
      {mn5 + 2 + 4 * 4, 4 * 17 - (2 + 4 * 4)},  // frame 5 timeslot 3 -> frame 18 timeslot 1
      {mn5 + 4 * 17, 0},                        // already there
      {mn5 + 3 + 4 * 17, 72 - 3},               // frame 18 timeslot 4 -> the next multiframe's
      {283115520u - 1, 68 + 1},                 // the last slot of all -> frame 18 of the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    BsBroadcastState st{};
    st.ulLastSlot = c.slot;
    Raw_AlignToBnchT(st, c.slot);
    EXPECT_EQ(st.lOffset, c.offset);
  }
}

}  // namespace
}  // namespace capstan
