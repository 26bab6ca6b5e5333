#include "stacks/halyard/layer3/group_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stacks/halyard/layer3/formatter.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3 {
namespace {

using tetra_radio::Bits;

// The indication the analyser makes of the test radio's U-ATTACH/DETACH
// GROUP IDENTITY.
StructTetraDllSap Indication(const tetra_radio::UAttachDetachGroupIdentity& pdu) {
  const Bits bits = tetra_radio::BuildUAttachDetachGroupIdentity(pdu);
  const auto bytes = tetra_radio::BytesOfBits(bits);
  CTetraFormatter formatter;
  StructTetraDllSap ind{};
  EXPECT_EQ(formatter.Read_TetraDllIndication(&ind, bytes.data(), static_cast<std::uint16_t>(bits.size())),
            REPORT_SUCCESS);
  EXPECT_EQ(ind.ulType, TETRA_GROUP_ATTACH_DETACH_INDICATION);
  return ind;
}

// D-ATTACH/DETACH GROUP IDENTITY ACK as a mobile reads it (EN 300 392-2
// 16.9.2.2, group identity downlink 16.10.22).
struct AckEntry {
  unsigned detach, lifetime_or_downlink, class_of_usage, address_type;
  std::uint32_t gssi;
  bool operator==(const AckEntry&) const = default;
};
struct Ack {
  unsigned accept_reject;
  std::vector<AckEntry> entries;
};

Ack ReadAck(const StructTetraDllSap& request) {
  CTetraFormatter formatter;
  std::vector<std::uint8_t> out(400, 0);
  std::uint16_t pos = 0;
  EXPECT_EQ(formatter.Write_TetraDllRequest(&request, out.data(), pos, 2600), REPORT_SUCCESS);
  const Bits bits = tetra_radio::BitsOfBytes(out.data(), (pos + 7) / 8);
  std::size_t at = 0;
  auto take = [&](unsigned width) {
    const auto v = static_cast<unsigned>(tetra_radio::Field(bits, at, width));
    at += width;
    return v;
  };
  EXPECT_EQ(take(3), 1u);   // protocol discriminator: MM
  EXPECT_EQ(take(4), 11u);  // D-ATTACH/DETACH GROUP IDENTITY ACK
  Ack ack{take(1), {}};
  take(1);  // reserved
  if (take(1) == 0) return ack;
  if (take(1) == 1) {  // M-bit: group identity downlink
    EXPECT_EQ(take(4), 7u);
    take(11);
    const unsigned n = take(6);
    for (unsigned k = 0; k < n; ++k) {
      AckEntry e{};
      e.detach = take(1);
      if (e.detach == 0) {
        e.lifetime_or_downlink = take(2);
        e.class_of_usage = take(3);
      } else {
        e.lifetime_or_downlink = take(2);
      }
      e.address_type = take(2);
      e.gssi = take(24);
      ack.entries.push_back(e);
    }
  }
  return ack;
}

tetra_radio::GroupIdentityUplink Attach(std::uint32_t gssi, unsigned class_of_usage) {
  return {0, class_of_usage, 0, gssi, 0, 0, 0};
}
tetra_radio::GroupIdentityUplink Detach(std::uint32_t gssi) { return {1, 0, 0, gssi, 0, 0, 0}; }

class Groups : public ::testing::Test {
 protected:
  Groups() : ms_(std::make_unique<StructMsInstance>()) {
    log_.observer = [this](const char* t) { texts_.emplace_back(t); };
  }
  Ack Handle(const tetra_radio::UAttachDetachGroupIdentity& pdu) {
    CGroupList list(&settings_, &log_);
    StructTetraDllSap ack{};
    list.Raw_Handle_GroupAttachDetach(*ms_, Indication(pdu), results_, result_count_, ack);
    return ReadAck(ack);
  }
  std::vector<std::uint32_t> List() const { return {ms_->Groups, ms_->Groups + ms_->GroupCount}; }
  std::vector<std::uint8_t> Classes() const { return {ms_->ClassOfUsage, ms_->ClassOfUsage + ms_->GroupCount}; }

  GroupSettings settings_;
  L3Log log_;
  std::vector<std::string> texts_;
  std::unique_ptr<StructMsInstance> ms_;
  std::array<GroupIdentityDownlink, kMaxGroupResults> results_{};
  std::uint8_t result_count_ = 0;
};

TEST_F(Groups, AttachingAgainChangesOnlyTheClassOfUsage) {
  Handle({0, 0, std::nullopt, {Attach(0x100, 1), Attach(0x200, 2), Attach(0x300, 3)}});
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{0x100, 0x200, 0x300}));
  const Ack ack = Handle({0, 0, std::nullopt, {Attach(0x200, 5)}});
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{0x100, 0x200, 0x300}));
  EXPECT_EQ(Classes(), (std::vector<std::uint8_t>{1, 5, 3}));
  EXPECT_EQ(ack.accept_reject, 0u);
  EXPECT_TRUE(ack.entries.empty());  // nothing selected, nothing refused
  EXPECT_EQ(result_count_, 1);
  EXPECT_EQ(results_[0].AttachmentLifetime, 3u);
}

