/*
 * Checks the demodulator end to end on synthesized I/Q streams and the modulation meter and
 * frequency counter on synthesized 48 kHz audio. IqSource generates FM, AM or plain tones block by
 * block with continuous phase, the Demodulate helper feeds whole or split blocks and keeps the
 * latest value of each measurement, and the tests compare rates, deviations, depths, offsets,
 * counter readings and audio levels with the values the signal was built with. Each demodulator is
 * created after FreeFilterSets, so registrations left by earlier cases never fill the set table.
 */
#include "signal_service/demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace sheave {
namespace {

constexpr double kPi = std::numbers::pi;

// A synthesized receive stream at 208000 pairs per second.
struct IqSource {
  // kTone is an unmodulated carrier at carrier_hz, which after SSB demodulation is a tone at that
  // offset.
  enum Kind { kFm, kAm, kTone } kind = kFm;
  double amplitude = 8000.0;
  double carrier_hz = 0.0;  // carrier offset (for kTone: the tone's signed offset)
  double mod_hz = 1000.0;
  double deviation_hz = 0.0;  // FM
  double depth = 0.0;         // AM, 0..1
  // Sample counter carried across Fill calls, so consecutive blocks join without a phase step.
  long n = 0;

  void Fill(std::vector<double>& i, std::vector<double>& q, int count) {
    i.resize(static_cast<std::size_t>(count));
    q.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k, ++n) {
      const double t = static_cast<double>(n) / kIqRate;
      double phase = 2 * kPi * carrier_hz * t;
      double env = amplitude;
      // Modulation index deviation / tone, e.g. 5000 / 1000 = 5 rad of phase swing.
      if (kind == kFm) phase += deviation_hz / mod_hz * std::sin(2 * kPi * mod_hz * t);
      // depth 0.3 swings the envelope between 0.7 and 1.3 times the amplitude.
      if (kind == kAm) env *= 1.0 + depth * std::cos(2 * kPi * mod_hz * t);
      i[static_cast<std::size_t>(k)] = env * std::cos(phase);
      q[static_cast<std::size_t>(k)] = env * std::sin(phase);
    }
  }
};

// Runs `blocks` card blocks through a demodulator and keeps the latest value
// of each measurement and the audio.
struct DemodRun {
  std::vector<double> audio;
  std::vector<int> counts;
  DemodMeasurements last;
};

// Only measurements a call produced replace the kept ones; counter_restart is not carried over.
void Merge(DemodMeasurements& into, const DemodMeasurements& m) {
  into.demod_rate = m.demod_rate;
  for (auto field : {&DemodMeasurements::rx_power_avg, &DemodMeasurements::rx_power_peak,
                     &DemodMeasurements::freq_offset, &DemodMeasurements::am_depth_pos,
                     &DemodMeasurements::am_depth_neg, &DemodMeasurements::deviation_pos,
                     &DemodMeasurements::deviation_neg, &DemodMeasurements::freq_counter}) {
    if (m.*field) into.*field = m.*field;
  }
}

// Each block is split into `pieces`, whose lengths must not add up to more than one block, since
// `at` walks through it.
DemodRun Demodulate(Demodulator& demod, IqSource& src, const DemodSettings& settings, int blocks,
               std::span<const int> pieces = {}) {
  DemodRun run;
  std::vector<double> i;
  std::vector<double> q;
  std::vector<double> out(kRxBlockPairs);
  for (int b = 0; b < blocks; ++b) {
    src.Fill(i, q, static_cast<int>(kRxBlockPairs));
    std::vector<int> sizes(pieces.begin(), pieces.end());
    if (sizes.empty()) sizes = {static_cast<int>(kRxBlockPairs)};
    int at = 0;
    for (int len : sizes) {
      DemodMeasurements m;
      const int n = demod.Demodulate(i.data() + at, q.data() + at, len, out.data(), settings, m);
      run.audio.insert(run.audio.end(), out.begin(), out.begin() + n);
      run.counts.push_back(n);
      Merge(run.last, m);
      at += len;
    }
  }
  return run;
}

