#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The published rule of the Windows C runtime, computed here independently.
std::vector<int> ReferenceSequence(std::uint32_t seed, int count) {
  std::vector<int> out;
  std::uint64_t state = seed;
  for (int i = 0; i < count; ++i) {
    state = (state * 214013u + 2531011u) % 4294967296u;
    out.push_back(static_cast<int>((state >> 16) % 32768u));
  }
  return out;
}

std::vector<int> Draw(int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(plat::Rand15());
  return out;
}

TEST(Rand15, FollowsTheRuntimeRuleAfterSeeding) {
  plat::SeedRand15(1);
  const std::vector<int> drawn = Draw(1000);
  EXPECT_EQ(drawn, ReferenceSequence(1, 1000));
  // The well-known first values of that runtime after srand(1).
  EXPECT_EQ((std::vector<int>(drawn.begin(), drawn.begin() + 5)),
            (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  for (int v : drawn) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, plat::kRandMax);
  }

  plat::SeedRand15(0xDEADBEEFu);
  EXPECT_EQ(Draw(50), ReferenceSequence(0xDEADBEEFu, 50));
}

TEST(Rand15, EachThreadStartsFromSeedOneAndKeepsItsOwnState) {
  plat::SeedRand15(12345);
  const int main_first = plat::Rand15();

  std::vector<int> other;
  std::thread([&] { other = Draw(5); }).join();
  EXPECT_EQ(other, ReferenceSequence(1, 5));

  // The other thread's draws did not move this thread's state.
  const std::vector<int> expected = ReferenceSequence(12345, 2);
  EXPECT_EQ(main_first, expected[0]);
  EXPECT_EQ(plat::Rand15(), expected[1]);
}

}  // namespace
