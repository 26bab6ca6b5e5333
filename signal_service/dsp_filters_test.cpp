/*
 * Checks the DSP kernels against plain reference computations. The filter sets are compared with a
 * direct-form difference equation, the biquad cascades with their analytic response and design
 * points, the half-band decimator and FIR stage with full convolution, and the cubic resampler
 * with a polynomial it must reproduce. Most tests also feed the same signal in uneven pieces and
 * require the bits of one whole call, which shows that state, phase and delay lines carry over
 * between calls. The filter-set tests share the global registry, so their fixture frees it around
 * every test.
 */
#include "signal_service/dsp_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace sheave {
namespace {

constexpr double kPi = std::numbers::pi;

class FilterSetTest : public ::testing::Test {
 protected:
  // The registry is global. Freeing it before and after each test makes the first registration
  // return 1 and keeps one test's sets from using up another's FILTER_SETS_MAX slots.
  void SetUp() override { FreeFilterSets(); }
  void TearDown() override { FreeFilterSets(); }
};

// Plain direct-form difference equation, the reference for the transposed form.
std::vector<double> DirectForm(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& x) {
  // Starts from zero history and ignores a[0], taking it as 1. The k <= n bounds skip terms before
  // sample 0. With a = {1.0} the feedback loop never runs, which Convolve relies on.
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    double acc = 0.0;
    for (std::size_t k = 0; k < b.size() && k <= n; ++k) acc += b[k] * x[n - k];
    for (std::size_t k = 1; k < a.size() && k <= n; ++k) acc -= a[k] * y[n - k];
    y[n] = acc;
  }
  return y;
}

std::vector<double> Noise(std::size_t n, unsigned seed) {
  std::vector<double> x(n);
  // One linear congruential step per sample, so a seed gives the same sequence on every run. Bits
  // 8..23 of the state, divided by 32768 and lowered by 1, land in [-1, 1 - 1/32768].
  unsigned s = seed;
  for (double& v : x) {
    s = s * 1103515245u + 12345u;
    v = static_cast<double>((s >> 8) & 0xffff) / 32768.0 - 1.0;
  }
  return x;
}

// Plain delay line y[n] = sum h[k] x[n - k], the reference for the FIR stages.
std::vector<double> Convolve(const std::vector<double>& h, const std::vector<double>& x) {
  return DirectForm(h, {1.0}, x);
}