// Largest magnitude from index `from` on; 12000 skips about the first ten blocks while filters
// settle.
double PeakAfter(const std::vector<double>& x, std::size_t from) {
  double peak = 0.0;
  for (std::size_t n = from; n < x.size(); ++n) peak = std::max(peak, std::fabs(x[n]));
  return peak;
}

class DemodTest : public ::testing::Test {
 protected:
  // FreeFilterSets first, so sets registered by an earlier test cannot fill the table.
  void SetUp() override {
    FreeFilterSets();
    ASSERT_TRUE(demod_.Init());
  }
  void TearDown() override { FreeFilterSets(); }
  Demodulator demod_;
};

TEST(ChannelPlanTest, RateAndStagesComeFromOneRow) {
  // Each rate is 208000 / 2^halvings from the same row, e.g. 6250 Hz with five halvings gives
  // 6500.
  const std::pair<double, double> rates[] = {{6250, 6500},     {8330, 13000},   {10000, 13000},
                                             {12500, 13000},   {25000, 26000},  {30000, 52000},
                                             {50000, 52000},   {100000, 104000}, {200000, 208000}};
  for (const auto& [bw, rate] : rates) {
    SCOPED_TRACE(bw);
    const ChannelPlan* p = FindChannelPlan(bw);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->rate(), rate);
  }
  // 15000 Hz lies between rows and matches none.
  EXPECT_EQ(FindChannelPlan(15000), nullptr);
}

// FM: the tone's deviation, its frequency, the carrier offset and the power.
TEST_F(DemodTest, FmRecoversToneDeviationAndCarrierOffset) {
  struct Case {
    double bandwidth, deviation, tone, offset;
  };
  // Covers every plan rate from 6500 to 208000 per second, with offsets of both signs and zero.
  const Case cases[] = {{6250, 1000, 1000, 100},   {8330, 1500, 1000, -150},  {12500, 2500, 1000, 300},
                        {25000, 5000, 1000, 500},  {30000, 5000, 2000, 0},    {100000, 20000, 3000, 2000},
                        {200000, 40000, 3000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bandwidth);
    FreeFilterSets();
    Demodulator demod;
    ASSERT_TRUE(demod.Init());
    IqSource src{.kind = IqSource::kFm, .carrier_hz = c.offset, .mod_hz = c.tone, .deviation_hz = c.deviation};
    DemodSettings s;
    s.channel_bandwidth = c.bandwidth;
    s.counter_enable = true;
    // 40 blocks are about 0.98 s of I/Q, enough for complete meter windows and counter gates.
    const DemodRun run = Demodulate(demod, src, s, 40);
    EXPECT_EQ(run.last.demod_rate, FindChannelPlan(c.bandwidth)->rate());
    ASSERT_TRUE(run.last.deviation_pos && run.last.deviation_neg && run.last.freq_offset && run.last.freq_counter);
    // Deviation within 4 % of the configured value, in kHz.
    EXPECT_NEAR(*run.last.deviation_pos, c.deviation * 0.001, c.deviation * 0.001 * 0.04);
    EXPECT_NEAR(*run.last.deviation_neg, -c.deviation * 0.001, c.deviation * 0.001 * 0.04);
    EXPECT_NEAR(*run.last.freq_offset, c.offset, 1.0);
    // Exact equality holds because gate 0 rounds to 10 Hz and each tone is a multiple of 10.
    EXPECT_EQ(*run.last.freq_counter, c.tone);
    // A constant amplitude of 8000 gives 20 log10 8000 ≈ 78.06 dB for both mean and peak power.
    EXPECT_NEAR(*run.last.rx_power_avg, 20 * std::log10(src.amplitude), 0.2);
    EXPECT_NEAR(*run.last.rx_power_peak, 20 * std::log10(src.amplitude), 0.5);
    // 48 kHz out: 5120 x 48000 / 208000 = 1181.5 samples per block.
    EXPECT_NEAR(static_cast<double>(run.audio.size()) / 40, 1181.5, 0.5);
  }
}

