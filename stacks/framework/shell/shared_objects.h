// The rows of a stack's table of the objects both copies share: each
// object's name, kind, semaphore counts and the trace ids of a failure to
// create (copy 1) or open (copy 2) it. The table, its order and what a stack
// does with the mapping stay the stack's own; taking one event or semaphore
// by its row is the same for every stack.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/named_event.h"
#include "platform/named_semaphore.h"

namespace stk::shell {

enum class SharedObjectKind : std::uint8_t { kMapping, kView, kSemaphore, kEvent };

struct SharedObject {
  const char* name;
  SharedObjectKind kind;
  std::uint32_t initial;  // semaphores: initial and maximum count
  std::uint32_t maximum;
  std::uint32_t create_failed_id;
  std::uint32_t open_failed_id;
};

// Creates (copy 1: `create`) or opens the row's semaphore, with the row's
// counts, or its event (auto reset, not set); false when it cannot.
bool TakeSharedObject(std::unique_ptr<plat::NamedSemaphore>& slot, const SharedObject& row, bool create);
bool TakeSharedObject(std::unique_ptr<plat::NamedEvent>& slot, const SharedObject& row, bool create);

}  // namespace stk::shell
