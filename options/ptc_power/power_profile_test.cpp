#include "options/ptc_power/power_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace ptc {
namespace {

using TransomStore = PowerProfileStore<kTransomPower.entries, kTransomPower.history>;
using GunwaleStore = PowerProfileStore<kGunwalePower.entries, kGunwalePower.history>;

// A Transom-sized profile whose entry k holds (k mod 100)^2: every pair of
// entry k has I = k mod 100, Q = 0.
struct RampProfile {
  std::unique_ptr<TransomStore> store = std::make_unique<TransomStore>();
  PowerProfile pp = PowerProfile::Of(kTransomPower, *store);
  std::uint64_t next = 1000 * kTransomPower.samples_per_entry;

  RampProfile() { PowerProfileReset(pp); pp.last_sample = next - 1; }

  void Feed(std::uint32_t entries) { FeedSamples(entries * kTransomPower.samples_per_entry); }
  void FeedSamples(std::uint32_t samples) {
    std::vector<IqPair> block(samples);
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i].I = static_cast<std::int16_t>(((next + i) / kTransomPower.samples_per_entry) % 100);
    }
    Opt_PowerProfileAccumulate(pp, next, block.data(), static_cast<std::uint32_t>(block.size()));
    next += block.size();
  }
  static double Entry(double k) {
    const auto e = static_cast<std::uint64_t>(k) % 100;
    return static_cast<double>(e * e);
  }
};

TEST(PowerProfile, WindowRangesPerLibrary) {
  auto gunwale = std::make_unique<GunwaleStore>();
  PowerProfile g = PowerProfile::Of(kGunwalePower, *gunwale);
  PowerProfileReset(g);
  EXPECT_FLOAT_EQ(g.length, 0.5f);
  EXPECT_EQ(PowerProfileConfigure(g, 0.0f, 7.0f), 0);
  EXPECT_EQ(PowerProfileConfigure(g, 0.0f, 8.0f), -1);
  EXPECT_EQ(g.length, 0.0f);
  EXPECT_EQ(PowerProfileConfigure(g, -0.2f, 1.0f), -1);

  RampProfile t;
  EXPECT_FLOAT_EQ(t.pp.length, 0.1f);
  EXPECT_EQ(PowerProfileConfigure(t.pp, 0.0f, 5.0f), -1);
  EXPECT_EQ(t.pp.length, 0.0f);
  // A zero length makes every query fail until a valid window is set.
  int n = 10;
  float v[10];
  EXPECT_EQ(PowerProfileQuery(t.pp, v, &n), -1);
  EXPECT_EQ(n, 0);
}

// Each completed entry lands at its number modulo the ring's length,
// whatever pieces the samples come in, across the ring's end.
TEST(PowerProfile, EntriesLandAtTheirPlaceAcrossTheRingsEnd) {
  constexpr std::uint64_t D = kTransomPower.samples_per_entry;
  constexpr std::uint64_t R = kTransomPower.entries;
  RampProfile t;
  // Mid-entry, five entries before the ring's end on its third round.
  t.next = 3 * R * D - 5 * D + 3;
  t.pp.last_sample = t.next - 1;
  const std::uint64_t first_whole = t.next / D + 1;
  for (std::uint32_t piece : {1u, 7u, 26u, 55u, 3u, 200u}) t.FeedSamples(piece);
  const std::uint64_t completed = t.next / D;
  ASSERT_GT(completed, 3 * R + 2);
  for (std::uint64_t e = first_whole; e < completed; ++e) {
    EXPECT_FLOAT_EQ(t.pp.ring[e % R], static_cast<float>(RampProfile::Entry(static_cast<double>(e)))) << "entry " << e;
  }
  // The entry being filled is not written yet.
  EXPECT_EQ(t.pp.ring[completed % R], 0.0f);
}

