// The delivered library on the air as an operator runs it: the real signal
// service Sheave in simulation streams libHalyard.so (the real layer 3 over
// the real upper MAC) with its transmitter looped back into its receiver, a
// front-end process loads the same library and configures the cell through
// its configuration export. The cell synchronises to its own downlink, then
// works: the front end's status record says so, and the test radio written
// from EN 300 392-2 reads the configured cell from the transmission (SYNC's
// codes, SYSINFO's carrier). Then the test radio's mobile registers through
// the received signal (its random access decoded by the upper MAC, its
// U-LOCATION UPDATE DEMAND handled by layer 3), the front end's status
// record shows it, and the cell's D-LOCATION UPDATE ACCEPT addressed to it
// is read from the transmission by the test radio and by tshark over
// GSMTAP; a second mobile that the settings reject gets the
// D-LOCATION UPDATE REJECT with their cause.
#include <unistd.h>

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stacks/framework/test_folder.h"
#include "stacks/halyard/library/test/air_cell.h"
#include "testing/command_output.h"
#include "testing/gsmtap_capture.h"
#include "testing/host_process.h"
#include "testing/private_temp.h"
#include "testing/streaming_service.h"
#include "testing/tetra_radio/layer3_pdus.h"
#include "testing/tetra_radio/llc_pdus.h"
#include "testing/tetra_radio/tetra_radio.h"
#include "testing/wait_until.h"

namespace halyard {
namespace {

using namespace air;  // NOLINT: the on-air tests' shared vocabulary

[[maybe_unused]] const bool kOwnTempFolder = q4700_test::UseOwnTempFolder();

constexpr std::uint32_t kMobile = 0x00ABCD;
constexpr std::uint32_t kRejectedMobile = 0x00BCDE;
constexpr std::uint32_t kProbe = 0x00A000;  // and the 27 after it: the uplink timing's probe mobiles

// The full-slot MAC-RESOURCE PDUs addressed to `ssi` that the test radio
// reads in the transmission from pair `from` up to what is captured now,
// each as a block of its own that begins with it (a PDU may follow others
// in its block: the cell associates its PDUs of one slot).
std::vector<radio::Bits> BlocksTo(const fs::path& capture, std::uint32_t ssi, std::uint64_t from) {
  std::vector<radio::Bits> blocks;
  const std::uint64_t now = CapturedPairs(capture);
  if (now <= from + 8 * kSlotPairs) return blocks;
  const radio::DownlinkReading reading = radio::ReadDownlink(ReadCapture(capture, from, now - from), 48000.0, false);
  for (const radio::DownlinkSlot& s : reading.slots) {
    if (s.kind != radio::DownlinkSlot::Kind::kNormal1 || !s.block1_ok) continue;
    const radio::Bits& b = s.block1;
    // MAC-RESOURCE (21.4.3.1): type 2 bits, fill, position of grant,
    // encryption 2, random access flag, length 6 (octets; 62 and 63 fill
    // the block), address type 3 (0: the null PDU that ends it), address.
    for (std::size_t at = 0; at + 40 <= b.size() && radio::Field(b, at, 2) == 0;) {
      const auto length = radio::Field(b, at + 7, 6);
      const auto address_type = radio::Field(b, at + 13, 3);
      if (address_type == 0 || length == 0 || (length > 34 && length < 62)) break;
      if (radio::Field(b, at + 16, 24) == ssi) {
        radio::Bits block(b.begin() + static_cast<long>(at), b.end());
        block.resize(b.size(), 0);
        blocks.push_back(block);
      }
      if (length >= 62) break;
      at += length * 8;
    }
  }
  return blocks;
}

// tshark's TETRA dissector on the blocks carried as GSMTAP: its text.
std::string Dissect(const std::vector<radio::Bits>& blocks) {
  q4700_test::GsmtapCapture capture;
  for (const radio::Bits& b : blocks) capture.Add(q4700_test::kGsmtapSchF, 1, 1, b);
  stk::testing::TestFolder folder;
  const std::string file = folder.Write("air.pcap", capture.Bytes());
  int status = 0;
  const std::string text = q4700_test::CommandOutput(
      std::string("HOME=") + folder.path.string() + " " + TSHARK_PATH + " -n -r " + file + " -V 2>/dev/null", status);
  EXPECT_EQ(status, 0) << text;
  return text;
}

// The blocks addressed to `ssi` from pair `from` on, read again as the
// capture grows until tshark finds `pdu` among them (at most 30 s): the
// dissector's text, empty when it never did.
std::string AnswerOnAir(const fs::path& capture, std::uint32_t ssi, std::uint64_t from, const std::string& pdu) {
  std::string found;
  std::vector<radio::Bits> blocks;
  q4700_test::WaitUntil(
      [&] {
        // What was captured since the last reading (a few slots read twice:
        // a reading starts at the first SYNC it finds).
        const std::uint64_t now = CapturedPairs(capture);
        if (now < from + 80 * kSlotPairs) return false;
        const std::vector<radio::Bits> more = BlocksTo(capture, ssi, from);
        from = now - 20 * kSlotPairs;
        if (more.empty()) return false;
        blocks.insert(blocks.end(), more.begin(), more.end());
        const std::string text = Dissect(blocks);
        if (text.find(pdu) == std::string::npos) return false;
        found = text;
        return true;
      },
      30000);
  return found;
}

// The file a failed internal check of the cell writes (its memory pool, the
// trace with the check's text) in the service's private temporary folder:
// the service runs with this process's own TMPDIR.
fs::path CheckTokenFile() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("halyard-" + std::to_string(::getuid())) /
         "Halyard.token";
}

// The check texts a token file holds (the trace's texts that name a failed
// check or a checkpoint), for the failure's message.
std::string ChecksIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string texts, run;
  for (const char ch : bytes) {
    if (ch >= 0x20 && ch < 0x7F) {
      run += ch;
      continue;
    }
    if (run.size() >= 12 && (run.find('!') != std::string::npos || run.find("==") != std::string::npos ||
                             run.rfind("CB(", 0) == 0))
      texts += "\n  " + run;
    run.clear();
  }
  return texts;
}

