#include "signal_service/fft_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <vector>

#include "platform/clock.h"
#include "platform/fft.h"
#include "platform/shared_data/sheave_data.h"
#include "signal_service/card_access.h"
#include "signal_service/cf_analyzer.h"
#include "signal_service/circ_buf.h"
#include "signal_service/cmd_table.h"
#include "signal_service/dsp_filters.h"
#include "signal_service/params.h"
#include "signal_service/run_states.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/service_clock.h"
#include "signal_service/service_locks.h"
#include "signal_service/sweep.h"
#include "signal_service/tuning.h"

namespace sheave {

namespace {

// Received pairs taken per step of a capture's reduction to the FFT's size.
constexpr int kCaptureChunk = 1024;

// Cosine-sum windows: w(n) = a0 - a1 cos(2 pi n / M) + a2 cos(4 pi n / M) - ...
// with M = N or N - 1 as each window is defined.
struct CosineSumWindow {
  bool symmetric;  // M = N - 1 (else N)
  std::array<double, 5> a;
};
inline constexpr std::array<CosineSumWindow, kWindowTypeCount> kWindows = {{
    {false, {1.0, 0.0, 0.0, 0.0, 0.0}},                                            // rectangular
    {true, {0.54, 0.46, 0.0, 0.0, 0.0}},                                           // Hamming
    {false, {0.42323, 0.49755, 0.07922, 0.0, 0.0}},                                // three-term
    {false, {0.35875, 0.48829, 0.14128, 0.01168, 0.0}},                            // four-term
    {true, {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}},      // flat top
}};

// Running combination of the FFT bins of one output bin.
struct DetectorAccumulator {
  double sum = 0.0;
  double peak = -std::numeric_limits<double>::infinity();
  double minimum = std::numeric_limits<double>::infinity();
  double last = 0.0;
  int count = 0;

  void Add(double p) {
    sum += p;
    peak = std::max(peak, p);
    minimum = std::min(minimum, p);
    last = p;
    ++count;
  }

  double Result(int detector, double noise_bandwidth) const {
    if (count == 0) return 0.0;
    switch (static_cast<Detector>(detector)) {
      case Detector::Peak: return peak;
      case Detector::LastBin: return last;
      case Detector::Mean: return sum / count;
      case Detector::Minimum: return minimum;
      case Detector::Average: break;
    }
    return sum / noise_bandwidth;
  }
};

int ValidDetector(double value) {
  if (!(value >= 0.0 && value < kDetectorCount)) return static_cast<int>(Detector::Average);
  return ToInt32(value);
}

std::mutex g_window_lock;
SpectrumWindow g_window;
bool g_window_built = false;

int Log2Of(int size) {
  int bits = 0;
  while ((1 << bits) < size) ++bits;
  return bits;
}

// Marks everything the "Rx FFT IQ Stream" holds as read, so that the next
// capture waits for samples taken after this point.
void EmptyStream(CircBuf& stream) {
  if (CircBufStorage(&stream) == nullptr) return;
  if (CircBufLock(&stream) != kCircOk) return;
  stream.ReadIndex = stream.WriteIndex;
  stream.Consumed = stream.Written;
  CircBufUnlock(&stream);
}

// Waits (1 ms polls, at most kCaptureWaitMs) until `need` unread pairs are
// held, then reads the newest `need` pairs. A failed read zeroes them.
// Returns the stream status (0 or 6200..6203).
int ReadNewestPairs(CircBuf& stream, IqPair* pairs, std::uint32_t need) {
  for (int waited = 0; waited < kCaptureWaitMs && !StopRequested(); ++waited) {
    std::uint32_t written = 0;
    if (CircBufCount(&stream, &written) != kCircOk) break;
    std::uint32_t consumed = 0;
    if (CircBufRead(&consumed, &stream, nullptr, 0) != kCircOk) break;
    if (written >= consumed && written - consumed >= need) break;
    plat::SleepMs(1);
  }
  std::uint32_t written = 0;
  int result = CircBufCount(&stream, &written);
  if (result == kCircOk) {
    std::uint32_t offset = written >= need ? written - need : 0;
    result = CircBufRead(&offset, &stream, pairs, need);
  }
  if (result != kCircOk) std::fill(pairs, pairs + need, IqPair{0, 0});
  return StreamStatusOf(result);
}

// Waits until the receive thread has carried out a requested key pulse.
void WaitForKeyPulse() {
  for (int waited = 0; waited < kCaptureWaitMs && KeyingState.load() == kKeyingPulse && !StopRequested(); ++waited) {
    plat::SleepMs(1);
  }
}

void TuneReceiver(double f_hz) { WriteSynthesizer(REG_RX_NCO, REG_RX_SYNTH, kReceive, f_hz); }

// One FFT spectrum in progress.
class FftSpectrumRun {
 public:
  FftSpectrumRun(const FftSpectrumPlan& plan, double span_hz, double rx_hz)
      : plan_(plan), span_(span_hz), window_(ServiceSpectrumWindow()),
        pairs_(static_cast<std::size_t>(plan.decimation) * kSpectrumFftSize),
        power_(kSpectrumFftSize) {
    if (plan_.mode == SpectrumMode::Stepped) {
      // The captures step from the whole MHz at or below the span's lower
      // edge; the first is tuned so that its first usable bin lies there. The
      // output begins at the lower edge itself, lower_offset_ above it.
      const double lower = rx_hz - span_hz * 0.5;
      const double start = std::floor(lower / kSpectrumStepHz) * kSpectrumStepHz;
      lower_offset_ = lower - start;
      next_tune_hz_ = start + (kSpectrumFftSize / 2 - plan_.edge_bins) * plan_.bin_width;
    }
  }

