#include "stacks/bowline/trunking/layer3/soft_timer.h"

#include <algorithm>

namespace bowline {

std::int32_t TickDiff(std::uint32_t a, std::uint32_t b) {
  // A tick may come from outside the counter's range (the front end queues
  // the application's timer indications itself): the difference is taken in
  // 64 bits and brought within one counter turn before it is wrapped, which
  // leaves the result of ticks on the counter as it was.
  std::int64_t d = (static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b)) % kTickModulo;
  if (d < -kTickHalf) d += kTickModulo;
  if (d > kTickHalf) d -= kTickModulo;
  return static_cast<std::int32_t>(d);
}

bool TimerList::Running(const SoftTimer& t) const {
  return t.prev != 0 || t.next != 0 || list_.head == Offset(&t);
}

void TimerList::Start(SoftTimer& t, std::uint32_t id, std::uint64_t frames, std::uint32_t kind,
                      const void* owner) {
  const std::uint64_t ticks = std::min<std::uint64_t>(2 * frames, kTimerMaxTicks);
  const auto expiry = static_cast<std::uint32_t>((now_ + ticks) % kTickModulo);
  Stop(t);
  // Walk past every node that expires no later than the new timer.
  std::uint32_t before = list_.head;  // insert before this node (0: at the end)
  std::uint32_t last = 0;             // the last node passed
  for (unsigned n = 0; before != 0 && n < kTimerWalkLimit; ++n) {
    const SoftTimer* node = At(before);
    if (TickDiff(node->expiry, expiry) > 0) break;
    last = before;
    before = node->next;
  }
  const std::uint32_t self = Offset(&t);
  if (last == 0) {  // at the head
    t.prev = 0;
    t.next = list_.head;
    if (list_.head != 0) At(list_.head)->prev = self;
    list_.head = self;
    if (list_.tail == 0) list_.tail = self;
  } else {  // behind the last node passed
    SoftTimer* l = At(last);
    t.prev = last;
    t.next = l->next;
    if (l->next != 0) At(l->next)->prev = self; else list_.tail = self;
    l->next = self;
  }
  t.owner = Offset(owner);
  t.id = id;
  t.kind = kind;
  t.expiry = expiry;
}

bool TimerList::Stop(SoftTimer& t) {
  if (!Running(t)) return false;
  if (t.prev != 0) At(t.prev)->next = t.next; else list_.head = t.next;
  if (t.next != 0) At(t.next)->prev = t.prev; else list_.tail = t.prev;
  t = SoftTimer{};
  return true;
}

std::uint32_t TimerList::Remaining(const SoftTimer& t, bool raw) const {
  if (!Running(t)) return raw ? 0xFFFFFFFFu : 0u;
  if (raw) return t.expiry;
  return static_cast<std::uint32_t>(std::max(TickDiff(t.expiry, now_), 0)) / 2;
}

SoftTimer* TimerList::ExpiredHead() const {
  SoftTimer* h = Head();
  return h != nullptr && TickDiff(h->expiry, now_) <= 0 ? h : nullptr;
}

// ---- Pending ring ----

namespace {
bool Recordable(std::uint32_t handle) { return handle != kHandleNone && handle != kHandleOwn; }

int FindPending(const PendingRing& ring, std::uint32_t handle, unsigned back) {
  const unsigned start = (ring.write_index + kPendingEntries - back) % kPendingEntries;
  for (unsigned k = 0; k < kPendingEntries; ++k) {
    const unsigned i = (start + k) % kPendingEntries;
    if (ring.handles[i] == handle) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

void Raw_Pending_Add(PendingRing& ring, std::uint32_t handle, std::uint8_t kind, std::uint32_t value) {
  if (!Recordable(handle)) return;
  ring.write_index = static_cast<std::uint8_t>((ring.write_index + 1) % kPendingEntries);
  ring.handles[ring.write_index] = handle;
  ring.values[ring.write_index] = value;
  ring.kinds[ring.write_index] = kind;
}

bool Raw_Pending_Remove(PendingRing& ring, std::uint32_t handle) {
  if (!Recordable(handle)) return false;
  const int i = FindPending(ring, handle, 3);
  if (i < 0) return false;
  ring.handles[i] = 0;
  ring.values[i] = 0;
  ring.kinds[i] = 0;
  return true;
}

bool Raw_Pending_Find(const PendingRing& ring, std::uint32_t handle) {
  return Recordable(handle) && FindPending(ring, handle, 3) >= 0;
}

const PendingEntry* Raw_Pending_Lookup(const PendingRing& ring, std::uint32_t handle, PendingEntry& out) {
  if (!Recordable(handle)) return nullptr;
  const int i = FindPending(ring, handle, 4);
  if (i < 0) return nullptr;
  out = {ring.handles[i], ring.values[i], ring.kinds[i]};
  return &out;
}

}  // namespace bowline
