// The delivered site end to end, as its operator runs it: the signal service
// Sheave in simulation streams the library that the front end named for it,
// a front-end process configures the site for mobile testing and polls its
// status, and the test's mobile transmits into the receive samples that the
// simulation plays, while the test reads what the site sends from the
// simulation's transmit capture.
//
// The front end configures the site only once the service's copy of the
// library streams (its stack side then takes the requests), and configures
// again while the site does not come up.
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
inline constexpr std::uint32_t kDevice = 9000;  // the site record's dispatcher device

constexpr std::uint8_t kCsbkoCAckU = 33, kCsbkoCAhoy = 28, kCsbkoCBcast = 40;
constexpr std::uint8_t kMsAccepted = 0x44;  // ETSI TS 102 361-4 reason code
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

// The poll once it shows the result of the request of `kind` with `handle`.
std::vector<long long> ResultOf(SheaveSite& site, long long kind, long long handle) {
  return site.StatusWhen(
      [&](const auto& s) { return Word(s, ulResult_Present) == kind && Word(s, ulResult_Handle) == handle; }, 10000);
}

// The front end pages the registered mobile: the site calls it with a C_AHOY
// on the control channel, the mobile accepts with a C_ACKU to the AHOY's
// source, and the poll shows the paging's result. A command registration:
// the site announces the mobile's registration in a C_BCAST, the mobile
// registers, and the poll shows that result.
TEST(BowlineSiteEndToEnd, PagingAndCommandRegistrationReachTheMobileAndItsAnswersAreConfirmed) {
  SheaveSite site;
  ASSERT_TRUE(site.Start());
  ASSERT_TRUE(Registered(site));

  std::size_t mark = site.Mark();
  ASSERT_EQ(site.front.Ask("request Ext_Write_PagingRequest_To_DmrDll 1 41"), "0\n");
  const auto ahoy_to_mobile = [](const SentCsbk& c) {
    return c.opcode == kCsbkoCAhoy && (c.data >> 24 & 0xFFFFFF) == kOverAirMobile;
  };
  std::vector<SentCsbk> csbks = site.SentCsbksUntil(
      mark, [&](const auto& c) { return std::any_of(c.begin(), c.end(), ahoy_to_mobile); });
  const auto ahoy = std::find_if(csbks.begin(), csbks.end(), ahoy_to_mobile);
  ASSERT_NE(ahoy, csbks.end()) << "no C_AHOY to the mobile\n" << site.Output();
  const std::uint32_t gateway = static_cast<std::uint32_t>(ahoy->data & 0xFFFFFF);
  site.PlayCsbk(kCsbkoCAckU, std::uint64_t{kOverAirSystemCode & 0x3F} << 57 | std::uint64_t{kMsAccepted} << 49 |
                                 std::uint64_t{gateway} << 24 | kOverAirMobile,
                kAnswerRepeats);
  std::vector<long long> status = ResultOf(site, ResultKind_Paging, 41);
  EXPECT_EQ(Word(status, ulResult_Present), ResultKind_Paging);
  EXPECT_EQ(Word(status, ulResult), kResultOk) << site.Output();

  mark = site.Mark();
  ASSERT_EQ(site.front.Ask("request Ext_Write_CommandRegistration_To_DmrDll 1 42"), "0\n");
  const auto announcement = [](const SentCsbk& c) { return c.opcode == kCsbkoCBcast && (c.data >> 59) == 1; };
  csbks = site.SentCsbksUntil(mark, [&](const auto& c) { return std::any_of(c.begin(), c.end(), announcement); });
  ASSERT_TRUE(std::any_of(csbks.begin(), csbks.end(), announcement)) << "no registration announcement\n"
                                                                       << site.Output();
  site.PlayCsbk(kCsbkoCRand, CRandData(kRegister, 1 << 2, kServiceKindRegistration, kGroup, kOverAirMobile));
  status = ResultOf(site, ResultKind_CommandReg, 42);
  EXPECT_EQ(Word(status, ulResult_Present), ResultKind_CommandReg);
  EXPECT_EQ(Word(status, ulResult), kResultOk) << site.Output();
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
  // The mobile's answer is taken only in the uplink slot granted after each
  // C_AHOY, so the site calls as often as its settings allow: the test's
  // mobile, which answers from what it reads of the site's transmission, is
  // late for the first grants.
  ASSERT_TRUE(site.LoadSettings("[Constants]\nSds_Ahoy_Retry;6\n"));
  ASSERT_TRUE(Registered(site));

  constexpr std::uint32_t kStatus = 45;
  const std::size_t mark = site.Mark();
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

  // The mobile acknowledges the status to its sender; the poll shows the
  // front end's request confirmed.
  site.PlayCsbk(kCsbkoCAckU, std::uint64_t{kOverAirSystemCode & 0x3F} << 57 | std::uint64_t{kMsAccepted} << 49 |
                                 std::uint64_t{kDevice} << 24 | kOverAirMobile,
                kAnswerRepeats);
  const std::vector<long long> status = ResultOf(site, ResultKind_SdsSend, 51);
  EXPECT_EQ(Word(status, ulResult_Present), ResultKind_SdsSend);
  EXPECT_EQ(Word(status, ulResult), kResultOk) << site.Output();
  site.Stop();
}

}  // namespace
}  // namespace bowline
