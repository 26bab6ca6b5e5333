// tshark's TETRA dissector reads the MM PDUs the writers make, carried as
// the cell sends them: LLC BL-DATA in a MAC-RESOURCE on SCH/F, as GSMTAP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stacks/framework/test_folder.h"
#include "stacks/halyard/layer3/formatter.h"
#include "stacks/halyard/layer3/l3_fixture.h"
#include "stacks/halyard/layer3/tshark_packets.h"
#include "testing/tetra_radio/layer3_pdus.h"
#include "testing/command_output.h"
#include "testing/gsmtap_capture.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::l3 {
namespace {

tetra_radio::Bits PduBits(const StructTetraDllSap& request) {
  CTetraFormatter formatter;
  std::vector<std::uint8_t> area(kDownlinkPduBits / 8);
  std::uint16_t pos = 0;
  EXPECT_EQ(formatter.Write_TetraDllRequest(&request, area.data(), pos, kDownlinkPduBits), REPORT_SUCCESS);
  tetra_radio::Bits bits = tetra_radio::BitsOfBytes(area.data(), area.size());
  bits.resize(pos);
  return bits;
}

TEST(HalyardL3Dissector, TsharkReadsTheRegistrationAnswers) {
  if (std::string(TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed";
  StructTetraDllSap accept{};
  accept.ulType = TETRA_D_LOCATION_UPDATE_ACCEPT_REQUEST;
  W(accept, 1) = 3;  // ITSI attach
  W(accept, 2) = 1;
  W(accept, 3) = 0x000123;
  StructTetraDllSap reject{};
  reject.ulType = TETRA_D_LOCATION_UPDATE_REJECT_REQUEST;
  W(reject, 1) = 3;
  W(reject, 2) = 2;  // reject cause
  // (The dissector's own model of the type-3 elements is not the standard's
  // M-bit, identifier and length, so PDUs with them are not shown to it.)
  StructTetraDllSap ack{};
  ack.ulType = TETRA_D_ATTACH_DETACH_GROUP_IDENTITY_ACK_REQUEST;
  q4700_test::GsmtapCapture capture;
  const std::vector<const StructTetraDllSap*> sent{&accept, &reject, &ack};
  for (const StructTetraDllSap* r : sent) {
    tetra_radio::Bits sdu;
    tetra_radio::PutField(sdu, 0b0001, 4);  // LLC BL-DATA without FCS
    tetra_radio::PutField(sdu, 0, 1);       // N(S)
    const tetra_radio::Bits pdu = PduBits(*r);
    sdu.insert(sdu.end(), pdu.begin(), pdu.end());
    capture.Add(q4700_test::kGsmtapSchF, 1, 1, tetra_radio::MacResourceBits(0x000123, sdu, 268));
  }
  stk::testing::TestFolder folder;
  const std::string file = folder.Write("registration.pcap", capture.Bytes());
  int status = 0;
  const std::string text = q4700_test::CommandOutput(
      std::string("HOME=") + folder.path.string() + " " + TSHARK_PATH + " -n -r " + file + " -V 2>/dev/null", status);
  ASSERT_EQ(status, 0) << text;
  std::vector<std::string> packets;
  for (std::size_t at = text.find("Frame 1:"); at != std::string::npos;) {
    const std::size_t next = text.find("\nFrame ", at + 1);
    packets.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? next : next + 1;
  }
  ASSERT_EQ(packets.size(), sent.size()) << text;
  const std::vector<std::vector<std::string>> shown{
      {"mm: d-Location-Update-Accept (5)", "location-update-type: itsi-attach (3)", "ssi: 000123",
       "scch-info: none (0)", "no-type3"},
      {"mm: d-Location-Update-Reject (7)", "location-update-type: itsi-attach (3)", "reject-cause: 2"},
      {"mm: d-Attach-Detach-Group-Identity-Ack (11)", "optional-elements: no-type2 (0)"},
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    for (const std::string& field : shown[i]) {
      EXPECT_NE(packets[i].find(field), std::string::npos) << field << "\n" << packets[i];
    }
  }
}

// The packets of a GSMTAP capture as tshark shows them, one text each.
std::vector<std::string> Dissect(const q4700_test::GsmtapCapture& capture) {
  return testing::TsharkPackets(capture, TSHARK_PATH);
}

using CellDissector = testing::L3Fixture;

// The cell's answers to the test radio's registrations, as layer 3 hands
// them to the upper MAC: an accept (the settings give this mobile no LA
// timer, so the PDU has no type-3 element, which tshark's model would not
// read), the reject the settings ask for another mobile, and the location
// update command to a sender the cell does not know.
TEST_F(CellDissector, TsharkReadsTheCellsRegistrationAnswers) {
  if (std::string(TSHARK_PATH).empty()) GTEST_SKIP() << "tshark is not installed";
  StructCfgData cfg = testing::DefaultSettings();
  cfg.MobileCfg.MsAddress = 0x000321;
  cfg.MobileCfg.LaTimer = 9;
  l3_.SetCfgData(&cfg);
  StartCell();
  tetra_radio::ULocationUpdateDemand attach;
  attach.update_type = 3;
  Uplink(tetra_radio::BuildULocationUpdateDemand(attach), 0x000321);
  cfg.MobileCfg.MsAddress = 0x000654;
  cfg.MobileCfg.RejectCause = 5;
  Uplink(tetra_radio::BuildULocationUpdateDemand(attach), 0x000654);
  Uplink(tetra_radio::BuildUAttachDetachGroupIdentity({}), 0x000987);
  ASSERT_EQ(sent_.size(), 3u);
  q4700_test::GsmtapCapture capture;
  for (const StructBsTetraMsg& m : sent_) {
    tetra_radio::Bits sdu;
    tetra_radio::PutField(sdu, 0b0001, 4);  // LLC BL-DATA without FCS
    tetra_radio::PutField(sdu, 0, 1);
    const tetra_radio::Bits pdu = Pdu(m);  // from its MM discriminator
    sdu.insert(sdu.end(), pdu.begin(), pdu.end());
    capture.Add(q4700_test::kGsmtapSchF, 1, 1, tetra_radio::MacResourceBits(Header(m).ulAddress, sdu, 268));
  }
  const std::vector<std::string> packets = Dissect(capture);
  ASSERT_EQ(packets.size(), 3u);
  // Each addressed to its mobile (the MAC address, which tshark prints in
  // decimal).
  const std::vector<std::vector<std::string>> shown{
      {"mm: d-Location-Update-Accept (5)", "location-update-type: itsi-attach (3)", "ssi: 801"},
      {"mm: d-Location-Update-Reject (7)", "location-update-type: itsi-attach (3)", "reject-cause: 5", "ssi: 1620"},
      {"mm: d-Location-Update-Command (6)", "ssi: 2439"},
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    for (const std::string& field : shown[i]) {
      EXPECT_NE(packets[i].find(field), std::string::npos) << field << "\n" << packets[i];
    }
  }
}

}  // namespace
}  // namespace halyard::l3
