#include "signal_service/timers.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace {

struct TimerSlot {
  std::int64_t start = 0;  // performance-counter value
  double value_ms = 0.0;
};

std::mutex g_timer_lock;
std::array<TimerSlot, sheave::kTimerSlots> g_slots{};
std::int64_t g_frequency = 0;  // from the last StartTimer, 0 before
std::int64_t g_last_wall_ms = 0;

bool ValidSlot(int index) { return index >= 0 && index < sheave::kTimerSlots; }

}  // namespace

int StartTimer(int index) noexcept {
  if (!ValidSlot(index)) return 0;
  std::lock_guard lock(g_timer_lock);
  g_slots[index] = TimerSlot{plat::PerfCounter(), 0.0};
  g_frequency = plat::PerfFrequency();
  return g_frequency != 0 ? 1 : 0;
}

void StopTimer(int index) noexcept {
  if (!ValidSlot(index)) return;
  const std::int64_t now = plat::PerfCounter();
  std::lock_guard lock(g_timer_lock);
  TimerSlot& slot = g_slots[index];
  slot.value_ms = g_frequency != 0 ? static_cast<double>(now - slot.start) * 1000.0 / g_frequency : 0.0;
}

void GetTimerValue(int index, double* value) noexcept {
  if (!ValidSlot(index) || value == nullptr) return;
  std::lock_guard lock(g_timer_lock);
  *value = g_slots[index].value_ms;
}

void SetTimerValue(int index, double value) noexcept {
  if (!ValidSlot(index)) return;
  std::lock_guard lock(g_timer_lock);
  g_slots[index].value_ms = value;
}

double GetMS() noexcept {
  const std::int64_t now = plat::UnixTimeMs();
  std::lock_guard lock(g_timer_lock);
  const std::int64_t difference = now - g_last_wall_ms;
  g_last_wall_ms = now;
  return static_cast<double>(difference);
}
