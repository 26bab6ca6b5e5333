// The stack thread's loops on a scripted host with real events: what each
// wake-up does in the idle and the running loop, and how the thread leaves
// each.
#include "stacks/halyard/shell/stack_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"

namespace halyard {
namespace {

// A script item: the wait list position to signal next, or one of these.
inline constexpr int kLook = -1;  // nothing signalled: the look interval passes

// Each callback logs itself and then signals the next object of the
// script of the loop running (an exhausted script stops the thread), so
// every wake-up is the one the script names.
class ScriptedHost : public StackThreadHost {
 public:
  ScriptedHost(std::vector<int> idle, std::vector<int> running)
      : idle_(idle.begin(), idle.end()), running_(running.begin(), running.end()) {
    for (auto& event : events_) event = plat::NamedEvent::Create("", false, false);
  }
  bool idle_list_broken = false;
  bool running_list_broken = false;

  // The first idle wake-up, before the thread starts.
  void Begin() { Feed(); }
  // A thread left waiting for a wake-up the script never gave: stopped, so
  // that its log shows it.
  void Stop() { events_[0]->Set(); }

  IdleWaitList IdleObjects() override {
    IdleWaitList list;
    for (int i = 0; i < kIdleWaitCount; ++i) list[i] = events_[i].get();
    if (idle_list_broken) list[kIdleWaitCount - 1] = static_cast<plat::NamedEvent*>(nullptr);
    return list;
  }
  RunningWaitList RunningObjects() override {
    RunningWaitList list;
    for (int i = 0; i < kRunningWaitCount; ++i) list[i] = events_[i].get();
    if (running_list_broken) list[kRunningWaitCount - 1] = static_cast<plat::NamedEvent*>(nullptr);
    return list;
  }
  void StartTokenThread() override { Log("T"); }
  void TakeTokenAtExitFlag() override { Log("X"); }
  void TakeOverCfg(bool idle) override { Log(idle ? "c" : "C"); }
  void ApplySharedCfg() override { log += "A"; }
  void SetRunning(bool running) override {
    if (running) running_phase_ = true;
    Log(running ? "[" : "]");
  }
  void MessageStep() override { Log("M"); }
  void ReceiveStep() override { Log("R"); }
  void WatchStackSide() override { Log("W"); }
  void SignalEnd() override { log += "E"; }

  std::string log;

 private:
  void Log(const char* what) {
    log += what;
    Feed();
  }
  void Feed() {
    std::deque<int>& script = running_phase_ ? running_ : idle_;
    const int next = script.empty() ? 0 : script.front();
    if (!script.empty()) script.pop_front();
    if (next != kLook) events_[next]->Set();
  }
  std::unique_ptr<plat::NamedEvent> events_[kRunningWaitCount];
  std::deque<int> idle_, running_;
  bool running_phase_ = false;
};

TEST(HalyardStackThread, LoopsServeTheirWakeUps) {
  struct Case {
    const char* name;
    std::vector<int> idle;
    std::vector<int> running;
    bool idle_broken, running_broken;
    std::string log;
  };
  const Case cases[] = {
      {"stopped while idle", {2, 3, 4, 0}, {}, false, false, "TXTE]"},
      {"an idle list the wait cannot use ends the thread", {1}, {}, true, false, "E]"},
      {"runs with the shared configuration", {1}, {1, 2, 3, 4, 5, 6, 7, 0}, false, false, "A[MMRTXTCE]"},
      {"a configuration taken while idle is not applied again", {5, 1}, {0}, false, false, "c[E]"},
      {"a running list the wait cannot use ends it", {1}, {1}, false, true, "A[E]"},
      {"each quiet look interval looks at the stack side", {kLook, 2, kLook, 1}, {0}, false, false, "WTWA[E]"},
  };
  for (const Case& c : cases) {
    ScriptedHost host(c.idle, c.running);
    host.idle_list_broken = c.idle_broken;
    host.running_list_broken = c.running_broken;
    host.Begin();
    std::promise<int> ended;
    std::thread thread([&] { ended.set_value(RunStackThread(host, 1, nullptr, 1)); });
    std::future<int> result = ended.get_future();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) host.Stop();
    EXPECT_EQ(result.get(), 0);
    thread.join();
    EXPECT_EQ(host.log, c.log) << c.name;
  }
}

}  // namespace
}  // namespace halyard
