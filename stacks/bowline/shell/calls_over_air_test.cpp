// Calls at the delivered site over the air: test mobiles registered through
// the receive entry set up an individual call and a talkgroup call; the
// site's control-channel signalling and its traffic slot are read back from
// the transmitted samples, slot by slot in step with the received ones.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(BowlineCallsOverAir, TalkgroupProbe) {
  DmrConfigRecord record = test::SiteRecord();
  record.ulVoiceCallHangTime = 2;
  OverAirSite site;
  ASSERT_TRUE(site.Start(record));
  AirLink air(site);
  Register(air, kCalling);
  Register(air, kCalled);

  air.Queue(CsbkSlot(kCsbkoCRand, CRandData(0, 0, kServiceKindTalkgroupVoice, kTalkgroup, kCalling)));
  const std::size_t asked = air.Mark();
  const std::vector<SentCsbk> granted = air.RunUntil(HasGrant, asked, 100);
  const std::vector<Grant> grants = GrantsIn(granted);
  ASSERT_FALSE(grants.empty());
  for (const Grant& g : grants) std::printf("grant %u ch %u slot %u %u %u\n", g.opcode, g.channel, g.slot, g.target, g.source);

  const auto first = VoiceFrames(12, 1), second = VoiceFrames(6, 2);
  const auto lc_first = test::VoiceLc(test::kFlcoGroupVoice, kTalkgroup, kCalling);
  const auto lc_second = test::VoiceLc(test::kFlcoGroupVoice, kTalkgroup, kCalled);
  const std::size_t talk = air.Mark();
  air.Queue(Transmission(lc_first, first));
  air.RunUntil([](const std::vector<SentCsbk>& c) { return std::count_if(c.begin(), c.end(), [](const SentCsbk& s) { return s.opcode == 47; }) > 9; }, talk, 200, 4);
  air.Queue(Transmission(lc_second, second));
  air.RunUntil([](const std::vector<SentCsbk>& c) { return std::any_of(c.begin(), c.end(), [](const SentCsbk& s) { return s.opcode == kCsbkoPClear; }); }, talk, 300, 20);
  site.front.Ask("token /tmp/calls37_tok.txt");
  const auto bursts = DownlinkBursts(air.Since(talk));
  const unsigned control = ControlSlot(bursts);
  std::printf("control %u\n", control);
  std::size_t last = 0;
  for (const DownlinkBurst& b : bursts) {
    if (b.tc == control) continue;
    if (last != 0 && b.index != last + 2) std::printf("gap before %zu\n", b.index);
    last = b.index;
    int match = -1;
    for (std::size_t k = 0; k < first.size(); ++k) if (b.voice == first[k]) match = static_cast<int>(k);
    for (std::size_t k = 0; k < second.size(); ++k) if (b.voice == second[k]) match = 100 + static_cast<int>(k);
    const auto lc = LcOf(b);
    int best = 999, which = -1;
    for (std::size_t k = 0; k < first.size() + second.size(); ++k) {
      const auto& f = k < first.size() ? first[k] : second[k - first.size()];
      int d = 0;
      for (std::size_t j = 0; j < 27; ++j) d += std::popcount(static_cast<unsigned>(f[j] ^ b.voice[j]));
      if (d < best) { best = d; which = static_cast<int>(k); }
    }
    if (b.kind == DownlinkBurst::kVoiceSync || b.kind == DownlinkBurst::kEmbedded) std::printf("   nearest %d at %d bits; %02x%02x%02x%02x\n", which, best, b.voice[0], b.voice[1], b.voice[2], b.voice[3]);
    std::printf("%zu tc %u kind %d dt %u lcss %u op %u match %d lc %s\n", b.index, b.tc, b.kind, b.data_type, b.lcss, b.info[0] & 0x3F, match,
                lc ? std::to_string((*lc)[8] | (*lc)[7] << 8).c_str() : "-");
  }
  {
    const auto f = test::EmbeddedLcSignalling(lc_first.data(), plat::dmr::EmbeddedLcChecksum(lc_first.data()));
    std::printf("expected embedded %08x %08x %08x %08x\n", f[0], f[1], f[2], f[3]);
    int n = 0;
    for (const DownlinkBurst& b : bursts) if (b.kind == DownlinkBurst::kEmbedded && n++ < 10) std::printf("lcss %u emb %08x\n", b.lcss, b.embedded);
  }
  for (const auto& lc : EmbeddedLcs(bursts)) std::printf("embedded lc source %u\n", lc[8] | lc[7] << 8);
  const std::string messages = q4700_test::RunDsdcc(q4700_test::DiscriminatorAudio(air.Since(talk)), "-fr -T 3");
  std::printf("%s\n", messages.substr(0, 6000).c_str());
  EXPECT_EQ(site.front.Exit(), 0);
}

}  // namespace
}  // namespace bowline
