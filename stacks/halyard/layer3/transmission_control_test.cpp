// Transmission control and the call-control indications on a running call:
// the test radio's mobiles demand and cease the floor, disconnect and
// release, and the test reads the CMCE PDUs the cell writes back.
#include <gtest/gtest.h>

#include <algorithm>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "stacks/halyard/layer3/l3_handlers.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3::testing {
namespace transmission_test {

using tetra_radio::Bits;

constexpr std::uint32_t kTalker = 0x1001;
constexpr std::uint32_t kListener = 0x1002;
constexpr std::uint32_t kStranger = 0x1003;
constexpr std::uint32_t kGroup = 0x2000;
constexpr std::uint16_t kCall = 77;
constexpr std::uint8_t kTrafficTs = 1;

// EN 300 392-2 14.8.28: downlink CMCE PDU types.
enum : unsigned { kDRelease = 6, kDTxCeased = 9, kDTxGranted = 11, kDTxInterrupt = 13 };

struct Cmce {
  unsigned type;
  std::uint32_t to;
  unsigned field;  // transmission grant, or the disconnect cause of a D-RELEASE
  bool operator==(const Cmce&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Cmce& c) {
  return os << "{type " << c.type << " to " << std::hex << c.to << std::dec << " field " << c.field << "}";
}

class Floor : public L3Fixture {
 protected:
  Floor() : cfg_(DefaultSettings()) { l3_.SetCfgData(&cfg_); }

  void SetUp() override {
    StructSimpleL3Config c = SimplifiedConfig();
    c.ulVoiceCallHangTime = hang_;
    StartCell(c);
    for (std::uint32_t ssi : {kTalker, kListener, kStranger}) {
      tetra_radio::ULocationUpdateDemand d;
      Uplink(tetra_radio::BuildULocationUpdateDemand(d), ssi, 0);
    }
    sent_.clear();
  }
  // A group call of kTalker to kGroup on timeslot 2 (channel 1).
  StructSimpleL3Channel& GroupCall() {
    StructSimpleL3Channel& ch = record_->astChannel[kTrafficTs];
    ch.eStatus = ChannelState_TCH_SPEECH;
    ch.stCall.CallKind = 1;
    ch.stCall.CallIdentifier = kCall;
    ch.stCall.CallReference = kCall;
    ch.stCall.ChannelUsage = 2;
    ch.stCall.stSrcSsi.Address = l3_.Mobiles().Raw_Instance_Get(kTalker, l3_.CellMcc(), l3_.CellMnc(), false)->Address;
    ch.stCall.stDestSsi.Address.Ssi = kGroup;
    ch.stCall.stDestSsi.Address.ItsiSsi = kGroup;
    ch.stCall.stDestSsi.Address.ItsiMcc = l3_.CellMcc();
    ch.stCall.stDestSsi.Address.ItsiMnc = l3_.CellMnc();
    return ch;
  }
  std::vector<Cmce> Sent() const {
    std::vector<Cmce> out;
    for (const StructBsTetraMsg& m : sent_) {
      const Bits pdu = Pdu(m);
      EXPECT_EQ(tetra_radio::Field(pdu, 0, 3), 2u);  // CMCE
      const auto type = static_cast<unsigned>(tetra_radio::Field(pdu, 3, 5));
      EXPECT_EQ(tetra_radio::Field(pdu, 8, 14), kCall);
      const unsigned width = type == kDRelease ? 5 : 2;
      out.push_back({type, Header(m).ulAddress, static_cast<unsigned>(tetra_radio::Field(pdu, 22, width))});
    }
    return out;
  }
  void Confirm(std::uint32_t number) {
    StructBsTetraMsg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    b[0] = BsTetraMsgType_DlPduConfirm;
    std::memcpy(b + 4, &number, 4);
    b[8] = kTrafficTs;
    l3_.HandleLlcMsg(m);
  }

