#include "platform/wait_any.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>
#include <variant>

#include "platform/clock.h"
#include "platform/names.h"
#include "platform/sync_state.h"

namespace plat {

namespace internal {

namespace {

inline constexpr std::int64_t kNsPerMs = 1000000;
inline constexpr std::int64_t kNsPerSecond = 1000000000;

long Futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value,
           const timespec* timeout, std::uint32_t bitset) {
  // The word lives in a shared mapping: no FUTEX_PRIVATE_FLAG.
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, timeout,
                   nullptr, bitset);
}

}  // namespace

WakeChannel::WakeChannel(std::shared_ptr<Segment> segment) : segment_(std::move(segment)) {}

void WakeChannel::Notify(const std::atomic<std::uint32_t>& waiters, std::uint32_t bit) {
  if (waiters.load(std::memory_order_seq_cst) == 0) return;
  word().fetch_add(1, std::memory_order_seq_cst);
  Futex(word(), FUTEX_WAKE_BITSET, INT_MAX, nullptr, bit);
}

void WakeChannel::Sleep(std::uint32_t sequence, std::optional<std::int64_t> deadline_ns, std::uint32_t bits) {
  timespec deadline{};
  if (deadline_ns) {
    deadline.tv_sec = static_cast<time_t>(*deadline_ns / kNsPerSecond);
    deadline.tv_nsec = static_cast<long>(*deadline_ns % kNsPerSecond);
  }
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time. A changed
  // counter (by any object: the sequence is read before the objects are
  // checked), a wake of one of `bits`, a signal or the deadline all return
  // to the caller, which checks its objects again.
  Futex(word(), FUTEX_WAIT_BITSET, sequence, deadline_ns ? &deadline : nullptr, bits);
}

std::uint32_t WakeBitOf(const Segment* segment, const void*) {
  // The bits named objects of this process took, and the next bit to give.
  static std::atomic<std::uint32_t> named_bits{0};
  static std::atomic<std::uint32_t> next{0};
  if (segment != nullptr) {
    // FNV-1a of the backing path: the same bit in every process.
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : segment->path()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    const std::uint32_t bit = 1U << ((h >> 32) % 32);
    named_bits.fetch_or(bit, std::memory_order_relaxed);
    return bit;
  }
  // An unnamed object is seen by this process alone: the bits go round in
  // turn, past those named objects took, so that up to 32 objects of the
  // process share none (a hash of addresses made some share one, and each
  // shared bit woke a thread for another's change).
  const std::uint32_t taken = named_bits.load(std::memory_order_relaxed);
  std::uint32_t bit = 0;
  for (int tries = 0; tries < 32; ++tries) {
    bit = 1U << (next.fetch_add(1, std::memory_order_relaxed) % 32);
    if ((taken & bit) == 0) break;
  }
  return bit;
}

std::shared_ptr<WakeChannel> AcquireWakeChannel() {
  // '#' never appears in a mapped object name ("%23" there), so no object
  // of the system can take this name.
  std::shared_ptr<Segment> segment = AcquireSegmentByBackingName(
      IpcNamespace() + "#wake", SegmentKind::kWake, sizeof(WakeRecord),
      SegmentOpen::kCreateOrOpen,
      [](void* payload, std::size_t) {
        new (payload) WakeRecord{};
        return true;
      },
      nullptr);
  if (!segment) return nullptr;
  return std::make_shared<WakeChannel>(std::move(segment));
}

}  // namespace internal

bool PeriodicTimer::Impl::TryConsume(std::int64_t now_ns) {
  std::lock_guard lock(mutex);
  if (!active || now_ns < due_ns) return false;
  if (period_ns == 0) {
    active = false;
  } else {
    // Expiries missed while nobody waited collapse into this one; the next
    // falls on the timer's own grid.
    due_ns += period_ns * ((now_ns - due_ns) / period_ns + 1);
  }
  return true;
}

std::optional<std::int64_t> PeriodicTimer::Impl::NextDue() {
  std::lock_guard lock(mutex);
  if (!active) return std::nullopt;
  return due_ns;
}

PeriodicTimer::PeriodicTimer() : impl_(std::make_unique<Impl>()) {
  impl_->wake = internal::AcquireWakeChannel();
  impl_->wake_bit = internal::WakeBitOf(nullptr, impl_.get());
}

PeriodicTimer::~PeriodicTimer() = default;

bool PeriodicTimer::Start(std::uint32_t first_due_ms, std::uint32_t period_ms) {
  if (!impl_->wake) return false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->active = true;
    impl_->due_ns = PerfCounter() + std::int64_t{first_due_ms} * internal::kNsPerMs;
    impl_->period_ns = std::int64_t{period_ms} * internal::kNsPerMs;
  }
  // A waiter asleep on the old due time recomputes its wake-up.
  impl_->wake->Notify(impl_->waiters, impl_->wake_bit);
  return true;
}

void PeriodicTimer::Stop() {
  std::lock_guard lock(impl_->mutex);
  impl_->active = false;
}

