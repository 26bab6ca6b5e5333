// Where layer 3's units write what they do: the copy's trace (module 4;
// a text is recorded as its id, the text being the id's meaning for the
// reader of the trace) and, when set, an observer that is told every text
// (the layer-3 object passes it on; the tests read it).
#pragma once

#include <cstdint>
#include <functional>

#include "stacks/framework/trace_token.h"

namespace halyard::l3 {

struct L3Log {
  const stk::TokenBufferHandle* trace = nullptr;
  std::function<void(const char*)> observer;

  // `id` is the message number within the unit's range of module 4.
  void Text(std::uint16_t id, const char* text) const {
    if (trace != nullptr) stk::Trace_WriteId(0x81040000u | id, trace);
    if (observer) observer(text);
  }
  void Value(std::uint16_t id, std::uint32_t value) const {
    if (trace != nullptr) stk::Trace_WriteValue(0x82040000u | id, value, trace);
  }
  void Values(std::uint16_t id, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3 = 0,
              std::uint32_t v4 = 0) const {
    if (trace != nullptr) stk::Trace_WriteValues(0x83040000u | id, v1, v2, v3, v4, trace);
  }
};

}  // namespace halyard::l3