TEST(HalyardAir, TheFrontEndConfiguresTheCellAndTheTestRadiosMobileRegisters) {
  AirCell cell("halyard_air");
  // The settings give the mobile no LA timer (so the accept carries no new
  // registered area).
  const std::string settings = "[MOBILE_CFG]\nMsAddress;" + std::to_string(kMobile) + "\nLaTimer;9\n";
  // Synchronising (1) until the upper MAC has found its own downlink in the
  // received signal, then working (3).
  ASSERT_TRUE(cell.Start(settings, [](q4700_test::HostProcess& front) {
    EXPECT_EQ(Status(front).work_state, 0u);  // not working before it is configured
  }));
  EXPECT_EQ(Status(cell.front()).mobile_present, 0u);  // the instrument's own subscriber is not shown
  const std::uint64_t configured = cell.Now();

  // Probe mobiles find where the cell takes the mobiles' bursts.
  ASSERT_TRUE(cell.FindUplinkTiming(kProbe));

  // The mobile demands registration there, in every slot of its file as it
  // plays in a loop; the front end's status record shows it.
  const std::uint64_t accept_from = cell.Now();
  Transmit(cell.folder, MobileAir(cell.UplinkOffset(), kMobile));
  ASSERT_TRUE(q4700_test::WaitUntil(
      [&] {
        const CellStatus s = Status(cell.front());
        return s.mobile_present == 1 && s.mobile_ssi == kMobile;
      },
      10000))
      << cell.Output();
  EXPECT_EQ(Status(cell.front()).work_state, 3u);

  // Settings loaded while the cell works reject a second mobile with cause
  // 5: its demands, in place of the first one's from the next play of the
  // file, are answered with the reject.
  const fs::path reject = cell.files / "reject.csv";
  std::ofstream(reject) << "[MOBILE_CFG]\nMsAddress;" << kRejectedMobile << "\nRejectCause;5\n";
  ASSERT_EQ(cell.front().Ask("cfg " + reject.string()).rfind("0", 0), 0u);
  const std::uint64_t reject_from = cell.Now();
  Transmit(cell.folder, MobileAir(cell.UplinkOffset(), kRejectedMobile));

  // Meanwhile the cell's answer to the first mobile: the test radio finds
  // the MAC-RESOURCE addressed to it on the downlink, tshark reads the
  // accept in it.
  if (!std::string(TSHARK_PATH).empty()) {
    const std::string text = AnswerOnAir(cell.capture, kMobile, accept_from, "mm: d-Location-Update-Accept (5)");
    ASSERT_FALSE(text.empty()) << "no D-LOCATION UPDATE ACCEPT on the air";
    EXPECT_NE(text.find("location-update-type: itsi-attach (3)"), std::string::npos) << text;
  } else {
    EXPECT_TRUE(q4700_test::WaitUntil([&] { return !BlocksTo(cell.capture, kMobile, accept_from).empty(); }, 30000));
  }

  // The test radio reads the configured cell from its transmission a second
  // after it worked (captured by now).
  const std::vector<IqPair> iq = ReadCapture(cell.capture, configured + 48000, (2 * 72 + 8) * kSlotPairs);
  ASSERT_FALSE(iq.empty());
  const radio::DownlinkReading reading = radio::ReadDownlink(iq, 48000.0, false);
  ASSERT_TRUE(reading.synchronised);
  ASSERT_TRUE(reading.sync.has_value());
  EXPECT_EQ(reading.sync->mcc, 262u);
  EXPECT_EQ(reading.sync->mnc, 1001u);
  EXPECT_EQ(reading.sync->colour_code, 17u);
  int sysinfos = 0;
  for (const radio::DownlinkSlot& s : reading.slots) {
    for (const radio::Bits* b : {&s.block1, &s.block2}) {
      const bool ok = b == &s.block1 ? s.block1_ok : s.block2_ok;
      if (b == &s.block1 && s.kind != radio::DownlinkSlot::Kind::kNormal2) continue;
      if (!ok || radio::Field(*b, 0, 4) != 0b1000u) continue;  // broadcast, SYSINFO
      const radio::SysinfoPdu si = radio::ParseSysinfo(*b);
      EXPECT_EQ(si.main_carrier, 3600u);
      EXPECT_EQ(si.band, 3u);
      EXPECT_EQ(si.offset, 1u);
      ++sysinfos;
    }
  }
  EXPECT_GT(sysinfos, 10);

  // The reject on the air.
  if (!std::string(TSHARK_PATH).empty()) {
    const std::string text = AnswerOnAir(cell.capture, kRejectedMobile, reject_from, "mm: d-Location-Update-Reject (7)");
    ASSERT_FALSE(text.empty()) << "no D-LOCATION UPDATE REJECT on the air";
    EXPECT_NE(text.find("reject-cause: 5"), std::string::npos) << text;
  }
  // The rejected mobile is never shown. (The first one goes too once it is
  // silent: the test radio acknowledges no accept, and an accept not
  // delivered ends the registration.)
  const CellStatus after = Status(cell.front());
  EXPECT_FALSE(after.mobile_present == 1 && after.mobile_ssi == kRejectedMobile);
}

