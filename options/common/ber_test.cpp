/*
 * Checks the bit-error counter against brute-force models of the same rules. ReferenceBits
 * rebuilds the repeated reference block as plain bits, StreamFrom cuts a received stream out of it
 * at any starting bit, and MinCyclicHamming counts the least errors over every cyclic shift. Each
 * test sets a reference with Ber_SetReference or Ber_LoadReference before feeding bits, and reads
 * the result from the ring slot that was current before the block closed.
 */
#include "options/common/ber.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "options/common/measurements.h"

namespace opt {

namespace {

using Bits = std::vector<std::uint8_t>;

// Ber_State holds several 8192-entry arrays, so it goes on the heap. The switch is set because
// Rx_BerUpdate takes nothing while it is off.
std::unique_ptr<Ber_State> NewBer() {
  auto ber = std::make_unique<Ber_State>();
  Ber_Reset(*ber);
  ber->enabled = 1;
  return ber;
}

std::vector<std::int8_t> RandomSymbols(std::size_t n, unsigned seed, bool with_zeros = false) {
  static constexpr std::int8_t kLevels[5] = {1, 3, -1, -3, 0};
  std::mt19937 gen(seed);
  // Picks 0 to 3 give the four 4FSK levels; pick 4 adds symbol 0, whose two bits are never
  // compared.
  std::uniform_int_distribution<int> pick(0, with_zeros ? 4 : 3);
  std::vector<std::int8_t> s(n);
  for (auto& x : s) x = kLevels[pick(gen)];
  return s;
}

// The reference as bits, repeated as the reference block is, with -1 marking
// the bits of a symbol 0 (never compared).
std::vector<int> ReferenceBits(const std::vector<std::int8_t>& symbols) {
  std::vector<int> one;
  for (std::int8_t s : symbols) {
    one.push_back(s == 0 ? -1 : Fsk_SignBit(s));
    one.push_back(s == 0 ? -1 : Fsk_MagnitudeBit(s));
  }
  std::vector<int> block;
  // Repeats floor(4096 / 2N) times, as Ber_SetReference does: 1000 symbols give 2000 bits, two
  // repeats, 4000 bits.
  for (std::size_t r = 0; r < 4096 / one.size(); ++r) block.insert(block.end(), one.begin(), one.end());
  return block;
}

// Brute force: the least number of differing compared bits over every cyclic
// shift of the received block against the reference.
std::size_t MinCyclicHamming(const Bits& rx, const std::vector<int>& ref) {
  const std::size_t c = ref.size();
  std::size_t best = c;
  for (std::size_t shift = 0; shift < c; ++shift) {
    std::size_t d = 0;
    // Stops a shift once it reaches the best count so far, since it can no longer win; entries of
    // -1 are skipped.
    for (std::size_t n = 0; n < c && d < best; ++n) {
      if (ref[n] >= 0 && rx[(n + shift) % c] != ref[n]) ++d;
    }
    best = std::min(best, d);
  }
  return best;
}

// A received stream: the repeated reference from a given bit on.
Bits StreamFrom(const std::vector<int>& ref, std::size_t start, std::size_t len) {
  Bits out(len);
  for (std::size_t k = 0; k < len; ++k) {
    const int v = ref[(start + k) % ref.size()];
    out[k] = static_cast<std::uint8_t>(v < 0 ? (k & 1) : v);  // any value where not compared
  }
  return out;
}

TEST(Ber, ReferenceLengthFollowsThePatternLength) {
  const struct {
    std::size_t symbols;
    std::uint32_t block;
  } kCases[] = {{1000, 4000}, {3000, 0}, {2048, 4096}, {1500, 3000}, {100, 4000}, {7, 4088}, {0, 0}};
  auto ber = NewBer();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.symbols);
    const auto s = RandomSymbols(c.symbols, 1);
    Ber_SetReference(*ber, s.data(), static_cast<std::uint32_t>(s.size()), 0);
    EXPECT_EQ(ber->block_bits, c.block);
    EXPECT_EQ(ber->counted_bits, c.block);
  }
  // Without a usable reference the rate reads 100 and fed bits go nowhere.
  Bits bits(20000, 1);
  // With block length 0 the fill stays 0, so the rate keeps its no-reference value of 100.
  Rx_BerUpdate(*ber, bits.data(), static_cast<std::uint32_t>(bits.size()));
  EXPECT_EQ(ber->fill, 0u);
  EXPECT_EQ(Ber_Percent(*ber), 100.0);
}

