// The delivered site end to end, as its operator runs it: the signal service
// Sheave in simulation streams the library that the front end named for it,
// a front-end process configures the site for mobile testing and polls its
// status, and the test's mobile transmits into the receive samples that the
// simulation plays, while the test reads what the site sends from the
// simulation's transmit capture.
//
// The front end configures the site once; a configuration sent before the
// service's copy of the library streams waits for its stack side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "stacks/bowline/shell/test_layers/site_air.h"

namespace bowline {
namespace {

using namespace over_air;
using namespace site_air;

inline constexpr std::uint32_t kGroup = 100;  // the site record's dispatcher talkgroup
inline constexpr std::uint32_t kDevice = 9000;  // the site record's dispatcher device

constexpr std::uint8_t kCsbkoCBcast = 40;
constexpr std::uint8_t kMsAccepted = 0x44;  // ETSI TS 102 361-4 reason code
constexpr std::uint8_t kServiceKindIndividualShortData = 4, kServiceKindStatus = 7;
constexpr std::uint8_t kUdtOpcodeDownlink = 26;  // C_UDTHD
constexpr std::uint32_t kTextScheme8859_1 = 1;   // the front end's text coding scheme of ISO 8859-1
// The front end's device has a number of the PSTN type (its SSI as digits
// when the configuration gives none), so it talks as the PSTN gateway
// (PSTNI, ETSI TS 102 361-4 A.4).
constexpr std::uint32_t kDeviceTalker = 0xFFFEC0;
constexpr std::uint32_t kTrunkController = 0xFFFECA;  // TSI, ETSI TS 102 361-4 A.4
constexpr long long kResultOk = 1;
constexpr unsigned kAnswerRepeats = 12;  // 1.4 s of the mobile's answers, one every two frames

bool HasAckd(const std::vector<SentCsbk>& csbks, const Ackd& wanted) {
  const std::vector<Ackd> ackds = AckdsIn(csbks);
  return std::find(ackds.begin(), ackds.end(), wanted) != ackds.end();
}

// The mobile registers with its talkgroup (registration mode 1: the group as
// the C_RAND's target): the site's acknowledgement is on the air, and the
// front end's poll shows the mobile's SSI and its group.
TEST(BowlineSiteEndToEnd, AMobileRegistersWithItsGroupAndThePollShowsIt) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  EXPECT_EQ(Word(site.front.Status(), ulMobile_DataPresent), 0);

  const std::size_t mark = site.Mark();
  site.PlayCsbk(kCsbkoCRand, CRandData(kRegister, 1 << 2, kServiceKindRegistration, kGroup, kOverAirMobile));
  const Ackd accepted{3, 0x62, kOverAirMobile, kRegistrationGateway};
  const std::vector<SentCsbk> csbks = site.SentCsbksUntil(mark, [&](const auto& c) { return HasAckd(c, accepted); });
  for (const SentCsbk& c : csbks) EXPECT_EQ(c.colour, kOverAirColour);
  EXPECT_TRUE(HasAckd(csbks, accepted)) << AckdsIn(csbks).size() << " C_ACKDs\n" << site.Output();

