#include "stacks/framework/shell/wait_loop.h"

namespace stk::shell {

LoopEnd RunWaitAnyLoop(std::span<const plat::Waitable> objects, const std::function<LoopStep(int index)>& handle) {
  while (true) {
    const plat::WaitAnyResult r = plat::WaitForAny(objects);
    if (r.status != plat::WaitStatus::kSignaled) return LoopEnd::kWaitFailed;
    if (handle(r.index) == LoopStep::kLeave) return LoopEnd::kLeft;
  }
}

LoopEnd RunWaitAnyLoop(std::span<const plat::Waitable> objects, const std::function<LoopStep(int index)>& handle,
                       std::uint32_t look_ms, const std::function<void()>& quiet) {
  while (true) {
    const plat::WaitAnyResult r = plat::WaitForAny(objects, look_ms);
    if (r.status == plat::WaitStatus::kTimedOut) {
      quiet();
      continue;
    }
    if (r.status != plat::WaitStatus::kSignaled) return LoopEnd::kWaitFailed;
    if (handle(r.index) == LoopStep::kLeave) return LoopEnd::kLeft;
  }
}

}  // namespace stk::shell
