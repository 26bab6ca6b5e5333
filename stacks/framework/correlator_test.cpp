#include "stacks/framework/correlator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/sample_kernels.h"
#include "stacks/framework/dsp_exports.h"

namespace stk {
namespace {

struct CorrelatorDeleter {
  void operator()(ICorrelator* c) const { DeleteCorrelator(c); }
};
using CorrelatorPtr = std::unique_ptr<ICorrelator, CorrelatorDeleter>;

// DMR base-station voice sync, 48 bits as 24 dibits (ETSI TS 102 361-1,
// 9.1.1), and the 4FSK symbol of each dibit (10.2.1): 01 +3, 00 +1, 10 -1,
// 11 -3.
std::vector<float> DmrVoiceSyncSymbols() {
  constexpr std::uint64_t kSync = 0x755FD7DF75F7;
  constexpr float kSymbol[4] = {+1.0f, +3.0f, -1.0f, -3.0f};
  std::vector<float> symbols;
  for (int i = 23; i >= 0; --i) symbols.push_back(kSymbol[(kSync >> (2 * i)) & 3]);
  return symbols;
}

TEST(Correlator, FindsADmrSyncWordInGenerated4Fsk) {
  constexpr std::uint32_t kSamplesPerSymbol = 10;
  constexpr std::size_t kSyncSymbol = 37;  // the sync word begins at symbol 37
  std::vector<float> symbols;
  std::mt19937 random(5);
  const float levels[4] = {-3, -1, 1, 3};
  for (std::size_t i = 0; i < kSyncSymbol; ++i) symbols.push_back(levels[random() % 4]);
  const std::vector<float> sync = DmrVoiceSyncSymbols();
  symbols.insert(symbols.end(), sync.begin(), sync.end());
  for (int i = 0; i < 30; ++i) symbols.push_back(levels[random() % 4]);
  // Symbols joined by straight lines between their instants.
  std::vector<float> signal;
  for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
    for (std::uint32_t j = 0; j < kSamplesPerSymbol; ++j) {
      const float t = static_cast<float>(j) / kSamplesPerSymbol;
      signal.push_back(symbols[k] * (1 - t) + symbols[k + 1] * t);
    }
  }
  float energy = 0;
  for (float s : sync) energy += s * s;
  ASSERT_EQ(energy, 216.0f);

