// A lock (a named semaphore or mutex) taken for one operation with a bounded
// wait. A wait that does not succeed is reported, the holder goes on only
// when it holds the lock (a mutex whose owner died is handed on and held),
// and only a lock that was taken is released.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/wait.h"

namespace stk::shell {

// The wait of the stack shells' locks.
inline constexpr std::uint32_t kBoundedWaitMs = 100;

// Where a stack's shell writes what went wrong with a lock (its trace).
class WaitReporter {
 public:
  // A wait that did not end signalled: timed out, abandoned or failed.
  virtual void TraceWaitFailure(plat::WaitStatus status, const char* operation) const = 0;
  // Releasing a lock that was held failed (`error` the system's code).
  virtual void TraceReleaseFailure(int error, const char* operation) const = 0;

 protected:
  ~WaitReporter() = default;
};

template <class Lock>
class WaitGuard {
 public:
  WaitGuard(const WaitReporter& reporter, Lock* lock, const char* operation,
            std::uint32_t timeout_ms = kBoundedWaitMs)
      : reporter_(reporter), lock_(lock), operation_(operation) {
    const plat::WaitStatus status = lock_ != nullptr ? lock_->Wait(timeout_ms) : plat::WaitStatus::kFailed;
    taken_ = status == plat::WaitStatus::kSignaled || status == plat::WaitStatus::kAbandoned;
    if (status != plat::WaitStatus::kSignaled) reporter_.TraceWaitFailure(status, operation_);
  }
  ~WaitGuard() {
    if (taken_ && !lock_->Release()) reporter_.TraceReleaseFailure(errno, operation_);
  }
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;

  bool taken() const { return taken_; }

 private:
  const WaitReporter& reporter_;
  Lock* lock_;
  const char* operation_;
  bool taken_ = false;
};

}  // namespace stk::shell
