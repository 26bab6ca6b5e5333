// Settings shared by the two copies of a stack library: the copy that loads
// a settings file keeps them, puts them into the shared mapping when they
// differ from what is there and wakes the other copy with that copy's change
// event; the other copy's stack thread takes them over on its event when
// they differ from its own. `Record` is the stack's settings record (plain
// data, compared byte for byte).
#pragma once

#include <cstring>
#include <type_traits>

#include "platform/named_event.h"

namespace stk::shell {

// The loading copy's step: true when the shared record changed (and the
// other copy's event, when there is one, was set). Loading what is already
// shared sets no event.
template <class Record>
bool ShareSettings(const Record& loaded, Record& shared, plat::NamedEvent* other_copy_event) {
  static_assert(std::is_trivially_copyable_v<Record>);
  if (std::memcmp(&shared, &loaded, sizeof loaded) == 0) return false;
  std::memcpy(&shared, &loaded, sizeof loaded);
  if (other_copy_event != nullptr) other_copy_event->Set();
  return true;
}

// The other copy's step on its change event: true when its own record took
// the shared one over.
template <class Record>
bool TakeSharedSettings(Record& own, const Record& shared) {
  static_assert(std::is_trivially_copyable_v<Record>);
  if (std::memcmp(&own, &shared, sizeof own) == 0) return false;
  std::memcpy(&own, &shared, sizeof own);
  return true;
}

}  // namespace stk::shell
