#include "platform/wait_any.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ipc_peer/peer_process.h"
#include "platform/sync_state.h"

namespace {

using plat::NamedEvent;
using plat::NamedSemaphore;
using plat::PeriodicTimer;
using plat::Waitable;
using plat::WaitForAny;
using plat::WaitStatus;
using plat::testing::PeerProcess;

using Clock = std::chrono::steady_clock;

TEST(WaitForAny, ReturnsTheLowestSignalledIndexAndConsumesOnlyThatObject) {
  auto clear = NamedEvent::Create("", false, false);
  auto automatic = NamedEvent::Create("Local\\any_auto", false, true);
  auto sem = NamedSemaphore::Create("", 1, 5);
  auto manual = NamedEvent::Create("Local\\any_manual", true, true);
  const std::array<Waitable, 4> objects{clear.get(), automatic.get(), sem.get(), manual.get()};

  const int expected[] = {1, 2, 3, 3};
  for (int index : expected) {
    const plat::WaitAnyResult result = WaitForAny(objects, 0);
    EXPECT_EQ(result.status, WaitStatus::kSignaled);
    EXPECT_EQ(result.index, index);
  }
  manual->Reset();
  EXPECT_EQ(WaitForAny(objects, 0).status, WaitStatus::kTimedOut);
  EXPECT_EQ(WaitForAny(objects, 0).index, -1);
  // The semaphore gave up one count only.
  std::int32_t previous = -1;
  EXPECT_TRUE(sem->Release(1, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(WaitForAny, SeesObjectsSignalledByAnotherProcessInIndexOrder) {
  auto low = NamedEvent::Create("Local\\order_low", false, false);
  auto mid = NamedSemaphore::Create("Local\\order_mid", 0, 5);
  auto high = NamedEvent::Create("Local\\order_high", false, false);
  const std::array<Waitable, 3> objects{low.get(), mid.get(), high.get()};
  PeerProcess peer({"signal", "e:Local\\order_high", "s:Local\\order_mid"});
  EXPECT_EQ(peer.ReadLine(), "signalled");
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(WaitForAny(objects, 1000).index, 1);
  EXPECT_EQ(WaitForAny(objects, 1000).index, 2);
  EXPECT_EQ(WaitForAny(objects, 0).status, WaitStatus::kTimedOut);
}

TEST(WaitForAny, WakesWhenAnotherThreadSignalsAMixOfNamedAndUnnamedObjects) {
  auto unnamed = NamedEvent::Create("", false, false);
  auto named = NamedSemaphore::Create("Local\\mixed_sem", 0, 1);
  PeriodicTimer idle;
  const std::array<Waitable, 3> objects{unnamed.get(), named.get(), &idle};
  for (int target : {1, 0}) {
    SCOPED_TRACE(target);
    plat::WaitAnyResult result{WaitStatus::kFailed, -1};
    std::thread waiter([&] { result = WaitForAny(objects); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (target == 0) {
      unnamed->Set();
    } else {
      named->Release();
    }
    waiter.join();
    EXPECT_EQ(result.status, WaitStatus::kSignaled);
    EXPECT_EQ(result.index, target);
  }
}

// The voluntary context switches of thread `tid` of this process so far.
long WakeUps(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// A thread asleep on one object is not woken when other objects of the
// namespace change (each object wakes only the sleepers of its wake bit):
// 200 releases of a semaphore another thread waits on, each taken before
// the next, leave the first thread asleep, and its own event still wakes it.
TEST(WaitForAny, AChangeWakesOnlyTheWaitersOfItsObject) {
  auto quiet = NamedEvent::Create("Local\\wake_quiet", false, false);
  std::unique_ptr<NamedSemaphore> busy;
  for (int k = 0; !busy || busy->impl().wake_bit == quiet->impl().wake_bit; ++k) {
    busy = NamedSemaphore::Create("Local\\wake_busy_" + std::to_string(k), 0, 1000);
    ASSERT_NE(busy, nullptr);
  }
  std::atomic<pid_t> quiet_tid{0};
  std::thread sleeper([&] {
    quiet_tid = static_cast<pid_t>(::gettid());
    EXPECT_EQ(quiet->Wait(plat::kInfinite), WaitStatus::kSignaled);
  });
  std::atomic<int> taken{0};
  std::thread worker([&] {
    while (taken < 200 && busy->Wait(plat::kInfinite) == WaitStatus::kSignaled) ++taken;
  });
  while (quiet_tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both asleep
  const long before = WakeUps(quiet_tid);
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(busy->Release());
    while (taken <= k) std::this_thread::yield();  // each release taken by a sleeping worker
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // and every thread asleep again
  }
  worker.join();
  EXPECT_LT(WakeUps(quiet_tid) - before, 20) << "the quiet thread was woken by the other object";
  quiet->Set();
  sleeper.join();
}

TEST(WaitForAny, TimesOutWhenNothingIsSignalled) {
  auto event = NamedEvent::Create("Local\\quiet_event", false, false);
  auto sem = NamedSemaphore::Create("", 0, 1);
  PeriodicTimer stopped;
  const std::array<Waitable, 3> objects{event.get(), sem.get(), &stopped};
  for (std::uint32_t timeout_ms : {0u, 150u}) {
    SCOPED_TRACE(timeout_ms);
    const auto start = Clock::now();
    const plat::WaitAnyResult result = WaitForAny(objects, timeout_ms);
    EXPECT_EQ(result.status, WaitStatus::kTimedOut);
    EXPECT_EQ(result.index, -1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeout_ms) * 9 / 10);
  }
}

TEST(WaitForAny, RefusesEmptyListsAndMissingObjects) {
  EXPECT_EQ(WaitForAny({}, 0).status, WaitStatus::kFailed);
  const std::array<Waitable, 1> null_event{static_cast<NamedEvent*>(nullptr)};
  EXPECT_EQ(WaitForAny(null_event, 0).status, WaitStatus::kFailed);
  auto event = NamedEvent::Create("", true, true);
  const std::vector<Waitable> too_many(65, event.get());
  EXPECT_EQ(WaitForAny(too_many, 0).status, WaitStatus::kFailed);
  const std::vector<Waitable> most(64, event.get());
  EXPECT_EQ(WaitForAny(most, 0).status, WaitStatus::kSignaled);
}

TEST(PeriodicTimer, ExpiresFirstAtItsDueTimeThenEveryPeriod) {
  PeriodicTimer timer;
  auto never = NamedEvent::Create("", false, false);
  const std::array<Waitable, 2> objects{never.get(), &timer};
  // A period far longer than any stall of this thread: the expiry due at
  // once is consumed, and the next is not yet due however slowly we run.
  ASSERT_TRUE(timer.Start(0, 60000));
  EXPECT_EQ(WaitForAny(objects, 0).index, 1);
  EXPECT_EQ(WaitForAny(objects, 0).status, WaitStatus::kTimedOut);

  // The next expiry falls one period after the start, never before; measured
  // from before the start, so a late-running test cannot shorten it.
  const auto before_start = Clock::now();
  ASSERT_TRUE(timer.Start(0, 60));
  EXPECT_EQ(WaitForAny(objects, 0).index, 1);
  EXPECT_EQ(WaitForAny(objects, 2000).index, 1);
  EXPECT_GE(Clock::now() - before_start, std::chrono::milliseconds(60));
  timer.Stop();
  EXPECT_EQ(WaitForAny(objects, 100).status, WaitStatus::kTimedOut);

  // Period 0: a single expiry, at its due time.
  const auto before_single = Clock::now();
  ASSERT_TRUE(timer.Start(30, 0));
  EXPECT_EQ(WaitForAny(objects, 2000).index, 1);
  EXPECT_GE(Clock::now() - before_single, std::chrono::milliseconds(30));
  EXPECT_EQ(WaitForAny(objects, 100).status, WaitStatus::kTimedOut);
}

TEST(PeriodicTimer, StartWhileAWaiterSleepsTakesEffect) {
  PeriodicTimer timer;
  const std::array<Waitable, 1> objects{&timer};
  plat::WaitAnyResult result{WaitStatus::kFailed, -1};
  const auto start = Clock::now();
  std::thread waiter([&] { result = WaitForAny(objects, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  timer.Start(0, 1000);
  waiter.join();
  EXPECT_EQ(result.status, WaitStatus::kSignaled);
  EXPECT_EQ(result.index, 0);
  // Woken by the start, not by its own time-out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace

namespace {

// Unnamed objects of a process take the wake bits in turn, past the bits of
// its named objects: as many as there are free bits share none. Checked in
// a fresh process (the bits a process gave stay given), with one named
// object and 24 unnamed ones of each kind in turn (a hash of their
// addresses would give two of them one bit almost always).
bool UnnamedBitsAreDistinct() {
  auto named = NamedEvent::Create("Local\\wake_named_bit", false, false);
  std::vector<std::unique_ptr<NamedEvent>> events;
  std::vector<std::unique_ptr<NamedSemaphore>> semaphores;
  std::vector<std::unique_ptr<PeriodicTimer>> timers;
  std::uint32_t bits = named->impl().wake_bit;
  for (int k = 0; k < 8; ++k) {
    events.push_back(NamedEvent::Create("", false, false));
    semaphores.push_back(NamedSemaphore::Create("", 0, 1));
    timers.push_back(std::make_unique<PeriodicTimer>());
    for (const std::uint32_t bit : {events.back()->impl().wake_bit, semaphores.back()->impl().wake_bit,
                                    timers.back()->impl().wake_bit}) {
      if ((bits & bit) != 0) return false;
      bits |= bit;
    }
  }
  return true;
}

TEST(WaitForAny, UnnamedObjectsOfAProcessShareNoWakeBit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(UnnamedBitsAreDistinct() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