  int Run(int n, double* out, double* rbw) {
    const int detector = ValidDetector(ParamValue(PARAM_SPECTRUM_DETECTOR));
    const double b = window_.noise_bandwidth;
    const double output_width = span_ / n;
    const double scale = plan_.mode == SpectrumMode::Narrowband ? 1.0 : kWidebandLevelScale;
    int j = 0;
    for (; j < n; ++j) {
      DetectorAccumulator acc;
      const bool filled = plan_.mode == SpectrumMode::Stepped ? SteppedOutputBin(j, output_width, acc)
                                                               : SingleCaptureOutputBin(j, n, acc);
      if (!filled) break;
      out[j] = acc.Result(detector, b) * scale;
    }
    std::fill(out + j, out + n, 0.0);
    rbw[0] = detector == static_cast<int>(Detector::Average) ? output_width * b : plan_.bin_width * b;
    return status_;
  }

 private:
  // Makes `capture` the one in power_, capturing the next when it is not;
  // false when the spectrum is interrupted.
  bool Reach(long long capture) {
    if (capture == current_capture_) return true;
    if (Interrupted()) return false;
    Capture();
    current_capture_ = capture;
    return true;
  }

  // Narrowband and wideband: the usable bins of the one capture spread
  // evenly over the n output bins.
  bool SingleCaptureOutputBin(int j, int n, DetectorAccumulator& acc) {
    const double bins_per_output = static_cast<double>(plan_.usable_bins) / n;
    const auto lo = static_cast<int>(std::floor(j * bins_per_output + 0.5));
    const int hi = std::max(lo + 1, static_cast<int>(std::floor((j + 1) * bins_per_output + 0.5)));
    if (!Reach(0)) return false;
    for (int g = lo; g < hi && g < plan_.usable_bins; ++g) acc.Add(power_[static_cast<std::size_t>(plan_.edge_bins + g)]);
    return true;
  }

  // Stepped: output bin j covers [j w, (j + 1) w) above the span's lower
  // edge. Each frequency in it, one bin width apart, is read from the
  // capture whose 1 MHz step holds it, at the nearest FFT bin; so the output
  // follows the steps' frequencies and no capture's overlap is counted twice.
  bool SteppedOutputBin(int j, double output_width, DetectorAccumulator& acc) {
    const double lo = lower_offset_ + j * output_width;
    const double hi = lo + output_width;
    const double v = plan_.bin_width;
    for (double x = lo; acc.count == 0 || x < hi; x += v) {
      const auto capture = static_cast<long long>(std::floor(x / kSpectrumStepHz));
      const double within = x - static_cast<double>(capture) * kSpectrumStepHz;
      const int bin = std::min(static_cast<int>(std::lround(within / v)), plan_.usable_bins - 1);
      if (!Reach(capture)) return false;
      acc.Add(power_[static_cast<std::size_t>(plan_.edge_bins + bin)]);
    }
    return true;
  }

  bool Interrupted() const { return StopRequested() || ParamValue(PARAM_SPAN) != span_; }

