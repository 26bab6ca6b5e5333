// GF(2^8) of the DMR Reed-Solomon code (ETSI TS 102 361-1 B.3.11): the field
// of the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), alpha = 2,
// with its exponent and logarithm tables computed from the polynomial.
#pragma once

#include <array>
#include <cstdint>

namespace bowline::internal {

inline constexpr unsigned kGfPoly = 0x11D;

// alpha^0 .. alpha^254, entry 255 again 1.
constexpr std::array<std::uint8_t, 256> MakeGfExp() {
  std::array<std::uint8_t, 256> t{};
  unsigned v = 1;
  for (unsigned i = 0; i < 255; ++i) {
    t[i] = static_cast<std::uint8_t>(v);
    v <<= 1;
    if (v & 0x100) v ^= kGfPoly;
  }
  t[255] = 1;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kGfExp = MakeGfExp();

// Logarithm to base alpha; entry 0 is not defined (held as 0).
constexpr std::array<std::uint8_t, 256> MakeGfLog() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 255; ++i) t[kGfExp[i]] = static_cast<std::uint8_t>(i);
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kGfLog = MakeGfLog();

constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kGfExp[(kGfLog[a] + kGfLog[b]) % 255];
}
// a / b for b != 0.
constexpr std::uint8_t GfDiv(std::uint8_t a, std::uint8_t b) {
  if (a == 0) return 0;
  return kGfExp[(kGfLog[a] + 255 - kGfLog[b]) % 255];
}
constexpr std::uint8_t GfPow(unsigned e) { return kGfExp[e % 255]; }

}  // namespace bowline::internal