TEST_F(FilterSetTest, ThirtySeventhRegistrationIsRefusedWithItsMessage) {
  const double a[] = {1.0, -0.5};
  const double b[] = {0.5, 0.0};
  // Slots 1 to 36 are handed out in order. The 37th call finds the count at FILTER_SETS_MAX,
  // prints its message and returns 0 without touching the table.
  for (int k = 1; k <= FILTER_SETS_MAX; ++k) ASSERT_EQ(RegisterFilter(a, b, 1), k);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RegisterFilter(a, b, 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error:  RegisterFilter() FILTER_SETS_MAX exceeded!\n");

  // Freeing all sets makes room again, numbering from 1.
  FreeFilterSets();
  EXPECT_EQ(RegisterFilter(a, b, 1), 1);
}

TEST_F(FilterSetTest, UnknownSetLeavesDataAlone) {
  const double a[] = {1.0, -0.5};
  const double b[] = {0.5, 0.0};
  ASSERT_EQ(RegisterFilter(a, b, 1), 1);
  // Only set 1 is registered, so 2 and 37 lie above the published count and 0 and -1 lie below 1.
  // FindSet gives null for each, and ApplyFilterSet returns 0 before reading the data.
  for (int set : {0, 2, -1, FILTER_SETS_MAX + 1}) {
    SCOPED_TRACE(set);
    std::vector<double> x = {1.0, 2.0, 3.0};
    EXPECT_EQ(ApplyFilterSet(3, x.data(), set), 0);
    EXPECT_EQ(x, (std::vector<double>{1.0, 2.0, 3.0}));
  }
  // These argument checks come before the lock and the count, so they fail without taking a slot.
  EXPECT_EQ(RegisterFilter(nullptr, b, 1), 0);
  EXPECT_EQ(RegisterFilter(a, b, -1), 0);
}

TEST_F(FilterSetTest, MatchesDirectFormWholeOrInPieces) {
  // The transmit chain's 8th-order interpolation filter and a 2nd-order one.
  const std::vector<double> b8 = {0.0020838717781763738, -0.008473306299811145, 0.018388297829369096,
                                  -0.02665021025666188,  0.029890360399482112,  -0.026650210256661876,
                                  0.018388297829369092,  -0.008473306299811143, 0.0020838717781763733};
  const std::vector<double> a8 = {1.0,  -6.543033174156096, 19.310241368099856, -33.46860334326759, 37.18745445046222,
                                  -27.089550705032046, 12.624072265445795, -3.439381905648188, 0.4193955154550532};
  const std::vector<double> b2 = {0.2, 0.3, 0.1};
  const std::vector<double> a2 = {1.0, -0.6, 0.25};
  const std::vector<double> x = Noise(1500, 7);
  // Order 8 takes RunOrder<8> and order 2 takes RunOrder<2>. The transposed form rounds
  // differently from DirectForm, hence the relative tolerance, but the whole run and the pieced
  // run must agree bit for bit.
  for (const auto& [b, a] : {std::pair{b8, a8}, std::pair{b2, a2}}) {
    SCOPED_TRACE(b.size() - 1);
    const std::vector<double> expect = DirectForm(b, a, x);
    // Each run gets its own set because a set's state advances with every call.
    const int whole = RegisterFilter(a.data(), b.data(), static_cast<int>(b.size() - 1));
    const int pieces = RegisterFilter(a.data(), b.data(), static_cast<int>(b.size() - 1));
    std::vector<double> y1 = x;
    ASSERT_EQ(ApplyFilterSet(static_cast<int>(y1.size()), y1.data(), whole), 1);
    std::vector<double> y2 = x;
    std::size_t at = 0;
    // The pieces sum to 1 + 17 + 500 + 982 = 1500. The one-sample piece checks that the state
    // written back by one call is what the next call starts from.
    for (std::size_t len : {1u, 17u, 500u, 982u}) {
      ApplyFilterSet(static_cast<int>(len), y2.data() + at, pieces);
      at += len;
    }
    ASSERT_EQ(at, x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
      ASSERT_NEAR(y1[n], expect[n], 1e-9 * (1.0 + std::fabs(expect[n]))) << n;
      ASSERT_EQ(y1[n], y2[n]) << n;
    }
  }
}

TEST_F(FilterSetTest, RecoversAfterNotANumber) {
  const double a[] = {1.0, -0.9, 0.2};
  const double b[] = {0.1, 0.2, 0.1};
  const int set = RegisterFilter(a, b, 2);
  const int fresh = RegisterFilter(a, b, 2);
  // A NaN input makes y NaN and then every state value NaN. The next ApplyFilterSet clears
  // non-finite state to 0 before running, so its output matches a set that was never used.
  std::vector<double> bad = {std::numeric_limits<double>::quiet_NaN()};
  ApplyFilterSet(1, bad.data(), set);
  EXPECT_TRUE(std::isnan(bad[0]));
  // The next call starts from cleared state and gives what a fresh set gives.
  std::vector<double> y1 = Noise(64, 3);
  std::vector<double> y2 = y1;
  ApplyFilterSet(64, y1.data(), set);
  ApplyFilterSet(64, y2.data(), fresh);
  EXPECT_EQ(y1, y2);
}

// Sets run together in one pass give the bits of the same sets run one after
// another, over pieces of a stream; a chain holding a set of another order or
// an unknown index runs set by set, and the unknown one leaves the data.
TEST_F(FilterSetTest, ChainedSetsGiveTheBitsOfOneSetAfterAnother) {
  // Each design is registered twice because the chained run and the one-by-one run need separate
  // state. Sharing a set would make the second run start where the first left off.
  const int chained[] = {RegisterFilter(kHighpass300A), RegisterFilter(kHighpass300B), RegisterFilter(kLowpass3k)};
  const int single[] = {RegisterFilter(kHighpass300A), RegisterFilter(kHighpass300B), RegisterFilter(kLowpass3k)};
  const int second_order = RegisterFilter(kAmLevelLowpass);
  const int second_order_alone = RegisterFilter(kAmLevelLowpass);
  const std::vector<double> x = Noise(3000, 11);
  struct Case {
    std::vector<int> chain;
    std::vector<int> one_by_one;
  };
  // ApplyFilterSets falls back to ApplyFilterSet per entry when any index is unknown or any set's
  // order is not 4. Index 99 is rejected by FindSet, and that call returns 0 with the data
  // unchanged, so the last reference chain omits it.
  const Case cases[] = {
      {{chained[0], chained[1], chained[2]}, {single[0], single[1], single[2]}},
      {{chained[0], chained[2]}, {single[0], single[2]}},
      {{chained[1], second_order}, {single[1], second_order_alone}},
      {{chained[2], 99}, {single[2]}},
  };
  for (const Case& c : cases) {
    std::vector<double> y1 = x;
    std::vector<double> y2 = x;
    // Pieces of 1000, 7 and 1993 samples start at 0, 1000 and 1007 and cover all 3000 samples, so
    // every set's state must survive two call boundaries.
    for (const int piece : {1000, 7, 1993}) {
      const std::size_t at = piece == 1000 ? 0 : piece == 7 ? 1000 : 1007;
      ApplyFilterSets(piece, y1.data() + at, c.chain);
      for (const int set : c.one_by_one) ApplyFilterSet(piece, y2.data() + at, set);
    }
    EXPECT_EQ(y1, y2) << c.chain.size();
    // Guards against a case in which neither path filtered anything.
    EXPECT_NE(y1, x);
  }
}

// Gain of a filter at f (Hz, fs 48000), measured by running a tone through it.
template <typename Run>
double MeasuredGainDb(double f, Run run) {
  // One second of tone lets the filter's start-up transient die out before measuring. The 9600
  // measured samples last 0.2 s, so any multiple of 5 Hz fills whole periods; 1000 Hz, for
  // example, gives 200.
  constexpr int kSettle = 48000;
  constexpr int kMeasure = 9600;  // whole periods for every f used below
  std::vector<double> x(kSettle + kMeasure);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = std::sin(2 * kPi * f * static_cast<double>(n) / 48000.0);
  run(x.data(), static_cast<int>(x.size()));
  // Over whole periods, correlating with e^(-j2πfn/fs) cancels the negative-frequency half of the
  // sine and leaves amplitude × N/2. Hence the factor 2 / kMeasure before converting to dB.
  std::complex<double> acc = 0.0;
  for (int n = kSettle; n < kSettle + kMeasure; ++n) {
    acc += x[static_cast<std::size_t>(n)] * std::polar(1.0, -2 * kPi * f * n / 48000.0);
  }
  return 20 * std::log10(2.0 * std::abs(acc) / kMeasure);
}

// H(z) of the cascade evaluated from its coefficients.
double AnalyticGainDb(std::span<const BiquadCoefficients> sections, double f) {
  // z1 is z^-1 on the unit circle. Each section contributes c6 (c0 + c1 z^-1 + c2 z^-2) / (1 + c4
  // z^-1 + c5 z^-2), the transfer function of BiquadCascade's recursion, and c3 is left unused.
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / 48000.0);
  std::complex<double> h = 1.0;
  for (const auto& c : sections) h *= c[6] * (c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 + c[4] * z1 + c[5] * z1 * z1);
  return 20 * std::log10(std::abs(h));
}

