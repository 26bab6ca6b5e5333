// Channel codes of the P25 voice frames that the generator sends: the
// (63,16,23) BCH code of the network identifier with its parity bit, the
// (24,12,13) and (24,16,9) Reed-Solomon codes over GF(64) of the link control
// and the encryption sync, the (10,6,3) Hamming code that extends each
// Reed-Solomon word, and the (16,8,5) cyclic code of the low-speed data.
// Coded bits are one a byte, most significant first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace p25 {

// GF(64) with the primitive polynomial x^6 + x + 1: antilog and log tables.
struct Gf64Tables {
  std::array<std::uint8_t, 126> exp;  // alpha^k, twice over so that a sum of two logs indexes it
  std::array<std::uint8_t, 64> log;   // log[0] is unused
};

constexpr Gf64Tables MakeGf64Tables() {
  Gf64Tables t{};
  unsigned x = 1;
  for (unsigned k = 0; k < 63; ++k) {
    t.exp[k] = static_cast<std::uint8_t>(x);
    t.exp[k + 63] = static_cast<std::uint8_t>(x);
    t.log[x] = static_cast<std::uint8_t>(k);
    x <<= 1;
    if ((x & 0x40) != 0) x ^= 0x43;
  }
  return t;
}
inline constexpr Gf64Tables kGf64 = MakeGf64Tables();
static_assert(kGf64.exp[6] == 0x03, "alpha^6 = alpha + 1");

// Product in GF(64); only the low 6 bits of each factor take part.
constexpr std::uint8_t Gf64_Mul(std::uint8_t a, std::uint8_t b) {
  a &= 63;
  b &= 63;
  if (a == 0 || b == 0) return 0;
  return kGf64.exp[kGf64.log[a] + kGf64.log[b]];
}

// Value of a hexadecimal digit, either case; nothing else is a digit.
constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// A character that is not a hex digit counts as 0.
constexpr std::uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return 0;
}

// Network identifier: the 16-bit word NAC x 16 + DUID and its 48 check bits.
inline constexpr std::size_t kNidBits = 64;
using NidBits = std::array<std::uint8_t, kNidBits>;
NidBits P25_EncodeNid(std::uint16_t word);

// Link control: 12 six-bit words, Reed-Solomon (24,12,13) then each word
// extended by the Hamming (10,6,3) code.
inline constexpr std::size_t kLcWords = 12;
inline constexpr std::size_t kEsWords = 16;
inline constexpr std::size_t kRsWords = 24;
inline constexpr std::size_t kHexWordBits = kRsWords * 10;  // 240 bits, 120 symbols
using RsCodeword = std::array<std::uint8_t, kRsWords>;
using HexWordBits = std::array<std::uint8_t, kHexWordBits>;

// Reed-Solomon parity by the generator matrices: data words then parity.
RsCodeword Rs_Encode24_12(std::span<const std::uint8_t, kLcWords> data);
RsCodeword Rs_Encode24_16(std::span<const std::uint8_t, kEsWords> data);

// The 10-bit word of 6 data bits followed by their 4 Hamming check bits.
std::uint16_t Hamming_Encode10_6(std::uint8_t data);

// Six-bit words from hex digits, two words from each three digits.
void SixBitWordsFromHex(const char* digits, std::size_t nDigits, std::uint8_t* words);

// 18 hex digits of link control, and 24 hex digits of encryption sync
// (message indicator, algorithm, key identifier), coded to 240 bits.
HexWordBits P25_EncodeLc(const char* digits18);
HexWordBits P25_EncodeEs(const char* digits24);

// Low-speed data byte and its (16,8,5) check byte: data << 8 | check.
std::uint16_t P25_EncodeLsd(std::uint8_t data);

// Coded bits become 4FSK symbols two at a time: 00 +1, 01 +3, 10 -1, 11 -3.
constexpr std::int8_t SymbolOfDibit(unsigned dibit) {
  constexpr std::int8_t kSymbols[4] = {1, 3, -1, -3};
  return kSymbols[dibit & 3];
}

}  // namespace p25