  const std::vector<long long> status =
      site.StatusWhen([](const auto& s) { return Word(s, ulMobile_DataPresent) == 1; });
  EXPECT_EQ(Word(status, ulMobile_DataPresent), 1);
  EXPECT_EQ(Word(status, ulMobile_Ssi), kOverAirMobile);
  std::vector<long long> groups{Word(status, ulMobile_SelectedGroup)};
  for (std::uint32_t k = 0; k < 7; ++k) groups.push_back(Word(status, ulMobile_ScannedGroups + k));
  EXPECT_NE(std::find(groups.begin(), groups.end(), kGroup), groups.end()) << "the mobile's group in the poll";
  site.Stop();
}

// Three seconds of what the site sends from `mark` on, read by dsdccx: the
// control channel's CSBKs on slot 1 in the site's colour code.
::testing::AssertionResult ControlChannelOnAir(SheaveSite& site) {
  const std::size_t mark = site.Mark();
  constexpr std::size_t kPairs = 100 * test::kAirSlot;
  if (!WaitUntil([&] { return site.Mark() >= mark + kPairs; }, 10000)) {
    return ::testing::AssertionFailure() << "no transmission\n" << site.Output();
  }
  const std::string messages = q4700_test::RunDsdcc(q4700_test::DiscriminatorAudio(site.Sent(mark)), "-fr -T 3");
  const int csbks = q4700_test::CountLines(messages, "BS S1: .01 CSB");
  if (csbks < 10) return ::testing::AssertionFailure() << csbks << " CSBKs in colour code 1\n" << messages;
  return ::testing::AssertionSuccess();
}

// A configuration the front end sends before the signal service streams is
// answered as queued and taken by the service's copy once it streams: the
// site comes up without the front end configuring again.
TEST(BowlineSiteEndToEnd, AConfigurationSentBeforeTheServiceStreamsIsTakenOnceItDoes) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  static_assert(kOverAirColour == 1);
  SheaveSite site;
  ASSERT_TRUE(site.Load());
  ASSERT_EQ(site.front.Ask(ConfigLine(test::SiteRecord())), "0\n");
  ASSERT_TRUE(site.StartService());
  EXPECT_EQ(Word(site.WorkingStatus(), ulWorkState), kWorkStateWorking) << site.Output();
  EXPECT_TRUE(ControlChannelOnAir(site));
  site.Stop();
}

// The front end configures once, right after the service has loaded its
// copy of the library and before that copy streams, and never again: the
// configuration waits for the stack side and the site comes up with it.
TEST(BowlineSiteEndToEnd, AConfigurationSentRightAfterTheServiceLoadsTheLibraryIsTaken) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  SheaveSite site;
  ASSERT_TRUE(site.Load());
  std::string answer;
  ASSERT_TRUE(site.StartServiceWith([&] { answer = site.front.Ask(ConfigLine(test::SiteRecord())); }));
  ASSERT_EQ(answer, "0\n");
  EXPECT_EQ(Word(site.WorkingStatus(), ulWorkState), kWorkStateWorking) << site.Output();
  EXPECT_TRUE(ControlChannelOnAir(site));
  site.Stop();
}

// The signal service killed, or ended by its operator, and started again
// under the running front end, with the front end's copy loaded first or
// second: while no service runs, the status does not say the site works;
// the new service's copy is handed the configuration in force and the
// control channel is on the air again in the configured colour code,
// without the front end configuring again.
TEST(BowlineSiteEndToEnd, AServiceStartedAgainUnderTheFrontEndIsConfiguredAgain) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  for (const bool front_first : {true, false}) {
    SCOPED_TRACE(front_first ? "the front end loaded first" : "the service loaded first");
    SheaveSite site;
    if (front_first) {
      ASSERT_TRUE(site.Load());
      ASSERT_TRUE(site.StartService());
    } else {
      ASSERT_TRUE(site.StartService());
      ASSERT_TRUE(site.Load());
    }
    ASSERT_TRUE(site.Configure());
    for (const bool killed : {true, false}) {
      SCOPED_TRACE(killed ? "killed" : "ended by its operator");
      if (killed) {
        site.KillService();
      } else {
        site.StopService();
      }
      EXPECT_NE(Word(site.front.Status(), ulWorkState), kWorkStateWorking) << "no service runs the site";
      ASSERT_TRUE(site.StartService());
      ASSERT_EQ(Word(site.WorkingStatus(), ulWorkState), kWorkStateWorking) << site.Output();
      EXPECT_TRUE(ControlChannelOnAir(site));
    }
    site.Stop();
  }
}

// The mobile registered with its group, as the first test shows it.
::testing::AssertionResult Registered(SheaveSite& site) {
  const std::size_t mark = site.Mark();
  site.PlayCsbk(kCsbkoCRand, CRandData(kRegister, 1 << 2, kServiceKindRegistration, kGroup, kOverAirMobile));
  const Ackd accepted{3, 0x62, kOverAirMobile, kRegistrationGateway};
  if (!HasAckd(site.SentCsbksUntil(mark, [&](const auto& c) { return HasAckd(c, accepted); }), accepted)) {
    return ::testing::AssertionFailure() << "no registration acknowledgement\n" << site.Output();
  }
  if (Word(site.StatusWhen([](const auto& s) { return Word(s, ulMobile_DataPresent) == 1; }), ulMobile_Ssi) !=
      kOverAirMobile) {
    return ::testing::AssertionFailure() << "the poll does not show the mobile";
  }
  return ::testing::AssertionSuccess();
}

