// The 4FSK path's entries one by one: block rules, symbol timing across the
// ring's end, slicing limits, generator counts and play modes, voice loop,
// distribution, bit-error-rate configuration and the trunked-site hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "options/common/mat_file.h"
#include "options/fsk4/fsk4_harness.h"
#include "options/fsk4/fsk4_internal.h"

namespace fsk4 {
namespace {

// ---- Filters ------------------------------------------------------------------

// Each symbol filter: 254 taps, the first and last 0, unit sum, largest at
// tap 127, and the standard's roll-off 0.2 (the wide dPMR choice 0.5) as its
// peak shows: (1 - a + 4a / pi) / 13.
TEST(Fsk4Filters, SymbolFiltersAreRootRaisedCosinesOnTap127) {
  const struct {
    Fsk4Variant variant;
    int choice;
    double roll_off;
  } cases[] = {{Fsk4Variant::kNxdn, 0, 0.2}, {Fsk4Variant::kDpmr, 0, 0.2}, {Fsk4Variant::kDpmr, 1, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.roll_off);
    const auto& h = SymbolFilter(c.variant, c.choice);
    ASSERT_EQ(h.size(), 254u);
    EXPECT_EQ(h[0], 0.0);
    EXPECT_EQ(h[253], 0.0);
    double sum = 0.0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < h.size(); ++k) {
      sum += h[k];
      if (h[k] > h[largest]) largest = k;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(largest, 127u);
    EXPECT_NEAR(h[largest], (1.0 - c.roll_off + 4.0 * c.roll_off / std::acos(-1.0)) / 13.0, 5e-4);
  }
}

// ---- Symbol timing ------------------------------------------------------------

// Fills the ring around F with symbols at centres phase + 13k (absolute
// positions), the value moving linearly between centres.
void FillSymbols(Fsk4Shared& sh, std::uint32_t f, std::uint32_t phase, double h) {
  const std::uint32_t mask = RingMask(sh);
  static constexpr int kLevels[4] = {3, -1, 1, -3};
  auto level = [&](long k) { return kLevels[static_cast<unsigned long>(k * 7 + (k / 3)) % 4] * h; };
  for (std::uint32_t back = 0; back < 2000; ++back) {
    const long x = static_cast<long>(f) - static_cast<long>(back);
    const double pos = static_cast<double>(x - static_cast<long>(phase)) / 13.0;
    const long k = static_cast<long>(std::floor(pos));
    const double u = pos - static_cast<double>(k);
    sh.ring.samples[static_cast<std::uint32_t>(x) & mask] = level(k) * (1.0 - u) + level(k + 1) * u;
  }
}

struct TimingCase {
  std::uint32_t f;  // filter position (absolute)
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << "F " << c.f; }

class Fsk4Timing : public ::testing::TestWithParam<TimingCase> {};

// The clock where a 4800 bit/s block (768 samples) left it, on a symbol
// centre: a measurement over the newest symbols finds no drift wherever
// the ring's end falls, including a window that ends past the ring's end
// while the clock has already wrapped (the timing position is taken modulo
// the ring before the drift).
TEST_P(Fsk4Timing, ClockOnTheSymbolsHasNoDrift) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4Shared& sh = *h.sh;
  const std::uint32_t f = GetParam().f;
  const std::uint32_t phase = 5;
  FillSymbols(sh, f, phase, 350.0);
  sh.ring.f = f;
  std::uint32_t k = f - 768 - kSlicerLag;
  while ((k - phase) % 13 != 0) --k;
  sh.timing.k = k & RingMask(sh);
  const double d = Rx_SymbolTiming(sh);
  EXPECT_NEAR(d, 0.0, 0.3);
  EXPECT_GE(sh.timing.t, 0.0);
  EXPECT_LT(sh.timing.t, kNxdnDemodRingSize);
  EXPECT_NEAR(sh.results.deviation_hz, 1050.0, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Positions, Fsk4Timing,
                         ::testing::Values(TimingCase{20000}, TimingCase{kNxdnDemodRingSize + 400},
                                           TimingCase{kNxdnDemodRingSize + 850},
                                           TimingCase{2 * kNxdnDemodRingSize + 900}));

TEST(Fsk4Slicer, PassesOverSymbolsBeyondOneBlocksWorth) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4Shared& sh = *h.sh;
  // 200 symbols' worth of filtered samples ahead of the clock.
  sh.ring.f = 5000;
  sh.timing.k = 5000.0 - kSlicerLag - 200 * 13 + 0.25;
  const std::uint32_t m = Rx_SliceTimed(sh, *h.local, 100, 0.0);
  EXPECT_EQ(m, 120u);
  EXPECT_DOUBLE_EQ(sh.timing.k, 5000.0 - kSlicerLag + 0.25);
}

// ---- Receive block rules ---------------------------------------------------------

TEST(Fsk4Receive, RefusesOversizedBlocksAndKeepsSamplesEvenlySpaced) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  std::vector<IqPair> block(5121, IqPair{1000, 0});
  const std::uint32_t w0 = h.sh->ring.w;
  EXPECT_EQ(Fsk4_WriteRxIQ(h.path, nullptr, 10), 0);
  EXPECT_EQ(Fsk4_WriteRxIQ(h.path, block.data(), 0), 0);
  EXPECT_EQ(Fsk4_WriteRxIQ(h.path, block.data(), 5121), -1);
  EXPECT_EQ(h.sh->ring.w, w0);

