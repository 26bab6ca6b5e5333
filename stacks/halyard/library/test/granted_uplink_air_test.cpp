// A mobile's uplink that one random-access burst cannot carry, on the air
// as an operator runs the cell: the real signal service Sheave streams
// libHalyard.so, a front-end process configures it and writes its requests,
// and the test radio's mobile (EN 300 392-2, nothing of the product) sends
// the first piece of its TM-SDU in a MAC-ACCESS that asks for a subslot,
// reads the slot grant addressed to it on the downlink and sends the rest
// (MAC-END-HU) in the granted subslot. Each case starts its own cell.
//
// How the mobile learns where its uplink slots lie and follows the grants
// is in granted_mobile.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/halyard/library/test/air_cell.h"
#include "stacks/halyard/library/test/air_layer3.h"
#include "stacks/halyard/library/test/granted_mobile.h"
#include "testing/private_temp.h"

namespace halyard::air {
namespace {

[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

constexpr std::uint32_t kMobile = 0x00BEEF;
constexpr std::uint32_t kProbe = 0x00A000;
constexpr std::uint32_t kBackgroundGroup = 0x00F123;
constexpr std::uint32_t kSelectedGroup = 0x00C0DE;
constexpr std::uint32_t kAssignedGroup = 0x00F456;

// The MM and CMCE PDU types read here (16.10.39, 14.8.28).
enum : unsigned { kDLocationUpdateAccept = 5 };
enum : unsigned { kDFacility = 16 };

// The status record's mobile and its groups.
struct GroupStatus {
  unsigned present = 99;
  std::uint32_t ssi = 0, selected = 0;
  std::vector<std::uint32_t> scanned;
};
GroupStatus Groups(q4700_test::HostProcess& front) {
  GroupStatus g;
  std::istringstream in(front.Ask("groupstatus"));
  in >> g.present >> g.ssi >> g.selected;
  for (std::uint32_t v = 0; in >> v;) {
    if (v != 0) g.scanned.push_back(v);
  }
  return g;
}

// What the cell sent `ssi` from pair `from` on, one line a PDU (the pair of
// its slot, the LLC PDU type, the MLE discriminator and the PDU type, and
// which of the case's groups it names), for a failure's message.
std::string DownlinkTo(const fs::path& capture, std::uint32_t ssi, std::uint64_t from) {
  std::ostringstream out;
  const Read r = ReadFrom(capture, from);
  for (const radio::DownlinkSdu& sdu : r.sdus) {
    const std::optional<radio::Bits> tl = radio::LlcTlSdu(sdu.tm_sdu);
    const bool layer3 = tl && tl->size() >= 8;
    if (sdu.address != ssi || r.PairOf(sdu) < from || (!layer3 && !sdu.slot_granting)) continue;
    out << "  at " << r.PairOf(sdu) << " ts " << sdu.timeslot << " llc " << radio::Field(sdu.tm_sdu, 0, 4);
    if (sdu.slot_granting) out << " grant " << *sdu.slot_granting << (sdu.random_access_flag ? " ra" : "");
    if (layer3) {
      const unsigned discriminator = static_cast<unsigned>(radio::Field(*tl, 0, 3));
      out << " mle " << discriminator << " type "
          << radio::Field(*tl, 3, discriminator == kMmDiscriminator ? 4 : 5);
      for (std::uint32_t g : {kSelectedGroup, kAssignedGroup})
        if (Holds(*tl, g, 24)) out << " group " << g;
      for (unsigned i = 0; i < 36; ++i)
        if (Holds(*tl, GrantedMobile::ProbeGroup(i), 24)) out << " probe group " << i;
    }
    out << "\n";
  }
  return out.str();
}

// Registration with a group attachment: the demand (ITSI attach, all
// groups detached first, the group attached as the selected one) is too
// long for a random access; its last piece goes in the granted subslot.
// The cell's D-LOCATION UPDATE ACCEPT on the air accepts the group, and
// the status record shows the mobile with the group selected and the
// background group scanned.
TEST(HalyardGrantedUplinkAir, ARegistrationWithAGroupAttachment) {
  AirCell cell("halyard_granted_registration");
  GrantedMobile mobile(cell, kMobile);
  StartWithGrantedMobile(cell, mobile, kProbe);
  if (HasFatalFailure()) return;

  const std::uint64_t from = cell.Now();
  GroupStatus groups;
  ASSERT_TRUE(mobile.SendInGrantedSubslot(RegistrationWithGroup(1, kSelectedGroup, 4, 1), [&] {
    groups = Groups(cell.front());
    return groups.selected == kSelectedGroup;
  }));
  EXPECT_EQ(groups.present, 1u);
  EXPECT_EQ(groups.ssi, kMobile);
  EXPECT_EQ(groups.scanned, std::vector<std::uint32_t>{kBackgroundGroup});
  const std::optional<radio::Bits> accept =
      L3OnAir(cell.capture, kMobile, from, kMmDiscriminator, kDLocationUpdateAccept,
              [](const radio::Bits& pdu) { return Holds(pdu, kSelectedGroup, 24); });
  ASSERT_TRUE(accept.has_value()) << "no D-LOCATION UPDATE ACCEPT with the group on the air";
  EXPECT_EQ(radio::Field(*accept, 4, 3), 3u);  // ITSI attach
}

// A group assigned from the front end (D-FACILITY with the SS-DGNA
// assignment); the mobile's acknowledgement (U-FACILITY accepting the
// group) is too long for a random access and ends in the granted subslot;
// the request ends with result 1 in the status record and the group is
// the mobile's selected group.
TEST(HalyardGrantedUplinkAir, AGroupAssignmentAndItsAcknowledgement) {
  AirCell cell("halyard_granted_dgna");
  GrantedMobile mobile(cell, kMobile);
  StartWithGrantedMobile(cell, mobile, kProbe);
  if (HasFatalFailure()) return;

  std::vector<std::uint32_t> request(22, 0);
  request[0] = 1;
  request[1] = 0x41;
  request[2] = 1;  // assign
  request[3] = kAssignedGroup;
  std::string words;
  for (std::uint32_t w : request) words += " " + std::to_string(w);
  const std::uint64_t from = cell.Now();
  ASSERT_EQ(cell.front().Ask("array Ext_Write_DgnaRequest_To_TetraDll" + words), "0");
  const std::optional<radio::Bits> facility =
      L3OnAir(cell.capture, kMobile, from, kCmceDiscriminator, kDFacility, [](const radio::Bits& pdu) {
        return Holds(pdu, kAssignedGroup, 24);
      });
  ASSERT_TRUE(facility.has_value()) << "no D-FACILITY to the mobile on the air";

  const radio::Bits ack = radio::BlPdu(radio::BlKind::kUdata, false, 0, 0,
                                       radio::BuildUFacilityDgnaAck(true, {{kAssignedGroup, 1, 1}}));
  std::optional<RequestResult> assigned;
  ASSERT_TRUE(mobile.SendInGrantedSubslot(ack, [&] { return (assigned = ResultOf(cell.front(), 0x41, 100)).has_value(); }));
  EXPECT_EQ(assigned->kind, 4u);
  EXPECT_EQ(assigned->result, 1u);
  const std::uint64_t result_at = cell.Now();
  GroupStatus groups;
  EXPECT_TRUE(q4700_test::WaitUntil([&] { return (groups = Groups(cell.front())).selected == kAssignedGroup; }, 5000))
      << "selected " << groups.selected << " of mobile " << groups.ssi << " (present " << groups.present
      << "), scanned " << ::testing::PrintToString(groups.scanned) << "; request at " << from << ", result at "
      << result_at << ", now " << cell.Now() << "; sent to the mobile since the cell started:\n"
      << DownlinkTo(cell.capture, kMobile, 0);
}

}  // namespace
}  // namespace halyard::air