// Whether the poll shows the request of `kind` with `handle` done (result 1).
::testing::AssertionResult Confirmed(SheaveSite& site, long long kind, long long handle) {
  const std::vector<long long> status = site.StatusWhen(
      [&](const auto& s) { return Word(s, ulResult_Present) == kind && Word(s, ulResult_Handle) == handle; }, 10000);
  if (Word(status, ulResult_Present) != kind || Word(status, ulResult_Handle) != handle) {
    return ::testing::AssertionFailure() << "no result of request " << handle << " (kind " << kind << ")\n"
                                         << site.Output();
  }
  if (Word(status, ulResult) != kResultOk) {
    return ::testing::AssertionFailure() << "request " << handle << ": result " << Word(status, ulResult) << "\n"
                                         << site.Output();
  }
  return ::testing::AssertionSuccess();
}

// The front end pages the registered mobile: the site calls it with a C_AHOY
// on the control channel from the trunk system controller, the mobile
// accepts with a C_ACKU to the AHOY's source, and the poll shows the paging's
// result. The site pages once (its settings allow one try), so the answer is
// taken in the answer window of the first AHOY: the test's mobile, which
// cannot answer that soon after reading the AHOY from the site's
// transmission, repeats its acceptance from the request on (outside a grant
// the site does not take it), once the registration's recording has played
// out. A command registration: the site announces the mobile's registration
// in a C_BCAST, the mobile registers, and the poll shows that result.
TEST(BowlineSiteEndToEnd, PagingAndCommandRegistrationReachTheMobileAndItsAnswersAreConfirmed) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(site.LoadSettings("[Constants]\nPage_Request_Retries;1\n"));
  ASSERT_TRUE(Registered(site));
  site.WaitUntilPlayed();

  std::size_t mark = site.Mark();
  site.PlayCsbk(kCsbkoCAckU, CAckUData(kMsAccepted, kTrunkController, kOverAirMobile), kAnswerRepeats);
  ASSERT_EQ(site.front.Ask("request Ext_Write_PagingRequest_To_DmrDll 1 41"), "0\n");
  const auto ahoy_to_mobile = [](const SentCsbk& c) {
    return c.opcode == kCsbkoCAhoy && (c.data >> 24 & 0xFFFFFF) == kOverAirMobile;
  };
  std::vector<SentCsbk> csbks = site.SentCsbksUntil(
      mark, [&](const auto& c) { return std::any_of(c.begin(), c.end(), ahoy_to_mobile); });
  const auto ahoy = std::find_if(csbks.begin(), csbks.end(), ahoy_to_mobile);
  ASSERT_NE(ahoy, csbks.end()) << "no C_AHOY to the mobile\n" << site.Output();
  EXPECT_EQ(ahoy->data & 0xFFFFFF, kTrunkController) << "the AHOY's source";
  EXPECT_TRUE(Confirmed(site, ResultKind_Paging, 41));

  mark = site.Mark();
  ASSERT_EQ(site.front.Ask("request Ext_Write_CommandRegistration_To_DmrDll 1 42"), "0\n");
  const auto announcement = [](const SentCsbk& c) { return c.opcode == kCsbkoCBcast && (c.data >> 59) == 1; };
  csbks = site.SentCsbksUntil(mark, [&](const auto& c) { return std::any_of(c.begin(), c.end(), announcement); });
  ASSERT_TRUE(std::any_of(csbks.begin(), csbks.end(), announcement)) << "no registration announcement\n"
                                                                       << site.Output();
  site.PlayCsbk(kCsbkoCRand, CRandData(kRegister, 1 << 2, kServiceKindRegistration, kGroup, kOverAirMobile));
  EXPECT_TRUE(Confirmed(site, ResultKind_CommandReg, 42));
  site.Stop();
}