TEST_F(Groups, OnlyOneGroupIsSelected) {
  Handle({0, 0, std::nullopt, {Attach(0xB, 4)}});
  const Ack ack = Handle({0, 0, std::nullopt, {Attach(0xA, 4)}});
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{0xB, 0xA}));
  EXPECT_EQ(Classes(), (std::vector<std::uint8_t>{1, 4}));
  // The selected group is answered with its attachment.
  EXPECT_EQ(ack.entries, (std::vector<AckEntry>{{0, 3, 4, 0, 0xA}}));
}

TEST_F(Groups, ConfiguredGroupsAreRefusedOrGivenTheirClass) {
  const std::uint32_t g = 0x4321, h = 0x5555;
  settings_.ExtGroupCfg[0] = 0x1000000 | g;  // refuse, detachment downlink 0
  settings_.ExtGroupCfg[1] = (5u << 25) | h;  // accept with class of usage 5
  ms_->GroupCount = 1;
  ms_->Groups[0] = g;  // already attached before the setting
  const Ack ack = Handle({0, 0, std::nullopt, {Attach(g, 1), Attach(h, 2), Attach(0x777, 1)}});
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{h, 0x777}));
  EXPECT_EQ(Classes(), (std::vector<std::uint8_t>{5, 1}));
  EXPECT_EQ(ack.accept_reject, 1u);
  EXPECT_EQ(ack.entries, (std::vector<AckEntry>{{1, 0, 0, 0, g}, {0, 3, 5, 0, h}, {0, 3, 1, 0, 0x777}}));
}

TEST_F(Groups, FullListRefusesANewGroup) {
  for (std::uint32_t k = 0; k < 32; ++k) {
    ms_->Groups[k] = 0x1000 + k;
    ms_->ClassOfUsage[k] = 1;
  }
  ms_->GroupCount = 32;
  GroupIdentityDownlink result{};
  CGroupList list(&settings_, &log_);
  EXPECT_TRUE(list.Raw_DetachAttachGroup(*ms_, {0, 2, 0, 0, 0x9999, 0, 0}, result));
  EXPECT_EQ(result.AttachDetach, 1u);
  EXPECT_EQ(result.DetachmentDownlink, 1u);
  EXPECT_EQ(ms_->GroupCount, 32);
  EXPECT_NE(std::find(texts_.begin(), texts_.end(), "~#-Raw_DetachAttachGroup(): Failed, no free instance"),
            texts_.end());
  // The all-groups address is never attached: it is a detachment.
  EXPECT_TRUE(list.Raw_DetachAttachGroup(*ms_, {0, 2, 0, 0, kAllGroupsAddress, 0, 0}, result));
  EXPECT_EQ(result.AttachDetach, 1u);
  EXPECT_EQ(ms_->GroupCount, 32);
}

TEST_F(Groups, DetachingTheMiddleGroupKeepsTheOrder) {
  Handle({0, 0, std::nullopt, {Attach(1, 1), Attach(2, 2), Attach(3, 3)}});
  Handle({0, 0, std::nullopt, {Detach(2)}});
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(Classes(), (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(ms_->Groups[2], 0u);
}

TEST_F(Groups, BackgroundGroupStaysLast) {
  settings_.AddCou8Group = 0x808;
  Handle({0, 1, std::nullopt, {}});  // detach all groups
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{0x808}));
  EXPECT_EQ(Classes(), (std::vector<std::uint8_t>{7}));
  EXPECT_EQ(ms_->BackgroundGroup, 0x808u);
  Handle({0, 0, std::nullopt, {Attach(0x10, 2)}});
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{0x10, 0x808}));
  // A changed setting replaces the background group; none removes it.
  settings_.AddCou8Group = 0x909;
  Handle({0, 0, std::nullopt, {Attach(0x11, 2)}});
  EXPECT_EQ(List(), (std::vector<std::uint32_t>{0x10, 0x11, 0x909}));
  settings_.AddCou8Group = 0;
  Handle({0, 0, 1, {}});  // a group report response: the mobile's complete list follows
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(ms_->BackgroundGroup, 0u);
}

}  // namespace
}  // namespace halyard::l3
