// The generator: its shaping prototype against the C4FM definition, the
// modulators' outputs, the play rules and the configuration's pattern
// loading and refusals.
#include "options/p25/tx_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "options/p25/c4fm_prototype.h"
#include "options/p25/rx_test_signal.h"
#include "options/p25/tx_frame_builder.h"
#include "options/p25/tx_test_fixture.h"
#include "testing/command_output.h"

namespace p25 {
namespace {

using p25_test::Generator;
using p25_test::RandomSymbols;

double Gain(double f) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < kC4fmPrototype.size(); ++n) {
    sum += kC4fmPrototype[n] * std::polar(1.0, -2 * std::numbers::pi * f * n / 48000.0);
  }
  return std::abs(sum);
}

// The common air interface's C4FM shaping: raised cosine (roll-off 0.2) times
// (pi f / 4800) / sin(pi f / 4800).
double CaiShaping(double f) {
  const double rc = f <= 1920 ? 1.0 : f >= 2880 ? 0.0 : 0.5 + 0.5 * std::cos(std::numbers::pi * (f - 1920) / 960);
  const double x = std::numbers::pi * f / 4800;
  return rc * (f == 0 ? 1.0 : x / std::sin(x));
}

TEST(C4fmPrototype, HasTheLengthSymmetrySumAndResponseOfTheShaping) {
  ASSERT_EQ(kC4fmPrototype.size(), 600u);
  for (std::size_t k = 1; k < 300; ++k) ASSERT_DOUBLE_EQ(kC4fmPrototype[300 - k], kC4fmPrototype[300 + k]) << k;
  EXPECT_EQ(kC4fmPrototype[0], 0.0);
  double sum = 0.0;
  for (double t : kC4fmPrototype) sum += t;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  for (std::size_t phase = 0; phase < 10; ++phase) {
    double branch = 0.0;
    for (std::size_t k = phase; k < 600; k += 10) branch += kC4fmPrototype[k];
    EXPECT_NEAR(branch, 0.1, 1e-3) << "phase " << phase;
  }
  EXPECT_EQ(std::max_element(kC4fmPrototype.begin(), kC4fmPrototype.end()) - kC4fmPrototype.begin(), 300);
  EXPECT_NEAR(kC4fmPrototype[300], 0.1156, 0.003);
  // Within 1 % of the shaping (0.01 absolute near its zero) up to 2880 Hz,
  // below 0.01 from there to half the sample rate.
  for (double f = 0; f < 2880; f += 20) {
    EXPECT_NEAR(Gain(f), CaiShaping(f), std::max(0.01, 0.01 * CaiShaping(f))) << f << " Hz";
  }
  EXPECT_NEAR(Gain(1920), 1.32, 0.01);
  EXPECT_NEAR(Gain(2400), 0.78, 0.02);
  for (double f = 2880; f <= 24000; f += 20) EXPECT_LT(Gain(f), 0.01) << f << " Hz";
}

TEST(C4fmPrototype, IsWhatItsScriptWrites) {
  const std::string source = P25_SOURCE_DIR;
  int status = 0;
  const std::string written =
      q4700_test::CommandOutput("/usr/bin/python3 " + source + "/tools/make_c4fm_prototype.py", status);
  ASSERT_EQ(status, 0) << "the script needs python3 with numpy";
  EXPECT_EQ(q4700_test::GeneratedTextMismatch(written, q4700_test::FileText(source + "/c4fm_prototype.h")), "");
}

// Frequency of the pairs k and k + 1, Hz at 48000 pairs/s.
double FrequencyAt(const std::vector<IqPair>& pairs, std::size_t k) {
  const std::complex<double> a(pairs[k].I, pairs[k].Q), b(pairs[k + 1].I, pairs[k + 1].Q);
  return std::arg(b * std::conj(a)) * 48000.0 / (2 * std::numbers::pi);
}

TEST_F(Generator, C4fmHeldSymbolsGiveTheirDeviation) {
  shared_->tx.play = kPlayRepeat;
  shared_->tx.modulation = kModC4fm;
  for (const auto& [symbol, hz] : {std::pair{3, 1800.0}, {1, 600.0}, {-1, -600.0}, {-3, -1800.0}}) {
    SCOPED_TRACE(symbol);
    SetPattern(std::vector<std::int8_t>(400, static_cast<std::int8_t>(symbol)));
    const auto pairs = Fetch(6400);
    for (std::size_t k = 3200; k < 6399; k += 97) {
      ASSERT_NEAR(FrequencyAt(pairs, k), hz, 1.0) << k;
      ASSERT_NEAR(std::hypot(pairs[k].I, pairs[k].Q), 29490.0, 2.0);
    }
    EXPECT_NEAR(mod_->modulating[3000], hz, 0.5) << "the modulating signal pushed, Hz";
  }
}

