/*
 * Turns the fields of P25 voice frames into coded bits. Link-control and encryption-sync hex text
 * is packed into six-bit words. Reed-Solomon parity is added by multiplying through a generator
 * matrix in GF(64). Each of the 24 resulting words is then widened to 10 bits by the Hamming code.
 * The network identifier word gets 48 parity bits from mask parities, and a low-speed data byte
 * gets a check byte. Every table is a compile-time constant, so no call depends on another.
 */
#include "options/p25/tx_codes.h"

#include <bit>

namespace p25 {
namespace {

// Parity masks of the network identifier's 48 check bits: check bit k is the
// parity of the word AND mask k.
constexpr std::array<std::uint16_t, 48> kNidMasks = {
    0xEC47, 0x9A64, 0x4D32, 0x2699, 0xFF0B, 0x93C2, 0x49E1, 0xC8B7, 0x881C, 0x440E, 0x2207, 0xFD44,
    0x7EA2, 0x3F51, 0xF3EF, 0x95B0, 0x4AD8, 0x256C, 0x12B6, 0x095B, 0xE8EA, 0x7475, 0xD67D, 0x8779,
    0xAFFB, 0xBBBA, 0x5DDD, 0xC2A9, 0x8D13, 0xAACE, 0x5567, 0xC6F4, 0x637A, 0x31BD, 0xF499, 0x960B,
    0xA742, 0x53A1, 0xC597, 0x8E8C, 0x4746, 0x23A3, 0xFD96, 0x7ECB, 0xD322, 0x6991, 0xD88F, 0x0003};

// Generator matrix of Reed-Solomon (24,12,13): parity i = sum over j of
// word j x G[j][i].
constexpr std::uint8_t kRs24_12[kLcWords][12] = {
    {50, 36, 3, 21, 12, 14, 23, 3, 43, 4, 30, 39},   {9, 10, 9, 9, 14, 52, 55, 45, 1, 62, 22, 59},
    {3, 1, 5, 61, 12, 6, 16, 36, 54, 6, 56, 54},     {17, 56, 23, 37, 14, 55, 19, 52, 59, 27, 36, 17},
    {24, 18, 3, 61, 13, 13, 27, 13, 41, 3, 43, 40},  {1, 33, 23, 46, 62, 52, 17, 43, 4, 21, 1, 10},
    {49, 62, 17, 45, 62, 1, 51, 29, 24, 11, 52, 56}, {20, 18, 57, 46, 17, 29, 59, 34, 47, 60, 35, 62},
    {58, 34, 5, 16, 35, 39, 27, 46, 1, 14, 11, 62},  {58, 12, 53, 44, 29, 21, 33, 14, 13, 32, 57, 22},
    {59, 53, 30, 49, 34, 18, 15, 4, 36, 16, 21, 5},  {57, 5, 45, 3, 57, 28, 48, 9, 60, 2, 33, 40},
};

// Generator matrix of Reed-Solomon (24,16,9).
constexpr std::uint8_t kRs24_16[kEsWords][8] = {
    {41, 37, 55, 13, 52, 55, 42, 10}, {47, 21, 51, 59, 57, 18, 32, 13}, {5, 1, 25, 4, 14, 44, 21, 62},
    {59, 7, 39, 12, 33, 63, 39, 9},   {61, 13, 41, 41, 15, 55, 15, 47}, {16, 26, 12, 34, 61, 34, 56, 44},
    {2, 61, 35, 5, 1, 32, 10, 52},    {20, 60, 13, 58, 20, 22, 60, 49}, {34, 52, 7, 18, 49, 16, 32, 53},
    {26, 26, 45, 33, 47, 54, 17, 63}, {53, 30, 21, 7, 40, 14, 32, 41},  {52, 6, 44, 26, 62, 38, 12, 30},
    {50, 51, 60, 56, 5, 23, 31, 38},  {45, 35, 28, 57, 47, 62, 40, 52}, {20, 19, 19, 5, 40, 56, 34, 19},
    {55, 61, 37, 48, 47, 20, 6, 22},
};

// Hamming (10,6,3): check rows of data bits 5 down to 0.
constexpr std::uint8_t kHammingRows[6] = {0b1110, 0b1101, 0b1011, 0b0111, 0b0011, 0b1100};

// (16,8,5) low-speed data code: check rows of data bits 7 down to 0.
constexpr std::uint8_t kLsdRows[8] = {0x4E, 0x27, 0x8F, 0xDB, 0xF1, 0xE4, 0x72, 0x39};

// Systematic encoding: the data words come through unchanged in front, and each one adds its
// product with its generator row into the parity words. Addition in GF(64) is XOR.
template <std::size_t kData, std::size_t kParity>
RsCodeword RsEncode(std::span<const std::uint8_t, kData> data, const std::uint8_t (&g)[kData][kParity]) {
  // Covers both codes, 12 + 12 and 16 + 8 words, so every codeword fills the 24-word array
  // exactly.
  static_assert(kData + kParity == kRsWords);
  RsCodeword cw{};
  for (std::size_t j = 0; j < kData; ++j) {
    // Only the low 6 bits of an input word count, so 0x7F is taken as 63.
    cw[j] = data[j] & 63;
    for (std::size_t i = 0; i < kParity; ++i) cw[kData + i] ^= Gf64_Mul(cw[j], g[j][i]);
  }
  return cw;
}

// Each Reed-Solomon word and its Hamming check bits: 10 bits a word.
HexWordBits HammingExtend(const RsCodeword& cw) {
  HexWordBits bits{};
  std::size_t b = 0;
  for (std::uint8_t word : cw) {
    const std::uint16_t coded = Hamming_Encode10_6(word);
    // Each 10-bit word goes out most significant bit first, so 24 words fill all 240 bits and b
    // ends at 240.
    for (int k = 9; k >= 0; --k) bits[b++] = static_cast<std::uint8_t>((coded >> k) & 1);
  }
  return bits;
}

}  // namespace

NidBits P25_EncodeNid(std::uint16_t word) {
  NidBits bits{};
  // The 16 word bits come first, most significant first, in bits 0 to 15. Check bit k then goes to
  // position 16 + k.
  for (int k = 0; k < 16; ++k) bits[k] = static_cast<std::uint8_t>((word >> (15 - k)) & 1);
  for (std::size_t k = 0; k < kNidMasks.size(); ++k) {
    bits[16 + k] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(word & kNidMasks[k])) & 1);
  }
  return bits;
}