// A status message from the front end reaches the mobile: the site carries
// it in a C_AHOY of the status service (ETSI TS 102 361-4: the value's upper
// five bits in the service options mirror, its lower two in the
// appended-blocks field) from the front end's device to the mobile, which
// acknowledges it with a C_ACKU.
TEST(BowlineSiteEndToEnd, AStatusMessageReachesTheMobileAndItsAcknowledgementIsConfirmed) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  // The mobile's answer is taken only in the uplink slots granted after each
  // C_AHOY, a slot or two after it: the test's mobile cannot answer that
  // soon after reading the call from the site's transmission, so it repeats
  // its acknowledgement from the request on (outside a grant the site does
  // not take it), once the registration's recording has played out, and the
  // site calls as often as its settings allow.
  ASSERT_TRUE(site.LoadSettings("[Constants]\nSds_Ahoy_Retry;6\n"));
  ASSERT_TRUE(Registered(site));
  site.WaitUntilPlayed();

  constexpr std::uint32_t kStatus = 45;
  const std::size_t mark = site.Mark();
  site.PlayCsbk(kCsbkoCAckU, CAckUData(kMsAccepted, kDevice, kOverAirMobile), kAnswerRepeats);
  ASSERT_EQ(site.front.Ask("request Ext_Write_SdsSendRequest_To_DmrDll 1 51 0 " + std::to_string(kOverAirMobile) +
                           " 0 " + std::to_string(kStatus)),
            "0\n");
  const auto status_ahoy = [](const SentCsbk& c) {
    return c.opcode == kCsbkoCAhoy && (c.data >> 48 & 0xF) == 7 && (c.data >> 24 & 0xFFFFFF) == kOverAirMobile;
  };
  const std::vector<SentCsbk> csbks = site.SentCsbksUntil(
      mark, [&](const auto& c) { return std::any_of(c.begin(), c.end(), status_ahoy); });
  const auto ahoy = std::find_if(csbks.begin(), csbks.end(), status_ahoy);
  ASSERT_NE(ahoy, csbks.end()) << "no status C_AHOY to the mobile\n" << site.Output();
  EXPECT_EQ((ahoy->data >> 57 & 0x1F) << 2 | (ahoy->data >> 52 & 3), kStatus);
  EXPECT_EQ(ahoy->data & 0xFFFFFF, kDevice) << "the sender";

  // The mobile's acknowledgement to the status's sender is taken; the poll
  // shows the front end's request confirmed.
  EXPECT_TRUE(Confirmed(site, ResultKind_SdsSend, 51));
  site.Stop();
}

// Whether the site accepted a message of the mobile (C_ACKD, reason
// Message_Accepted) among `csbks`.
bool AcceptedForTheMobile(const std::vector<SentCsbk>& csbks) {
  const std::vector<Ackd> ackds = AckdsIn(csbks);
  return std::any_of(ackds.begin(), ackds.end(),
                     [](const Ackd& a) { return a.target == kOverAirMobile && a.reason == kMsAccepted; });
}

// A status message from the mobile to the front end's device: the mobile's
// C_RAND of the status service carries the value (its upper five bits in the
// service options, its lower two in the appended-blocks field), the poll
// shows it, and the site acknowledges it to the mobile with a C_ACKD.
TEST(BowlineSiteEndToEnd, AStatusMessageFromTheMobileReachesThePollAndIsAcknowledged) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(Registered(site));

  constexpr std::uint32_t kStatus = 45;
  const std::size_t mark = site.Mark();
  site.PlayCsbk(kCsbkoCRand, CRandData(kStatus >> 2, kStatus & 3, kServiceKindStatus, kDevice, kOverAirMobile));
  const std::vector<long long> status =
      site.StatusWhen([](const auto& s) { return Word(s, ulSdsIndication_Present) == 1; }, 10000);
  ASSERT_EQ(Word(status, ulSdsIndication_Present), 1) << site.Output();
  EXPECT_EQ(Word(status, ulSds_Type), 0) << "a status";
  EXPECT_EQ(Word(status, ulSds_Number), kStatus);

  const std::vector<SentCsbk> csbks = site.SentCsbksUntil(mark, AcceptedForTheMobile);
  EXPECT_TRUE(AcceptedForTheMobile(csbks)) << AckdsIn(csbks).size() << " C_ACKDs\n" << site.Output();
  site.Stop();
}

