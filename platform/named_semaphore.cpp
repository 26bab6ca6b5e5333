#include "platform/named_semaphore.h"

#include <array>
#include <new>

#include "platform/sync_state.h"

namespace plat {

bool NamedSemaphore::Impl::TryConsume() {
  std::int32_t count = state->count.load(std::memory_order_relaxed);
  while (count > 0) {
    if (state->count.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst)) {
      return true;
    }
  }
  return false;
}

NamedSemaphore::NamedSemaphore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedSemaphore::~NamedSemaphore() = default;

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name, std::int32_t initial,
                                                       std::int32_t maximum,
                                                       bool* already_existed) {
  // The Windows checks: a positive maximum and 0 <= initial <= maximum, also
  // when the semaphore exists already (its own counts are kept then).
  if (maximum <= 0 || initial < 0 || initial > maximum) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->wake = internal::AcquireWakeChannel();
  if (!impl->wake) return nullptr;
  bool existed = false;
  if (name.empty()) {
    impl->private_state.reset(new internal::SemaphoreState{{initial}, maximum, {0}});
    impl->state = impl->private_state.get();
    impl->wake_bit = internal::WakeBitOf(impl->segment.get(), impl->state);
  } else {
    impl->segment = internal::AcquireSegment(
        name, internal::SegmentKind::kSemaphore, sizeof(internal::SemaphoreState),
        internal::SegmentOpen::kCreateOrOpen,
        [&](void* payload, std::size_t) {
          new (payload) internal::SemaphoreState{{initial}, maximum, {0}};
          return true;
        },
        &existed);
    if (!impl->segment) return nullptr;
    impl->state = static_cast<internal::SemaphoreState*>(impl->segment->payload());
    impl->wake_bit = internal::WakeBitOf(impl->segment.get(), impl->state);
  }
  if (already_existed != nullptr) *already_existed = existed;
  return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(std::move(impl)));
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Open(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  impl->wake = internal::AcquireWakeChannel();
  if (!impl->wake) return nullptr;
  impl->segment = internal::AcquireSegment(name, internal::SegmentKind::kSemaphore,
                                           sizeof(internal::SemaphoreState),
                                           internal::SegmentOpen::kOpenExisting, nullptr, nullptr);
  if (!impl->segment) return nullptr;
  impl->state = static_cast<internal::SemaphoreState*>(impl->segment->payload());
  impl->wake_bit = internal::WakeBitOf(impl->segment.get(), impl->state);
  return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(std::move(impl)));
}

WaitStatus NamedSemaphore::Wait(std::uint32_t timeout_ms) {
  // Uncontended: one compare-exchange, no system call.
  if (impl_->TryConsume()) return WaitStatus::kSignaled;
  const std::array<Waitable, 1> self{this};
  return WaitForAny(self, timeout_ms).status;
}

bool NamedSemaphore::Release(std::int32_t count, std::int32_t* previous) {
  if (count <= 0) return false;
  internal::SemaphoreState& state = *impl_->state;
  std::int32_t current = state.count.load(std::memory_order_relaxed);
  do {
    if (current > state.maximum - count) return false;  // would pass the maximum
  } while (!state.count.compare_exchange_weak(current, current + count, std::memory_order_seq_cst));
  if (previous != nullptr) *previous = current;
  impl_->wake->Notify(state.waiters, impl_->wake_bit);
  return true;
}

}  // namespace plat