TEST(BiquadCascadeTest, ResponsesOfTheServiceCascades) {
  struct Case {
    const char* name;
    std::span<const BiquadCoefficients> table;
    double f;
    double expect_db;  // the filter's design point
    double tol_db;
  };
  const Case cases[] = {
      {"A", kWeightingA, 1000, 0.0, 0.05},     {"A", kWeightingA, 100, -42.5, 0.5},
      {"A", kWeightingA, 3000, -3.0, 0.2},     {"A", kWeightingA, 8000, -53.6, 0.5},
      {"B", kWeightingB, 800, 0.0, 0.1},       {"B", kWeightingB, 1000, 0.9, 0.2},
      {"B", kWeightingB, 300, -11.3, 0.5},     {"B", kWeightingB, 3000, -5.7, 0.3},
      {"C", kDeemphasisC, 1000, 0.0, 0.05},    {"C", kDeemphasisC, 50, 13.4, 0.2},
      {"C", kDeemphasisC, 2000, -5.9, 0.2},    {"C", kDeemphasisC, 4000, -12.0, 0.3},
      {"D", kPreemphasisD, 1000, 0.0, 0.05},   {"D", kPreemphasisD, 300, -10.3, 0.2},
      {"D", kPreemphasisD, 3000, 8.5, 0.2},    {"D", kPreemphasisD, 20000, -13.1, 0.3},
  };
  // Each case is checked twice. Comparing the running cascade with its own coefficients to 0.01 dB
  // tests the kernel; comparing it with the stated design point tests the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.f));
    // Built directly from the span, since MakeBiquadFilter takes a fixed-size array. The state
    // starts at zero for each case.
    BiquadFilter filter{c.table, {}};
    const double measured = MeasuredGainDb(c.f, [&](double* x, int n) { BiquadCascade(filter, x, n); });
    EXPECT_NEAR(measured, AnalyticGainDb(c.table, c.f), 0.01);
    EXPECT_NEAR(measured, c.expect_db, c.tol_db);
  }
}