TEST_F(DemodTest, FmDeemphasisFollowsTheEmphasisCurve) {
  DemodSettings s;
  s.channel_bandwidth = 12500;
  IqSource flat{.kind = IqSource::kFm, .mod_hz = 2000, .deviation_hz = 2000};
  const double without = PeakAfter(Demodulate(demod_, flat, s, 20).audio, 12000);
  FreeFilterSets();
  Demodulator other;
  ASSERT_TRUE(other.Init());
  s.emphasis = true;
  IqSource src{.kind = IqSource::kFm, .mod_hz = 2000, .deviation_hz = 2000};
  const double with = PeakAfter(Demodulate(other, src, s, 20).audio, 12000);
  // 750 us de-emphasis: about -5.9 dB at 2 kHz relative to 1 kHz.
  EXPECT_NEAR(20 * std::log10(with / without), -5.9, 0.3);
}

TEST_F(DemodTest, AmRecoversDepthOffsetAndTone) {
  for (double bw : {12500.0, 25000.0}) {
    SCOPED_TRACE(bw);
    FreeFilterSets();
    Demodulator demod;
    ASSERT_TRUE(demod.Init());
    IqSource src{.kind = IqSource::kAm, .carrier_hz = 200, .mod_hz = 1000, .depth = 0.3};
    DemodSettings s;
    s.channel_bandwidth = bw;
    s.modulation_type = ModulationType::AM;
    s.counter_enable = true;
    // The carrier level filter settles within about 2 s.
    const DemodRun run = Demodulate(demod, src, s, 130);
    // 130 blocks are about 3.2 s, beyond the carrier level filter's settling and the 0.25 s
    // envelope delay.
    ASSERT_TRUE(run.last.am_depth_pos && run.last.am_depth_neg && run.last.freq_offset);
    // A 30 % depth reads 30 × 0.98875 ≈ 29.66 at the AM scale.
    EXPECT_NEAR(*run.last.am_depth_pos, 30 * 0.98875, 1.0);
    EXPECT_NEAR(*run.last.am_depth_neg, -30 * 0.98875, 1.0);
    EXPECT_NEAR(*run.last.freq_offset, 200, 1.0);
    // The optional is compared directly, so an absent reading also fails.
    EXPECT_EQ(run.last.freq_counter, 1000);
    // The AM meter writes only the depths, never deviation.
    EXPECT_FALSE(run.last.deviation_pos);
  }
}

// USB and LSB each keep their own sideband; the other is cancelled.
TEST_F(DemodTest, SingleSidebandSelectsItsSideband) {
  for (double bw : {12500.0, 50000.0, 200000.0}) {
    // Types 3 and 4 each keep the sideband on one side of the carrier; bandwidths 12500, 50000 and
    // 200000 cover rates below, at and above the 52000 SSB limit.
    for (const auto& [tone, type, wanted] : {std::tuple{+1500.0, 3, true}, std::tuple{-1500.0, 4, true},
                                             std::tuple{+1500.0, 4, false}, std::tuple{-1500.0, 3, false}}) {
      SCOPED_TRACE(std::to_string(bw) + " tone " + std::to_string(tone) + " type " + std::to_string(type));
      FreeFilterSets();
      Demodulator demod;
      ASSERT_TRUE(demod.Init());
      IqSource src{.kind = IqSource::kTone, .carrier_hz = tone};
      DemodSettings s;
      s.channel_bandwidth = bw;
      s.modulation_type = static_cast<ModulationType>(type);
      s.counter_enable = true;
      const DemodRun run = Demodulate(demod, src, s, 20);
      // Level relative to the source amplitude, after the settling samples.
      const double level = PeakAfter(run.audio, 12000) / src.amplitude;
      if (wanted) {
        EXPECT_NEAR(level, 1.0, 0.05);
        EXPECT_EQ(run.last.freq_counter, 1500);
      } else {
        // The opposite sideband must be at least 60 dB down.
        EXPECT_LT(20 * std::log10(level), -60.0);
      }
      // The SSB path never tracks the carrier offset.
      EXPECT_FALSE(run.last.freq_offset);
    }
  }
}

