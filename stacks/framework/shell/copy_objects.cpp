#include "stacks/framework/shell/copy_objects.h"

namespace stk::shell {
namespace {

std::unique_ptr<plat::NamedEvent> Event(bool manual) { return plat::NamedEvent::Create("", manual, false); }

}  // namespace

bool CopyOwnObjects::Create() {
  stop = Event(true);
  thread_end = Event(false);
  msg = Event(false);
  rx_data = Event(false);
  run = Event(true);
  l3_to_lower = plat::NamedSemaphore::Create("", 1, 100);
  lower_to_l3 = plat::NamedSemaphore::Create("", 1, 100);
  measure_stop = Event(true);
  measure_end = Event(false);
  measure = Event(false);
  return stop && thread_end && msg && rx_data && run && l3_to_lower && lower_to_l3 && measure_stop &&
         measure_end && measure;
}

void CopyOwnObjects::Reset() { *this = CopyOwnObjects{}; }

void StopCopyThread(std::thread& thread, plat::NamedEvent* stop, plat::NamedEvent* ended) {
  if (!thread.joinable()) return;
  if (stop != nullptr) stop->Set();
  if (ended != nullptr) ended->Wait(kThreadEndWaitMs);
  thread.join();
}

}  // namespace stk::shell
