// Thread priorities, best effort: a refused change is not an error. Thread
// names and system thread ids, as operators see them (top -H, ps -L,
// /proc/<pid>/task).
#pragma once

#include <functional>
#include <thread>

namespace plat {

// Longest thread name the system keeps, in characters.
inline constexpr int kThreadNameMax = 15;

// The calling thread's system thread id.
int CurrentThreadId();

// Starts `body` on a new thread named `name` (cut to kThreadNameMax
// characters). `announce`, when given, runs on the calling thread with the
// new thread's system thread id before `body` starts (a launch message thus
// comes before anything the thread prints).
std::thread StartNamedThread(const char* name, std::function<void()> body,
                             const std::function<void(int)>& announce = {});

enum class ThreadPriority { kLowest, kBelowNormal, kNormal, kAboveNormal, kHighest, kTimeCritical };

void SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace plat
