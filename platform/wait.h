// Results of waiting on a kernel object, as the Windows wait functions give them.
#pragma once

#include <cstdint>

namespace plat {

// A wait without a time-out.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitStatus {
  kSignaled,   // acquired: the object was signalled (or the mutex taken)
  kAbandoned,  // mutex taken, but its previous owner died holding it
  kTimedOut,   // the time-out passed first
  kFailed,     // the handle is not usable
};

}  // namespace plat
