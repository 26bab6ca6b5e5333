#include "stacks/halyard/measure/uplink_measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "stacks/halyard/shell/test_doubles/trace_records.h"
#include "testing/tetra_radio/tetra_radio.h"

namespace halyard::measure {
namespace {

constexpr double kAmplitude = 6000.0;
constexpr double kCaptureRate = 72000.0;  // 4 samples a symbol

struct Impairment {
  double frequency_hz = 0.0;
  std::complex<double> origin = 0.0;  // carrier leak, in units of the amplitude
  double noise_power = 0.0;           // per sample, in units of the amplitude squared
};

// Four received slots with one normal uplink burst of the test radio's mobile
// (231 symbols, matched-filtered, silence around it) whose first symbol is at
// capture sample 1,021 + start.
struct Capture {
  std::vector<stk::ComplexSample> samples;
  std::uint32_t start;
  std::uint32_t fine = 2176;
  UplinkCaptureView View() const { return {samples.data(), start, fine}; }
};

Capture RadioCapture(std::uint32_t start, const Impairment& imp = {}, std::uint32_t seed = 11) {
  std::mt19937 random(seed);
  tetra_radio::Bits sch_f(268);
  for (auto& b : sch_f) b = static_cast<std::uint8_t>(random() & 1u);
  const tetra_radio::Bits burst =
      tetra_radio::NormalUplinkBurstSchF(sch_f, tetra_radio::ScramblingSequence(901, 17, 5, 432));
  std::vector<std::complex<double>> signal(kCaptureSamples, 0.0);
  tetra_radio::RenderSpec spec;
  spec.rate = kCaptureRate;
  spec.first_symbol_at = 1021.0 + start;
  spec.amplitude = kAmplitude;
  spec.frequency_hz = imp.frequency_hz;
  spec.phase = 0.7;
  spec.matched = true;
  tetra_radio::Render(tetra_radio::DqpskSymbols(burst, 0.4), spec, signal);
  for (auto& v : signal) v += imp.origin * kAmplitude;
  if (imp.noise_power > 0.0) tetra_radio::AddNoise(signal, imp.noise_power * kAmplitude * kAmplitude, random);
  Capture c;
  c.start = start;
  for (const auto& v : signal) c.samples.push_back({static_cast<float>(v.real()), static_cast<float>(v.imag())});
  return c;
}

class CountingSemaphore : public MeasureSemaphore {
 public:
  bool Wait(std::uint32_t timeout_ms) override {
    EXPECT_EQ(timeout_ms, kMeasureSemaphoreWaitMs);
    if (!available) return false;
    ++held;
    return true;
  }
  void Release() override { --held; }
  bool available = true;
  int held = 0;
};

// A trace header for the measurement to write into, its main ring's records
// read back.
struct TraceBlock {
  static constexpr std::uint32_t kBytes = 0x100000;
  TraceBlock() { EXPECT_TRUE(stk::TokenBuffer_Init(memory.data(), kBytes, "test", &handle)); }
  std::vector<testing::TraceRecord> Records() {
    stk::Trace_Flush(&handle);
    return testing::MainRingRecords(*static_cast<const stk::TokenBufferHeader*>(handle.header));
  }
  std::vector<std::uint64_t> memory = std::vector<std::uint64_t>(kBytes / 8);
  stk::TokenBufferHandle handle{};
};

// The result record: RMS and peak EVM, timing and frequency error, x 1000.
constexpr std::uint32_t kTraceResultStored = 0x03100009;

struct Measurer {
  explicit Measurer(const stk::TokenBufferHandle* trace = nullptr) { m.Attach(results.get(), &semaphore, trace); }
  const StructMeasurementResults& Measure(const Capture& c) {
    m.MeasureVovDouble(c.View());
    EXPECT_EQ(semaphore.held, 0);
    return *results;
  }
  std::unique_ptr<StructMeasurementResults> results =
      std::make_unique<StructMeasurementResults>(DefaultMeasurementResults());
  CountingSemaphore semaphore;
  UplinkMeasurement m;
};

// An ideal burst at every sample phase of the burst start: no vector error,
// no origin offset, no frequency error, its level, a constellation of the
// eight points on the unit circle, and the profile's burst exactly at entries
// 16 .. 246 (silence on both sides).
TEST(HalyardUplinkMeasurement, IdealBurstAtEveryStartReadsNoErrorAndItsProfile) {
  for (const std::uint32_t start : {0u, 1u, 2u, 3u, 70u, 96u}) {
    SCOPED_TRACE(start);
    Measurer f;
    const StructMeasurementResults& r = f.Measure(RadioCapture(start));
    EXPECT_NEAR(r.dEvmRms, 0.0, 0.01);
    EXPECT_NEAR(r.dEvmPeak, 0.0, 0.03);
    EXPECT_NEAR(r.dOriginOffset, 0.0, 1e-5);
    EXPECT_NEAR(r.dFrequencyError, 0.0, 0.01);
    EXPECT_NEAR(r.dBurstPowerDb, 20.0 * std::log10(kAmplitude), 0.01);
    EXPECT_NEAR(r.dBurstPower, kAmplitude * kAmplitude, kAmplitude * kAmplitude * 1e-4);
    EXPECT_NEAR(r.dConstellationScale, kAmplitude, 0.5);
    EXPECT_EQ(r.ulConstellationValid, 1u);
    EXPECT_NEAR(r.adConstellationI[0], 1.0, 1e-4);  // the first symbol turned to phase 0
    EXPECT_NEAR(r.adConstellationQ[0], 0.0, 1e-4);
    for (std::size_t k = 0; k < kConstellationPoints; ++k) {
      const double phase = std::atan2(r.adConstellationQ[k], r.adConstellationI[k]) / (M_PI / 4.0);
      ASSERT_NEAR(std::hypot(r.adConstellationI[k], r.adConstellationQ[k]), 1.0, 1e-4) << k;
      ASSERT_NEAR(phase, std::round(phase), 1e-4) << k;
    }
    const float a2 = static_cast<float>(kAmplitude * kAmplitude);
    EXPECT_LT(r.afPowerProfile[15], a2 * 1e-4f);
    EXPECT_NEAR(r.afPowerProfile[16], a2, a2 * 1e-3f);
    EXPECT_NEAR(r.afPowerProfile[246], a2, a2 * 1e-3f);
    EXPECT_LT(r.afPowerProfile[247], a2 * 1e-4f);
    EXPECT_LT(r.dOffPowerDb, r.dBurstPowerDb - 40.0);
  }
}

// A carrier offset of f Hz turns each of the 230 steps by 2 pi f / 18,000;
// the sum of their residuals over 231 symbols reads f x 230/231.
TEST(HalyardUplinkMeasurement, FrequencyOffsetReads230Of231) {
  for (const double hz : {100.0, -100.0, 1000.0, -2000.0}) {
    SCOPED_TRACE(hz);
    Measurer f;
    const StructMeasurementResults& r = f.Measure(RadioCapture(40, {.frequency_hz = hz}));
    EXPECT_NEAR(r.dFrequencyError, hz * 230.0 / 231.0, 0.02);
    EXPECT_NEAR(r.dEvmRms, 0.0, 0.02);
    EXPECT_NEAR(r.dOriginOffset, 0.0, 1e-4);
  }
}

// A carrier leak d (in units of the amplitude) reads |d| as the origin
// offset, also with a frequency offset turning the symbols past it.
TEST(HalyardUplinkMeasurement, OriginOffsetReadsAsRatioOfTheAmplitude) {
  const struct {
    std::complex<double> origin;
    double hz;
  } cases[] = {{{0.05, 0.0}, 0.0}, {{-0.02, 0.03}, 0.0}, {{0.1, -0.1}, 300.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::abs(c.origin));
    Measurer f;
    const StructMeasurementResults& r = f.Measure(RadioCapture(8, {.frequency_hz = c.hz, .origin = c.origin}));
    EXPECT_NEAR(r.dOriginOffset, std::abs(c.origin), 1e-4);
    EXPECT_NEAR(r.dEvmRms, 0.0, 0.05);
    EXPECT_NEAR(r.dFrequencyError, c.hz * 230.0 / 231.0, 0.05);
  }
}

// White noise of power N per sample against symbols of power A^2 gives an
// RMS vector error of 100 sqrt(N / A^2) percent.
TEST(HalyardUplinkMeasurement, NoiseAtAKnownSnrReadsItsVectorError) {
  for (const double snr_db : {20.0, 30.0, 40.0}) {
    SCOPED_TRACE(snr_db);
    const double noise = std::pow(10.0, -snr_db / 10.0);
    Measurer f;
    const StructMeasurementResults& r = f.Measure(RadioCapture(12, {.noise_power = noise}, 5));
    const double evm = 100.0 * std::sqrt(noise);
    EXPECT_NEAR(r.dEvmRms, evm, evm * 0.12);
    EXPECT_GT(r.dEvmPeak, r.dEvmRms);
    EXPECT_NEAR(r.dOffPowerDb, 10.0 * std::log10(noise * kAmplitude * kAmplitude), 1.0);
  }
}

// The fine position is the decoder's signed count of 1/32 samples in an
// unsigned word: a burst found some 17 symbols early reads negative. The
// result's trace shows the timing x 1000, truncated towards zero, and at the
// word's two ends (timings of some 16.8 million symbols, single precision)
// the nearest end of the 32-bit range.
TEST(HalyardUplinkMeasurement, TimingOffsetCountsSymbolsFrom2176) {
  const struct {
    std::uint32_t fine;
    double symbols;
    std::int32_t traced;
  } cases[] = {{2176, 0.0, 0},
               {2304, 1.0, 1000},
               {2112, -0.5, -500},
               {0xFFFFFFF8u, -17.0625, -17062},  // fine position -8
               {0xFFFFFFFFu, -17.0078125, -17007},  // -1
               {0x7FFFFFFFu, 16777199.0, std::numeric_limits<std::int32_t>::max()},
               {0x80000000u, -16777232.0, std::numeric_limits<std::int32_t>::min()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fine);
    TraceBlock trace;
    Measurer f(&trace.handle);
    Capture capture = RadioCapture(4);
    capture.fine = c.fine;
    EXPECT_EQ(f.Measure(capture).dTimingOffset, c.symbols);
    const std::vector<testing::TraceRecord> records = trace.Records();
    const auto result = std::find_if(records.begin(), records.end(),
                                     [](const testing::TraceRecord& r) { return r.id == kTraceResultStored; });
    ASSERT_NE(result, records.end());
    ASSERT_EQ(result->values.size(), 4u);
    EXPECT_EQ(static_cast<std::int32_t>(result->values[2]), c.traced);
  }
}

// A start the capture cannot hold, or a capture with no circle in it, fails:
// RMS EVM 100 and every other field as the last good measurement left it,
// never a NaN.
TEST(HalyardUplinkMeasurement, UnmeasurableCapturesFailWithEvm100AndNothingElse) {
  Capture silent;
  silent.samples.assign(kCaptureSamples, {0.0f, 0.0f});
  silent.start = 0;
  Capture line = silent;
  std::mt19937 random(3);
  for (auto& s : line.samples) {
    const float x = (random() & 1u) ? 5000.0f : -5000.0f;
    s = {x, 0.5f * x + 100.0f};
  }
  Capture late = RadioCapture(40);
  const std::vector<std::pair<const Capture*, std::uint32_t>> cases = {
      {&late, 97}, {&late, 606}, {&late, 607}, {&late, 0xFFFFFFFFu}, {&silent, 0}, {&line, 0}};
  for (const auto& [capture, start] : cases) {
    SCOPED_TRACE(start);
    Measurer f;
    f.Measure(RadioCapture(40, {.frequency_hz = 50.0}));
    StructMeasurementResults before = *f.results;
    Capture c = *capture;
    c.start = start;
    const StructMeasurementResults& r = f.Measure(c);
    EXPECT_EQ(r.dEvmRms, 100.0);
    before.dEvmRms = 100.0;
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
  }
}

// A semaphore not given within its wait leaves the guarded fields alone.
TEST(HalyardUplinkMeasurement, NothingGuardedIsWrittenWithoutTheSemaphore) {
  Measurer f;
  f.semaphore.available = false;
  const StructMeasurementResults& r = f.Measure(RadioCapture(20, {.frequency_hz = 100.0}));
  EXPECT_EQ(r.dFrequencyError, 0.0);
  EXPECT_EQ(r.dEvmRms, 0.0);
  EXPECT_EQ(r.ulConstellationValid, 0u);
  EXPECT_EQ(r.dBurstPowerDb, -95.0);
  double spectrum[1];
  EXPECT_EQ(QueryModulationSpectrum(f.results.get(), &f.semaphore, spectrum, 1), -1);
}

bool IsTheNotANumber(double v) { return std::bit_cast<std::uint64_t>(v) == 0x7FFFFFFFFFFFFFFFull; }

TEST(HalyardMeasurementQueries, DefaultsReadMinus95AndNotANumbers) {
  const StructMeasurementResults defaults = DefaultMeasurementResults();
  CountingSemaphore s;
  double power = 1, frequency = 1, third = 0, fourth = 0;
  RFMeasurements(&defaults, &s, &power, &frequency, &third, &fourth, nullptr);
  EXPECT_EQ(power, -95.0);
  EXPECT_EQ(frequency, 0.0);
  EXPECT_TRUE(IsTheNotANumber(third));
  EXPECT_TRUE(IsTheNotANumber(fourth));
  double v[6] = {0, 1, 1, 1, 1, 1};
  double* out[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
  TestMeasurements(&defaults, &s, out, nullptr);
  EXPECT_TRUE(IsTheNotANumber(v[0]));
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[3], -95.0);
  EXPECT_EQ(v[5], 0.0);
  // No shared mapping: the record's values read 0.0, null outputs are skipped.
  power = 5;
  RFMeasurements(nullptr, &s, &power, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(power, 0.0);
  EXPECT_EQ(s.held, 0);
}

TEST(HalyardMeasurementQueries, QueriesCopyWithinTheCallersCount) {
  Measurer f;
  f.Measure(RadioCapture(24, {.origin = {0.01, 0.0}}));
  f.results->dTimingOffset = 0.25;
  f.results->dOriginOffset = 0.02;
  // The power profile: exactly 262, else nothing copied.
  std::vector<float> profile(263, -1.0f);
  EXPECT_EQ(QueryPower(f.results.get(), &f.semaphore, profile.data(), 261, nullptr), -1);
  EXPECT_EQ(QueryPower(f.results.get(), &f.semaphore, profile.data(), 263, nullptr), -1);
  EXPECT_EQ(profile[0], -1.0f);
  EXPECT_EQ(QueryPower(f.results.get(), &f.semaphore, profile.data(), 262, nullptr), 0);
  EXPECT_EQ(std::memcmp(profile.data(), f.results->afPowerProfile, 262 * sizeof(float)), 0);
  EXPECT_EQ(profile[262], -1.0f);
  // The constellation: at most the caller's count, and the count copied back.
  for (const unsigned capacity : {0u, 10u, 231u, 1000u}) {
    SCOPED_TRACE(capacity);
    std::vector<double> i(capacity + 1, 7.0), q(capacity + 1, 7.0);
    unsigned count = capacity;
    EXPECT_EQ(QueryConstellation(f.results.get(), &f.semaphore, i.data(), q.data(), &count, nullptr), 0);
    EXPECT_EQ(count, std::min(capacity, 231u));
    for (unsigned k = 0; k < count; ++k) ASSERT_EQ(i[k], f.results->adConstellationI[k]);
    EXPECT_EQ(i[count], 7.0);  // nothing past what was copied
    EXPECT_EQ(q[count], 7.0);
  }
  unsigned count = 5;
  double i[5], q[5];
  EXPECT_EQ(QueryConstellation(f.results.get(), &f.semaphore, nullptr, q, &count, nullptr), -1);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(QueryConstellation(nullptr, &f.semaphore, i, q, &count, nullptr), -1);
  EXPECT_EQ(count, 0u);
  // The modulation spectrum: up to 600 zeros.
  std::vector<double> spectrum(601, 3.0);
  EXPECT_EQ(QueryModulationSpectrum(f.results.get(), &f.semaphore, spectrum.data(), 601), -1);
  EXPECT_EQ(spectrum[0], 3.0);
  EXPECT_EQ(QueryModulationSpectrum(f.results.get(), &f.semaphore, spectrum.data(), 600), 0);
  EXPECT_EQ(spectrum[599], 0.0);
  EXPECT_EQ(spectrum[600], 3.0);
  // The test values: origin offset in percent.
  double v[6];
  double* out[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
  TestMeasurements(f.results.get(), &f.semaphore, out, nullptr);
  EXPECT_EQ(v[1], f.results->dEvmRms);
  EXPECT_EQ(v[2], f.results->dEvmPeak);
  EXPECT_EQ(v[3], f.results->dOffPowerDb);
  EXPECT_DOUBLE_EQ(v[4], 2.0);
  EXPECT_EQ(v[5], 0.25);
  EXPECT_EQ(f.semaphore.held, 0);
}

}  // namespace
}  // namespace halyard::measure