RsCodeword Rs_Encode24_12(std::span<const std::uint8_t, kLcWords> data) { return RsEncode(data, kRs24_12); }
RsCodeword Rs_Encode24_16(std::span<const std::uint8_t, kEsWords> data) { return RsEncode(data, kRs24_16); }

std::uint16_t Hamming_Encode10_6(std::uint8_t data) {
  data &= 63;
  std::uint8_t check = 0;
  for (int b = 0; b < 6; ++b) {
    // Row b belongs to data bit 5 - b. For data 1 only row 5 applies, giving check 0b1100 and the
    // result (1 << 4) | 12 = 0x1C.
    if ((data >> (5 - b)) & 1) check ^= kHammingRows[b];
  }
  return static_cast<std::uint16_t>((data << 4) | check);
}

void SixBitWordsFromHex(const char* digits, std::size_t nDigits, std::uint8_t* words) {
  // Each 3 digits make 12 bits, split into two six-bit words. Digits left over after the last full
  // group of three are ignored. The caller must supply room for nDigits / 3 * 2 words.
  for (std::size_t d = 0, w = 0; d + 3 <= nDigits; d += 3, w += 2) {
    const unsigned d0 = HexDigitValue(digits[d]);
    const unsigned d1 = HexDigitValue(digits[d + 1]);
    const unsigned d2 = HexDigitValue(digits[d + 2]);
    // For "ABC": words[0] = 10 * 4 + (11 >> 2) = 42 and words[1] = (11 & 3) * 16 + 12 = 60, the
    // upper and lower halves of 0xABC.
    words[w] = static_cast<std::uint8_t>(d0 * 4 + (d1 >> 2));
    words[w + 1] = static_cast<std::uint8_t>((d1 & 3) * 16 + d2);
  }
}

HexWordBits P25_EncodeLc(const char* digits18) {
  std::array<std::uint8_t, kLcWords> words{};
  // 18 digits give exactly the 12 data words.
  SixBitWordsFromHex(digits18, 18, words.data());
  return HammingExtend(Rs_Encode24_12(words));
}

HexWordBits P25_EncodeEs(const char* digits24) {
  std::array<std::uint8_t, kEsWords> words{};
  // 24 digits give exactly the 16 data words.
  SixBitWordsFromHex(digits24, 24, words.data());
  return HammingExtend(Rs_Encode24_16(words));
}

std::uint16_t P25_EncodeLsd(std::uint8_t data) {
  std::uint8_t check = 0;
  for (int b = 0; b < 8; ++b) {
    // Row b belongs to data bit 7 - b. For example, data 0x80 gets check 0x4E and the result
    // 0x804E.
    if ((data >> (7 - b)) & 1) check ^= kLsdRows[b];
  }
  return static_cast<std::uint16_t>((data << 8) | check);
}

}  // namespace p25
