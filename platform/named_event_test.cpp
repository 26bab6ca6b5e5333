#include "platform/named_event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ipc_peer/peer_process.h"

namespace {

using plat::NamedEvent;
using plat::WaitStatus;
using plat::testing::FirstLinesOf;
using plat::testing::PeerProcess;

TEST(NamedEvent, ResetModesAndStatesInOneProcess) {
  struct Case {
    const char* name;
    bool manual;
    bool initial;
    WaitStatus first, second;
  };
  const Case cases[] = {
      {"Local\\auto_set", false, true, WaitStatus::kSignaled, WaitStatus::kTimedOut},
      {"Local\\auto_clear", false, false, WaitStatus::kTimedOut, WaitStatus::kTimedOut},
      {"Local\\manual_set", true, true, WaitStatus::kSignaled, WaitStatus::kSignaled},
      {"", false, true, WaitStatus::kSignaled, WaitStatus::kTimedOut},
      {"", true, true, WaitStatus::kSignaled, WaitStatus::kSignaled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.manual ? " manual" : " auto"));
    auto event = NamedEvent::Create(c.name, c.manual, c.initial);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->Wait(0), c.first);
    EXPECT_EQ(event->Wait(0), c.second);
    EXPECT_TRUE(event->Set());
    EXPECT_EQ(event->Wait(0), WaitStatus::kSignaled);
    EXPECT_TRUE(event->Reset());
    EXPECT_EQ(event->Wait(0), WaitStatus::kTimedOut);
  }
}

TEST(NamedEvent, OpeningAnExistingEventKeepsItsModeAndState) {
  auto event = NamedEvent::Create("Local\\kept_event", false, true);
  bool existed = false;
  // Asks for manual reset and clear: the existing automatic, set event stays.
  auto again = NamedEvent::Create("Local\\kept_event", true, false, &existed);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again->Wait(0), WaitStatus::kSignaled);
  EXPECT_EQ(event->Wait(0), WaitStatus::kTimedOut);
  EXPECT_EQ(NamedEvent::Open("Local\\no_such_event"), nullptr);
}

TEST(NamedEvent, SetWakesAThreadBlockedWithoutTimeOut) {
  auto stop = NamedEvent::Create("", true, false);
  ASSERT_NE(stop, nullptr);
  WaitStatus seen = WaitStatus::kFailed;
  std::thread waiter([&] { seen = stop->Wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop->Set();
  waiter.join();
  EXPECT_EQ(seen, WaitStatus::kSignaled);
}

TEST(NamedEvent, AutomaticResetReleasesExactlyOneOfTwoWaitingProcesses) {
  auto event = NamedEvent::Create("Local\\auto_shared", false, false);
  auto quit = NamedEvent::Create("Local\\auto_quit", true, false);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(quit, nullptr);
  PeerProcess a({"wait", "10000", "e:Local\\auto_shared", "e:Local\\auto_quit"});
  PeerProcess b({"wait", "10000", "e:Local\\auto_shared", "e:Local\\auto_quit"});
  ASSERT_EQ(a.ReadLine(), "ready");
  ASSERT_EQ(b.ReadLine(), "ready");
  event->Set();
  const auto first = FirstLinesOf({&a, &b}, 1);
  EXPECT_EQ(first.lines, std::vector<std::string>{"index=0"});
  // The set was consumed by that one wait: the other process sees only quit.
  quit->Set();
  ASSERT_EQ(first.silent.size(), 1u);
  EXPECT_EQ(first.silent[0]->ReadLine(), "index=1");
  EXPECT_EQ(event->Wait(0), WaitStatus::kTimedOut);
}

TEST(NamedEvent, ManualResetReleasesBothWaitingProcesses) {
  auto event = NamedEvent::Create("Local\\manual_shared", true, false);
  ASSERT_NE(event, nullptr);
  PeerProcess a({"wait", "10000", "e:Local\\manual_shared"});
  PeerProcess b({"wait", "10000", "e:Local\\manual_shared"});
  ASSERT_EQ(a.ReadLine(), "ready");
  ASSERT_EQ(b.ReadLine(), "ready");
  event->Set();
  EXPECT_EQ(a.ReadLine(), "index=0");
  EXPECT_EQ(b.ReadLine(), "index=0");
  EXPECT_EQ(event->Wait(0), WaitStatus::kSignaled);
}

}  // namespace