TEST(BiquadCascadeTest, DeemphasisUndoesPreemphasisInTheVoiceBand) {
  for (double f : {300.0, 600.0, 1000.0, 2000.0, 3000.0}) {
    SCOPED_TRACE(f);
    // Fresh filters for each frequency, so no tail of the previous tone leaks into the
    // measurement.
    BiquadFilter pre = MakeBiquadFilter(kPreemphasisD);
    BiquadFilter de = MakeBiquadFilter(kDeemphasisC);
    const double db = MeasuredGainDb(f, [&](double* x, int n) {
      BiquadCascade(pre, x, n);
      BiquadCascade(de, x, n);
    });
    EXPECT_NEAR(db, 0.0, 1.5);
  }
}

TEST(BiquadCascadeTest, PiecesMatchWholeAndNotANumberIsCleared) {
  const std::vector<double> x = Noise(3000, 11);
  BiquadFilter whole = MakeBiquadFilter(kWeightingB);
  BiquadFilter pieces = MakeBiquadFilter(kWeightingB);
  std::vector<double> y1 = x;
  std::vector<double> y2 = x;
  BiquadCascade(whole, y1.data(), 3000);
  // The pieces sum to 1001 + 1999 = 3000, and each section keeps its own w1 and w2 across the
  // split.
  BiquadCascade(pieces, y2.data(), 1001);
  BiquadCascade(pieces, y2.data() + 1001, 1999);
  EXPECT_EQ(y1, y2);

  BiquadFilter poisoned = MakeBiquadFilter(kWeightingA);
  double nan = std::numeric_limits<double>::quiet_NaN();
  // After one NaN sample, every section holds w1 = NaN and w2 = 0. The next call clears the NaN
  // section by section before filtering, so the poisoned cascade matches a fresh one.
  BiquadCascade(poisoned, &nan, 1);
  BiquadFilter fresh = MakeBiquadFilter(kWeightingA);
  std::vector<double> a = x;
  std::vector<double> b = x;
  BiquadCascade(poisoned, a.data(), 100);
  BiquadCascade(fresh, b.data(), 100);
  EXPECT_EQ(a, b);
}

