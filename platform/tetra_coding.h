// Channel coding primitives of the TETRA air interface (EN 300 392-2 clause
// 8), one engine for every TETRA user: the cell emulator's physical layer, the
// base-station test and the direct-mode option. Bit buffers hold one bit per
// byte (0 or 1); soft buffers one signed 8-bit value per bit, positive for a
// received 1, its magnitude the confidence.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/crc.h"
#include "platform/kernel_builds.h"

namespace plat::tetra {

// ---- CRC-16 of the signalling channels (8.2.3.2) ---------------------------
// g(x) = x^16 + x^12 + x^5 + 1, register preset to ones, the check bits the
// ones' complement of the remainder: the catalogue's CRC-16/GENIBUS (check
// value 0xD64E), sent most significant bit first behind the payload.
inline constexpr Crc kCrc16{CrcSpec{16, 0x1021, 0xFFFF, false, 0xFFFF}};

// Writes the 16 check bits of `count` payload bits behind them (bits[count..]).
void AppendCrc16(std::uint8_t* bits, std::size_t count);
// True when the 16 bits behind `count` payload bits are its check bits.
bool CheckCrc16(const std::uint8_t* bits, std::size_t count);

// ---- Convolutional mother codes (8.2.3.1.1) --------------------------------
// 16 states holding the last four input bits, the newest in bit 0
// (state' = ((state AND 7) x 2) OR input). A code is its generator
// polynomials in D, bit k the coefficient of D^k (D^k: the input k steps back).
struct MotherCode {
  std::uint32_t outputs;                    // code bits per input bit, 3 or 4
  std::array<std::uint32_t, 4> generators;  // D^0 .. D^4 coefficients, bit k = D^k
};

// Rate 1/4, the signalling and data channels: 1 + D + D^4, 1 + D^2 + D^3 +
// D^4, 1 + D + D^2 + D^4, 1 + D + D^3 + D^4.
inline constexpr MotherCode kMotherCode14{4, {0b10011, 0b11101, 0b10111, 0b11011}};
// Rate 1/3, the speech channel's classes 1 and 2: 1 + D + D^2 + D^3 + D^4,
// 1 + D + D^3 + D^4, 1 + D^2 + D^4.
inline constexpr MotherCode kMotherCode13{3, {0b11111, 0b11011, 0b10101, 0}};

// The code bits of input `bit` in encoder `state`, output 0 in bit 0.
constexpr std::uint32_t MotherCodeOutput(const MotherCode& code, std::uint32_t state, std::uint32_t bit) {
  // Register r: bit 0 the input, bit k the input k steps back (state bit k-1).
  const std::uint32_t r = (bit & 1u) | ((state & 0xFu) << 1);
  std::uint32_t out = 0;
  for (std::uint32_t g = 0; g < code.outputs; ++g) {
    out |= static_cast<std::uint32_t>(std::popcount(r & code.generators[g]) & 1) << g;
  }
  return out;
}
constexpr std::uint32_t NextState(std::uint32_t state, std::uint32_t bit) { return ((state & 7u) << 1) | (bit & 1u); }

// Encodes `steps` input bits from state 0: code.outputs bits per input bit.
void ConvEncode(const MotherCode& code, const std::uint8_t* in, std::size_t steps, std::uint8_t* out);

// Soft-decision Viterbi decoder over `steps` trellis steps of `code`.
// All metrics start at 0 (no start state assumed); for each new state 2j + b
// the predecessors are j and j + 8, the branch metric adds +v where the
// expected code bit is 1 and -v where it is 0, the larger path survives and
// j wins a tie. Trace-back from state 0 after the last step; every step
// gives bit 0 of its state, tail bits included. The sixteen states' add,
// compare and select run side by side in vector lanes; the AVX2 and the
// baseline build decide alike, so both give the same bits.
struct ViterbiWork {
  std::uint16_t* decisions;  // the caller's work area, one word a step: bit s set where state s came from j + 8
};
void ViterbiDecode(const MotherCode& code, const std::int8_t* mother, std::size_t steps, ViterbiWork work,
                   std::uint8_t* out);
// Makes ViterbiDecode run on `build` in this process (tests and benchmarks);
// false, with nothing changed, when the processor lacks it.
bool SelectViterbiBuild(KernelBuild build);

// ---- Puncturing (8.2.3.1.3) ------------------------------------------------
// Kept bit j (from 0) of a punctured code is mother bit
// period x (k div t) + P[k mod t], k = j + (j div skip) (no skip: skip 0).
struct Puncturer {
  std::uint32_t period;  // mother bits per puncturing period
  std::uint32_t t;       // bits kept per period
  std::array<std::uint8_t, 17> p;
  std::uint32_t skip;    // every skip-th kept bit the index advances one more; 0 none
};
// Rate 2/3 of the rate-1/4 mother code: P = (1, 2, 5) over 8.
inline constexpr Puncturer kRate23{8, 3, {0, 1, 4}, 0};
// TCH/4.8: rate 292/432, i = j + (j - 1) div 65.
inline constexpr Puncturer kRate292_432{8, 3, {0, 1, 4}, 65};
// TCH/2.4: rate 148/432, P = (1, 2, 3, 5, 6, 7), i = j + (j - 1) div 35.
inline constexpr Puncturer kRate148_432{8, 6, {0, 1, 2, 4, 5, 6}, 35};
// Speech class 1 of the rate-1/3 code: (1, 2, 4) over 6.
inline constexpr Puncturer kSpeechClass1{6, 3, {0, 1, 3}, 0};
// Speech class 2, full slot: 9 of 12.
inline constexpr Puncturer kSpeechClass2Full{12, 9, {0, 1, 2, 3, 4, 6, 7, 9, 10}, 0};
// Speech class 2, half slot: 17 of 24.
inline constexpr Puncturer kSpeechClass2Half{24, 17, {0, 1, 2, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19, 21, 22}, 0};

constexpr std::uint32_t PuncturedPosition(const Puncturer& p, std::uint32_t j) {
  const std::uint32_t k = p.skip == 0 ? j : j + j / p.skip;
  return p.period * (k / p.t) + p.p[k % p.t];
}

template <std::size_t N>
constexpr std::array<std::uint32_t, N> PuncturingTable(const Puncturer& p) {
  std::array<std::uint32_t, N> t{};
  for (std::uint32_t j = 0; j < N; ++j) t[j] = PuncturedPosition(p, j);
  return t;
}

// ---- Interleaving (8.2.4) ---------------------------------------------------
// Block interleaver (K, a): bit i (from 1) goes to k = 1 + (a x i mod K);
// counted from 0, bit i goes to (a x (i + 1)) mod K.
constexpr std::uint32_t BlockInterleavedPosition(std::uint32_t k, std::uint32_t a, std::uint32_t i) {
  return static_cast<std::uint32_t>((std::uint64_t{a} * (i + 1)) % k);
}
template <std::size_t K>
constexpr std::array<std::uint32_t, K> BlockInterleavingTable(std::uint32_t a) {
  std::array<std::uint32_t, K> t{};
  for (std::uint32_t i = 0; i < K; ++i) t[i] = BlockInterleavedPosition(K, a, i);
  return t;
}
// The speech full slot's matrix interleaver of 18 x 24: bit i goes to
// 24 x (i mod 18) + (i div 18).
constexpr std::uint32_t MatrixInterleavedPosition(std::uint32_t i) { return 24 * (i % 18) + i / 18; }

// ---- Scrambling (8.2.5) -----------------------------------------------------
// The 30-bit extended colour code: mobile country code (10 bits, e1 its
// most significant), mobile network code (14 bits), colour code (6 bits).
constexpr std::uint32_t ExtendedColourCode(std::uint32_t mcc, std::uint32_t mnc, std::uint32_t colour_code) {
  return ((mcc & 0x3FFu) << 20) | ((mnc & 0x3FFFu) << 6) | (colour_code & 0x3Fu);
}
inline constexpr std::uint32_t kAllOnesColourCode = 0x3FFFFFFFu;
// The longest sequence a burst needs (a full slot's 432 bits).
inline constexpr std::size_t kScramblingLength = 432;
// p(k) = XOR of p(k - t), t in {1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23,
// 26, 32}: c(x) = 1 + x + x^2 + x^4 + x^5 + x^7 + x^8 + x^10 + x^11 + x^12 +
// x^16 + x^22 + x^23 + x^26 + x^32; p(k) = e(1 - k) for k = -29..0 and
// p(-30) = p(-31) = 1. Writes p(1) .. p(count), one bit a byte.
void ScramblingSequence(std::uint32_t extended_colour_code, std::uint8_t* out, std::size_t count);

// ---- Reed-Muller (30,14) of the AACH (8.2.3.3) ------------------------------
// The parity part of the generator matrix, one row per information bit (bit
// 1 first), parity bit 1 the most significant of 16.
inline constexpr std::array<std::uint16_t, 14> kRm3014ParityRows = {
    0b1001101101100000, 0b0010110111100000, 0b1111110000100000, 0b1110000000111100, 0b1001100000111010,
    0b0101010000110110, 0b0010110000101110, 0b1111111111011111, 0b1000001100111001, 0b0100001010110101,
    0b0010000110101101, 0b0001001001110011, 0b0000100101101011, 0b0000010011100111};

// The 16 parity bits of 14 information bits (information bit 1 the most
// significant of 14).
constexpr std::uint16_t Rm3014Parity(std::uint32_t info) {
  std::uint16_t parity = 0;
  for (std::uint32_t b = 0; b < 14; ++b) {
    if ((info >> (13 - b)) & 1u) parity ^= kRm3014ParityRows[b];
  }
  return parity;
}
// The 30-bit code word: information then parity, the first bit most significant.
constexpr std::uint32_t Rm3014Encode(std::uint32_t info) { return ((info & 0x3FFFu) << 16) | Rm3014Parity(info); }
// Nearest code word's information bits (maximum likelihood over all 16,384
// words; a tie goes to the lower information value); `distance` gets the
// Hamming distance to it when given.
std::uint32_t Rm3014Decode(std::uint32_t received, std::uint32_t* distance = nullptr);

// ---- Speech channel (8.2.3.4 and 8.3.1) ------------------------------------
// The 137 bits of one speech frame by class: class 0 (51, not coded),
// class 1 (56) and class 2 (30), as frame positions in sending order.
inline constexpr std::size_t kSpeechFrameBits = 137;
inline constexpr std::size_t kSpeechClass0Bits = 51;
inline constexpr std::size_t kSpeechClass1Bits = 56;
inline constexpr std::size_t kSpeechClass2Bits = 30;
inline constexpr std::array<std::uint8_t, kSpeechClass0Bits> kSpeechClass0 = {
    34, 35,  36,  37,  38,  39,  40,  41,  42,  46,  47,  55,  60,  61,  62,  63,  64,
    65, 66,  67,  68,  69,  73,  74,  82,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96, 100, 101, 109, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 127, 128, 136};
inline constexpr std::array<std::uint8_t, kSpeechClass1Bits + kSpeechClass2Bits> kSpeechClass12 = {
    57, 84, 111, 53, 80, 107, 134, 49, 76, 103, 130, 44, 71, 98, 125, 54,  81, 108, 135, 4,  12, 33,
    7,  15, 16,  21, 22, 23,  24,  25, 5,  13,  6,   14, 59, 86, 113, 45,  72, 99,  126, 43, 70, 97,
    124, 32, 48, 75, 102, 129, 58, 85, 112, 56, 83, 110,
    // class 2
    17, 18, 19, 20, 30, 31, 52, 79, 106, 133, 0, 1, 2, 3, 8, 9, 10, 11, 26, 27, 28, 29, 51, 78, 105, 132, 50,
    77, 104, 131};

// The class-2 check bits: full slot, 7 bits of x^7 + x^3 + 1 and an even
// parity bit over the 60 class-2 bits and those 7; half slot, 4 bits of
// x^4 + x + 1. The class-2 bits are taken last to first as the message
// polynomial (the last the highest power); check bits are written from the
// coefficient of x^0 up. Writes 8 (full) or 4 (half) bits.
void SpeechClass2Check(const std::uint8_t* class2, std::size_t count, bool full_slot, std::uint8_t* check);

}  // namespace plat::tetra
