// Block codes of the DMR air interface (ETSI TS 102 361-1 Annex B) shared by
// the DMR option and the DMR site stack: Golay (20,8), quadratic residue
// (16,7,6), Hamming (16,11,4), the TACT Hamming (7,4,3), the embedded-LC
// checksum and the sync words.
// Data words are held with their first bit (d0) as the most significant.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace plat::dmr {

constexpr std::uint32_t EvenParity(std::uint32_t v) { return static_cast<std::uint32_t>(std::popcount(v)) & 1u; }

// Remainder of `value` (of degree at most `top`) divided by the generator of
// degree `degree` (the generator given with its top term).
constexpr std::uint32_t PolyRemainder(std::uint32_t value, unsigned top, std::uint32_t generator, unsigned degree) {
  for (unsigned bit = top; bit >= degree; --bit) {
    if ((value >> bit) & 1u) value ^= generator << (bit - degree);
  }
  return value & ((1u << degree) - 1u);
}

// Parity bits of a systematic code given per parity bit as the mask of the
// data bits it covers (d0 the mask's most significant of `data_bits`); p0 is
// the most significant parity bit of the result.
template <std::size_t P>
constexpr std::uint32_t ParityOfMasks(std::uint32_t data, const std::array<std::uint32_t, P>& masks) {
  std::uint32_t parity = 0;
  for (std::uint32_t m : masks) parity = (parity << 1) | EvenParity(data & m);
  return parity;
}

// Golay (20,8), B.3.1: the (23,12) Golay code of g(x) = x^11 + x^10 + x^6 +
// x^5 + x^4 + x^2 + 1 shortened by four and extended by an even parity bit
// over all 19 bits: the 12 parity bits of the 8 data bits.
inline constexpr std::uint32_t kGolayGenerator = 0xC75;
constexpr std::uint32_t GolayParity(std::uint32_t data8) {
  const std::uint32_t rem = PolyRemainder(data8 << 11, 18, kGolayGenerator, 11);
  return (rem << 1) | EvenParity(data8 ^ (rem << 8));
}
static_assert(GolayParity(1) == 0x8EB, "B.3.1: data 00000001 has parity 100011101011");

// Quadratic residue (16,7,6), B.3.2: the (17,9) code of g(x) = x^8 + x^5 +
// x^4 + x^3 + 1 shortened by two and extended by an even parity bit: the
// 16-bit code word (7 data bits, then 9 parity bits) of the EMB.
inline constexpr std::uint32_t kQrGenerator = 0x139;
constexpr std::uint32_t QrCodeword(std::uint32_t data7) {
  const std::uint32_t rem = PolyRemainder(data7 << 8, 14, kQrGenerator, 8);
  return (data7 << 9) | (rem << 1) | EvenParity(data7 ^ (rem << 7));
}
static_assert(QrCodeword(1) == 0x0273 && QrCodeword(2) == 0x04E5, "B.3.2: first rows of the code");

// Hamming (16,11,4), B.3.4: the 5 parity bits of 11 data bits.
inline constexpr std::array<std::uint32_t, 5> kHamming16Masks = {
    0b11110101100,  // p0 = d0 d1 d2 d3 d5 d7 d8
    0b01111010110,  // p1 = d1 d2 d3 d4 d6 d8 d9
    0b00111101011,  // p2 = d2 d3 d4 d5 d7 d9 d10
    0b11101011001,  // p3 = d0 d1 d2 d4 d6 d7 d10
    0b10100110111,  // p4 = d0 d2 d5 d6 d8 d9 d10
};
constexpr std::uint32_t Hamming16Parity(std::uint32_t data11) { return ParityOfMasks(data11, kHamming16Masks); }

// TACT Hamming (7,4,3), B.3.3: the 3 parity bits of AT, TC, LCSS(1), LCSS(0)
// (AT the most significant of the 4 data bits).
inline constexpr std::array<std::uint32_t, 3> kTactMasks = {
    0b1110,  // p0 = AT TC LCSS1
    0b0111,  // p1 = TC LCSS1 LCSS0
    0b1101,  // p2 = AT TC LCSS0
};
constexpr std::uint32_t TactParity(std::uint32_t data4) { return ParityOfMasks(data4, kTactMasks); }

