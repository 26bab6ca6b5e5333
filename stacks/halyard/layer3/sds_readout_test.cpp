#include "stacks/halyard/layer3/sds_readout.h"

#include <gtest/gtest.h>

#include <string>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3 {
namespace sds_readout_test {

using testing::DefaultSettings;
using testing::L3Fixture;
using tetra_radio::Bits;
using tetra_radio::Field;
using tetra_radio::PutField;

constexpr std::uint32_t kMobile = 0x4321;
constexpr std::uint32_t kDevice = 9000;  // the simplified configuration's own subscriber
constexpr std::uint32_t kGroup = 0x7001;

std::u16string TextOf(const StructStatusMessage& s) {
  std::u16string t;
  for (std::uint32_t i = 0; i < s.ulSds_TextLength && i < 128; ++i) t.push_back(static_cast<char16_t>(s.ulSds_Text[i]));
  return t;
}

class SdsReadOut : public L3Fixture {
 protected:
  SdsReadOut() : cfg_(DefaultSettings()) { l3_.SetCfgData(&cfg_); }

  // The cell, with kMobile registered and shown, scanning kGroup.
  void SetUp() override {
    StartCell();
    Uplink(tetra_radio::BuildULocationUpdateDemand({}), kMobile);
    StructMsInstance* ms = l3_.Mobiles().Raw_Instance_Get(kMobile, 262, 1001, false);
    ASSERT_NE(ms, nullptr);
    ms->GroupCount = 1;
    ms->Groups[0] = kGroup;
    ms->ClassOfUsage[0] = 4;
    l3_.Raw_SL3_GenerateStatus();
    ASSERT_EQ(ReadStatus().ulMobile_Ssi, kMobile);
    sent_.clear();
  }

  // The indication of an uplink PDU from kMobile, as the intake leaves it.
  const StructTetraDllSap& Receive(const Bits& pdu) {
    Uplink(pdu, kMobile, 1);
    sent_.clear();
    return record_->stIndication;
  }
  std::uint32_t Status(std::uint32_t to, unsigned value) {
    return l3_.Raw_SL3_GenerateStatus_AddStatus(Receive(tetra_radio::BuildUStatus({1, to}, value)));
  }
  std::uint32_t Sds(std::uint32_t to, const Bits& user_data) {
    const std::vector<std::uint8_t> bytes = tetra_radio::BytesOfBits(user_data);
    return l3_.Raw_SL3_GenerateStatus_AddSds(
        Receive(tetra_radio::BuildUSdsData({1, to}, 3, bytes, static_cast<unsigned>(user_data.size()))));
  }
  // The pre-coded status of each D-STATUS sent, all to kMobile.
  std::vector<unsigned> SentStatuses() const {
    std::vector<unsigned> values;
    for (const StructBsTetraMsg& m : sent_) {
      const Bits pdu = Pdu(m);
      EXPECT_EQ(Header(m).ulAddress, kMobile);
      EXPECT_EQ(Field(pdu, 3, 5), 8u) << "D-STATUS";
      EXPECT_EQ(Field(pdu, 10, 24), kDevice) << "from the address the mobile sent to";
      values.push_back(static_cast<unsigned>(Field(pdu, 34, 16)));
    }
    return values;
  }

