#include "stacks/halyard/shell/stack_thread.h"

#include "stacks/framework/shell/wait_loop.h"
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

using stk::shell::LoopEnd;
using stk::shell::LoopStep;

// The idle loop; true when it was left for the running loop. A failed wait
// ends the thread as a stop does.
bool Idle(StackThreadHost& host, std::uint32_t look_ms, bool& cfg_taken) {
  const IdleWaitList objects = host.IdleObjects();
  bool run = false;
  stk::shell::RunWaitAnyLoop(
      objects,
      [&](int index) {
        const ThreadAction action = kIdleActions[index];
        if (action == ThreadAction::kEnd) return LoopStep::kLeave;
        if (action == ThreadAction::kLeaveIdle) {
          run = true;
          return LoopStep::kLeave;
        }
        if (action == ThreadAction::kTakeOverCfg) cfg_taken = true;
        Serve(host, action, true);
        return LoopStep::kGoOn;
      },
      look_ms, [&host] { host.WatchStackSide(); });
  return run;
}

void Running(StackThreadHost& host, const stk::TokenBufferHandle* trace) {
  const RunningWaitList objects = host.RunningObjects();
  const LoopEnd end = stk::shell::RunWaitAnyLoop(objects, [&](int index) {
    const ThreadAction action = kRunningActions[index];
    if (action == ThreadAction::kEnd) return LoopStep::kLeave;
    Serve(host, action, false);
    return LoopStep::kGoOn;
  });
  if (end == LoopEnd::kWaitFailed) stk::Trace_WriteText(kTraceRunningWaitFailed, "while failed...", trace);
}

}  // namespace

int RunStackThread(StackThreadHost& host, std::uint8_t copy, const stk::TokenBufferHandle* trace,
                   std::uint32_t look_ms) {
  stk::Trace_WriteValueNow(kTraceThreadCopy, copy, trace);
  bool cfg_taken = false;
  if (Idle(host, look_ms, cfg_taken)) {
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
