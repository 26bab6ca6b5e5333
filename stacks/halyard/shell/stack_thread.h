// The body of a copy's stack thread: an idle loop that serves only stop,
// token and configuration events until its process streams, then a running
// loop that also moves the layers' messages, the front end's requests and
// the received slots. Both run on the stack shell's wait loop; the host
// supplies the wait lists and the work, this file decides, per wake-up,
// what is done.
#pragma once

#include <array>
#include <cstdint>

#include "platform/wait_any.h"
#include "stacks/framework/trace_token.h"

namespace halyard {

// Positions in the idle wait list (what each wake-up means).
enum class IdleWake : int {
  kStop = 0,
  kRun = 1,           // the first streaming call of the process
  kSaveToken = 2,
  kTokenAtExit = 3,   // the shared token-at-exit flag changed
  kSaveTokenIdle = 4, // the running copy asks this idle one to save
  kNewCfg = 5,
};
inline constexpr int kIdleWaitCount = 6;

// Positions in the running wait list.
enum class RunningWake : int {
  kStop = 0,
  kMsg = 1,              // a layer message was queued
  kApiMsg = 2,           // a front-end request was queued
  kRxData = 3,           // an uplink slot buffer was completed
  kSaveToken = 4,
  kTokenAtExit = 5,
  kSaveTokenRunning = 6, // the idle copy asks this running one to save
  kNewCfg = 7,
};
inline constexpr int kRunningWaitCount = 8;

// What a wake-up leads to.
enum class ThreadAction : std::uint8_t {
  kEnd,
  kLeaveIdle,
  kStartTokenThread,
  kTakeTokenAtExitFlag,
  kTakeOverCfg,
  kMessageStep,
  kReceiveStep,
};

inline constexpr ThreadAction kIdleActions[kIdleWaitCount] = {
    ThreadAction::kEnd,           ThreadAction::kLeaveIdle,           ThreadAction::kStartTokenThread,
    ThreadAction::kTakeTokenAtExitFlag, ThreadAction::kStartTokenThread, ThreadAction::kTakeOverCfg,
};
inline constexpr ThreadAction kRunningActions[kRunningWaitCount] = {
    ThreadAction::kEnd,         ThreadAction::kMessageStep,         ThreadAction::kMessageStep,
    ThreadAction::kReceiveStep, ThreadAction::kStartTokenThread,    ThreadAction::kTakeTokenAtExitFlag,
    ThreadAction::kStartTokenThread, ThreadAction::kTakeOverCfg,
};

// The idle copy looks at the stack side whenever this long passes without
// a wake-up.
inline constexpr std::uint32_t kStackSideLookMs = 1000;

using IdleWaitList = std::array<plat::Waitable, kIdleWaitCount>;
using RunningWaitList = std::array<plat::Waitable, kRunningWaitCount>;

class StackThreadHost {
 public:
  virtual ~StackThreadHost() = default;
  // The objects of the idle and the running wait, in the order of IdleWake
  // and RunningWake. A list the wait cannot use (an object missing) ends
  // the loop as a failed wait.
  virtual IdleWaitList IdleObjects() = 0;
  virtual RunningWaitList RunningObjects() = 0;
  virtual void StartTokenThread() = 0;
  virtual void TakeTokenAtExitFlag() = 0;
  // The shared configuration taken over (`idle`: its stream address cleaned).
  virtual void TakeOverCfg(bool idle) = 0;
  // Leaving the idle loop without a take-over there.
  virtual void ApplySharedCfg() = 0;
  virtual void MessageStep() = 0;
  virtual void ReceiveStep() = 0;
  // The running copy marks its process in the shared mapping (and unmarks
  // it at its end).
  virtual void SetRunning(bool running) = 0;
  // The idle copy's look at the stack side: a new one is handed the
  // configuration in force.
  virtual void WatchStackSide() = 0;
  // The thread's last act: its end event.
  virtual void SignalEnd() = 0;
};

// Runs the thread to its end; returns 0. `look_ms`: the idle copy's look
// interval (shorter only in tests).
int RunStackThread(StackThreadHost& host, std::uint8_t copy, const stk::TokenBufferHandle* trace,
                   std::uint32_t look_ms = kStackSideLookMs);

}  // namespace halyard
