// The CF analyzer (distance to fault) of operation mode 4: the generator
// sends a square wave while generator and receiver step together through 512
// frequencies; each received block after settling gives one complex
// reflection value; a measurement sweep, normalised by a calibration sweep,
// windowed and transformed, gives 256 return-loss values over distance in
// the "CF Data Buffer", fetched by CMD_CF_BLOCK.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

#include "platform/shared_data/circ_buf_record.h"
#include "signal_service/fft_analysis.h"

namespace sheave {

inline constexpr int kCfPoints = 512;
inline constexpr int kCfProfileValues = 256;
inline constexpr double kSpeedOfLight = 299792458.0;  // m/s
inline constexpr double kCfProgressPerPoint = 0.1953125;  // percent (100 / 512)
inline constexpr double kCfFirstPointSettleS = 0.2;
inline constexpr double kCfPointSettleS = 0.05;
inline constexpr double kCfRestartAfterS = 50.0;
// Run modes (PARAM_CF_RUN_MODE).
inline constexpr int kCfRunOff = 0;
inline constexpr int kCfRunCalibrate = 3;
// Return-loss floor: a bin of zero power reads as this many dB below unit
// power rather than as an infinite level.
inline constexpr double kCfPowerFloor = 1e-20;

// The 512 frequencies of a sweep: half-width W = v c / (4 D) x 511 x 0.5,
// f_i = (Fc - W) + i x 2W / 511.
struct CfFrequencyPlan {
  bool valid = false;  // false: range not positive, or a point the synthesizers cannot tune
  double half_width = 0.0;
  double first = 0.0;
  double step = 0.0;
  double Frequency(int i) const { return first + i * step; }
};
CfFrequencyPlan PlanCfSweep(double centre_hz, double range_m, double velocity_factor);

// Reduces one received block of the square wave to the point's complex
// reflection value: the difference between the means of its two levels,
// the samples split along the line the levels lie on (through the block
// mean), oriented the same way in every block. The generator's wave is
// bipolar (+A, -A), so both levels have the same magnitude: the split cannot
// rest on magnitude.
std::complex<double> ReduceCfBlock(const double* i, const double* q, int count);

// Turns a measurement sweep into 256 return-loss values (dB) over distance
// 0 .. D x 255/256, taking out the round-trip cable loss. A calibration point
// of zero contributes nothing.
void ComputeCfProfile(const std::complex<double>* measurement, const std::complex<double>* calibration,
                      double range_m, double loss_db_per_m, double* profile);

// One analyzer: its sweep state, per-point records and the "CF Data Buffer"
// it writes. The receive thread drives the service's one instance.
class CfAnalyzer {
 public:
  CfAnalyzer();
  ~CfAnalyzer();
  CfAnalyzer(const CfAnalyzer&) = delete;
  CfAnalyzer& operator=(const CfAnalyzer&) = delete;

  // One received block at service-clock time now_ms.
  void ProcessBlock(const double* i, const double* q, int count, std::int32_t now_ms);
  // Removes one block of 256 profile values; the buffer's status.
  int ReadBlock(double* values);

  int point() const { return point_; }

 private:
  void StartSweep(std::int32_t now_ms);
  void TuneTo(double f_hz, std::int32_t now_ms);
  void WriteProfile();

  bool started_ = false;
  CircBuf buffer_{};
  int last_run_mode_ = kCfRunOff;
  int point_ = 0;
  double settle_s_ = kCfFirstPointSettleS;
  std::int32_t last_tune_ms_ = 0;
  CfFrequencyPlan plan_;
  bool plan_refused_ = false;
  std::array<std::complex<double>, kCfPoints> measurement_{};
  std::array<std::complex<double>, kCfPoints> calibration_{};
};

// The receive thread's hand-over in operation mode 4 (I and Q of each block).
void CfProcessBlock(const double* I, const double* Q, int count);

// CMD_CF_BLOCK: with a reply count of 256, removes one block of 256 values
// from the "CF Data Buffer" into values and returns its status; any other
// count prints the size message and returns 0.
int Cmd_CfBlock(double* values, int count);

}  // namespace sheave
