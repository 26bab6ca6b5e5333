// CF analyzer: the frequency plan and its refusals, the return-loss profile
// over distance, and whole sweeps in simulation on a test clock.
#include "signal_service/cf_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "signal_service/circ_buf.h"
#include "signal_service/params.h"
#include "signal_service/service.h"

namespace sheave {
namespace {

TEST(CfPlan, HalfWidthAndPointsFromRangeAndVelocity) {
  const CfFrequencyPlan p = PlanCfSweep(500e6, 100, 0.88);
  ASSERT_TRUE(p.valid);
  EXPECT_NEAR(p.half_width, 168513340.6, 0.1);
  EXPECT_NEAR(p.Frequency(0), 500e6 - 168513340.6, 0.1);
  EXPECT_NEAR(p.Frequency(kCfPoints - 1), 500e6 + 168513340.6, 0.1);
}

TEST(CfPlan, RefusesNoRangeAndPlansTheSynthesizersCannotTune) {
  ResetParameters();
  struct Case {
    double centre;
    double range;
  };
  for (const Case& c : {Case{500e6, 0}, Case{500e6, -5}, Case{500e6, 1}, Case{100e6, 100}, Case{2.9e9, 100}}) {
    SCOPED_TRACE(testing::Message() << c.centre << " " << c.range);
    EXPECT_FALSE(PlanCfSweep(c.centre, c.range, 0.88).valid);
  }
}

// The simulated reflection: a cosine of 15 cycles over the sweep, referred
// to a calibration of 1.
void Reflection(std::vector<std::complex<double>>& m, std::vector<std::complex<double>>& c) {
  m.resize(kCfPoints);
  c.assign(kCfPoints, 1.0);
  for (int k = 0; k < kCfPoints; ++k) m[static_cast<std::size_t>(k)] = 0.5 * std::cos(k * 0.18407769454627693) + 0.5;
}

TEST(CfProfile, ReflectionAppearsAtItsDistanceWithCableLossTakenOut) {
  std::vector<std::complex<double>> m;
  std::vector<std::complex<double>> c;
  Reflection(m, c);
  struct Case {
    double loss;
    double expected_db;  // at bin 15: distance 15 x 100 / 256 m, round trip
  };
  for (const Case& cs : {Case{0.0, 0.0}, Case{0.1, -(15 * 100.0 / 256 * 0.1 * 2)}}) {
    SCOPED_TRACE(cs.loss);
    std::vector<double> profile(kCfProfileValues);
    ComputeCfProfile(m.data(), c.data(), 100, cs.loss, profile.data());
    EXPECT_NEAR(profile[15], cs.expected_db, 0.05);
    // Far from the reflection the return loss is far higher.
    EXPECT_GT(profile[60], profile[15] + 30);
  }
}

TEST(CfProfile, ZeroBlocksAndZeroCalibrationGiveFiniteLevels) {
  std::vector<std::complex<double>> zero(kCfPoints);
  std::vector<std::complex<double>> one(kCfPoints, 1.0);
  std::vector<double> profile(kCfProfileValues);
  for (const auto* cal : {&one, &zero}) {
    ComputeCfProfile(zero.data(), cal->data(), 100, 0.0, profile.data());
    EXPECT_TRUE(std::all_of(profile.begin(), profile.end(), [](double v) { return std::isfinite(v); }));
  }
}

TEST(CfReduce, SteadyReflectionOfASquareWaveGivesASteadyValue) {
  std::vector<double> i(5120);
  std::vector<double> q(5120);
  const std::complex<double> r = std::polar(700.0, 0.6);
  for (std::size_t k = 0; k < i.size(); ++k) {
    const bool on = (k / 1000) % 2 == 0;
    i[k] = on ? r.real() : 0.0;
    q[k] = on ? r.imag() : 0.0;
  }
  const std::complex<double> v = ReduceCfBlock(i.data(), q.data(), 5120);
  EXPECT_NEAR(std::abs(v - r), 0.0, 1e-9);
}

// The generator's wave is bipolar: the receiver sees d + z and d - z with the
// same magnitude when there is no offset d. Whatever the wave's phase in the
// block and the receiver's offset, a steady reflection z gives one value,
// the level difference 2z (up to the one fixed orientation).
TEST(CfReduce, BipolarSquareWaveGivesTheSameValueAtEveryPhase) {
  const std::complex<double> z = std::polar(600.0, 2.4);
  for (const std::complex<double> d : {std::complex<double>{}, std::complex<double>{300.0, -200.0}}) {
    SCOPED_TRACE(d);
    std::complex<double> first;
    for (int phase : {0, 700, 1900, 2608}) {
      SCOPED_TRACE(phase);
      std::vector<double> i(5120);
      std::vector<double> q(5120);
      for (std::size_t k = 0; k < i.size(); ++k) {
        const bool plus = ((k + static_cast<std::size_t>(phase)) / 2609) % 2 == 0;
        const std::complex<double> s = d + (plus ? z : -z) + std::polar(3.0, 0.7 * static_cast<double>(k));
        i[k] = s.real();
        q[k] = s.imag();
      }
      const std::complex<double> v = ReduceCfBlock(i.data(), q.data(), 5120);
      EXPECT_NEAR(std::abs(v), 2.0 * std::abs(z), 1.0);
      if (phase == 0) first = v;
      EXPECT_NEAR(std::abs(v - first), 0.0, 1.0);
    }
  }
}

class CfSweep : public testing::Test {
 protected:
  void SetUp() override {
    ResetParameters();
    State().Simulation = 1;
    block_.assign(5120, 0.0);
  }
  void TearDown() override { State().Simulation = 0; }
  // Feeds blocks 60 ms apart on the test clock (past every settling time).
  void Feed(CfAnalyzer& a, int blocks) {
    for (int b = 0; b < blocks; ++b) {
      now_ms_ += 60;
      if (b % 2 == 0) now_ms_ += 150;  // first points settle 0.2 s
      a.ProcessBlock(block_.data(), block_.data(), 5120, now_ms_);
    }
  }
  std::vector<double> block_;
  std::int32_t now_ms_ = 1000;
};

TEST_F(CfSweep, SimulatedSweepWritesTheReflectionProfile) {
  StoreParameter(PARAM_CF_RUN_MODE, 1);
  CfAnalyzer a;
  std::vector<double> profile(kCfProfileValues);
  Feed(a, 1);  // opens the buffer and starts the sweep
  EXPECT_EQ(a.ReadBlock(profile.data()), kCircNotEnough);
  Feed(a, 300);
  // Progress in percent of the sweep's 512 points.
  EXPECT_NEAR(ParamValue(PARAM_CF_PROGRESS), a.point() * 100.0 / 512.0, 1e-12);
  EXPECT_GT(a.point(), 0);
  Feed(a, 600);
  ASSERT_EQ(a.ReadBlock(profile.data()), kCircOk);
  const auto nearest = std::min_element(profile.begin() + 1, profile.end()) - profile.begin();
  EXPECT_EQ(nearest, 15);  // 15 x 100 m / 256 = 5.86 m
  // A full reflection, within the simulated noise (up to 2 in x).
  EXPECT_NEAR(profile[15], 0.0, 1.0);
}

TEST_F(CfSweep, CalibrationSweepWritesNoProfileAndRunModeOffIdles) {
  StoreParameter(PARAM_CF_RUN_MODE, 3);
  CfAnalyzer a;
  std::vector<double> profile(kCfProfileValues);
  Feed(a, 1200);
  EXPECT_EQ(a.ReadBlock(profile.data()), kCircNotEnough);
  StoreParameter(PARAM_CF_RUN_MODE, 0);
  Feed(a, 10);
  EXPECT_EQ(a.point(), 0);
  EXPECT_EQ(ParamValue(PARAM_CF_PROGRESS), 0.0);
}

TEST_F(CfSweep, RefusedPlanDoesNotSweep) {
  StoreParameter(PARAM_CF_RUN_MODE, 1);
  StoreParameter(PARAM_CF_RANGE, 0);
  CfAnalyzer a;
  Feed(a, 50);
  EXPECT_EQ(a.point(), 0);
}

TEST(CfBlockCommand, WrongReplySizeIsRefusedWithItsMessage) {
  std::vector<double> values(300);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Cmd_CfBlock(values.data(), 100), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CF Analyzer: Wrong datasize, expected 256, got 100\n");
}

}  // namespace
}  // namespace sheave