  void SlotReport(std::uint32_t slot) {
    StructBsTetraMsg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    b[0] = BsTetraMsgType_StatusIndication;
    std::memcpy(b + 4, &slot, 4);
    for (int i = 0; i < 4; ++i) b[8 + i] = record_->astChannel[i].eStatus;
    l3_.HandleLlcMsg(m);
  }

  std::uint32_t hang_ = 5;
  StructCfgData cfg_;
};

TEST_F(Floor, TalkerDemandingAgainIsGrantedAlone) {
  GroupCall();
  Uplink(tetra_radio::BuildUTxDemand(kCall, 1, 0), kTalker, kTrafficTs);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDTxGranted, kTalker, 0}}));
}

TEST_F(Floor, ListenerGetsTheFloorAfterTheTalkersInterrupt) {
  StructSimpleL3Channel& ch = GroupCall();
  Uplink(tetra_radio::BuildUTxDemand(kCall, 1, 0), kListener, kTrafficTs);
  ASSERT_EQ(Sent(), (std::vector<Cmce>{{kDTxInterrupt, kTalker, 3}}));
  EXPECT_EQ(ch.eStatus, ChannelState_HangTime);
  EXPECT_EQ(ch.stCall.CallDeadline_s, now_ + 5);
  EXPECT_EQ(ch.stCall.stSrcSsi.Address.Ssi, kListener);
  // A further demand while the interrupt waits for its confirm is refused.
  const std::uint32_t interrupt = Header(sent_[0]).ulHandle;
  sent_.clear();
  Uplink(tetra_radio::BuildUTxDemand(kCall, 1, 0), kStranger, kTrafficTs);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDTxGranted, kStranger, 1}}));
  sent_.clear();
  Confirm(interrupt);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDTxGranted, kListener, 0}, {kDTxInterrupt, kGroup, 3}}));
  EXPECT_EQ(ch.eStatus, ChannelState_TCH_SPEECH);
  // The grant's delivery makes the non-owner talker an owner.
  EXPECT_EQ(ch.stCall.ConfirmWait, 3u);
  Confirm(Header(sent_[0]).ulHandle);
  EXPECT_EQ(ch.stCall.ConfirmWait, 0u);
  ASSERT_EQ(ch.stCall.OwnerCount, 1);
  EXPECT_EQ(ch.stCall.Owners[0], kListener);
}

TEST_F(Floor, CeasingTalkerStartsTheHangTime) {
  for (const std::uint32_t configured : {0u, 200u, 7u}) {
    SCOPED_TRACE(configured);
    hang_ = configured;
    SetUp();
    StructSimpleL3Channel& ch = GroupCall();
    Uplink(tetra_radio::BuildUTxCeased(kCall), kTalker, kTrafficTs);
    EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDTxCeased, kTalker, 0}, {kDTxCeased, kGroup, 0}}));
    EXPECT_EQ(ch.eStatus, ChannelState_HangTime);
    EXPECT_EQ(ch.stCall.CallDeadline_s, now_ + (configured == 0 ? 1 : configured > 120 ? 120 : configured));
  }
}

TEST_F(Floor, CeasingListenerIsToldWhoTalks) {
  GroupCall();
  Uplink(tetra_radio::BuildUTxCeased(kCall), kListener, kTrafficTs);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDTxCeased, kListener, 0}, {kDTxGranted, kListener, 3}}));
}

TEST_F(Floor, HangTimeEndsTheCallAndT310InterruptsTheTalker) {
  StructSimpleL3Channel& ch = GroupCall();
  ch.stCall.CallDeadline_s = now_ + 10;
  now_ += 11;
  SlotReport(72);
  EXPECT_TRUE(Traced("T310 expired!"));
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDTxInterrupt, kTalker, 1}, {kDTxInterrupt, kGroup, 1}}));
  EXPECT_EQ(ch.eStatus, ChannelState_HangTime);
  sent_.clear();
  now_ = ch.stCall.CallDeadline_s + 1;
  SlotReport(144);
  EXPECT_TRUE(Traced("Hang timer expired, close call"));
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDRelease, kGroup, 14}}));
  EXPECT_EQ(ch.eStatus, ChannelState_Idle);
}

