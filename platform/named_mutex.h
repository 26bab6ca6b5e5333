// Named mutex shared between processes, with the Windows mutex's behaviour:
// recursive for its owner, handed over as abandoned when its owner dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/wait.h"

namespace plat {

class NamedMutex {
 public:
  // Creates the mutex or opens the existing one. `initial_owner` takes
  // ownership only when this call created it. `already_existed` (optional)
  // tells whether the name was already there. Null on failure.
  static std::unique_ptr<NamedMutex> Create(std::string_view name, bool initial_owner,
                                            bool* already_existed = nullptr);
  // Opens an existing mutex; null when none of that name exists.
  static std::unique_ptr<NamedMutex> Open(std::string_view name);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // kSignaled when taken, kAbandoned when taken from a dead owner,
  // kTimedOut after `timeout_ms` (kInfinite waits for ever).
  WaitStatus Wait(std::uint32_t timeout_ms = kInfinite);
  // One release per successful wait; false (and no effect) for a non-owner.
  bool Release();

  struct Impl;

 private:
  explicit NamedMutex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
