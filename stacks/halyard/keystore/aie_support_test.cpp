#include "stacks/halyard/keystore/aie_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace halyard {
namespace {

AieKeyRequest Request(std::uint8_t kind, std::uint16_t number, std::uint16_t version, std::uint32_t address = 0) {
  AieKeyRequest r{};
  r.ucKind = kind;
  r.usNumber = number;
  r.usVersion = version;
  r.ulAddress = address;
  r.ucFlags = 0xF5;  // only the low four bits are kept
  for (std::uint8_t i = 0; i < 10; ++i) r.aucValue[i] = static_cast<std::uint8_t>(0xA0 + i);
  return r;
}

class AieStore : public ::testing::Test {
 protected:
  void SetUp() override {
    aie.SetLogObserver([this](const char* text) { log.emplace_back(text); });
  }
  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
  AieKeyStore& S() { return *aie.Store(); }

  AieSupport aie;
  std::vector<std::string> log;
};

TEST_F(AieStore, ClearedStoreHasNoCurrentKeyAndEmptyLinks) {
  S().ulCursor = 9;
  aie.AieInstance_Clear();
  EXPECT_EQ(S().ulVersion, 1u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(S().stCurrent.alReference[i], -1);
  EXPECT_EQ(S().stCurrent.usField1, 0xFFFF);
  EXPECT_EQ(S().stCurrent.ucField3, 0xFF);
  EXPECT_EQ(S().ulCursor, 0u);
  EXPECT_EQ(S().ulLinkCount, 0u);
  EXPECT_EQ(S().ulCacheIndex, 3u);
  EXPECT_EQ(S().aulAddress[515], kAieNone);
  EXPECT_EQ(S().aulFourth[0], kAieNone);
  EXPECT_FALSE(aie.AieInstance_GetMainKey().has_value());
}

TEST_F(AieStore, KeyWithoutCurrentKeyIsFiledAndNeedsNoCipherKey) {
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Sck, 3, 7)), 1);
  EXPECT_TRUE(Logged("Can not generate ECK, needed parameter not set."));
  const AieKeyEntry& e = S().astEntry[1];
  EXPECT_EQ(e.ulEntry, 1u);
  EXPECT_EQ(e.ucKind, AieKey_Sck);
  EXPECT_EQ(e.ucFlags, 0x85);
  EXPECT_EQ(e.aucValue[9], 0xA9);
  // The same identity again lands in the same entry; an unknown kind is refused.
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Sck, 3, 7)), 1);
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Sck, 4, 7)), 2);
  EXPECT_EQ(aie.AieInstance_Add(Request(5, 4, 7)), -1);
  EXPECT_EQ(S().ulCursor, 3u);
}

TEST_F(AieStore, KeyMatchingTheCurrentKeyClearsItsFlag) {
  S().stCurrent.alReference[0] = 7;   // current SCK/CCK version
  S().stCurrent.alReference[2] = 20;  // current GCK version
  struct Case {
    AieKeyRequest request;
    std::int32_t result;
  };
  const Case cases[] = {
      {Request(AieKey_Sck, 1, 7), -1},   // the current SCK
      {Request(AieKey_Sck, 2, 8), 2},    // another version: entry number
      {Request(AieKey_Gck, 5, 20), -1},  // the current GCK
      {Request(AieKey_Gck, 5, 7), 4},    // a GCK is compared with the GCK reference
      {Request(AieKey_Dck, 0, 0, 291), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.request.ucKind));
    log.clear();
    EXPECT_EQ(aie.AieInstance_Add(c.request), c.result);
    EXPECT_EQ(Logged("Not needed to generate ECK"), c.result > 0);
  }
  // Entry 5 (the DCK) is linked all the same.
  EXPECT_EQ(aie.AieInstance_FindLink(291), 5u);
}

TEST_F(AieStore, DckForOneAddressTwiceIsOneEntryAndOneLink) {
  const std::int32_t first = aie.AieInstance_Add(Request(AieKey_Dck, 0, 0, 291));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Dck, 0, 0, 291)), first);
  EXPECT_EQ(S().ulLinkCount, 5u);
  EXPECT_EQ(S().aulAddress[4], 291u);
  EXPECT_EQ(S().aulAddress[5], kAieNone);
  EXPECT_EQ(S().ulCursor, 2u);
  // An address beyond 24 bits is refused.
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Dck, 0, 0, 0x1000000)), -1);
}