  void Capture() {
    CircBuf& stream = RxFftStream();
    if (plan_.mode == SpectrumMode::Stepped) {
      SweepActive = 1;
      TuneReceiver(next_tune_hz_);
      int dwell = std::max(0, SweepDwellMs.load());
      if (!FractionalSynthesizer()) dwell += kIntegerModeSettleMs;
      plat::SleepMs(static_cast<std::uint32_t>(dwell));
      next_tune_hz_ += kSpectrumStepHz;
    }
    if (plan_.mode != SpectrumMode::Narrowband) {
      KeyingState = kKeyingPulse;
      if (plan_.mode == SpectrumMode::Wideband) WaitForKeyPulse();
    }
    EmptyStream(stream);
    SweepActive = 0;
    const auto need = static_cast<std::uint32_t>(pairs_.size());
    status_ = ReadNewestPairs(stream, pairs_.data(), need);
    AnalyseCapture(window_, pairs_.data(), plan_.decimation, power_.data());
  }

  FftSpectrumPlan plan_;
  double span_;
  SpectrumWindow window_;
  std::vector<IqPair> pairs_;
  std::vector<double> power_;
  long long current_capture_ = -1;
  double next_tune_hz_ = 0.0;
  double lower_offset_ = 0.0;  // Hz from the first capture's first usable bin to the span's lower edge
  int status_ = 0;
};

}  // namespace

void BuildFftPlan(FftPlan& plan, int size) {
  size = std::clamp(size, 2, kFftSizeMax);
  plan.log2_size = Log2Of(size);
  plan.size = 1 << plan.log2_size;
}

void FftInPlace(const FftPlan& plan, std::complex<double>* data) {
  // std::complex<double> arrays are pairs of doubles, real part first.
  plat::FftInterleavedInPlace(reinterpret_cast<double*>(data), static_cast<std::uint32_t>(plan.size));
}

void BuildWindow(SpectrumWindow& window, int type, int size) {
  if (type < 0 || type >= kWindowTypeCount) type = kDefaultWindowType;
  BuildFftPlan(window.fft, size);
  const int n = window.fft.size;
  const CosineSumWindow& def = kWindows[static_cast<std::size_t>(type)];
  const double m = def.symmetric ? n - 1 : n;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    double v = 0.0;
    for (std::size_t k = 0; k < def.a.size(); ++k) {
      const double sign = k % 2 == 0 ? 1.0 : -1.0;
      v += sign * def.a[k] * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) * i / m);
    }
    window.w[static_cast<std::size_t>(i)] = v;
    sum += v;
  }
  for (int i = 0; i < n; ++i) window.w[static_cast<std::size_t>(i)] *= n / sum;
  window.type = type;
  window.size = n;
  window.noise_bandwidth = kWindowNoiseBandwidth[static_cast<std::size_t>(type)];
}

void WindowedPowerSpectrum(const SpectrumWindow& window, std::complex<double>* data, double* power) {
  const int n = window.size;
  for (int i = 0; i < n; ++i) data[i] *= window.w[static_cast<std::size_t>(i)];
  FftInPlace(window.fft, data);
  const double inv_n = 1.0 / n;
  for (int k = 0; k < n; ++k) {
    // Bin k moves to k + N/2 (mod N): negative frequencies first.
    power[(k + n / 2) % n] = std::norm(data[k] * inv_n);
  }
}

double DetectBins(int detector, std::span<const double> bins, double noise_bandwidth) {
  DetectorAccumulator acc;
  for (double p : bins) acc.Add(p);
  return acc.Result(ValidDetector(detector), noise_bandwidth);
}

// Built on first use, and again whenever the console's window type (key w)
// differs from the one built.
SpectrumWindow ServiceSpectrumWindow() {
  std::lock_guard lock(g_window_lock);
  if (!g_window_built || g_window.type != SpectrumWindowType.load()) {
    BuildWindow(g_window, SpectrumWindowType.load(), kSpectrumFftSize);
    g_window_built = true;
  }
  return g_window;
}