// Full 115-tap impulse response of the half-band filter.
std::vector<double> HalfBandImpulse() {
  // The response has 115 = 2 × 57 + 1 taps: 0.5 at the centre, and kHalfBandTaps[k] mirrored at
  // distance 2k + 1 on both sides. Taps at even distances stay zero.
  std::vector<double> h(2 * kHalfBandCentre + 1, 0.0);
  h[kHalfBandCentre] = 0.5;
  for (std::size_t k = 0; k < kHalfBandTaps.size(); ++k) {
    h[kHalfBandCentre + 2 * k + 1] = kHalfBandTaps[k];
    h[kHalfBandCentre - 2 * k - 1] = kHalfBandTaps[k];
  }
  return h;
}

TEST(HalfBandTest, EqualsConvolutionKeepingEverySecondSample) {
  const std::vector<double> h = HalfBandImpulse();
  const std::vector<double> x = Noise(1001, 5);
  // Reference: the full convolution kept at n = 1, 3, 5, ...
  const std::vector<double> full = Convolve(h, x);
  std::vector<double> expect;
  // A new stage has phase 0, so the second input completes the first output, at n = 1.
  for (std::size_t n = 1; n < x.size(); n += 2) expect.push_back(full[n]);
  HalfBandStage whole;
  std::vector<double> y1(x.size());
  // From phase 0, 1001 inputs give (1001 - 1 + 1) / 2 = 500 outputs.
  ASSERT_EQ(HalfBandDecimate(whole, x.data(), y1.data(), 1001), 500);
  // Odd pieces: the phase carries over.
  HalfBandStage pieces;
  std::vector<double> y2(x.size());
  int got = 0;
  std::size_t at = 0;
  // From phase 0, 3 inputs give 1 output and flip the phase to 1. The next input gives 1 and flips
  // it back. Then 250 inputs give 125 and 747 give 373, again 500 in all.
  for (int len : {3, 1, 250, 747}) {
    got += HalfBandDecimate(pieces, x.data() + at, y2.data() + got, len);
    at += static_cast<std::size_t>(len);
  }
  ASSERT_EQ(got, 500);
  for (std::size_t n = 0; n < expect.size(); ++n) {
    ASSERT_NEAR(y1[n], expect[n], 1e-12) << n;
    ASSERT_EQ(y1[n], y2[n]) << n;
  }
}

TEST(HalfBandTest, LongBlockInPlaceEqualsConvolution) {
  // Longer than the decimator takes in one pass, written over its own input.
  const std::vector<double> h = HalfBandImpulse();
  const std::vector<double> x = Noise(5120, 11);
  HalfBandStage stage;
  stage.phase = 1;  // the first sample completes an output: kept at n = 0, 2, 4, ...
  std::vector<double> y = x;
  // The 5120 inputs pass as five chunks of 1024. Each chunk is even, so the phase stays 1 and each
  // gives 512 outputs, never written past the inputs still to be read.
  ASSERT_EQ(HalfBandDecimate(stage, y.data(), y.data(), 5120), 2560);
  const std::vector<double> full = Convolve(h, x);
  for (std::size_t n = 0, m = 0; n < x.size(); n += 2, ++m) ASSERT_NEAR(y[m], full[n], 1e-12) << m;
}