TEST_F(AieStore, FreedEntryIsReusedOnceAllAreHandedOut) {
  for (std::uint16_t n = 1; n <= 512; ++n) ASSERT_EQ(aie.AieInstance_Add(Request(AieKey_Sck, n, 1)), n);
  EXPECT_EQ(S().ulCursor, 513u);
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Sck, 600, 1)), -1);  // none left
  aie.AieInstance_Del(Request(AieKey_Sck, 7, 1));
  EXPECT_EQ(S().astEntry[7].ucKind, AieKey_Free);
  EXPECT_EQ(S().ulCursor, 513u);
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Gck, 9, 2)), 7);
  EXPECT_EQ(S().astEntry[7].ulEntry, 7u);
  // Removing the highest entries brings the cursor down to one past the
  // highest left, and hand-out goes on from there.
  aie.AieInstance_Del(Request(AieKey_Sck, 512, 1));
  aie.AieInstance_Del(Request(AieKey_Sck, 511, 1));
  EXPECT_EQ(S().ulCursor, 511u);
  EXPECT_EQ(aie.AieInstance_Add(Request(AieKey_Cck, 0, 77)), 511);
}

TEST_F(AieStore, LinkTableHoldsFiveHundredTwelveAddresses) {
  const std::int32_t gck = aie.AieInstance_Add(Request(AieKey_Gck, 1, 1));
  for (std::uint32_t a = 1; a <= 512; ++a) ASSERT_TRUE(aie.Raw_AieInstance_LinkAddress(gck, 1000 + a)) << a;
  EXPECT_EQ(S().ulLinkCount, 516u);
  EXPECT_FALSE(aie.Raw_AieInstance_LinkAddress(gck, 5000));
  EXPECT_TRUE(Logged("Raw_AieInstance_LinkAddress: Can not add SSI to key link, because buffer full!"));
  EXPECT_FALSE(aie.Raw_AieInstance_LinkAddress(600, 5000));  // no such entry
  EXPECT_FALSE(aie.Raw_AieInstance_LinkAddress(2, 5000));    // free entry
}

TEST_F(AieStore, OnlyAGckMayTakeOverALink) {
  const std::int32_t cck = aie.AieInstance_Add(Request(AieKey_Cck, 0, 3));
  const std::int32_t sck = aie.AieInstance_Add(Request(AieKey_Sck, 1, 3));
  const std::int32_t gck = aie.AieInstance_Add(Request(AieKey_Gck, 1, 3));
  ASSERT_TRUE(aie.Raw_AieInstance_LinkAddress(cck, 4711));
  EXPECT_FALSE(aie.Raw_AieInstance_LinkAddress(sck, 4711));
  EXPECT_TRUE(Logged("Raw_AieInstance_LinkAddress: Can not change link, because it is not an GCK!"));
  EXPECT_EQ(aie.AieInstance_FindLink(4711), static_cast<std::uint32_t>(cck));
  EXPECT_TRUE(aie.Raw_AieInstance_LinkAddress(gck, 4711));
  EXPECT_EQ(aie.AieInstance_FindLink(4711), static_cast<std::uint32_t>(gck));
  EXPECT_EQ(S().ulLinkCount, 5u);
}

TEST_F(AieStore, LookupsRotateThroughTheFourCacheRows) {
  const std::int32_t gck = aie.AieInstance_Add(Request(AieKey_Gck, 1, 1));
  for (std::uint32_t a = 100; a < 105; ++a) ASSERT_TRUE(aie.Raw_AieInstance_LinkAddress(gck, a));
  std::uint32_t third = 0;
  EXPECT_EQ(aie.AieInstance_FindLink(100, &third), static_cast<std::uint32_t>(gck));
  EXPECT_EQ(third, kAieNone);
  EXPECT_EQ(S().ulCacheIndex, 0u);
  EXPECT_EQ(S().aulAddress[0], 100u);
  EXPECT_EQ(S().aulKey[0], static_cast<std::uint32_t>(gck));
  for (std::uint32_t a = 101; a < 104; ++a) aie.AieInstance_FindLink(a);
  EXPECT_EQ(S().aulAddress[0], 100u);  // three more lookups fill rows 1..3
  aie.AieInstance_FindLink(104);
  EXPECT_EQ(S().aulAddress[0], 104u);  // the fourth pushes it out
  EXPECT_EQ(S().aulAddress[3], 103u);
  // A cache hit does not move the rotation.
  aie.AieInstance_FindLink(104);
  EXPECT_EQ(S().ulCacheIndex, 0u);
  // Linking the address anew drops its cache rows.
  const std::int32_t other = aie.AieInstance_Add(Request(AieKey_Gck, 2, 1));
  aie.AieInstance_Del(Request(AieKey_Gck, 1, 1));
  EXPECT_FALSE(aie.AieInstance_FindLink(103).has_value());  // its link row names a freed entry
  EXPECT_TRUE(aie.Raw_AieInstance_LinkAddress(other, 777));
  EXPECT_EQ(S().ulLinkCount, 10u);
}