FftSpectrumPlan PlanFftSpectrum(double span_hz) {
  FftSpectrumPlan plan;
  if (span_hz > kSteppedSpanFrom || span_hz > kWidebandSpanFrom) {
    plan.mode = span_hz > kSteppedSpanFrom ? SpectrumMode::Stepped : SpectrumMode::Wideband;
    plan.rate = kWidebandRate;
    plan.bin_width = plan.rate / kSpectrumFftSize;
    plan.edge_bins = plan.mode == SpectrumMode::Stepped
                         ? static_cast<int>(std::floor(100000.0 / plan.bin_width))
                         : static_cast<int>(std::floor((plan.rate - span_hz) / plan.bin_width * 0.5)) - 1;
  } else {
    // The largest power of two not above 0.86 x 208000 / S; the stream holds
    // at most 16 x 1024 pairs.
    const double limit = 0.86 * kNarrowbandRate / span_hz;
    int t = 1;
    while (t < 16 && 2.0 * t <= limit) t *= 2;
    plan.decimation = t;
    plan.rate = kNarrowbandRate / t;
    plan.bin_width = plan.rate / kSpectrumFftSize;
    plan.edge_bins = static_cast<int>(std::ceil((plan.rate - span_hz) / plan.bin_width * 0.5));
  }
  plan.edge_bins = std::clamp(plan.edge_bins, 0, kSpectrumFftSize / 2 - 1);
  plan.usable_bins = kSpectrumFftSize - 2 * plan.edge_bins;
  return plan;
}

void AnalyseCapture(const SpectrumWindow& window, const IqPair* pairs, int decimation, double* power) {
  const int n = window.size;
  const int total = n * decimation;
  int stages = 0;
  for (int t = decimation; t > 1; t /= 2) ++stages;
  // The capture streams through the halving stages a chunk at a time, each
  // stage keeping its state between chunks, so the work and the memory stay
  // proportional to the pairs (no buffer of the whole capture to allocate and
  // give back per call).
  std::vector<HalfBandStage> stage_i(static_cast<std::size_t>(stages));
  std::vector<HalfBandStage> stage_q(static_cast<std::size_t>(stages));
  std::vector<std::complex<double>> data(static_cast<std::size_t>(n));
  std::array<double, kCaptureChunk> i_part;
  std::array<double, kCaptureChunk> q_part;
  int count = 0;
  for (int done = 0; done < total && count < n; done += kCaptureChunk) {
    int m = std::min(kCaptureChunk, total - done);
    for (int k = 0; k < m; ++k) {
      i_part[static_cast<std::size_t>(k)] = pairs[done + k].I;
      q_part[static_cast<std::size_t>(k)] = pairs[done + k].Q;
    }
    for (int s = 0; s < stages; ++s) {
      const int got = HalfBandDecimate(stage_i[static_cast<std::size_t>(s)], i_part.data(), i_part.data(), m);
      HalfBandDecimate(stage_q[static_cast<std::size_t>(s)], q_part.data(), q_part.data(), m);
      m = got;
    }
    for (int k = 0; k < m && count < n; ++k, ++count) {
      data[static_cast<std::size_t>(count)] = {i_part[static_cast<std::size_t>(k)], q_part[static_cast<std::size_t>(k)]};
    }
  }
  // Samples the stages did not deliver stay zero.
  WindowedPowerSpectrum(window, data.data(), power);
}

int RunFftSpectrum(int n, double* out, double* rbw) {
  const double span = ParamValue(PARAM_SPAN);
  const double rx_hz = ParamValue(PARAM_RX_FREQUENCY);
  const FftSpectrumPlan plan = PlanFftSpectrum(span);
  DeferPoll(std::numeric_limits<std::int32_t>::max());
  FftSpectrumRun run(plan, span, rx_hz);
  int status = 0;
  if (plan.mode == SpectrumMode::Stepped) {
    std::recursive_mutex* mutex = SetFrequencyMutex();
    std::unique_lock<std::recursive_mutex> hold;
    if (mutex != nullptr) hold = std::unique_lock(*mutex);
    status = run.Run(n, out, rbw);
    SweepActive = 0;
    TuneReceiver(ParamValue(PARAM_RX_FREQUENCY));
  } else {
    status = run.Run(n, out, rbw);
  }
  DeferPoll(25);
  return status;
}

int Cmd_SpectrumFft(int n) {
  if (n < 0 || n > kFftSpectrumBinsMax - 1) n = kFftSpectrumBinsMax;
  if (n == 0) {
    Set_FFT_Bins(0);
    return 0;
  }
  const int status = RunFftSpectrum(n, Get_MagSpectrum_Ptr(), Get_SpectrumRBW_Ptr());
  Set_FFT_Bins(n);
  return status;
}

}  // namespace sheave
