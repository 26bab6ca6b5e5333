#include <gtest/gtest.h>

#include <cstring>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3 {
namespace sds_uplink_test {

using testing::DefaultSettings;
using testing::L3Fixture;
using tetra_radio::Bits;
using tetra_radio::Field;
using tetra_radio::PutField;

constexpr std::uint32_t kSender = 0x4321;
constexpr std::uint32_t kOther = 0x4444;
constexpr std::uint32_t kDevice = 9000;
constexpr std::uint32_t kGroup = 0x7001;
constexpr std::uint32_t kNobody = 0x5555;

// A message the cell sent: its header, PDU type and the fields that matter.
struct Sent {
  std::uint32_t to;
  std::uint8_t send_option;
  unsigned pdu_type;
  std::uint32_t calling;
  std::uint64_t value;  // D-STATUS: pre-coded status; D-SDS-DATA type 3: the first 32 user-data bits
};

class SdsUplink : public L3Fixture {
 protected:
  SdsUplink() : cfg_(DefaultSettings()) { l3_.SetCfgData(&cfg_); }

  // kSender, which the status record shows, and kOther scanning kGroup.
  void SetUp() override {
    cfg_.SdsCfg.ShowSdsPid = 0;
    cfg_.SdsCfg.ConvertStatusSdsInText = 0;
    StartCell();
    Uplink(tetra_radio::BuildULocationUpdateDemand({}), kSender);
    Uplink(tetra_radio::BuildULocationUpdateDemand({}), kOther);
    StructMsInstance* other = l3_.Mobiles().Raw_Instance_Get(kOther, 262, 1001, false);
    ASSERT_NE(other, nullptr);
    other->GroupCount = 1;
    other->Groups[0] = kGroup;
    other->ClassOfUsage[0] = 4;
    l3_.Raw_SL3_GenerateStatus();
    ASSERT_EQ(ReadStatus().ulMobile_Ssi, kSender);
    sent_.clear();
  }

  void Sds(std::uint32_t to, const Bits& user_data) {
    const std::vector<std::uint8_t> bytes = tetra_radio::BytesOfBits(user_data);
    Uplink(tetra_radio::BuildUSdsData({1, to}, 3, bytes, static_cast<unsigned>(user_data.size())), kSender, 0);
  }
  void Confirm(std::uint32_t number, std::uint8_t result, std::uint8_t send_option) {
    StructBsTetraMsg m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    b[0] = BsTetraMsgType_DlPduConfirm;
    std::memcpy(b + 4, &number, 4);
    b[9] = send_option;
    b[16] = result;
    l3_.HandleLlcMsg(m);
  }
  std::vector<Sent> Messages() const {
    std::vector<Sent> out;
    for (const StructBsTetraMsg& m : sent_) {
      const Bits pdu = Pdu(m);
      Sent s{Header(m).ulAddress, Header(m).ucSendOption, static_cast<unsigned>(Field(pdu, 3, 5)),
             static_cast<std::uint32_t>(Field(pdu, 10, 24)), 0};
      if (s.pdu_type == 8) s.value = Field(pdu, 34, 16);
      if (s.pdu_type == 15) s.value = Field(pdu, 47, 32);
      out.push_back(s);
    }
    return out;
  }

  StructCfgData cfg_;
};

Bits SdsTl(unsigned report_request, unsigned reference) {
  Bits b;
  PutField(b, 0x82, 8);
  PutField(b, 0, 4);
  PutField(b, report_request, 2);
  PutField(b, 0, 2);
  PutField(b, reference, 8);
  PutField(b, 0, 1);
  PutField(b, 1, 7);  // ISO 8859-1
  PutField(b, 'H', 8);
  PutField(b, 'i', 8);
  return b;
}

Bits Plain() {
  Bits b;
  PutField(b, 0xC0DE, 16);
  PutField(b, 0xBEEF, 16);
  return b;
}

void ExpectSent(const std::vector<Sent>& got, const std::vector<Sent>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].to, want[i].to);
    EXPECT_EQ(got[i].send_option, want[i].send_option);
    EXPECT_EQ(got[i].pdu_type, want[i].pdu_type);
    EXPECT_EQ(got[i].calling, want[i].calling);
    EXPECT_EQ(got[i].value, want[i].value);
  }
}