// The UDTs on both logical slots of the bursts.
std::vector<Udt> UdtsOnAir(const std::vector<DownlinkBurst>& bursts) {
  std::vector<Udt> udts = UdtsIn(OnSlot(bursts, 0));
  const std::vector<Udt> other = UdtsIn(OnSlot(bursts, 1));
  udts.insert(udts.end(), other.begin(), other.end());
  return udts;
}

// A text message from the front end reaches the mobile: the site sends it in
// a UDT on the control channel from the front end's device to the mobile,
// response requested, its characters coded in ISO 8859-1 as the front end's
// scheme names; the mobile acknowledges it with a C_ACKU to the sender, and
// the poll shows the request confirmed.
TEST(BowlineSiteEndToEnd, ATextMessageReachesTheMobileAndItsAcknowledgementIsConfirmed) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  // As for the status message: the site sends the UDT as often as its
  // settings allow, the test's mobile repeating its acknowledgement from the
  // request on.
  ASSERT_TRUE(site.LoadSettings("[Constants]\nSds_Udt_Retry;6\n"));
  ASSERT_TRUE(Registered(site));
  site.WaitUntilPlayed();

  // "Grüße", one character a word; ISO 8859-1 codes ü as 0xFC and ß as 0xDF.
  const std::vector<std::uint32_t> text = {'G', 'r', 0xFC, 0xDF, 'e'};
  std::string request = "request Ext_Write_SdsSendRequest_To_DmrDll 1 61 4 " + std::to_string(kOverAirMobile) +
                        " 0 0 0 " + std::to_string(kTextScheme8859_1) + " " + std::to_string(text.size());
  for (std::uint32_t c : text) request += " " + std::to_string(c);
  const std::size_t mark = site.Mark();
  site.PlayCsbk(kCsbkoCAckU, CAckUData(kMsAccepted, kDevice, kOverAirMobile), kAnswerRepeats);
  ASSERT_EQ(site.front.Ask(request), "0\n");
  const std::vector<Udt> udts =
      UdtsOnAir(site.SentBurstsUntil(mark, [](const auto& b) { return !UdtsOnAir(b).empty(); }));
  ASSERT_FALSE(udts.empty()) << "no UDT on the air\n" << site.Output();
  const Udt& udt = udts.front();
  EXPECT_FALSE(udt.group);
  EXPECT_TRUE(udt.response);
  EXPECT_EQ(udt.format, kUdtFormatIso8);
  EXPECT_EQ(udt.opcode, kUdtOpcodeDownlink);
  EXPECT_EQ(udt.destination, kOverAirMobile);
  EXPECT_EQ(udt.source, kDevice);
  EXPECT_EQ(Characters8(udt), (std::vector<std::uint8_t>{'G', 'r', 0xFC, 0xDF, 'e'}));

  EXPECT_TRUE(Confirmed(site, ResultKind_SdsSend, 61));
  site.Stop();
}

