// The front end's requests on the mobile the status record shows: paging,
// command registration and the group assignment, with the mobile's
// acknowledgements, driven as the front end, the upper MAC and the test
// radio's mobile drive them; every result read from the status record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3 {
namespace mobile_requests_test {

using testing::DefaultSettings;
using testing::L3Fixture;
using tetra_radio::Bits;
using tetra_radio::Field;
using tetra_radio::PutField;

constexpr std::uint32_t kMobile = 0x4321;
constexpr std::uint32_t kHandle = 0x77;
using Result = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // kind, handle, ulResult
const Result kNone{0, 0, 0};

using tetra_radio::BuildUFacilityDgnaAck;

class MobileRequests : public L3Fixture {
 protected:
  MobileRequests() : cfg_(DefaultSettings()) { l3_.SetCfgData(&cfg_); }

  void SetUp() override {
    StartCell();
    Register();
    sent_.clear();
    texts_.clear();
  }
  void Register(std::uint32_t ssi = kMobile) {
    tetra_radio::ULocationUpdateDemand d;
    d.update_type = 3;
    Uplink(tetra_radio::BuildULocationUpdateDemand(d), ssi, 0);
  }
  StructMsInstance& Mobile() {
    StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(kMobile, l3_.CellMcc(), l3_.CellMnc(), false);
    EXPECT_NE(ms, nullptr);
    return *ms;
  }
  void ConfirmLast() { Confirm(Header(sent_.back()).ulHandle); }
  // The timer pass of the upper MAC's slot report, the channels as layer 3 has them.
  void TimerPass() {
    StructBsTetraMsg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    b[0] = BsTetraMsgType_StatusIndication;
    for (int i = 0; i < 4; ++i) b[8 + i] = record_->astChannel[i].eStatus;
    l3_.HandleLlcMsg(m);
  }
  void Request(std::uint32_t type, std::vector<std::uint32_t> words = {}) {
    StructTetraDllSap r{};
    r.ulType = type;
    r.aulWords[0] = 1;
    r.aulWords[1] = kHandle;
    for (std::size_t i = 0; i < words.size(); ++i) r.aulWords[2 + i] = words[i];
    l3_.HandleApiMsg(r);
  }
  // Assign (1) or deassign (2) `gssi`, with a group name.
  void Dgna(std::uint32_t operation, std::uint32_t gssi, std::u16string_view name = u"", std::uint32_t scheme = 1) {
    std::vector<std::uint32_t> w = {operation, gssi, scheme, static_cast<std::uint32_t>(name.size())};
    for (const char16_t c : name) w.push_back(c);
    Request(SIMPLE_L3_DGNA_REQUEST, w);
  }
  Result ReadResult() {
    const StructStatusMessage s = ReadStatus();
    return {s.ulResult_Present, s.ulResult_Handle, s.ulResult};
  }
  static unsigned MmType(const StructBsTetraMsg& m) {
    const Bits pdu = Pdu(m);
    EXPECT_EQ(Field(pdu, 0, 3), 1u);
    return static_cast<unsigned>(Field(pdu, 3, 4));
  }
  // The mobile's groups and their class-of-usage codes.
  std::vector<std::pair<std::uint32_t, unsigned>> Groups() {
    std::vector<std::pair<std::uint32_t, unsigned>> g;
    const StructMsInstance& ms = Mobile();
    for (std::size_t i = 0; i < ms.GroupCount; ++i) g.emplace_back(ms.Groups[i], ms.ClassOfUsage[i]);
    return g;
  }
  void Attach(std::uint32_t gssi, unsigned class_of_usage) {
    tetra_radio::UAttachDetachGroupIdentity pdu;
    pdu.groups = {{0, class_of_usage, 0, gssi, 0, 0, 0}};
    Uplink(tetra_radio::BuildUAttachDetachGroupIdentity(pdu), kMobile, 0);
  }

