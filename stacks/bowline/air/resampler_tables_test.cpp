#include "stacks/bowline/air/rx_resamplers.h"
#include "stacks/bowline/air/tx_interpolators.h"
#include "testing/command_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace bowline {
namespace {

template <class Taps>
double GainDb(const Taps& taps, double f, double fs) {
  std::complex<double> sum = 0, dc = 0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    sum += static_cast<double>(taps[n]) * std::polar(1.0, -2 * std::numbers::pi * f * n / fs);
    dc += taps[n];
  }
  return 20 * std::log10(std::abs(sum) / std::abs(dc));
}

TEST(TxInterpolators, AreSymmetricLowPassWithTheirGainAndCutOff) {
  EXPECT_NEAR(std::accumulate(kTxInterpolator3.begin(), kTxInterpolator3.end(), 0.0), 3.0, 1e-5);
  EXPECT_NEAR(std::accumulate(kTxInterpolator5.begin(), kTxInterpolator5.end(), 0.0), 3.05, 1e-5);
  for (std::size_t n = 0; n < 61; ++n) EXPECT_EQ(kTxInterpolator3[n], kTxInterpolator3[60 - n]);
  for (std::size_t n = 0; n < 88; ++n) EXPECT_NEAR(kTxInterpolator5[n], kTxInterpolator5[87 - n], 1e-9);
  EXPECT_NEAR(GainDb(kTxInterpolator3, 22700, 244800), -3.0, 0.05);
  EXPECT_NEAR(GainDb(kTxInterpolator5, 22700, 408000), -3.0, 0.05);
  // The first image of the 81600/s signal (from 78.6 kHz) is suppressed.
  for (double f = 78600; f < 122400; f += 300) EXPECT_LT(GainDb(kTxInterpolator3, f, 244800), -60) << f;
  for (double f = 78600; f < 204000; f += 300) EXPECT_LT(GainDb(kTxInterpolator5, f, 408000), -60) << f;
}

TEST(RxResamplers, AreSymmetricLowPassWithTheirGainCutOffAndStopBand) {
  const struct {
    const char* name;
    const float* taps;
    std::size_t count;
    double fs;
    double up;
  } kTables[] = {
      {"mode 0", kRxResampler0.data(), kRxResampler0.size(), 624000, 3},
      {"mode 1 first", kRxResampler1First.data(), kRxResampler1First.size(), 489600, 2},
      {"mode 1 second", kRxResampler1Second.data(), kRxResampler1Second.size(), 816000, 5},
      {"mode 2", kRxResampler2.data(), kRxResampler2.size(), 816000, 2},
  };
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    const std::vector<float> taps(t.taps, t.taps + t.count);
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), t.up, 1e-5);
    for (std::size_t n = 0; n < t.count; ++n) ASSERT_NEAR(taps[n], taps[t.count - 1 - n], 1e-7);
    EXPECT_NEAR(GainDb(taps, 18900, t.fs), -3.0, 0.05);
    for (double f = 29500; f < t.fs / 2; f += 500) ASSERT_LT(GainDb(taps, f, t.fs), -40) << f;
  }
}

TEST(ResamplerTables, AreWhatTheirScriptsWrite) {
  const std::string source = AIR_SOURCE_DIR;
  for (const std::string name : {"tx_interpolators", "rx_resamplers"}) {
    int status = 0;
    const std::string written =
        q4700_test::CommandOutput("/usr/bin/python3 " + source + "/tools/make_" + name + ".py", status);
    ASSERT_EQ(status, 0) << "the script needs python3 with numpy and scipy";
    EXPECT_EQ(q4700_test::GeneratedTextMismatch(written, q4700_test::FileText(source + "/" + name + ".h")), "") << name;
  }
}

}  // namespace
}  // namespace bowline
