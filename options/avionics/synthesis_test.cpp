#include "options/avionics/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace avionics {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The frequency (0.1 Hz steps) within [lo, hi] where x[from, from + n) has
// the most power, by direct Fourier sums.
double PeakHz(const std::vector<double>& x, std::size_t from, std::size_t n, double lo, double hi) {
  double best = lo, best_power = -1.0;
  for (double f = lo; f <= hi; f += 0.1) {
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -kTwoPi * f / kSampleRate);
    std::complex<double> w = 1.0;
    for (std::size_t i = from; i < from + n; ++i, w *= step) sum += x[i] * w;
    if (std::norm(sum) > best_power) {
      best_power = std::norm(sum);
      best = f;
    }
  }
  return best;
}

double PeakAbs(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double peak = 0.0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

struct Generator {
  AvionicsParams params{};
  std::uint8_t enables[kComponents]{};
  std::vector<double> work = std::vector<double>(kWaveformSamples);
  std::size_t length = 0;

  void Set(unsigned group, std::vector<double> values) {
    ASSERT_TRUE(Avionics_StoreGroup(params, enables, group, values.data(), static_cast<int>(values.size())));
  }
  void Enable(Component c) { enables[c] = 1; }
  void Run() { length = Avionics_Synthesize(params, enables, work.data()); }
};

// Keying in 100 ms units: '1' where the tone sounds in the middle of the
// unit, '0' where it is silent.
std::string Keying(const std::vector<double>& x, std::size_t length) {
  std::string units;
  for (std::size_t u = 0; u * 4800 < length; ++u) units += PeakAbs(x, u * 4800 + 1000, u * 4800 + 3800) > 0.5 ? '1' : '0';
  return units;
}

TEST(AvionicsSynthesis, MorseIdentifierKeying) {
  const struct {
    const char* text;
    const char* keying;  // 100 ms units
  } cases[] = {
      {"E", "10000000"},
      {"T", "1110000000"},
      {"IA", "101000" "10111" "0000000"},
      {"E?", "10000000"},  // outside the code: skipped
      {"", "1111111111"},  // 1 s of steady tone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<double> out(kWaveformSamples, 9.0);
    const std::size_t n = Avionics_Morse(c.text, 1020.0, 1.0, out.data(), out.size());
    EXPECT_EQ(n, std::string(c.keying).size() * 4800);
    EXPECT_EQ(Keying(out, n), c.keying);
  }
  // 5 ms linear ramps at both ends of an element: at 1000 Hz the tone's
  // crests (samples 12 + 24 k) read the window.
  std::vector<double> out(kWaveformSamples);
  Avionics_Morse("E", 1000.0, 1.0, out.data(), out.size());
  EXPECT_NEAR(out[12], 12.0 / 240, 1e-9);
  EXPECT_NEAR(out[132], -132.0 / 240, 1e-9);
  EXPECT_NEAR(PeakAbs(out, 240, 4560), 1.0, 1e-3);
  EXPECT_NEAR(out[4788], -12.0 / 240, 1e-9);
  // The longest identifier fits the waveform.
  EXPECT_LE(Avionics_Morse("00000", 1020.0, 1.0, out.data(), out.size()), kWaveformSamples);
}

TEST(AvionicsSynthesis, IdentifierTextTakesCharactersBelow128UpToTheLength) {
  const double nan = std::nan("");
  const struct {
    IdentifierParams p;
    const char* text;
  } cases[] = {
      {{{'I', 'A', 'D', 0, 0}, 3, 1020}, "IAD"},
      {{{'I', 200, 'A', -1, 'D'}, 5, 1020}, "IAD"},  // codes outside 0..127 not taken
      {{{'I', 'A', 'D', 'X', 'Y'}, 2, 1020}, "IA"},
      {{{'I', 'A', 'D', 'X', 'Y'}, 1e30, 1020}, "IADXY"},
      {{{'I', 'A', 'D', 'X', 'Y'}, nan, 1020}, ""},
      {{{nan, 'A', 'D', 'X', 'Y'}, -3, 1020}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Avionics_IdentifierText(c.p), c.text);
}

TEST(AvionicsSynthesis, MarkerBeaconTones) {
  const struct {
    double type;
    double hz;  // 0: silence
  } cases[] = {{1, 3000.0}, {2, 1300.0}, {3, 400.0}, {4, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Generator g;
    g.Set(3, {c.type, 80.0});
    g.Enable(kMarker);
    g.Run();
    EXPECT_EQ(g.length, 48000u);
    if (c.hz == 0.0) {
      EXPECT_EQ(PeakAbs(g.work, 0, g.length), 0.0);
      continue;
    }
    EXPECT_NEAR(PeakAbs(g.work, 0, g.length), 0.8, 1e-3);
    EXPECT_NEAR(PeakHz(g.work, 0, 48000, c.hz - 20, c.hz + 20), c.hz, 0.15);
  }
}

// A call is two 1 s tone pairs 0.2 s apart, 2.4 s in all.
TEST(AvionicsSynthesis, SelcalCall) {
  Generator g;
  g.Set(2, {'A', 'B', 'C', 'D', 100.0});
  g.Enable(kSelcal);
  g.Run();
  ASSERT_EQ(g.length, 115200u);
  const struct {
    std::size_t from;
    double low, high;
  } pairs[] = {{0, 312.6, 346.7}, {57600, 384.6, 426.6}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.from);
    EXPECT_NEAR(PeakHz(g.work, p.from, 48000, p.low - 15, p.low + 15), p.low, 0.15);
    EXPECT_NEAR(PeakHz(g.work, p.from, 48000, p.high - 15, p.high + 15), p.high, 0.15);
    EXPECT_GT(PeakAbs(g.work, p.from, p.from + 100), 0.5);
    EXPECT_GT(PeakAbs(g.work, p.from + 47900, p.from + 48000), 0.5);
  }
  EXPECT_EQ(PeakAbs(g.work, 48000, 57600), 0.0);
  EXPECT_EQ(PeakAbs(g.work, 105600, 115200), 0.0);
  EXPECT_NEAR(Avionics_SelcalTone('S'), 1479.1, 1e-9);

  // Letters out of order, a repeated middle letter or a letter outside the
  // table (I, N, O and anything else) give a silent call of the same length.
  for (std::vector<double> letters : {std::vector<double>{'B', 'A', 'C', 'D'}, {'A', 'B', 'B', 'C'},
                                       {'A', 'I', 'C', 'D'}, {'A', 'B', 'C', 300}, {'A', 'B', 'C', NAN}}) {
    Generator bad;
    letters.push_back(100.0);
    bad.Set(2, letters);
    bad.Enable(kSelcal);
    bad.Run();
    EXPECT_EQ(bad.length, 115200u);
    EXPECT_EQ(PeakAbs(bad.work, 0, bad.length), 0.0);
  }
}

// The bearing as a receiver reads it: the phase by which the 30 Hz of the
// amplitude (the variable signal) lags the 30 Hz on the 9960 Hz
// subcarrier's frequency (the reference), 0 to 360 degrees. The variable
// signal is cos(2 pi 30 t - bearing - 180 deg), plus 180 deg more when
// asked; the reference is sin(2 pi 30 t) on the phase, a cosine on the
// frequency.
double ReadBearing(const std::vector<double>& x, std::size_t n) {
  // Variable: the 30 Hz Fourier term of the waveform.
  std::complex<double> variable = 0.0;
  for (std::size_t i = 0; i < n; ++i) variable += x[i] * std::polar(1.0, -kTwoPi * 30.0 * i / kSampleRate);
  // Reference: the subcarrier mixed to 0 Hz, averaged over one cycle of
  // 9960 Hz samples (a moving sum of 48000 / 9960 ~ 5 samples is too short, so
  // a 48-sample sum that spans 10 cycles), then its frequency's 30 Hz term.
  std::vector<std::complex<double>> base(n);
  for (std::size_t i = 0; i < n; ++i) base[i] = x[i] * std::polar(1.0, -kTwoPi * 9960.0 * i / kSampleRate);
  std::vector<std::complex<double>> smooth(n);
  std::complex<double> run = 0.0;
  constexpr std::size_t kSpan = 48;
  for (std::size_t i = 0; i < n; ++i) {
    run += base[i];
    if (i >= kSpan) run -= base[i - kSpan];
    smooth[i] = run;
  }
  std::complex<double> reference = 0.0;
  for (std::size_t i = kSpan + 1; i < n; ++i) {
    const double f = std::arg(smooth[i] * std::conj(smooth[i - 1]));
    // The moving sum delays the frequency by (kSpan - 1) / 2 samples.
    const double t = (static_cast<double>(i) - 0.5 - (kSpan - 1) / 2.0) / kSampleRate;
    reference += f * std::polar(1.0, -kTwoPi * 30.0 * t);
  }
  const double lag = std::arg(reference) - std::arg(variable);
  return std::fmod(lag * 180.0 / std::numbers::pi + 720.0, 360.0);
}

TEST(AvionicsSynthesis, VorBearingReadsBack) {
  const struct {
    double bearing;
    double add_180;
    double read;
  } cases[] = {{0, 0, 180}, {90, 0, 270}, {225, 0, 45}, {30, 1, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bearing);
    Generator g;
    // 30 Hz at 30 %, subcarrier 9960 Hz at 30 % swung by 480 Hz (index 16).
    g.Set(1, {30.0, 30.0, 9960.0, 30.0, 480.0, 30.0, c.bearing, c.add_180, 0.0, 1.0, 1.0});
    g.Enable(kVor);
    g.Run();
    ASSERT_EQ(g.length, 48000u);
    const double read = ReadBearing(g.work, g.length);
    EXPECT_NEAR(std::remainder(read - c.read, 360.0), 0.0, 1.0) << read;
  }
}

TEST(AvionicsSynthesis, GroupsRefuseShortListsAndZeroDivisorsGiveNumbers) {
  AvionicsParams params{};
  std::uint8_t enables[kComponents]{};
  const double values[11] = {30, 30, 9960, 30, 480, 0, 45, 0, 0, 1, 1};  // modulating frequency 0
  EXPECT_FALSE(Avionics_StoreGroup(params, enables, 1, values, 10));
  EXPECT_EQ(params.vor.subcarrier_frequency, 0.0);
  EXPECT_FALSE(Avionics_StoreGroup(params, enables, 8, values, 11));
  EXPECT_FALSE(Avionics_StoreGroup(params, enables, 0, nullptr, 5));
  ASSERT_TRUE(Avionics_StoreGroup(params, enables, 1, values, 11));
  EXPECT_TRUE(Avionics_StoreGroup(params, enables, 5, values, 0));
  EXPECT_EQ(params.identifier.tone, 1020.0);
  const double ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(Avionics_StoreGroup(params, enables, 7, ones, 9));
  for (std::uint8_t e : enables) EXPECT_EQ(e, 1);
  const std::uint8_t only_vor[kComponents] = {0, 1, 0, 0, 0, 0, 0};
  std::vector<double> work(kWaveformSamples);
  const std::size_t n = Avionics_Synthesize(params, only_vor, work.data());
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(work[i])) << i;
}

}  // namespace
}  // namespace avionics
