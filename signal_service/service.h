// The signal service's process frame: its state record, the console's
// settings, and the start-up and shutdown that wire the service. The clock,
// the locks, the run states and the buffers have headers of their own.
#pragma once

#include <atomic>
#include <cstdint>

namespace sheave {

// The service's state record. The scalar fields are read by the worker
// threads while the console and the command ports change them.
struct ServiceState {
  std::atomic<std::uint8_t> Simulation{0};     // set when the card cannot be opened
  std::atomic<std::uint8_t> Playback{0};       // simulation reads the playback file
  std::atomic<std::int32_t> SimAmplitude{2000};  // synthesized tone amplitude
  std::atomic<std::int8_t> SimGain{0};         // dB, -50..50
  std::atomic<std::int16_t> SimNoise{10};      // added noise amplitude, 0..1000
  std::atomic<std::uint8_t> SimLevel{0};       // stands in for FPGA register 79
  std::atomic<std::int32_t> BasebandFrequency{1000};  // Hz, synthesized tone offset
};

inline constexpr std::int8_t kSimGainMin = -50;
inline constexpr std::int8_t kSimGainMax = 50;
inline constexpr std::int16_t kSimNoiseMin = 0;
inline constexpr std::int16_t kSimNoiseMax = 1000;

// The one state record of the process. It lives for the whole process so that
// a late reader never sees freed memory. ResetServiceState gives it, the
// console's settings and the parameter table their defaults at start-up.
ServiceState& State();
void ResetServiceState();

// Dwell time between sweep steps in ms (console + and -), default 5.
extern std::atomic<std::int32_t> SweepDwellMs;

// Spectrum window type (console key w), 0..4, default 3; the FFT spectrum
// rebuilds its window when the type has changed.
extern std::atomic<std::int32_t> SpectrumWindowType;

// Current-meter enable (console key c), mirrored to the shared-data library's
// channel 1.
extern std::atomic<std::int32_t> CurrentMeterEnable;

// Start-up, shutdown and the card start after open. Start-up wires the
// service in its steps: state and parameter table to their defaults, the
// card, the worker threads and last the command ports; shutdown undoes them
// in the reverse order.
int ServiceStartup();
int ServiceShutdown();
int Sheave_Start();

}  // namespace sheave
