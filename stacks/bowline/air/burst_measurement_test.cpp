#include "stacks/bowline/air/burst_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "stacks/bowline/air/lower_mac.h"

namespace bowline {
namespace {

constexpr std::uint32_t kCaptureSymbols = 145;  // capture symbol q is centred on sample 10 q
constexpr std::uint32_t kFirstBurstSymbol = 6;

class RecordingTrace : public LMacTrace {
 public:
  void Text(const char* text) override { texts.emplace_back(text); }
  void Value(std::uint32_t, std::uint32_t) override {}
  std::vector<std::string> texts;
};

// Level of capture symbol q in demodulator units: a fixed irregular run of
// the four levels.
float CyclingLevel(std::uint32_t q) {
  constexpr float kLevels[7] = {3, 1, -1, -3, 3, -1, 1};
  return kLevels[(q * 5 + q / 3) % 7];
}

struct Capture {
  std::function<float(std::uint32_t)> level = CyclingLevel;
  float offset = 0.25f;  // demodulator units added to every sample
  // Added to sample 10 q + delta (delta -5 to 4); the centres stay exact.
  std::function<float(std::uint32_t, int)> off_centre = [](std::uint32_t i, int delta) {
    return delta == 0 ? 0.0f : 0.3f * std::sin(1.7f * static_cast<float>(i));
  };
};

struct Fixture {
  std::unique_ptr<DmrMeasResults> results = std::make_unique<DmrMeasResults>();
  RecordingTrace trace;
  CBowline_Meas meter;

