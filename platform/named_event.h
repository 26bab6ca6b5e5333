// Event shared between processes, manual or automatic reset (Windows event
// semantics; there is no pulse).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/wait.h"

namespace plat {

class NamedEvent {
 public:
  // An empty name makes an unnamed event private to this process.
  static std::unique_ptr<NamedEvent> Create(std::string_view name, bool manual_reset,
                                            bool initial_state, bool* already_existed = nullptr);
  static std::unique_ptr<NamedEvent> Open(std::string_view name);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // An automatic-reset event is reset by the one wait that it releases.
  WaitStatus Wait(std::uint32_t timeout_ms = kInfinite);
  bool Set();
  bool Reset();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
