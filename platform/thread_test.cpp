#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int NiceOf(long tid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

int CurrentNice() { return NiceOf(::syscall(SYS_gettid)); }

TEST(ThreadPriority, LoweringAppliesToTheCallingThreadOnly) {
  const int main_nice = CurrentNice();
  if (main_nice > 9) GTEST_SKIP() << "process already runs at nice " << main_nice;

  int lowered = 0;
  int below_normal_after_lowest = 0;
  std::thread([&] {
    plat::SetCurrentThreadPriority(plat::ThreadPriority::kLowest);
    lowered = CurrentNice();
    // Raising again needs a privilege; refused or not, the call returns.
    plat::SetCurrentThreadPriority(plat::ThreadPriority::kTimeCritical);
    plat::SetCurrentThreadPriority(plat::ThreadPriority::kBelowNormal);
    below_normal_after_lowest = CurrentNice();
  }).join();

  EXPECT_EQ(lowered, main_nice + 10);
  // Either the raise was allowed (nice +5) or refused (still +10).
  EXPECT_TRUE(below_normal_after_lowest == main_nice + 5 ||
              below_normal_after_lowest == main_nice + 10)
      << below_normal_after_lowest;
  EXPECT_EQ(CurrentNice(), main_nice);
}

}  // namespace
