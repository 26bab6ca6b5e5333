// FFT spectrum: windows and their noise bandwidths, tones at the right bin
// and level, detectors, capture plans, and the spectrum through the
// "Rx FFT IQ Stream" into the shared-data library's arrays.
#include "signal_service/fft_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/circ_buf.h"
#include "signal_service/params.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/test_support.h"
#include "signal_service/tuning.h"

namespace sheave {
namespace {

constexpr int kN = kSpectrumFftSize;

// A complex tone A exp(j 2 pi f n / rate) as received pairs.
std::vector<IqPair> Tone(double amplitude, double f_hz, double rate, int count, long start = 0) {
  std::vector<IqPair> pairs(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    const double phase = 2.0 * std::numbers::pi * f_hz * static_cast<double>(start + n) / rate;
    pairs[static_cast<std::size_t>(n)] = {static_cast<std::int16_t>(std::lround(amplitude * std::cos(phase))),
                                          static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)))};
  }
  return pairs;
}

TEST(SpectrumWindow, SumsToNAndHasTheStatedNoiseBandwidth) {
  // Published noise bandwidths in bins, to two decimals: rectangular 1.00;
  // Hamming 1.36, minimum 3-term Blackman-Harris 1.71 and 4-term 2.00
  // (Harris, Proc. IEEE 66(1), 1978, table 1); the five-term flat top
  // 3.77, worked by hand as (a0^2 + sum ak^2 / 2) / a0^2 from its
  // coefficients 0.21557895, 0.41663158, 0.277263158, 0.083578947,
  // 0.006947368. The symmetric windows (Hamming, flat top) come out a
  // little wider over 1024 points.
  const double published[kWindowTypeCount] = {1.00, 1.36, 1.71, 2.00, 3.77};
  for (int type = 0; type < kWindowTypeCount; ++type) {
    SCOPED_TRACE(type);
    SpectrumWindow w;
    BuildWindow(w, type, kN);
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 0; i < kN; ++i) {
      sum += w.w[static_cast<std::size_t>(i)];
      squares += w.w[static_cast<std::size_t>(i)] * w.w[static_cast<std::size_t>(i)];
    }
    EXPECT_NEAR(sum, kN, 1e-9);
    EXPECT_NEAR(kN * squares / (sum * sum), kWindowNoiseBandwidth[static_cast<std::size_t>(type)], 2e-3);
    EXPECT_EQ(w.noise_bandwidth, kWindowNoiseBandwidth[static_cast<std::size_t>(type)]);
    EXPECT_NEAR(w.noise_bandwidth, published[type], 0.01);
  }
}

TEST(SpectrumFft, MatchesTheDirectTransform) {
  FftPlan plan;
  BuildFftPlan(plan, 64);
  EXPECT_EQ(plan.size, 64);
  EXPECT_EQ(plan.log2_size, 6);
  std::vector<std::complex<double>> x(64);
  for (int n = 0; n < 64; ++n) x[static_cast<std::size_t>(n)] = {std::sin(0.3 * n * n), std::cos(1.7 * n)};
  std::vector<std::complex<double>> y = x;
  FftInPlace(plan, y.data());
  for (int k = 0; k < 64; ++k) {
    std::complex<double> direct;
    for (int n = 0; n < 64; ++n) direct += x[static_cast<std::size_t>(n)] * std::polar(1.0, -2.0 * std::numbers::pi * k * n / 64);
    EXPECT_NEAR(std::abs(y[static_cast<std::size_t>(k)] - direct), 0.0, 1e-9) << k;
  }
}

// A tone centred on bin 512 + 100 reads A^2 there in every window; the bins
// around it add up to A^2 x B, so the average detector (sum / B) reads A^2.
TEST(SpectrumWindow, ToneAppearsAtItsBinAndLevelForEveryWindow) {
  const double amplitude = 10000.0;
  const double rate = 208000.0;
  const double f = 100 * rate / kN;
  const auto pairs = Tone(amplitude, f, rate, kN);
  for (int type = 0; type < kWindowTypeCount; ++type) {
    SCOPED_TRACE(type);
    SpectrumWindow w;
    BuildWindow(w, type, kN);
    std::vector<double> power(kN);
    AnalyseCapture(w, pairs.data(), 1, power.data());
    const auto peak = std::max_element(power.begin(), power.end()) - power.begin();
    EXPECT_EQ(peak, kN / 2 + 100);
    EXPECT_NEAR(power[static_cast<std::size_t>(peak)] / (amplitude * amplitude), 1.0, 1e-3);
    const std::span<const double> around(power.data() + peak - 12, 25);
    EXPECT_NEAR(DetectBins(static_cast<int>(Detector::Average), around, w.noise_bandwidth) / (amplitude * amplitude),
                1.0, 2e-3);
  }
}

