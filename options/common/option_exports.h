// The shape of an option library's configuration and query exports: take the
// option's mutex, work on the shared section, release, answer. Each library
// names its mutex and the part of its section an export works on.
#pragma once

#include <utility>

#include "options/common/option_mutex.h"
#include "platform/named_mapping.h"

namespace opt {

// An export that only works under its mutex: runs fn(section) and answers
// the success of the release (1, or 0 when the release failed). An inert
// library (section not mapped) does nothing and answers 0.
template <class Shared, class Fn>
int Opt_UnderMutex(const plat::SharedSection<Shared>& shared, OptMutex& mutex, Fn&& fn) {
  if (!shared.attached()) return 0;
  OptLock lock(mutex);
  std::forward<Fn>(fn)(shared.get());
  return lock.Release() ? 1 : 0;
}

// A query export with a result of its own: fn(section), computed under the
// mutex. An inert library answers `inert`.
template <class Shared, class Fn>
int Opt_QueryUnderMutex(const plat::SharedSection<Shared>& shared, OptMutex& mutex, int inert,
                        Fn&& fn) {
  if (!shared.attached()) return inert;
  OptLock lock(mutex);
  return std::forward<Fn>(fn)(shared.get());
}

}  // namespace opt