  StructCfgData cfg_;
};

constexpr unsigned kDLocationUpdateCommand = 6;
constexpr unsigned kDMmStatus = 12;

// Reachable on timeslots 1 and 3 (its control channel and a call it is in):
// the page goes on the lowest, the registration command on the highest.
TEST_F(MobileRequests, PageAndCommandChooseTheirTimeslots) {
  StructSimpleL3Channel& ch = record_->astChannel[2];
  ch.eStatus = ChannelState_TCH_SPEECH;
  ch.stCall.stDestSsi.Address.Ssi = kMobile;

  Request(SIMPLE_L3_PAGE_REQUEST);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Header(sent_[0]).ucTimeslot, 0);
  EXPECT_EQ(Header(sent_[0]).ulAddress, kMobile);
  const Bits page = Pdu(sent_[0]);
  EXPECT_EQ(MmType(sent_[0]), kDMmStatus);
  ASSERT_EQ(page.size(), 22u);
  EXPECT_EQ(Field(page, 7, 6), 8u);
  EXPECT_EQ(Field(page, 13, 9), 0u);
  EXPECT_EQ(ReadResult(), kNone) << "waits for the delivery";
  ConfirmLast();
  EXPECT_EQ(ReadResult(), Result(2, kHandle, 1));

  sent_.clear();
  Request(SIMPLE_L3_COMMAND_REGISTRATION_REQUEST);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(MmType(sent_[0]), kDLocationUpdateCommand);
  EXPECT_EQ(Header(sent_[0]).ucTimeslot, 2);
}

// Who sends a request and on which timeslots: the shown mobile itself for
// SSI 0 or anything beyond 24 bits; the instrument's own subscriber (the
// device instance) for an address the operator chose, when it can be reached.
TEST_F(MobileRequests, DestinationsOfRequests) {
  Attach(0x900, 1);
  constexpr std::uint32_t kDevice = 9000;
  struct Case {
    std::uint32_t ssi;
    std::uint32_t sender;  // 0: none
    std::uint8_t mask;
  };
  const Case cases[] = {
      {0, kMobile, 0x01}, {0x1000000, kMobile, 0x01}, {kMobile, kDevice, 0x01}, {0x900, kDevice, 0x81}, {0x5555, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssi);
    std::uint8_t mask = 0xEE;
    std::uint8_t key = 0xEE;
    const StructMsInstance* sender = l3_.Raw_SL3_Handle_ApiMsg_GetDest(mask, key, c.ssi);
    EXPECT_EQ(sender != nullptr ? sender->Address.Ssi : 0u, c.sender);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(key, 0);
  }
}

// Command, its delivery, the mobile's registration, the accept's delivery.
TEST_F(MobileRequests, CommandRegistrationEndsWhenTheAcceptIsDelivered) {
  Request(SIMPLE_L3_COMMAND_REGISTRATION_REQUEST);
  ASSERT_EQ(sent_.size(), 1u);
  ConfirmLast();
  EXPECT_EQ(ReadResult(), kNone);
  sent_.clear();
  Register();
  ASSERT_EQ(sent_.size(), 1u);  // the accept
  EXPECT_EQ(ReadResult(), kNone);
  ConfirmLast();
  EXPECT_EQ(ReadResult(), Result(1, kHandle, 1));
}

