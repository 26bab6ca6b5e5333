// Registration of the test radio's mobile: its U-LOCATION UPDATE DEMAND
// answered with the D-LOCATION UPDATE ACCEPT or REJECT the settings ask,
// the uplink intake's check of the sender, and the status record that shows
// the mobile.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3::testing {
namespace {

using tetra_radio::Bits;
using tetra_radio::PutField;

constexpr std::uint32_t kMobile = 0x4321;

class Registration : public L3Fixture {
 protected:
  Registration() : cfg_(DefaultSettings()) { l3_.SetCfgData(&cfg_); }

  void Demand(const tetra_radio::ULocationUpdateDemand& pdu, std::uint32_t ssi = kMobile, std::uint8_t ts = 0) {
    Uplink(tetra_radio::BuildULocationUpdateDemand(pdu), ssi, ts);
  }
  static tetra_radio::ULocationUpdateDemand Attach(unsigned type = 3) {
    tetra_radio::ULocationUpdateDemand d;
    d.update_type = type;
    return d;
  }
  // The reject the cell sent last: location update type and cause.
  std::pair<unsigned, unsigned> LastReject() const {
    const Bits pdu = Pdu(sent_.back());
    EXPECT_EQ(tetra_radio::Field(pdu, 0, 3), 1u);  // MM
    EXPECT_EQ(tetra_radio::Field(pdu, 3, 4), 7u);  // D-LOCATION UPDATE REJECT
    return {static_cast<unsigned>(tetra_radio::Field(pdu, 7, 3)), static_cast<unsigned>(tetra_radio::Field(pdu, 10, 5))};
  }

  StructCfgData cfg_;
};

TEST_F(Registration, ItsiAttachIsAcceptedWithTheCellsLocationArea) {
  StartCell();
  Demand(Attach());
  ASSERT_EQ(sent_.size(), 1u);
  const StructL2Header h = Header(sent_[0]);
  EXPECT_EQ(h.ulAddress, kMobile);
  EXPECT_EQ(h.ucTimeslot, 0);
  // EN 300 392-2 16.9.2.7: accept type 3 and the new registered area (LA
  // timer code 0 for 600 s, LA 77) as its only element.
  Bits expected;
  PutField(expected, 1, 3);
  PutField(expected, 5, 4);
  PutField(expected, 3, 3);
  PutField(expected, 1, 1);  // O-bit
  PutField(expected, 0, 5);  // SSI, address extension, subscriber class, energy saving, SCCH
  PutField(expected, 1, 1);  // M-bit: new registered area
  PutField(expected, 2, 4);
  PutField(expected, 6 + 18, 11);
  PutField(expected, 1, 6);
  PutField(expected, 0, 3);
  PutField(expected, 77, 14);
  PutField(expected, 0, 1);
  PutField(expected, 0, 1);  // no further element
  EXPECT_EQ(Pdu(sent_[0]), expected);
  const StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false);
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(ms->LastRequestType, TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST);
  EXPECT_EQ(ms->LastRequestHandle, h.ulHandle);
  EXPECT_EQ(ms->LaTimer_s, 600);
  const StructStatusMessage s = ReadStatus();
  EXPECT_EQ(s.ulWorkState, 3u);
  EXPECT_EQ(s.ulMobile_DataPresent, 1u);
  EXPECT_EQ(s.ulMobile_Ssi, kMobile);
}

// A group identity location demand: all groups detached (mode 1), then its
// group entry attached as the selected group beside the background group,
// the accept answering the entry (group identity downlink with the GSSI);
// a group the configuration refuses is answered with a detachment and the
// accept/reject flag set, and is not attached.
TEST_F(Registration, GroupDemandIsAttachedAndAnsweredInTheAccept) {
  constexpr std::uint32_t kGroup = 0xC0DE, kOld = 0xAAAA, kBackground = 0xF123;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    cfg_.GroupCfg.AddCou8Group = kBackground;
    cfg_.GroupCfg.ExtGroupCfg[0] = refused ? 0x1000000 | kGroup : 0;
    sent_.clear();
    StartCell();
    tetra_radio::ULocationUpdateDemand first = Attach();
    first.group_demand_mode = 0;
    first.groups.push_back({0, 2, 0, kOld});
    Demand(first);
    tetra_radio::ULocationUpdateDemand d = Attach();
    d.group_demand_mode = 1;
    d.groups.push_back({0, 4, 0, kGroup});  // class-of-usage code 4: the selected group
    Demand(d);
    ASSERT_EQ(sent_.size(), 2u);
    const Bits accept = Pdu(sent_[1]);
    EXPECT_EQ(tetra_radio::Field(accept, 3, 4), 5u);  // D-LOCATION UPDATE ACCEPT
    // Behind the new registered area (bits 16-55), the group identity
    // location accept (16.10.24): M-bit, identifier 5, length, the
    // accept/reject flag, a reserved bit, the O-bit, then the group identity
    // downlink element with one entry of the GSSI.
    const std::size_t at = 56;
    ASSERT_EQ(tetra_radio::Field(accept, at, 5), 0b10101u);
    EXPECT_EQ(tetra_radio::Field(accept, at + 16, 1), refused ? 1u : 0u);
    bool holds = false;
    for (std::size_t i = at; i + 24 <= accept.size(); ++i) holds = holds || tetra_radio::Field(accept, i, 24) == kGroup;
    EXPECT_TRUE(holds);
    const StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false);
    ASSERT_NE(ms, nullptr);
    const std::vector<std::uint32_t> groups(ms->Groups, ms->Groups + ms->GroupCount);
    const std::vector<std::uint32_t> want =
        refused ? std::vector<std::uint32_t>{kBackground} : std::vector<std::uint32_t>{kGroup, kBackground};
    EXPECT_EQ(groups, want);
    const StructStatusMessage s = ReadStatus();
    EXPECT_EQ(s.ulMobile_SelectedGroup, refused ? 0u : kGroup);
    EXPECT_EQ(s.ulMobile_ScannedGroups[0], kBackground);
  }
}

