// Burst analysis pieces: averaging rings, the circle fit, the window and FFT
// of the modulation spectrum, and the legacy build's power measure.
#include "options/tetra/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace tetra {
namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Depth 10 and 260 pushes: the count stops at 250, but the average still takes only the newest 10
// values, (251 + 260) / 2 = 255.5.
TEST(TetraRings, AverageCoversTheNewestDepthValues) {
  TetraAvgRing ring;
  Tetra_RingReset(ring, 10);
  EXPECT_TRUE(std::isnan(Dsp_RingAverage(ring))) << "empty";
  for (int k = 1; k <= 260; ++k) Tetra_RingPush(ring, k);
  EXPECT_EQ(ring.count, 250u);
  EXPECT_DOUBLE_EQ(Dsp_RingAverage(ring), 255.5) << "251..260";
  // Resetting empties the ring, so with depth 250 and three values the average uses min(250, 3) =
  // 3 of them: (1 + 2 + 3) / 3 = 2.
  Tetra_RingReset(ring, 250);
  for (int k = 1; k <= 3; ++k) Tetra_RingPush(ring, k);
  EXPECT_DOUBLE_EQ(Dsp_RingAverage(ring), 2.0) << "fewer values than the depth";

  auto results = std::make_unique<TetraResultSection>();
  Tetra_ResetRings(*results, 10);
  EXPECT_EQ(results->rings[kRingFreqError].depth, 1u) << "the frequency error is always the last burst's";
  EXPECT_EQ(results->rings[kRingEvmRms].depth, 10u);
}

TEST(TetraCircleFit, FindsCentreAndRadiusAndStaysFiniteOnADeadSignal) {
  std::vector<cd> points;
  // The angle steps by 3 pi / 4 plus a drift of 0.01 rad per point, so the 255 points spread
  // around the circle with centre (3, -2) and radius 5 instead of sitting on eight spots.
  for (int k = 0; k < 255; ++k) points.push_back(cd(3.0, -2.0) + std::polar(5.0, k * 3 * kPi / 4 + 0.01 * k));
  const CircleFit fit = Dsp_CircleFit(points);
  EXPECT_NEAR(fit.cx, 3.0, 1e-9);
  EXPECT_NEAR(fit.cy, -2.0, 1e-9);
  EXPECT_NEAR(fit.r, 5.0, 1e-9);
  // The inputs are all zeros, one repeated point, three points on one line, and no points; none of
  // them fixes a circle, and each must still give finite values.
  const std::vector<std::vector<cd>> degenerate = {std::vector<cd>(255, 0.0), std::vector<cd>(255, cd(4.0, 1.0)),
                                                   {cd(0, 0), cd(1, 1), cd(2, 2)}, {}};
  for (const auto& dead : degenerate) {
    const CircleFit d = Dsp_CircleFit(dead);
    EXPECT_TRUE(std::isfinite(d.cx) && std::isfinite(d.cy) && std::isfinite(d.r)) << dead.size();
  }
}

// The window is scipy's Blackman-Harris (symmetric), scaled to sum to its
// length.
TEST(TetraSpectrum, BlackmanHarrisEqualsScipys) {
  for (const int n : {940, 1020}) {
    // Each value is printed on its own line. The test needs python3 with scipy; without it, pclose
    // returns nonzero and the assertion fails.
    const std::string command = "/usr/bin/python3 -c \"import scipy.signal as s; print(*s.windows.blackmanharris(" +
                                std::to_string(n) + "), sep=chr(10))\"";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<double> reference;
    char line[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr) reference.push_back(std::strtod(line, nullptr));
    ASSERT_EQ(::pclose(pipe), 0) << "scipy is needed: python3-scipy";
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(n));
    double sum = 0.0;
    for (double v : reference) sum += v;
    std::vector<double> window(n);
    Tetra_BlackmanHarris(window);
    // The scipy window is rescaled by n / sum so that it also sums to n, which matches the scaling
    // of Tetra_BlackmanHarris.
    for (int k = 0; k < n; ++k) ASSERT_NEAR(window[k], reference[k] * n / sum, 1e-12) << n << " point " << k;
  }
}

TEST(TetraSpectrum, FftMatchesTheDirectSum) {
  std::array<cd, kSpectrumSize> x{};
  // The input is irregular, so every bin carries energy and a wrong twiddle or index order would
  // show up.
  for (std::uint32_t k = 0; k < kSpectrumSize; ++k) x[k] = cd(std::sin(0.3 * k * k), std::cos(1.7 * k));
  const std::array<cd, kSpectrumSize> in = x;
  Dsp_FftRadix2(x);
  for (const std::uint32_t bin : {0u, 1u, 77u, 512u, 1023u}) {
    cd direct = 0.0;
    // This is the direct DFT with the e^(-j 2 pi n k / N) sign. The chosen bins cover DC, the
    // first bin, 512 (the middle) and the last bin.
    for (std::uint32_t n = 0; n < kSpectrumSize; ++n) direct += in[n] * std::polar(1.0, -2.0 * kPi * n * bin / kSpectrumSize);
    EXPECT_NEAR(std::abs(x[bin] - direct), 0.0, 1e-9) << bin;
  }
}

