// The unit of exchange between the signal service and every option and stack
// library: one complex baseband sample, signed 16-bit I then signed 16-bit Q,
// in memory one little-endian 32-bit word with I in the low half. Arrays of
// pairs are contiguous. Both streaming entries, `Ext_Write_RxIQ_Data` and
// `Ext_Read_TxIQ_Data`, pass arrays of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct IqPair {
  std::int16_t I;
  std::int16_t Q;
};
static_assert(sizeof(IqPair) == 4);
static_assert(offsetof(IqPair, I) == 0);
static_assert(offsetof(IqPair, Q) == 2);
static_assert(std::is_trivially_copyable_v<IqPair>);