  CorrelatorPtr correlator(NewCorrelator(kSamplesPerSymbol, kCorrelateHighest, 0.0f));
  CorrelationPeak peak{};
  ASSERT_EQ(correlator->CorrelateFloat(signal.data(), static_cast<std::uint32_t>(signal.size()),
                                       sync.data(), 24, energy, &peak, 1),
            1u);
  EXPECT_EQ(peak.position, static_cast<std::int32_t>(kSyncSymbol * kSamplesPerSymbol));
  EXPECT_NEAR(peak.metric, 1.0f, 1e-6);
  EXPECT_LT(std::fabs(peak.fraction), 0.5f);
}

TEST(Correlator, ParabolaFractionAndFlatTop) {
  EXPECT_FLOAT_EQ(ParabolaFraction(0.5f, 1.0f, 0.7f), 0.125f);
  EXPECT_EQ(ParabolaFraction(0.5f, 0.5f, 0.5f), 0.0f);
}

// A signal whose metrics against the pattern (1, 0) at spacing 1 are exactly
// `metrics`: m_p = x_p / sqrt(x_p^2 + x_{p+1}^2).
std::vector<float> SignalWithMetrics(const std::vector<float>& metrics) {
  std::vector<float> x = {metrics[0] < 0 ? -1.0f : 1.0f};
  for (std::size_t p = 0; p < metrics.size(); ++p) {
    const double m = metrics[p];
    const double next = std::fabs(x[p]) * std::sqrt(1.0 / (m * m) - 1.0);
    const bool negative = p + 1 < metrics.size() && metrics[p + 1] < 0;
    x.push_back(static_cast<float>(negative ? -next : next));
  }
  return x;
}

struct SearchCase {
  const char* name;
  std::uint32_t mode;
  float threshold;
  std::vector<float> metrics;
  std::uint32_t capacity;
  std::uint32_t count;
  std::vector<std::int32_t> positions;  // of the records written, counted or not
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class CorrelatorSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(CorrelatorSearch, PicksThePeaksOfItsMode) {
  const SearchCase& c = GetParam();
  const std::vector<float> signal = SignalWithMetrics(c.metrics);
  const float pattern[2] = {1.0f, 0.0f};
  CorrelatorPtr correlator(NewCorrelator(1, c.mode, c.threshold));
  std::vector<CorrelationPeak> results(c.capacity + 1, CorrelationPeak{-7, -7.0f, -7.0f});
  EXPECT_EQ(correlator->CorrelateFloat(signal.data(), static_cast<std::uint32_t>(signal.size()),
                                       pattern, 2, 1.0f, results.data(), c.capacity),
            c.count);
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    EXPECT_EQ(results[i].position, c.positions[i]) << "record " << i;
    EXPECT_NEAR(results[i].metric, c.metrics[c.positions[i]], 1e-5) << "record " << i;
  }
  EXPECT_EQ(results[c.capacity].position, -7) << "written past the capacity";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CorrelatorSearch,
    ::testing::Values(
        SearchCase{"highest", 0, 0.0f, {0.3f, 0.9f, 0.5f, 0.95f, 0.2f}, 1, 1, {3}},
        SearchCase{"highest magnitude", 1, 0.0f, {0.3f, -0.9f, 0.5f, 0.2f}, 1, 1, {1}},
        SearchCase{"peak at the last position is not counted", 0, 0.0f, {0.1f, 0.5f, 0.9f}, 1, 0,
                   {2}},
        SearchCase{"threshold magnitude in mode 2", 2, -0.5f, {0.3f, 0.4f, 0.2f}, 1, 0, {}},
        SearchCase{"mode 2 above the threshold", 2, 0.5f, {0.3f, 0.6f, 0.2f}, 1, 1, {1}},
        SearchCase{"plateau completes at its first position", 4, 0.5f,
                   {0.2f, 0.8f, 0.8f, 0.3f, 0.1f}, 4, 1, {1}},
        SearchCase{"negative threshold in mode 4", 4, -0.5f, {-0.3f, -0.2f, -0.4f, -0.6f}, 4, 1,
                   {1}},
        SearchCase{"mode 5 peak falling below the threshold", 5, 0.5f, {0.1f, -0.9f, -0.2f, 0.1f},
                   4, 1, {1}},
        SearchCase{"stops at the capacity", 4, 0.5f, {0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f}, 2, 2,
                   {0, 2}}));

// The search as its rules read, one position at a time over every metric:
// the reference for the correlator, which forms only the metrics that can
// matter when its threshold bounds the bar.
std::vector<CorrelationPeak> ReferenceSearch(const std::vector<float>& metrics, const std::vector<bool>& valid,
                                             std::uint32_t mode, float threshold, std::uint32_t capacity,
                                             std::uint32_t* count) {
  if (mode == kCorrelateHighest || mode == kCorrelateHighestAbove) threshold = std::fabs(threshold);
  const bool magnitude = mode % 2 == 1, above = mode >= 2, every = mode >= 4;
  auto v = [&](float m) { return magnitude ? std::fabs(m) : m; };
  std::vector<CorrelationPeak> out(capacity, CorrelationPeak{0, 0.0f, 0.0f});
  float best = 0, previous = 0, before = 0;
  bool pending = false;
  std::uint32_t n = 0, open = 0;
  auto fraction = [&](float current) {
    return ParabolaFraction(std::fabs(before), std::fabs(previous), std::fabs(current));
  };
  for (std::size_t p = 0; p < metrics.size(); ++p) {
    if (!valid[p]) continue;
    const float m = metrics[p];
    if (!every) {
      if ((!above || v(m) > threshold) && v(m) > best) {
        best = v(m);
        out[0] = {static_cast<std::int32_t>(p), m, 0.0f};
        n = 0;
        pending = true;
      } else if (pending) {
        out[0].fraction = fraction(m);
        n = 1;
        pending = false;
      }
    } else if (v(m) > threshold && v(m) > v(previous)) {
      open = n;
      out[open] = {static_cast<std::int32_t>(p), m, 0.0f};
      pending = true;
    } else if (pending) {
      out[open].fraction = fraction(m);
      ++n;
      pending = false;
      if (n == capacity) break;
    }
    before = previous;
    previous = m;
  }
  if (pending) out[every ? open : 0].fraction = ParabolaFraction(std::fabs(before), std::fabs(previous), 0.0f);
  *count = n;
  return out;
}

// Noise with the pattern laid in at a few places, over more than one
// stretch of positions, in every mode; the thresholds include metrics the
// signal itself has (a metric equal to the threshold does not pass, the
// next one above does) and values just around them: peaks, metrics and
// fractions are those of the search over every metric, to the bit.
TEST(Correlator, SearchBoundedByItsThresholdMatchesTheSearchOverEveryMetric) {
  constexpr std::uint32_t kSpacing = 3, kLength = 16, kN = 1400;
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> pattern(2 * kLength);
  for (float& p : pattern) p = noise(random);
  std::vector<float> signal(2 * kN);
  for (float& x : signal) x = 0.6f * noise(random);
  for (std::uint32_t at : {40u, 300u, 301u, 700u, 1100u}) {
    for (std::uint32_t k = 0; k < kLength; ++k) {
      signal[2 * (at + k * kSpacing)] += pattern[2 * k];
      signal[2 * (at + k * kSpacing) + 1] += pattern[2 * k + 1];
    }
  }
  for (std::uint32_t k = 500; k < 560; ++k) signal[2 * k] = signal[2 * k + 1] = 0.0f;  // positions of no energy
  const std::uint32_t positions = kN - (kLength - 1) * kSpacing;
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    const std::uint32_t floats = complex ? 2 : 1;
    // The real signal: the pairs' I values, the pattern laid in at the same places.
    std::vector<float> x = signal;
    if (!complex) {
      x.resize(kN);
      for (std::uint32_t k = 0; k < kN; ++k) x[k] = signal[2 * k];
    }
    std::vector<float> r = pattern;
    if (!complex) {
      r.resize(kLength);
      for (std::uint32_t k = 0; k < kLength; ++k) r[k] = pattern[2 * k];
    }
    float energy = 0.0f;
    for (std::uint32_t k = 0; k < kLength; ++k) {
      energy += complex ? pattern[2 * k] * pattern[2 * k] + pattern[2 * k + 1] * pattern[2 * k + 1]
                        : r[k] * r[k];
    }
    std::vector<float> sums(floats * positions), energies(floats * positions), metrics(positions);
    if (complex) {
      plat::CorrelateComplexLanes(r.data(), kLength, kSpacing, x.data(), positions, sums.data(), energies.data());
    } else {
      plat::CorrelateRealLanes(r.data(), kLength, kSpacing, x.data(), positions, sums.data(), energies.data());
    }
    plat::CorrelationMetrics(sums.data(), energies.data(), energy, positions, complex, metrics.data());
    std::vector<bool> valid(positions);
    for (std::uint32_t p = 0; p < positions; ++p) valid[p] = energies[floats * p] != 0.0f;
    ASSERT_FALSE(valid[505]);
    std::vector<float> thresholds = {0.5f, 0.8f, 0.95f};
    for (std::uint32_t p : {40u, 300u, 301u, 1100u, 77u}) {
      thresholds.push_back(std::fabs(metrics[p]));
      thresholds.push_back(std::nextafter(std::fabs(metrics[p]), 0.0f));
      thresholds.push_back(std::nextafter(std::fabs(metrics[p]), 2.0f));
    }
    for (std::uint32_t mode = 0; mode <= 5; ++mode) {
      for (const float threshold : thresholds) {
        for (const float sign : {1.0f, -1.0f}) {
          SCOPED_TRACE(::testing::Message() << "mode " << mode << ", threshold " << sign * threshold);
          Correlator correlator(kSpacing, mode, sign * threshold);
          std::vector<CorrelationPeak> got(4, CorrelationPeak{-7, -7.0f, -7.0f});
          const std::uint32_t found =
              complex ? correlator.CorrelateComplex(reinterpret_cast<const ComplexSample*>(x.data()), kN,
                                                    reinterpret_cast<const ComplexSample*>(r.data()), kLength,
                                                    energy, got.data(), 4)
                      : correlator.CorrelateFloat(x.data(), kN, r.data(), kLength, energy, got.data(), 4);
          std::uint32_t expected_count = 0;
          const std::vector<CorrelationPeak> expected =
              ReferenceSearch(metrics, valid, mode, sign * threshold, 4, &expected_count);
          ASSERT_EQ(found, expected_count);
          for (std::uint32_t i = 0; i < std::min<std::uint32_t>(found + 1, 4); ++i) {
            if (got[i].position == -7) break;  // a record the search never opened
            EXPECT_EQ(got[i].position, expected[i].position) << i;
            EXPECT_EQ(got[i].metric, expected[i].metric) << i;
            EXPECT_EQ(got[i].fraction, expected[i].fraction) << i;
          }
        }
      }
    }
  }
}