// A bandwidth the table does not list keeps the previous plan whole: the
// stages and the rate still agree, so audio keeps its pace and pitch.
TEST_F(DemodTest, UnlistedBandwidthKeepsThePreviousPlan) {
  IqSource src{.kind = IqSource::kFm, .mod_hz = 1000, .deviation_hz = 2500};
  DemodSettings s;
  s.channel_bandwidth = 12500;
  s.counter_enable = true;
  // Four blocks at 12500 Hz establish the 13000 plan before the unlisted bandwidth arrives.
  Demodulate(demod_, src, s, 4);
  s.channel_bandwidth = 15000;
  const DemodRun run = Demodulate(demod_, src, s, 20);
  // 15000 Hz keeps the 13000 plan, and each block still gives about 1181.5 samples.
  EXPECT_EQ(run.last.demod_rate, 13000);
  for (int n : run.counts) EXPECT_NEAR(n, 1181.5, 1.0);
  EXPECT_EQ(run.last.freq_counter, 1000);
  EXPECT_NEAR(*run.last.deviation_pos, 2.5, 0.1);

  // From start-up: the default bandwidth's plan (26000 per second).
  FreeFilterSets();
  Demodulator fresh;
  ASSERT_TRUE(fresh.Init());
  IqSource src2{.kind = IqSource::kFm, .mod_hz = 1000, .deviation_hz = 2500};
  // A fresh demodulator that only ever sees 15000 Hz stays on the 25000 Hz start-up plan.
  const DemodRun run2 = Demodulate(fresh, src2, s, 20);
  EXPECT_EQ(run2.last.demod_rate, 26000);
  for (int n : run2.counts) EXPECT_NEAR(n, 1181.5, 1.0);
  EXPECT_EQ(run2.last.freq_counter, 1000);
}

TEST_F(DemodTest, BlockInPiecesGivesTheSameAudio) {
  // FM at 12500, AM at 25000 and type 4 at 200000 cover decimation, the AM delay ring and SSB with
  // its extra half-band stages.
  for (const auto& [type, bw] : {std::pair{0, 12500.0}, std::pair{1, 25000.0}, std::pair{4, 200000.0}}) {
    SCOPED_TRACE(type);
    DemodSettings s;
    s.channel_bandwidth = bw;
    s.modulation_type = static_cast<ModulationType>(type);
    s.emphasis = true;
    // Emphasis and weighting put biquad state into the chain too, though emphasis acts only on FM.
    s.audio_weighting = AudioWeighting::WeightingB;
    const auto kind = type == 0 ? IqSource::kFm : type == 1 ? IqSource::kAm : IqSource::kTone;
    FreeFilterSets();
    Demodulator whole;
    ASSERT_TRUE(whole.Init());
    IqSource a{.kind = kind, .carrier_hz = -800, .mod_hz = 1000, .deviation_hz = 2000, .depth = 0.5};
    const DemodRun r1 = Demodulate(whole, a, s, 3);
    FreeFilterSets();
    Demodulator pieces;
    ASSERT_TRUE(pieces.Init());
    IqSource b{.kind = kind, .carrier_hz = -800, .mod_hz = 1000, .deviation_hz = 2000, .depth = 0.5};
    // The sizes add up to exactly one block (1 + 1000 + 7 + 2113 + 1999 = 5120), with a
    // single-pair piece and odd lengths to test halving phases.
    const int sizes[] = {1, 1000, 7, 2113, 1999};
    const DemodRun r2 = Demodulate(pieces, b, s, 3, sizes);
    // Exact equality: every state carried between calls must give the same samples as one whole
    // call.
    EXPECT_EQ(r1.audio, r2.audio);
  }
}