// A text message from the mobile to the front end's device: the mobile asks
// with a C_RAND for individual short data of one appended block, the site
// asks for it with a C_AHOY and takes the mobile's UDT in the uplink slots
// the AHOY grants; the poll shows the message decoded, and the site accepts
// it with a C_ACKD to the mobile. The test's mobile cannot see when the site
// grants those slots, so after its C_RAND it sends the UDT's header and its
// block in turn, frame by frame for 6 s: whichever frame the grant begins
// with, the site takes a header and the block after it (a mobile may start
// its answer one slot late).
TEST(BowlineSiteEndToEnd, ATextMessageFromTheMobileReachesThePollAndIsAccepted) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(Registered(site));

  const std::vector<std::uint16_t> text = {'H', 'a', 'l', 'l', 0xE9};  // é in ISO 8859-1
  const auto udt = MobileUdt(kUdtFormatIso8, 8, text, kDevice, kOverAirMobile);
  ASSERT_EQ(udt.size(), 2u) << "the header and one appended block";
  std::vector<test::SlotBits> slots = SheaveSite::CsbkSlots(
      kCsbkoCRand, CRandData(0, 0, kServiceKindIndividualShortData, kDevice, kOverAirMobile));
  const test::SlotBits header = test::MsDataBurst(kOverAirColour, kDataTypeDataHeader, udt[0].data());
  const test::SlotBits block = test::MsDataBurst(kOverAirColour, kDataTypeRateHalf, udt[1].data());
  for (int k = 0; k < 50; ++k) {
    slots.insert(slots.end(), 2, header);
    slots.insert(slots.end(), 2, block);
  }
  const std::size_t mark = site.Mark();
  site.Play(slots);

  const std::vector<long long> status =
      site.StatusWhen([](const auto& s) { return Word(s, ulSdsIndication_Present) == 1; }, 10000);
  ASSERT_EQ(Word(status, ulSdsIndication_Present), 1) << site.Output();
  EXPECT_EQ(Word(status, ulSds_Type), 4) << "a text";
  EXPECT_EQ(Word(status, ulSds_ReasonCode), 0);
  ASSERT_EQ(Word(status, ulSds_TextLength), static_cast<long long>(text.size()));
  for (std::size_t k = 0; k < text.size(); ++k) EXPECT_EQ(Word(status, ulSds_Text + k), text[k]) << k;

  const std::vector<SentCsbk> csbks = site.SentCsbksUntil(mark, AcceptedForTheMobile);
  EXPECT_TRUE(AcceptedForTheMobile(csbks)) << AckdsIn(csbks).size() << " C_ACKDs\n" << site.Output();
  site.Stop();
}

// A site record whose calls leave their traffic slot four seconds after the last talker.
// Four seconds: short enough to see the slot cleared within the test, long
// enough that a test process starved by a loaded machine still keys up on
// its grant before the site gives the slot up.
constexpr std::uint32_t kHangTimeS = 4;
DmrConfigRecord ShortHangTime() {
  DmrConfigRecord record = test::SiteRecord();
  record.ulVoiceCallHangTime = kHangTimeS;
  return record;
}

// Slots of the air within which the site clears the traffic slot once the
// last talker's transmission is in (or the front end released the call):
// the hang time (a frame every 60 ms), and two seconds for the voice still
// to repeat, the terminators and the P_CLEARs.
constexpr std::size_t kClearedWithinSlots = 2 * (kHangTimeS * 1000 / 60) + 2000 / 30;

// Whether `events` holds each of `wanted` in turn.
bool InTurn(const std::string& events, const std::vector<std::string>& wanted) {
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    at = events.find(w, at);
    if (at == std::string::npos) return false;
    at += w.size();
  }
  return true;
}

// The traffic slot of a talkgroup call's grant read from `mark` on
// (TV_GRANT on the control channel for the site's channel, the talkgroup
// and `talker`); 2 when no grant came.
unsigned GrantedSlot(SheaveSite& site, std::size_t mark, std::uint32_t talker) {
  const std::vector<Grant> grants =
      GrantsIn(site.SentCsbksUntil(mark, [](const auto& c) { return !GrantsIn(c).empty(); }));
  if (grants.empty()) {
    ADD_FAILURE() << "no grant\n" << site.Output();
    return 2;
  }
  const unsigned traffic = grants.front().slot;
  EXPECT_EQ(grants.front(), (Grant{kCsbkoGroupGrant, kSiteChannel, traffic, kGroup, talker}));
  return traffic;
}

// The downlink bursts from `mark` on once slot `traffic` is cleared and
// idle, or once the site has sent kClearedWithinSlots slots from capture
// mark `from` on (the air's own count, not the loaded machine's time).
std::vector<DownlinkBurst> UntilCleared(SheaveSite& site, std::size_t mark, unsigned traffic, std::size_t from) {
  return site.SentBurstsWithin(
      mark, [traffic](const auto& b) { return Events(OnSlot(b, traffic)).ends_with("P_CLEAR, idle"); }, from,
      kClearedWithinSlots);
}

// The voice frames of `slot` that are among `frames`, in the order sent;
// `fillers` gets the others (what the site sends in place of a frame it
// still awaits).
std::vector<test::VoiceFrame> RepeatedOf(const std::vector<DownlinkBurst>& slot, const std::vector<test::VoiceFrame>& frames,
                                         std::vector<test::VoiceFrame>& fillers) {
  std::vector<test::VoiceFrame> repeated;
  for (const test::VoiceFrame& f : VoiceOf(slot)) {
    (std::find(frames.begin(), frames.end(), f) != frames.end() ? repeated : fillers).push_back(f);
  }
  return repeated;
}

