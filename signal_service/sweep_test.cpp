// Register sweeps: point counts, simulated values and unmeasured points,
// the published bin counts, the sweep engine's registers on the simulated
// card, and the SetFrequency mutex against a concurrent re-tune.
#include "signal_service/sweep.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/card/card_sim.h"
#include "platform/clock.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/params.h"
#include "signal_service/service.h"
#include "signal_service/service_locks.h"
#include "signal_service/status_codes.h"
#include "signal_service/tuning.h"

namespace sheave {
namespace {

class SimulatedSweep : public testing::Test {
 protected:
  void SetUp() override {
    ResetParameters();
    ForgetLastSweeps();
    State().Simulation = 1;
  }
  void TearDown() override { State().Simulation = 0; }
  static std::vector<double> Published() {
    const double* a = Get_MagSpectrum_Ptr();
    return {a, a + Get_FFT_Bins()};
  }
};

TEST_F(SimulatedSweep, EngineSpectrumInMode3GivesTheSimulatedPoints) {
  StoreParameter(PARAM_OPERATION_MODE, 3);
  EXPECT_EQ(Cmd_SpectrumSweep(6, 0), 0);
  EXPECT_EQ(Published(), (std::vector<double>{1, 1, 1, 9, 1, 25}));
}

TEST_F(SimulatedSweep, EngineSpectrumOutsideMode3IsUnmeasured) {
  StoreParameter(PARAM_OPERATION_MODE, 0);
  Cmd_SpectrumSweep(4, 0);
  EXPECT_EQ(Published(), std::vector<double>(4, kUnmeasuredPoint));
}

TEST_F(SimulatedSweep, EnginePointCountsAreHeldAndNegativeCountsAsNone) {
  StoreParameter(PARAM_OPERATION_MODE, 3);
  Set_FFT_Bins(9);
  EXPECT_EQ(Cmd_SpectrumSweep(-4, 0), 0);
  EXPECT_EQ(Get_FFT_Bins(), 0);
  Cmd_SpectrumSweep(900, 0);
  EXPECT_EQ(Get_FFT_Bins(), kSweepPointsMax);
}

TEST(SweepPoints, OnePointMeasuresAtTheCentre) {
  EXPECT_EQ(SweepPointFrequency(400e6, 10e6, 1, 0), 400e6);
  EXPECT_EQ(SweepPointFrequency(400e6, 10e6, 3, 0), 395e6);
  EXPECT_EQ(SweepPointFrequency(400e6, 10e6, 3, 2), 405e6);
}

TEST_F(SimulatedSweep, HardwareSpectrumCountsAndSimulatedPeak) {
  StoreParameter(PARAM_OPERATION_MODE, 0);
  // 700 points: 600 measured and published; the 6201 of the count stays out
  // of the reply (a non-negative handler result is error 0).
  EXPECT_EQ(Cmd_SpectrumHw(700), STREAM_OVERWRITTEN);
  const auto points = Published();
  ASSERT_EQ(points.size(), 600u);
  EXPECT_EQ(points[300], kSimulatedHwPeak);
  // The other points are the simulation's uniform noise, Rand15() / 32767:
  // 0 to 1 inclusive, whatever the generator drew before.
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i != 300) {
      EXPECT_LE(std::abs(points[i]), 1.0) << i;
    }
  }
  EXPECT_EQ(Cmd_SpectrumHw(0), STREAM_OTHER_ERROR);
  EXPECT_EQ(Get_FFT_Bins(), 0);
  EXPECT_EQ(Cmd_SpectrumHw(5), 0);
  EXPECT_EQ(Get_FFT_Bins(), 5);
}

TEST_F(SimulatedSweep, HardwareSpectrumOnlyInModes0And2) {
  StoreParameter(PARAM_OPERATION_MODE, 3);
  EXPECT_EQ(Cmd_SpectrumHw(10), STREAM_OTHER_ERROR);
  EXPECT_EQ(Get_FFT_Bins(), 0);
}

// The service started on the simulated card: the SetFrequency mutex exists
// and the registers answer.
class CardSweep : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("Q4700_SIM_CARD", "1", 1);
    ResetParameters();
    ForgetLastSweeps();
    ASSERT_EQ(ServiceStartup(), 0);
    ASSERT_EQ(State().Simulation, 0);
    ASSERT_NE(SetFrequencyMutex(), nullptr);
  }
  void TearDown() override { ServiceShutdown(); }
  static std::uint32_t Reg(int reg) { return cardkit::sim::PeekWord(RegMap[static_cast<std::size_t>(reg)].Offset); }
  static void Poke(int reg, std::uint32_t v) { cardkit::sim::PokeWord(RegMap[static_cast<std::size_t>(reg)].Offset, v); }
};

