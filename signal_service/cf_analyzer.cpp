#include "signal_service/cf_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/random.h"
#include "signal_service/circ_buf.h"
#include "signal_service/params.h"
#include "signal_service/rx_chain.h"
#include "signal_service/service.h"
#include "signal_service/service_clock.h"
#include "signal_service/tuning.h"

namespace sheave {

namespace {

// Simulated reflection: a cosine of 15 cycles over the sweep (2 pi x 15 / 512).
constexpr double kSimReflectionStep = 0.18407769454627693;
constexpr double kRandScale = 0.00003051850947599719;

bool Simulating() { return State().Simulation != 0; }

// The points must lie within what both synthesizers tune: the range of the
// receive and transmit frequency rows.
bool Tunable(double f_hz) {
  const ParamTable& table = Params();
  const double lo = std::max(table[PARAM_RX_FREQUENCY].Min, table[PARAM_TX_FREQUENCY].Min);
  const double hi = std::min(table[PARAM_RX_FREQUENCY].Max, table[PARAM_TX_FREQUENCY].Max);
  return f_hz >= lo && f_hz <= hi;
}

int RunMode() { return ParamInt(PARAM_CF_RUN_MODE); }

SpectrumWindow MakeProfileWindow() {
  SpectrumWindow w;
  BuildWindow(w, static_cast<int>(WindowType::Hamming), kCfPoints);
  return w;
}

}  // namespace

CfFrequencyPlan PlanCfSweep(double centre_hz, double range_m, double velocity_factor) {
  CfFrequencyPlan plan;
  if (!(range_m > 0.0) || !std::isfinite(centre_hz) || !std::isfinite(velocity_factor)) return plan;
  plan.half_width = velocity_factor * kSpeedOfLight / (4.0 * range_m) * (kCfPoints - 1) * 0.5;
  plan.first = centre_hz - plan.half_width;
  plan.step = 2.0 * plan.half_width / (kCfPoints - 1);
  plan.valid = std::isfinite(plan.half_width) && Tunable(plan.Frequency(0)) && Tunable(plan.Frequency(kCfPoints - 1));
  return plan;
}

std::complex<double> ReduceCfBlock(const double* i, const double* q, int count) {
  if (count <= 0) return {};
  std::complex<double> mean;
  for (int k = 0; k < count; ++k) mean += std::complex<double>(i[k], q[k]);
  mean /= static_cast<double>(count);
  // The square wave's two levels lie on a line through the block mean; its
  // direction is the square root of the deviations' mean square value.
  std::complex<double> spread;
  for (int k = 0; k < count; ++k) {
    const std::complex<double> d = std::complex<double>(i[k], q[k]) - mean;
    spread += d * d;
  }
  std::complex<double> axis = std::sqrt(spread / static_cast<double>(count));
  // One orientation for every block, whatever the wave's phase within it.
  if (axis.real() < 0.0 || (axis.real() == 0.0 && axis.imag() < 0.0)) axis = -axis;
  std::complex<double> high_sum;
  std::complex<double> low_sum;
  int high = 0;
  for (int k = 0; k < count; ++k) {
    const std::complex<double> s(i[k], q[k]);
    if (std::real((s - mean) * std::conj(axis)) > 0.0) {
      high_sum += s;
      ++high;
    } else {
      low_sum += s;
    }
  }
  const int low = count - high;
  const std::complex<double> high_mean = high > 0 ? high_sum / static_cast<double>(high) : std::complex<double>{};
  const std::complex<double> low_mean = low > 0 ? low_sum / static_cast<double>(low) : std::complex<double>{};
  return high_mean - low_mean;
}

void ComputeCfProfile(const std::complex<double>* measurement, const std::complex<double>* calibration,
                      double range_m, double loss_db_per_m, double* profile) {
  static const SpectrumWindow window = MakeProfileWindow();
  double window_sum = 0.0;
  for (int k = 0; k < kCfPoints; ++k) window_sum += window.w[static_cast<std::size_t>(k)];
  const double gain_db = 20.0 * std::log10(kCfPoints / window_sum);

  std::array<std::complex<double>, kCfPoints> x{};
  for (int k = 0; k < kCfPoints; ++k) {
    const std::complex<double> c = calibration[k];
    x[static_cast<std::size_t>(k)] = c == std::complex<double>{} ? std::complex<double>{}
                                                                 : (measurement[k] - c) / (0.5 * c);
    x[static_cast<std::size_t>(k)] *= window.w[static_cast<std::size_t>(k)];
  }
  FftInPlace(window.fft, x.data());
  for (int k = 0; k < kCfProfileValues; ++k) {
    const double p = std::max(std::norm(x[static_cast<std::size_t>(k)] / static_cast<double>(kCfPoints)), kCfPowerFloor);
    if (k == 0) {
      profile[k] = -(10.0 * std::log10(p) + gain_db);
    } else {
      const double distance_m = k * range_m / kCfProfileValues;
      profile[k] = -(10.0 * std::log10(4.0 * p) + distance_m * loss_db_per_m * 2.0 + gain_db);
    }
  }
}

CfAnalyzer::CfAnalyzer() {
  // Until a calibration sweep has run, each point is referred to unit level.
  calibration_.fill({1.0, 0.0});
}

CfAnalyzer::~CfAnalyzer() {
  if (CircBufStorage(&buffer_) != nullptr) CircBufFree(&buffer_);
}

void CfAnalyzer::TuneTo(double f_hz, std::int32_t now_ms) {
  SetTxFrequency(f_hz);
  SetFrequency(f_hz);
  last_tune_ms_ = now_ms;
}

void CfAnalyzer::StartSweep(std::int32_t now_ms) {
  point_ = 0;
  settle_s_ = kCfFirstPointSettleS;
  StoreParameter(PARAM_CF_PROGRESS, 0.0);
  if (!plan_.valid) return;
  TuneTo(plan_.Frequency(0), now_ms);
  plat::SleepMs(1);
}

void CfAnalyzer::ProcessBlock(const double* i, const double* q, int count, std::int32_t now_ms) {
  const CfFrequencyPlan plan = PlanCfSweep(ParamValue(PARAM_CF_FREQUENCY), ParamValue(PARAM_CF_RANGE),
                                           ParamValue(PARAM_CF_VELOCITY_FACTOR));
  const bool was_valid = plan_.valid;
  plan_ = plan;
  if (!plan_.valid) {
    if (!plan_refused_) {
      std::printf("CF Analyzer: frequency plan %.0f .. %.0f Hz cannot be tuned\n", plan_.Frequency(0),
                  plan_.Frequency(kCfPoints - 1));
      plan_refused_ = true;
    }
    return;
  }
  plan_refused_ = false;

  const int run_mode = RunMode();
  if (!started_) {
    CircBufOpen(&buffer_, kCfBufferCapacity, sizeof(double), kCfBufferTimeoutMs, kCfBufferName);
    started_ = true;
    last_run_mode_ = run_mode;
    StartSweep(now_ms);
  } else if (!was_valid) {
    StartSweep(now_ms);
  }
  if (run_mode != last_run_mode_) {
    last_run_mode_ = run_mode;
    if (run_mode < 1 || run_mode > 3) StartSweep(now_ms);
  }
  if (run_mode == kCfRunOff) return;

  const double t = ClockDiffMs(now_ms, last_tune_ms_) / 1000.0;
  if (t < settle_s_) return;
  if (t >= kCfRestartAfterS) {
    StartSweep(now_ms);
    return;
  }

  const std::complex<double> value = ReduceCfBlock(i, q, count);
  (run_mode == kCfRunCalibrate ? calibration_ : measurement_)[static_cast<std::size_t>(point_)] = value;

  ++point_;
  if (point_ >= kCfPoints) {
    settle_s_ = kCfFirstPointSettleS;
    if (run_mode != kCfRunCalibrate) WriteProfile();
    point_ = 0;
  } else {
    settle_s_ = kCfPointSettleS;
  }
  StoreParameter(PARAM_CF_PROGRESS, point_ * kCfProgressPerPoint);
  TuneTo(plan_.Frequency(point_), now_ms);
}

void CfAnalyzer::WriteProfile() {
  std::array<double, kCfProfileValues> profile{};
  if (Simulating()) {
    std::array<std::complex<double>, kCfPoints> m{};
    std::array<std::complex<double>, kCfPoints> c{};
    for (int k = 0; k < kCfPoints; ++k) {
      m[static_cast<std::size_t>(k)] = plat::Rand15() * kRandScale + 0.5 * std::cos(k * kSimReflectionStep) + 0.5;
      c[static_cast<std::size_t>(k)] = 1.0;
    }
    ComputeCfProfile(m.data(), c.data(), ParamValue(PARAM_CF_RANGE), ParamValue(PARAM_CF_LOSS), profile.data());
  } else {
    ComputeCfProfile(measurement_.data(), calibration_.data(), ParamValue(PARAM_CF_RANGE),
                     ParamValue(PARAM_CF_LOSS), profile.data());
  }
  CircBufWrite(kCfProfileValues, &buffer_, profile.data());
}

int CfAnalyzer::ReadBlock(double* values) { return CircBufReadCfBlock(&buffer_, values); }

namespace {
CfAnalyzer& ServiceAnalyzer() {
  static CfAnalyzer analyzer;
  return analyzer;
}
}  // namespace

void CfProcessBlock(const double* I, const double* Q, int count) {
  ServiceAnalyzer().ProcessBlock(I, Q, count, ServiceClockMs());
}

int Cmd_CfBlock(double* values, int count) {
  if (count != static_cast<int>(kCfBlockElements)) {
    std::printf("CF Analyzer: Wrong datasize, expected %i, got %i\n", static_cast<int>(kCfBlockElements), count);
    return 0;
  }
  return ServiceAnalyzer().ReadBlock(values);
}

}  // namespace sheave