TEST_F(MobileRequests, UnansweredRequestsTimeOut) {
  struct Case {
    const char* name;
    std::uint32_t type;
    bool confirm;  // the first message delivered
  };
  const Case cases[] = {
      {"page not delivered", SIMPLE_L3_PAGE_REQUEST, false},
      {"command delivered, mobile silent", SIMPLE_L3_COMMAND_REGISTRATION_REQUEST, true},
      {"assignment delivered, no acknowledgement", SIMPLE_L3_DGNA_REQUEST, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    if (c.type == SIMPLE_L3_DGNA_REQUEST) {
      Dgna(1, 0x200);
    } else {
      Request(c.type);
    }
    ASSERT_EQ(sent_.size(), 1u);
    if (c.confirm) ConfirmLast();
    now_ += 3;
    TimerPass();
    EXPECT_EQ(ReadResult(), kNone) << "the deadline's own second does not expire";
    now_ += 1;
    TimerPass();
    EXPECT_EQ(ReadResult(), Result(c.type - 1000, kHandle, 2));
  }
}

TEST_F(MobileRequests, RequestsThatCannotStartFailAtOnce) {
  // Nothing is sent when the ring to the upper MAC refuses it.
  ring_takes_ = false;
  Request(SIMPLE_L3_PAGE_REQUEST);
  EXPECT_EQ(ReadResult(), Result(2, kHandle, 2));
  EXPECT_TRUE(Traced("Raw_SL3_Handle_ApiMsg_PageReq(): Can not send"));
  Request(SIMPLE_L3_COMMAND_REGISTRATION_REQUEST);
  EXPECT_EQ(ReadResult(), Result(1, kHandle, 2));
  Dgna(1, 0x200);
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 2));
  EXPECT_TRUE(Traced("Raw_SL3_Handle_ApiMsg_DgnaReq(): Can not send"));
  ring_takes_ = true;

  Dgna(3, 0x200);
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 2));
  EXPECT_TRUE(Traced("Raw_SL3_Handle_ApiMsg_DgnaReq(): ulAssignDeAssign unknown"));
  Dgna(1, 0x200, u"abc", 12);
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 2));
  EXPECT_TRUE(Traced("Raw_SL3_Handle_ApiMsg_DgnaReq(): Text conversion failed"));
  EXPECT_TRUE(sent_.empty());

  // Without a mobile in the status record.
  l3_.Mobiles().Raw_Instance_Remove(Mobile());
  for (const std::uint32_t type :
       {SIMPLE_L3_COMMAND_REGISTRATION_REQUEST, SIMPLE_L3_PAGE_REQUEST, SIMPLE_L3_DGNA_REQUEST}) {
    Request(type, {1, 0x200});
    EXPECT_EQ(ReadResult(), Result(type - 1000, kHandle, 2)) << type;
  }
  EXPECT_TRUE(Traced("Raw_SL3_Handle_ApiMsg_GetDest(): No mobile present"));
  EXPECT_TRUE(sent_.empty());
}

// D-FACILITY with one SS-DGNA group (EN 300 392-2 14.7.1): element count 1,
// length, SS type 22, PDU type 7, count 1, the group with its lifetime and
// name, then the trailing bits.
TEST_F(MobileRequests, AssignmentCarriesTheGroupAndItsName) {
  struct Case {
    const char* name;
    std::u16string text;
    std::uint32_t scheme;
    unsigned name_bits;
    std::uint64_t first_bits;  // the name's first 40 bits
  };
  const Case cases[] = {
      {"Latin-1, 16 characters: 15 sent", u"Grüße aus Kiel!!", 1, 120, 0x4772FCDF65ULL},
      {"7-bit alphabet, packed", u"hellohello", 0, 72, 0xE8329BFD46ULL},
      {"UCS-2", u"Ωmega", 26, 80, 0x03A9006D00ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    Dgna(1, 0x123456, c.text, c.scheme);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(Header(sent_[0]).ulAddress, kMobile);
    const Bits p = Pdu(sent_[0]);
    EXPECT_EQ(Field(p, 0, 8), 2u << 5 | 16u);
    EXPECT_EQ(Field(p, 8, 4), 1u);
    const unsigned length = static_cast<unsigned>(Field(p, 12, 11));
    EXPECT_EQ(Field(p, 23, 6), 22u);
    EXPECT_EQ(Field(p, 29, 5), 7u);
    EXPECT_EQ(Field(p, 34, 5), 1u);
    EXPECT_EQ(Field(p, 39, 24), 0x123456u);
    EXPECT_EQ(Field(p, 63, 1), 0u) << "no address extension";
    EXPECT_EQ(Field(p, 64, 3), 2u);
    EXPECT_EQ(Field(p, 67, 2), 3u) << "O-bit and lifetime present";
    EXPECT_EQ(Field(p, 69, 3), 4u);
    EXPECT_EQ(Field(p, 72, 1), 1u) << "name present";
    EXPECT_EQ(Field(p, 73, 7), c.scheme);
    EXPECT_EQ(Field(p, 80, 8), c.name_bits);
    EXPECT_EQ(Field(p, 88, 40), c.first_bits);
    const std::size_t after = 88 + c.name_bits;
    EXPECT_EQ(Field(p, after, 3), 0u) << "no second SSI";
    EXPECT_EQ(Field(p, after + 3, 2), 2u) << "the trailing one-bit field 1, then 0";
    EXPECT_EQ(length, after + 5 - 23);
    EXPECT_EQ(p.size(), after + 6);
  }

  // A deassignment: SS-DGNA PDU type 9 with the group only.
  sent_.clear();
  Dgna(2, 0x654321);
  ASSERT_EQ(sent_.size(), 1u);
  const Bits p = Pdu(sent_[0]);
  EXPECT_EQ(Field(p, 29, 5), 9u);
  EXPECT_EQ(Field(p, 34, 5), 1u);
  EXPECT_EQ(Field(p, 39, 24), 0x654321u);
  EXPECT_EQ(Field(p, 63, 1), 0u);
  EXPECT_EQ(Field(p, 64, 2), 2u);
}

// The assigned group accepted with another one behind it: the assigned one
// becomes the only selected group (class of usage code 4), the other is
// attached with the default code 2, not the assigned group's.
TEST_F(MobileRequests, AcceptedAssignmentSelectsOnlyTheAssignedGroup) {
  Attach(0x100, 4);
  ASSERT_EQ(Groups(), (std::vector<std::pair<std::uint32_t, unsigned>>{{0x100, 4}}));
  sent_.clear();
  Dgna(1, 0x200);
  ConfirmLast();
  EXPECT_EQ(ReadResult(), kNone) << "the delivery only advances it";
  Uplink(BuildUFacilityDgnaAck(true, {{0x200, 1, 1}, {0x300, 1, 1}}), kMobile);
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 1));
  EXPECT_EQ(Groups(), (std::vector<std::pair<std::uint32_t, unsigned>>{{0x100, 2}, {0x200, 4}, {0x300, 2}}));
}

