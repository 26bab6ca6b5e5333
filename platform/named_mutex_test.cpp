#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/ipc_peer/peer_process.h"
#include "platform/named_mapping.h"

namespace {

using plat::NamedMutex;
using plat::WaitStatus;
using plat::testing::PeerProcess;

// Runs `body` on another thread and waits for it: that thread is not the owner.
template <class Body>
void OnOtherThread(Body body) {
  std::thread other(body);
  other.join();
}

TEST(NamedMutex, InitialOwnershipGoesToTheCreatorOnly) {
  bool existed = true;
  auto first = NamedMutex::Create("Local\\owner_test", true, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  OnOtherThread([] {
    bool second_existed = false;
    auto second = NamedMutex::Create("Global\\owner_test", true, &second_existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second_existed);
    // Not owned by this thread despite asking: the creator holds it.
    EXPECT_EQ(second->Wait(0), WaitStatus::kTimedOut);
  });
  EXPECT_TRUE(first->Release());
  OnOtherThread([] {
    auto opened = NamedMutex::Open("Local\\owner_test");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Wait(0), WaitStatus::kSignaled);
    EXPECT_TRUE(opened->Release());
  });
  EXPECT_EQ(NamedMutex::Open("Local\\no_such_mutex"), nullptr);
  EXPECT_EQ(NamedMutex::Open(""), nullptr);
}

TEST(NamedMutex, RecursiveForItsOwnerAndReleaseByOthersFailsHarmlessly) {
  for (const char* name : {"Local\\recursive_test", ""}) {
    SCOPED_TRACE(name);
    auto mutex = NamedMutex::Create(name, false);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(mutex->Wait(), WaitStatus::kSignaled);
    ASSERT_EQ(mutex->Wait(100), WaitStatus::kSignaled);
    auto try_elsewhere = [&] {
      WaitStatus seen = WaitStatus::kFailed;
      OnOtherThread([&] {
        EXPECT_FALSE(mutex->Release());
        seen = mutex->Wait(0);
        if (seen == WaitStatus::kSignaled) mutex->Release();
      });
      return seen;
    };
    EXPECT_EQ(try_elsewhere(), WaitStatus::kTimedOut);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(try_elsewhere(), WaitStatus::kTimedOut);  // one level still held
    EXPECT_TRUE(mutex->Release());
    EXPECT_FALSE(mutex->Release());  // no longer the owner
    EXPECT_EQ(try_elsewhere(), WaitStatus::kSignaled);
  }
}

TEST(NamedMutex, TimedWaitTimesOutWhileAnotherThreadHoldsIt) {
  auto mutex = NamedMutex::Create("Local\\timeout_test", false);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(mutex->Wait(), WaitStatus::kSignaled);
  OnOtherThread([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mutex->Wait(150), WaitStatus::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(mutex->Wait(0), WaitStatus::kTimedOut);
  });
  EXPECT_TRUE(mutex->Release());
}

TEST(NamedMutex, ThreadThatEndsHoldingItHandsItOverAsAbandoned) {
  for (const char* name : {"Local\\thread_end_test", ""}) {
    SCOPED_TRACE(name);
    auto mutex = NamedMutex::Create(name, false);
    ASSERT_NE(mutex, nullptr);
    OnOtherThread([&] { ASSERT_EQ(mutex->Wait(), WaitStatus::kSignaled); });
    EXPECT_EQ(mutex->Wait(1000), WaitStatus::kAbandoned);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(mutex->Wait(0), WaitStatus::kSignaled);
    EXPECT_TRUE(mutex->Release());
  }
}

TEST(NamedMutex, KeepsIncrementsWholeAcrossProcesses) {
  constexpr int kEach = 20000;
  auto mutex = NamedMutex::Create("Local\\counter_mutex", false);
  // Word 0 the counter, word 1 the start line both processes meet at.
  auto mapping = plat::NamedMapping::Create("Local\\counter_map", 2 * sizeof(std::uint32_t));
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(mapping, nullptr);
  PeerProcess peer({"count", "Local\\counter_mutex", "Local\\counter_map", std::to_string(kEach)});
  ASSERT_EQ(peer.ReadLine(), "ready");
  std::atomic_ref<std::uint32_t> arrivals(static_cast<std::uint32_t*>(mapping->data())[1]);
  arrivals.fetch_add(1);
  while (arrivals.load() < 2) {
  }
  auto* word = static_cast<volatile std::uint32_t*>(mapping->data());
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(mutex->Wait(), WaitStatus::kSignaled);
    const std::uint32_t value = *word;
    sched_yield();  // widens the window a broken lock would leave open
    *word = value + 1;
    mutex->Release();
  }
  EXPECT_EQ(peer.ReadLine(), "done");
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(*word, 2u * kEach);
}

TEST(NamedMutex, OwnerKilledHandsItToTheOtherProcessAsAbandoned) {
  auto mutex = NamedMutex::Create("Local\\killed_owner", false);
  ASSERT_NE(mutex, nullptr);
  PeerProcess peer({"hold", "Local\\killed_owner"});
  ASSERT_EQ(peer.ReadLine(), "held");
  EXPECT_EQ(mutex->Wait(0), WaitStatus::kTimedOut);
  peer.Kill();
  peer.Wait();
  EXPECT_EQ(mutex->Wait(5000), WaitStatus::kAbandoned);
  EXPECT_TRUE(mutex->Release());
  // From then on it is an ordinary mutex again.
  EXPECT_EQ(mutex->Wait(0), WaitStatus::kSignaled);
  OnOtherThread([&] { EXPECT_EQ(mutex->Wait(0), WaitStatus::kTimedOut); });
  EXPECT_TRUE(mutex->Release());
}

}  // namespace
