// The generator looped into the receiver through a channel at the
// receiver's sample rate: deviation, carrier offset, FSK error, bit-error
// rate, eye, symbol-rate error and lock over a long unpaced run.
#include <gtest/gtest.h>

#include <cmath>

#include "options/fsk4/fsk4_harness.h"

namespace fsk4 {
namespace {

struct RateCase {
  const char* name;
  Fsk4Variant variant;
  int bit_rate;        // NXDN only
  double dpmr_dev_hz;  // dPMR outer deviation set, 0 for the default
  unsigned pattern;    // O.153
  double deviation_hz; // outer deviation expected
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

// The bit-error rate is 0 over at least one whole reference block.
void ExpectNoBitErrors(const Fsk4Harness& h) {
  double ber = -1.0;
  Fsk4_ProcessBER(h.path, &ber);
  double counted = 0.0;
  for (double b : h.sh->ber.ring_bits) counted += b;
  EXPECT_GT(counted, 4000.0);
  EXPECT_EQ(ber, 0.0);
}

class Fsk4Loopback : public ::testing::TestWithParam<RateCase> {};

TEST_P(Fsk4Loopback, ReadsItsOwnGenerator) {
  const RateCase& c = GetParam();
  Fsk4Harness h(c.variant);
  if (c.variant == Fsk4Variant::kNxdn) Fsk4_BitRateSet(h.path, c.bit_rate);
  if (c.dpmr_dev_hz != 0.0) Fsk4_ConfigSymDev(h.path, c.dpmr_dev_hz);
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, c.pattern, 1, 0), 0);
  ASSERT_GT(h.sh->gen.count, 0u);
  LoopbackChannel channel;
  ASSERT_TRUE(h.Run(channel, 2.0));
  // Locked: count bits from here on.
  ASSERT_NE(Fsk4_ConfigBER(h.path, static_cast<int>(c.pattern), 1, 0, 0), 0);
  ASSERT_TRUE(h.Run(channel, 4.0));

  double power, dev, peak_pos, peak_neg, offset, fsk;
  Fsk4_RFMeasurements(h.path, &power, &dev, &peak_pos, &peak_neg, &offset, &fsk);
  EXPECT_NEAR(power, 20.0 * std::log10(29490.3), 0.3);
  EXPECT_NEAR(dev, c.deviation_hz, 0.03 * c.deviation_hz);
  EXPECT_NEAR(offset, 0.0, 5.0);
  EXPECT_LT(fsk, 3.0);
  EXPECT_GT(peak_pos, 0.9 * c.deviation_hz / 1000.0);
  EXPECT_LT(peak_neg, -0.9 * c.deviation_hz / 1000.0);

  ExpectNoBitErrors(h);

  // The eye: fresh once, its symbol instants on the four levels.
  std::vector<double> eye(kEyePoints, 0.0);
  int fresh = -1;
  Fsk4_ProvideEyeData(h.path, eye.data(), &fresh);
  EXPECT_EQ(fresh, 1);
  const double unit = c.deviation_hz / 3.0;
  for (std::uint32_t k = 0; k < kEyePoints; k += kSamplesPerSymbol) {
    const double level = std::abs(eye[k]) / unit;
    EXPECT_LT(std::min(std::abs(level - 1.0), std::abs(level - 3.0)), 0.35) << "at " << k;
  }
  Fsk4_ProvideEyeData(h.path, eye.data(), &fresh);
  EXPECT_EQ(fresh, 0);