TEST_F(DemodTest, OtherModulationTypesGiveSilenceWithoutMeasurements) {
  IqSource src{.kind = IqSource::kFm, .carrier_hz = 300, .mod_hz = 1000, .deviation_hz = 2500};
  DemodSettings s;
  s.channel_bandwidth = 12500;
  // Type 2 is none of FM, AM, USB or LSB, so the demodulator's default branch runs.
  s.modulation_type = static_cast<ModulationType>(2);
  const DemodRun run = Demodulate(demod_, src, s, 10);
  // Ten blocks of about 1181.5 samples give about 11815, the same pace as a demodulating type.
  EXPECT_NEAR(static_cast<double>(run.audio.size()), 11815, 2);
  EXPECT_EQ(PeakAfter(run.audio, 0), 0.0);
  EXPECT_FALSE(run.last.freq_offset);
  EXPECT_FALSE(run.last.deviation_pos);
  // Power is measured before the modulation switch, so it is still reported.
  ASSERT_TRUE(run.last.rx_power_avg);
  EXPECT_NEAR(*run.last.rx_power_avg, 20 * std::log10(src.amplitude), 0.2);
}

TEST_F(DemodTest, OversizedBlockIsCutToOneCardBlock) {
  // Twice a card block; only the first kRxBlockPairs pairs are used.
  std::vector<double> i(2 * kRxBlockPairs, 100.0);
  std::vector<double> q(2 * kRxBlockPairs, 0.0);
  DemodSettings s;
  s.channel_bandwidth = 200000;
  DemodMeasurements m;
  // The in-place overload writes the audio over i, which has more than enough room here.
  const int n = demod_.Demodulate(i.data(), static_cast<int>(2 * kRxBlockPairs), q.data(), s, m);
  EXPECT_NEAR(n, 1181.5, 1.5);
}

// ---------------------------------------------------------------------------
// Modulation meter and frequency counter on synthesized 48 kHz audio

std::vector<double> Tone(double amplitude, double hz, double offset, int count, double phase = 0.3) {
  std::vector<double> x(static_cast<std::size_t>(count));
  // A 48 kHz sine of the given amplitude around a constant offset.
  for (int n = 0; n < count; ++n) x[static_cast<std::size_t>(n)] = offset + amplitude * std::sin(2 * kPi * hz * n / 48000.0 + phase);
  return x;
}

TEST(ModulationMeterTest, FmMeterTypes) {
  // 3 kHz deviation on a 500 Hz carrier offset, one window.
  const std::vector<double> audio = Tone(3000, 1000, 500, ModulationMeter::kWindow);
  struct Case {
    int type;
    double pos, neg;
  };
  // Every case expects the 3 kHz amplitude except the plain rms type, which reads 3 / √2 ≈ 2.1213;
  // the 500 Hz offset is removed as the window mean.
  const Case cases[] = {{0, 3.0, -3.0}, {4, 3.0, -3.0}, {1, 3.0, -3.0}, {2, 3.0, -3.0}, {3, 2.1213, -2.1213}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ModulationMeter meter;
    DemodMeasurements m;
    meter.Run(ModulationType::FM, static_cast<DeviationMeter>(c.type), audio.data(), static_cast<int>(audio.size()), m);
    ASSERT_TRUE(m.deviation_pos && m.deviation_neg);
    EXPECT_NEAR(*m.deviation_pos, c.pos, 0.01);
    EXPECT_NEAR(*m.deviation_neg, c.neg, 0.01);
  }
}