  StructCfgData cfg_;
};

Bits SdsTlText(unsigned pid, unsigned report_request, unsigned reference, bool stamped, unsigned scheme,
               const Bits& text) {
  Bits b;
  PutField(b, pid, 8);
  PutField(b, 0, 4);  // SDS-TRANSFER
  PutField(b, report_request, 2);
  PutField(b, 0, 1);
  PutField(b, 0, 1);  // not stored
  PutField(b, reference, 8);
  PutField(b, stamped ? 1 : 0, 1);
  PutField(b, scheme, 7);
  if (stamped) PutField(b, 0xABCDEF, 24);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

Bits Octets(std::string_view s) {
  Bits b;
  for (unsigned char c : s) PutField(b, c, 8);
  return b;
}

TEST_F(SdsReadOut, StatusValues) {
  struct Case {
    std::uint32_t to;
    unsigned value;
    bool as_text;
    std::uint32_t result;
    std::uint32_t type;
    std::u16string text;
  };
  const Case cases[] = {
      {kDevice, 0x8001, false, 1, 0, u""},
      {kDevice, 0x8001, true, 1, 4, u"STATUS.32769"},
      {kGroup, 17, false, 1, 0, u""},
      {kDevice, 0x7C12, false, 2, 0, u""},  // a short report: not shown
      {0x5555, 17, false, 0, 0, u""},       // neither the device nor a scanned group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ReadStatus();  // consumes what was shown
    cfg_.SdsCfg.ConvertStatusSdsInText = c.as_text ? 1 : 0;
    EXPECT_EQ(Status(c.to, c.value), c.result);
    const StructStatusMessage s = ReadStatus();
    EXPECT_EQ(s.ulSdsIndication_Present, c.result == 1 ? 1u : 0u);
    if (c.result != 1) continue;
    EXPECT_EQ(s.ulSds_Type, c.type);
    EXPECT_EQ(TextOf(s), c.text);
    EXPECT_EQ(s.ulSds_Number, c.as_text ? 0u : c.value);
    EXPECT_EQ(s.ulSds_TextCodingScheme, c.as_text ? 26u : 0u);
  }
  EXPECT_TRUE(sent_.empty());
}

TEST_F(SdsReadOut, FixedLengthTypesFillBothNumbers) {
  const std::vector<std::uint8_t> data{0x01, 0x02, 0x03, 0x04, 0xA5, 0xB6, 0xC7, 0xD8};
  EXPECT_EQ(l3_.Raw_SL3_GenerateStatus_AddSds(Receive(tetra_radio::BuildUSdsData({1, kDevice}, 2, data))), 1u);
  const StructStatusMessage s = ReadStatus();
  EXPECT_EQ(s.ulSds_Type, 3u);
  EXPECT_EQ(s.ulSds_Number, 0x01020304u);
  EXPECT_EQ(s.ulSds_Number2, 0xA5B6C7D8u);
}

// The text header of text messaging reads the time-stamp flag, the coding
// scheme, then the time stamp; reports asked for go back as short reports,
// "received" before "consumed".
TEST_F(SdsReadOut, SdsTlTextWithTimeStampAndBothReports) {
  EXPECT_EQ(Sds(kDevice, SdsTlText(0x82, 3, 7, true, 1, Octets("Gr\xFC\xDF" "e"))), 2u);
  EXPECT_EQ(SentStatuses(), (std::vector<unsigned>{0x7E07, 0x7F07}));
  const StructStatusMessage s = ReadStatus();
  EXPECT_EQ(s.ulSds_Type, 16u);
  EXPECT_EQ(s.ulSds_TextCodingScheme, 1u);
  EXPECT_EQ(TextOf(s), u"Grüße");

  EXPECT_EQ(Sds(kGroup, SdsTlText(0x89, 0, 8, false, 26, Bits{})), 0u) << "no text, no report asked";
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(Sds(kDevice, SdsTlText(0x82, 1, 9, false, 26, Bits{})), 2u) << "no text: not supported";
  EXPECT_EQ(SentStatuses(), (std::vector<unsigned>{0x7C09}));
  EXPECT_EQ(ReadStatus().ulSdsIndication_Present, 0u);
}

TEST_F(SdsReadOut, SimpleTextInEachKindOfScheme) {
  struct Case {
    unsigned pid, scheme;
    Bits text;
    std::uint32_t type;
    std::u16string shown;
  };
  Bits seven;  // "hellohello" packed
  for (unsigned o : {0xe8, 0x32, 0x9b, 0xfd, 0x46, 0x97, 0xd9, 0xec, 0x37}) PutField(seven, o, 8);
  const Case cases[] = {
      {0x02, 0, seven, 4, u"hellohello"},
      {0x09, 26, Octets(std::string("\x04\x16\x00!", 4)), 5, u"Ж!"},
      {0x02, 12, Octets("ok\xE4"), 4, u"ok_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    Bits b;
    PutField(b, c.pid, 8);
    PutField(b, 0, 1);
    PutField(b, c.scheme, 7);
    b.insert(b.end(), c.text.begin(), c.text.end());
    EXPECT_EQ(Sds(kGroup, b), 1u);
    const StructStatusMessage s = ReadStatus();
    EXPECT_EQ(s.ulSds_Type, c.type);
    EXPECT_EQ(s.ulSds_TextCodingScheme, c.scheme);
    EXPECT_EQ(TextOf(s), c.shown);
  }
  EXPECT_TRUE(sent_.empty());
}

TEST_F(SdsReadOut, OtherProtocolsShownOnlyAsTheirIdentifier) {
  Bits b;
  PutField(b, 0xC3, 8);
  PutField(b, 0, 4);
  PutField(b, 2, 2);  // "consumed" asked for
  PutField(b, 0, 2);
  PutField(b, 0x21, 8);
  PutField(b, 0, 16);
  cfg_.SdsCfg.ShowSdsPid = 0;
  EXPECT_EQ(Sds(kDevice, b), 2u);
  EXPECT_EQ(SentStatuses(), (std::vector<unsigned>{0x7C21}));
  EXPECT_EQ(ReadStatus().ulSdsIndication_Present, 0u);

  cfg_.SdsCfg.ShowSdsPid = 1;
  sent_.clear();
  EXPECT_EQ(Sds(kDevice, b), 2u);
  const StructStatusMessage s = ReadStatus();
  EXPECT_EQ(s.ulSds_Type, 4u);
  EXPECT_EQ(TextOf(s), u"SDS-PID: 0xc3");
  EXPECT_EQ(Sds(0x5555, b), 0u);
}

TEST(SdsTlHeader, ForwardAddressesAndRefusals) {
  Bits b;
  PutField(b, 0, 4);
  PutField(b, 1, 2);
  PutField(b, 1, 1);
  PutField(b, 1, 1);  // stored: validity and forward address follow
  PutField(b, 0x55, 8);
  PutField(b, 9, 5);
  PutField(b, 3, 3);  // external number of three digits and a fill digit
  PutField(b, 3, 8);
  for (unsigned d : {4u, 0u, 2u, 0xFu}) PutField(b, d, 4);
  PutField(b, 0x6A, 8);
  std::vector<std::uint8_t> bytes = tetra_radio::BytesOfBits(b);
  std::uint32_t pos = 0;
  SdsTlHeader h{};
  ASSERT_TRUE(Raw_SL3_ReadSdsTlTransfer(pos, bytes.data(), bytes.size(), static_cast<std::uint32_t>(b.size()), h));
  EXPECT_EQ(h.DeliveryReportRequest, 1u);
  EXPECT_EQ(h.ServiceSelection, 1u);
  EXPECT_EQ(h.MessageReference, 0x55u);
  EXPECT_EQ(h.ValidityPeriod, 9u);
  EXPECT_EQ(h.ForwardDigitCount, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(h.ForwardDigits, h.ForwardDigits + 3), (std::vector<std::uint8_t>{4, 0, 2}));
  EXPECT_EQ(pos, b.size() - 8) << "the fill digit is passed";

  bytes[0] = 0x10;  // SDS-REPORT, not a transfer
  pos = 0;
  EXPECT_FALSE(Raw_SL3_ReadSdsTlTransfer(pos, bytes.data(), bytes.size(), static_cast<std::uint32_t>(b.size()), h));
  pos = 8;
  EXPECT_FALSE(Raw_SL3_ReadSdsTlTransfer(pos, bytes.data(), bytes.size(), 8, h)) << "nothing left";
}

}  // namespace sds_readout_test
}  // namespace halyard::l3