// The site's bursts are read across a block its loaded transmitter could
// not fill in time: the silent block (2240 zero pairs, one transmit block)
// shifts every later burst off the slot grid of those before, and each burst
// wholly after it is read as the same capture without the silence reads it,
// rather than as random voice from the old grid.
TEST(BowlineSiteEndToEnd, TheSitesBurstsAreReadAcrossASilentTransmitBlock) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  constexpr std::size_t kSlots = 48, kSilence = 2240;
  ASSERT_TRUE(q4700_test::WaitUntil([&] { return site.Mark() >= kSlots * test::kAirSlot; }, 10000));
  std::vector<std::int16_t> clean = site.Sent(0);
  clean.resize(2 * kSlots * test::kAirSlot);
  site.Stop();

  const std::size_t cut = 20 * test::kAirSlot + 700;  // inside a burst: that one is lost
  std::vector<std::int16_t> gapped = clean;
  gapped.insert(gapped.begin() + static_cast<std::ptrdiff_t>(2 * cut), 2 * kSilence, std::int16_t{0});
  const std::vector<DownlinkBurst> before = DownlinkBursts(clean), after = DownlinkBursts(gapped);
  const auto same = [](const DownlinkBurst& a, const DownlinkBurst& b) {
    return a.kind == b.kind && a.tc == b.tc && a.data_type == b.data_type && a.info == b.info && a.voice == b.voice;
  };
  std::size_t compared = 0;
  for (const DownlinkBurst& b : before) {
    if (b.at < cut + test::kAirSlot) continue;  // not wholly after the cut
    const auto moved = std::find_if(after.begin(), after.end(), [&](const auto& a) { return a.at == b.at + kSilence; });
    ASSERT_NE(moved, after.end()) << "the burst at " << b.at << " is not read after the silence";
    EXPECT_TRUE(same(*moved, b)) << "the burst at " << b.at;
    ++compared;
  }
  EXPECT_GE(compared, 20u);
  for (const DownlinkBurst& a : after) {  // and nothing else is read there
    if (a.at < cut + kSilence + test::kAirSlot) continue;
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const auto& b) { return b.at + kSilence == a.at; }))
        << "a burst at " << a.at << " that was not sent";
  }
}

// A talkgroup call from the mobile runs to its end: the site grants the
// traffic slot to the talkgroup (TV_GRANT), repeats the mobile's voice
// between its own header and terminator with the talker's LC, keeps the slot
// in hang time and then clears it; the poll shows the call while it runs and
// not after. Every frame of the mobile is repeated once, in order; where the
// loaded machine hands the site a frame later than its place on the
// downlink, the site fills the place with one filler frame and sends the
// mobile's frame after it.
TEST(BowlineSiteEndToEnd, AGroupCallFromTheMobileRunsToItsEnd) {
  SheaveSite site;
  ASSERT_TRUE(site.Start(ShortHangTime()));
  ASSERT_TRUE(Registered(site));

  // The mobile's talk spurt is made ahead: it keys up as soon as it reads its grant.
  const std::vector<test::VoiceFrame> frames = VoiceFrames(12, 3);
  const auto talk = site.Prepare(
      SheaveSite::BothSlots(Transmission(test::VoiceLc(test::kFlcoGroupVoice, kGroup, kOverAirMobile), frames)));
  const std::size_t mark = site.Mark();
  site.PlayCsbk(kCsbkoCRand, CRandData(0, 0, kServiceKindTalkgroupVoice, kGroup, kOverAirMobile));
  const unsigned traffic = GrantedSlot(site, mark, kOverAirMobile);
  ASSERT_LT(traffic, 2u);
  site.PlayPrepared(talk);
  std::vector<long long> status = site.StatusWhen([](const auto& s) { return Word(s, ulVoiceCall_Present) == 1; });
  EXPECT_EQ(Word(status, ulVoiceCall_Type), 1) << "a group call";
  EXPECT_EQ(Word(status, ulVoiceCall_DestinationSsi), kGroup);

  // The talk spurt played out is in the site's receiver.
  site.WaitUntilPlayed();
  const std::vector<DownlinkBurst> slot = OnSlot(UntilCleared(site, mark, traffic, site.Mark()), traffic);
  const std::string events = Events(slot);
  EXPECT_TRUE(InTurn(events, {"header G100<1234, voice, terminator G100<1234", "P_PROTECT", "P_CLEAR, idle"}))
      << events;
  std::vector<test::VoiceFrame> fillers;
  EXPECT_EQ(RepeatedOf(slot, frames, fillers), frames) << "every voice frame repeated once, in order";
  for (const test::VoiceFrame& f : fillers) EXPECT_EQ(f, fillers.front()) << "one filler frame";
  status = site.StatusWhen([](const auto& s) { return Word(s, ulVoiceCall_Present) == 0; });
  EXPECT_EQ(Word(status, ulVoiceCall_Present), 0) << "the call has ended";
  site.Stop();
}

