// Counting semaphore shared between processes (Windows semaphore semantics).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/wait.h"

namespace plat {

class NamedSemaphore {
 public:
  // An empty name makes an unnamed semaphore private to this process (it can
  // still take part in WaitForAny). Null on failure or bad counts.
  static std::unique_ptr<NamedSemaphore> Create(std::string_view name, std::int32_t initial,
                                                std::int32_t maximum,
                                                bool* already_existed = nullptr);
  static std::unique_ptr<NamedSemaphore> Open(std::string_view name);

  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Takes one count: kSignaled, or kTimedOut.
  WaitStatus Wait(std::uint32_t timeout_ms = kInfinite);
  // Adds `count`; fails without effect when the maximum would be passed.
  // `previous` (optional) receives the count before the release.
  bool Release(std::int32_t count = 1, std::int32_t* previous = nullptr);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit NamedSemaphore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