  // A reset clears the results.
  EXPECT_EQ(Fsk4_RxReset(h.path), 0);
  Fsk4_RFMeasurements(h.path, &power, &dev, &peak_pos, &peak_neg, &offset, &fsk);
  EXPECT_EQ(power, 0.0);
  EXPECT_EQ(dev, 0.0);
  EXPECT_EQ(h.sh->symbols.write, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Fsk4Loopback,
    ::testing::Values(RateCase{"Nxdn4800", Fsk4Variant::kNxdn, 4800, 0.0, 4, 1050.0},
                      RateCase{"Nxdn9600", Fsk4Variant::kNxdn, 9600, 0.0, 4, 2400.0},
                      RateCase{"Dpmr", Fsk4Variant::kDpmr, 0, 0.0, 1, 1050.0},
                      RateCase{"DpmrWide", Fsk4Variant::kDpmr, 0, 1500.0, 1, 1500.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The symbol decisions are taken on values with the measured carrier offset
// taken off, as the values are kept: a transmitter 700 Hz off (and 1 kHz
// for the wider NXDN channel) decodes without a bit error and reads its
// deviation as on frequency.
TEST(Fsk4LoopbackOffset, DecisionsHoldOffFrequency) {
  const struct {
    RateCase rate;
    double offset_hz;
  } cases[] = {
      {{"Nxdn4800", Fsk4Variant::kNxdn, 4800, 0.0, 4, 1050.0}, 700.0},
      {{"Nxdn4800", Fsk4Variant::kNxdn, 4800, 0.0, 4, 1050.0}, -700.0},
      {{"Nxdn9600", Fsk4Variant::kNxdn, 9600, 0.0, 4, 2400.0}, 1000.0},
      {{"Dpmr", Fsk4Variant::kDpmr, 0, 0.0, 1, 1050.0}, 700.0},
      {{"Dpmr", Fsk4Variant::kDpmr, 0, 0.0, 1, 1050.0}, -700.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate.name) + " " + std::to_string(c.offset_hz));
    Fsk4Harness h(c.rate.variant);
    if (c.rate.variant == Fsk4Variant::kNxdn) Fsk4_BitRateSet(h.path, c.rate.bit_rate);
    ASSERT_NE(Fsk4_ConfigGen(h.path, 0, c.rate.pattern, 1, 0), 0);
    LoopbackChannel channel(c.offset_hz);
    ASSERT_TRUE(h.Run(channel, 2.0));
    ASSERT_NE(Fsk4_ConfigBER(h.path, static_cast<int>(c.rate.pattern), 1, 0, 0), 0);
    ASSERT_TRUE(h.Run(channel, 4.0));
    double dev = 0.0, offset = 0.0, fsk = 100.0;
    Fsk4_RFMeasurements(h.path, nullptr, &dev, nullptr, nullptr, &offset, &fsk);
    EXPECT_NEAR(offset, c.offset_hz, 5.0);
    EXPECT_NEAR(dev, c.rate.deviation_hz, 0.03 * c.rate.deviation_hz);
    EXPECT_LT(fsk, 3.0);
    ExpectNoBitErrors(h);
  }
}

}  // namespace
}  // namespace fsk4

namespace fsk4 {
namespace {

// Symbols the receiver appended since `from`, from the symbol ring.
std::vector<std::int8_t> NewDecisions(const Fsk4Shared& sh, std::uint16_t from) {
  std::vector<std::int8_t> out;
  for (std::uint16_t k = from; k != sh.symbols.write; ++k) out.push_back(sh.symbols.decisions[k]);
  return out;
}

// Where in the pattern the decisions' last 64 symbols end, or -1.
long AlignToPattern(const std::vector<std::int8_t>& d, const std::int8_t* pattern, std::uint32_t n) {
  if (d.size() < 64) return -1;
  for (std::uint32_t shift = 0; shift < n; ++shift) {
    bool match = true;
    for (std::uint32_t k = 0; k < 64 && match; ++k) {
      match = d[d.size() - 64 + k] == pattern[(shift + k) % n];
    }
    if (match) return static_cast<long>((shift + 64) % n);
  }
  return -1;
}

TEST(Fsk4LoopbackErrors, BitErrorRateFollowsInjectedSymbolErrors) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(h.path, 9600);
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, 4, 1, 0), 0);
  const std::uint32_t n = h.sh->gen.count;
  ASSERT_EQ(n, 511u);
  // Five symbols of each period sent with the wrong sign: one wrong bit each.
  for (std::uint32_t k : {10u, 100u, 200u, 333u, 500u}) h.sh->gen.symbols[k] = -h.sh->gen.symbols[k];
  LoopbackChannel channel;
  ASSERT_TRUE(h.Run(channel, 1.5));
  ASSERT_NE(Fsk4_ConfigBER(h.path, 4, 1, 0, 0), 0);
  ASSERT_TRUE(h.Run(channel, 5.0));
  double ber = 0.0;
  Fsk4_ProcessBER(h.path, &ber);
  EXPECT_NEAR(ber, 100.0 * 5.0 / (2.0 * n), 1e-9);
}

struct OffsetCase {
  const char* name;
  int bit_rate;
  double carrier_hz;
  double rate_ppm;
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class Fsk4Offsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(Fsk4Offsets, CarrierAndSymbolRateOffsetsReadBack) {
  const OffsetCase& c = GetParam();
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(h.path, c.bit_rate);
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, 4, 1, 0), 0);
  LoopbackChannel channel(c.carrier_hz, c.rate_ppm * 1e-6);
  ASSERT_TRUE(h.Run(channel, 1.0));
  // A restart publishes 0 at the next measurement, then the rate measured
  // from there.
  Fsk4_ConfigSRE(h.path);
  float sre = -1.0f;
  while (h.sh->sre.restart != 0) ASSERT_TRUE(h.Step(channel));
  Fsk4_TestMeasurements(h.path, &sre);
  EXPECT_EQ(sre, 0.0f);
  ASSERT_TRUE(h.Run(channel, 8.0));