// A capture of t x 1024 pairs, reduced by the halving stages, shows a tone
// of bin 100 at the reduced rate at its bin and level, and nothing else
// above the window's far sidelobes: a stage whose state broke between the
// pieces of a long capture would spread it.
TEST(SpectrumWindow, DecimatedCaptureKeepsToneAtItsBinAndLevel) {
  const double amplitude = 10000.0;
  SpectrumWindow w;
  BuildWindow(w, kDefaultWindowType, kN);
  for (const int t : {2, 4, 16}) {
    SCOPED_TRACE(t);
    const double rate = kNarrowbandRate;
    const double f = 100 * (rate / t) / kN;
    const auto pairs = Tone(amplitude, f, rate, kN * t);
    std::vector<double> power(kN);
    AnalyseCapture(w, pairs.data(), t, power.data());
    const auto peak = std::max_element(power.begin(), power.end()) - power.begin();
    EXPECT_EQ(peak, kN / 2 + 100);
    EXPECT_NEAR(power[static_cast<std::size_t>(peak)] / (amplitude * amplitude), 1.0, 1e-2);
    for (int k = 0; k < kN; ++k) {
      if (std::abs(k - static_cast<int>(peak)) > 12) {
        ASSERT_LT(power[static_cast<std::size_t>(k)] / (amplitude * amplitude), 1e-6) << "bin " << k;
      }
    }
  }
}

TEST(SpectrumDetector, CombinesBinsAsItsTableSays) {
  const std::vector<double> bins = {4.0, 1.0, 9.0, 2.0};
  struct Case {
    Detector detector;
    double expected;
  };
  for (const Case& c : {Case{Detector::Average, 16.0 / 2.0}, Case{Detector::Peak, 9.0}, Case{Detector::LastBin, 2.0},
                        Case{Detector::Mean, 4.0}, Case{Detector::Minimum, 1.0}}) {
    SCOPED_TRACE(static_cast<int>(c.detector));
    EXPECT_DOUBLE_EQ(DetectBins(static_cast<int>(c.detector), bins, 2.0), c.expected);
  }
}

TEST(SpectrumPlan, ModesDecimationAndEdgeBinsBySpan) {
  struct Case {
    double span;
    SpectrumMode mode;
    int t;
    double v;
    int h;
  };
  const double wide_v = 1200000.0 / 1024;
  for (const Case& c : {Case{25000, SpectrumMode::Narrowband, 4, 50.78125, 266},
                        Case{158000, SpectrumMode::Narrowband, 1, 203.125, 124},
                        Case{5591, SpectrumMode::Narrowband, 16, 12.6953125, 292},
                        Case{500000, SpectrumMode::Wideband, 1, wide_v, 297},
                        Case{2000000, SpectrumMode::Stepped, 1, wide_v, 85}}) {
    SCOPED_TRACE(c.span);
    const FftSpectrumPlan p = PlanFftSpectrum(c.span);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.decimation, c.t);
    EXPECT_DOUBLE_EQ(p.bin_width, c.v);
    EXPECT_EQ(p.edge_bins, c.h);
    EXPECT_EQ(p.usable_bins, kN - 2 * c.h);
  }
}

