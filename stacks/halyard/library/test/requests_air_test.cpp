// The front end's requests to the cell on the air, as an operator runs
// them: the real signal service Sheave streams libHalyard.so with its
// transmitter looped back, a front-end process configures the cell and
// writes the requests through the library's exports, and a test-radio
// mobile (EN 300 392-2, nothing of the product) registers, reads what the
// cell sends it from the transmission and answers as a mobile does. Each
// case starts its own cell; every request's result is read from the front
// end's status record.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/framework/test_folder.h"
#include "stacks/halyard/library/test/air_cell.h"
#include "stacks/halyard/library/test/air_layer3.h"
#include "testing/command_output.h"
#include "testing/gsmtap_capture.h"
#include "testing/private_temp.h"

namespace halyard::air {
namespace {

[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

constexpr std::uint32_t kMobile = 0x00ABCD;
constexpr std::uint32_t kProbe = 0x00A000;
constexpr std::uint32_t kGroup = 0x00F123;
constexpr std::uint32_t kAssignedGroup = 0x00F456;

// The downlink MM PDU types read here (16.10.39).
enum : unsigned { kDLocationUpdateAccept = 5, kDLocationUpdateCommand = 6, kDMmStatus = 12 };
// Downlink CMCE PDU types beside those of the shared set-up (14.8.28).
enum : unsigned { kDInfo = 5, kDFacility = 16 };

std::string Words(const std::vector<std::uint32_t>& words) {
  std::string text;
  for (std::uint32_t w : words) text += " " + std::to_string(w);
  return text;
}

// tshark's TETRA dissector on MAC blocks carried as GSMTAP: its text.
std::string Dissect(q4700_test::GsmtapTetraChannel channel, const std::vector<radio::Bits>& blocks) {
  q4700_test::GsmtapCapture capture;
  for (const radio::Bits& b : blocks) capture.Add(channel, 1, 1, b);
  stk::testing::TestFolder folder;
  const std::string file = folder.Write("air.pcap", capture.Bytes());
  int status = 0;
  const std::string text = q4700_test::CommandOutput(
      std::string("HOME=") + folder.path.string() + " " + TSHARK_PATH + " -n -r " + file + " -V 2>/dev/null", status);
  EXPECT_EQ(status, 0) << text;
  return text;
}

// Paging: D-MM STATUS to the mobile, which acknowledges it: success.
// Command registration: D-LOCATION UPDATE COMMAND, which the mobile answers
// with a registration (location update type: demand location updating); the
// cell accepts it, the mobile acknowledges the accept: success.
TEST(HalyardRequestsAir, PagingAndCommandRegistrationEndInTheStatusRecord) {
  AirCell cell("halyard_requests_mm");
  StartWithMobile(cell, kCellSettings, kProbe, kMobile);
  if (HasFatalFailure()) return;

  std::uint64_t from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_PagingRequest_To_TetraDll", {1, 0x21}), "0");
  const std::optional<RequestResult> paged = ResultOf(cell.front(), 0x21);
  ASSERT_TRUE(paged.has_value()) << cell.Output();
  EXPECT_EQ(paged->kind, 2u);
  EXPECT_EQ(paged->result, 1u);
  const std::optional<radio::Bits> status = L3OnAir(cell.capture, kMobile, from, kMmDiscriminator, kDMmStatus);
  ASSERT_TRUE(status.has_value()) << "no D-MM STATUS to the mobile on the air";

  from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_CommandRegistration_To_TetraDll", {1, 0x22}), "0");
  const std::optional<radio::Bits> command =
      L3OnAir(cell.capture, kMobile, from, kMmDiscriminator, kDLocationUpdateCommand);
  ASSERT_TRUE(command.has_value()) << "no D-LOCATION UPDATE COMMAND to the mobile on the air";
  const std::optional<radio::Bits> answer = radio::MobileMmAnswer(*command);
  ASSERT_TRUE(answer.has_value());
  Answer(cell, kMobile, radio::MacAccess(kMobile, radio::BlPdu(radio::BlKind::kData, false, 0, 1, *answer)));
  const std::optional<RequestResult> commanded = ResultOf(cell.front(), 0x22);
  ASSERT_TRUE(commanded.has_value()) << cell.Output();
  EXPECT_EQ(commanded->kind, 1u);
  EXPECT_EQ(commanded->result, 1u);
  const std::optional<radio::Bits> accept =
      L3OnAir(cell.capture, kMobile, from, kMmDiscriminator, kDLocationUpdateAccept);
  ASSERT_TRUE(accept.has_value()) << "no D-LOCATION UPDATE ACCEPT to the answer on the air";
  EXPECT_EQ(radio::Field(*accept, 4, 3), 6u);  // demand location updating
}

// A group call from the front end: the cell sets it up (D-SETUP to the
// group on the traffic timeslot), the status record shows it; the front
// end's transmission request (a 400 Hz tone from the instrument's own
// subscriber), a DTMF digit sent to the group (D-INFO with tone start and
// tone end, read by the mobile) and the transmission request that stops
// the call (D-RELEASE), each with its result.
TEST(HalyardRequestsAir, AGroupCallFromTheFrontEndWithItsTransmissionAndDtmfRequests) {
  AirCell cell("halyard_requests_call");
  StartWithMobile(cell, kCellSettings, kProbe, kMobile);
  if (HasFatalFailure()) return;

  std::uint64_t from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_VoiceCallRequest_To_TetraDll", {1, 0x51, 1, 0, kGroup, 1, 0, 0}), "0");
  const std::optional<RequestResult> called = ResultOf(cell.front(), 0x51);
  ASSERT_TRUE(called.has_value()) << cell.Output();
  EXPECT_EQ(called->kind, 5u);
  EXPECT_EQ(called->result, 1u);
  const CallStatus call = Call(cell.front());
  EXPECT_EQ(call.present, 1u);
  EXPECT_EQ(call.handle, 0x51u);
  EXPECT_EQ(call.destination, kGroup);
  const std::optional<DownlinkCmce> setup = CmceOnAir(cell.capture, kGroup, from, kDSetup);
  ASSERT_TRUE(setup.has_value()) << "no D-SETUP to the group on the air";
  EXPECT_EQ(setup->allocated_timeslots, 0b0100u);  // timeslot 2

  // The instrument's subscriber gives up the floor (D-TX CEASED to the group
  // while it still holds it; nothing to send once the call has gone into
  // its hang time).
  from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_VoiceCallTxRequest_To_TetraDll", {1, 0x55, 1}), "0");
  const std::optional<RequestResult> ceased = ResultOf(cell.front(), 0x55);
  ASSERT_TRUE(ceased.has_value()) << cell.Output();
  EXPECT_EQ(ceased->kind, 6u);
  EXPECT_EQ(ceased->result, 1u);

  // In the call's hang time it takes the floor again with a 400 Hz tone.
  from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_VoiceCallTxRequest_To_TetraDll", {1, 0x52, 9}), "0");
  const std::optional<RequestResult> tone = ResultOf(cell.front(), 0x52);
  ASSERT_TRUE(tone.has_value()) << cell.Output();
  EXPECT_EQ(tone->kind, 6u);
  EXPECT_EQ(tone->result, 1u);
  const std::optional<DownlinkCmce> granted = CmceOnAir(cell.capture, kGroup, from, kDTxGranted);
  ASSERT_TRUE(granted.has_value()) << "no D-TX GRANTED to the group on the air";
  EXPECT_EQ(granted->call_identifier, setup->call_identifier);

  from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_DtmfRequest_To_TetraDll", {1, 0x53, '5'}), "0");
  const std::optional<RequestResult> dtmf = ResultOf(cell.front(), 0x53);
  ASSERT_TRUE(dtmf.has_value()) << cell.Output();
  EXPECT_EQ(dtmf->kind, 7u);
  EXPECT_EQ(dtmf->result, 1u);
  // The mobile reads the tone start with the digit, then the tone end (the
  // reading from a multiframe before the request: it starts at a
  // synchronisation burst).
  // Each reading of the growing capture adds what it decoded, by where it
  // went out.
  std::map<std::size_t, radio::DtmfElement> tones;
  q4700_test::WaitUntil(
      [&] {
        for (const DownlinkCmce& c : CmceTo(cell.capture, kGroup, from - 80 * kSlotPairs)) {
          if (c.type != kDInfo || c.call_identifier != setup->call_identifier) continue;
          if (const std::optional<radio::DtmfElement> e = radio::ReadDInfoDtmf(c.pdu)) tones[c.at_pair / kSlotPairs] = *e;
        }
        return tones.size() >= 2;
      },
      5000);
  ASSERT_EQ(tones.size(), 2u) << "D-INFO with DTMF on the air";
  const radio::DtmfElement& start = tones.begin()->second;
  const radio::DtmfElement& end = tones.rbegin()->second;
  EXPECT_EQ(start.type, 0u);  // tone start
  EXPECT_EQ(start.digits, std::vector<unsigned>{5});
  EXPECT_EQ(end.type, 1u);  // tone end
  EXPECT_TRUE(end.digits.empty());

  from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_VoiceCallTxRequest_To_TetraDll", {1, 0x54, 0}), "0");
  const std::optional<RequestResult> stop = ResultOf(cell.front(), 0x54);
  ASSERT_TRUE(stop.has_value()) << cell.Output();
  EXPECT_EQ(stop->kind, 6u);
  EXPECT_EQ(stop->result, 1u);
  EXPECT_TRUE(q4700_test::WaitUntil([&] { return Call(cell.front()).present == 0; }, 5000));
  const std::optional<DownlinkCmce> release = CmceOnAir(cell.capture, kGroup, from, kDRelease);
  ASSERT_TRUE(release.has_value()) << "no D-RELEASE to the group on the air";
  EXPECT_EQ(release->call_identifier, setup->call_identifier);
}

// Whether `bits` hold `value` (`width` bits) anywhere.
bool Holds(const radio::Bits& bits, std::uint64_t value, unsigned width) {
  for (std::size_t at = 0; at + width <= bits.size(); ++at) {
    if (radio::Field(bits, at, width) == value) return true;
  }
  return false;
}

// A group assigned to the mobile from the front end: D-FACILITY with the
// SS-DGNA assignment of the group on the air, which the mobile receives and
// acknowledges on the link. The mobile's answer (U-FACILITY) is too long
// for a random-access burst, and the cell does not yet take a full-slot
// MAC-DATA on its control channel from the test radio: the mobile keeps
// silent, so the request ends with the time-out three seconds after it.
TEST(HalyardRequestsAir, AGroupAssignmentSentToTheMobile) {
  AirCell cell("halyard_requests_dgna");
  StartWithMobile(cell, kCellSettings, kProbe, kMobile);
  if (HasFatalFailure()) return;

  std::vector<std::uint32_t> request(22, 0);
  request[0] = 1;
  request[1] = 0x41;
  request[2] = 1;  // assign
  request[3] = kAssignedGroup;
  const std::uint64_t from = cell.Now();
  ASSERT_EQ(Request(cell, "Ext_Write_DgnaRequest_To_TetraDll", request), "0");
  const std::optional<DownlinkCmce> facility = CmceOnAir(cell.capture, kMobile, from, kDFacility);
  ASSERT_TRUE(facility.has_value()) << "no D-FACILITY to the mobile on the air";
  EXPECT_TRUE(Holds(facility->pdu, kAssignedGroup, 24));
  const std::optional<RequestResult> assigned = ResultOf(cell.front(), 0x41);
  ASSERT_TRUE(assigned.has_value()) << cell.Output();
  EXPECT_EQ(assigned->kind, 4u);
  EXPECT_EQ(assigned->result, 2u);
  // Not before its three seconds (the deadline's whole second may add one).
  EXPECT_GE(cell.Now() - from, 3u * 48000u);
}

// The SYSINFO fields (21.4.4.1, with the MLE's location area, subscriber
// class and BS service details in its TM-SDU) that a broadcast-data request
// sets.
struct Sysinfo {
  unsigned carrier = 0, txpwr = 0, rxlev = 0, access = 0, timeout = 0, location_area = 0, subscriber_class = 0,
           service_details = 0;
  bool operator==(const Sysinfo&) const = default;
};
Sysinfo ReadSysinfo(const radio::Bits& b) {
  const auto f = [&](std::size_t at, unsigned width) { return static_cast<unsigned>(radio::Field(b, at, width)); };
  return {f(4, 12), f(28, 3), f(31, 4), f(35, 4), f(39, 4), f(82, 14), f(96, 16), f(112, 12)};
}

// The SYSINFO blocks of the transmission from pair `from` to what is
// captured now.
std::vector<radio::Bits> SysinfosOnAir(const fs::path& capture, std::uint64_t from) {
  std::vector<radio::Bits> found;
  const std::uint64_t now = CapturedPairs(capture);
  if (now <= from + 80 * kSlotPairs) return found;
  const radio::DownlinkReading reading = radio::ReadDownlink(ReadCapture(capture, from, now - from), 48000.0, false);
  for (const radio::DownlinkSlot& s : reading.slots) {
    if (s.kind != radio::DownlinkSlot::Kind::kNormal2) continue;
    for (int k = 0; k < 2; ++k) {
      const radio::Bits& b = k == 0 ? s.block1 : s.block2;
      if ((k == 0 ? s.block1_ok : s.block2_ok) && radio::Field(b, 0, 4) == 0b1000u) found.push_back(b);
    }
  }
  return found;
}

// The front end's cell broadcast data while the cell works: the cell takes
// them at once (its confirm in the indication queue) and its SYSINFO
// carries them from then on, as the test radio and tshark read it.
TEST(HalyardRequestsAir, CellBroadcastDataChangeTheSysinfoOnTheAir) {
  AirCell cell("halyard_requests_sysinfo");
  ASSERT_TRUE(cell.Start());
  const std::uint64_t started = cell.Now();
  std::vector<radio::Bits> before;
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return !(before = SysinfosOnAir(cell.capture, started)).empty(); }, 10000));
  EXPECT_EQ(ReadSysinfo(before.back()).carrier, 3600u);
  while (cell.front().Ask("indication").rfind("0 ", 0) != 0) {
  }

