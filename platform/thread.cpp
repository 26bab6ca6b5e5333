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

std::thread StartNamedThread(const char* name, std::function<void()> body, int* system_id) {
  const std::string short_name = std::string(name).substr(0, kThreadNameMax);
  std::promise<int> started;
  std::future<int> id = started.get_future();
  // The new thread owns the promise, so the shared state outlives both the
  // value's hand-over and this call.
  std::thread thread([short_name, body = std::move(body), started = std::move(started)]() mutable {
    ::pthread_setname_np(::pthread_self(), short_name.c_str());
    started.set_value(CurrentThreadId());
    body();
  });
  const int tid = id.get();
  if (system_id != nullptr) *system_id = tid;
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
