// The skeleton of a stack thread's loops: wait for any of a list of objects
// (stop event first, the rest by their importance), hand the one signalled,
// by its index, to the loop's handler, and go on until the handler says to
// leave or a wait fails. A stack's thread runs one such loop while idle and
// another while running, each with its own list and handler.
#pragma once

#include <functional>
#include <span>

#include "platform/wait_any.h"

namespace stk::shell {

enum class LoopEnd { kLeft, kWaitFailed };

// What the handler answers for a wake-up.
enum class LoopStep { kGoOn, kLeave };

LoopEnd RunWaitAnyLoop(std::span<const plat::Waitable> objects, const std::function<LoopStep(int index)>& handle);

}  // namespace stk::shell
