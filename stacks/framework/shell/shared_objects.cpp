#include "stacks/framework/shell/shared_objects.h"

namespace stk::shell {

bool TakeSharedObject(std::unique_ptr<plat::NamedSemaphore>& slot, const SharedObject& row, bool create) {
  slot = create ? plat::NamedSemaphore::Create(row.name, static_cast<std::int32_t>(row.initial),
                                               static_cast<std::int32_t>(row.maximum))
                : plat::NamedSemaphore::Open(row.name);
  return slot != nullptr;
}

bool TakeSharedObject(std::unique_ptr<plat::NamedEvent>& slot, const SharedObject& row, bool create) {
  slot = create ? plat::NamedEvent::Create(row.name, false, false) : plat::NamedEvent::Open(row.name);
  return slot != nullptr;
}

}  // namespace stk::shell