  EXPECT_EQ(Fsk4_WriteRxIQ(h.path, block.data(), 5120), 0);
  EXPECT_EQ(h.sh->ring.w - w0, 768u);
  // 5110 pairs resample to 1533 samples: the halving keeps 767 then 766.
  Fsk4_WriteRxIQ(h.path, block.data(), 5110);
  EXPECT_EQ(h.sh->ring.w - w0, 768u + 767u);
  Fsk4_WriteRxIQ(h.path, block.data(), 5110);
  EXPECT_EQ(h.sh->ring.w - w0, 768u + 767u + 766u);

  Fsk4_BitRateSet(h.path, 9600);
  const std::uint32_t w1 = h.sh->ring.w;
  Fsk4_WriteRxIQ(h.path, block.data(), 5120);
  EXPECT_EQ(h.sh->ring.w - w1, 1536u);
}

// All +3 at 9600 bit/s is a steady +2400 Hz tone: every symbol reads +2400
// Hz and decides +3; a fit over one level fails, so the deviation reads
// not-a-number and the FSK error 100.
TEST(Fsk4Receive, SteadyOuterSymbolIsATone) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(h.path, 9600);
  h.sh->gen.count = 100;
  std::fill_n(h.sh->gen.symbols, 100, std::int8_t{3});
  h.sh->gen.play = 1;
  LoopbackChannel channel;
  ASSERT_TRUE(h.Run(channel, 1.5));
  const std::uint16_t end = h.sh->symbols.write;
  for (std::uint16_t k = static_cast<std::uint16_t>(end - 200); k != end; ++k) {
    EXPECT_NEAR(h.sh->symbols.values[k], 2400.0f, 5.0f);
    EXPECT_EQ(h.sh->symbols.decisions[k], 3);
  }
  double dev = 0.0, fsk = 0.0;
  Fsk4_RFMeasurements(h.path, nullptr, &dev, nullptr, nullptr, nullptr, &fsk);
  EXPECT_TRUE(std::isnan(dev));
  EXPECT_EQ(fsk, 100.0);
}

// ---- Transmit fetch ----------------------------------------------------------------

struct FetchCase {
  int bit_rate;
  std::uint32_t asked;
  std::uint32_t delivered;
  int result;
};

class Fsk4Fetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(Fsk4Fetch, CutsToTheBlockAndToWholeSymbols) {
  const FetchCase& c = GetParam();
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(h.path, c.bit_rate);
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, 3, 1, 0), 0);
  std::vector<IqPair> out(4000);
  std::uint32_t count = c.asked;
  EXPECT_EQ(Fsk4_ReadTxIQ(h.path, out.data(), &count), c.result);
  EXPECT_EQ(count, c.delivered);
  EXPECT_EQ(h.sh->gen.position, c.delivered / (c.bit_rate == 9600 ? 10u : 20u));
}