TEST_F(Generator, PlayOnceSendsThePatternToItsEndThenTheCarrier) {
  struct Case {
    std::int32_t modulation;
    IqPair carrier;  // what every pair of the next block holds; I 0 means "any steady phase"
  };
  for (const Case c : {Case{kModC4fm, {0, 0}}, Case{kModLsm, {14775, 0}}, Case{kModCqpsk, {14775, 0}}}) {
    SCOPED_TRACE(c.modulation);
    ASSERT_TRUE(Tx_ModulatorInit(*mod_));
    SetPattern(RandomSymbols(100, 3));
    shared_->tx.modulation = c.modulation;
    shared_->tx.play = kPlayOnce;
    shared_->gen_status = 0;
    const auto first = Fetch(3200);
    EXPECT_EQ(shared_->gen_status, 1);
    EXPECT_EQ(shared_->tx.play, kPlayOff);
    EXPECT_EQ(shared_->tx.position, 0u);
    // The block that ended the pattern was modulated: it is no carrier.
    EXPECT_NE(first[500].I, first[501].I);
    const auto next = Fetch(3200);
    for (std::size_t k = 0; k < next.size(); k += 53) {
      if (c.carrier.I != 0) {
        ASSERT_EQ(next[k].I, c.carrier.I) << k;
        ASSERT_EQ(next[k].Q, c.carrier.Q) << k;
      } else {
        ASSERT_EQ(next[k].I, next[0].I) << k;
        ASSERT_EQ(next[k].Q, next[0].Q) << k;
      }
    }
  }
}

TEST_F(Generator, RepeatWrapsAndSetsTheStatusEachTime) {
  SetPattern(RandomSymbols(128, 4));
  shared_->tx.play = kPlayRepeat;
  std::vector<std::int8_t> fed(320);
  P25_TxFeed(*shared_, 320, fed.data());
  EXPECT_EQ(shared_->gen_status, 1);
  EXPECT_EQ(shared_->tx.position, 64u);  // 320 = 2 x 128 + 64
  for (std::size_t k = 0; k < fed.size(); ++k) ASSERT_EQ(fed[k], shared_->tx.symbols[k % 128]) << k;
}

TEST_F(Generator, LsmImpairmentActsOnIOnly) {
  const auto symbols = RandomSymbols(320, 5);
  std::vector<std::unique_ptr<TxModulator>> mods;
  for (std::int32_t impairment : {kImpairNone, kImpairScale, kImpairOffset}) {
    mods.push_back(std::make_unique<TxModulator>());
    ASSERT_TRUE(Tx_ModulatorInit(*mods.back()));
    std::copy(symbols.begin(), symbols.end(), mods.back()->symbols);
    P25_TxModulate(*mods.back(), kModLsm, kPlayRepeat, impairment, 320);
  }
  double power = 0.0;
  for (std::size_t k = 0; k < 3200; ++k) {
    ASSERT_NEAR(mods[1]->out_i[k], 0.9 * mods[0]->out_i[k], 1e-12) << k;
    ASSERT_NEAR(mods[2]->out_i[k], mods[0]->out_i[k] + 0.03, 1e-12) << k;
    ASSERT_EQ(mods[1]->out_q[k], mods[0]->out_q[k]) << k;
    ASSERT_EQ(mods[2]->out_q[k], mods[0]->out_q[k]) << k;
    power += mods[0]->out_i[k] * mods[0]->out_i[k] + mods[0]->out_q[k] * mods[0]->out_q[k];
  }
  EXPECT_GT(power / 3200, 0.05) << "the filters pass the signal";
}

TEST_F(Generator, FirKeepsItsHistoryAcrossBlocks) {
  // One block of 40 or two of 20 give the same outputs.
  std::vector<double> in(40);
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = std::sin(0.3 * k) + (k % 7 == 0 ? 1.0 : 0.0);
  std::array<double, kCqpskTaps - 1> whole{}, split{};
  std::vector<double> work(200), a(40), b(40);
  P25_TxFir(kCqpskFilter, whole, work.data(), in.data(), a.data(), 40);
  P25_TxFir(kCqpskFilter, split, work.data(), in.data(), b.data(), 20);
  P25_TxFir(kCqpskFilter, split, work.data(), in.data() + 20, b.data() + 20, 20);
  for (std::size_t k = 0; k < 40; ++k) ASSERT_DOUBLE_EQ(a[k], b[k]) << k;
  // An impulse gives the taps.
  std::array<double, kCqpskTaps - 1> fresh{};
  std::vector<double> impulse(kCqpskTaps, 0.0), response(kCqpskTaps);
  impulse[0] = 1.0;
  P25_TxFir(kCqpskFilter, fresh, work.data(), impulse.data(), response.data(), kCqpskTaps);
  for (std::size_t k = 0; k < kCqpskTaps; ++k) ASSERT_EQ(response[k], kCqpskFilter[k]) << k;
}

