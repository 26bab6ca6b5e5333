// PN9 written for the tests from ITU-T O.153 (x^9 + x^5 + 1: nine ones,
// then b(n) = b(n-9) XOR b(n-5)), independent of the product's own table,
// so that a wrong tap in the product's generator fails the tests that
// compare with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace capstan::o153 {

inline constexpr std::size_t kPeriod = 511;

inline std::array<std::uint8_t, kPeriod> PeriodBits() {
  std::array<std::uint8_t, kPeriod> b{};
  for (std::size_t n = 0; n < kPeriod; ++n) b[n] = n < 9 ? 1 : static_cast<std::uint8_t>(b[n - 9] ^ b[n - 5]);
  return b;
}

// Bit `n` of the sequence (any n: it repeats every 511 bits).
inline std::uint8_t Bit(std::size_t n) {
  static const std::array<std::uint8_t, kPeriod> period = PeriodBits();
  return period[n % kPeriod];
}

// `count` bits from phase `phase`.
inline std::vector<std::uint8_t> Bits(std::size_t phase, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = Bit(phase + i);
  return out;
}

}  // namespace capstan::o153
