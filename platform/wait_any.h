// Waiting for any of several objects: events, semaphores and periodic timers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <variant>

#include "platform/named_event.h"
#include "platform/named_semaphore.h"
#include "platform/wait.h"

namespace plat {

// A periodic waitable timer private to the process: signalled at its first
// expiry and then every period; each wait that returns it consumes one expiry.
class PeriodicTimer {
 public:
  PeriodicTimer();
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // First expiry after `first_due_ms` (0: at once), then every `period_ms`
  // (0: once only).
  bool Start(std::uint32_t first_due_ms, std::uint32_t period_ms);
  void Stop();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

using Waitable = std::variant<NamedEvent*, NamedSemaphore*, PeriodicTimer*>;

struct WaitAnyResult {
  WaitStatus status;  // kSignaled with `index`, kTimedOut or kFailed
  int index;          // the signalled object, lowest index first; -1 otherwise
};

// Waits until one of `objects` is signalled, consuming only that one.
WaitAnyResult WaitForAny(std::span<const Waitable> objects, std::uint32_t timeout_ms = kInfinite);

}  // namespace plat