TEST(HalfBandTest, PassesLowBandAndStopsHighBand) {
  // Relative to the input rate: up to 0.2 passes, from 0.3 is stopped.
  for (const auto& [f, lo_db, hi_db] : {std::tuple{0.05, -0.01, 0.01}, std::tuple{0.2, -0.01, 0.01},
                                        std::tuple{0.3, -400.0, -80.0}, std::tuple{0.45, -400.0, -80.0}}) {
    SCOPED_TRACE(f);
    HalfBandStage stage;
    std::vector<double> x(4000);
    // f is in cycles per input sample. After decimating by 2, tones up to 0.2 must stay within
    // ±0.01 dB, and tones from 0.3 on must fall below -80 dB.
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = std::cos(2 * kPi * f * static_cast<double>(n));
    std::vector<double> y(2000);
    // From phase 0, 4000 inputs give exactly 2000 outputs, filling y.
    HalfBandDecimate(stage, x.data(), y.data(), 4000);
    double peak = 0.0;
    // The first 200 outputs span 400 inputs, past the start-up of the 115-tap filter from a zeroed
    // delay line.
    for (std::size_t n = 200; n < y.size(); ++n) peak = std::max(peak, std::fabs(y[n]));
    // The tiny offset keeps log10 finite if the stopband output is exactly 0.
    const double db = 20 * std::log10(peak + 1e-300);
    EXPECT_GE(db, lo_db);
    EXPECT_LE(db, hi_db);
  }
}

TEST(CubicResampleTest, InterpolatesACubicExactly) {
  // Output k lies at input position k P/Q - 2; a cubic is reproduced exactly
  // once the history holds real samples.
  const auto poly = [](double t) { return 0.5 + 0.01 * t - 2e-4 * t * t + 3e-7 * t * t * t; };
  for (const auto& [p, q] : {std::pair{52000.0, 48000.0}, std::pair{100000.0, 48000.0}}) {
    SCOPED_TRACE(p);
    std::vector<double> x(3072);
    // The inputs are a cubic sampled at their indexes, so a correct four-point Lagrange step must
    // return the same cubic at each output's position.
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = poly(static_cast<double>(n));
    CubicResampler whole = MakeCubicResampler(p, q);
    // Capacity is ceil(3072 q / p) + 1. For 52000 to 48000 that is ceil(2835.69) + 1 = 2837.
    std::vector<double> y1(static_cast<std::size_t>(CubicResampleCapacity(whole, 3072)));
    const int n1 = CubicResample(whole, y1.data(), 3072, x.data(), static_cast<int>(y1.size()));
    EXPECT_NEAR(n1, 3072 * q / p, 1.0);
    // Outputs 0..2 still interpolate through the zero-initialised f, c and d, so checking starts
    // at 3.
    for (int k = 3; k < n1; ++k) ASSERT_NEAR(y1[static_cast<std::size_t>(k)], poly(k * p / q - 2.0), 1e-9) << k;

    CubicResampler pieces = MakeCubicResampler(p, q);
    // Four spare slots. Each call gets only the room left after what earlier calls wrote.
    std::vector<double> y2(y1.size() + 4);
    int n2 = 0;
    std::size_t at = 0;
    // The pieces sum to 1 + 2 + 1000 + 2069 = 3072. The first two pieces are shorter than the
    // three-sample history, so f, c, d and the phase e must carry between calls.
    for (int len : {1, 2, 1000, 2069}) {
      n2 += CubicResample(pieces, y2.data() + n2, len, x.data() + at, static_cast<int>(y2.size()) - n2);
      at += static_cast<std::size_t>(len);
    }
    ASSERT_EQ(n1, n2);
    for (int k = 0; k < n1; ++k) ASSERT_EQ(y1[static_cast<std::size_t>(k)], y2[static_cast<std::size_t>(k)]);
  }
}

TEST(CubicResampleTest, MeterBlockGivesAbout1475Samples) {
  CubicResampler r = MakeCubicResampler(100000.0, 48000.0);
  std::vector<double> x(3072, 1.0);
  std::vector<double> y(static_cast<std::size_t>(CubicResampleCapacity(r, 3072)));
  int total = 0;
  // At 100000 to 48000, a block of 3072 gives 1474.56 outputs on average. Because the phase e
  // carries between blocks, 100 blocks must total 147456 within one sample instead of drifting by
  // a rounding per block. Each block's capacity is ceil(1474.56) + 1 = 1476.
  for (int block = 0; block < 100; ++block) total += CubicResample(r, y.data(), 3072, x.data(), static_cast<int>(y.size()));
  EXPECT_NEAR(total, 100 * 3072 * 0.48, 1.0);
}

