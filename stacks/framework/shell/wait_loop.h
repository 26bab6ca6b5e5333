// The skeleton of a stack thread's loops: wait for any of a list of objects
// (stop event first, the rest by their importance), hand the one signalled,
// by its index, to the loop's handler, and go on until the handler says to
// leave or a wait fails. A stack's thread runs one such loop while idle and
// another while running, each with its own list and handler.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/wait_any.h"

namespace stk::shell {

enum class LoopEnd { kLeft, kWaitFailed };

// What the handler answers for a wake-up.
enum class LoopStep { kGoOn, kLeave };

LoopEnd RunWaitAnyLoop(std::span<const plat::Waitable> objects, const std::function<LoopStep(int index)>& handle);

// The same loop, with `quiet` run whenever `look_ms` pass without a wake-up
// (an idle copy looking at the other side now and then).
LoopEnd RunWaitAnyLoop(std::span<const plat::Waitable> objects, const std::function<LoopStep(int index)>& handle,
                       std::uint32_t look_ms, const std::function<void()>& quiet);

}  // namespace stk::shell
