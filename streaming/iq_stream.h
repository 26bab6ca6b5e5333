// The streaming contract between the signal service and every option and
// stack library: the unit of exchange, the block sizes, the two entries the
// service binds by name and what their results mean. Both sides include this
// header; it belongs to neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/export.h"

// One complex baseband sample: signed 16-bit I, then signed 16-bit Q; in
// memory one little-endian 32-bit word with I in the low half. Arrays of
// pairs are contiguous.
struct IqPair {
  std::int16_t I;
  std::int16_t Q;
};
static_assert(sizeof(IqPair) == 4);
static_assert(offsetof(IqPair, I) == 0);
static_assert(offsetof(IqPair, Q) == 2);
static_assert(std::is_trivially_copyable_v<IqPair>);

// The two entries every option and stack library defines. Declared here, so
// that a library's definition with another signature does not compile; the
// service binds them by name and calls them through the types below.
//
// Receive entry, on the service's receive thread: the service's block, valid
// only during the call, and its count. The service ignores the result.
Q4700_EXPORT int Ext_Write_RxIQ_Data(const IqPair* samples, std::uint32_t count) noexcept;
// Transmit entry, on the service's transmit thread: room for *count pairs;
// the library writes its pairs and may write a count back.
Q4700_EXPORT int Ext_Read_TxIQ_Data(IqPair* samples, std::uint32_t* count) noexcept;

namespace iq_stream {

inline constexpr const char* kRxEntryName = "Ext_Write_RxIQ_Data";
inline constexpr const char* kTxEntryName = "Ext_Read_TxIQ_Data";
using RxIqEntry = decltype(&Ext_Write_RxIQ_Data);
using TxIqEntry = decltype(&Ext_Read_TxIQ_Data);

// Pairs in one receive block from the card (208000 pairs/s, 24.6 ms); the
// simulation's playback hands fewer when its file ends.
inline constexpr std::uint32_t kRxBlockPairs = 5120;
// Pairs in one transmit block at the libraries' boundary (48000 pairs/s).
inline constexpr std::uint32_t kTxBlockPairs = 3200;

// Results of the two entries. Which counts a library refuses, cuts or takes
// is its own; what a result means is shared.
// Done: the block was taken, or the transmit block is full.
inline constexpr int IQ_DONE = 0;
// Transmit: only the written-back count was delivered (the count was cut to
// the block or to whole symbols); the service fills the rest with its
// carrier.
inline constexpr int IQ_COUNT_CUT = 2;
// A missing argument or too many samples; nothing was done.
inline constexpr int IQ_BAD_ARGUMENT = -1;

}  // namespace iq_stream