TEST_F(Registration, AcceptNotQueuedLeavesNothingAwaitingItsConfirm) {
  StartCell();
  ring_takes_ = false;
  Demand(Attach());
  EXPECT_TRUE(Traced("Raw_SL3_SendLlcMsg(): message not queued"));
  const StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false);
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(ms->LastRequestType, 0u);
  EXPECT_EQ(ms->LastRequestHandle, 0u);
}

TEST_F(Registration, AnotherNetworksMobileGetsItsSsiAndTheCellsCodes) {
  StartCell();
  tetra_radio::ULocationUpdateDemand d = Attach(2);
  d.ssi = 0x777;
  d.address_extension = std::make_pair(901u, 17u);
  cfg_.MobileCfg.MsAddress = 0x777;
  cfg_.MobileCfg.LaTimer = 9;  // no supervision: no new registered area
  Demand(d, 0x777);
  ASSERT_EQ(sent_.size(), 1u);
  Bits expected;
  PutField(expected, 1, 3);
  PutField(expected, 5, 4);
  PutField(expected, 2, 3);
  PutField(expected, 1, 1);
  PutField(expected, 1, 1);
  PutField(expected, 0x777, 24);
  PutField(expected, 1, 1);
  PutField(expected, 262, 10);
  PutField(expected, 1001, 14);
  PutField(expected, 0, 3);
  PutField(expected, 0, 1);
  EXPECT_EQ(Pdu(sent_[0]), expected);
  const StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(0x777, 901, 17, false);
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(ms->LaTimer_s, 0);
}

TEST_F(Registration, RejectsWithTheCauseOfEachRule) {
  StartCell();
  struct Case {
    const char* what;
    unsigned type;
    std::uint8_t timeslot;
    std::int32_t ms_address, reject_cause;
    unsigned cause;
  };
  const Case cases[] = {
      {"migrating", 1, 0, 0, 32, 12},
      {"service restoration migrating", 5, 0, 0, 32, 12},
      {"not on a control channel", 3, 1, 0, 32, 7},
      {"the settings' cause for this mobile", 3, 0, static_cast<std::int32_t>(kMobile), 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sent_.clear();
    cfg_.MobileCfg.MsAddress = c.ms_address;
    cfg_.MobileCfg.RejectCause = c.reject_cause;
    Demand(Attach(c.type), kMobile, c.timeslot);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(LastReject(), std::make_pair(c.type, c.cause));
  }
  EXPECT_EQ(l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false), nullptr);
  // The cause for every mobile (16777215) selects none for rejection.
  sent_.clear();
  cfg_.MobileCfg.MsAddress = 0xFFFFFF;
  Demand(Attach());
  EXPECT_EQ(tetra_radio::Field(Pdu(sent_.back()), 3, 4), 5u);
}

TEST_F(Registration, EnergySavingGrantedFromTheNextMultiframe) {
  StartCell();
  record_->lSlotNumber = 72 * 10 + 5;
  cfg_.MobileCfg.MsAddress = kMobile;
  tetra_radio::ULocationUpdateDemand d = Attach();
  d.energy_saving_mode = 3;
  Demand(d);
  ASSERT_EQ(sent_.size(), 2u);
  const StructBsTetraMsg& setup = sent_[0];
  EXPECT_EQ(setup.ucType, BsTetraMsgType_EgModeRequest);
  EXPECT_EQ(Byte(setup, 16), 3);
  std::uint32_t start = 0;
  std::memcpy(&start, reinterpret_cast<const std::uint8_t*>(&setup) + 20, sizeof start);
  EXPECT_EQ(start, 72u * 11 + 24);  // frame 7 of multiframe 12
  const Bits pdu = Pdu(sent_[1]);
  EXPECT_EQ(tetra_radio::Field(pdu, 11, 4), 0b0001u);  // only energy saving among the P-bits before it
  EXPECT_EQ(tetra_radio::Field(pdu, 15, 14), (3u << 11) | (7u << 6) | 12u);
}