  explicit Fixture(const Capture& capture) {
    meter.Raw_Init_Meas(results.get(), &trace);
    DmrMeasResults& r = *results;
    for (std::uint32_t i = 0; i < kMeasCaptureSamples; ++i) {
      const std::uint32_t q = (i + 5) / 10;
      const int delta = static_cast<int>(i) - static_cast<int>(10 * q);
      r.captured_deviation[i] = capture.level(q) + capture.offset + capture.off_centre(i, delta);
      r.captured_samples[i] = {0.3f, 0.4f};  // magnitude 0.5
    }
    r.frequency_offset = capture.offset;
    r.frequency_figure_hz = capture.offset * 648.0f;
    r.oversampling = 10;
    r.six_symbols = 60;
    r.frame_alignment_capture_us = 12.5f;
    r.frame_alignment_capture_symbols = 0.06f;
    r.correlation_fraction = 0.0f;
  }
};

float IdealHz(float level) { return level * 648.0f; }
std::uint32_t BinOf(float hz) { return static_cast<std::uint32_t>((hz + 2400.0f) * 0.124166675f); }

TEST(BurstMeasurement, InitialisesTheRecordToNothingMeasured) {
  auto results = std::make_unique<DmrMeasResults>();
  std::memset(results.get(), 0x55, sizeof *results);
  CBowline_Meas meter;
  RecordingTrace trace;
  meter.Raw_Init_Meas(results.get(), nullptr);  // missing trace: nothing happens
  EXPECT_EQ(results->ready, 0x55);
  meter.Raw_Init_Meas(results.get(), &trace);
  EXPECT_EQ(results->ready, 0);
  EXPECT_EQ(results->result_flags, 0u);
  EXPECT_TRUE(std::isnan(results->deviation_hz));
  EXPECT_TRUE(std::isnan(results->frequency_error_hz));
  EXPECT_TRUE(std::isnan(results->deviation_error_level_peak_pct[3]));
  EXPECT_EQ(results->deviation_histogram[300], 0.0f);
  EXPECT_EQ(results->eye_diagram_hz[935], 0.0);
}

// An ideal capture: levels exact at the symbol centres, other samples off.
TEST(BurstMeasurement, IdealCaptureMeasuresExactLevelsAndNoError) {
  Fixture f{Capture{}};
  std::uint32_t flags = 0;
  f.meter.MeasureDmr(&flags);
  const DmrMeasResults& r = *f.results;
  EXPECT_EQ(flags, kMeasAlwaysValid | kMeasFrequencyErrorValid | kMeasFrameAlignmentValid |
                       kMeasFrameAlignmentSymbolsValid);
  EXPECT_FLOAT_EQ(r.frequency_error_hz, 162.0f);
  EXPECT_FLOAT_EQ(r.frame_alignment_us, 12.5f);
  EXPECT_FLOAT_EQ(r.frame_alignment_symbols, 0.06f);
  EXPECT_NEAR(r.deviation_hz, 1944.0, 0.05);
  const float kIdeal[4] = {1944, 648, -648, -1944};
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_NEAR(r.mean_deviation_hz[k], kIdeal[k], 0.05) << k;
    EXPECT_NEAR(r.deviation_error_level_pct[k], 0.0, 1e-3) << k;
    EXPECT_EQ(r.deviation_error_level_peak_pct[k], r.deviation_error_level_pct[k]);
    EXPECT_EQ(r.magnitude_error_level_pct[k], 0.0f) << k;
  }
  EXPECT_NEAR(r.fsk_error_pct, 0.0, 1e-3);
  EXPECT_EQ(r.magnitude_error_pct, 0.0f);
  EXPECT_NEAR(r.level_db, 20 * std::log10(0.5), 1e-4);
  EXPECT_FLOAT_EQ(r.power_per_symbol[143], 0.25f);
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) {
    EXPECT_NEAR(r.symbol_deviations_hz[s], IdealHz(CyclingLevel(s + kFirstBurstSymbol)), 0.01) << s;
  }
  // Histogram: each burst symbol in its level's bin.
  std::vector<float> expected(kMeasHistogramBins);
  for (std::uint32_t s = 0; s < kMeasBurstSymbols; ++s) expected[BinOf(IdealHz(CyclingLevel(s + 6)))] += 1.0f;
  for (std::uint32_t b = 0; b < kMeasHistogramBins; ++b) ASSERT_EQ(r.deviation_histogram[b], expected[b]) << b;
  // Eye: the sync word's symbols (burst symbols 54 on); points 12 and 13
  // straddle a centre by 10/52 of a sample.
  for (std::uint32_t k = 0; k < kMeasEyeSymbols; ++k) {
    const double centre = (r.eye_diagram_hz[k * 26 + 12] + r.eye_diagram_hz[k * 26 + 13]) / 2;
    EXPECT_NEAR(centre, IdealHz(CyclingLevel(6 + 54 + k)), 0.3 * 648 * 0.2) << k;
  }
  EXPECT_EQ(f.meter.measurement_count(), 1u);
}

// No symbol at -3, one at exactly +2400 Hz; no frequency figure.
TEST(BurstMeasurement, AbsentLevelIsNaNAndEdgesOfTheHistogramClamp) {
  const struct {
    float hz;
    std::uint32_t bin;
  } kCases[] = {{2400.0f, 595}, {2600.0f, 595}, {-2400.0f, 0}, {-2700.0f, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hz);
    Capture capture;
    capture.level = [&c](std::uint32_t q) {
      if (q == 70) return c.hz / 648.0f;
      const float level = CyclingLevel(q);
      return level == -3.0f ? (c.hz < 0 ? -1.0f : 1.0f) : level;
    };
    Fixture f{capture};
    f.results->frequency_figure_hz = NAN;
    f.results->frequency_error_hz = 5.0f;
    std::uint32_t flags = 0;
    f.meter.MeasureDmr(&flags);
    const DmrMeasResults& r = *f.results;
    EXPECT_EQ(flags & kMeasFrequencyErrorValid, 0u);
    EXPECT_EQ(r.frequency_error_hz, 5.0f);
    EXPECT_EQ(r.deviation_histogram[c.bin], 1.0f);
    if (c.hz > 0) {
      // Nothing else at -3: that level's five fields are NaN.
      for (const float* field : {r.mean_deviation_hz, r.magnitude_error_level_pct, r.magnitude_error_level_peak_pct,
                                 r.deviation_error_level_pct, r.deviation_error_level_peak_pct}) {
        EXPECT_TRUE(std::isnan(field[3]));
        EXPECT_FALSE(std::isnan(field[0]));
      }
    }
  }
}

