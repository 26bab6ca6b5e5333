/*
 * Runs the repeater timing procedure on the shared duplex section: Bollard_DuplexState derives and
 * stores the state from the transmit clock and the settings, Bollard_DuplexMeasure recomputes it
 * before using each receive sync time, and Bollard_CycleMode maps a state to the receiver's sync
 * type. Bollard_DuplexReport reads only the state stored by the last Bollard_DuplexState call.
 */
#include "options/bollard/duplex.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace bollard {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A reference below this counts as unset. The reference is zeroed each time an offset becomes
// valid.
constexpr double kReferenceUnset = 1e-6;
constexpr double kWakeReportLimit = 10.0;  // s after the start of state 4
constexpr std::uint32_t kModeMsVoice = 2;
constexpr std::uint32_t kModeBsData = 1;

}  // namespace

void Bollard_DuplexClear(DuplexShared& d) {
  d = DuplexShared{};
  d.measured_offset = kNaN;
  d.repeater_slot = 1;
}

std::int32_t Bollard_DuplexState(BollardTxShared& tx) {
  DuplexShared& d = tx.duplex;
  const double now = Bollard_TxTime(tx);
  const bool active = d.enabled != 0 && tx.gen.on == 1 && tx.gen.repeater != 0;
  // Switching on drops the old offset and starts a 0.5 s pause. Switching on at 10.0 s gives state
  // 1 until 10.5 s, then probing.
  if (active && d.active_last == 0) {
    d.measured_offset = kNaN;
    d.start_time = now + kDuplexPause;
  }
  const bool valid = !std::isnan(d.measured_offset);
  // A newly valid offset starts the pause before waking. The cleared reference then keeps the
  // state at waking until a base-station sync renews it.
  if (valid && d.offset_valid_last == 0) {
    d.reference = 0.0;
    d.start_time = now + kDuplexPause;
  }
  d.active_last = active ? 1 : 0;
  d.offset_valid_last = valid ? 1 : 0;

  std::int32_t state = kDuplexAligned;
  if (!active) {
    state = kDuplexOff;
  } else if (!valid) {
    state = now < d.start_time ? kDuplexWaitProbe : kDuplexProbing;
  } else if (now < d.start_time) {
    state = kDuplexWaitWake;
  } else if (d.reference < kReferenceUnset || now - d.reference > kDuplexStale) {
    state = kDuplexWaking;
  }
  // The receive entry reads the state without the transmit mutex.
  std::atomic_ref<std::int32_t>(d.state).store(state, std::memory_order_relaxed);
  return state;
}

std::int32_t Bollard_DuplexReport(const BollardTxShared& tx) {
  switch (tx.duplex.state) {
    case kDuplexWaitProbe:
    case kDuplexProbing:
    case kDuplexWaitWake:
      return 2;
    case kDuplexWaking:
      return Bollard_TxTime(tx) > tx.duplex.start_time + kWakeReportLimit ? 1 : 2;
    case kDuplexAligned:
      return 3;
    default:
      return 0;
  }
}

void Bollard_DuplexMeasure(BollardTxShared& tx, double t, std::uint32_t mode) {
  const std::int32_t state = Bollard_DuplexState(tx);
  DuplexShared& d = tx.duplex;
  if (state == kDuplexProbing && mode == kModeMsVoice) {
    const double offset = d.probe_tx_time - t;
    // A mismatch restarts the count at 1, so it takes a run of offsets, each within 0.9 ms of the
    // previous one. Storing the offset then ends probing at the next state update.
    if (std::fabs(offset - d.last_offset) <= kDuplexTolerance) {
      if (++d.consistent >= kDuplexConsistent) {
        d.measured_offset = offset;
        d.consistent = 1;
      }
    } else {
      d.consistent = 1;
    }
    d.last_offset = offset;
  } else if ((state == kDuplexWaking || state == kDuplexAligned) && mode <= kModeBsData) {
    const double c = std::fmod(t - d.last_bs_sync, kDuplexFrame);
    d.last_bs_sync = t;
    // Only intervals whose remainder modulo 60 ms is below 0.9 ms or above 29.1 ms renew the
    // reference. An interval of 120.1 ms leaves 0.1 ms and is kept.
    if (c < kDuplexTolerance || c > kDuplexSlot - kDuplexTolerance) {
      d.reference = (d.repeater_slot - 1) * kDuplexSlot + d.measured_offset + t;
    }
  }
}

std::uint32_t Bollard_CycleMode(std::int32_t duplex_state, std::uint32_t monitor_type) {
  if (duplex_state == kDuplexProbing) return kModeMsVoice;
  if (duplex_state == kDuplexWaking) return kModeBsData;
  return monitor_type;
}

}  // namespace bollard
