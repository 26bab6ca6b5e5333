// The stack thread's loops on a scripted host: what each wake-up does in
// the idle and the running loop, and how the thread leaves each.
#include "stacks/halyard/shell/stack_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyard {
namespace {

class ScriptedHost : public StackThreadHost {
 public:
  ScriptedHost(std::vector<int> idle, std::vector<int> running)
      : idle_(std::move(idle)), running_(std::move(running)) {}
  int WaitIdle() override { return Next(idle_, idle_at_); }
  int WaitRunning() override { return Next(running_, running_at_); }
  void StartTokenThread() override { log += "T"; }
  void TakeTokenAtExitFlag() override { log += "X"; }
  void TakeOverCfg(bool idle) override { log += idle ? "c" : "C"; }
  void ApplySharedCfg() override { log += "A"; }
  void MessageStep() override { log += "M"; }
  void ReceiveStep() override { log += "R"; }
  void SetRunning(bool running) override { log += running ? "[" : "]"; }
  void WatchStackSide() override { log += "W"; }
  void SignalEnd() override { log += "E"; }

  std::string log;

 private:
  // An exhausted script stops the thread.
  static int Next(const std::vector<int>& script, std::size_t& at) {
    return at < script.size() ? script[at++] : 0;
  }
  std::vector<int> idle_, running_;
  std::size_t idle_at_ = 0, running_at_ = 0;
};

TEST(HalyardStackThread, LoopsServeTheirWakeUps) {
  struct Case {
    const char* name;
    std::vector<int> idle;
    std::vector<int> running;
    std::string log;
  };
  const Case cases[] = {
      {"stopped while idle", {2, 3, 4, 0}, {}, "TXTE]"},
      {"idle wait fails", {kWaitFailed}, {}, "E]"},
      {"runs with the shared configuration", {1}, {1, 2, 3, 4, 5, 6, 7, 0}, "A[MMRTXTCE]"},
      {"a configuration taken while idle is not applied again", {5, 1}, {0}, "c[E]"},
      {"running wait fails", {1}, {kWaitFailed}, "A[E]"},
      {"a result beyond the idle list leaves it", {9}, {8}, "A[E]"},
      {"each idle second without a wake-up looks at the stack side", {kIdleTimedOut, 2, kIdleTimedOut, 1}, {0},
       "WTWA[E]"},
  };
  for (const Case& c : cases) {
    ScriptedHost host(c.idle, c.running);
    EXPECT_EQ(RunStackThread(host, 1, nullptr), 0);
    EXPECT_EQ(host.log, c.log) << c.name;
  }
}

}  // namespace
}  // namespace halyard
