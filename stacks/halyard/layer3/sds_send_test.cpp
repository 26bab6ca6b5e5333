#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stacks/halyard/layer3/l3_fixture.h"
#include "testing/tetra_radio/layer3_pdus.h"

namespace halyard::l3 {
namespace sds_send_test {

using testing::DefaultSettings;
using testing::L3Fixture;
using tetra_radio::Bits;
using tetra_radio::Field;

constexpr std::uint32_t kMobile = 0x4321;
constexpr std::uint32_t kDevice = 9000;

class SdsSend : public L3Fixture {
 protected:
  SdsSend() : cfg_(DefaultSettings()) { l3_.SetCfgData(&cfg_); }

  void SetUp() override {
    StartCell();
    Uplink(tetra_radio::BuildULocationUpdateDemand({}), kMobile);
    sent_.clear();
  }

  static StructTetraDllSap Request(std::uint32_t type, std::u16string_view text = u"", std::uint32_t scheme = 0) {
    StructTetraDllSap r{};
    r.ulType = SIMPLE_L3_SDS_REQUEST;
    std::uint32_t* w = r.aulWords;
    w[0] = 1;
    w[1] = 0x55;
    w[2] = type;
    w[3] = kMobile;
    w[7] = scheme;
    w[8] = static_cast<std::uint32_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) w[9 + i] = text[i];
    return r;
  }
  // The one message sent and its PDU; D-STATUS (8) or D-SDS-DATA (15).
  Bits Sent(unsigned pdu_type) {
    EXPECT_EQ(sent_.size(), 1u);
    if (sent_.empty()) return {};
    EXPECT_EQ(Header(sent_[0]).ulAddress, kMobile);
    const Bits pdu = Pdu(sent_[0]);
    EXPECT_EQ(Field(pdu, 3, 5), pdu_type);
    return pdu;
  }
  std::uint32_t Result() {
    const StructStatusMessage s = ReadStatus();
    EXPECT_EQ(s.ulResult_Present, 3u);
    EXPECT_EQ(s.ulResult_Handle, 0x55u);
    return s.ulResult;
  }

  StructCfgData cfg_;
};

// D-SDS-DATA of user-defined data 4: calling party at bit 8, the length
// indicator at 36, the user data from 47.
TEST_F(SdsSend, TextGoesOutCodedAndEndsAtTheFirstDeliveryConfirm) {
  l3_.HandleApiMsg(Request(4, u"hellohello"));
  Bits pdu = Sent(15);
  EXPECT_EQ(Field(pdu, 10, 24), kDevice);
  EXPECT_EQ(Field(pdu, 34, 2), 3u);
  EXPECT_EQ(Field(pdu, 36, 11), 16u + 72u);
  EXPECT_EQ(Field(pdu, 47, 16), 0x0200u) << "simple text messaging, 7-bit alphabet";
  EXPECT_EQ(Field(pdu, 63, 64), 0xe8329bfd4697d9ecULL);
  EXPECT_EQ(Field(pdu, 127, 8), 0x37u);

  StructBsTetraMsg confirm{};
  auto* b = reinterpret_cast<std::uint8_t*>(&confirm);
  b[0] = BsTetraMsgType_DlPduConfirm;
  const std::uint32_t number = Header(sent_[0]).ulHandle;
  std::memcpy(b + 4, &number, 4);
  l3_.HandleLlcMsg(confirm);
  EXPECT_EQ(Result(), 1u);

  sent_.clear();
  l3_.HandleApiMsg(Request(5, u"Grüße", 1));
  pdu = Sent(15);
  EXPECT_EQ(Field(pdu, 36, 11), 16u + 40u);
  EXPECT_EQ(Field(pdu, 47, 16), 0x0901u);
  EXPECT_EQ(Field(pdu, 63, 40), 0x4772FCDF65ULL);
}

TEST_F(SdsSend, StatusTextRule) {
  struct Case {
    std::u16string text;
    bool as_status;
  };
  const Case cases[] = {
      {u"status.42", true}, {u"STATUS.70000", false}, {u"STATUS.", false}, {u"STATUS.4x", false}, {u"Status:42", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    sent_.clear();
    l3_.HandleApiMsg(Request(4, c.text));
    const Bits pdu = Sent(c.as_status ? 8 : 15);
    if (c.as_status) {
      EXPECT_EQ(Field(pdu, 34, 16), 42u);
    }
  }
}

TEST_F(SdsSend, SdsTlReferenceCountsUp) {
  const std::uint8_t first = l3_.SdsTlReference();
  for (std::uint32_t n = 0; n < 2; ++n) {
    sent_.clear();
    l3_.HandleApiMsg(Request(n == 0 ? 16 : 17, u"Hi", 26));
    const Bits pdu = Sent(15);
    EXPECT_EQ(Field(pdu, 47, 8), n == 0 ? 0x82u : 0x89u);
    EXPECT_EQ(Field(pdu, 55, 8), 0u) << "SDS-TRANSFER, no report asked, not stored";
    EXPECT_EQ(Field(pdu, 63, 8), static_cast<std::uint8_t>(first + n));
    EXPECT_EQ(Field(pdu, 71, 8), 26u) << "no time stamp, UCS-2";
    EXPECT_EQ(Field(pdu, 79, 32), 0x00480069u);
  }
}

TEST_F(SdsSend, FixedRawAndStatusFromAGateway) {
  StructTetraDllSap r = Request(1016);
  r.aulWords[9] = 0xBBAA;
  l3_.HandleApiMsg(r);
  Bits pdu = Sent(15);
  EXPECT_EQ(Field(pdu, 36, 11), 16u);
  EXPECT_EQ(Field(pdu, 47, 16), 0xAABBu) << "the low byte of the word first";

  sent_.clear();
  r = Request(3);
  r.aulWords[5] = 0x01020304;
  r.aulWords[6] = 0xA1B2C3D4;
  l3_.HandleApiMsg(r);
  pdu = Sent(15);
  EXPECT_EQ(Field(pdu, 34, 2), 2u);
  EXPECT_EQ(Field(pdu, 36, 64), 0x01020304A1B2C3D4ULL);

  // A status from the number behind the ISDN gateway: the default gateway
  // address and the device SSI's digits.
  sent_.clear();
  r = Request(0);
  r.aulWords[4] = 2;
  r.aulWords[5] = 0x8001;
  l3_.HandleApiMsg(r);
  pdu = Sent(8);
  EXPECT_EQ(Field(pdu, 10, 24), 16777185u);
  EXPECT_EQ(Field(pdu, 34, 16), 0x8001u);
  EXPECT_EQ(Field(pdu, 50, 1), 1u);
  EXPECT_EQ(Field(pdu, 56, 11), 16u);
  EXPECT_EQ(Field(pdu, 67, 16), 0x9000u);
}

TEST_F(SdsSend, RefusedRequestsReportFailure) {
  for (std::uint32_t type : {6u, 1000u, 3048u}) {
    l3_.HandleApiMsg(Request(type));
    EXPECT_EQ(Result(), 2u) << type;
  }
  l3_.HandleApiMsg(Request(4, u"abc", 12));
  EXPECT_EQ(Result(), 2u) << "a scheme without a character set";
  StructTetraDllSap r = Request(1);
  r.aulWords[3] = 0x5555;  // nobody
  l3_.HandleApiMsg(r);
  EXPECT_EQ(Result(), 2u);
  EXPECT_TRUE(sent_.empty());
}

}  // namespace sds_send_test
}  // namespace halyard::l3
