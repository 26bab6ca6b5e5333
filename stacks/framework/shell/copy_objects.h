// A copy's own events and semaphores: those only its own process uses (its
// stack thread's stop, end, message, received-data and run events, the two
// locks of the rings between layer 3 and the layer below it, and its
// measurement thread's stop, end and wake events). Every stack creates the
// same set; its instance block records which existed.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/named_event.h"
#include "platform/named_semaphore.h"

namespace stk::shell {

struct CopyOwnObjects {
  std::unique_ptr<plat::NamedEvent> stop;        // manual reset: the stack thread ends
  std::unique_ptr<plat::NamedEvent> thread_end;  // the stack thread has ended
  std::unique_ptr<plat::NamedEvent> msg;         // a message for the stack thread
  std::unique_ptr<plat::NamedEvent> rx_data;     // received data for the stack thread
  std::unique_ptr<plat::NamedEvent> run;         // manual reset: the stack runs
  std::unique_ptr<plat::NamedSemaphore> l3_to_lower;  // 1 of 100: the ring from layer 3 down
  std::unique_ptr<plat::NamedSemaphore> lower_to_l3;  // 1 of 100: the ring up to layer 3
  std::unique_ptr<plat::NamedEvent> measure_stop;  // manual reset: the measurement thread ends
  std::unique_ptr<plat::NamedEvent> measure_end;   // the measurement thread has ended
  std::unique_ptr<plat::NamedEvent> measure;       // a capture to measure

  // Creates them all, unnamed; false when any could not be made.
  bool Create();
  // Closes them all.
  void Reset();
};

inline constexpr std::uint32_t kThreadEndWaitMs = 2000;

// Ends one of a copy's threads: its stop event set, its end event awaited
// (at most kThreadEndWaitMs), then joined even when it did not end within
// the wait, since it uses the copy's pool that is about to go. Nothing when
// the thread is not running.
void StopCopyThread(std::thread& thread, plat::NamedEvent* stop, plat::NamedEvent* ended);

}  // namespace stk::shell