TEST(Correlator, FractionOfACompletedAndOfALastPeak) {
  const float pattern[2] = {1.0f, 0.0f};
  CorrelatorPtr correlator(NewCorrelator(1, kCorrelateHighest, 0.0f));
  CorrelationPeak peak{};
  std::vector<float> signal = SignalWithMetrics({0.5f, 1.0f - 1e-7f, 0.7f, 0.1f});
  ASSERT_EQ(correlator->CorrelateFloat(signal.data(), 5, pattern, 2, 1.0f, &peak, 1), 1u);
  EXPECT_NEAR(peak.fraction, 0.125f, 1e-4);
  signal = SignalWithMetrics({0.1f, 0.5f, 0.9f});
  ASSERT_EQ(correlator->CorrelateFloat(signal.data(), 4, pattern, 2, 1.0f, &peak, 1), 0u);
  EXPECT_NEAR(peak.fraction, (0.5f - 0.0f) / (2 * (0.5f - 1.8f)), 1e-5);  // against 0
}

// Peaks that follow positions below the threshold: each fraction is taken
// over the metric just before the peak, whichever it was.
TEST(Correlator, FractionsOfPeaksAfterQuietPositions) {
  const float pattern[2] = {1.0f, 0.0f};
  const std::vector<float> metrics = {0.1f, 0.3f, 0.9f, 0.6f, 0.2f, 0.4f, 0.8f, 0.7f};
  const std::vector<float> signal = SignalWithMetrics(metrics);
  CorrelatorPtr correlator(NewCorrelator(1, kCorrelatePeaksAbove, 0.5f));
  CorrelationPeak peaks[2]{};
  ASSERT_EQ(correlator->CorrelateFloat(signal.data(), static_cast<std::uint32_t>(signal.size()), pattern, 2, 1.0f,
                                       peaks, 2),
            2u);
  EXPECT_EQ(peaks[0].position, 2);
  EXPECT_NEAR(peaks[0].fraction, ParabolaFraction(0.3f, 0.9f, 0.6f), 1e-4);
  EXPECT_EQ(peaks[1].position, 6);
  EXPECT_NEAR(peaks[1].fraction, ParabolaFraction(0.4f, 0.8f, 0.7f), 1e-4);
}