INSTANTIATE_TEST_SUITE_P(Counts, Fsk4Fetch,
                         ::testing::Values(FetchCase{9600, 3200, 3200, 0},
                                           FetchCase{9600, 3205, 3200, 2},
                                           FetchCase{4800, 3190, 3180, 2},
                                           FetchCase{4800, 3200, 3200, 0}));

TEST(Fsk4Fetch, NullArgumentsAndNothingToSend) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  std::vector<IqPair> out(3200);
  std::uint32_t count = 100;
  EXPECT_EQ(Fsk4_ReadTxIQ(h.path, nullptr, &count), 0);
  EXPECT_EQ(count, 3200u);
  EXPECT_EQ(Fsk4_ReadTxIQ(h.path, out.data(), nullptr), -1);
  // No pattern loaded: the service sends its carrier.
  EXPECT_EQ(Fsk4_ReadTxIQ(h.path, out.data(), &count), -1);
  // Play 0 and a pattern number outside the table load nothing.
  Fsk4_ConfigGen(h.path, 0, 3, 0, 0);
  Fsk4_ConfigGen(h.path, 0, 9, 1, 0);
  Fsk4_ConfigGen(h.path, 0, 3, 1, 64);  // RAN out of range
  EXPECT_EQ(h.sh->gen.count, 0u);
}

TEST(Fsk4Fetch, PatternPlayedOnceThenCarrier) {
  Fsk4Harness h(Fsk4Variant::kDpmr);
  ASSERT_NE(Fsk4_ConfigGen(h.path, 0, 0, 2, 0), 0);  // CAL, 2400 symbols
  ASSERT_EQ(h.sh->gen.count, 2400u);
  std::vector<IqPair> out(3200);
  char status = 9;
  for (int block = 0; block < 15; ++block) {  // 15 x 160 = 2400 symbols
    std::uint32_t count = 3200;
    ASSERT_EQ(Fsk4_ReadTxIQ(h.path, out.data(), &count), 0);
  }
  Fsk4_StatusGen(h.path, &status);
  EXPECT_EQ(status, 1);
  Fsk4_StatusGen(h.path, &status);
  EXPECT_EQ(status, 0);
  // Carrier: let the shaping filter settle, then every pair is the same.
  std::uint32_t count = 3200;
  ASSERT_EQ(Fsk4_ReadTxIQ(h.path, out.data(), &count), 0);
  ASSERT_EQ(Fsk4_ReadTxIQ(h.path, out.data(), &count), 0);
  for (std::uint32_t k = 1; k < count; ++k) {
    ASSERT_EQ(out[k].I, out[0].I);
    ASSERT_EQ(out[k].Q, out[0].Q);
  }
  EXPECT_NEAR(std::hypot(out[0].I, out[0].Q), 29490.0, 1.0);
}

// ---- Rate settings ---------------------------------------------------------------

TEST(Fsk4Settings, RateAndDeviation) {
  Fsk4Harness nxdn(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(nxdn.path, 9600);
  EXPECT_EQ(nxdn.sh->rate_9600, 1);
  EXPECT_EQ(nxdn.sh->symbol_rate, 4800);
  Fsk4_BitRateSet(nxdn.path, 9599);
  EXPECT_EQ(nxdn.sh->rate_9600, 0);
  EXPECT_EQ(nxdn.sh->symbol_rate, 4799);
  Fsk4Harness dpmr(Fsk4Variant::kDpmr);
  EXPECT_EQ(UnitDeviation(*dpmr.sh), 350.0);
  Fsk4_ConfigSymDev(dpmr.path, 1050.0);
  EXPECT_EQ(UnitDeviation(*dpmr.sh), 350.0);
  Fsk4_ConfigSymDev(dpmr.path, 1500.0);
  EXPECT_EQ(UnitDeviation(*dpmr.sh), 500.0);
  // No deviation can be NaN, infinite or negative: those are ignored.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const double refused : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, -1500.0}) {
    Fsk4_ConfigSymDev(dpmr.path, refused);
    EXPECT_EQ(UnitDeviation(*dpmr.sh), 500.0) << refused;
  }
}

