#include "platform/pn9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// ITU-T O.150 PN9 from nine ones: the catalogue's first bytes
// FF 83 DF 17 32 09 4E D1 (O.153).
TEST(Pn9, SequenceIsTheO150OneFromNineOnes) {
  const std::uint8_t first[] = {0xFF, 0x83, 0xDF, 0x17, 0x32, 0x09, 0x4E, 0xD1};
  for (std::size_t i = 0; i < sizeof first; ++i) EXPECT_EQ(plat::kPn9ByteTable[i], first[i]) << i;
  // A maximal-length sequence: 256 ones in a period, no run of ten ones.
  EXPECT_EQ(std::accumulate(plat::kPn9Bits.begin(), plat::kPn9Bits.end(), 0), 256);
  // The eight packed periods continue without a seam, the last bit included.
  for (std::uint32_t p = 0; p < plat::kPn9StreamBits; p += 97) {
    EXPECT_EQ(plat::Pn9StreamBits(p, 1), plat::kPn9Bits[p % plat::kPn9Period]) << p;
  }
  EXPECT_EQ(plat::Pn9StreamBits(plat::kPn9StreamBits - 1, 1), plat::kPn9Bits[510]);
}

std::vector<std::uint8_t> Packed(std::uint32_t phase, std::uint32_t count) {
  std::vector<std::uint8_t> bytes((count + 7) / 8 + 1, 0);
  for (std::uint32_t b = 0; b < count; ++b) {
    if (plat::kPn9Bits[(phase + b) % plat::kPn9Period]) bytes[b / 8] |= static_cast<std::uint8_t>(0x80u >> (b % 8));
  }
  return bytes;
}

// Error-free blocks of every length kind give 0 errors at their own phase;
// flipped bits come back as exactly that many errors.
TEST(Pn9, SearchFindsThePhaseAndCountsTheFlippedBits) {
  struct Case {
    std::uint32_t phase, count;
    std::vector<std::uint32_t> flips;
  };
  const Case cases[] = {{0, 432, {}},       {510, 512, {}},        {77, 268, {5}},
                        {300, 124, {0, 64, 100, 101, 123}}, {123, 137, {136}}, {9, 92, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.phase << "/" << c.count);
    auto bytes = Packed(c.phase, c.count);
    for (std::uint32_t f : c.flips) bytes[f / 8] ^= static_cast<std::uint8_t>(0x80u >> (f % 8));
    std::uint32_t phase = 999;
    EXPECT_EQ(plat::Pn9SearchPhase(bytes.data(), c.count, phase), c.flips.size());
    EXPECT_EQ(phase, c.phase);
  }
}

// The search, each build, against the plain one (every phase, bit by bit,
// the first of the fewest differences): error-free blocks, whose first nine bits name
// their phase, blocks shorter than nine bits, which several phases match,
// flips in and after the first nine bits, and blocks that match no phase.
TEST(Pn9, SearchEqualsThePlainSearchBitByBit) {
  auto plain = [](const std::vector<std::uint8_t>& bytes, std::uint32_t count, std::uint32_t& phase) {
    std::uint32_t best = count + 1;
    for (std::uint32_t i = 0; i < plat::kPn9Period; ++i) {
      std::uint32_t errors = 0;
      for (std::uint32_t b = 0; b < count; ++b) {
        errors += ((bytes[b / 8] >> (7 - b % 8)) & 1u) != plat::kPn9Bits[(i + b) % plat::kPn9Period] ? 1u : 0u;
      }
      if (errors < best) {
        best = errors;
        phase = i;
      }
    }
    return best;
  };
  for (const plat::KernelBuild build : {plat::KernelBuild::kAvx2, plat::KernelBuild::kBaseline}) {
    if (!plat::SelectPn9SearchBuild(build)) continue;
    SCOPED_TRACE(build == plat::KernelBuild::kAvx2 ? "AVX2 build" : "baseline build");
    std::mt19937 random(70);
    for (const std::uint32_t count : {1u, 5u, 8u, 9u, 10u, 63u, 64u, 65u, 124u, 432u, 511u, 512u}) {
      for (std::uint32_t trial = 0; trial < 12; ++trial) {
        const std::uint32_t phase = random() % plat::kPn9Period;
        auto bytes = Packed(phase, count);
        const std::uint32_t flips = trial % 4;  // 0 to 3 flipped bits, anywhere
        for (std::uint32_t f = 0; f < flips; ++f) {
          const std::uint32_t at = random() % count;
          bytes[at / 8] ^= static_cast<std::uint8_t>(0x80u >> (at % 8));
        }
        if (trial == 11) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});  // nine zeros name no phase
        SCOPED_TRACE(testing::Message() << "count " << count << ", phase " << phase << ", trial " << trial);
        std::uint32_t want_phase = 999;
        std::uint32_t got_phase = 999;
        const std::uint32_t want = plain(bytes, count, want_phase);
        EXPECT_EQ(plat::Pn9SearchPhase(bytes.data(), count, got_phase), want);
        EXPECT_EQ(got_phase, want_phase);
      }
    }
  }
  // The widest build again for the tests that follow.
  if (!plat::SelectPn9SearchBuild(plat::KernelBuild::kAvx2)) plat::SelectPn9SearchBuild(plat::KernelBuild::kBaseline);
}

}  // namespace
