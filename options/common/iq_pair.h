// One complex baseband sample as the signal service and the option libraries
// exchange it: signed 16-bit I then Q, one little-endian 32-bit word with I in
// the low half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct IqPair {
  std::int16_t i;
  std::int16_t q;
};
static_assert(sizeof(IqPair) == 4);
static_assert(offsetof(IqPair, i) == 0 && offsetof(IqPair, q) == 2);
static_assert(std::is_trivially_copyable_v<IqPair>);
