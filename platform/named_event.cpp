#include "platform/named_event.h"

#include <array>
#include <new>

#include "platform/sync_state.h"

namespace plat {

bool NamedEvent::Impl::TryConsume() {
  if (state->manual_reset != 0) return state->signaled.load(std::memory_order_seq_cst) != 0;
  std::uint32_t expected = 1;
  return state->signaled.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
}

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, bool manual_reset,
                                               bool initial_state, bool* already_existed) {
  auto impl = std::make_unique<Impl>();
  impl->wake = internal::AcquireWakeChannel();
  if (!impl->wake) return nullptr;
  const std::uint32_t signaled = initial_state ? 1 : 0;
  const std::uint32_t manual = manual_reset ? 1 : 0;
  bool existed = false;
  if (name.empty()) {
    impl->private_state.reset(new internal::EventState{{signaled}, manual, {0}});
    impl->state = impl->private_state.get();
    impl->wake_bit = internal::WakeBitOf(impl->segment.get(), impl->state);
  } else {
    // An existing event keeps its own reset mode and state.
    impl->segment = internal::AcquireSegment(
        name, internal::SegmentKind::kEvent, sizeof(internal::EventState),
        internal::SegmentOpen::kCreateOrOpen,
        [&](void* payload, std::size_t) {
          new (payload) internal::EventState{{signaled}, manual, {0}};
          return true;
        },
        &existed);
    if (!impl->segment) return nullptr;
    impl->state = static_cast<internal::EventState*>(impl->segment->payload());
    impl->wake_bit = internal::WakeBitOf(impl->segment.get(), impl->state);
  }
  if (already_existed != nullptr) *already_existed = existed;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  impl->wake = internal::AcquireWakeChannel();
  if (!impl->wake) return nullptr;
  impl->segment =
      internal::AcquireSegment(name, internal::SegmentKind::kEvent, sizeof(internal::EventState),
                               internal::SegmentOpen::kOpenExisting, nullptr, nullptr);
  if (!impl->segment) return nullptr;
  impl->state = static_cast<internal::EventState*>(impl->segment->payload());
  impl->wake_bit = internal::WakeBitOf(impl->segment.get(), impl->state);
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

WaitStatus NamedEvent::Wait(std::uint32_t timeout_ms) {
  if (impl_->TryConsume()) return WaitStatus::kSignaled;
  const std::array<Waitable, 1> self{this};
  return WaitForAny(self, timeout_ms).status;
}

bool NamedEvent::Set() {
  impl_->state->signaled.store(1, std::memory_order_seq_cst);
  impl_->wake->Notify(impl_->state->waiters, impl_->wake_bit);
  return true;
}

bool NamedEvent::Reset() {
  impl_->state->signaled.store(0, std::memory_order_seq_cst);
  return true;
}

}  // namespace plat