TEST(ModulationMeterTest, AmPeaksAreRefinedBetweenSamples) {
  // 1 kHz at 48 kHz with its crests between samples: the raw extremes fall
  // short, the parabola through the neighbours recovers the crest.
  const std::vector<double> audio = Tone(30, 1000, 0, ModulationMeter::kWindow, kPi / 48);
  // A phase of π/48 is half of the 1 kHz sample step of π/24, so each crest falls midway between
  // samples and the raw peak is 30 cos(π/48) ≈ 29.94.
  ModulationMeter meter;
  DemodMeasurements m;
  meter.Run(ModulationType::AM, DeviationMeter::Peak, audio.data(), ModulationMeter::kWindow, m);
  ASSERT_TRUE(m.am_depth_pos && m.am_depth_neg);
  EXPECT_NEAR(*m.am_depth_pos, 30.0, 0.01);
  EXPECT_NEAR(*m.am_depth_neg, -30.0, 0.01);
}

TEST(ModulationMeterTest, ChangingTheMeterTypeRestartsTheWindow) {
  const std::vector<double> audio = Tone(3000, 1000, 0, 3000);
  ModulationMeter meter;
  DemodMeasurements first;
  meter.Run(ModulationType::FM, DeviationMeter::Peak, audio.data(), 3000, first);
  DemodMeasurements second;
  meter.Run(ModulationType::FM, DeviationMeter::RmsTimesRoot2, audio.data(), 3000, second);
  EXPECT_FALSE(second.deviation_pos);  // 3000 of 4800 samples since the restart
  DemodMeasurements third;
  // 3000 more samples reach 6000 since the restart, enough to complete the 4800-sample window.
  meter.Run(ModulationType::FM, DeviationMeter::RmsTimesRoot2, audio.data(), 3000, third);
  EXPECT_TRUE(third.deviation_pos);
}

TEST(FrequencyCounterTest, ReadsAtTheGatesResolution) {
  struct Case {
    int gate;
    double tone, expect;
    int samples;
  };
  // Gate 0 reads to 10 Hz (1234 → 1230) over 4800 audio samples, gate 4 to 1 Hz over 48000 and
  // gate 3 to 0.1 Hz over 480000; each sample count leaves room for one complete gate.
  const Case cases[] = {{0, 1234.0, 1230.0, 6000}, {4, 1234.0, 1234.0, 60000}, {3, 987.6, 987.6, 490000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gate);
    FreeFilterSets();
    FrequencyCounter counter;
    ASSERT_TRUE(counter.Init());
    DemodSettings s;
    s.counter_enable = true;
    s.counter_gate = c.gate;
    const std::vector<double> audio = Tone(1000, c.tone, 0, c.samples);
    std::optional<double> reading;
    // Audio goes in blocks of 1182, about the demodulator's output per card block; any remainder
    // is dropped.
    for (int at = 0; at + 1182 <= c.samples; at += 1182) {
      DemodMeasurements m;
      counter.Run(s, audio.data() + at, 1182, m);
      // The last completed gate's reading is kept.
      if (m.freq_counter) reading = m.freq_counter;
    }
    ASSERT_TRUE(reading);
    EXPECT_NEAR(*reading, c.expect, 1e-9);
  }
  FreeFilterSets();
}

TEST(FrequencyCounterTest, ModeRequestRestartsTheGate) {
  FreeFilterSets();
  FrequencyCounter counter;
  ASSERT_TRUE(counter.Init());
  DemodSettings s;
  s.counter_enable = true;
  const std::vector<double> audio = Tone(1000, 1000, 0, 4000);
  DemodMeasurements a;
  counter.Run(s, audio.data(), 4000, a);  // 8000 of 9600 gate samples
  s.counter_mode = 1;
  DemodMeasurements b;
  // 1182 audio samples are 2364 gate samples, well short of the 9600 needed for a new reading.
  counter.Run(s, audio.data(), 1182, b);
  EXPECT_TRUE(b.counter_restart);
  EXPECT_FALSE(b.freq_counter);  // the gate started again
  FreeFilterSets();
}

}  // namespace
}  // namespace sheave
