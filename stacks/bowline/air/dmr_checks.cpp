#include "stacks/bowline/air/dmr_checks.h"

#include <array>
#include <span>

#include "platform/crc.h"
#include "platform/dmr_fec.h"
#include "stacks/bowline/air/gf256.h"

namespace bowline {
namespace {

using internal::GfDiv;
using internal::GfMul;
using internal::GfPow;

// The CCITT register of the catalogue's CRC-16/GSM, started from `init`,
// with `xor_out` applied at the end.
plat::CrcSpec CcittFrom(std::uint16_t init, std::uint16_t xor_out) {
  plat::CrcSpec spec = plat::kCrc16Gsm.Spec();
  spec.init = init;
  spec.xor_out = xor_out;
  return spec;
}

// RS(12,9) generator g(x) = (x - a)(x - a^2)(x - a^3) = x^3 + 0x0E x^2 + 0x38 x + 0x40.
constexpr std::uint8_t kG2 = 0x0E;
constexpr std::uint8_t kG1 = 0x38;
constexpr std::uint8_t kG0 = 0x40;
constexpr unsigned kRsLength = 12;
constexpr unsigned kRsData = 9;
constexpr unsigned kRsParity = 3;

// The received word evaluated at alpha^1..alpha^3 (codeword[0] the highest degree).
void Syndromes(Rs129Scratch& s) {
  for (unsigned i = 0; i < kRsParity; ++i) {
    const std::uint8_t root = GfPow(i + 1);
    std::uint8_t acc = 0;
    for (unsigned k = 0; k < kRsLength; ++k) acc = GfMul(acc, root) ^ s.codeword[k];
    s.syndrome[i] = acc;
  }
}

// Berlekamp-Massey over the three syndromes; returns the locator's degree.
unsigned BerlekampMassey(Rs129Scratch& s) {
  std::uint8_t* c = s.locator;
  std::uint8_t b[4] = {1, 0, 0, 0};
  c[0] = 1;
  c[1] = c[2] = c[3] = 0;
  unsigned length = 0;
  unsigned shift = 1;
  std::uint8_t last = 1;
  for (unsigned n = 0; n < kRsParity; ++n) {
    std::uint8_t d = s.syndrome[n];
    for (unsigned i = 1; i <= length; ++i) d ^= GfMul(c[i], s.syndrome[n - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    const std::uint8_t scale = GfDiv(d, last);
    std::uint8_t previous[4] = {c[0], c[1], c[2], c[3]};
    for (unsigned i = 0; i + shift < 4; ++i) c[i + shift] ^= GfMul(scale, b[i]);
    if (2 * length <= n) {
      length = n + 1 - length;
      for (unsigned i = 0; i < 4; ++i) b[i] = previous[i];
      last = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  return length;
}

}  // namespace

std::uint16_t Crc16Ccitt(const std::uint8_t* bytes, std::uint16_t bit_count) {
  return Crc16CcittChained(bytes, bit_count, 0, 1);
}

std::uint16_t Crc16CcittChained(const std::uint8_t* bytes, std::uint16_t bit_count, std::uint16_t reg,
                                std::uint8_t invert) {
  // Whole bytes, then the bits of a final partial byte, most significant first.
  const std::size_t whole = bit_count / 8u;
  const auto r = static_cast<std::uint16_t>(plat::CrcOfBytes(CcittFrom(reg, 0), std::span(bytes, whole)));
  std::uint8_t tail[8] = {};
  const unsigned left = bit_count % 8u;
  for (unsigned k = 0; k < left; ++k) tail[k] = static_cast<std::uint8_t>((bytes[whole] >> (7 - k)) & 1u);
  return static_cast<std::uint16_t>(plat::CrcOfBits(CcittFrom(r, invert != 0 ? 0xFFFF : 0), tail, left));
}

std::uint8_t EmbeddedLcChecksum(const std::uint8_t lc[9]) {
  return static_cast<std::uint8_t>(plat::dmr::EmbeddedLcChecksum(lc));
}

std::uint32_t ReedSolomon129(const std::uint8_t data[9]) {
  std::uint8_t r0 = 0, r1 = 0, r2 = 0;
  for (unsigned i = 0; i < kRsData; ++i) {
    const std::uint8_t feedback = data[i] ^ r0;
    r0 = r1 ^ GfMul(feedback, kG2);
    r1 = r2 ^ GfMul(feedback, kG1);
    r2 = GfMul(feedback, kG0);
  }
  return (static_cast<std::uint32_t>(r0) << 16) | (static_cast<std::uint32_t>(r1) << 8) | r2;
}

bool ReedSolomon129_Decode(Rs129Scratch& scratch, const std::uint8_t data[9], std::uint32_t parity,
                           std::uint8_t out[12]) {
  for (unsigned i = 0; i < kRsData; ++i) scratch.codeword[i] = data[i];
  scratch.codeword[9] = static_cast<std::uint8_t>(parity >> 16);
  scratch.codeword[10] = static_cast<std::uint8_t>(parity >> 8);
  scratch.codeword[11] = static_cast<std::uint8_t>(parity);
  Syndromes(scratch);
  if ((scratch.syndrome[0] | scratch.syndrome[1] | scratch.syndrome[2]) == 0) {
    for (unsigned i = 0; i < kRsLength; ++i) out[i] = scratch.codeword[i];
    return true;
  }
  if (BerlekampMassey(scratch) != 1 || scratch.locator[1] == 0) return false;
  // Locator 1 + X x: the error sits at degree log(X) with the value S1 / X.
  const std::uint8_t x = scratch.locator[1];
  const unsigned degree = internal::kGfLog[x];
  if (degree >= kRsLength) return false;  // outside the shortened word: more than one error
  if (degree >= kRsParity) {
    scratch.codeword[kRsLength - 1 - degree] ^= GfDiv(scratch.syndrome[0], x);
  }
  for (unsigned i = 0; i < kRsData; ++i) out[i] = scratch.codeword[i];
  return true;
}

namespace {

// The n low bits of v, most significant first, one a byte.
template <std::size_t N>
std::array<std::uint8_t, N> BitArray(std::uint32_t v) {
  std::array<std::uint8_t, N> bits{};
  for (std::size_t i = 0; i < N; ++i) bits[i] = static_cast<std::uint8_t>(v >> (N - 1 - i) & 1u);
  return bits;
}

}  // namespace

std::uint8_t ReverseChannelCrc7(std::uint8_t command) {
  const auto bits = BitArray<4>(command);
  return static_cast<std::uint8_t>(plat::CrcOfBits(kCrc7ReverseChannel, bits.data(), bits.size()));
}

std::uint8_t ShortLcCrc8(std::uint32_t bits28) {
  const auto bits = BitArray<28>(bits28);
  return static_cast<std::uint8_t>(kCrc8ShortLc.Bits(bits.data(), bits.size()));
}

}  // namespace bowline
