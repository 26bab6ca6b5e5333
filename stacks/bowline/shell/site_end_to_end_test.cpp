// The delivered site end to end, as its operator runs it: the signal service
// Sheave in simulation streams the library that the front end named for it,
// a front-end process configures the site for mobile testing and polls its
// status, and the test's mobile transmits into the receive samples that the
// simulation plays, while the test reads what the site sends from the
// simulation's transmit capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "stacks/bowline/shell/test_layers/site_air.h"

namespace bowline {
namespace {

using namespace over_air;
using namespace site_air;

inline constexpr std::uint32_t kGroup = 100;  // the site record's dispatcher talkgroup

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

}  // namespace
}  // namespace bowline
