#include "platform/named_semaphore.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/ipc_peer/peer_process.h"
#include "platform/named_event.h"

namespace {

using plat::NamedSemaphore;
using plat::WaitStatus;
using plat::testing::FirstLinesOf;
using plat::testing::PeerProcess;

TEST(NamedSemaphore, RefusesCountsOutsideTheMaximum) {
  struct Counts {
    std::int32_t initial, maximum;
  };
  for (Counts bad : {Counts{0, 0}, Counts{-1, 5}, Counts{6, 5}, Counts{1, -1}}) {
    SCOPED_TRACE(std::to_string(bad.initial) + "/" + std::to_string(bad.maximum));
    EXPECT_EQ(NamedSemaphore::Create("Local\\bad_counts", bad.initial, bad.maximum), nullptr);
    EXPECT_EQ(NamedSemaphore::Create("", bad.initial, bad.maximum), nullptr);
  }
}

TEST(NamedSemaphore, CountsWaitsAndReleasesUpToTheMaximum) {
  for (const char* name : {"Local\\lock_sem", ""}) {
    SCOPED_TRACE(name);
    // The stack libraries' lock: initial 1, maximum 100.
    auto sem = NamedSemaphore::Create(name, 1, 100);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(sem->Wait(500), WaitStatus::kSignaled);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sem->Wait(100), WaitStatus::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    std::int32_t previous = -1;
    EXPECT_TRUE(sem->Release(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_TRUE(sem->Release(98, &previous));
    EXPECT_EQ(previous, 1);
    // 99 + 2 would pass the maximum: refused, count unchanged.
    EXPECT_FALSE(sem->Release(2, &previous));
    EXPECT_FALSE(sem->Release(0));
    EXPECT_TRUE(sem->Release(1, &previous));
    EXPECT_EQ(previous, 99);
    EXPECT_FALSE(sem->Release(1));
  }
}

TEST(NamedSemaphore, OpeningAnExistingSemaphoreKeepsItsCount) {
  auto sem = NamedSemaphore::Create("Local\\kept_sem", 0, 3);
  ASSERT_NE(sem, nullptr);
  bool existed = false;
  auto again = NamedSemaphore::Create("Local\\kept_sem", 3, 3, &existed);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again->Wait(0), WaitStatus::kTimedOut);
  ASSERT_TRUE(sem->Release());
  auto opened = NamedSemaphore::Open("Local\\kept_sem");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Wait(0), WaitStatus::kSignaled);
  EXPECT_EQ(NamedSemaphore::Open("Local\\no_such_sem"), nullptr);
}

TEST(NamedSemaphore, ReleaseOfTwoSatisfiesExactlyTwoOfThreeWaitingProcesses) {
  auto sem = NamedSemaphore::Create("Local\\shared_sem", 0, 10);
  auto quit = plat::NamedEvent::Create("Local\\sem_quit", true, false);
  ASSERT_NE(sem, nullptr);
  ASSERT_NE(quit, nullptr);
  const std::vector<std::string> args{"wait", "10000", "s:Local\\shared_sem", "e:Local\\sem_quit"};
  PeerProcess a(args), b(args), c(args);
  const std::vector<PeerProcess*> peers{&a, &b, &c};
  for (PeerProcess* peer : peers) ASSERT_EQ(peer->ReadLine(), "ready");
  ASSERT_TRUE(sem->Release(2));
  const auto first = FirstLinesOf(peers, 2);
  EXPECT_EQ(first.lines, (std::vector<std::string>{"index=0", "index=0"}));
  // The third process sees only quit.
  quit->Set();
  ASSERT_EQ(first.silent.size(), 1u);
  EXPECT_EQ(first.silent[0]->ReadLine(), "index=1");
  EXPECT_EQ(sem->Wait(0), WaitStatus::kTimedOut);
}

}  // namespace
