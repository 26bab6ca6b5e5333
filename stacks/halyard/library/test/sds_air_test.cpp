// Short data end to end, as an operator runs it: the real signal service
// Sheave streams libHalyard.so with its transmitter looped back, a front-end
// process configures the cell and sends status and text messages through
// the library's SDS export and reads what a mobile sent from its status
// record, and a test-radio mobile (EN 300 392-2 and 3GPP TS 23.038, nothing
// of the product) registers, reads the cell's D-STATUS and D-SDS-DATA from
// the transmission, decodes their texts itself and sends its own status and
// short data (a text, too long for one random-access burst, ending in the
// subslot the cell grants it). tshark's TETRA dissector reads the same PDUs
// as GSMTAP. Each case starts its own cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/halyard/layer3/tshark_packets.h"
#include "stacks/halyard/library/test/air_cell.h"
#include "stacks/halyard/library/test/granted_mobile.h"
#include "testing/gsmtap_capture.h"
#include "testing/private_temp.h"
#include "testing/tetra_radio/sds_pdus.h"

namespace halyard::air {
namespace {

[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

constexpr std::uint32_t kMobile = 0x00ABCD;
constexpr std::uint32_t kProbe = 0x00A000;
constexpr std::uint32_t kDevice = 9000;  // the instrument's own subscriber (the configuration's SSI)
constexpr std::uint32_t kGroup = 0x00F123;

// Downlink CMCE PDU types beside those of the shared set-up (14.8.28).
enum : unsigned { kDStatus = 8, kDSdsData = 15 };

// The request kind of an SDS in the status record, and its results.
enum : unsigned { kKindSds = 3, kSucceeded = 1, kFailed = 2 };

const std::u16string kGreeting = u"Gr\u00FC\u00DFe";  // "Grüße"

// The front end's SDS request (request 1003, 137 words): a status, or a
// text of `type` in `scheme`.
std::string SendStatus(AirCell& cell, unsigned handle, std::uint32_t to, unsigned status) {
  std::string words = " 1 " + std::to_string(handle) + " 0 " + std::to_string(to) + " 0 " + std::to_string(status);
  return cell.front().Ask("array Ext_Write_SdsSendRequest_To_TetraDll" + words);
}
std::string SendText(AirCell& cell, unsigned handle, std::uint32_t to, unsigned type, unsigned scheme,
                     const std::u16string& text) {
  std::string words = " 1 " + std::to_string(handle) + " " + std::to_string(type) + " " + std::to_string(to) +
                      " 0 0 0 " + std::to_string(scheme) + " " + std::to_string(text.size());
  for (char16_t c : text) words += " " + std::to_string(static_cast<unsigned>(c));
  return cell.front().Ask("array Ext_Write_SdsSendRequest_To_TetraDll" + words);
}

// The received SDS of the status record (handed out once): its words 59 to
// 65 and its text.
struct ShownSds {
  unsigned present = 0, type = 0, phone_type = 0, number = 0, number2 = 0, scheme = 0, length = 0;
  std::u16string text;
};
std::optional<ShownSds> SdsShown(q4700_test::HostProcess& front, int ms = 8000) {
  std::optional<ShownSds> found;
  q4700_test::WaitUntil(
      [&] {
        std::istringstream in(front.Ask("sds"));
        ShownSds s;
        in >> s.present >> s.type >> s.phone_type >> s.number >> s.number2 >> s.scheme >> s.length;
        if (s.present != 1) return false;
        for (unsigned c = 0, k = 0; k < s.length && in >> c; ++k) s.text.push_back(static_cast<char16_t>(c));
        found = s;
        return true;
      },
      ms);
  return found;
}

// tshark's TETRA dissector on the CMCE PDUs as the mobile read them, each in
// an LLC BL-DATA in a MAC-RESOURCE to the mobile on SCH/F: one text per PDU.
std::vector<std::string> Dissect(const std::vector<DownlinkCmce>& pdus) {
  q4700_test::GsmtapCapture capture;
  for (const DownlinkCmce& c : pdus) {
    radio::Bits sdu;
    radio::PutField(sdu, 0b0001, 4);  // BL-DATA without FCS, N(S) 0
    radio::PutField(sdu, 0, 1);
    radio::PutField(sdu, 2, 3);  // MLE: CMCE
    sdu.insert(sdu.end(), c.pdu.begin(), c.pdu.end());
    capture.Add(q4700_test::kGsmtapSchF, c.timeslot, 1, radio::MacResourceBits(c.address, sdu, 268));
  }
  return l3::testing::TsharkPackets(capture, TSHARK_PATH);
}

void ExpectShownBy(const std::string& packet, const std::vector<std::string>& fields) {
  for (const std::string& field : fields) EXPECT_NE(packet.find(field), std::string::npos) << field << "\n" << packet;
}

// The test radio's own coding against the standards' examples: 3GPP TS
// 23.038's packing of "hellohello", and "Grüße" in the three schemes, as
// a mobile writes and reads the text-messaging user data.
TEST(TestRadioShortData, CodesTextsAsTheStandardsDo) {
  const std::vector<std::uint8_t> hello{0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9, 0xEC, 0x37};
  EXPECT_EQ(radio::Unpack7Bit(hello, 70), u"hellohello");
  EXPECT_EQ(radio::Pack7Bit(u"hellohello"), hello);
  // "Grüße" in the 7-bit alphabet: G 0x47, r 0x72, ü 0x7E, ß 0x1E, e 0x65.
  EXPECT_EQ(radio::Pack7Bit(kGreeting), (std::vector<std::uint8_t>{0x47, 0xB9, 0xDF, 0x53, 0x06}));
  EXPECT_FALSE(radio::Pack7Bit(u"\u20AC").has_value());  // no euro sign without the extension table

  struct Case {
    unsigned protocol, scheme;
    std::vector<std::uint8_t> user_data;
  };
  const Case cases[] = {
      {0x82, radio::kScheme7Bit, {0x82, 0x00, 0x05, 0x00, 0x47, 0xB9, 0xDF, 0x53, 0x06}},
      {0x82, radio::kSchemeLatin1, {0x82, 0x00, 0x05, 0x01, 'G', 'r', 0xFC, 0xDF, 'e'}},
      {0x02, radio::kSchemeUcs2, {0x02, 0x1A, 0, 'G', 0, 'r', 0x00, 0xFC, 0x00, 0xDF, 0, 'e'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    radio::TextMessage m;
    m.protocol = c.protocol;
    m.scheme = c.scheme;
    m.reference = 5;
    m.text = kGreeting;
    const std::optional<radio::Bits> written = radio::TextMessageBits(m);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(radio::BytesOfBits(*written), c.user_data);
    const std::optional<radio::TextMessage> read =
        radio::ReadTextMessage(radio::BitsOfBytes(c.user_data.data(), c.user_data.size()));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, kGreeting);
    EXPECT_EQ(read->scheme, c.scheme);
    EXPECT_EQ(read->reference, c.protocol >= 0x80 ? 5u : 0u);
  }
}

// A status and texts from the front end to the mobile. The mobile reads
// each from the downlink (D-STATUS from the instrument's subscriber with
// the status value; D-SDS-DATA whose text, in the 7-bit alphabet, ISO
// 8859-1 and UCS-2, it decodes as "Grüße") and acknowledges it on the link,
// and the status record gives each request's result: success. The two
// SDS-TL transfers carry consecutive message references and ask for no
// delivery report (so the mobile sends none). A text to the mobile's group
// goes out addressed to the group and succeeds once sent. A request to the
// mobile once it keeps silent fails (no acknowledgement on the link within
// the request's three seconds). tshark reads the PDUs.
TEST(HalyardSdsAir, AStatusAndTextsFromTheFrontEndReachTheMobile) {
  AirCell cell("halyard_sds_down");
  StartWithMobile(cell, kCellSettings, kProbe, kMobile);
  if (HasFatalFailure()) return;
  std::vector<DownlinkCmce> read;

  std::uint64_t from = cell.Now();
  ASSERT_EQ(SendStatus(cell, 0x31, kMobile, 0x8005), "0");
  const std::optional<DownlinkCmce> status = CmceOnAir(cell.capture, kMobile, from, kDStatus);
  ASSERT_TRUE(status.has_value()) << "no D-STATUS to the mobile on the air";
  const std::optional<radio::DownlinkShortData> status_data = radio::ReadDownlinkShortData(status->pdu);
  ASSERT_TRUE(status_data.has_value());
  EXPECT_EQ(status_data->calling_ssi, kDevice);
  EXPECT_EQ(status_data->status, 0x8005u);
  const std::optional<RequestResult> status_result = ResultOf(cell.front(), 0x31);
  ASSERT_TRUE(status_result.has_value()) << cell.Output();
  EXPECT_EQ(status_result->kind, kKindSds);
  EXPECT_EQ(status_result->result, kSucceeded);
  read.push_back(*status);

  struct Text {
    unsigned type, scheme, protocol;
  };
  const Text texts[] = {{16, radio::kScheme7Bit, 0x82}, {16, radio::kSchemeLatin1, 0x82}, {4, radio::kSchemeUcs2, 0x02}};
  std::optional<unsigned> first_reference;
  unsigned handle = 0x40;
  for (const Text& t : texts) {
    SCOPED_TRACE(t.scheme);
    from = cell.Now();
    ASSERT_EQ(SendText(cell, ++handle, kMobile, t.type, t.scheme, kGreeting), "0");
    const std::optional<DownlinkCmce> sds = CmceOnAir(cell.capture, kMobile, from, kDSdsData);
    ASSERT_TRUE(sds.has_value()) << "no D-SDS-DATA to the mobile on the air";
    const std::optional<radio::DownlinkShortData> data = radio::ReadDownlinkShortData(sds->pdu);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->calling_ssi, kDevice);
    EXPECT_EQ(data->data_type, 3u);
    const std::optional<radio::TextMessage> message = radio::ReadTextMessage(data->user_data);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->protocol, t.protocol);
    EXPECT_EQ(message->scheme, t.scheme);
    EXPECT_EQ(radio::Utf8(message->text), radio::Utf8(kGreeting));
    if (t.type == 16) {
      EXPECT_EQ(message->delivery_report, 0u);
      EXPECT_FALSE(message->time_stamp);
      if (first_reference) {
        EXPECT_EQ(message->reference, (*first_reference + 1) % 256);
      }
      first_reference = message->reference;
    }
    const std::optional<RequestResult> result = ResultOf(cell.front(), handle);
    ASSERT_TRUE(result.has_value()) << cell.Output();
    EXPECT_EQ(result->kind, kKindSds);
    EXPECT_EQ(result->result, kSucceeded);
    read.push_back(*sds);
  }

  // A text to the mobile's group goes out to the group (unacknowledged) and
  // succeeds once sent.
  from = cell.Now();
  ASSERT_EQ(SendText(cell, 0x48, kGroup, 4, radio::kSchemeLatin1, u"Gruppe"), "0");
  const std::optional<DownlinkCmce> group_sds = CmceOnAir(cell.capture, kGroup, from, kDSdsData);
  ASSERT_TRUE(group_sds.has_value()) << "no D-SDS-DATA to the group on the air";
  const std::optional<radio::DownlinkShortData> group_data = radio::ReadDownlinkShortData(group_sds->pdu);
  ASSERT_TRUE(group_data.has_value());
  const std::optional<radio::TextMessage> group_text = radio::ReadTextMessage(group_data->user_data);
  ASSERT_TRUE(group_text.has_value());
  EXPECT_EQ(radio::Utf8(group_text->text), "Gruppe");
  const std::optional<RequestResult> group_result = ResultOf(cell.front(), 0x48);
  ASSERT_TRUE(group_result.has_value()) << cell.Output();
  EXPECT_EQ(group_result->result, kSucceeded);

  // The mobile keeps silent from the next play of the received file on (no
  // burst at all): no acknowledgement, the request fails.
  Transmit(cell.folder, std::vector<IqPair>(kPeriodPairs));
  const std::uint64_t silent = cell.Now();
  q4700_test::WaitUntil([&] { return cell.Now() > silent + 48000 + 24000; }, 10000);
  ASSERT_EQ(SendText(cell, 0x50, kMobile, 4, radio::kSchemeLatin1, u"unheard"), "0");
  const std::optional<RequestResult> unheard = ResultOf(cell.front(), 0x50);
  ASSERT_TRUE(unheard.has_value()) << cell.Output();
  EXPECT_EQ(unheard->result, kFailed);

  if (std::string(TSHARK_PATH).empty()) return;
  const std::vector<std::string> packets = Dissect(read);
  ASSERT_EQ(packets.size(), read.size());
  ExpectShownBy(packets[0], {"d-Status (8)", "calling-party-address-SSI: 9000", "pre-coded-status: 32773"});
  for (std::size_t k = 1; k < packets.size(); ++k) {
    ExpectShownBy(packets[k], {"d-SDS-Data (15)", "ssi: 9000",
                               "short-data-type-identifier: length-indicator-data-4 (3)"});
  }
}

// A status and short data from the mobile to the instrument's subscriber:
// the front end's read-out shows each once (the status as its text
// "STATUS.<value>", as the cell's settings have it by default), and the cell
// answers the status with D-STATUS 65024 (accepted) from the instrument's
// subscriber, as the mobile reads it. Both fit one random-access burst (the
// short data is of type 1, 16 bits). tshark reads the cell's answer.
TEST(HalyardSdsAir, AStatusAndShortDataFromTheMobileShownToTheFrontEnd) {
  AirCell cell("halyard_sds_up");
  StartWithMobile(cell, kCellSettings, kProbe, kMobile);
  if (HasFatalFailure()) return;

  std::uint64_t from = cell.Now();
  Answer(cell, kMobile, CmceAccess(kMobile, radio::BuildUStatus({1, kDevice}, 0x8123)));
  const std::optional<ShownSds> status = SdsShown(cell.front());
  ASSERT_TRUE(status.has_value()) << cell.Output();
  // The cell's settings show a status as its text (on by default).
  EXPECT_EQ(status->type, 4u);
  EXPECT_EQ(status->scheme, 26u);
  EXPECT_EQ(radio::Utf8(status->text), "STATUS.33059");
  const std::optional<DownlinkCmce> accepted = CmceOnAir(cell.capture, kMobile, from, kDStatus);
  ASSERT_TRUE(accepted.has_value()) << "no D-STATUS answer to the mobile on the air";
  const std::optional<radio::DownlinkShortData> answer = radio::ReadDownlinkShortData(accepted->pdu);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->calling_ssi, kDevice);
  EXPECT_EQ(answer->status, 0xFE00u);

