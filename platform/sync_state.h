// State of the waitable objects (events, semaphores, periodic timers) and the
// wake counter their waiters sleep on.
//
// Each object's state is a few atomic words, in a named segment or in private
// memory. Every change that may satisfy a wait bumps the namespace's 32-bit
// wake counter and futex-wakes its sleepers, but only when the object's waiter
// count says someone waits, so an uncontended release makes no system call.
// Each object has one of 32 wake bits (from its name, or given in turn when
// it has none): a waiter sleeps with the bits of its objects and a change wakes
// only the sleepers of its object's bit, so threads that wait on other objects
// sleep on (two objects that share a bit cost a spurious wake-up, no more).
// A waiter tries its objects in index order with compare-exchange (consuming
// only the one it returns) and sleeps on the wake counter. No process-shared
// condition variable is involved, so a killed waiter leaves nothing broken
// (at worst a stale waiter count, which costs a spurious wake-up).
//
// Internal to the platform layer; no other folder includes this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ipc_object.h"
#include "platform/named_event.h"
#include "platform/named_semaphore.h"
#include "platform/wait_any.h"

namespace plat::internal {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The namespace's wake counter: one shared word every waiter of this
// namespace sleeps on, with its futex. Unnamed objects bump it too, so a wait
// may mix named and unnamed objects.
struct WakeRecord {
  std::atomic<std::uint32_t> counter;
};

class WakeChannel {
 public:
  explicit WakeChannel(std::shared_ptr<Segment> segment);

  std::uint32_t Sequence() const { return word().load(std::memory_order_seq_cst); }
  // Wakes the sleepers of wake bit `bit` once `waiters` says there is one.
  void Notify(const std::atomic<std::uint32_t>& waiters, std::uint32_t bit);
  // Sleeps with the wake bits `bits` while the counter still reads
  // `sequence`, at most until `deadline_ns` on CLOCK_MONOTONIC (nullopt: no
  // limit).
  void Sleep(std::uint32_t sequence, std::optional<std::int64_t> deadline_ns, std::uint32_t bits);
  // Whether both channels are the same shared counter (one namespace).
  bool SameCounter(const WakeChannel& other) const { return segment_ == other.segment_; }

 private:
  std::atomic<std::uint32_t>& word() const {
    return static_cast<WakeRecord*>(segment_->payload())->counter;
  }
  std::shared_ptr<Segment> segment_;
};

// The wake channel of the current namespace, shared by this process's objects.
std::shared_ptr<WakeChannel> AcquireWakeChannel();

// The wake bit of an object: from the backing name of its segment (the same
// in every process), else the next in turn of this process's bits that no
// named object of it took (`state` is not used).
std::uint32_t WakeBitOf(const Segment* segment, const void* state);

struct SemaphoreState {
  std::atomic<std::int32_t> count;
  std::int32_t maximum;
  std::atomic<std::uint32_t> waiters;
};

struct EventState {
  std::atomic<std::uint32_t> signaled;  // 1 signalled, 0 not
  std::uint32_t manual_reset;           // 1 manual, 0 automatic reset
  std::atomic<std::uint32_t> waiters;
};

}  // namespace plat::internal

namespace plat {

struct NamedSemaphore::Impl {
  std::shared_ptr<internal::Segment> segment;  // null for an unnamed semaphore
  std::unique_ptr<internal::SemaphoreState> private_state;
  internal::SemaphoreState* state = nullptr;
  std::shared_ptr<internal::WakeChannel> wake;
  std::uint32_t wake_bit = ~0u;  // every bit until the object is made

  // Takes one count when there is one.
  bool TryConsume();
};

struct NamedEvent::Impl {
  std::shared_ptr<internal::Segment> segment;  // null for an unnamed event
  std::unique_ptr<internal::EventState> private_state;
  internal::EventState* state = nullptr;
  std::shared_ptr<internal::WakeChannel> wake;
  std::uint32_t wake_bit = ~0u;  // every bit until the object is made

  // Passes when signalled; an automatic-reset event is reset by the pass.
  bool TryConsume();
};

struct PeriodicTimer::Impl {
  std::mutex mutex;
  bool active = false;
  std::int64_t due_ns = 0;     // next expiry, on the performance counter
  std::int64_t period_ns = 0;  // 0: a single expiry
  std::atomic<std::uint32_t> waiters{0};
  std::shared_ptr<internal::WakeChannel> wake;
  std::uint32_t wake_bit = ~0u;

  // Consumes the expiry due by `now_ns`, if any.
  bool TryConsume(std::int64_t now_ns);
  // The next expiry, when the timer runs.
  std::optional<std::int64_t> NextDue();
};

}  // namespace plat
