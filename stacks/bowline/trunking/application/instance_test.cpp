// Instance indications of layer 3: registration, de-registration, group
// attachment and IP information of a mobile, the answer with its instance
// data, and the mobile words of the status record.
#include <gtest/gtest.h>

#include "stacks/bowline/trunking/application/site_fixture.h"

namespace bowline {
namespace {

using test::SiteRecord;

constexpr std::uint32_t kSelected = 0x80000000u;
constexpr std::uint32_t kReplace = 0xFFFFFFFFu;

struct InstanceTest : test::SiteFixture {
  InstanceTest() {
    Configure();
    port.l3.clear();
  }
  L3ResInstance Answer() const {
    EXPECT_EQ(Last().w[0], BowlineL3MsgType_Res_Instance);
    return L3MsgAs<L3ResInstance>(Last());
  }
  std::vector<std::uint32_t> Groups(const ApiMobileRecord& m) const {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t g : m.data.groups)
      if (g != 0) ids.push_back(g);
    return ids;
  }
  std::vector<std::uint32_t> MobileWords() const {
    return {data->status.w + ulMobile_DataPresent, data->status.w + ulMobile_ScannedGroups + kScannedGroups};
  }
};

TEST_F(InstanceTest, RegistrationWithAttachmentIsAnsweredAndShown) {
  BowlineL3Msg ind = Instance(kMobile, BowlineService1_Reg | BowlineService1_GroupA | BowlineService1_IpA,
                              {kReplace, 200, 300 | kSelected, 0, 400});
  auto fields = L3MsgAs<L3IndInstance>(ind);
  fields.ip_count = 1;
  fields.ip_info[0] = 0x0A000001;
  fields.zero[0] = 0x55;  // echoed back
  L3MsgFrom(ind, fields);
  api.L3_HandleMsg_L3(ind);
  const L3ResInstance res = Answer();
  EXPECT_EQ(res.handle, 7000 + kMobile);
  EXPECT_EQ(res.data.address.id, kMobile);
  EXPECT_EQ(res.data.ulMobileStatus, MobileStatus_Type_MsValid | MobileStatus_Type_MsRegistered);
  EXPECT_EQ(res.data.ip_count, 1);
  EXPECT_EQ(res.data.ip_info[0], 0x0A000001u);
  EXPECT_EQ(res.indication_tail[8], 0x55);
  // The selected group first, then the others most recent first.
  ASSERT_EQ(res.group_count, 3);
  EXPECT_EQ(res.groups[0].address.id, 300u);
  EXPECT_EQ(res.groups[1].address.id, 400u);
  EXPECT_EQ(res.groups[2].address.id, 200u);
  EXPECT_EQ(res.data.group_flags[0], 3 | kGroupFlagSelected);
  EXPECT_EQ(MobileWords(), (std::vector<std::uint32_t>{1, kMobile, 300, 400, 200, 0, 0, 0, 0, 0}));
}

TEST_F(InstanceTest, AttachmentsKeepStaticGroupsAndTheLastSelectedWins) {
  ApiMobileRecord* m = Register(kMobile, {kReplace, 200});
  m->data.group_flags[0] = 1;  // 200 static from now on
  // Without the replace word the attached groups go in front of the old list.
  api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_Reg | BowlineService1_GroupA, {300, 400}));
  EXPECT_EQ(Groups(*m), (std::vector<std::uint32_t>{300, 200, 400}));
  // A replacement keeps the static group with its flags, also re-attached; of
  // two selected groups the later one wins.
  api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_Reg | BowlineService1_GroupA,
                               {kReplace, 500 | kSelected, 200, 600 | kSelected}));
  EXPECT_EQ(Groups(*m), (std::vector<std::uint32_t>{600, 200, 500}));
  EXPECT_EQ(m->data.group_flags[0], 3 | kGroupFlagSelected);
  EXPECT_EQ(m->data.group_flags[1], 1);
  EXPECT_EQ(W(ulMobile_SelectedGroup), 600u);
  // The list never holds more than 16 groups.
  for (std::uint32_t id = 1000; id < 1040; id += 3) {
    api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_Reg | BowlineService1_GroupA, {id, id + 1, id + 2}));
  }
  EXPECT_EQ(Groups(*m).size(), kMobileGroups);
  EXPECT_EQ(m->data.groups[0], 1039u);
  EXPECT_EQ(api.Raw_Group_Search(Addr(DmrAddressKind_Group, 1039))->group.address.id, 1039u);
  // A group assigned by DGNA keeps its flags when the mobile attaches it.
  api.Raw_Mobile_AddGroup(*m, 777, 2);
  api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_Reg | BowlineService1_GroupA, {777}));
  EXPECT_EQ(m->data.groups[0], 777u);
  EXPECT_EQ(m->data.group_flags[0], 2 | kGroupFlagSelected);
}

TEST_F(InstanceTest, AnEmptyRequestCreatesAnUnregisteredMobileAndIsAnswered) {
  api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_None));
  EXPECT_TRUE(port.Traced(0, "BowlineService1_None: Assume two level request in L3"));
  const L3ResInstance res = Answer();
  EXPECT_EQ(res.data.ulMobileStatus, MobileStatus_Type_MsValid);
  EXPECT_EQ(res.data.originate.low, 0xC007FB0Bu);
  const ApiMobileRecord* m = api.Raw_Mobile_Search(Addr(DmrAddressKind_Mobile, kMobile));
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(api.Raw_Mobile_IsRegistered(m));
  EXPECT_EQ(W(ulMobile_DataPresent), 0u);
}

TEST_F(InstanceTest, DeregistrationAnswersWithTheDataThenRemovesTheMobile) {
  Register(kOther);
  Register(kMobile, {200});
  ASSERT_EQ(W(ulMobile_Ssi), kMobile);
  api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_Reg | BowlineService1_DeReg));  // de-registers
  const L3ResInstance res = Answer();
  EXPECT_EQ(res.data.address.id, kMobile);
  EXPECT_EQ(res.data.ulMobileStatus, MobileStatus_Type_MsValid);  // bit 3 cleared
  EXPECT_EQ(res.data.groups[0], 200u);
  EXPECT_EQ(api.Raw_Mobile_Search(Addr(DmrAddressKind_Mobile, kMobile)), nullptr);
  EXPECT_EQ(W(ulMobile_Ssi), kOther);  // the next registered mobile is shown
  api.L3_HandleMsg_L3(Instance(kOther, BowlineService1_DeReg));
  EXPECT_EQ(MobileWords(), std::vector<std::uint32_t>(10, 0));
}

TEST_F(InstanceTest, AFullMobileTableAnswersAnUnknownMobile) {
  for (std::uint32_t id = 5000; data->mobile_table.free_head != 0; ++id) {
    api.Raw_Mobile_Add(Addr(DmrAddressKind_Mobile, id));
  }
  api.L3_HandleMsg_L3(Instance(kMobile, BowlineService1_Reg));
  EXPECT_TRUE(port.Traced(0, "No space in mobile DB"));
  const L3ResInstance res = Answer();
  EXPECT_EQ(res.data.ulMobileStatus, MobileStatus_Type_MsUnknown);
  EXPECT_EQ(res.data.address.id, kMobile);
  EXPECT_EQ(res.data.address.kind, DmrAddressKind_Mobile);
  EXPECT_TRUE(Running(data->general_reset));
}

}  // namespace
}  // namespace bowline