TEST(Correlator, DegenerateInputsGiveNoResultAndNoNan) {
  CorrelatorPtr correlator(NewCorrelator(4, kCorrelateHighest, 0.0f));
  const std::vector<float> zeros(64, 0.0f);
  const std::vector<float> ones(64, 1.0f);
  const std::vector<float> pattern(8, 1.0f);
  CorrelationPeak peak{5, 5.0f, 5.0f};
  EXPECT_EQ(correlator->CorrelateFloat(zeros.data(), 64, pattern.data(), 8, 8.0f, &peak, 1), 0u);
  EXPECT_EQ(peak.position, 0);
  EXPECT_EQ(peak.metric, 0.0f);
  // A signal shorter than the pattern's span searches nothing.
  EXPECT_EQ(correlator->CorrelateFloat(ones.data(), 20, pattern.data(), 8, 8.0f, &peak, 1), 0u);
  // A pattern of no energy gives no metric.
  EXPECT_EQ(correlator->CorrelateFloat(ones.data(), 64, pattern.data(), 8, 0.0f, &peak, 1), 0u);
  EXPECT_FALSE(std::isnan(peak.metric) || std::isinf(peak.metric));
  const std::vector<ComplexSample> signal(64, ComplexSample{1.0f, 0.0f});
  const std::vector<ComplexSample> silent(8, ComplexSample{});
  EXPECT_EQ(correlator->CorrelateComplex(signal.data(), 64, silent.data(), 8, 0.0f, &peak, 1), 0u);
  EXPECT_FALSE(std::isnan(peak.metric) || std::isinf(peak.metric));
  // No room for a result: nothing is written.
  EXPECT_EQ(correlator->CorrelateFloat(ones.data(), 64, pattern.data(), 8, 8.0f, nullptr, 0), 0u);
}

