// Register sweeps of the FPGA's sweep engine: the hardware spectrum (the
// receiver stepped in 1 MHz steps) and the sweep-engine spectrum (generator
// and receiver stepped together, operation mode 3), published through the
// shared-data library's arrays.
#pragma once

#include <cstdint>

namespace sheave {

inline constexpr int kSweepPointsMax = 600;
// Value of a point that was not measured.
inline constexpr double kUnmeasuredPoint = -1.0;
// Simulated peak of the hardware spectrum (32767^2), at point n / 2.
inline constexpr double kSimulatedHwPeak = 1073676289.0;

// Sweep engine timing constants (engine units), by PARAM_REG87.
struct SweepTiming {
  std::int64_t dwell;   // D
  std::int64_t a;       // A
  std::int64_t e;       // E
};

// Hardware spectrum: `n` points (1..600) 1 MHz apart around the receive
// frequency, only in operation modes 0 and 2. Writes out[0..n) (unmeasured
// points -1.0) and *measured; returns 0 when every register access
// succeeded, else 6200 (also when nothing was measured).
int RunHardwareSpectrum(int n, double* out, int* measured);

// Sweep-engine spectrum: `n` points (0..600) over PARAM_SWEEP_68 around the
// transmit frequency with averaging exponent k, only in operation mode 3.
// One point measures at the centre. Returns 0 or 6200 as above.
int RunSweepSpectrum(int n, int k, double* out, int* measured);

// The frequency of point i of a sweep of n points over `width` around
// `centre`: centre - width / 2 + i x width / (n - 1); the centre for n = 1.
double SweepPointFrequency(double centre, double width, int n, int i);

// Forgets the last register sweeps, so that the next rewrites its table.
void ForgetLastSweeps();

// CMD_SPECTRUM_HW: n of 600 or more measures 600 points, 1..599 measures n,
// 0 or negative nothing (6200); n below 0 or above 600 gives 6201. Publishes
// 0 bins when nothing was measured, else the points.
int Cmd_SpectrumHw(int n);

// CMD_SPECTRUM_SWEEP: n held at 600 or fewer (negative: none); `option` is
// the averaging exponent (one byte). Publishes n bins.
int Cmd_SpectrumSweep(int n, int option);

}  // namespace sheave