TEST_F(MobileRequests, AcknowledgementsEndOrLeaveTheAssignment) {
  // The assigned group refused, another accepted: rejected, the other attached.
  Dgna(1, 0x200);
  Uplink(BuildUFacilityDgnaAck(true, {{0x300, 1, 1}, {0x200, 1, 0}}), kMobile);
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 3));
  EXPECT_EQ(Groups(), (std::vector<std::pair<std::uint32_t, unsigned>>{{0x300, 2}}));

  // Nothing acknowledged, or only another group: the request waits; the
  // group is attached even after the front end has seen the time-out.
  Dgna(1, 0x400);
  Uplink(BuildUFacilityDgnaAck(true, {}), kMobile);
  Uplink(BuildUFacilityDgnaAck(true, {{0x500, 1, 1}}), kMobile);
  EXPECT_EQ(ReadResult(), kNone);
  now_ += 4;
  TimerPass();
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 2));
  Uplink(BuildUFacilityDgnaAck(true, {{0x400, 1, 1}}), kMobile);
  EXPECT_EQ(ReadResult(), kNone);
  EXPECT_EQ(Groups(), (std::vector<std::pair<std::uint32_t, unsigned>>{{0x300, 2}, {0x500, 2}, {0x400, 2}}));

  // A deassignment acknowledgement does not answer an assignment.
  Dgna(1, 0x600);
  Uplink(BuildUFacilityDgnaAck(false, {{0x600, 1, 0}}), kMobile);
  EXPECT_EQ(ReadResult(), kNone);
}

TEST_F(MobileRequests, DeassignmentAcknowledgements) {
  Attach(0x700, 1);
  Attach(0x800, 1);
  // Refused (field 0): rejected, the group kept.
  Dgna(2, 0x700);
  Uplink(BuildUFacilityDgnaAck(false, {{0x700, 0, 0}}), kMobile);
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 3));
  // A group the settings govern: withdrawn, done, and the mobile commanded
  // to register again so that it and the cell agree.
  cfg_.GroupCfg.ExtGroupCfg[0] = 0x800 | 1 << 25;
  Dgna(2, 0x800);
  sent_.clear();
  Uplink(BuildUFacilityDgnaAck(false, {{0x800, 1, 0}}), kMobile, 1);
  EXPECT_EQ(ReadResult(), Result(4, kHandle, 1));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(MmType(sent_[0]), kDLocationUpdateCommand);
  EXPECT_EQ(Header(sent_[0]).ucTimeslot, 1);
  EXPECT_EQ(Groups(), (std::vector<std::pair<std::uint32_t, unsigned>>{{0x700, 1}}));
}

}  // namespace mobile_requests_test
}  // namespace halyard::l3
