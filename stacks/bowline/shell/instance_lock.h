// The copy's instance lock taken for one operation, with the shell's trace
// records when the bounded wait fails. Internal to the shell.
#pragma once

#include <cerrno>

#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/trace_ids.h"

namespace bowline {

// Takes `semaphore` with the shell's bounded wait; a wait that fails is
// traced under `operation` and the holder does not go on. Releases only a
// semaphore it took.
class SemaphoreGuard {
 public:
  SemaphoreGuard(const CBowline_System& system, plat::NamedSemaphore* semaphore, const char* operation,
                 std::uint32_t timeout_ms = kLockWaitMs)
      : system_(system), semaphore_(semaphore), operation_(operation) {
    const plat::WaitStatus status = semaphore_ != nullptr ? semaphore_->Wait(timeout_ms) : plat::WaitStatus::kFailed;
    taken_ = status == plat::WaitStatus::kSignaled;
    if (!taken_) system_.TraceWaitFailure(status, operation_);
  }
  ~SemaphoreGuard() {
    if (taken_ && !semaphore_->Release() && system_.Trace() != nullptr) {
      stk::Trace_WriteValue(ShellValue(kTraceReleaseFailed), static_cast<std::uint32_t>(errno), system_.Trace());
      stk::Trace_WriteText(ShellText(kTraceReleaseFailed + 1), operation_, system_.Trace());
    }
  }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

  bool taken() const { return taken_; }

 private:
  const CBowline_System& system_;
  plat::NamedSemaphore* semaphore_;
  const char* operation_;
  bool taken_ = false;
};

}  // namespace bowline
