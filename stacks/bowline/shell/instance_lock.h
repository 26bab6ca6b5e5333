// The copy's instance lock taken for one operation, with the shell's trace
// records when the bounded wait fails. Internal to the shell.
#pragma once

#include <cerrno>

#include "platform/named_mutex.h"
#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/trace_ids.h"

namespace bowline {

// Takes `lock` (a semaphore or a mutex) with the shell's bounded wait; a
// wait that does not succeed is traced under `operation`, and the holder
// goes on only when it holds the lock (a mutex whose owner died is handed on
// and held). Releases only a lock it took.
template <class Lock>
class WaitGuard {
 public:
  WaitGuard(const CBowline_System& system, Lock* lock, const char* operation, std::uint32_t timeout_ms = kLockWaitMs)
      : system_(system), semaphore_(lock), operation_(operation) {
    const plat::WaitStatus status = semaphore_ != nullptr ? semaphore_->Wait(timeout_ms) : plat::WaitStatus::kFailed;
    taken_ = status == plat::WaitStatus::kSignaled || status == plat::WaitStatus::kAbandoned;
    if (status != plat::WaitStatus::kSignaled) system_.TraceWaitFailure(status, operation_);
  }
  ~WaitGuard() {
    if (taken_ && !semaphore_->Release() && system_.Trace() != nullptr) {
      stk::Trace_WriteValue(ShellValue(kTraceReleaseFailed), static_cast<std::uint32_t>(errno), system_.Trace());
      stk::Trace_WriteText(ShellText(kTraceReleaseFailed + 1), operation_, system_.Trace());
    }
  }
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;

  bool taken() const { return taken_; }

 private:
  const CBowline_System& system_;
  Lock* semaphore_;
  const char* operation_;
  bool taken_ = false;
};

using SemaphoreGuard = WaitGuard<plat::NamedSemaphore>;
using MutexGuard = WaitGuard<plat::NamedMutex>;

}  // namespace bowline
