/*
 * Tests of the DMR signal generator, driven through its shared transmit state. Each test builds
 * its own generator with every pattern file loaded. It configures a pattern, a slot word and a
 * colour code, then fetches pairs, which builds cycles as the play position reaches them. The
 * checks cover the built cycle's amplitude ramps and FSK frequency, the O.153 sequence running on
 * from cycle to cycle, the EMB, embedded LC and slot-type fields, the fetch return codes,
 * piecewise fetching, and what is sent when a pattern is missing.
 */
#include "options/bollard/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "options/bollard/dmr_codes.h"
#include "options/bollard/loopback_signal.h"

namespace bollard {
namespace {

using testing::MakeGenerator;

// Asks for n pairs and expects return 0 with all n delivered, so a short delivery fails the
// calling test.
std::vector<IqPair> Fetch(BollardTxShared& tx, int n) {
  std::vector<IqPair> out(static_cast<std::size_t>(n));
  std::uint32_t count = static_cast<std::uint32_t>(n);
  EXPECT_EQ(Bollard_TxFetch(tx, out.data(), &count), 0);
  EXPECT_EQ(count, static_cast<std::uint32_t>(n));
  return out;
}

double Magnitude(IqPair p) { return std::hypot(p.I, p.Q); }

// Instantaneous frequency (Hz) between two pairs at 48000 pairs per second.
double FrequencyHz(IqPair a, IqPair b) {
  const std::complex<double> za(a.I, a.Q), zb(b.I, b.Q);
  // The phase step between neighbouring pairs in radians, scaled by 48000 / 2π; a steady 1944 Hz
  // tone turns about 0.2545 rad per pair.
  return std::arg(zb * std::conj(za)) * kTxRate / (2 * std::numbers::pi);
}

TEST(DmrGenerator, PatternFilesHoldOneCycle) {
  PatternStore store{};
  for (unsigned p = 0; p < kPatternCount; ++p) {
    const std::string path = std::string(BOLLARD_DATA_FOLDER) + std::string(kPatterns[p].file);
    EXPECT_TRUE(Bollard_LoadPattern(store, p, path.c_str())) << path;
    // Each pattern file must load with exactly 1728 entries.
    EXPECT_EQ(store.length[p], 1728) << p;
  }
  EXPECT_FALSE(Bollard_LoadPattern(store, 0, "/nonexistent/MS_1031.MAT"));
  // A failed load clears the entry instead of keeping what was loaded into it before.
  EXPECT_EQ(store.length[0], 0);
  // A file number outside the table is refused.
  const std::string first = std::string(BOLLARD_DATA_FOLDER) + std::string(kPatterns[0].file);
  // kPatternCount is one past the last valid index.
  EXPECT_FALSE(Bollard_LoadPattern(store, kPatternCount, first.c_str()));
}

TEST(DmrGenerator, SingleSlotPatternIsRampedAndOtherwiseSilent) {
  auto tx = MakeGenerator();
  ASSERT_TRUE(Bollard_ConfigGen(*tx, kWakePattern, 1, 1, 0));  // slot word 0x0001
  const std::vector<IqPair> cycle = Fetch(*tx, kCyclePairs);
  // Slot word 1 sends only the first 1440-pair slot; its first pair sits at the bottom of the
  // ramp.
  EXPECT_EQ(Magnitude(cycle[0]), 0.0);
  // The ramp is a raised cosine over 60 pairs: at pair 30 the factor is 0.5 - 0.5·cos(30π/59) ≈
  // 0.513, so about 15137 of the full 29490.3.
  EXPECT_NEAR(Magnitude(cycle[30]), 29490.3 * (0.5 - 0.5 * std::cos(std::numbers::pi * 30 / 59)), 1.5);
  // Every 97th pair of the flat part holds full amplitude.
  for (unsigned n = 60; n < 1380; n += 97) EXPECT_NEAR(Magnitude(cycle[n]), 29490.3, 1.5) << n;
  // The ramp down mirrors the ramp up, so pair 1409 matches pair 30.
  EXPECT_NEAR(Magnitude(cycle[1439 - 30]), Magnitude(cycle[30]), 1.5);
  EXPECT_EQ(Magnitude(cycle[1439]), 0.0);
  // Every slot after the first stays silent because its bit in the slot word is clear.
  for (unsigned n = 1440; n < kCyclePairs; ++n) ASSERT_EQ(Magnitude(cycle[n]), 0.0) << n;
}

TEST(DmrGenerator, SteadyPlusThreeIsPlus1944Hz) {
  auto tx = MakeGenerator();
  // 0x55 is 01 in every dibit, which the modulator maps to +3, that is 3 × 648 Hz.
  std::memset(tx->bursts, 0x55, sizeof(tx->bursts));  // dibits 01: every symbol +3
  // Builds the cycle straight from the filled bursts, with every slot sent.
  Bollard_Modulate(*tx, kSlotWordContinuous);
  const IqPair* cycle = tx->cycle;
  for (unsigned n = 1; n < kCyclePairs; n += 101) {
    // Sampled every 101st pair across the whole cycle.
    EXPECT_NEAR(FrequencyHz(cycle[n - 1], cycle[n]), 1944.0, 4.0) << n;  // ripple of the cut pulse
  }
}

TEST(DmrGenerator, RunningO153ContinuesFromCycleToCycle) {
  auto tx = MakeGenerator();
  ASSERT_TRUE(Bollard_ConfigGen(*tx, kRunningO153Pattern, 1, 1, 0));
  // Fetching a single pair is enough to build the whole first cycle.
  Fetch(*tx, 1);  // builds the first cycle from position 0
  // From position 0 the sequence begins with nine ones.
  for (unsigned k = 0; k < 9; ++k) EXPECT_EQ(Bits_GetField(tx->bursts[0], 24 + k, 1), 1u) << k;
  // Slot 2 goes on where slot 0's 216 bits ended.
  EXPECT_EQ(Bits_GetField(tx->bursts[2], 24, 1), kO153[216]);
  // Burst bit 180 starts the payload's second half, so it holds sequence bit 108.
  EXPECT_EQ(Bits_GetField(tx->bursts[0], 180, 1), kO153[108]);
  // Six bursts of this time slot use 216 bits each, so the position advances 1296, and 1296 mod
  // 511 is 274.
  EXPECT_EQ(tx->gen.o153_position, 1296 % 511);
  // Reaching the end of the first cycle builds the second one from position 274.
  Fetch(*tx, kCyclePairs);  // the second cycle is built at the end of the first
  for (unsigned k = 0; k < 32; ++k) {
    // The index wraps at the 511-bit period.
    EXPECT_EQ(Bits_GetField(tx->bursts[0], 24 + k, 1), kO153[(274 + k) % 511]) << k;
  }
}

TEST(DmrGenerator, VoicePatternCarriesColourCodeAndLinkControl) {
  auto tx = MakeGenerator();
  tx->lc = LcSettings{0x123456, 0xABCDEF, 1, 2};
  ASSERT_TRUE(Bollard_ConfigGen(*tx, 0, 1, 0x37, 0));  // colour code cut to 7
  Fetch(*tx, 1);
  // LCSS of bursts A to F: none, first fragment, two continuations, last fragment, none.
  const unsigned expected_lcss[6] = {0, 1, 3, 3, 2, 0};
  std::uint8_t superframe[6][kBurstBytes];
  for (unsigned j = 1; j < 6; ++j) {
    // Bursts of the same time slot are every other burst, so burst 2j is superframe burst j.
    const EmbFields emb = Dmr_ReadEmb(TxBurst(*tx, 2 * j));
    EXPECT_EQ(emb.colour_code, 7u) << j;
    EXPECT_EQ(emb.lcss, expected_lcss[j]) << j;
    // The 16-bit EMB word lies in bits 108-115 and 148-155; its top seven bits are the data that
    // the QR codeword protects.
    const std::uint32_t word = Bits_GetField(TxBurst(*tx, 2 * j), 108, 8) << 8 |
                               Bits_GetField(TxBurst(*tx, 2 * j), 148, 8);
    EXPECT_EQ(word, Dmr_QrCodeword(word >> 9)) << j;
  }
  for (unsigned j = 0; j < 6; ++j) std::memcpy(superframe[j], TxBurst(*tx, 2 * j), kBurstBytes);
  const EmbeddedLc lc = Dmr_DecodeEmbeddedLc(superframe);
  // Bursts B to E each carry one fragment.
  EXPECT_EQ(lc.fragments, 4u);
  EXPECT_EQ(lc.bytes[0], 0x00);  // group voice from the pattern
  // Bit 7 is the emergency flag and the low two bits are the priority.
  EXPECT_EQ(lc.bytes[2], 0x82);  // emergency, priority 2
  const std::uint8_t addresses[6] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, std::memcmp(&lc.bytes[3], addresses, 6));
  // The sync of burst A is the pattern's mobile voice sync.
  EXPECT_EQ(static_cast<std::uint64_t>(Bits_GetField(TxBurst(*tx, 0), 108, 24)) << 24 |
                Bits_GetField(TxBurst(*tx, 0), 132, 24),
            kSyncPatterns[2]);
}

TEST(DmrGenerator, BaseStationPatternGetsSlotTypesOfSlotZerosDataType) {
  auto tx = MakeGenerator();
  // Pattern 5 with colour code 9.
  ASSERT_TRUE(Bollard_ConfigGen(*tx, 5, 1, 9, 0));
  Fetch(*tx, 1);
  for (unsigned slot = 0; slot < kSlotsPerCycle; ++slot) {
    const SlotTypeFields st = Dmr_ReadSlotType(TxBurst(*tx, slot));
    EXPECT_EQ(st.colour_code, 9u) << slot;
    EXPECT_EQ(st.data_type, 9u) << slot;  // idle
    // Colour code and data type packed into one byte give 0x99, which the Golay parity covers.
    EXPECT_EQ(st.parity, Dmr_GolayParity(0x99)) << slot;
  }
}

TEST(DmrGenerator, FetchRules) {
  auto tx = MakeGenerator();
  std::vector<IqPair> block(3200);
  std::uint32_t count = 3200;
  // While the generator is off, 2 is returned and nothing is delivered.
  EXPECT_EQ(Bollard_TxFetch(*tx, block.data(), &count), 2);  // off
  EXPECT_EQ(count, 0u);
  count = 3200;
  // A null buffer only queries; while off it reports 0 pairs.
  EXPECT_EQ(Bollard_TxFetch(*tx, nullptr, &count), 0);
  EXPECT_EQ(count, 0u);
  // A null count is refused with -1.
  EXPECT_EQ(Bollard_TxFetch(*tx, block.data(), nullptr), -1);
  ASSERT_TRUE(Bollard_ConfigGen(*tx, 0, 1, 1, 0));
  EXPECT_EQ(Bollard_TxFetch(*tx, nullptr, &count), 0);
  // Once configured, the query reports 0xFFFFFFFF and moves nothing forward.
  EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_EQ(tx->delivered, 0u);

  // A stream fetched in odd pieces equals the same stream fetched whole.
  auto whole = MakeGenerator();
  ASSERT_TRUE(Bollard_ConfigGen(*whole, 0, 1, 1, 0));
  const std::vector<IqPair> reference = Fetch(*whole, 2 * kCyclePairs);
  std::vector<IqPair> pieces;
  // The pieces add up to 34560, two full cycles, and cross the cycle boundary part-way through a
  // piece.
  for (int n : {1, 3199, 3200, 17279, 10881}) {
    const std::vector<IqPair> part = Fetch(*tx, n);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  ASSERT_EQ(pieces.size(), reference.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    ASSERT_EQ(pieces[k].I, reference[k].I) << k;
    ASSERT_EQ(pieces[k].Q, reference[k].Q) << k;
  }
  // `delivered` counts pairs across all fetches.
  EXPECT_EQ(tx->delivered, 2u * kCyclePairs);
}

TEST(DmrGenerator, MissingPatternSendsTheCycleBuiltBefore) {
  auto tx = MakeGenerator();
  // Emptying pattern 3 makes it count as missing.
  tx->patterns.length[3] = 0;
  ASSERT_TRUE(Bollard_ConfigGen(*tx, 3, 1, 1, 0));
  const std::vector<IqPair> silent = Fetch(*tx, kCyclePairs);
  // With no cycle built before, the missing pattern gives silence.
  for (const IqPair& p : silent) ASSERT_EQ(Magnitude(p), 0.0);
  ASSERT_TRUE(Bollard_ConfigGen(*tx, 0, 1, 1, 0));
  const std::vector<IqPair> voice = Fetch(*tx, kCyclePairs);
  ASSERT_TRUE(Bollard_ConfigGen(*tx, 3, 1, 1, 0));
  const std::vector<IqPair> again = Fetch(*tx, kCyclePairs);
  // Returning to the missing pattern repeats the voice cycle that was built before it; every
  // seventh pair is compared.
  for (std::size_t k = 0; k < again.size(); k += 7) ASSERT_EQ(again[k].I, voice[k].I) << k;
}

}  // namespace
}  // namespace bollard
