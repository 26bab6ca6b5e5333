// Run states of the service's worker threads and the service's stop flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace sheave {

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

}  // namespace sheave
