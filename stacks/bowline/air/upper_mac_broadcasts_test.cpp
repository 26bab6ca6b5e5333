#include "stacks/bowline/air/upper_mac_fixture.h"

#include <gtest/gtest.h>

namespace bowline::upper_mac_test {

// The local-time broadcast: day, month, the UTC offset in whole hours with
// its sign and its quarter-hour fraction, time of day and day of week.
TEST_F(UpperMac, LocalTimeBroadcast) {
  struct Case {
    const char* tz;
    unsigned hours, sign, fraction, hour;
  };
  const std::vector<Case> cases = {
      {"XST-5:30", 5, 0, 2, 3},   // 2023-11-14 22:13:20 UTC is 03:43:20 the next day
      {"XST-5:45", 5, 0, 3, 3},
      {"XST+3", 3, 1, 0, 19},
      {"UTC0", 0, 0, 0, 22},
  };
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    lmac_->Raw_Init_LMac(false);
    umac_->Raw_Init_Instance(false);
    Send(ToUMacMsg(SiteConfig()));
    Send(ToUMacMsg(Tscc(0, 1u << 5, 8)));
    host_.now = 1700000000;  // Tuesday 2023-11-14 22:13:20 UTC
    BurstRequest local{};
    for (unsigned t = 0; t <= 8; ++t) {
      const Slot s = Generate();
      if (t == 8) local = s.request;
    }
    ASSERT_EQ(CsbkOf(local).opcode, 40u);
    ASSERT_EQ(CsbkOf(local).bcast_type, 3u);
    const std::uint8_t* p = local.payload;
    const bool next_day = c.hour < 10;
    EXPECT_EQ(Field(p, 21, 5), next_day ? 15u : 14u) << "day";
    EXPECT_EQ(Field(p, 26, 4), 11u) << "month";
    EXPECT_EQ(Field(p, 30, 4), c.hours);
    EXPECT_EQ(Field(p, 34, 1), c.sign);
    EXPECT_EQ(Field(p, 56, 5), c.hour);
    EXPECT_EQ(Field(p, 73, 3), next_day ? 3u : 2u) << "day of week";
    EXPECT_EQ(Field(p, 76, 2), c.fraction);
  }
  if (saved != nullptr) ::setenv("TZ", saved_tz.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace bowline::upper_mac_test