// Plays the receive thread: writes blocks into the stream until stopped,
// pausing between them to keep about the receive rate. write_block gets
// the count of pairs written so far and returns how many it wrote.
class StreamFeeder {
 public:
  StreamFeeder(std::function<int(long)> write_block, int pause_ms) {
    thread_ = std::thread([this, write_block = std::move(write_block), pause_ms] {
      long n = 0;
      while (!stop_) {
        n += write_block(n);
        plat::SleepMs(pause_ms);
      }
    });
  }
  ~StreamFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A tone at f_hz from the centre of the narrowband capture.
StreamFeeder NarrowbandTone(double amplitude, double f_hz) {
  return StreamFeeder(
      [amplitude, f_hz](long n) {
        const auto block = Tone(amplitude, f_hz, kNarrowbandRate, 5120, n);
        CircBufWrite(5120, &RxFftStream(), block.data());
        return 5120;
      },
      5);
}

class FftSpectrum : public testing::Test {
 protected:
  void SetUp() override {
    ResetParameters();
    ASSERT_EQ(CircBufOpen(&RxFftStream(), kRxFftStreamCapacity, sizeof(IqPair), kCircNoTimeout, kRxFftStreamName),
              kCircOk);
  }
  void TearDown() override { CircBufFree(&RxFftStream()); }
};

// The tone lands in the output bin that holds its FFT bin, at A^2 with the
// peak detector; the bin count and the resolution bandwidth are published.
// Worked by hand from the plans checked below: the tone's FFT bin is
// 512 + offset, the usable bins start at the edge h, and each of the 440
// output bins holds (1024 - 2h) / 440 FFT bins, counted from their middle.
// The default window's noise bandwidth is 2.0043530 bins.
TEST_F(FftSpectrum, ToneReachesTheSharedArraysAtItsBinAndLevel) {
  struct Case {
    double span;
    int fft_bin_offset;  // tone frequency in bins of the capture from the centre
    long output_bin;
    double rbw_hz;
  };
  const double amplitude = 8000.0;
  // 158000: h 124, (486 + 0.5) / (776 / 440) = 275.85; RBW 203.125 x 2.004353.
  // 25000: h 266, (96 + 0.5) / (492 / 440) = 86.30; RBW 50.78125 x 2.004353.
  for (const Case& c : {Case{158000, 98, 275, 407.134203125}, Case{25000, -150, 86, 101.78355078125}}) {
    SCOPED_TRACE(c.span);
    StoreParameter(PARAM_SPAN, c.span);
    StoreParameter(PARAM_SPECTRUM_DETECTOR, static_cast<double>(Detector::Peak));
    const FftSpectrumPlan plan = PlanFftSpectrum(c.span);
    const StreamFeeder feeder = NarrowbandTone(amplitude, c.fft_bin_offset * plan.bin_width);
    ASSERT_EQ(Cmd_SpectrumFft(440), 0);
    ASSERT_EQ(Get_FFT_Bins(), 440);
    const double* out = Get_MagSpectrum_Ptr();
    const auto peak = std::max_element(out, out + 440) - out;
    EXPECT_NEAR(peak, c.output_bin, 1);
    EXPECT_NEAR(out[peak] / (amplitude * amplitude), 1.0, 0.03);
    EXPECT_NEAR(Get_SpectrumRBW_Ptr()[0], c.rbw_hz, 1e-9);
  }
}

TEST_F(FftSpectrum, AverageDetectorBandwidthIsTheOutputBinWidth) {
  StoreParameter(PARAM_SPAN, 158000);
  StoreParameter(PARAM_SPECTRUM_DETECTOR, static_cast<double>(Detector::Average));
  const StreamFeeder feeder = NarrowbandTone(1000.0, 0.0);
  EXPECT_EQ(Cmd_SpectrumFft(100), 0);
  EXPECT_EQ(Get_FFT_Bins(), 100);
  // 1580 Hz output bins x 2.0043530.
  EXPECT_NEAR(Get_SpectrumRBW_Ptr()[0], 3166.87774, 1e-6);
}

TEST_F(FftSpectrum, BinCountRules) {
  Set_FFT_Bins(7);
  EXPECT_EQ(Cmd_SpectrumFft(0), 0);
  EXPECT_EQ(Get_FFT_Bins(), 0);
  const StreamFeeder feeder = NarrowbandTone(1000.0, 0.0);
  for (int n : {-5, 500}) {
    Cmd_SpectrumFft(n);
    EXPECT_EQ(Get_FFT_Bins(), 440) << n;
  }
}

// The receiver on the simulated card: the frequency its synthesizer word and
// NCO registers tune (integer mode), f = M + IF - nco x C / 2^32.
double TunedReceiveHz() {
  const double m_hz = (static_cast<double>(testing_support::Reg(REG_RX_SYNTH)) - 3970.0) * 1e6;
  return m_hz + 10e6 - static_cast<double>(testing_support::Reg(REG_RX_NCO)) * 30e6 / 4294967296.0;
}

// Plays the wideband receive path: a tone at tone_hz seen through the
// receiver at whatever frequency it is tuned to.
StreamFeeder TunedTone(double amplitude, double tone_hz) {
  return StreamFeeder(
      [amplitude, tone_hz](long n) {
        // The wideband path's filter passes about +-550 kHz, so the tone
        // does not alias into captures tuned far from it.
        const double offset = tone_hz - TunedReceiveHz();
        const auto block = Tone(std::abs(offset) < 550e3 ? amplitude : 0.0, offset, kWidebandRate, 1024, n);
        CircBufWrite(1024, &RxFftStream(), block.data());
        return 1024;
      },
      1);
}

class SteppedSpectrum : public testing_support::SimCardTest {
 protected:
  void SetUp() override {
    SimCardTest::SetUp();
    ASSERT_EQ(CircBufOpen(&RxFftStream(), kRxFftStreamCapacity, sizeof(IqPair), kCircNoTimeout, kRxFftStreamName),
              kCircOk);
    SpectrumWindowType = static_cast<int>(WindowType::FlatTop);  // level true between bins
  }
  void TearDown() override {
    CircBufFree(&RxFftStream());
    SpectrumWindowType = kDefaultWindowType;
    SimCardTest::TearDown();
  }
};

// Spans above 1 MHz are measured in 1 MHz steps of the receiver: the tone
// lands in the output bin of its frequency counted from the span's lower
// edge (also when that edge is not a whole MHz), at A^2 with the wideband
// level correction; the receiver returns to the receive frequency.
TEST_F(SteppedSpectrum, ToneAppearsAtItsFrequencyAcrossTheSteps) {
  struct Case {
    double centre;
    double span;
    int bins;
    double tone;
    long output_bin;
    std::uint32_t synth_word;  // the receive frequency's: whole MHz, rounded, + 3970
  };
  const double amplitude = 3000.0;
  // 2.205 MHz above the 398.5 MHz edge in 10 kHz bins; 0.21 MHz above the
  // 399 MHz edge in 20 kHz bins.
  for (const Case& c :
       {Case{400e6, 3e6, 300, 400.705e6, 220, 4370}, Case{400.5e6, 3e6, 150, 399.21e6, 10, 4371}}) {
    SCOPED_TRACE(c.tone);
    StoreParameter(PARAM_RX_FREQUENCY, c.centre);
    StoreParameter(PARAM_SPAN, c.span);
    StoreParameter(PARAM_SPECTRUM_DETECTOR, static_cast<double>(Detector::Peak));
    const StreamFeeder feeder = TunedTone(amplitude, c.tone);
    ASSERT_EQ(Cmd_SpectrumFft(c.bins), 0);
    ASSERT_EQ(Get_FFT_Bins(), c.bins);
    const double* out = Get_MagSpectrum_Ptr();
    const auto peak = std::max_element(out, out + c.bins) - out;
    EXPECT_EQ(peak, c.output_bin);
    EXPECT_NEAR(out[peak] / (amplitude * amplitude * kWidebandLevelScale), 1.0, 0.02);
    EXPECT_LT(out[0], out[peak] * 1e-4);
    EXPECT_LT(out[c.bins - 1], out[peak] * 1e-4);
    EXPECT_EQ(testing_support::Reg(REG_RX_SYNTH), c.synth_word);
    EXPECT_EQ(SweepActive.load(), 0);
  }
}

TEST(FftSpectrumStream, AStreamWithoutStorageGivesZerosAndItsStatus) {
  ResetParameters();
  StoreParameter(PARAM_SPAN, 158000);
  std::vector<double> out(50, 3.0);
  double rbw = 0.0;
  EXPECT_EQ(RunFftSpectrum(50, out.data(), &rbw), STREAM_NOT_OPEN);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 0.0; }));
}

}  // namespace
}  // namespace sheave