TEST(Ber, ErrorsEqualTheLeastDistanceOverEveryCyclicShift) {
  const auto symbols = RandomSymbols(1000, 2);
  const std::vector<int> ref = ReferenceBits(symbols);
  ASSERT_EQ(ref.size(), 4000u);
  auto ber = NewBer();
  Ber_SetReference(*ber, symbols.data(), 1000, 0);

  std::mt19937 gen(3);
  const struct {
    const char* what;
    std::size_t start;
    std::vector<std::size_t> flips;
    bool random;
  } kBlocks[] = {
      {"aligned", 0, {}, false},
      {"shifted by one bit", 1, {}, false},
      {"shifted into the second repeat", 2777, {}, false},
      {"one flipped bit", 1234, {17}, false},
      {"flips at both ends", 3999, {0, 1, 3998, 3999}, false},
      {"random bits", 0, {}, true},
  };
  for (const auto& b : kBlocks) {
    SCOPED_TRACE(b.what);
    Bits rx = StreamFrom(ref, b.start, 4000);
    for (std::size_t f : b.flips) rx[f] ^= 1;
    if (b.random) {
      for (auto& x : rx) x = static_cast<std::uint8_t>(gen() & 1);
    }
    // Taken before the update, because closing the block advances ring_position.
    const std::uint32_t pos = ber->ring_position;
    Rx_BerUpdate(*ber, rx.data(), 4000);
    EXPECT_EQ(ber->ring_bits[pos], 4000.0);
    // The "flips at both ends" block has errors at its first and last bits, where a lag
    // overlapping the zero gap could otherwise score higher; it must still count 4.
    EXPECT_EQ(ber->ring_errors[pos], static_cast<double>(MinCyclicHamming(rx, ref)));
    if (!b.random) {
      EXPECT_EQ(ber->ring_errors[pos], static_cast<double>(b.flips.size()));
    }
  }
}

TEST(Ber, SparsePatternExcludesZeroSymbols) {
  const auto symbols = RandomSymbols(300, 4, true);
  const std::vector<int> ref = ReferenceBits(symbols);
  const auto compared = static_cast<std::uint32_t>(
      std::count_if(ref.begin(), ref.begin() + 600, [](int v) { return v >= 0; }));
  auto ber = NewBer();
  Ber_SetReference(*ber, symbols.data(), 300, compared);
  ASSERT_EQ(ber->block_bits, 3600u);
  EXPECT_EQ(ber->counted_bits, 6 * compared);

  Bits rx = StreamFrom(ref, 901, 3600);
  rx[5] ^= 1;
  rx[2000] ^= 1;
  Rx_BerUpdate(*ber, rx.data(), 3600);
  EXPECT_EQ(ber->ring_errors[0], static_cast<double>(MinCyclicHamming(rx, ref)));
}

TEST(Ber, StreamInPiecesAndTheRateOverTheRing) {
  const auto symbols = RandomSymbols(1000, 5);
  const std::vector<int> ref = ReferenceBits(symbols);
  auto whole = NewBer();
  auto pieces = NewBer();
  Ber_SetReference(*whole, symbols.data(), 1000, 0);
  Ber_SetReference(*pieces, symbols.data(), 1000, 0);

  // Ten blocks with k errors in block k; the ring keeps the last eight.
  Bits stream = StreamFrom(ref, 333, 40000);
  // Block k gets k flips 100 bits apart; the ring keeps blocks 2 to 9, giving 44 errors over 32000
  // bits.
  for (std::size_t k = 0; k < 10; ++k) {
    for (std::size_t e = 0; e < k; ++e) stream[k * 4000 + 100 * e + 50] ^= 1;
  }
  Rx_BerUpdate(*whole, stream.data(), 40000);
  std::size_t at = 0;
  // The piece sizes grow and wrap below 2401, so pieces cross the 4000-bit block boundaries and
  // fill must carry over between calls.
  for (std::uint32_t len = 1; at < stream.size(); len = len * 3 + 1) {  // 240 bits a block and odd sizes
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(len % 2400 + 1, stream.size() - at));
    Rx_BerUpdate(*pieces, stream.data() + at, n);
    at += n;
  }
  for (std::size_t k = 0; k < kBerRingSize; ++k) {
    EXPECT_EQ(pieces->ring_errors[k], whole->ring_errors[k]);
    EXPECT_EQ(pieces->ring_bits[k], whole->ring_bits[k]);
  }
  const double errors = 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9;
  EXPECT_DOUBLE_EQ(Ber_Percent(*whole), 100.0 * errors / (8 * 4000));

  // Switched off, nothing is taken.
  whole->enabled = 0;
  // The 40000 bits closed exactly ten blocks, so fill was 0 and stays 0 only if nothing is taken.
  Rx_BerUpdate(*whole, stream.data(), 3000);
  EXPECT_EQ(whole->fill, 0u);
}

TEST(Ber, ReferenceLoadsFromAPatternFile) {
  auto ber = NewBer();
  const std::string dir = std::string(OPTION_COMMON_SOURCE_DIR) + "/testdata/";
  ASSERT_TRUE(Ber_LoadReference(*ber, (dir + "symbols_among_several.mat").c_str(), 0));
  EXPECT_EQ(ber->block_bits, 4000u);
  // A reference is set but no block has closed, so the ring holds no bits and the rate is 0.
  EXPECT_EQ(Ber_Percent(*ber), 0.0);  // no block counted yet

  // A missing file leaves the reference as it was.
  EXPECT_FALSE(Ber_LoadReference(*ber, (dir + "absent.mat").c_str(), 0));
  EXPECT_EQ(ber->block_bits, 4000u);

  // Only 4096 of 6000 symbols are loaded: too long to repeat, no reference.
  ASSERT_TRUE(Ber_LoadReference(*ber, (dir + "symbols_6000.mat").c_str(), 0));
  EXPECT_EQ(ber->block_bits, 0u);
  EXPECT_EQ(Ber_Percent(*ber), 100.0);
}

}  // namespace

}  // namespace opt