TEST_F(Registration, ScchBalancedOverTheOtherMobiles) {
  cfg_.SysInfo.NumbeOfCommonControlChannels = 2;
  StartCell();
  for (auto [ssi, scch] : {std::pair{0x501u, 0}, std::pair{0x502u, 1}, std::pair{0x503u, 1}}) {
    l3_.Mobiles().Raw_Instance_Get(ssi, 262, 1001, true)->Scch = static_cast<std::uint8_t>(scch);
  }
  tetra_radio::ULocationUpdateDemand d = Attach();
  d.class_of_ms = 0x000010;  // common SCCH supported
  Demand(d);
  EXPECT_EQ(l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false)->Scch, 2);
  cfg_.MobileCfg.MsAddress = kMobile;
  cfg_.MobileCfg.ScchInformation = 17;  // no assignment
  sent_.clear();
  Demand(d);
  EXPECT_EQ(tetra_radio::Field(Pdu(sent_.back()), 15, 1), 0u);  // no SCCH information
  EXPECT_EQ(l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false)->Scch, 0);
}

TEST_F(Registration, UnknownSenderIsCommandedToRegister) {
  StartCell();
  tetra_radio::UAttachDetachGroupIdentity pdu;
  pdu.report = 1;
  Uplink(tetra_radio::BuildUAttachDetachGroupIdentity(pdu), 0x999, 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_TRUE(Traced("Raw_Instance_Care(): Instance unknown!"));
  EXPECT_EQ(Header(sent_[0]).ulAddress, 0x999u);
  EXPECT_EQ(tetra_radio::Field(Pdu(sent_[0]), 3, 4), 6u);  // D-LOCATION UPDATE COMMAND
}

TEST_F(Registration, EncryptedMobileSendingInClearIsIgnored) {
  StartCell();
  Demand(Attach());
  l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false)->SecurityState = 2;
  sent_.clear();
  tetra_radio::UAttachDetachGroupIdentity pdu;
  Uplink(tetra_radio::BuildUAttachDetachGroupIdentity(pdu), kMobile, 0, 0);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(Traced("Ignore message becuase not send encrypted!"));
}

TEST_F(Registration, UnparsablePduKeepsThePreviousMessage) {
  StartCell();
  Demand(Attach());
  const StructBsTetraMsg before = record_->stReceived;
  Bits garbage;
  PutField(garbage, 0x7F, 7);  // MM, a PDU type without an analyser
  Uplink(garbage, 0x999);
  EXPECT_TRUE(Traced("Error, while parsing, discard message!"));
  EXPECT_EQ(std::memcmp(&before, &record_->stReceived, sizeof before), 0);
}

TEST_F(Registration, DetachRemovesTheMobile) {
  StartCell();
  Demand(Attach());
  Bits detach;
  PutField(detach, 1, 3);
  PutField(detach, 1, 4);  // U-ITSI DETACH
  PutField(detach, 0, 1);
  Uplink(detach, kMobile);
  EXPECT_EQ(l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false), nullptr);
  EXPECT_EQ(ReadStatus().ulMobile_DataPresent, 0u);
}

TEST_F(Registration, StatusShowsTheMobileHeardLast) {
  StartCell();
  Demand(Attach(), 0x601);
  now_ += 1;
  Demand(Attach(), 0x602);
  EXPECT_EQ(ReadStatus().ulMobile_Ssi, 0x602u);
  now_ += 1;
  Demand(Attach(2), 0x601);
  EXPECT_EQ(ReadStatus().ulMobile_Ssi, 0x601u);
}

TEST_F(Registration, StatusPartsOneShotAndT1Results) {
  StartCell();
  Demand(Attach());
  l3_.Raw_SL3_GenerateStatus_AddResult(1, 55, 3);
  StructStatusMessage s = ReadStatus();
  EXPECT_EQ(s.ulResult_Present, 1u);
  EXPECT_EQ(s.ulResult_Handle, 55u);
  EXPECT_EQ(s.ulResult, 3u);
  EXPECT_EQ(ReadStatus().ulResult_Present, 0u);  // consumed by the first read
  l3_.Raw_SL3_GenerateStatus_AddT1Results(0.5F, 200.0F, 200.0F);
  s = ReadStatus();
  EXPECT_EQ(s.ulT1MsTest_Present, 1u);
  EXPECT_EQ(s.ulT1MsTest_BitErrorRate, 50u);
  EXPECT_EQ(s.ulT1MsTest_MessageErrorRate, 20000u);
  EXPECT_EQ(ReadStatus().ulT1MsTest_Present, 1u);  // kept
  l3_.Raw_SL3_GenerateStatus_AddT1Results(200.0F, 200.0F, 200.0F);
  EXPECT_EQ(ReadStatus().ulT1MsTest_Present, 0u);
  EXPECT_EQ(record_->ulT1ResultCounter, 1u);
  // A short buffer gets nothing and consumes nothing.
  l3_.Raw_SL3_GenerateStatus_AddResult(2, 56, 1);
  std::uint32_t small[10];
  std::fill(std::begin(small), std::end(small), 0xAAAAAAAAu);
  l3_.GetSharedL3Status(small, sizeof small);
  EXPECT_EQ(small[0], 0xAAAAAAAAu);
  EXPECT_EQ(ReadStatus().ulResult_Handle, 56u);
}

}  // namespace
}  // namespace halyard::l3::testing