// ---- Voice loop ------------------------------------------------------------------

// A carrier into the receiver still gives one decision a symbol: enough to
// fill a capture.
void ReceiveCarrier(Fsk4Harness& h, double seconds) {
  std::vector<IqPair> block(5120, IqPair{8000, 0});
  const auto blocks = static_cast<int>(seconds * 208000.0 / 5120.0);
  for (int k = 0; k < blocks; ++k) Fsk4_WriteRxIQ(h.path, block.data(), 5120);
}

TEST(Fsk4VoiceLoop, CaptureIsHeldToItsLengthAndTheStore) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(h.path, 4800);
  Fsk4_ConfigVoiceLoop(h.path, 2);
  ReceiveCarrier(h, 2.5);
  EXPECT_EQ(h.sh->voice.captured, 4800u);
  double progress = 0.0;
  EXPECT_EQ(Fsk4_VoiceLoopStatus(h.path, &progress), &progress);
  EXPECT_EQ(progress, 1.0);

  // 20 s at 9600 bit/s would be 96000 symbols: held to the 48000 of the
  // pattern store, and played back from there.
  Fsk4Harness fast(Fsk4Variant::kNxdn);
  Fsk4_BitRateSet(fast.path, 9600);
  Fsk4_ConfigVoiceLoop(fast.path, 20);
  ReceiveCarrier(fast, 11.0);
  EXPECT_EQ(fast.sh->voice.captured, kPatternSymbols);
  EXPECT_EQ(fast.sh->voice.progress, 1.0);
  Fsk4_ConfigGen(fast.path, 2, 0, 2, 0);
  std::vector<IqPair> out(3200);
  std::uint32_t count = 3200;
  ASSERT_EQ(Fsk4_ReadTxIQ(fast.path, out.data(), &count), 0);
  EXPECT_EQ(fast.sh->gen.count, kPatternSymbols);
  EXPECT_EQ(fast.sh->voice.captured, 0u);
  EXPECT_EQ(fast.sh->voice.armed, 0);
  // Playback counts down what is left.
  EXPECT_NEAR(fast.sh->voice.progress, 1.0 - 320.0 / kPatternSymbols, 1e-12);
}

// ---- Symbol distribution ------------------------------------------------------------

TEST(Fsk4Distribution, BinsAndRefusals) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  SymbolRing& ring = h.sh->symbols;
  ring.write = 3000;
  // The 2688 newest values at 4800 bit/s: half on +1400 Hz (last bin),
  // half on -1400 Hz (first bin); the 64 before them are marked.
  for (std::uint32_t k = 0; k < 2688; ++k) ring.values[3000 - 2688 + k] = k % 2 ? 1400.0f : -1400.0f;
  for (std::uint32_t k = 0; k < 64; ++k) ring.values[3000 - 2688 - 64 + k] = static_cast<float>(k);
  std::vector<float> values(64), percent(64);
  int count = 64;
  EXPECT_EQ(Fsk4_QueryDistribution(h.path, values.data(), percent.data(), &count), 0);
  EXPECT_EQ(count, 64);
  EXPECT_FLOAT_EQ(percent[0], 50.0f);
  EXPECT_FLOAT_EQ(percent[63], 50.0f);
  EXPECT_FLOAT_EQ(values[0], 0.0f);
  EXPECT_FLOAT_EQ(values[63], 63.0f);

  for (int bad : {0, -5}) {
    count = bad;
    EXPECT_EQ(Fsk4_QueryDistribution(h.path, values.data(), percent.data(), &count), 1);
  }
  count = 64;
  EXPECT_EQ(Fsk4_QueryDistribution(h.path, nullptr, percent.data(), &count), 255);
  EXPECT_EQ(count, 0);
}

// ---- Bit-error-rate configuration ---------------------------------------------------