namespace {

// What one wait needs of each object, in index order.
struct WaitTarget {
  std::atomic<std::uint32_t>* waiters = nullptr;
  internal::WakeChannel* wake = nullptr;
  std::uint32_t wake_bit = 0;
  NamedEvent::Impl* event = nullptr;
  NamedSemaphore::Impl* semaphore = nullptr;
  PeriodicTimer::Impl* timer = nullptr;

  bool TryConsume(std::int64_t now_ns) const {
    if (event != nullptr) return event->TryConsume();
    if (semaphore != nullptr) return semaphore->TryConsume();
    return timer->TryConsume(now_ns);
  }
};

struct Describe {
  WaitTarget operator()(NamedEvent* event) const {
    if (event == nullptr) return {};
    NamedEvent::Impl& impl = event->impl();
    return {&impl.state->waiters, impl.wake.get(), impl.wake_bit, &impl, nullptr, nullptr};
  }
  WaitTarget operator()(NamedSemaphore* semaphore) const {
    if (semaphore == nullptr) return {};
    NamedSemaphore::Impl& impl = semaphore->impl();
    return {&impl.state->waiters, impl.wake.get(), impl.wake_bit, nullptr, &impl, nullptr};
  }
  WaitTarget operator()(PeriodicTimer* timer) const {
    if (timer == nullptr) return {};
    PeriodicTimer::Impl& impl = timer->impl();
    return {&impl.waiters, impl.wake.get(), impl.wake_bit, nullptr, nullptr, &impl};
  }
};

// Index of the first object that passes, consuming only that one; -1 if none.
int TryInOrder(std::span<const WaitTarget> targets, std::int64_t now_ns) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].TryConsume(now_ns)) return static_cast<int>(i);
  }
  return -1;
}

// The earliest of the caller's deadline and the running timers' expiries.
std::optional<std::int64_t> WakeUpTime(std::span<const WaitTarget> targets,
                                       std::optional<std::int64_t> deadline_ns) {
  std::optional<std::int64_t> wake_up = deadline_ns;
  for (const WaitTarget& target : targets) {
    if (target.timer == nullptr) continue;
    if (std::optional<std::int64_t> due = target.timer->NextDue()) {
      if (!wake_up || *due < *wake_up) wake_up = due;
    }
  }
  return wake_up;
}

// One wait's registration as a waiter on each of its objects.
class WaiterRegistration {
 public:
  explicit WaiterRegistration(std::span<const WaitTarget> targets) : targets_(targets) {
    for (const WaitTarget& target : targets_) target.waiters->fetch_add(1, std::memory_order_seq_cst);
  }
  ~WaiterRegistration() {
    for (const WaitTarget& target : targets_) target.waiters->fetch_sub(1, std::memory_order_seq_cst);
  }
  WaiterRegistration(const WaiterRegistration&) = delete;
  WaiterRegistration& operator=(const WaiterRegistration&) = delete;

 private:
  std::span<const WaitTarget> targets_;
};

// The Windows limit on the objects of one wait.
inline constexpr std::size_t kMaximumWaitObjects = 64;

}  // namespace

WaitAnyResult WaitForAny(std::span<const Waitable> objects, std::uint32_t timeout_ms) {
  constexpr WaitAnyResult kFailure{WaitStatus::kFailed, -1};
  if (objects.empty() || objects.size() > kMaximumWaitObjects) return kFailure;
  std::array<WaitTarget, kMaximumWaitObjects> storage;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    storage[i] = std::visit(Describe{}, objects[i]);
    // Every object must be usable and sleep on the same wake counter.
    if (storage[i].wake == nullptr || !storage[i].wake->SameCounter(*storage[0].wake)) {
      return kFailure;
    }
  }
  const std::span<const WaitTarget> targets(storage.data(), objects.size());
  internal::WakeChannel& wake = *storage[0].wake;
  std::uint32_t bits = 0;
  for (const WaitTarget& target : targets) bits |= target.wake_bit;

  std::int64_t now_ns = PerfCounter();
  if (int index = TryInOrder(targets, now_ns); index >= 0) return {WaitStatus::kSignaled, index};
  if (timeout_ms == 0) return {WaitStatus::kTimedOut, -1};
  std::optional<std::int64_t> deadline_ns;
  if (timeout_ms != kInfinite) deadline_ns = now_ns + std::int64_t{timeout_ms} * internal::kNsPerMs;

  WaiterRegistration registration(targets);
  for (;;) {
    // Read the counter before checking, so a change after the check cuts
    // the sleep short.
    const std::uint32_t sequence = wake.Sequence();
    now_ns = PerfCounter();
    if (int index = TryInOrder(targets, now_ns); index >= 0) return {WaitStatus::kSignaled, index};
    if (deadline_ns && now_ns >= *deadline_ns) return {WaitStatus::kTimedOut, -1};
    wake.Sleep(sequence, WakeUpTime(targets, deadline_ns), bits);
  }
}

}  // namespace plat
