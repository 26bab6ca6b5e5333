// The copy's instance lock (and the shared queues' mutexes) taken for one
// operation with the stack shell's bounded wait; the copy's trace reports a
// wait that failed. Internal to the shell.
#pragma once

#include "platform/named_mutex.h"
#include "platform/named_semaphore.h"
#include "stacks/bowline/shell/bowline_system.h"
#include "stacks/bowline/shell/trace_ids.h"
#include "stacks/framework/shell/wait_guard.h"

namespace bowline {

using SemaphoreGuard = stk::shell::WaitGuard<plat::NamedSemaphore>;
using MutexGuard = stk::shell::WaitGuard<plat::NamedMutex>;

}  // namespace bowline