TEST_F(SdsUplink, UnreachableDestinationsAreReported) {
  Sds(kNobody, Plain());
  ExpectSent(Messages(), {{kSender, 0, 8, kNobody, 0xFE04}});
  sent_.clear();
  Sds(kNobody, SdsTl(3, 7));
  ExpectSent(Messages(), {{kSender, 0, 15, kNobody, 0x82105A07}});
}

TEST_F(SdsUplink, SdsTlToTheDeviceGetsEachShortReportOnce) {
  Sds(kDevice, SdsTl(3, 7));
  ExpectSent(Messages(), {{kSender, 0, 8, kDevice, 0x7E07}, {kSender, 0, 8, kDevice, 0x7F07}});
  const StructStatusMessage s = ReadStatus();
  EXPECT_EQ(s.ulSds_Type, 16u);
  EXPECT_EQ(s.ulSds_TextLength, 2u);
}

// To a group the report requests are cleared; the cell itself answers the
// sender with the short reports it asked for.
TEST_F(SdsUplink, SdsTlToAGroupIsForwardedWithoutReportRequests) {
  Sds(kGroup, SdsTl(1, 9));
  ExpectSent(Messages(), {{kGroup, 3, 15, kSender, 0x82000901}, {kSender, 0, 8, kGroup, 0x7E09}});
  // A plain SDS to a registered mobile goes on unchanged, without a report.
  sent_.clear();
  Sds(kOther, Plain());
  ExpectSent(Messages(), {{kOther, 0, 15, kSender, 0xC0DEBEEF}});
  // Fixed-length user data that looks like a transport-layer header stays
  // as it is.
  sent_.clear();
  Uplink(tetra_radio::BuildUSdsData({1, kGroup}, 1, {0x82, 0x0C, 0x07, 0x00}), kSender, 0);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Field(Pdu(sent_[0]), 36, 32), 0x820C0700u);
}

TEST_F(SdsUplink, ForwardedStatusReportedWhenItsDeliveryIsConfirmed) {
  struct Case {
    std::uint32_t to;
    std::uint8_t send_option;
    std::uint8_t result;
    std::uint32_t reported;
  };
  for (const Case& c : {Case{kOther, 0, 0, 0xFE00}, Case{kOther, 0, 2, 0xFE05}, Case{kGroup, 3, 2, 0xFE00}}) {
    SCOPED_TRACE(c.result);
    sent_.clear();
    Uplink(tetra_radio::BuildUStatus({1, c.to}, 0x8123), kSender, 0);
    ExpectSent(Messages(), {{c.to, c.send_option, 8, kSender, 0x8123}});
    const std::uint32_t number = Header(sent_[0]).ulHandle;
    sent_.clear();
    Confirm(number, c.result, c.send_option);
    ExpectSent(Messages(), {{kSender, 0, 8, c.to, c.reported}});
  }
  sent_.clear();
  Uplink(tetra_radio::BuildUStatus({1, kDevice}, 0x8123), kSender, 0);
  ExpectSent(Messages(), {{kSender, 0, 8, kDevice, 0xFE00}});
  EXPECT_EQ(ReadStatus().ulSds_Number, 0x8123u);
  sent_.clear();
  Uplink(tetra_radio::BuildUStatus({1, kNobody}, 0x8123), kSender, 0);
  ExpectSent(Messages(), {{kSender, 0, 8, kNobody, 0xFE04}});
}

}  // namespace sds_uplink_test
}  // namespace halyard::l3