// The four settings are stored whatever the pattern number; a number
// outside the table loads nothing and is never indexed, so the pattern
// loaded before stays, and play 0 switches the generator off.
TEST_F(Generator, SettingsAreStoredWhateverThePatternNumber) {
  P25_ConfigGenerator(*shared_, kGenModePattern, 4, kModC4fm, kPlayRepeat);
  ASSERT_EQ(shared_->tx.length, 1024u);
  const std::vector<std::int8_t> loaded(shared_->tx.symbols, shared_->tx.symbols + 1024);
  struct Case {
    std::int32_t mode, pattern, play;
  };
  const Case cases[] = {{kGenModePattern, 8, kPlayRepeat}, {kGenModePattern, -1, kPlayOnce},
                        {kGenModePattern, INT_MIN, kPlayOff}, {kGenModeVoiceLoop, INT_MAX, kPlayRepeat},
                        {kGenModePattern, 9, kPlayOff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    P25_ConfigGenerator(*shared_, c.mode, c.pattern, kModLsm, c.play);
    EXPECT_EQ(shared_->tx.mode, c.mode);
    EXPECT_EQ(shared_->tx.pattern, c.pattern);
    EXPECT_EQ(shared_->tx.modulation, kModLsm);
    EXPECT_EQ(shared_->tx.play, c.play);
    EXPECT_EQ(shared_->tx.length, 1024u);
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), shared_->tx.symbols));
  }
  // Off: the feed sends symbol 0.
  std::int8_t out[10];
  std::fill(std::begin(out), std::end(out), 7);
  P25_TxFeed(*shared_, 10, out);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::int8_t s) { return s == 0; }));
}

TEST_F(Generator, PatternsLoadFromTheirFilesAndFramedOnesGetTheParameters) {
  ASSERT_TRUE(P25_ConfigureSlot(*shared_, kSlotNac, "2a5"));
  std::int8_t nid[kFramedPatternSymbols] = {};
  P25_BuildNidOnly(nid, "2A5", '5');
  const auto nid_matches = [&] {
    return std::equal(nid + 24, nid + 35, shared_->tx.symbols + 24) &&
           std::equal(nid + 36, nid + 57, shared_->tx.symbols + 36);
  };

  // Pattern 7 plays the tone file with its frames built even while BER is on.
  shared_->flags |= kFlagBerOn;
  P25_ConfigGenerator(*shared_, kGenModePattern, 7, kModC4fm, kPlayRepeat);
  EXPECT_EQ(shared_->tx.length, kFramedPatternSymbols);
  EXPECT_TRUE(nid_matches());
  // Pattern 3 with BER on plays as stored: the file's NAC 293.
  P25_ConfigGenerator(*shared_, kGenModePattern, 3, kModC4fm, kPlayRepeat);
  EXPECT_FALSE(nid_matches());
  shared_->flags &= ~kFlagBerOn;
  P25_ConfigGenerator(*shared_, kGenModePattern, 0, kModC4fm, kPlayRepeat);
  EXPECT_TRUE(nid_matches());

  // The symbol-rate pattern: +3 +3 -3 -3 repeated.
  P25_ConfigGenerator(*shared_, kGenModePattern, 4, kModC4fm, kPlayRepeat);
  ASSERT_EQ(shared_->tx.length, 1024u);
  EXPECT_EQ(std::vector<int>(shared_->tx.symbols, shared_->tx.symbols + 6), (std::vector<int>{3, 3, -3, -3, 3, 3}));

  // A file that does not load leaves the pattern as it was; so does play off.
  std::snprintf(shared_->data_files[5].text, sizeof shared_->data_files[5].text, "/nonexistent/x.mat");
  P25_ConfigGenerator(*shared_, kGenModePattern, 5, kModC4fm, kPlayRepeat);
  EXPECT_EQ(shared_->tx.length, 1024u);
  EXPECT_EQ(shared_->tx.symbols[2], -3);
  P25_ConfigGenerator(*shared_, kGenModePattern, 6, kModC4fm, kPlayOff);
  EXPECT_EQ(shared_->tx.length, 1024u);
}

TEST_F(Generator, TrunkModeLoadsTheTrunkPatternAndAsksForTheControlChannel) {
  shared_->flags = kFlagTrunkMode;
  const GenConfigResult result = P25_ConfigGenerator(*shared_, 3, 5, kModC4fm, kPlayRepeat);
  EXPECT_TRUE(result.post_trunk_request);
  EXPECT_EQ(shared_->tx.mode, kGenModePattern);
  EXPECT_EQ(shared_->tx.pattern, 0);
  ASSERT_EQ(shared_->tx.trunk_length, kFramedPatternSymbols);
  const std::vector<std::int8_t> loaded(shared_->tx.trunk_symbols, shared_->tx.trunk_symbols + 1728);
  std::vector<std::int8_t> fed(1920);
  for (std::size_t at = 0; at < fed.size(); at += 320) P25_TxFeed(*shared_, 320, fed.data() + at);
  for (std::size_t k = 0; k < 1728; ++k) ASSERT_EQ(fed[k], loaded[k]) << k;
  // At its end the control channel follows: a frame sync.
  EXPECT_TRUE(std::equal(kSyncReference.begin(), kSyncReference.end(), fed.begin() + 1728));

  // With BER on the generator plays as outside trunk mode.
  shared_->flags |= kFlagBerOn;
  EXPECT_FALSE(P25_ConfigGenerator(*shared_, kGenModePattern, 4, kModC4fm, kPlayRepeat).post_trunk_request);
  EXPECT_EQ(shared_->tx.pattern, 4);
  EXPECT_EQ(shared_->tx.length, 1024u);
}

}  // namespace
}  // namespace p25
