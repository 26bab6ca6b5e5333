#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>

#include <pthread.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace {

// Windows thread priorities as nice offsets from the process's own nice
// value (taken from the main thread), as a thread priority on Windows is
// relative to its process's class.
struct PriorityRow {
  ThreadPriority priority;
  int nice_offset;
};

constexpr PriorityRow kPriorityTable[] = {
    {ThreadPriority::kLowest, 10},     {ThreadPriority::kBelowNormal, 5},
    {ThreadPriority::kNormal, 0},      {ThreadPriority::kAboveNormal, -5},
    {ThreadPriority::kHighest, -10},   {ThreadPriority::kTimeCritical, -15},
};

constexpr int kNiceMin = -20;
constexpr int kNiceMax = 19;

int ProcessNice() {
  static const int base = [] {
    errno = 0;
    // On Linux the process id names the main thread here.
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? value : 0;
  }();
  return base;
}

}  // namespace

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

std::thread StartNamedThread(const char* name, std::function<void()> body,
                             const std::function<void(int)>& announce) {
  const std::string short_name = std::string(name).substr(0, kThreadNameMax);
  // The thread hands its id over, then waits for the go. Each promise is
  // owned by the side that sets it and each future by the side that waits,
  // so the shared states outlive both hand-overs.
  std::promise<int> started;
  std::future<int> id = started.get_future();
  std::promise<void> go;
  std::thread thread([short_name, body = std::move(body), started = std::move(started),
                      run = go.get_future()]() mutable {
    ::pthread_setname_np(::pthread_self(), short_name.c_str());
    started.set_value(CurrentThreadId());
    run.wait();
    body();
  });
  const int tid = id.get();
  if (announce) announce(tid);
  go.set_value();
  return thread;
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  int offset = 0;
  for (const PriorityRow& row : kPriorityTable) {
    if (row.priority == priority) offset = row.nice_offset;
  }
  const int nice = std::clamp(ProcessNice() + offset, kNiceMin, kNiceMax);
  // Nice values are per thread on Linux. Raising the priority needs a
  // privilege most processes lack; a refused change leaves it as it was.
  const auto tid = static_cast<id_t>(CurrentThreadId());
  (void)::setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace plat