// Decoding. Each decoder takes a received word (code word layout as above:
// data first, parity last), corrects what its code can and tells how many
// bits it changed; `ok` false means the word is beyond correction and the
// data are the received data bits unchanged.
struct FecDecoded {
  std::uint32_t data = 0;
  unsigned corrected = 0;
  bool ok = false;
};

// Nearest code word of a small code by search over its 2^k data words; a
// word farther than `t` from every code word fails. With t at most half the
// distance less one the nearest code word is unique.
template <class Codeword>
constexpr FecDecoded NearestCodeword(std::uint32_t received, unsigned data_bits, unsigned parity_bits, unsigned t,
                                     Codeword codeword) {
  FecDecoded out{received >> parity_bits, 0, false};
  for (std::uint32_t d = 0; d < (1u << data_bits); ++d) {
    const auto distance = static_cast<unsigned>(std::popcount(codeword(d) ^ received));
    if (distance <= t) return FecDecoded{d, distance, true};
  }
  return out;
}

// Golay (20,8,8): up to 3 errors corrected.
constexpr FecDecoded GolayDecode(std::uint32_t word20) {
  return NearestCodeword(word20 & 0xFFFFFu, 8, 12, 3, [](std::uint32_t d) { return d << 12 | GolayParity(d); });
}

// QR (16,7,6): up to 2 errors corrected.
constexpr FecDecoded QrDecode(std::uint32_t word16) {
  return NearestCodeword(word16 & 0xFFFFu, 7, 9, 2, [](std::uint32_t d) { return QrCodeword(d); });
}

// Single-error correction of a Hamming code of n bits with p parity bits by
// its syndrome: the syndrome of a one-bit error at each position is compared
// with the received word's. `extended` codes (an overall parity inside the
// checks, distance 4) refuse a syndrome that no single error explains, so
// double errors are detected rather than miscorrected.
template <class Parity>
constexpr FecDecoded HammingDecode(std::uint32_t word, unsigned n, unsigned p, Parity parity) {
  const std::uint32_t mask = (n == 32) ? ~0u : ((1u << n) - 1u);
  word &= mask;
  const auto syndrome_of = [&](std::uint32_t w) { return (w & ((1u << p) - 1u)) ^ parity(w >> p); };
  const std::uint32_t syndrome = syndrome_of(word);
  if (syndrome == 0) return FecDecoded{word >> p, 0, true};
  for (unsigned i = 0; i < n; ++i) {
    const std::uint32_t flipped = word ^ (1u << i);
    if (syndrome_of(flipped) == 0) return FecDecoded{flipped >> p, 1, true};
  }
  return FecDecoded{word >> p, 0, false};
}

// Hamming (16,11,4): one error corrected, two detected.
constexpr FecDecoded Hamming16Decode(std::uint32_t word16) { return HammingDecode(word16, 16, 5, Hamming16Parity); }
// TACT Hamming (7,4,3): one error corrected.
constexpr FecDecoded TactDecode(std::uint32_t word7) { return HammingDecode(word7, 7, 3, TactParity); }

// Checksum of the 72-bit embedded LC, B.3.11: its nine bytes summed mod 31.
constexpr std::uint32_t EmbeddedLcChecksum(const std::uint8_t lc[9]) {
  std::uint32_t sum = 0;
  for (unsigned k = 0; k < 9; ++k) sum += lc[k];
  return sum % 31;
}

// Sync patterns of 9.1.1, 48 bits each, by sync type.
enum class SyncType : unsigned {
  kBsVoice = 0,
  kBsData = 1,
  kMsVoice = 2,
  kMsData = 3,
  kDirectSlot1Voice = 4,
  kDirectSlot1Data = 5,
  kDirectSlot2Voice = 6,
  kDirectSlot2Data = 7,
  kMsReverseChannel = 8,
};
inline constexpr std::array<std::uint64_t, 9> kSyncPatterns = {
    0x755FD7DF75F7,  // base station sourced voice
    0xDFF57D75DF5D,  // base station sourced data
    0x7F7D5DD57DFD,  // mobile station sourced voice
    0xD5D7F77FD757,  // mobile station sourced data
    0x5D577F7757FF,  // direct mode time slot 1 voice
    0xF7FDD5DDFD55,  // direct mode time slot 1 data
    0x7DFFD5F55D5F,  // direct mode time slot 2 voice
    0xD7557F5FF7F5,  // direct mode time slot 2 data
    0x77D55F7DFD77,  // mobile station sourced reverse-channel sync
};

}  // namespace plat::dmr