TEST(ZeroStuffTest, ScalesAndInsertsZeros) {
  const double x[] = {1.0, -2.0, 3.0};
  double y[9];
  // Input n goes to output 3n scaled by the factor 3, with zeros at 3n + 1 and 3n + 2.
  ZeroStuff(3, 3, x, y);
  EXPECT_EQ(std::vector<double>(y, y + 9), (std::vector<double>{3, 0, 0, -6, 0, 0, 9, 0, 0}));
  // In place, as the demodulator's doubling stages use it.
  double z[6] = {1.0, 2.0, 3.0};
  // Only z[0..2] are given, and the rest start at zero. Working from the last sample, slots 2n and
  // 2n + 1 are written only after every input from n upward has been read, so no unread input is
  // overwritten.
  ZeroStuff(3, 2, z, z);
  EXPECT_EQ(std::vector<double>(z, z + 6), (std::vector<double>{2, 0, 4, 0, 6, 0}));
}

TEST(FirStageTest, MatchesConvolutionAcrossPieces) {
  // 39 taps as the 30 kHz channel has.
  std::vector<double> taps39(39);
  // The values cycle through 1..7, so the taps are not symmetric and a reversed tap order would
  // show.
  for (std::size_t k = 0; k < taps39.size(); ++k) taps39[k] = 1.0 + static_cast<double>(k % 7);
  struct Case {
    const char* name;
    std::vector<double> taps;
    bool normalise;  // taps scaled to a sum of 1
    std::vector<double> reference_taps;
    std::size_t length;
    std::size_t first_piece;
    unsigned seed;
    double tol;
  };
  const Case cases[] = {
      // Taps sum to 9.
      {"normalised 5 taps", {1.0, 2.0, 3.0, 2.0, 1.0}, true, {1 / 9.0, 2 / 9.0, 3 / 9.0, 2 / 9.0, 1 / 9.0}, 100, 37, 9,
       1e-12},
      // Pieces longer than one pass of the filter.
      {"39 taps, long blocks", taps39, false, taps39, 5000, 2100, 13, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirStage fir = MakeFirStage(c.taps, c.normalise);
    const std::vector<double> x = Noise(c.length, c.seed);
    const std::vector<double> expect = Convolve(c.reference_taps, x);
    std::vector<double> y = x;
    // The first call leaves the delay line that the second must continue from. With 2100 and 2900
    // samples, RunFir also splits each call into 1024-sample passes, so pass boundaries are
    // crossed inside calls too.
    RunFir(fir, y.data(), static_cast<int>(c.first_piece));
    RunFir(fir, y.data() + c.first_piece, static_cast<int>(c.length - c.first_piece));
    for (std::size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], expect[n], c.tol) << n;
  }
}

TEST(SaturateToInt16Test, HoldsWithinRangeInsteadOfWrapping) {
  // Values are truncated toward zero (1.9 gives 1, -1.9 gives -1) and clamped to a symmetric
  // ±32767, so -32768 also gives -32767. Infinities fall into the clamps, and NaN is caught first.
  const std::pair<double, int> cases[] = {
      {0.0, 0},         {1.9, 1},         {-1.9, -1},     {32766.9, 32766}, {32767.0, 32767},
      {32768.0, 32767}, {40000.0, 32767}, {-40000.0, -32767}, {-32768.0, -32767}, {1e300, 32767},
      {std::numeric_limits<double>::infinity(), 32767}, {-std::numeric_limits<double>::infinity(), -32767},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(SaturateToInt16(in), out);
  }
}

}  // namespace
}  // namespace sheave