// The best sampling offset at the edge of the five: only the power per
// symbol is refreshed; a record of another oversampling is not measured.
TEST(BurstMeasurement, EndsEarlyAtAnEdgeOffsetOrAnotherOversampling) {
  Capture edge;
  edge.off_centre = [](std::uint32_t i, int delta) {
    return delta == 2 ? 0.0f : 0.3f * std::sin(1.7f * static_cast<float>(i));
  };
  Fixture f{edge};
  std::uint32_t flags = 0xDEAD;
  f.meter.MeasureDmr(&flags);
  EXPECT_EQ(flags, 0xDEADu);
  EXPECT_FLOAT_EQ(f.results->power_per_symbol[0], 0.25f);
  EXPECT_TRUE(std::isnan(f.results->deviation_hz));
  EXPECT_EQ(f.meter.measurement_count(), 1u);

  Fixture other{Capture{}};
  other.results->oversampling = 17;
  other.meter.MeasureDmr(&flags);
  EXPECT_EQ(other.results->power_per_symbol[0], 0.0f);
  EXPECT_EQ(other.meter.measurement_count(), 0u);
}

// Symbols shaped by a raised cosine with their centres a fraction of a
// sample late: the sync peak's fraction realigns the capture through the
// interpolator, and the FSK error is that of sampling on the centres. One
// meter measures the captures in turn, the levels' signs flipped each time,
// so that a sample the realignment left over from the capture before would
// show as a jump in the eye diagram.
TEST(BurstMeasurement, RealignsBySubSampleFractions) {
  Capture shaped;
  Fixture f{shaped};
  float sign = 1.0f;
  for (float fraction : {0.4f, -0.3f, 0.2f}) {
    SCOPED_TRACE(fraction);
    sign = -sign;
    auto raised_cosine = [](double t) {
      const double x = t / 10.0, b = 0.2;
      const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double d = 1 - 4 * b * b * x * x;
      return std::fabs(d) < 1e-9 ? sinc * std::numbers::pi / 4 : sinc * std::cos(std::numbers::pi * b * x) / d;
    };
    for (std::uint32_t i = 0; i < kMeasCaptureSamples; ++i) {
      double sum = 0;
      for (int q = -20; q < static_cast<int>(kCaptureSymbols) + 20; ++q) {
        sum += sign * CyclingLevel(static_cast<std::uint32_t>(q + 700)) * raised_cosine(i - 10.0 * q - fraction);
      }
      f.results->captured_deviation[i] = static_cast<float>(sum) + shaped.offset;
    }
    f.results->correlation_fraction = fraction;
    std::uint32_t flags = 0;
    f.meter.MeasureDmr(&flags);
    EXPECT_NEAR(f.results->deviation_hz, 1944.0, 2.0);
    EXPECT_LT(f.results->fsk_error_pct, 0.3f);
    for (std::uint32_t s = 0; s < kMeasBurstSymbols; s += 11) {
      EXPECT_NEAR(f.results->symbol_deviations_hz[s], sign * IdealHz(CyclingLevel(s + 6 + 700)), 8.0) << s;
    }
    // The eye's points are 10/26 of a sample apart on a smooth curve.
    for (std::uint32_t k = 0; k < kMeasEyeSymbols; ++k) {
      for (std::uint32_t p = 0; p + 1 < kMeasEyePoints; ++p) {
        const double* eye = f.results->eye_diagram_hz + k * kMeasEyePoints;
        ASSERT_LT(std::fabs(eye[p + 1] - eye[p]), 300.0) << "symbol " << k << " point " << p;
      }
    }
  }
}

}  // namespace
}  // namespace bowline
