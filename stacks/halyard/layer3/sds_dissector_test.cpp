// tshark's TETRA dissector reads the CMCE PDUs of short data the cell sends,
// carried as the cell sends them: LLC BL-DATA in a MAC-RESOURCE on SCH/F,
// as GSMTAP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stacks/framework/test_folder.h"
#include "stacks/halyard/layer3/l3_fixture.h"
#include "testing/tetra_radio/layer3_pdus.h"
#include "stacks/halyard/layer3/tshark_packets.h"
#include "testing/command_output.h"
#include "testing/gsmtap_capture.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::l3 {
namespace sds_dissector_test {

constexpr std::uint32_t kMobile = 0x4321;

class SdsDissector : public testing::L3Fixture {
 protected:
  std::vector<std::string> DissectSent() const;
};

std::vector<std::string> SdsDissector::DissectSent() const {
  q4700_test::GsmtapCapture capture;
  for (const StructBsTetraMsg& m : sent_) {
    tetra_radio::Bits sdu;
    tetra_radio::PutField(sdu, 0b0001, 4);  // LLC BL-DATA without FCS
    tetra_radio::PutField(sdu, 0, 1);
    const tetra_radio::Bits pdu = Pdu(m);
    sdu.insert(sdu.end(), pdu.begin(), pdu.end());
    capture.Add(q4700_test::kGsmtapSchF, 1, 1,
                tetra_radio::MacResourceBits(Header(m).ulAddress, sdu, 268));
  }
  return testing::TsharkPackets(capture, TSHARK_PATH);
}

// A text from the front end (D-SDS-DATA) and the cell's short reports to a
// mobile's SDS-TL message (D-STATUS).
TEST_F(SdsDissector, TsharkReadsTheCellsShortData) {
  if (std::string(TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed";
  StructCfgData cfg = testing::DefaultSettings();
  l3_.SetCfgData(&cfg);
  StartCell();
  Uplink(tetra_radio::BuildULocationUpdateDemand({}), kMobile);
  sent_.clear();
  StructTetraDllSap r{};
  r.ulType = SIMPLE_L3_SDS_REQUEST;
  const std::u16string text = u"Hello";
  const std::uint32_t words[] = {1, 7, 4, kMobile, 0, 0, 0, 1, static_cast<std::uint32_t>(text.size())};
  std::copy(std::begin(words), std::end(words), r.aulWords);
  for (std::size_t i = 0; i < text.size(); ++i) r.aulWords[9 + i] = text[i];
  l3_.HandleApiMsg(r);

  tetra_radio::Bits sds;
  tetra_radio::PutField(sds, 0x82, 8);
  tetra_radio::PutField(sds, 0x0C, 8);  // SDS-TRANSFER, both reports asked
  tetra_radio::PutField(sds, 7, 8);
  tetra_radio::PutField(sds, 0x01, 8);  // no time stamp, ISO 8859-1
  tetra_radio::PutField(sds, 'A', 8);
  Uplink(tetra_radio::BuildUSdsData({1, 9000}, 3, tetra_radio::BytesOfBits(sds), 40), kMobile);
  ASSERT_EQ(sent_.size(), 3u);

  const std::vector<std::string> packets = DissectSent();
  ASSERT_EQ(packets.size(), 3u);
  const std::vector<std::vector<std::string>> shown{
      {"d-SDS-Data (15)", "ssi: 9000", "short-data-type-identifier: length-indicator-data-4 (3)"},
      {"d-Status (8)", "calling-party-address-SSI: 9000", "pre-coded-status: 32263"},
      {"d-Status (8)", "calling-party-address-SSI: 9000", "pre-coded-status: 32519"},
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    for (const std::string& field : shown[i]) {
      EXPECT_NE(packets[i].find(field), std::string::npos) << field << "\n" << packets[i];
    }
  }
}

}  // namespace sds_dissector_test
}  // namespace halyard::l3
