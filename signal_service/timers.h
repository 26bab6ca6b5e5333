// The program's exported timers: ten stopwatch slots on the performance
// counter and a wall-clock millisecond difference.
#pragma once

#include "platform/export.h"

namespace sheave {
inline constexpr int kTimerSlots = 10;
}  // namespace sheave

// Stores the counter in the slot's start and clears its value; queries the
// counter frequency. Non-zero when that query succeeded. An index outside
// 0..9 is ignored by every timer function (StartTimer then answers 0).
Q4700_EXPORT int StartTimer(int index) noexcept;
// Value = (counter now - start) x 1000 / frequency in ms, or 0 when no
// frequency was ever queried.
Q4700_EXPORT void StopTimer(int index) noexcept;
// Copies the slot's value into *value.
Q4700_EXPORT void GetTimerValue(int index, double* value) noexcept;
Q4700_EXPORT void SetTimerValue(int index, double value) noexcept;
// The wall clock in ms minus the wall clock at the previous call (the first
// call answers the whole wall clock).
Q4700_EXPORT double GetMS() noexcept;