TEST(Fsk4Ber, PatternOutsideTheTableIsRefusedAndAnUnreadableFileReads100) {
  Fsk4Harness h(Fsk4Variant::kDpmr);
  for (int bad : {-1, 5, 1000}) EXPECT_EQ(Fsk4_ConfigBER(h.path, bad, 1, 0, 0), 0) << bad;
  EXPECT_EQ(h.sh->ber.enabled, 0);
  h.frame.data_file = [](unsigned) -> const char* { return "/nonexistent/DPMR_CAL.mat"; };
  EXPECT_NE(Fsk4_ConfigBER(h.path, 0, 1, 0, 0), 0);
  double ber = 0.0;
  Fsk4_ProcessBER(h.path, &ber);
  EXPECT_EQ(ber, 100.0);
  // Disarming needs no pattern.
  EXPECT_NE(Fsk4_ConfigBER(h.path, -1, 0, 0, 0), 0);
  EXPECT_EQ(h.sh->ber.enabled, 0);
}

// ---- Trunked-site hooks ---------------------------------------------------------------

struct FakeSite {
  static inline std::int32_t state = kTrunkOff;
  static inline int resets = 0;
  static inline std::uint32_t frames = 0;
  static inline int reencoded_ran = -1;
  static void Install(Fsk4Frame& f) {
    state = kTrunkOff;
    resets = 0;
    frames = 0;
    reencoded_ran = -1;
    f.trunk.state = [] { return state; };
    f.trunk.set_state = [](std::int32_t s) { state = s; };
    f.trunk.reset = [] { ++resets; };
    f.trunk.receive_step = [](const std::int8_t*, std::uint16_t, std::uint32_t) {};
    f.trunk.next_frame = [](std::int8_t* symbols) -> std::uint32_t {
      ++frames;
      std::fill_n(symbols, 24, std::int8_t{-3});
      return 24;
    };
    f.trunk.site_ran = []() -> std::uint8_t { return 0x47; };  // RAN 7
    f.reencode_sacch = [](std::int8_t*, std::uint32_t, std::uint8_t ran) {
      reencoded_ran = ran;
      return 1;
    };
  }
};

TEST(Fsk4Trunk, BitErrorRateParksTheSiteAndReleasesItToTheControlChannel) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  FakeSite::Install(h.frame);
  FakeSite::state = kTrunkTraffic;
  EXPECT_NE(Fsk4_ConfigBER(h.path, 0, 1, 1, 5), 0);
  EXPECT_EQ(FakeSite::state, kTrunkParked);
  EXPECT_EQ(FakeSite::reencoded_ran, -1);  // the site was on: no re-encoding
  EXPECT_NE(Fsk4_ConfigBER(h.path, 0, 0, 1, 5), 0);
  EXPECT_EQ(FakeSite::state, kTrunkControl);
  EXPECT_EQ(FakeSite::resets, 1);

  FakeSite::state = kTrunkOff;
  EXPECT_NE(Fsk4_ConfigBER(h.path, 1, 1, 1, 5), 0);
  EXPECT_EQ(FakeSite::reencoded_ran, 5);
}

TEST(Fsk4Trunk, GeneratorSendsTheSitesFramesAndItsRan) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  FakeSite::Install(h.frame);
  FakeSite::state = kTrunkControl;
  std::vector<IqPair> out(3200);
  std::uint32_t count = 3200;
  ASSERT_EQ(Fsk4_ReadTxIQ(h.path, out.data(), &count), 0);
  EXPECT_EQ(FakeSite::frames, 160u / 24u + 1u);  // 4800 bit/s: 160 symbols
  // A pattern loaded while the site runs carries the site's RAN.
  Fsk4_ConfigGen(h.path, 0, 0, 1, 3);
  EXPECT_EQ(FakeSite::reencoded_ran, 7);
  EXPECT_EQ(h.sh->gen.ran, 3);
}

// Back from the control channel, the timed slicer restarts at the newest
// samples instead of emitting the symbols it passed over.
TEST(Fsk4Trunk, TimedSlicerRestartsAfterTheControlChannel) {
  Fsk4Harness h(Fsk4Variant::kNxdn);
  FakeSite::Install(h.frame);
  std::vector<IqPair> block(5120, IqPair{8000, 0});
  for (int k = 0; k < 20; ++k) Fsk4_WriteRxIQ(h.path, block.data(), 5120);
  FakeSite::state = kTrunkControl;
  for (int k = 0; k < 10; ++k) Fsk4_WriteRxIQ(h.path, block.data(), 5120);
  FakeSite::state = kTrunkOff;
  const std::uint16_t before = h.sh->symbols.write;
  Fsk4_WriteRxIQ(h.path, block.data(), 5120);
  const auto m = static_cast<std::uint16_t>(h.sh->symbols.write - before);
  EXPECT_LE(m, 768u / 13u + 2u);
  EXPECT_GE(m, 768u / 13u - 2u);
}

}  // namespace
}  // namespace fsk4