TEST_F(Floor, OnlyAPartyReleasesTheCall) {
  StructSimpleL3Channel& ch = GroupCall();
  // A mobile outside the call: refused, and the call goes on.
  Uplink(tetra_radio::BuildURelease(kCall, 1), kStranger, kTrafficTs);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDRelease, kStranger, 0}}));
  EXPECT_EQ(ch.eStatus, ChannelState_TCH_SPEECH);
  EXPECT_TRUE(Traced("U-RELEASE from a mobile that is no party of the call: refused"));
  sent_.clear();
  Uplink(tetra_radio::BuildURelease(kCall + 1, 1), kTalker, kTrafficTs);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(tetra_radio::Field(Pdu(sent_[0]), 22, 5), 10u);  // a stale call identifier
  sent_.clear();
  Uplink(tetra_radio::BuildURelease(kCall, 1), kTalker, kTrafficTs);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDRelease, kTalker, 1}, {kDRelease, kGroup, 1}}));
  EXPECT_EQ(ch.eStatus, ChannelState_Idle);
}

TEST_F(Floor, DisconnectFromAMemberIsRefusedFromTheTalkerEndsTheCall) {
  StructSimpleL3Channel& ch = GroupCall();
  Uplink(tetra_radio::BuildUDisconnect(kCall, 1), kListener, kTrafficTs);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDRelease, kListener, 0}}));
  EXPECT_EQ(ch.eStatus, ChannelState_TCH_SPEECH);
  sent_.clear();
  Uplink(tetra_radio::BuildUDisconnect(kCall, 1), kTalker, kTrafficTs);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDRelease, kTalker, 1}, {kDRelease, kGroup, 1}}));
  EXPECT_EQ(ch.eStatus, ChannelState_Idle);
}

TEST_F(Floor, CalledPartyTakingTheFloorSwapsTheEmulatedSide) {
  StructSimpleL3Channel& ch = GroupCall();
  ch.stCall.CallKind = 2;
  ch.stCall.CallOption = CallOptions_P2P_NoTerminatorInCell;
  ch.stCall.stDestSsi.Address =
      l3_.Mobiles().Raw_Instance_Get(kListener, l3_.CellMcc(), l3_.CellMnc(), false)->Address;
  ch.eStatus = ChannelState_HangTime;
  Uplink(tetra_radio::BuildUTxDemand(kCall, 1, 0), kListener, kTrafficTs);
  EXPECT_EQ(ch.stCall.CallOption, CallOptions_P2P_NoOrginatorInCell);
  EXPECT_EQ(ch.stCall.stSrcSsi.Address.Ssi, kListener);
  EXPECT_EQ(ch.stCall.stDestSsi.Address.Ssi, kTalker);
  EXPECT_EQ(Sent(), (std::vector<Cmce>{{kDTxGranted, kListener, 0}, {kDTxGranted, kTalker, 3}}));
}

// U-INFO (EN 300 392-2 14.7.2.5) up to its optional elements.
Bits UInfoStart(std::uint16_t cid) {
  Bits b;
  tetra_radio::PutField(b, 2, 3);    // CMCE
  tetra_radio::PutField(b, 5, 5);    // U-INFO
  tetra_radio::PutField(b, cid, 14);
  tetra_radio::PutField(b, 0, 1);    // poll response
  tetra_radio::PutField(b, 1, 1);    // O-bit
  return b;
}

