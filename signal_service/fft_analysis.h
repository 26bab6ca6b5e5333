// FFT spectrum of the received I/Q samples: the analysis windows with their
// noise bandwidths, the transform, the detectors that combine FFT
// bins into output bins, and the FFT spectrum handed to the front end
// through the shared-data library's arrays and bin count.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>

#include "signal_service/library_binding.h"

namespace sheave {

inline constexpr int kSpectrumFftSize = 1024;
inline constexpr int kFftSizeMax = 1024;

// Window types (console key w), default 3.
enum class WindowType : int { Rectangular = 0, Hamming = 1, ThreeTerm = 2, FourTerm = 3, FlatTop = 4 };
inline constexpr int kWindowTypeCount = 5;
inline constexpr int kDefaultWindowType = 3;

// Equivalent noise bandwidth of each window in FFT bins: N sum(w^2) / sum(w)^2.
inline constexpr std::array<double, kWindowTypeCount> kWindowNoiseBandwidth = {
    1.0, 1.3637844, 1.7085381, 2.0043530, 3.7739463};

// Detectors (PARAM_SPECTRUM_DETECTOR): how the FFT bins of one output bin
// are combined.
enum class Detector : int { Average = 0, Peak = 1, LastBin = 2, Mean = 3, Minimum = 4 };
inline constexpr int kDetectorCount = 5;

// An in-place FFT of N points (N a power of two, at most 1024); the
// transform is the platform's radix-4 FFT.
struct FftPlan {
  int size = 0;
  int log2_size = 0;
};

// Fills the plan for `size` points (a power of two, 2..1024).
void BuildFftPlan(FftPlan& plan, int size);
// Forward transform of data[0..plan.size) in place.
void FftInPlace(const FftPlan& plan, std::complex<double>* data);

// An analysis window of N points, scaled to a sum of N, with its noise
// bandwidth B and the transform plan of the same size.
struct SpectrumWindow {
  int type = kDefaultWindowType;
  int size = 0;
  double noise_bandwidth = 1.0;
  std::array<double, kFftSizeMax> w{};
  FftPlan fft;
};

// Builds the window of `type` (0..4; another value builds the default type)
// over `size` points and its FFT plan.
void BuildWindow(SpectrumWindow& window, int type, int size);

// Windows `data` (window.size points), transforms it in place and writes the
// power |X/N|^2 of each bin with the halves swapped, so that power[0] is the
// lowest frequency and power[N/2] the centre.
void WindowedPowerSpectrum(const SpectrumWindow& window, std::complex<double>* data, double* power);

// Combines `bins` by the detector (0..4; another value is taken as the
// average); `noise_bandwidth` is B of the window, used by the average.
double DetectBins(int detector, std::span<const double> bins, double noise_bandwidth);

// A copy of the service's 1024-point spectrum window, built on first use and
// rebuilt whenever the window type (console key w) has changed.
SpectrumWindow ServiceSpectrumWindow();

// How one FFT spectrum is captured for a span.
enum class SpectrumMode : int { Narrowband = 0, Wideband = 1, Stepped = 2 };
struct FftSpectrumPlan {
  SpectrumMode mode = SpectrumMode::Narrowband;
  double rate = 0.0;       // sample rate of the capture, pairs per second
  int decimation = 1;      // t: the capture holds t x 1024 received pairs
  double bin_width = 0.0;  // v = rate / 1024, Hz
  int edge_bins = 0;       // h: bins dropped on each side of a capture
  int usable_bins = 0;     // 1024 - 2h
};

inline constexpr double kNarrowbandRate = 208000.0;
inline constexpr double kWidebandRate = 1200000.0;
inline constexpr double kWidebandSpanFrom = 158000.5;  // spans above: wideband path
inline constexpr double kSteppedSpanFrom = 1000000.0;  // spans above: 1 MHz steps
inline constexpr double kSpectrumStepHz = 1000000.0;
// Level correction of wideband and stepped captures.
inline constexpr double kWidebandLevelScale = 29.10784831254296;
// The longest wait for a capture's samples, polled every 1 ms.
inline constexpr int kCaptureWaitMs = 1245;
// Extra settling in stepped mode while PARAM_REG87 is below 4.
inline constexpr int kIntegerModeSettleMs = 40;

FftSpectrumPlan PlanFftSpectrum(double span_hz);

// Reduces a capture of t x 1024 received pairs to 1024 samples (t a power of
// two, halving stages for t above 1), and writes its power spectrum through
// the window: the narrowband analysis of one capture.
void AnalyseCapture(const SpectrumWindow& window, const IqPair* pairs, int decimation, double* power);

// Output bins and resolution bandwidth of one FFT spectrum.
inline constexpr int kFftSpectrumBinsMax = 440;

// Runs the FFT spectrum of n output bins (1..600) at the receive frequency
// and span of the parameter table into out[0..n); rbw[0] receives the
// resolution bandwidth. Returns 0, or the stream status (6200..6203) of the
// last capture.
int RunFftSpectrum(int n, double* out, double* rbw);

// CMD_SPECTRUM_FFT: n above 439 or negative becomes 440; 0 publishes no bins
// and returns 0; otherwise runs the FFT spectrum into the shared-data
// library's arrays and publishes n bins.
int Cmd_SpectrumFft(int n);

}  // namespace sheave