  double offset = 0.0, dev = 0.0;
  Fsk4_RFMeasurements(h.path, nullptr, &dev, nullptr, nullptr, &offset, nullptr);
  EXPECT_NEAR(offset, c.carrier_hz, 5.0);
  const double symbol_rate = c.bit_rate / 2.0;
  Fsk4_TestMeasurements(h.path, &sre);
  const double expected = symbol_rate * c.rate_ppm * 1e-6 * 1000.0;
  EXPECT_NEAR(sre, expected, 0.15 * std::abs(expected));
}

INSTANTIATE_TEST_SUITE_P(Offsets, Fsk4Offsets,
                         ::testing::Values(OffsetCase{"Nxdn4800", 4800, 400.0, 200.0},
                                           OffsetCase{"Nxdn9600", 9600, -600.0, -150.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Minutes of unpaced signal: the ring wraps hundreds of times and every
// decision continues the pattern, without a slip. The parameter is the NXDN
// bit rate, 0 for dPMR.
class Fsk4LongRun : public ::testing::TestWithParam<int> {};

TEST_P(Fsk4LongRun, HoldsLockAcrossRingWraps) {
  const bool nxdn = GetParam() != 0;
  Fsk4Harness h(nxdn ? Fsk4Variant::kNxdn : Fsk4Variant::kDpmr);
  if (nxdn) Fsk4_BitRateSet(h.path, GetParam());
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, nxdn ? 4 : 1, 1, 0), 0);
  const std::vector<std::int8_t> pattern(h.sh->gen.symbols, h.sh->gen.symbols + h.sh->gen.count);
  // A small symbol-rate offset keeps the clock moving against the ring.
  LoopbackChannel channel(150.0, 50e-6);
  ASSERT_TRUE(h.Run(channel, 1.5));
  std::uint16_t from = static_cast<std::uint16_t>(h.sh->symbols.write - 200);
  long index = AlignToPattern(NewDecisions(*h.sh, from), pattern.data(),
                              static_cast<std::uint32_t>(pattern.size()));
  ASSERT_GE(index, 0);
  from = h.sh->symbols.write;
  long checked = 0, wrong = 0;
  const double seconds = 120.0;
  const auto fetches = static_cast<long>(seconds * 48000.0 / iq_stream::kTxBlockPairs);
  for (long f = 0; f < fetches; ++f) {
    ASSERT_TRUE(h.Step(channel));
    for (std::int8_t d : NewDecisions(*h.sh, from)) {
      wrong += d != pattern[static_cast<std::size_t>(index)];
      index = (index + 1) % static_cast<long>(pattern.size());
      ++checked;
    }
    from = h.sh->symbols.write;
  }
  const double symbols_expected = seconds * (nxdn ? GetParam() / 2.0 : 2400.0);
  EXPECT_NEAR(static_cast<double>(checked), symbols_expected, 0.001 * symbols_expected);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Fsk4LongRun, ::testing::Values(4800, 9600, 0));

}  // namespace
}  // namespace fsk4