// U-INFO carrying one DTMF digit (14.8.19a).
Bits UInfoDtmf(std::uint16_t cid, unsigned digit) {
  Bits b = UInfoStart(cid);
  tetra_radio::PutField(b, 0, 1);    // no modify
  tetra_radio::PutField(b, 1, 1);    // M-bit: DTMF
  tetra_radio::PutField(b, 1, 4);
  tetra_radio::PutField(b, 7, 11);
  tetra_radio::PutField(b, 0, 3);    // DTMF tone start
  tetra_radio::PutField(b, digit, 4);
  tetra_radio::PutField(b, 0, 1);
  return b;
}

// U-INFO asking to modify the call (duplex here): refused with a D-INFO to
// the sender alone that carries the call's unchanged service; the call goes
// on as it was.
TEST_F(Floor, CallModificationIsAnsweredWithTheUnchangedService) {
  StructSimpleL3Channel& ch = GroupCall();
  ch.stCall.BasicService = 0b000'0'01'00;  // speech, clear, point to multipoint
  Bits info = UInfoStart(kCall);
  tetra_radio::PutField(info, 1, 1);    // P-bit: modify
  tetra_radio::PutField(info, 1, 1);    // duplex
  tetra_radio::PutField(info, 0b000'0'01'00, 8);
  tetra_radio::PutField(info, 0, 1);    // no type 3 element
  Uplink(info, kTalker, kTrafficTs);
  EXPECT_TRUE(Traced("Reject call modification"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Header(sent_[0]).ulAddress, kTalker);
  EXPECT_EQ(Header(sent_[0]).ucSendOption, 0);
  const Bits pdu = Pdu(sent_[0]);
  EXPECT_EQ(tetra_radio::Field(pdu, 3, 5), 5u);  // D-INFO
  EXPECT_EQ(tetra_radio::Field(pdu, 8, 14), kCall);
  // O-bit, four elements absent, then the modify element: simplex and the
  // call's basic service.
  EXPECT_EQ(tetra_radio::Field(pdu, 24, 15), 0b1'0000'1'0'00000100u);
  EXPECT_EQ(ch.stCall.CallKind, 1u);
  EXPECT_EQ(ch.eStatus, ChannelState_TCH_SPEECH);
}

TEST_F(Floor, DtmfOfTheTalkerGoesToTheGroupAndTheStatusRecord) {
  GroupCall();
  l3_.Raw_SL3_GenerateStatus();  // the status record shows the call
  Uplink(UInfoDtmf(kCall, 5), kTalker, kTrafficTs);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Header(sent_[0]).ulAddress, kGroup);
  EXPECT_EQ(Header(sent_[0]).ucSendOption, 2);
  const Bits pdu = Pdu(sent_[0]);
  EXPECT_EQ(tetra_radio::Field(pdu, 3, 5), 5u);  // D-INFO
  // The DTMF element closes the PDU: type 0 and the digit, then the last M-bit.
  EXPECT_EQ(tetra_radio::Field(pdu, pdu.size() - 8, 7), 5u);
  const StructStatusMessage status = ReadStatus();
  EXPECT_EQ(status.ulDtmf_Present, 1u);
  EXPECT_EQ(status.ulDtmf_Digit, static_cast<std::uint32_t>('5'));
}

// The timer pass repeats a running group call's D-SETUP for late entry once
// its period has passed, on every control channel (here timeslot 1 alone),
// with the traffic timeslot's allocation code, and restarts the period; a
// period of 0 never repeats it.
TEST_F(Floor, LateEntryRepeatsTheGroupsSetupEachPeriod) {
  for (const std::int32_t period : {4, 0}) {
    SCOPED_TRACE(period);
    SetUp();
    cfg_.VoiceCfg.P2mpLateEntryPeriod = period;
    StructSimpleL3Channel& ch = GroupCall();
    ch.stCall.LateEntry_s = now_ + 4;
    now_ += 4;
    SlotReport(72);
    EXPECT_TRUE(sent_.empty()) << "a deadline of this second has not passed";
    now_ += 1;
    SlotReport(144);
    if (period == 0) {
      EXPECT_TRUE(sent_.empty());
      continue;
    }
    ASSERT_EQ(sent_.size(), 1u);
    const StructL2Header h = Header(sent_[0]);
    EXPECT_EQ(h.ulAddress, kGroup);
    EXPECT_EQ(h.ucTimeslot, 0);
    EXPECT_EQ(h.ucSendOption, 2);
    EXPECT_EQ(h.ucChannelAllocation, 3) << "timeslot 2: channel 1 + 2";
    const Bits pdu = Pdu(sent_[0]);
    EXPECT_EQ(tetra_radio::Field(pdu, 3, 5), 7u);  // D-SETUP
    EXPECT_EQ(tetra_radio::Field(pdu, 8, 14), kCall);
    EXPECT_EQ(ch.stCall.LateEntry_s, now_ + 4);
    EXPECT_TRUE(Traced("Late Entry timer"));
  }
}

// The neighbour cells of the stored D-NWRK go out at every timer pass on
// each control channel and each traffic channel in hang time; none without
// a neighbour cell.
TEST_F(Floor, NeighbourCellsAreBroadcastOnControlAndHangTimeChannels) {
  GroupCall().eStatus = ChannelState_HangTime;
  SlotReport(72);
  EXPECT_TRUE(sent_.empty()) << "no neighbour cell";
  // The D-NWRK request restarts the cell's channels: the call is set up
  // after it.
  StructTetraDllSap dnwrk{};
  dnwrk.ulType = SIMPLE_L3_DNWRK_REQUEST;
  reinterpret_cast<std::uint8_t*>(dnwrk.aulWords)[9] = 1;  // one neighbour cell
  l3_.HandleApiMsg(dnwrk);
  StructSimpleL3Channel& ch = GroupCall();
  ch.eStatus = ChannelState_HangTime;
  ch.stCall.CallDeadline_s = now_ + 60;
  sent_.clear();
  SlotReport(144);
  std::vector<std::uint8_t> timeslots;
  for (const StructBsTetraMsg& m : sent_) {
    const StructL2Header h = Header(m);
    EXPECT_EQ(h.ulAddress, 0xFFFFFFu);
    EXPECT_EQ(h.ucSendOption, 2);
    EXPECT_EQ(tetra_radio::Field(Pdu(m), 0, 3), 5u) << "MLE";
    timeslots.push_back(h.ucTimeslot);
  }
  EXPECT_EQ(timeslots, (std::vector<std::uint8_t>{0, kTrafficTs}));
  ch.eStatus = ChannelState_TCH_SPEECH;
  sent_.clear();
  SlotReport(216);
  ASSERT_EQ(sent_.size(), 1u) << "not on a channel with a talker";
  EXPECT_EQ(Header(sent_[0]).ucTimeslot, 0);
}

// A mobile of a group call that signals on the control channel has left
// the call: its talker is interrupted, its owner ends it (cause 1); a
// talker's U-SETUP to the call's own group keeps it in the call.
TEST_F(Floor, PartyOnTheControlChannelLeavesTheCall) {
  struct Case {
    const char* name;
    bool owner;
    std::uint32_t called;
    std::uint8_t status_after;
  };
  for (const Case c : {Case{"talker, set-up to its group", false, kGroup, ChannelState_TCH_SPEECH},
                       Case{"talker, set-up to another group", false, kGroup + 1, ChannelState_HangTime},
                       Case{"owner, set-up to another group", true, kGroup + 1, ChannelState_Idle}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    StructSimpleL3Channel& ch = GroupCall();
    if (c.owner) {
      ch.stCall.Owners[0] = kTalker;
      ch.stCall.OwnerCount = 1;
    }
    tetra_radio::USetup setup;
    setup.service.communication = 1;
    setup.request_to_transmit = 1;
    setup.called = tetra_radio::CalledParty{1, c.called};
    Uplink(tetra_radio::BuildUSetup(setup), kTalker, 0);
    EXPECT_EQ(ch.eStatus, c.status_after);
    EXPECT_EQ(Traced("Raw_Call_CleanupInstance: Speaking party on CCCH"), c.called == kGroup);
    if (c.status_after == ChannelState_Idle) {
      EXPECT_EQ(ch.stCall.CallIdentifier, 0);
    }
  }
}

// A mobile that leaves the cell (U-ITSI DETACH) leaves its calls at once,
// not at the next timer pass: the owner of a group call ends it (D-RELEASE
// to the group, cause 1 "user requested"), a talker that is no owner is
// interrupted and the call goes on in its hang time.
TEST_F(Floor, DetachingMobileLeavesItsCallsAtOnce) {
  struct Case {
    const char* name;
    bool owner;
    std::uint8_t status_after;
  };
  for (const Case c : {Case{"talker", false, ChannelState_HangTime}, Case{"owner", true, ChannelState_Idle}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    StructSimpleL3Channel& ch = GroupCall();
    if (c.owner) {
      ch.stCall.Owners[0] = kTalker;
      ch.stCall.OwnerCount = 1;
    }
    Bits detach;
    tetra_radio::PutField(detach, 1, 3);  // MM
    tetra_radio::PutField(detach, 1, 4);  // U-ITSI DETACH
    tetra_radio::PutField(detach, 0, 1);
    Uplink(detach, kTalker, 0);
    EXPECT_EQ(l3_.Mobiles().Raw_Instance_Get(kTalker, l3_.CellMcc(), l3_.CellMnc(), false), nullptr);
    EXPECT_EQ(ch.eStatus, c.status_after);
    const std::vector<Cmce> sent = Sent();
    const bool released =
        std::find(sent.begin(), sent.end(), Cmce{kDRelease, kGroup, 1}) != sent.end();
    EXPECT_EQ(released, c.owner) << ::testing::PrintToString(sent);
  }
}

// At each timer pass the parties of an individual call must still be
// mobiles of the cell, except the one the call's option places outside it
// (option 2 the source, option 1 the destination); a call with any other
// party unknown is released with cause 5.
TEST_F(Floor, IndividualCallPartiesOutsideTheCellOnlyByTheCallOption) {
  constexpr std::uint32_t kOutside = 0x1999;  // no mobile of the cell
  struct Case {
    const char* name;
    bool outside_is_source;
    std::uint8_t option;
    bool kept;
  };
  for (const Case c : {Case{"source outside, option 2", true, CallOptions_P2P_NoOrginatorInCell, true},
                       Case{"destination outside, option 1", false, CallOptions_P2P_NoTerminatorInCell, true},
                       Case{"source outside, option 1", true, CallOptions_P2P_NoTerminatorInCell, false},
                       Case{"destination outside, no option", false, 0, false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    StructSimpleL3Channel& ch = GroupCall();
    ch.stCall.CallKind = 2;
    ch.stCall.CallOption = c.option;
    ch.stCall.stDestSsi.Address =
        l3_.Mobiles().Raw_Instance_Get(kListener, l3_.CellMcc(), l3_.CellMnc(), false)->Address;
    (c.outside_is_source ? ch.stCall.stSrcSsi : ch.stCall.stDestSsi).Address.Ssi = kOutside;
    SlotReport(72);
    if (c.kept) {
      EXPECT_EQ(ch.eStatus, ChannelState_TCH_SPEECH);
      EXPECT_TRUE(sent_.empty());
    } else {
      EXPECT_EQ(ch.eStatus, ChannelState_Idle);
      EXPECT_TRUE(Traced("### Unknown mobile for call, close call"));
      ASSERT_FALSE(sent_.empty());
      EXPECT_EQ(tetra_radio::Field(Pdu(sent_[0]), 3, 5), kDRelease);
      EXPECT_EQ(tetra_radio::Field(Pdu(sent_[0]), 22, 5), 5u);
    }
  }
}

}  // namespace transmission_test
}  // namespace halyard::l3::testing
