// The signal service's process frame: its state record, the thread run
// states, the stop flag, the service clock and the service-wide locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace sheave {

// Service-wide locks (recursive, as a critical section is). When more than one
// is held they are always taken in this order: MainLock, then DmaLock, then
// RegLock.
//   MainLock: register sequences, parameter set and get, synthesizer writes,
//             the transmit DMA of each block, the register-81 poll.
//   DmaLock:  the kit's DMA commands and each access of the DMA handshake,
//             parameter set (inside MainLock), the firmware download.
//   RegLock:  each single card register access.
extern std::recursive_mutex MainLock;
extern std::recursive_mutex DmaLock;
extern std::recursive_mutex RegLock;

// Run states of the service's worker threads, indexes into ThdRun.
enum ThreadIndex : int { TI_RX = 0, TI_TX = 1, TI_CM = 2 };
inline constexpr int kThreadCount = 3;

// Negative: the thread finishes (the service writes 255, read as -1 in 8 bits).
// 0: the thread idles. Positive: the thread processes.
inline constexpr std::int8_t kRunStop = static_cast<std::int8_t>(255);
inline constexpr std::int8_t kRunIdle = 0;
inline constexpr std::int8_t kRunProcess = 1;

// Written by the console, the command ports and the operation modes, polled by
// the worker threads.
extern std::array<std::atomic<std::int8_t>, kThreadCount> ThdRun;

// Set by Esc and by the end of any command-port thread; every waiting loop of
// the service ends when it is set.
void RequestStop();
bool StopRequested();
// Clears the flag for a new run of the frame (tests run it more than once).
void ClearStop();

// Service clock: milliseconds of the performance counter, truncated to 32
// bits. Compare two readings with ClockDiffMs.
std::int32_t ServiceClockMs();
// Signed 32-bit difference later - earlier, correct across the 32-bit wrap.
constexpr std::int32_t ClockDiffMs(std::int32_t later, std::int32_t earlier) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                   static_cast<std::uint32_t>(earlier));
}
// now + delay_ms in the clock's wrapping arithmetic.
constexpr std::int32_t ClockAddMs(std::int32_t now, std::int32_t delay_ms) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                   static_cast<std::uint32_t>(delay_ms));
}

// Earliest service-clock time of the next register-81 poll. A synthesizer
// write sets it to now + 25; the FFT and sweep spectra set now + 2147483647
// while they run.
extern std::atomic<std::int32_t> NextPollTime;
// NextPollTime = now + delay_ms.
void DeferPoll(std::int32_t delay_ms);

// Longest playback file name, in characters.
inline constexpr std::size_t kPlaybackNameMax = 260;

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

// Name of the simulation playback file (at most kPlaybackNameMax characters),
// guarded because the console changes it while the receive thread reads.
std::string PlaybackFile();
void SetPlaybackFile(const std::string& name);

// The open playback file, owned by the receive chain. Closing it makes the
// next read open the file named by PlaybackFile.
void ClosePlaybackFile();
// Runs `fn(file, name)` under the playback lock; `file` is the open stream or
// null, `name` the playback file's name. `fn` may open or close the stream
// through the reference.
template <typename Fn>
void WithPlaybackStream(Fn&& fn);

// The SetFrequency mutex: held by the spectrum sweeps and the synthesizer
// re-application, tried without waiting by a receive re-tune. Null when it
// was not created (start-up step) or has been closed at shutdown.
std::recursive_mutex* SetFrequencyMutex();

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

// The card's DMA host buffers, as MallocDMA gave them (null until then).
extern std::atomic<int*> RxDmaBuffer;
extern std::atomic<int*> TxDmaBuffer;

namespace internal {
std::mutex& PlaybackMutex();
std::FILE*& PlaybackStream();
const std::string& PlaybackName();
}  // namespace internal

template <typename Fn>
void WithPlaybackStream(Fn&& fn) {
  std::lock_guard lock(internal::PlaybackMutex());
  fn(internal::PlaybackStream(), internal::PlaybackName());
}

}  // namespace sheave
