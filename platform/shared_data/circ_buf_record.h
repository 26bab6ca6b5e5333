// The record of a named circular buffer as the shared-data library lends it
// for the "VLB IQ Stream": 72 bytes of little-endian 32-bit fields, the same
// layout in every process that maps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sheave {

struct CircBuf {
  std::uint32_t Open;         // 1 once opened
  std::uint32_t Oldest;       // index of the oldest element held
  std::uint32_t ReadIndex;    // index of the next element to read
  std::uint32_t WriteIndex;   // index of the next element to write
  std::uint32_t Written;      // elements held, at most Capacity
  std::uint32_t Consumed;     // held elements already read, counted from Oldest
  std::uint32_t Capacity;     // number of elements
  std::uint32_t ElementSize;  // bytes per element
  std::uint32_t TimeoutMs;    // mutex wait in ms, 0xFFFFFFFF: none
  char Name[32];              // buffer and mutex name, at most 29 characters and a NUL
  // The element storage lives in the process that opened the buffer. A
  // pointer would not fit 32 bits nor mean anything in another process, so
  // the field holds the number of that storage in the opening process
  // (0: not open).
  std::uint32_t Data;
};

static_assert(std::is_trivially_copyable_v<CircBuf>);
static_assert(sizeof(CircBuf) == 72);
static_assert(offsetof(CircBuf, Open) == 0);
static_assert(offsetof(CircBuf, Oldest) == 4);
static_assert(offsetof(CircBuf, ReadIndex) == 8);
static_assert(offsetof(CircBuf, WriteIndex) == 12);
static_assert(offsetof(CircBuf, Written) == 16);
static_assert(offsetof(CircBuf, Consumed) == 20);
static_assert(offsetof(CircBuf, Capacity) == 24);
static_assert(offsetof(CircBuf, ElementSize) == 28);
static_assert(offsetof(CircBuf, TimeoutMs) == 32);
static_assert(offsetof(CircBuf, Name) == 36);
static_assert(offsetof(CircBuf, Data) == 68);

}  // namespace sheave
