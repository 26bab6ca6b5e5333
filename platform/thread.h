// Thread priorities, best effort: a refused change is not an error.
#pragma once

namespace plat {

enum class ThreadPriority { kLowest, kBelowNormal, kNormal, kAboveNormal, kHighest, kTimeCritical };

void SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace plat
