#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <pthread.h>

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

// The name is what the system shows for the thread (cut to its 15
// characters), the announced id is the thread's own system id, and the
// announcement is made before the thread's body runs.
TEST(NamedThread, ShowsItsNameAndIsAnnouncedWithItsSystemIdBeforeItRuns) {
  std::atomic<int> announced{0};
  int seen_by_body = -1;
  int own_id = 0;
  char own_name[32] = {};
  std::thread thread = plat::StartNamedThread(
      "a name longer than fifteen",
      [&] {
        seen_by_body = announced.load();
        own_id = plat::CurrentThreadId();
        ::pthread_getname_np(::pthread_self(), own_name, sizeof own_name);
      },
      [&](int tid) {
        // The body waits for this announcement to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        announced = tid;
      });
  thread.join();
  EXPECT_NE(own_id, 0);
  EXPECT_NE(own_id, plat::CurrentThreadId());
  EXPECT_EQ(seen_by_body, own_id);
  EXPECT_STREQ(own_name, "a name longer t");
}