// A tone a quarter of the way to the edge sits at its bin, with the window's
// power gain relative to the reference.
TEST(TetraSpectrum, ToneLandsAtItsBinWithZeroHzInTheMiddle) {
  std::vector<cd> samples(1020);
  const int bin = 64;  // 64 / 1024 of 72 kHz = 4500 Hz
  // The tone makes 64 cycles per 1024 samples; its 1020 samples are zero-padded to 1024 by the
  // spectrum routine.
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = std::polar(1.0, 2.0 * kPi * bin * k / 1024.0);
  std::vector<double> out(600);
  Tetra_ModulationSpectrum(samples, 1.0, out);
  const std::size_t peak = std::max_element(out.begin(), out.end()) - out.begin();
  // Swapping the halves puts 0 Hz at 512 of 1024. The middle 600 values start at 212, so 0 Hz
  // lands at 300 and the tone at 364.
  EXPECT_EQ(peak, 300u + bin) << "0 Hz at index 300 of 600";
  EXPECT_NEAR(out[peak], 0.0, 0.1) << "a window summing to its length keeps a bin-centred tone's power";
  EXPECT_LT(out[300], -80.0);
}

// Legacy: monitor mode 1 averages symbols 267..1019, any other mode the two
// blocks 267..509 and 777..1019, so the frame's middle counts only in mode 1.
TEST(TetraLegacyPower, MonitorModeSelectsTheSymbols) {
  std::vector<double> wi(kWindowSize, 0.0);
  std::vector<double> wq(kWindowSize, 0.0);
  double phase = 0.0;
  for (std::uint32_t k = 0; k < kWindowSize; ++k) {
    // The phase steps once per 4 samples: +3 pi / 4 on every third symbol and -pi / 4 otherwise,
    // so every step is an odd multiple of pi / 4.
    if (k % 4 == 0) phase += ((k / 4) % 3 == 0 ? 3 : -1) * kPi / 4;
    const std::uint32_t symbol = k / 4;
    // Symbols 510 to 776 have twice the amplitude, which is four times the power.
    const double amplitude = symbol >= 510 && symbol < 777 ? 2.0 : 1.0;
    wi[k] = amplitude * std::cos(phase);
    wq[k] = amplitude * std::sin(phase);
  }
  // Mode 1 covers 753 symbols: 243 at power 1, then 267 at power 4, then 243 at power 1. Mode 0's
  // two blocks skip the middle, so its mean is 1.
  for (const auto& [mode, expected] : {std::pair{1, (243.0 + 267.0 * 4.0 + 243.0) / 753.0}, std::pair{0, 1.0}}) {
    auto results = std::make_unique<TetraResultSection>();
    Tetra_ResetRings(*results, 10);
    results->mode = mode;
    const BurstResult r =
        Tetra_AnalyseBurst(kLegacyVariant, wi.data(), wq.data(), kLegacyVariant.window_sync, 0.0, *results);
    ASSERT_TRUE(r.analysed);
    EXPECT_NEAR(r.legacy_power, expected, 1e-9) << "mode " << mode;
    EXPECT_EQ(results->rings[kRingLegacyPower].count, 1u);
    // The same results are fed a current-variant burst, so the legacy ring must keep its single
    // value.
    const BurstResult current =
        Tetra_AnalyseBurst(kCurrentVariant, wi.data(), wq.data(), kCurrentVariant.window_sync, 0.0, *results);
    ASSERT_TRUE(current.analysed);
    EXPECT_EQ(results->rings[kRingLegacyPower].count, 1u) << "the current build has no legacy measure";
  }
}

TEST(TetraAnalysis, TooLittleRoomOrADeadSignalRecordsNothing) {
  std::vector<double> zeros(kWindowSize, 0.0);
  auto results = std::make_unique<TetraResultSection>();
  Tetra_ResetRings(*results, 10);
  // Sync 1000 and sync 100 on the current variant, and kWindowSize - 100 on the legacy one, each
  // leave too little room on one side of the sync.
  EXPECT_FALSE(Tetra_AnalyseBurst(kCurrentVariant, zeros.data(), zeros.data(), 1000, 0.0, *results).analysed);
  EXPECT_FALSE(Tetra_AnalyseBurst(kCurrentVariant, zeros.data(), zeros.data(), 100, 0.0, *results).analysed);
  EXPECT_FALSE(
      Tetra_AnalyseBurst(kLegacyVariant, zeros.data(), zeros.data(), kWindowSize - 100, 0.0, *results).analysed);
  // None of the rejected bursts may put a value into any ring.
  for (std::uint32_t k = 0; k < kRingCount; ++k) EXPECT_EQ(results->rings[k].count, 0u) << k;
}

}  // namespace
}  // namespace tetra