namespace fsk4 {
namespace {

// An inert library (no shared section) hands over an empty path: every
// entry refuses its work without touching anything.
TEST(Fsk4Inert, EmptyPathIsRefused) {
  const Fsk4Path empty{};
  IqPair pairs[16] = {};
  std::uint32_t count = 16;
  EXPECT_EQ(Fsk4_WriteRxIQ(empty, pairs, 16), 0);
  EXPECT_EQ(Fsk4_ReadTxIQ(empty, pairs, &count), -1);
  double v = 0.0;
  int n = 4;
  float f[4];
  EXPECT_EQ(Fsk4_RFMeasurements(empty, &v, &v, &v, &v, &v, &v), 0);
  EXPECT_EQ(Fsk4_QueryDistribution(empty, f, f, &n), 255);
  EXPECT_EQ(Fsk4_ConfigBER(empty, 0, 1, 0, 0), 0);
  EXPECT_EQ(Fsk4_ConfigGen(empty, 0, 0, 1, 0), 0);
  EXPECT_EQ(Fsk4_RxReset(empty), 0);
  Fsk4_ConfigSymDev(empty, 1050.0);
  EXPECT_EQ(Fsk4_VoiceLoopStatus(empty, &v), &v);
}

}  // namespace
}  // namespace fsk4

namespace fsk4 {
namespace {

// The site's control channel as the fake site sends it: the framed O.153
// pattern, one 192-symbol frame after another.
struct FramedSite {
  static inline std::vector<std::int8_t> frames;
  static inline std::size_t next = 0;
  static std::uint32_t NextFrame(std::int8_t* symbols) {
    std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(next), 192, symbols);
    next = (next + 192) % frames.size();
    return 192;
  }
};

// On the control channel the slicer finds the frame sync and then decides
// every 13 samples: its decisions are the frames sent.
TEST(Fsk4Trunk, ControlChannelSlicerSynchronisesOnTheFrameSync) {
  for (int rate : {4800, 9600}) {
    Fsk4Harness h(Fsk4Variant::kNxdn);
    Fsk4_BitRateSet(h.path, rate);
    std::vector<std::int8_t> framed(kPatternSymbols);
    std::int32_t n = 0;
    ASSERT_TRUE(opt::Mat_LoadSymbols(NxdnDataFile(5), framed.data(), kPatternSymbols, &n));
    ASSERT_EQ(n % 192, 0);
    framed.resize(static_cast<std::size_t>(n));
    FramedSite::frames = framed;
    FramedSite::next = 0;
    FakeSite::Install(h.frame);
    h.frame.trunk.next_frame = FramedSite::NextFrame;
    FakeSite::state = kTrunkControl;
    LoopbackChannel channel(300.0);
    ASSERT_TRUE(h.Run(channel, 3.0));

    std::vector<std::int8_t> got;
    for (std::uint16_t k = static_cast<std::uint16_t>(h.sh->symbols.write - 1000); k != h.sh->symbols.write; ++k) {
      got.push_back(h.sh->symbols.decisions[k]);
    }
    long best = -1;
    for (std::size_t shift = 0; shift < framed.size() && best < 0; ++shift) {
      bool match = true;
      for (std::size_t k = 0; k < got.size() && match; ++k) match = got[k] == framed[(shift + k) % framed.size()];
      if (match) best = static_cast<long>(shift);
    }
    EXPECT_GE(best, 0) << rate << " bit/s: the decisions are not the frames sent";
    EXPECT_LT(h.local->synced.average_error, rate == 9600 ? 266.0 : 116.0) << rate;
  }
}

}  // namespace
}  // namespace fsk4