namespace fsk4 {
namespace {

// The service may hand short blocks (the simulation's playback at the end
// of its file): blocks of 40 pairs, a few samples each after resampling,
// keep the timing and the slicing in step.
class Fsk4ShortBlocks : public ::testing::TestWithParam<int> {};

TEST_P(Fsk4ShortBlocks, KeepLockWithFewSamplesABlock) {
  const bool nxdn = GetParam() != 0;
  Fsk4Harness h(nxdn ? Fsk4Variant::kNxdn : Fsk4Variant::kDpmr);
  if (nxdn) Fsk4_BitRateSet(h.path, GetParam());
  const unsigned pattern = nxdn ? 4 : 1;
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, pattern, 1, 0), 0);
  LoopbackChannel channel;
  for (int k = 0; k < 30; ++k) ASSERT_TRUE(h.Step(channel, 40));
  ASSERT_NE(Fsk4_ConfigBER(h.path, static_cast<int>(pattern), 1, 0, 0), 0);
  for (int k = 0; k < 60; ++k) ASSERT_TRUE(h.Step(channel, 40));
  ExpectNoBitErrors(h);
}

INSTANTIATE_TEST_SUITE_P(Rates, Fsk4ShortBlocks, ::testing::Values(4800, 9600, 0));

}  // namespace
}  // namespace fsk4

namespace fsk4 {
namespace {

// A voice loop captures what the receiver decides and plays it back in the
// order received: the looped pattern comes back as the pattern.
TEST(Fsk4VoiceLoopPlayback, PlaysBackTheCapturedSymbolsInOrder) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(h.path, 4800);
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, 4, 1, 0), 0);
  const std::vector<std::int8_t> pattern(h.sh->gen.symbols, h.sh->gen.symbols + h.sh->gen.count);
  LoopbackChannel channel;
  ASSERT_TRUE(h.Run(channel, 1.5));
  Fsk4_ConfigVoiceLoop(h.path, 1);
  ASSERT_TRUE(h.Run(channel, 1.5));
  ASSERT_EQ(h.sh->voice.captured, 2400u);

  Fsk4_ConfigGen(h.path, 2, 0, 1, 0);
  std::uint32_t count = iq_stream::kTxBlockPairs;
  ASSERT_EQ(Fsk4_ReadTxIQ(h.path, h.tx_pairs.data(), &count), 0);
  const GeneratorState& g = h.sh->gen;
  ASSERT_EQ(g.count, 2400u);
  const std::vector<std::int8_t> played(g.symbols, g.symbols + g.count);
  const long at = AlignToPattern(std::vector<std::int8_t>(played.begin(), played.begin() + 64),
                                 pattern.data(), static_cast<std::uint32_t>(pattern.size()));
  ASSERT_GE(at, 0);
  long wrong = 0;
  for (std::size_t k = 64; k < played.size(); ++k) {
    wrong += played[k] != pattern[(static_cast<std::size_t>(at) + k - 64) % pattern.size()];
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace fsk4
