// The layer-3 service-access-point record of Halyard: one fixed block of 809
// 32-bit words whose word 0 names what the rest holds. The front end queues
// requests in this form, layer 3 hands indications back in it, and inside
// layer 3 every downlink PDU is described as a request record before the
// formatter writes it, every uplink PDU read into an indication record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "stacks/halyard/shell/records.h"

namespace halyard::l3 {

// Type codes of word 0: the shell's one list, named here as the formatter
// names them.
using TetraDataType = halyard::TetraDllSapType;
using enum halyard::TetraDllSapType;

inline constexpr std::size_t kTetraDllSapWords = 809;

// The record itself is the shell's (its queues carry it): word 0 the type
// (`ulType`), the body from word 1. Words are host order (little-endian), as
// the front end lays them out; a field of a word's low or high half, or of
// its lowest bytes, sits at the matching byte offset of the record (message
// byte 4N is the first byte of word N).
using halyard::StructTetraDllSap;
static_assert(sizeof(StructTetraDllSap) == 4 * kTetraDllSapWords);
static_assert(offsetof(StructTetraDllSap, aulWords) == 4);
static_assert(std::is_trivially_copyable_v<StructTetraDllSap>);

inline std::uint32_t& W(StructTetraDllSap& r, std::size_t n) { return n == 0 ? r.ulType : r.aulWords[n - 1]; }
inline std::uint32_t W(const StructTetraDllSap& r, std::size_t n) { return n == 0 ? r.ulType : r.aulWords[n - 1]; }
inline std::uint16_t Lo(const StructTetraDllSap& r, std::size_t n) { return static_cast<std::uint16_t>(W(r, n)); }
inline std::uint16_t Hi(const StructTetraDllSap& r, std::size_t n) {
  return static_cast<std::uint16_t>(W(r, n) >> 16);
}
inline std::uint8_t B0(const StructTetraDllSap& r, std::size_t n) { return static_cast<std::uint8_t>(W(r, n)); }
inline std::uint8_t B1(const StructTetraDllSap& r, std::size_t n) { return static_cast<std::uint8_t>(W(r, n) >> 8); }
// A flag word means present only when it holds exactly 1.
inline bool Flag(const StructTetraDllSap& r, std::size_t n) { return W(r, n) == 1; }
inline const std::uint8_t* Bytes(const StructTetraDllSap& r) { return reinterpret_cast<const std::uint8_t*>(&r); }
inline std::uint8_t* Bytes(StructTetraDllSap& r) { return reinterpret_cast<std::uint8_t*>(&r); }
// Little-endian 16-bit value at message byte `at`.
inline std::uint16_t Half(const StructTetraDllSap& r, std::size_t at) {
  return static_cast<std::uint16_t>(Bytes(r)[at] | (Bytes(r)[at + 1] << 8));
}

}  // namespace halyard::l3