constexpr std::uint32_t kSecondMobile = 0x00ABCE;
constexpr std::uint32_t kGroup = 0x00F123;

// The transmission grant of a D-TX GRANTED (EN 300 392-2 14.7.1.15) and of
// a D-CONNECT (14.7.1.4): 0 granted, 1 not granted, 3 granted to another user.
unsigned TxGrantOf(const DownlinkCmce& c) {
  return static_cast<unsigned>(radio::Field(c.pdu, c.type == kDConnect ? 25 : 19, 2));
}

// Two test-radio mobiles register (each acknowledging its accept), then,
// on one cell:
// - the first calls the group over the air: the cell answers it with
//   D-CONNECT allocating the traffic slot (timeslot 2) with the floor, and
//   calls the group with D-SETUP; the front end's status record shows the
//   call with the group;
// - the caller sends no speech, so after two seconds of a silent traffic
//   slot the cell takes the floor back (D-TX INTERRUPT on the traffic slot);
//   its U-TX CEASED there is answered with D-TX CEASED, and the second
//   mobile's U-TX DEMAND gets the floor: D-TX GRANTED (granted) to it and
//   (granted to another user) to the group;
// - the caller's U-DISCONNECT on the traffic slot ends the call: D-RELEASE
//   to the group deassigns the traffic slot, which carries the idle
//   broadcast again, and the status record shows no call;
// - then the first calls the second (individual, direct set-up): D-CALL
//   PROCEEDING to the caller, D-SETUP to the called mobile; its U-ALERT and
//   U-CONNECT bring D-CONNECT to the caller and D-CONNECT ACK to it, the
//   status record showing the call to the second mobile; the caller's
//   U-DISCONNECT releases both.
TEST(HalyardAir, TwoMobilesCallTheirGroupAndEachOther) {
  fs::remove(CheckTokenFile());  // this case's checks only
  AirCell cell("halyard_call");
  ASSERT_TRUE(cell.Start(kCellSettings));
  EXPECT_EQ(Call(cell.front()).present, 0u);
  ASSERT_TRUE(cell.FindUplinkTiming(kProbe));
  ASSERT_TRUE(cell.Register({kMobile, kSecondMobile}));

  // U-SETUP: a simplex group call, asking to transmit.
  radio::USetup setup;
  setup.service.communication = 1;  // point to multipoint
  setup.request_to_transmit = 1;
  setup.called = radio::CalledParty{1, kGroup};
  std::uint64_t from = cell.Now();
  cell.Send({CmceAccess(kMobile, radio::BuildUSetup(setup))});
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return Call(cell.front()).present == 1; }, 10000)) << cell.Output();
  const CallStatus call = Call(cell.front());
  EXPECT_EQ(call.type, 1u) << "a group call";
  EXPECT_EQ(call.destination, kGroup);
  EXPECT_NE(call.handle, 0u);
  EXPECT_EQ(Status(cell.front()).mobile_ssi, kMobile);
  const std::optional<DownlinkCmce> connect = CmceOnAir(cell.capture, kMobile, from, kDConnect);
  ASSERT_TRUE(connect.has_value()) << "no D-CONNECT to the caller on the air";
  EXPECT_EQ(connect->call_identifier, call.handle);
  EXPECT_EQ(connect->timeslot, 1u);
  EXPECT_EQ(connect->allocated_timeslots, 0b0100u);  // timeslot 2
  EXPECT_EQ(TxGrantOf(*connect), 0u);
  const std::optional<DownlinkCmce> group_setup = CmceOnAir(cell.capture, kGroup, from, kDSetup);
  ASSERT_TRUE(group_setup.has_value()) << "no D-SETUP to the group on the air";
  EXPECT_EQ(group_setup->call_identifier, call.handle);
  EXPECT_EQ(group_setup->allocated_timeslots, 0b0100u);

  // The traffic slot carries the call, not the idle timeslot's broadcast.
  // (The second after the D-CONNECT: the floor is taken back after two.)
  const std::uint64_t in_call_from = connect->at_pair + 8 * kSlotPairs;
  TimeslotContent in_call;
  EXPECT_TRUE(q4700_test::WaitUntil(
      [&] { return (in_call = TimeslotOnAir(cell.capture, in_call_from, in_call_from + 48000, 2)).slots > 0; },
      10000));
  EXPECT_GE(in_call.slots, 12);
  EXPECT_EQ(in_call.broadcast, 0) << in_call.slots;

  // The silent caller loses the floor; the call stays, in its hang time.
  const std::optional<DownlinkCmce> interrupt = CmceOnAir(cell.capture, kMobile, from, kDTxInterrupt);
  ASSERT_TRUE(interrupt.has_value()) << "no D-TX INTERRUPT to the silent caller on the air";
  EXPECT_EQ(interrupt->call_identifier, call.handle);
  EXPECT_EQ(interrupt->timeslot, 2u);
  EXPECT_EQ(Call(cell.front()).present, 1u);

  // U-TX CEASED from the caller, then U-TX DEMAND from the second mobile.
  from = cell.Now();
  cell.Send({}, {CmceAccess(kMobile, radio::BuildUTxCeased(call.handle))}, 2, 2);
  const std::optional<DownlinkCmce> ceased = CmceOnAir(cell.capture, kMobile, from, kDTxCeased);
  ASSERT_TRUE(ceased.has_value()) << "no D-TX CEASED to the caller on the air";
  EXPECT_EQ(ceased->call_identifier, call.handle);
  EXPECT_EQ(ceased->timeslot, 2u);
  from = cell.Now();
  cell.Send({}, {CmceAccess(kSecondMobile, radio::BuildUTxDemand(call.handle, 0, 0))}, 2, 2);
  const std::optional<DownlinkCmce> granted = CmceOnAir(cell.capture, kSecondMobile, from, kDTxGranted);
  ASSERT_TRUE(granted.has_value()) << "no D-TX GRANTED to the second mobile on the air";
  EXPECT_EQ(granted->call_identifier, call.handle);
  EXPECT_EQ(TxGrantOf(*granted), 0u);
  const std::optional<DownlinkCmce> others = CmceOnAir(cell.capture, kGroup, from, kDTxGranted);
  ASSERT_TRUE(others.has_value()) << "no D-TX GRANTED to the group on the air";
  EXPECT_EQ(TxGrantOf(*others), 3u);
  EXPECT_EQ(Call(cell.front()).handle, call.handle);

  // The caller ends the call on the traffic slot.
  from = cell.Now();
  const std::uint64_t disconnect_from = from;
  cell.Send({}, {CmceAccess(kMobile, radio::BuildUDisconnect(call.handle, 1))}, 2, 2);
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return Call(cell.front()).present == 0; }, 10000)) << cell.Output();
  cell.Silence();
  const std::optional<DownlinkCmce> release = CmceOnAir(cell.capture, kGroup, from, kDRelease);
  ASSERT_TRUE(release.has_value()) << "no D-RELEASE to the group on the air";
  EXPECT_EQ(release->call_identifier, call.handle);
  EXPECT_EQ(release->timeslot, 2u);
  EXPECT_EQ(release->allocated_timeslots, 0u);  // the traffic slot deassigned
  // Cleared: the D-RELEASE to the group goes N253 + 1 times (twice) on the
  // traffic slot, the repetition in the next of its slots that may carry
  // it: with the uplink carrying traffic, a PDU to another address than
  // the talker's goes on the slot's SACCH, its frame 18, which on timeslot
  // 2 is free of the broadcast every other multiframe, so it follows at
  // most two multiframes (144 slots) after the first. With the last one
  // the slot is deassigned: from its next slot on, timeslot 2 is idle and
  // carries the broadcast.
  // A copy that shares its frame 18 with the talker's PDUs may go in two
  // fragments, the MAC-END in the next frame 18 that may carry it; it
  // counts where it ends. Both are counted from the disconnection on, read
  // whole from a multiframe before it (a reading starts at a SYNC),
  // whichever of them the search above read first.
  const std::uint64_t repeats_by = release->at_pair + 144 * kSlotPairs;
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return cell.Now() > repeats_by + 8 * kSlotPairs; }, 10000));
  std::vector<DownlinkCmce> releases;
  for (const DownlinkCmce& c : CmceTo(cell.capture, kGroup, disconnect_from - 80 * kSlotPairs))
    if (c.type == kDRelease && c.timeslot == 2 && c.call_identifier == call.handle) releases.push_back(c);
  ASSERT_EQ(releases.size(), 2u) << "D-RELEASE to the group on the traffic slot, repeated once";
  EXPECT_LE(releases[1].at_pair - releases[0].at_pair, 144 * kSlotPairs) << "slots between the two";
  const std::uint64_t cleared_from = releases.back().at_pair + kSlotPairs;  // from its next slot of timeslot 2
  TimeslotContent cleared;
  EXPECT_TRUE(q4700_test::WaitUntil(
      [&] { return (cleared = TimeslotOnAir(cell.capture, cleared_from, cleared_from + 48000, 2)).slots > 0; },
      10000));
  EXPECT_GE(cleared.slots, 12);
  EXPECT_EQ(cleared.broadcast, cleared.slots) << cleared.slots;

  // An individual call, direct set-up, simplex.
  radio::USetup individual;
  individual.request_to_transmit = 1;
  individual.called = radio::CalledParty{1, kSecondMobile};
  from = cell.Now();
  cell.Send({CmceAccess(kMobile, radio::BuildUSetup(individual))});
  // The called mobile answers as soon as it reads its D-SETUP (a direct
  // set-up waits seven seconds for it).
  const std::uint64_t setup_from = from;
  const std::optional<DownlinkCmce> offered = CmceOnAir(cell.capture, kSecondMobile, from, kDSetup);
  ASSERT_TRUE(offered.has_value()) << "no D-SETUP to the called mobile on the air";
  const unsigned handle = offered->call_identifier;
  EXPECT_NE(handle, call.handle);
  from = cell.Now();
  // Once: a mobile in a call that signals again on the control channel is
  // taken out of the call.
  ASSERT_TRUE(cell.SendOnce({CmceAccess(kSecondMobile, radio::BuildUAlert(handle, 0, std::nullopt)),
                             CmceAccess(kSecondMobile, radio::BuildUConnect(handle, 0, 0, std::nullopt))}));
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return Call(cell.front()).present == 1; }, 10000)) << cell.Output();
  // The alerting called mobile made it a hook-signalling call: the floor is
  // the called mobile's, the call's other party (the record's destination)
  // the caller.
  EXPECT_EQ(Call(cell.front()).handle, handle);
  EXPECT_EQ(Call(cell.front()).type, 2u) << "an individual simplex call";
  EXPECT_EQ(Call(cell.front()).destination, kMobile);
  const std::optional<DownlinkCmce> individual_connect = CmceOnAir(cell.capture, kMobile, from, kDConnect);
  ASSERT_TRUE(individual_connect.has_value()) << "no D-CONNECT to the caller on the air";
  EXPECT_EQ(individual_connect->call_identifier, handle);
  EXPECT_TRUE(individual_connect->allocated_timeslots.has_value());
  const std::optional<DownlinkCmce> connect_ack = CmceOnAir(cell.capture, kSecondMobile, from, kDConnectAck);
  ASSERT_TRUE(connect_ack.has_value()) << "no D-CONNECT ACK to the called mobile on the air";
  EXPECT_EQ(connect_ack->call_identifier, handle);
  // The caller ends it at once on the traffic slot (no speech keeps it: the
  // floor is taken back after two seconds and the hang time ends it ten
  // later): D-RELEASE (cause 1, user requested) to the called mobile.
  const unsigned bitmap = individual_connect->allocated_timeslots.value_or(0b0100);
  const unsigned traffic_timeslot = bitmap == 0b0010 ? 3 : bitmap == 0b0001 ? 4 : 2;
  from = cell.Now();
  cell.Send({}, {CmceAccess(kMobile, radio::BuildUDisconnect(handle, 1))}, traffic_timeslot, 2);
  const std::optional<DownlinkCmce> proceeding = CmceOnAir(cell.capture, kMobile, setup_from, kDCallProceeding);
  ASSERT_TRUE(proceeding.has_value()) << "no D-CALL PROCEEDING to the caller on the air";
  EXPECT_EQ(proceeding->call_identifier, handle);
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return Call(cell.front()).present == 0; }, 10000)) << cell.Output();
  cell.Silence();
  const std::optional<DownlinkCmce> called_release =
      CmceOnAir(cell.capture, kSecondMobile, from, kDRelease, 15000,
                [&](const DownlinkCmce& c) { return c.call_identifier == handle && radio::Field(c.pdu, 19, 5) == 1; });
  ASSERT_TRUE(called_release.has_value()) << "no D-RELEASE to the called mobile on the air";
  EXPECT_EQ(called_release->call_identifier, handle);
  EXPECT_EQ(called_release->timeslot, traffic_timeslot);
  // The checks held through the registrations and both calls: the slot
  // grants' (a grant told again with another slot kind than planned), and
  // the basic link's stop and wait (the probes' repeated registrations are
  // answered while the last answer still waits for its BL-ACK: the next
  // answer waits in the queue, and none is sent while another one waits).
  const std::string checks = fs::exists(CheckTokenFile()) ? ChecksIn(CheckTokenFile()) : std::string();
  EXPECT_EQ(checks.find("stGrantedSlots"), std::string::npos) << "a check failed: " << CheckTokenFile() << checks;
  EXPECT_EQ(checks.find("Why waiting for BL-ACK"), std::string::npos) << "a check failed: " << CheckTokenFile() << checks;
  EXPECT_EQ(checks.find("pstBlDataSendRequest"), std::string::npos) << "a check failed: " << CheckTokenFile() << checks;
}

