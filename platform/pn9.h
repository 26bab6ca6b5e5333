// The 9-bit pseudo-random sequence of ITU-T O.150 (PN9): a nine-stage shift
// register with feedback from stages 5 and 9, b(n) = b(n-9) XOR b(n-5),
// starting with nine ones; period 511. One engine for every user of PN9: the
// base-station test's T1 bursts and bit-error counts, the cell emulator's T1
// test mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/kernel_builds.h"

namespace plat {

inline constexpr std::size_t kPn9Period = 511;

// One period, one bit a byte, from the nine ones.
constexpr std::array<std::uint8_t, kPn9Period> Pn9Bits() {
  std::array<std::uint8_t, kPn9Period> b{};
  for (std::size_t n = 0; n < kPn9Period; ++n) b[n] = n < 9 ? 1 : static_cast<std::uint8_t>(b[n - 9] ^ b[n - 5]);
  return b;
}
inline constexpr std::array<std::uint8_t, kPn9Period> kPn9Bits = Pn9Bits();

// Eight periods (4,088 bits) packed most significant bit first, and four
// spare bytes so that a reader may take five bytes from any bit phase.
inline constexpr std::size_t kPn9StreamBits = 8 * kPn9Period;
constexpr std::array<std::uint8_t, kPn9Period + 4> Pn9ByteTable() {
  std::array<std::uint8_t, kPn9Period + 4> t{};
  for (std::size_t i = 0; i < kPn9StreamBits; ++i) {
    if (kPn9Bits[i % kPn9Period] != 0) t[i / 8] = static_cast<std::uint8_t>(t[i / 8] | (0x80u >> (i % 8)));
  }
  return t;
}
inline constexpr std::array<std::uint8_t, kPn9Period + 4> kPn9ByteTable = Pn9ByteTable();

// Up to 32 bits of the 4,088-bit stream from bit `phase` (below 4,088; bits
// past the stream's end continue from its start), the earliest the most
// significant of `count`.
std::uint32_t Pn9StreamBits(std::uint32_t phase, std::uint32_t count);

// Compares `count` (at most 512) received bits, packed most significant
// first from `bytes`, with the sequence at every phase 0..510 in turn and
// returns the fewest differences; `phase` gets the first phase that gives
// them. The search stops at the first phase without a difference.
inline constexpr std::size_t kPn9SearchMaxBits = 512;
std::uint32_t Pn9SearchPhase(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& phase);
// Runs the search's `build` in this process from now on (tests and
// benchmarks); false, with nothing changed, where the processor lacks it.
bool SelectPn9SearchBuild(KernelBuild build);

}  // namespace plat
