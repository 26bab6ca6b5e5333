// Software timers on the TDMA slot tick and the ring of requests that wait
// for their answer: one engine for layer 3 and the application layer.
//
// The tick is the lower MAC's slot counter (one count per 30 ms slot, modulo
// 24576); it reaches the layers once per TDMA frame, so it advances by 2.
// Durations are counted in frames of 60 ms. The timer records lie inside the
// layer's own record, which is saved in token files: the list links and the
// owner are byte offsets from the start of that record (0 for none), so a
// reloaded record keeps a valid list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stacks/bowline/trunking/layer3/record_list.h"

namespace bowline {

inline constexpr std::uint32_t kTickModulo = 24576;
inline constexpr std::int32_t kTickHalf = 12288;
inline constexpr std::uint32_t kTimerMaxTicks = 12287;
inline constexpr unsigned kTimerWalkLimit = 1000;     // nodes walked when inserting
inline constexpr unsigned kTimerExpiryLimit = 1000;   // expiries in one tick

// Wrapped difference a - b of two tick values, within -12288..12288.
std::int32_t TickDiff(std::uint32_t a, std::uint32_t b);

// Seconds to frames of 60 ms (integer division: 4 s give 66).
constexpr std::uint32_t SecondsToFrames(std::uint32_t s) { return s * 1000u / 60u; }

// stL3Timer of layer 3 and SoftTimer of the application layer: stopped, all zero.
struct SoftTimer {
  std::uint32_t prev;    // offset of the previous record, 0 at the head
  std::uint32_t next;    // offset of the next record, 0 at the tail
  std::uint32_t owner;   // offset of the record the expiry is for, 0 none
  std::uint32_t kind;    // class
  std::uint32_t id;
  std::uint32_t expiry;  // tick value
};
static_assert(sizeof(SoftTimer) == 24);
using stL3Timer = SoftTimer;

struct TimerListHead {
  std::uint32_t head;
  std::uint32_t tail;
};

// The list of one layer over its record `base`; `now` is the layer's tick.
class TimerList {
 public:
  TimerList(void* base, TimerListHead& list, const std::uint32_t& now)
      : links_(base), list_(list), now_(now) {}

  std::uint32_t Offset(const void* record) const { return links_.Offset(record); }
  template <class T = SoftTimer>
  T* At(std::uint32_t offset) const {
    return links_.At<T>(offset);
  }

  bool Running(const SoftTimer& t) const;
  // (Re)starts `t`: expiry now + min(2 x frames, 12287) ticks; sorted behind
  // every timer with the same or an earlier expiry.
  void Start(SoftTimer& t, std::uint32_t id, std::uint64_t frames, std::uint32_t kind, const void* owner);
  // Unlinks a running timer and clears it; false when it was not running.
  bool Stop(SoftTimer& t);
  // Remaining frames (0 when stopped); raw: the expiry itself, all ones when stopped.
  std::uint32_t Remaining(const SoftTimer& t, bool raw) const;
  // The list's head when it has expired at `now`, else null.
  SoftTimer* ExpiredHead() const;
  SoftTimer* Head() const { return At(list_.head); }

 private:
  RecordLinks links_;
  TimerListHead& list_;
  const std::uint32_t& now_;
};

// ---- Requests waiting for their answer ----------------------------------------------

inline constexpr std::size_t kPendingEntries = 32;
inline constexpr std::uint32_t kHandleNone = 0;
inline constexpr std::uint32_t kHandleOwn = 0xFFFFFFFFu;

struct PendingRing {
  std::uint32_t handles[kPendingEntries];  // 0 = free
  std::uint32_t values[kPendingEntries];
  std::uint8_t kinds[kPendingEntries];
  std::uint8_t write_index;  // the last entry written
  std::uint8_t pad[3];
};
static_assert(sizeof(PendingRing) == 292);

struct PendingEntry {
  std::uint32_t handle;
  std::uint32_t value;
  std::uint8_t kind;
};

// Records a request in the next entry, overwriting what was there; handles 0
// and all ones are not recorded.
void Raw_Pending_Add(PendingRing& ring, std::uint32_t handle, std::uint8_t kind, std::uint32_t value);
// Clears the first entry of `handle`, searching from write index - 3; false when none.
bool Raw_Pending_Remove(PendingRing& ring, std::uint32_t handle);
// Whether `handle` is in the ring (the search of Raw_Pending_Remove, without change).
bool Raw_Pending_Find(const PendingRing& ring, std::uint32_t handle);
// The first entry of `handle`, searching from write index - 4; it stays. Null when none.
const PendingEntry* Raw_Pending_Lookup(const PendingRing& ring, std::uint32_t handle, PendingEntry& out);

}  // namespace bowline