// A signal service killed while its cell works leaves the front end's
// status showing no working cell (work state 0) from the first read after,
// for as long as none runs, not the last record its layer 3 wrote.
TEST(HalyardAir, AKilledServiceShowsNoWorkingCell) {
  AirCell cell("halyard_killed");
  ASSERT_TRUE(cell.Start());
  cell.KillService();
  EXPECT_EQ(Status(cell.front()).work_state, 0u);
  EXPECT_FALSE(q4700_test::WaitUntil([&] { return Status(cell.front()).work_state != 0; }, 1500))
      << "a working cell shown with no service";
}

// In the recording modes the running copy's token file is the received
// I/Q: once the cell of configuration mode 17 (the cell, recording) works,
// synchronised to its own downlink (looped back 60 dB down), Sheave plays a file of known pairs (208,000 a second) into the
// library's receive entry; the token file the front end asks for holds
// those pairs as they came, oldest first, without the pool's magic. A
// file pair's I is a multiple of 128 (its place in the file) and its Q the
// negated I: the weak downlink added to it moves neither past half a step.
TEST(HalyardAir, RecordingModeSavesTheReceivedPairsAsTheTokenFile) {
  const fs::path folder = fs::current_path() / ("halyard_recording_" + std::to_string(::getpid()));
  const fs::path files = folder.string() + "_files";
  fs::remove_all(files);
  fs::create_directories(files);
  constexpr std::int32_t kPlaces = 509, kStep = 128, kLowest = -32576;
  std::vector<IqPair> played(4 * 208000);
  for (std::size_t k = 0; k < played.size(); ++k) {
    const auto i = static_cast<std::int16_t>(kLowest + static_cast<std::int32_t>(k % kPlaces) * kStep);
    played[k] = IqPair{i, static_cast<std::int16_t>(-i)};
  }
  // The place in the file of a received pair, or -1 when it is none of the file's.
  const auto place = [&](const IqPair& p) -> std::int32_t {
    const std::int32_t n = (p.I - kLowest + kStep / 2) / kStep;
    const std::int32_t i = kLowest + n * kStep;
    if (p.I - kLowest < -kStep / 2 || n < 0 || n >= kPlaces) return -1;
    if (std::abs(p.I - i) >= kStep / 2 || std::abs(p.Q + i) >= kStep / 2) return -1;
    return n;
  };
  {
    q4700_test::HostProcess front(HALYARD_TEST_FRONT);
    ASSERT_EQ(front.Ask("load " HALYARD_LIBRARY_PATH), "ok");
    q4700_test::StreamingService service(folder, HALYARD_LIBRARY_PATH,
                                         {{"Q4700_SIM_TX_CAPTURE", (files / "tx.iq").string()},
                                          {"Q4700_SIM_RF_LOOPBACK", "1,60,0"}});
    ASSERT_TRUE(service.Stream()) << service.Output();
    ASSERT_EQ(front.Ask(ConfigArray(262, 1001, 17, 0x1234, 17)), "0");
    ASSERT_TRUE(q4700_test::WaitUntil([&] { return Status(front).work_state == 3; }, 30000))
        << front.Ask("cellstatus") << "\n" << service.Output();
    Transmit(folder, played);

    // Two seconds of air (the transmitter's capture, 48,000 pairs a second)
    // after the file is in place, then the token file asked for once.
    const fs::path capture = files / "tx.iq";
    const std::uint64_t from = CapturedPairs(capture);
    ASSERT_TRUE(q4700_test::WaitUntil([&] { return CapturedPairs(capture) > from + 2 * 48000; }, 20000));
    const std::string base = (files / "rec").string();
    const fs::path running = base + "_First.tok";
    ASSERT_EQ(front.Ask("token " + base + ".tok"), "0");
    std::uintmax_t size = 0;
    const bool saved = q4700_test::WaitUntil(
        [&] {
          std::error_code error;
          const std::uintmax_t now = fs::file_size(running, error);
          const bool settled = !error && now > 0 && now == size;
          size = error ? 0 : now;
          return settled;
        },
        30000, std::chrono::milliseconds(300));
    ASSERT_TRUE(saved) << "no token file of the running copy\n" << service.Output();
    std::ifstream in(running, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<char> head(bytes.begin(), bytes.begin() + static_cast<long>(std::min<std::size_t>(bytes.size(), 14)));
    ASSERT_EQ(bytes.size() % sizeof(IqPair), 0u);
    std::vector<IqPair> got(bytes.size() / sizeof(IqPair));
    std::memcpy(got.data(), bytes.data(), bytes.size());
    // The longest run of the file's pairs in their order.
    std::size_t longest = 0, run = 0;
    std::int32_t last = -1;
    for (const IqPair& p : got) {
      const std::int32_t n = place(p);
      run = n >= 0 && last >= 0 && n == (last + 1) % kPlaces ? run + 1 : (n >= 0 ? 1 : 0);
      longest = std::max(longest, run);
      last = n;
    }
    const std::size_t pairs = got.size();
    const bool recorded = longest >= 208000;
    EXPECT_TRUE(recorded) << "pairs " << pairs << ", longest run of the file in order " << longest << "\n"
                          << service.Output();
    EXPECT_NE(std::string(head.begin(), head.end()), std::string("J9_MEMPOOL_V1\0", 14)) << "no pool image";
    service.Stop();
    EXPECT_EQ(front.Exit(), 0);
  }
  fs::remove_all(folder);
  q4700_test::RemoveOrKeepOnFailure(files);
}

}  // namespace
}  // namespace halyard
