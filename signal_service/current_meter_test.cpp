// Current meter: range settings, readings from the simulated DAQ device
// through the shared-data channels, no device, no library, and the thread.
#include "signal_service/current_meter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/service.h"
#include "signal_service/threads.h"

namespace sheave {
namespace {

const std::string kDaqDir = std::string(SHEAVE_TEST_BINARY_DIR) + "/../platform/daq/sim";

int Channel(int c) {
  int v = 0;
  SIO_Get(c, &v);
  return v;
}
float FloatChannel(int c) { return std::bit_cast<float>(Channel(c)); }

TEST(CurrentMeterRange, FromTheDigitalPort) {
  struct Case {
    unsigned w;
    double offset;
    double scale;
    double g;
  };
  for (const Case& c : {Case{12, 0.5, 0.4, 2.982116222381592}, Case{13, 2.5, 0.2, 2.982116222381592},
                        Case{10, 0.5, 0.2, 2.982116222381592}, Case{6, 0.5, 0.1, 2.982116222381592},
                        Case{14, 0.5, 0.0, 1.0}, Case{1, 2.5, 0.0, 2.982116222381592}}) {
    SCOPED_TRACE(c.w);
    const CurrentMeterRange r = RangeFromPort(c.w);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.scale, c.scale);
    EXPECT_EQ(r.second_factor, c.g);
  }
  // No valid range: the current is not a finite number.
  EXPECT_FALSE(std::isfinite(CurrentFromMean(9667, RangeFromPort(14))));
}

// Turns the meter as its thread does, for at most `ms` of pauses, until
// `done` holds.
template <typename Done>
void TurnUntil(Done done, int ms) {
  for (int waited = 0; waited < ms && !done();) {
    const std::uint32_t pause = CurrentMeterTurn();
    plat::SleepMs(std::min<std::uint32_t>(pause, 100));
    waited += 100;
  }
}

TEST(CurrentMeter, SimulatedDeviceDeliversCurrentAndSecondReading) {
  ::setenv("Q4700_DAQ_LIBRARY_DIR", kDaqDir.c_str(), 1);
  SIO_Set(kCmCurrentChannel, 0);
  SIO_Set(kCmEnableChannel, 1);
  TurnUntil([] { return Channel(kCmCurrentChannel) != 0; }, 4000);
  const CurrentMeterRange r = RangeFromPort(12);
  EXPECT_EQ(Channel(kCmStatusChannel), 0);
  EXPECT_NEAR(FloatChannel(kCmCurrentChannel), CurrentFromMean(9667, r), 1e-4);
  EXPECT_NEAR(FloatChannel(kCmCurrentChannel), 1.0007, 1e-3);
  EXPECT_NEAR(FloatChannel(kCmSecondChannel), SecondReading(10240, r), 1e-4);

  // Disabled: the device is released within one turn; enabling again opens
  // it anew and readings keep arriving.
  SIO_Set(kCmEnableChannel, 0);
  EXPECT_EQ(CurrentMeterTurn(), kCmPauseMs);
  ::setenv("Q4700_DAQ_SIM_SAMPLE", "10486", 1);  // (10486 x 0.00061035156 - 5.5) / 0.4 = 3.25 A
  SIO_Set(kCmEnableChannel, 1);
  TurnUntil([] { return FloatChannel(kCmCurrentChannel) > 2.0f; }, 4000);
  EXPECT_NEAR(FloatChannel(kCmCurrentChannel), CurrentFromMean(10486, r), 1e-4);
  CurrentMeterEnd();
}

TEST(CurrentMeter, NoSuitableDeviceReports343WhileEnabled) {
  ::setenv("Q4700_DAQ_LIBRARY_DIR", kDaqDir.c_str(), 1);
  ::setenv("Q4700_DAQ_SIM_PRODUCT_ID", "234", 1);
  SIO_Set(kCmEnableChannel, 1);
  for (int turn = 0; turn < 2; ++turn) {
    SIO_Set(kCmStatusChannel, 0);
    EXPECT_EQ(CurrentMeterTurn(), kCmPauseMs);
    EXPECT_EQ(Channel(kCmStatusChannel), kCmNoSuitableDevice);
  }
  ::setenv("Q4700_DAQ_SIM_PRODUCT_ID", "none", 1);
  SIO_Set(kCmStatusChannel, 0);
  CurrentMeterTurn();
  EXPECT_EQ(Channel(kCmStatusChannel), kCmNoSuitableDevice);
}

TEST(CurrentMeter, WithoutTheLibraryTheThreadRunsAndStops) {
  ::unsetenv("Q4700_DAQ_LIBRARY_DIR");
  SIO_Set(kCmEnableChannel, 1);
  SIO_Set(kCmStatusChannel, 77);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  LaunchThreads();
  for (int i = 0; i < 200 && ThdRun[TI_CM].load() != kRunProcess; ++i) plat::SleepMs(5);
  EXPECT_EQ(ThdRun[TI_CM].load(), kRunProcess);
  plat::SleepMs(50);
  StopThreads();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Started current meter function\n"), std::string::npos);
  EXPECT_NE(out.find("Stopped current meter function\n"), std::string::npos);
  EXPECT_NE(err.find("cbw32.dll was not found."), std::string::npos);
  EXPECT_EQ(Channel(kCmStatusChannel), 77);  // the meter reports nothing
}

}  // namespace
}  // namespace sheave