  // The body: colour code, country and network code as configured, carrier
  // 3602, band 3, offset +6.25 kHz, the access parameters, location area
  // 0x777, subscriber class 0xFFFF, then the services offered (registration,
  // deregistration, system-wide services and speech).
  std::vector<std::uint32_t> body(29, 0);
  body[0] = 17 | 262u << 16;
  body[1] = 1001 | 3602u << 16;
  body[2] = 3;
  body[3] = 1;
  body[7] = 5;   // MS_TXPWR_MAX_CELL
  body[8] = 3;   // RXLEV_ACCESS_MIN
  body[9] = 7;   // ACCESS_PARAMETER
  body[10] = 9;  // RADIO_DOWNLINK_TIMEOUT
  body[11] = 0x777 | 0xFFFFu << 16;
  body[12] = body[13] = 1;  // registration, deregistration
  body[17] = body[18] = 1;  // system-wide services, TETRA speech
  const std::uint64_t from = cell.Now();
  ASSERT_EQ(cell.front().Ask("request 1" + Words(body)), "0");
  EXPECT_TRUE(q4700_test::WaitUntil([&] { return cell.front().Ask("indication") == "2 1 0"; }, 5000));

  // BS service details: registration, deregistration, "never minimum mode",
  // system-wide services, speech.
  const Sysinfo expected{3602, 5, 3, 7, 9, 0x777, 0xFFFF, 0xD60};
  std::optional<radio::Bits> changed;
  q4700_test::WaitUntil(
      [&] {
        for (const radio::Bits& b : SysinfosOnAir(cell.capture, from)) {
          if (ReadSysinfo(b).carrier == 3602) changed = b;
        }
        return changed.has_value();
      },
      10000);
  ASSERT_TRUE(changed.has_value()) << "no SYSINFO of the new carrier on the air";
  EXPECT_EQ(ReadSysinfo(*changed), expected);
  EXPECT_EQ(Status(cell.front()).work_state, 3u);  // still working

  if (std::string(TSHARK_PATH).empty()) return;
  const std::string text = Dissect(q4700_test::kGsmtapBnch, {*changed});
  for (const char* field : {"main-carrier: 3602", "ms-txpwr-max-cell: dbm-35 (5)", "access-parameter: dbm-39 (7)",
                            "la: 1911", "de-registration: 1", "migration: 0"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
  }
}

}  // namespace
}  // namespace halyard::air