TEST_F(AieStore, ClearingCckLinksKeepsTheRestDense) {
  const std::int32_t cck = aie.AieInstance_Add(Request(AieKey_Cck, 0, 3));
  const std::int32_t dck1 = aie.AieInstance_Add(Request(AieKey_Dck, 0, 0, 11));
  ASSERT_TRUE(aie.Raw_AieInstance_LinkAddress(cck, 12));
  const std::int32_t dck2 = aie.AieInstance_Add(Request(AieKey_Dck, 0, 0, 13));
  ASSERT_TRUE(aie.Raw_AieInstance_LinkAddress(cck, 14));
  aie.AieInstance_FindLink(12);  // a cache row for the CCK link too
  ASSERT_EQ(S().ulLinkCount, 8u);
  aie.AieInstance_ClearCckLinks();
  EXPECT_EQ(S().ulLinkCount, 6u);
  EXPECT_EQ(S().aulAddress[0], kAieNone);
  EXPECT_EQ(aie.AieInstance_FindLink(11), static_cast<std::uint32_t>(dck1));
  EXPECT_EQ(aie.AieInstance_FindLink(13), static_cast<std::uint32_t>(dck2));
  EXPECT_FALSE(aie.AieInstance_FindLink(12).has_value());
  EXPECT_FALSE(aie.AieInstance_FindLink(14).has_value());
  EXPECT_EQ(S().aulAddress[6], kAieNone);
  // Without any key left, every link goes and the count falls to 0.
  aie.AieInstance_Del(Request(AieKey_Dck, 0, 0, 11));
  aie.AieInstance_Del(Request(AieKey_Dck, 0, 0, 13));
  aie.AieInstance_ClearCckLinks();
  EXPECT_EQ(S().ulLinkCount, 0u);
}

TEST_F(AieStore, KeyFlagsFollowTheCurrentReferences) {
  const std::int32_t sck = aie.AieInstance_Add(Request(AieKey_Sck, 1, 7));
  const std::int32_t gck = aie.AieInstance_Add(Request(AieKey_Gck, 1, 9));
  for (auto e : {sck, gck}) S().astEntry[e].ucFlags |= kAieKeyEckGenerated;
  EXPECT_FALSE(aie.AieInstance_ClearKeyFlags());  // no current key
  S().stCurrent.alReference[0] = 6;
  S().stCurrent.alReference[2] = 1;
  EXPECT_TRUE(aie.AieInstance_ClearKeyFlags());  // nothing matched
  EXPECT_NE(S().astEntry[sck].ucFlags & kAieKeyEckGenerated, 0);
  EXPECT_EQ(S().astEntry[gck].ucFlags & kAieKeyEckGenerated, 0);  // any GCK is cleared
  S().stCurrent.alReference[0] = 7;
  EXPECT_FALSE(aie.AieInstance_ClearKeyFlags());
  EXPECT_EQ(S().astEntry[sck].ucFlags & kAieKeyEckGenerated, 0);
}

TEST_F(AieStore, MainKeyIsEntryZeroWhenItHoldsAKey) {
  EXPECT_FALSE(aie.AieInstance_GetMainKey().has_value());
  const std::int32_t sck = aie.AieInstance_Add(Request(AieKey_Sck, 1, 7));
  S().astEntry[0] = S().astEntry[sck];  // the upper MAC makes it current
  const auto main = aie.AieInstance_GetMainKey();
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->usVersion, 7);
  EXPECT_FALSE(aie.AieInstance_IsKsgSupported(1));
}

TEST(AieStoreWithout, EveryOperationGivesItsEmptyResult) {
  AieSupport none(false);
  std::vector<std::string> log;
  none.SetLogObserver([&](const char* t) { log.emplace_back(t); });
  EXPECT_EQ(none.Store(), nullptr);
  EXPECT_EQ(none.AieInstance_Add(Request(AieKey_Sck, 1, 1)), -1);
  EXPECT_EQ(log.back(), "Can not generate ECK, needed parameter not set.");
  none.AieInstance_Del(Request(AieKey_Sck, 1, 1));
  none.AieInstance_Clear();
  none.AieInstance_ClearCckLinks();
  EXPECT_FALSE(none.AieInstance_FindLink(1).has_value());
  EXPECT_FALSE(none.Raw_AieInstance_LinkAddress(1, 1));
  EXPECT_FALSE(none.AieInstance_GetMainKey().has_value());
}

// The export threads and the stack thread of one process file keys at the
// same time; the lock keeps entries and links whole.
TEST(AieStoreThreads, ConcurrentAddsKeepOneEntryPerAddress) {
  AieSupport aie;
  auto adder = [&aie](std::uint32_t first) {
    for (std::uint32_t a = first; a < first + 100; ++a) aie.AieInstance_Add(Request(AieKey_Dck, 0, 0, a));
  };
  std::thread t1(adder, 1000), t2(adder, 2000);
  adder(3000);
  t1.join();
  t2.join();
  EXPECT_EQ(aie.Store()->ulCursor, 301u);
  EXPECT_EQ(aie.Store()->ulLinkCount, 304u);
  for (std::uint32_t a : {1000u, 1099u, 2050u, 3099u}) {
    const auto e = aie.AieInstance_FindLink(a);
    ASSERT_TRUE(e.has_value()) << a;
    EXPECT_EQ(aie.Store()->astEntry[*e].ucKind, AieKey_Dck);
  }
}

}  // namespace
}  // namespace halyard