// A talkgroup call from the front end runs to its end: the site grants the
// traffic slot to the talkgroup with the front end's device as the talker
// (as its number's gateway), sends the device's test tone between its header
// and terminator with the talker's LC embedded in the voice superframe
// (dsdccx reads the talker and the talkgroup from it), and clears the slot
// when the front end releases the call.
TEST(BowlineSiteEndToEnd, AGroupCallFromTheFrontEndRunsToItsEnd) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  SheaveSite site;
  ASSERT_TRUE(site.Start(ShortHangTime()));
  ASSERT_TRUE(Registered(site));

  const std::size_t mark = site.Mark();
  // Version, handle, group call, priority 0, the talkgroup, test tone 9, no hook, no phone call.
  ASSERT_EQ(site.front.Ask("request Ext_Write_VoiceCallRequest_To_DmrDll 1 71 1 0 " + std::to_string(kGroup) +
                           " 9 0 0"),
            "0\n");
  const unsigned traffic = GrantedSlot(site, mark, kDeviceTalker);
  ASSERT_LT(traffic, 2u);
  std::vector<long long> status = site.StatusWhen([](const auto& s) { return Word(s, ulVoiceCall_Present) == 1; });
  EXPECT_EQ(Word(status, ulVoiceCall_Handle), 71);
  EXPECT_EQ(Word(status, ulVoiceCall_DestinationSsi), kGroup);

  // The call is released once a whole embedded LC (voice bursts B to E) is
  // on the air: a receiver that joins late names the talker from it, and so
  // does dsdccx. Released earlier, the talk spurt may end before burst E.
  const auto talked = [traffic](const auto& b) { return !EmbeddedLcs(OnSlot(b, traffic)).empty(); };
  const std::vector<DownlinkBurst> heard = site.SentBurstsUntil(mark, talked);
  ASSERT_TRUE(talked(heard)) << "no embedded LC on the traffic slot\n" << Events(OnSlot(heard, traffic)) << "\n"
                             << site.Output();
  EXPECT_EQ(LcText(EmbeddedLcs(OnSlot(heard, traffic)).front()), "G100<16776896");
  const std::size_t released = site.Mark();
  ASSERT_EQ(site.front.Ask("request Ext_Write_VoiceCallTxRequest_To_DmrDll 1 72 0"), "0\n");  // release the call
  const std::vector<DownlinkBurst> bursts = UntilCleared(site, mark, traffic, released);
  const std::string events = Events(OnSlot(bursts, traffic));
  EXPECT_TRUE(InTurn(events, {"header G100<16776896, voice, terminator G100<16776896", "P_CLEAR, idle"})) << events;
  EXPECT_TRUE(Confirmed(site, ResultKind_VoiceCallTx, 72));
  status = site.StatusWhen([](const auto& s) { return Word(s, ulVoiceCall_Present) == 0; });
  EXPECT_EQ(Word(status, ulVoiceCall_Present), 0) << "the call has ended";

  const std::string messages = q4700_test::RunDsdcc(q4700_test::DiscriminatorAudio(site.Sent(mark)), "-fr -T 3");
  EXPECT_GE(q4700_test::CountLines(messages, "VOX 16776896>G00000100"), 1) << messages;
  site.Stop();
}

}  // namespace
}  // namespace bowline
