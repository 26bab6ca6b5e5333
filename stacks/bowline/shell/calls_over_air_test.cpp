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

}  // namespace
}  // namespace bowline
