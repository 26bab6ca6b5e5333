// Calls at the delivered site over the air: test mobiles registered through
// the receive entry set up an individual call and a talkgroup call; the
// site's control-channel signalling and its traffic slot are read back from
// the transmitted samples, slot by slot in step with the received ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stacks/bowline/shell/test_layers/over_air.h"

namespace bowline {
namespace {

using namespace over_air;

constexpr std::uint32_t kCalling = kOverAirMobile, kCalled = 1235;
constexpr std::uint32_t kTalkgroup = 100;
constexpr std::uint32_t kSiteChannel = 10;  // the site record's channel number

bool HasAckd(const std::vector<SentCsbk>& c) { return !AckdsIn(c).empty(); }
bool HasAhoy(const std::vector<SentCsbk>& c) { return !AhoysIn(c).empty(); }
bool HasGrant(const std::vector<SentCsbk>& c) { return !GrantsIn(c).empty(); }

// Registers mobile `id` and checks the site's acknowledgement.
void Register(AirLink& air, std::uint32_t id) {
  air.Queue(CsbkSlot(kCsbkoCRand, RegistrationOf(id)));
  EXPECT_EQ(AckdsIn(air.RunUntil(HasAckd, air.Mark(), 100)),
            (std::vector<Ackd>{{3, 0x62, id, kRegistrationGateway}}))
      << "registration of " << id;
}

// The logical slot of the control channel: the TDMA channel bit of the
// bursts that carry the site's C_ALOHA.
unsigned ControlSlot(const std::vector<DownlinkBurst>& bursts) {
  for (const DownlinkBurst& b : bursts) {
    if (b.kind == DownlinkBurst::kData && b.data_type == 3 && (b.info[0] & 0x3F) == 25) return b.tc;
  }
  return 2;
}

// A mobile's individual call to another registered mobile: the site pages
// the called mobile with an AHOY naming the caller, and once the called
// mobile accepts (C_ACKU), grants both a traffic slot on the control channel.
TEST(BowlineCallsOverAir, AnIndividualCallIsSetUpWithAhoyAnswerAndGrant) {
  OverAirSite site;
  ASSERT_TRUE(site.Start());
  AirLink air(site);
  Register(air, kCalling);
  Register(air, kCalled);

  air.Queue(CsbkSlot(kCsbkoCRand, CRandData(0, 0, kServiceKindIndividualVoice, kCalled, kCalling)));
  const std::size_t asked = air.Mark();
  const std::vector<SentCsbk> paging = air.RunUntil(HasAhoy, asked, 100);
  ASSERT_EQ(AhoysIn(paging), (std::vector<Ahoy>{{kCalled, kCalling}}));
  EXPECT_TRUE(GrantsIn(paging).empty()) << "no grant before the called mobile answers";

  // The called mobile accepts. The test does not know how far the site's
  // receive clock stands from its transmit clock, so the answer is repeated
  // over the frames around the slot the AHOY grants it; copies outside that
  // slot reach no waiting operation and are dropped.
  for (int k = 0; k < 12; ++k) air.Queue(CsbkSlot(kCsbkoCAckU, CAckUData(kReasonMsAccepted, kCalling, kCalled)));
  const std::size_t answered = air.Mark();
  const std::vector<SentCsbk> granted = air.RunUntil(HasGrant, answered, 120, 24);
  const std::vector<Grant> grants = GrantsIn(granted);
  ASSERT_FALSE(grants.empty()) << granted.size() << " CSBKs";
  const unsigned control = ControlSlot(DownlinkBursts(air.Since(asked)));
  ASSERT_LT(control, 2u);
  for (const Grant& g : grants) {
    EXPECT_EQ(g, (Grant{kCsbkoPrivateGrant, kSiteChannel, 1 - control, kCalled, kCalling}));
  }
  EXPECT_EQ(site.front.Exit(), 0);
}

// Voice frames of a talker: 216 bits each from a seeded generator.
std::vector<test::VoiceFrame> VoiceFrames(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<test::VoiceFrame> frames(n);
  for (test::VoiceFrame& f : frames) {
    for (std::uint8_t& b : f) b = static_cast<std::uint8_t>(random());
  }
  return frames;
}

// A talker's transmission on the traffic slot: the voice LC header, the
// superframes of its voice frames (six a superframe) and the terminator.
std::vector<test::SlotBits> Transmission(const std::array<std::uint8_t, 9>& lc, const std::vector<test::VoiceFrame>& frames) {
  std::vector<test::SlotBits> slots = {test::MsLcBurst(kOverAirColour, test::kDataTypeVoiceLcHeader, lc)};
  for (std::size_t k = 0; k + 6 <= frames.size(); k += 6) {
    std::array<test::VoiceFrame, 6> six;
    std::copy(frames.begin() + static_cast<std::ptrdiff_t>(k), frames.begin() + static_cast<std::ptrdiff_t>(k + 6), six.begin());
    for (const test::SlotBits& b : test::MsVoiceSuperframe(kOverAirColour, lc, six)) slots.push_back(b);
  }
  slots.push_back(test::MsLcBurst(kOverAirColour, test::kDataTypeTerminatorWithLc, lc));
  return slots;
}

// The site's traffic slot told burst by burst, runs of the same kept once:
// "P_PROTECT", "P_CLEAR", "idle", "voice", and headers and terminators with
// their LC ("header G100<1234": FLCO group or unit, target, source).
std::string LcText(const std::array<std::uint8_t, 9>& lc) {
  const std::uint32_t target = static_cast<std::uint32_t>(lc[3] << 16 | lc[4] << 8 | lc[5]);
  const std::uint32_t source = static_cast<std::uint32_t>(lc[6] << 16 | lc[7] << 8 | lc[8]);
  const char* flco = lc[0] == test::kFlcoGroupVoice ? "G" : lc[0] == test::kFlcoUnitToUnitVoice ? "U" : "?";
  std::string text = flco + std::to_string(target) + "<" + std::to_string(source);
  if (lc[1] != 0 || lc[2] != 0) text += " FID/options " + std::to_string(lc[1]) + "/" + std::to_string(lc[2]);
  return text;
}
std::string Events(const std::vector<DownlinkBurst>& slot) {
  std::vector<std::string> events;
  for (const DownlinkBurst& b : slot) {
    std::string e;
    if (b.kind != DownlinkBurst::kData) {
      e = "voice";
    } else if (const auto lc = LcOf(b)) {
      e = (b.data_type == test::kDataTypeVoiceLcHeader ? "header " : "terminator ") + LcText(*lc);
    } else if (b.data_type == 3) {
      const unsigned opcode = b.info[0] & 0x3F;
      e = opcode == 47 ? "P_PROTECT" : opcode == kCsbkoPClear ? "P_CLEAR" : "CSBK " + std::to_string(opcode);
    } else {
      e = b.data_type == 9 ? "idle" : "data type " + std::to_string(b.data_type);
    }
    if (events.empty() || events.back() != e) events.push_back(e);
  }
  std::string text;
  for (const std::string& e : events) text += (text.empty() ? "" : ", ") + e;
  return text;
}

// The voice frames of the slot's voice bursts, in order.
std::vector<test::VoiceFrame> VoiceOf(const std::vector<DownlinkBurst>& slot) {
  std::vector<test::VoiceFrame> frames;
  for (const DownlinkBurst& b : slot) {
    if (b.kind == DownlinkBurst::kVoiceSync || b.kind == DownlinkBurst::kEmbedded) frames.push_back(b.voice);
  }
  return frames;
}

// A talkgroup call asked for by a mobile: granted on the traffic slot
// (TV_GRANT on the control channel), the mobile's voice LC header, two
// superframes and terminator on the uplink; the site repeats the uplink's
// voice frames bit for bit on the downlink between its own header and
// terminators with the talker's LC, also embedded in the superframes. In the
// hang time that follows (P_PROTECT) a second mobile takes the talkgroup over
// with a transmission of its own, which the site repeats with the new
// talker's LC; after the hang time the site clears the channel (P_CLEAR) and
// the slot falls idle. dsdccx reads the traffic slot's voice with both
// talkers and the talkgroup.
TEST(BowlineCallsOverAir, ATalkgroupCallIsRepeatedChangesTalkerInHangTimeAndIsCleared) {
  ASSERT_TRUE(q4700_test::HaveDsdcc()) << "dsdccx not found: install the Debian package dsdcc";
  DmrConfigRecord record = test::SiteRecord();
  record.ulVoiceCallHangTime = 2;  // seconds: a short wait before the channel is cleared
  OverAirSite site;
  ASSERT_TRUE(site.Start(record));
  AirLink air(site);
  Register(air, kCalling);
  Register(air, kCalled);

  air.Queue(CsbkSlot(kCsbkoCRand, CRandData(0, 0, kServiceKindTalkgroupVoice, kTalkgroup, kCalling)));
  const std::size_t asked = air.Mark();
  const std::vector<Grant> grants = GrantsIn(air.RunUntil(HasGrant, asked, 100));
  ASSERT_FALSE(grants.empty());
  const unsigned control = ControlSlot(DownlinkBursts(air.Since(asked)));
  ASSERT_LT(control, 2u);
  const unsigned traffic = 1 - control;
  for (const Grant& g : grants) EXPECT_EQ(g, (Grant{kCsbkoGroupGrant, kSiteChannel, traffic, kTalkgroup, kCalling}));

  const std::vector<test::VoiceFrame> first = VoiceFrames(12, 1), second = VoiceFrames(6, 2);
  const auto lc_first = test::VoiceLc(test::kFlcoGroupVoice, kTalkgroup, kCalling);
  const auto lc_second = test::VoiceLc(test::kFlcoGroupVoice, kTalkgroup, kCalled);
  const std::size_t talk = air.Mark();
  // The second talker keys up once the site is in hang time: its P_PROTECT
  // after the first talker's terminators.
  air.Queue(Transmission(lc_first, first));
  const auto in_hang_time = [traffic](const std::vector<DownlinkBurst>& bursts) {
    const std::string events = Events(OnSlot(bursts, traffic));
    const std::size_t end = events.find("terminator");
    return end != std::string::npos && events.find("P_PROTECT", end) != std::string::npos;
  };
  air.RunUntilBursts(in_hang_time, talk, 200, 4);
  air.Queue(Transmission(lc_second, second));
  const auto idle = [traffic](const std::vector<DownlinkBurst>& bursts) {
    return Events(OnSlot(bursts, traffic)).ends_with("P_CLEAR, idle");
  };
  const std::vector<DownlinkBurst> bursts = air.RunUntilBursts(idle, talk, 300, 10);
  const std::vector<DownlinkBurst> slot = OnSlot(bursts, traffic);

  EXPECT_EQ(Events(slot),
            "P_PROTECT, header G100<1234, voice, terminator G100<1234, P_PROTECT, "
            "header G100<1235, voice, terminator G100<1235, P_PROTECT, P_CLEAR, idle");
  std::vector<test::VoiceFrame> uplink = first;
  uplink.insert(uplink.end(), second.begin(), second.end());
  EXPECT_EQ(VoiceOf(slot), uplink) << "every uplink voice frame repeated once, in order";
  EXPECT_EQ(EmbeddedLcs(slot), (std::vector<std::array<std::uint8_t, 9>>{lc_first, lc_first, lc_second}));
  EXPECT_EQ(Events(OnSlot(bursts, control)).find("voice"), std::string::npos) << "no voice on the control slot";

  const std::string messages = q4700_test::RunDsdcc(q4700_test::DiscriminatorAudio(air.Since(talk)), "-fr -T 3");
  EXPECT_GE(q4700_test::CountLines(messages, "VOX 00001234>G00000100"), 1) << messages;
  EXPECT_GE(q4700_test::CountLines(messages, "VOX 00001235>G00000100"), 1) << messages;
  EXPECT_GE(q4700_test::CountLines(messages, "TLC 00001235>G00000100"), 1) << messages;
  EXPECT_EQ(site.front.Exit(), 0);
}

}  // namespace
}  // namespace bowline