  const std::uint8_t data[] = {0xBE, 0xEF};
  Answer(cell, kMobile, CmceAccess(kMobile, radio::BuildUSdsData({1, kDevice}, 0, {data, data + 2})));
  std::optional<ShownSds> sds;
  // The status may be shown again until the mobile's new file plays.
  q4700_test::WaitUntil([&] { return (sds = SdsShown(cell.front(), 200)) && sds->type == 1; }, 8000);
  ASSERT_TRUE(sds.has_value() && sds->type == 1) << cell.Output();
  EXPECT_EQ(sds->number, 0xBEEFu);
  EXPECT_EQ(sds->length, 0u);

  if (std::string(TSHARK_PATH).empty()) return;
  const std::vector<std::string> packets = Dissect({*accepted});
  ASSERT_EQ(packets.size(), 1u);
  ExpectShownBy(packets[0], {"d-Status (8)", "calling-party-address-SSI: 9000", "pre-coded-status: 65024"});
}

// A mobile's U-SDS-DATA to the instrument's subscriber carrying a text
// message, in an LLC BL-UDATA.
radio::Bits TextToDevice(const radio::TextMessage& m) {
  const radio::Bits user_data = *radio::TextMessageBits(m);
  return radio::BlPdu(radio::BlKind::kUdata, false, 0, 0,
                      radio::BuildUSdsData({1, kDevice}, 3, radio::BytesOfBits(user_data),
                                           static_cast<unsigned>(user_data.size())));
}

radio::TextMessage Text(unsigned protocol, unsigned scheme, const std::u16string& text, unsigned reports = 0,
                        unsigned reference = 0) {
  radio::TextMessage m;
  m.protocol = protocol;
  m.scheme = scheme;
  m.text = text;
  m.delivery_report = reports;
  m.reference = reference;
  return m;
}

// Texts from the mobile to the instrument's subscriber, each longer than a
// random-access burst carries: the mobile asks for a subslot and sends the
// rest of its U-SDS-DATA in the one the cell grants. The front end's
// read-out shows each with its type, coding scheme and text as sent:
// "Grüße" in the 7-bit alphabet over SDS-TL, asking for both delivery
// reports (the cell answers with the SDS-TL short reports "received" and
// "consumed" of its message reference, D-STATUS 0x7E07 and 0x7F07 from the
// instrument's subscriber, as the mobile and tshark read them), and in ISO
// 8859-1 as simple text messaging.
TEST(HalyardSdsAir, TextsFromTheMobileShownToTheFrontEnd) {
  AirCell cell("halyard_sds_text_up");
  GrantedMobile mobile(cell, kMobile);
  StartWithGrantedMobile(cell, mobile, kProbe);
  if (HasFatalFailure()) return;

  struct Case {
    radio::TextMessage sent;
    unsigned shown_type;
  };
  const Case cases[] = {
      {Text(0x82, radio::kScheme7Bit, kGreeting, 3, 7), 16},
      {Text(0x02, radio::kSchemeLatin1, kGreeting), 4},
  };
  std::vector<DownlinkCmce> reports;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown_type);
    const std::uint64_t from = cell.Now();
    std::optional<ShownSds> shown;
    ASSERT_TRUE(mobile.SendInGrantedSubslot(TextToDevice(c.sent), [&] {
      shown = SdsShown(cell.front(), 100);
      return shown && shown->type == c.shown_type;
    }));
    EXPECT_EQ(shown->scheme, c.sent.scheme);
    EXPECT_EQ(radio::Utf8(shown->text), radio::Utf8(kGreeting));
    if (c.sent.delivery_report == 0) continue;
    // Received (type 2), then consumed (type 3), each with the reference.
    for (unsigned status : {0x7E07u, 0x7F07u}) {
      const std::optional<DownlinkCmce> report =
          CmceOnAir(cell.capture, kMobile, from, kDStatus, 10000, [&](const DownlinkCmce& d) {
            const std::optional<radio::DownlinkShortData> data = radio::ReadDownlinkShortData(d.pdu);
            return data && data->status == status;
          });
      ASSERT_TRUE(report.has_value()) << "no short report " << status << " to the mobile on the air";
      EXPECT_EQ(radio::ReadDownlinkShortData(report->pdu)->calling_ssi, kDevice);
      reports.push_back(*report);
    }
    EXPECT_LT(reports[0].at_pair, reports[1].at_pair);
  }

  if (std::string(TSHARK_PATH).empty()) return;
  const std::vector<std::string> packets = Dissect(reports);
  ASSERT_EQ(packets.size(), 2u);
  ExpectShownBy(packets[0], {"d-Status (8)", "calling-party-address-SSI: 9000", "pre-coded-status: 32263"});
  ExpectShownBy(packets[1], {"d-Status (8)", "calling-party-address-SSI: 9000", "pre-coded-status: 32519"});
}

}  // namespace
}  // namespace halyard::air