TEST(PowerProfile, QueryArgumentsAndNoTrigger) {
  RampProfile t;
  t.Feed(8000);
  float v[4];
  EXPECT_EQ(PowerProfileQuery(t.pp, v, nullptr), -1);
  int n = 4;
  EXPECT_EQ(PowerProfileQuery(t.pp, nullptr, &n), -1);
  EXPECT_EQ(n, 0);
  n = kPowerMaxQueryValues + 1;
  EXPECT_EQ(PowerProfileQuery(t.pp, v, &n), -1);
  EXPECT_EQ(n, 0);
  n = 0;
  EXPECT_EQ(PowerProfileQuery(t.pp, v, &n), 1);
  n = 4;  // no packet detected yet
  EXPECT_EQ(PowerProfileQuery(t.pp, v, &n), 1);
  EXPECT_EQ(n, 0);
}

// 0.1 s is 800 Transom entries: 400 values average two entries each, 1600
// values interpolate between neighbours.
TEST(PowerProfile, ResamplesByAveragingOrInterpolating) {
  RampProfile t;
  t.Feed(8000);
  const double trigger = 1200.0 * kTransomPower.samples_per_entry;  // entry 1200
  Opt_PowerProfilePushPacketTime(t.pp, trigger);

  std::vector<float> v(400);
  int n = 400;
  ASSERT_EQ(PowerProfileQuery(t.pp, v.data(), &n), 0);
  ASSERT_EQ(n, 400);
  for (int i = 0; i < n; i += 37) {
    const double k = 1200 + 2 * i;
    EXPECT_NEAR(v[i], (RampProfile::Entry(k) + RampProfile::Entry(k + 1)) / 2, 1e-2) << i;
  }

  v.resize(1600);
  n = 1600;
  ASSERT_EQ(PowerProfileQuery(t.pp, v.data(), &n), 0);
  for (int i = 0; i < n; i += 41) {
    const double x = 1200 + 0.25 + 0.5 * i;
    const double k = std::floor(x);
    const double expect = RampProfile::Entry(k) * (1 - (x - k)) + RampProfile::Entry(k + 1) * (x - k);
    EXPECT_NEAR(v[i], expect, 0.5) << i;  // the float window length moves the grid slightly
  }
}

TEST(PowerProfile, WindowPastNewestSampleFallsBackToOlderTrigger) {
  RampProfile t;
  t.Feed(8000);
  const double older = 1100.0 * kTransomPower.samples_per_entry;
  const double late = static_cast<double>(t.next) - 100.0;  // window would end in the future
  Opt_PowerProfilePushPacketTime(t.pp, older);
  Opt_PowerProfilePushPacketTime(t.pp, late);
  double start = 0;
  ASSERT_TRUE(Opt_PowerProfileFindTrigger(t.pp, &start));
  EXPECT_EQ(start, older);
  // A trigger older than the samples kept is not used either.
  t.Feed(kTransomPower.entries);
  EXPECT_FALSE(Opt_PowerProfileFindTrigger(t.pp, &start));
}

TEST(PowerProfile, GapsClearTheSkippedEntries) {
  RampProfile t;
  t.Feed(kTransomPower.entries);  // every entry written, most non-zero
  const std::uint32_t D = kTransomPower.samples_per_entry;
  // A short gap of 10 entries clears exactly those.
  const std::uint64_t gap_start = t.next;
  t.next += 10 * D;
  t.Feed(1);
  for (std::uint64_t k = gap_start / D; k < gap_start / D + 10; ++k) {
    EXPECT_EQ(t.store->ring[k % kTransomPower.entries], 0.0f) << k;
  }
  EXPECT_EQ(t.store->ring[(t.next / D - 1) % kTransomPower.entries],
            RampProfile::Entry(t.next / D - 1));
  // A gap longer than the ring clears all of it.
  t.next += kTransomPower.SamplesKept() + 5 * D;
  const IqPair one{100, 0};
  Opt_PowerProfileAccumulate(t.pp, t.next, &one, 1);
  for (std::uint32_t k = 0; k < kTransomPower.entries; ++k) ASSERT_EQ(t.store->ring[k], 0.0f) << k;
}

}  // namespace
}  // namespace ptc