// A re-tune of the receiver while a sweep holds the SetFrequency mutex only
// stores the frequency; the sweep leaves both synthesizers at its start, and
// the next re-tune applies.
TEST_F(CardSweep, ConcurrentRetuneWaitsForTheSweep) {
  const int n = 300;
  StoreParameter(PARAM_OPERATION_MODE, 3);
  StoreParameter(PARAM_TX_FREQUENCY, 400e6);
  StoreParameter(PARAM_SWEEP_68, 20e6);
  Poke(18, n);                                  // the engine reports every point done
  Poke(17, std::bit_cast<std::uint32_t>(8.0f));  // and this value for each
  std::vector<double> out(n);
  int measured = 0;
  int result = -1;
  std::thread sweep([&] { result = RunSweepSpectrum(n, 1, out.data(), &measured); });
  // Wait until the sweep holds the mutex (its table takes n ms to write).
  std::recursive_mutex* mutex = SetFrequencyMutex();
  for (int i = 0; i < 1000; ++i) {
    if (!mutex->try_lock()) break;
    mutex->unlock();
    plat::SleepMs(1);
  }
  SetFrequency(450e6);
  EXPECT_EQ(ParamValue(PARAM_RX_FREQUENCY), 450e6);
  sweep.join();
  // Integer-mode words at the sweep's 390 MHz start: 390 + 3970 receive,
  // 390 + 3973 transmit.
  EXPECT_EQ(Reg(REG_RX_SYNTH), 4360u);
  EXPECT_EQ(Reg(REG_TX_SYNTH), 4363u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(measured, n);
  EXPECT_EQ(out[0], 2.0);  // 8 / 4^1
  EXPECT_EQ(out[n - 1], 2.0);
  EXPECT_EQ(Reg(6), 0u);   // engine stopped
  EXPECT_EQ(Reg(9), static_cast<std::uint32_t>(n - 1));
  SetFrequency(450e6);
  EXPECT_EQ(Reg(REG_RX_SYNTH), 4420u);
}

TEST_F(CardSweep, HardwareSpectrumWritesItsTableAndReadsThePoints) {
  const int n = 5;
  StoreParameter(PARAM_OPERATION_MODE, 0);
  StoreParameter(PARAM_RX_FREQUENCY, 100e6);
  Poke(18, n);
  Poke(17, std::bit_cast<std::uint32_t>(3.5f));
  std::vector<double> out(n);
  int measured = 0;
  EXPECT_EQ(RunHardwareSpectrum(n, out.data(), &measured), 0);
  EXPECT_EQ(measured, n);
  EXPECT_EQ(out, std::vector<double>(n, 3.5));
  // The last table entry is the receive word of start + 4 MHz = 102 MHz,
  // 102 + 3970; the receiver is left at the 98 MHz start, 98 + 3970.
  EXPECT_EQ(Reg(74), 4u);
  EXPECT_EQ(Reg(76), 4072u);
  EXPECT_EQ(Reg(21), 1u);
  EXPECT_EQ(Reg(REG_RX_SYNTH), 4068u);
}

// A register failure before the results (the time base read) makes the
// result 6200, yet the points are still read and published; a failure while
// reading stops there and leaves the rest unmeasured.
TEST_F(CardSweep, RegisterFailureStillPublishesThePoints) {
  const int n = 5;
  StoreParameter(PARAM_OPERATION_MODE, 0);
  Poke(18, n);
  Poke(17, std::bit_cast<std::uint32_t>(3.5f));
  cardkit::sim::FailReadsOf(RegMap[19].Offset);
  EXPECT_EQ(Cmd_SpectrumHw(n), STREAM_OTHER_ERROR);
  ASSERT_EQ(Get_FFT_Bins(), n);
  EXPECT_EQ(std::vector<double>(Get_MagSpectrum_Ptr(), Get_MagSpectrum_Ptr() + n), std::vector<double>(n, 3.5));
  cardkit::sim::FailReadsOf(RegMap[17].Offset);
  std::vector<double> out(n);
  int measured = -1;
  EXPECT_EQ(RunHardwareSpectrum(n, out.data(), &measured), STREAM_OTHER_ERROR);
  EXPECT_EQ(measured, 0);
  EXPECT_EQ(out, std::vector<double>(n, kUnmeasuredPoint));
}

}  // namespace
}  // namespace sheave