TEST(Correlator, ComplexBuffersAndWindows) {
  constexpr std::uint32_t kSps = 2;
  std::vector<ComplexSample> pattern;
  std::mt19937 random(9);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int k = 0; k < 12; ++k) pattern.push_back({uniform(random), uniform(random)});
  std::vector<ComplexSample> signal(400);
  for (auto& s : signal) s = {uniform(random) * 0.1f, uniform(random) * 0.1f};
  // The pattern rotated by a constant phase, at sample 150.
  const float c = std::cos(1.0f), s = std::sin(1.0f);
  for (int k = 0; k < 12; ++k) {
    signal[150 + kSps * k] = {pattern[k].i * c - pattern[k].q * s, pattern[k].i * s + pattern[k].q * c};
  }
  CorrelatorPtr correlator(NewCorrelator(kSps, kCorrelatePeaksAbove, 0.9f));
  std::vector<CorrelationPeak> peaks(4);
  const SampleBuffer in{signal.data(), 400};
  const SampleBuffer out{peaks.data(), 4};
  const CorrelatorReference reference{kCorrelatorComplexFormat, pattern.data(), 0.0f, 12};
  ASSERT_EQ(correlator->CorrelateBuffers(in, reference, out), 1u);
  EXPECT_EQ(peaks[0].position, 150);
  EXPECT_NEAR(peaks[0].metric, 1.0f, 1e-5);

  // A window from sample 100 reports positions of the whole buffer.
  ASSERT_EQ(correlator->CorrelateWindow(in, 100, reference, 100, out), 1u);
  EXPECT_EQ(peaks[0].position, 150);
  // The window must lie inside the buffer; other formats are refused.
  EXPECT_EQ(correlator->CorrelateWindow(in, 300, reference, 100, out), 0u);
  const CorrelatorReference real{1, pattern.data(), 0.0f, 12};
  EXPECT_EQ(correlator->CorrelateBuffers(in, real, out), 0u);
  EXPECT_EQ(correlator->CorrelateWindow(in, 100, real, 100, out), 0u);
}

}  // namespace
}  // namespace stk
