// The service's worker threads: receive, transmit and current meter. Each
// runs while its ThdRun state is not negative, idles at 0 and processes when
// positive; the work of a pass comes from the receive and transmit chains and
// the current meter.
#pragma once

#include <cstdint>

namespace sheave {

// The receive thread's pause before its first block.
inline constexpr std::uint32_t kRxFirstBlockDelayMs = 10000;

// Starts the receive, transmit and current-meter threads, in that order,
// printing each thread's id; sets the playback file to "RX_IQ.bin".
void LaunchThreads();

// Stops the receive, transmit and current-meter threads in that order, each
// by a negative run state and a wait for its end; then frees the filter sets
// and closes an open playback file. Safe to call when none runs.
void StopThreads();

// Stores `value` into ThdRun[index] unless a stop (a negative state) has been
// requested there, which is never overwritten. True when stored.
bool SetRunUnlessStopping(int index, std::int8_t value);

// Sleeps up to `ms`, in short slices, returning early (false) as soon as
// ThdRun[index] turns negative or the stop flag is set; true when the whole
// time passed.
bool WaitWhileRunning(int index, std::uint32_t ms);

}  // namespace sheave
