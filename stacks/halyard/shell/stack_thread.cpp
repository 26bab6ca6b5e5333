#include "stacks/halyard/shell/stack_thread.h"

#include "stacks/halyard/shell/trace.h"

namespace halyard {
namespace {

// Runs the action of an ordinary wake-up (not an end or a change of loop).
void Serve(StackThreadHost& host, ThreadAction action, bool idle) {
  switch (action) {
    case ThreadAction::kStartTokenThread:
      host.StartTokenThread();
      break;
    case ThreadAction::kTakeTokenAtExitFlag:
      host.TakeTokenAtExitFlag();
      break;
    case ThreadAction::kTakeOverCfg:
      host.TakeOverCfg(idle);
      break;
    case ThreadAction::kMessageStep:
      host.MessageStep();
      break;
    case ThreadAction::kReceiveStep:
      host.ReceiveStep();
      break;
    case ThreadAction::kEnd:
    case ThreadAction::kLeaveIdle:
      break;
  }
}

// The idle loop; true when it was left for the running loop.
bool Idle(StackThreadHost& host, bool& cfg_taken) {
  for (;;) {
    const int wake = host.WaitIdle();
    if (wake == kIdleTimedOut) {
      host.WatchStackSide();
      continue;
    }
    if (wake == kWaitFailed || wake < 0) return false;
    if (wake >= kIdleWaitCount) return true;  // any result beyond the list leaves too
    const ThreadAction action = kIdleActions[wake];
    if (action == ThreadAction::kEnd) return false;
    if (action == ThreadAction::kLeaveIdle) return true;
    if (action == ThreadAction::kTakeOverCfg) cfg_taken = true;
    Serve(host, action, true);
  }
}

void Running(StackThreadHost& host, const stk::TokenBufferHandle* trace) {
  for (;;) {
    const int wake = host.WaitRunning();
    if (wake == kWaitFailed) {
      stk::Trace_WriteText(kTraceRunningWaitFailed, "while failed...", trace);
      return;
    }
    if (wake < 1 || wake >= kRunningWaitCount) return;
    Serve(host, kRunningActions[wake], false);
  }
}

}  // namespace

int RunStackThread(StackThreadHost& host, std::uint8_t copy, const stk::TokenBufferHandle* trace) {
  stk::Trace_WriteValueNow(kTraceThreadCopy, copy, trace);
  bool cfg_taken = false;
  if (Idle(host, cfg_taken)) {
    if (!cfg_taken) host.ApplySharedCfg();
    host.SetRunning(true);
    stk::Trace_WriteValueNow(kTraceThreadRunning, 1, trace);
    Running(host, trace);
  }
  host.SignalEnd();
  host.SetRunning(false);
  return 0;
}

}  // namespace halyard
