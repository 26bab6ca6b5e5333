#include "stacks/bowline/air/burst_coding.h"

#include "platform/dmr_fec.h"

namespace bowline {
namespace {

using plat::dmr::ParityOfMasks;

// Writes the n low bits of value, most significant first, from burst bit `at`.
void PutBits(BurstBits& burst, unsigned at, std::uint64_t value, unsigned n) {
  for (unsigned k = 0; k < n; ++k) burst[at + k] = static_cast<std::uint8_t>((value >> (n - 1 - k)) & 1u);
}

unsigned BitOf(const std::uint8_t* bytes, unsigned i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; }

std::uint32_t FieldOf(const std::uint8_t* bytes, unsigned first, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = (v << 1) | BitOf(bytes, first + k);
  return v;
}

// CACH positions (9.3.1): the 7 TACT bits, then the 17 fragment bits.
constexpr std::array<unsigned, 7> kTactPositions = {0, 4, 8, 12, 14, 18, 22};
constexpr std::array<unsigned, 17> kFragmentPositions = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 15, 16, 17, 19, 20, 21, 23};

// Hamming (17,12,3) of the short LC, B.3.5 (d0 the mask's bit 11).
constexpr std::array<std::uint32_t, 5> kHamming17Masks = {
    0b111100110100,  // p0 = d0 d1 d2 d3 d6 d7 d9
    0b111110011010,  // p1 = d0 d1 d2 d3 d4 d7 d8 d10
    0b011111001101,  // p2 = d1 d2 d3 d4 d5 d8 d9 d11
    0b110011010010,  // p3 = d0 d1 d4 d5 d7 d10
    0b111001101001,  // p4 = d0 d1 d2 d5 d6 d8 d11
};
// Hamming (15,11,3) of the BPTC rows, B.3.6 (d0 the mask's bit 10).
constexpr std::array<std::uint32_t, 4> kHamming15Masks = {
    0b11110101100,  // p0 = d0 d1 d2 d3 d5 d7 d8
    0b01111010110,  // p1 = d1 d2 d3 d4 d6 d8 d9
    0b00111101011,  // p2 = d2 d3 d4 d5 d7 d9 d10
    0b11101011001,  // p3 = d0 d1 d2 d4 d6 d7 d10
};
// Hamming (13,9,3) of the BPTC columns, B.3.7 (d0 the mask's bit 8).
constexpr std::array<std::uint32_t, 4> kHamming13Masks = {
    0b110101100,  // p0 = d0 d1 d3 d5 d6
    0b111010110,  // p1 = d0 d1 d2 d4 d6 d7
    0b111101011,  // p2 = d0 d1 d2 d3 d5 d7 d8
    0b101011001,  // p3 = d0 d2 d4 d5 d8
};

// The 196-bit block of a BPTC or rate 3/4 payload, interleaved, to the burst.
void PlaceBlock(BurstBits& burst, const std::array<std::uint8_t, 196>& block) {
  for (unsigned k = 0; k < 98; ++k) {
    burst[24 + k] = block[k];
    burst[190 + k] = block[98 + k];
  }
}

// The reverse channel's 32-bit interleave.
constexpr std::array<unsigned, 32> kReverseChannelOrder = {0,  24, 1,  25, 2,  26, 3,  27, 4,  28, 5,
                                                           29, 6,  30, 7,  31, 8,  16, 9,  17, 10, 18,
                                                           11, 19, 12, 20, 13, 21, 14, 22, 15, 23};

}  // namespace

// B.1.2 trellis state transition table and constellation-to-dibit mapping in one.
const std::array<std::array<std::uint8_t, 8>, 8> kTrellisDibits = {{
    {2, 13, 14, 1, 7, 8, 11, 4},
    {14, 1, 7, 8, 11, 4, 2, 13},
    {10, 5, 6, 9, 15, 0, 3, 12},
    {6, 9, 15, 0, 3, 12, 10, 5},
    {15, 0, 3, 12, 10, 5, 6, 9},
    {3, 12, 10, 5, 6, 9, 15, 0},
    {7, 8, 11, 4, 2, 13, 14, 1},
    {11, 4, 2, 13, 14, 1, 7, 8},
}};

std::uint32_t Hamming17Parity(std::uint32_t data12) { return ParityOfMasks(data12, kHamming17Masks); }
std::uint32_t Hamming15Parity(std::uint32_t data11) { return ParityOfMasks(data11, kHamming15Masks); }
std::uint32_t Hamming13Parity(std::uint32_t data9) { return ParityOfMasks(data9, kHamming13Masks); }

std::uint32_t Tact(unsigned at, unsigned tc, unsigned lcss) {
  const std::uint32_t data = ((at & 1u) << 3) | ((tc & 1u) << 2) | (lcss & 3u);
  return (data << 3) | plat::dmr::TactParity(data);
}

void PlaceCach(BurstBits& burst, std::uint32_t tact7, std::uint32_t fragment17) {
  for (unsigned k = 0; k < 7; ++k) burst[kTactPositions[k]] = static_cast<std::uint8_t>((tact7 >> (6 - k)) & 1u);
  for (unsigned k = 0; k < 17; ++k) {
    burst[kFragmentPositions[k]] = static_cast<std::uint8_t>((fragment17 >> (16 - k)) & 1u);
  }
}

std::array<std::uint32_t, 4> ShortLcFragments(const std::uint8_t data[5]) {
  std::array<std::uint32_t, 4> rows{};
  for (unsigned r = 0; r < 3; ++r) {
    const std::uint32_t d = FieldOf(data, 12 * r, 12);
    rows[r] = (d << 5) | Hamming17Parity(d);
    rows[3] ^= rows[r];
  }
  std::array<std::uint32_t, 4> fragments{};
  for (unsigned k = 0; k < 68; ++k) {
    const unsigned row = k % 4, column = k / 4;
    const std::uint32_t bit = (rows[row] >> (16 - column)) & 1u;
    fragments[k / 17] = (fragments[k / 17] << 1) | bit;
  }
  return fragments;
}

std::array<std::uint8_t, 196> BptcBlock(const std::uint8_t data[12]) {
  // 13 rows of 15: rows 0-8 carry R(2) R(1) R(0) and the 96 bits, 11 a row,
  // with their row parity; rows 9-12 the column parity.
  std::array<std::array<std::uint8_t, 15>, 13> m{};
  for (unsigned r = 0; r < 9; ++r) {
    std::uint32_t row = 0;
    for (unsigned c = 0; c < 11; ++c) {
      const unsigned index = 11 * r + c;
      const unsigned bit = index < 3 ? 0u : BitOf(data, index - 3);
      row = (row << 1) | bit;
    }
    const std::uint32_t coded = (row << 4) | Hamming15Parity(row);
    for (unsigned c = 0; c < 15; ++c) m[r][c] = static_cast<std::uint8_t>((coded >> (14 - c)) & 1u);
  }
  for (unsigned c = 0; c < 15; ++c) {
    std::uint32_t column = 0;
    for (unsigned r = 0; r < 9; ++r) column = (column << 1) | m[r][c];
    const std::uint32_t parity = Hamming13Parity(column);
    for (unsigned r = 9; r < 13; ++r) m[r][c] = static_cast<std::uint8_t>((parity >> (12 - r)) & 1u);
  }
  std::array<std::uint8_t, 196> block{};  // bit 0: R(3) = 0
  for (unsigned r = 0; r < 13; ++r) {
    for (unsigned c = 0; c < 15; ++c) block[1 + 15 * r + c] = m[r][c];
  }
  return block;
}

void PlaceBptc(BurstBits& burst, const std::uint8_t data[12]) {
  const auto block = BptcBlock(data);
  std::array<std::uint8_t, 196> interleaved{};
  for (unsigned a = 0; a < 196; ++a) interleaved[BptcInterleave(a)] = block[a];
  PlaceBlock(burst, interleaved);
}

void PlaceRate1(BurstBits& burst, const std::uint8_t data[24]) {
  for (unsigned k = 0; k < 96; ++k) {
    burst[24 + k] = static_cast<std::uint8_t>(BitOf(data, k));
    burst[192 + k] = static_cast<std::uint8_t>(BitOf(data, 96 + k));
  }
}

void PlaceRate34(BurstBits& burst, const std::uint8_t data[18]) {
  std::array<std::uint8_t, 196> block{};
  unsigned state = 0;
  for (unsigned point = 0; point < 49; ++point) {
    const unsigned tribit = point < 48 ? FieldOf(data, 3 * point, 3) : 0u;
    const unsigned dibits = kTrellisDibits[state][tribit];
    state = tribit;
    for (unsigned half = 0; half < 2; ++half) {
      const unsigned dibit = half == 0 ? dibits >> 2 : dibits & 3u;
      const unsigned q = Rate34Interleave(2 * point + half);
      block[2 * q] = static_cast<std::uint8_t>(dibit >> 1);
      block[2 * q + 1] = static_cast<std::uint8_t>(dibit & 1u);
    }
  }
  PlaceBlock(burst, block);
}

void PlaceVoice(BurstBits& burst, const std::uint8_t data[27]) {
  for (unsigned k = 0; k < 108; ++k) {
    burst[24 + k] = static_cast<std::uint8_t>(BitOf(data, k));
    burst[180 + k] = static_cast<std::uint8_t>(BitOf(data, 108 + k));
  }
}

std::uint32_t PlaceSlotType(BurstBits& burst, unsigned colour_code, unsigned data_type) {
  const std::uint32_t v = ((colour_code & 15u) << 4) | (data_type & 15u);
  const std::uint32_t word = (v << 12) | plat::dmr::GolayParity(v);
  PutBits(burst, 122, word >> 10, 10);
  PutBits(burst, 180, word & 0x3FF, 10);
  return word;
}

void PlaceSync(BurstBits& burst, std::uint64_t pattern) { PutBits(burst, 132, pattern, 48); }

std::uint32_t PlaceEmbedded(BurstBits& burst, unsigned colour_code, unsigned pi, unsigned lcss,
                            std::uint32_t fragment32) {
  const std::uint32_t data = ((colour_code & 15u) << 3) | ((pi & 1u) << 2) | (lcss & 3u);
  const std::uint32_t emb = plat::dmr::QrCodeword(data);
  PutBits(burst, 132, emb >> 8, 8);
  PutBits(burst, 140, fragment32, 32);
  PutBits(burst, 172, emb & 0xFF, 8);
  return emb;
}

std::array<std::uint32_t, 4> EmbeddedLcFragments(const std::uint8_t lc[9], unsigned checksum5) {
  std::array<std::uint32_t, 8> rows{};
  unsigned next = 0;
  for (unsigned r = 0; r < 7; ++r) {
    std::uint32_t d = 0;
    if (r < 2) {
      d = FieldOf(lc, next, 11);
      next += 11;
    } else {
      d = (FieldOf(lc, next, 10) << 1) | ((checksum5 >> (6 - r)) & 1u);
      next += 10;
    }
    rows[r] = (d << 5) | plat::dmr::Hamming16Parity(d);
    rows[7] ^= rows[r];
  }
  std::array<std::uint32_t, 4> fragments{};
  for (unsigned k = 0; k < 128; ++k) {
    const unsigned row = k % 8, column = k / 8;
    fragments[k / 32] = (fragments[k / 32] << 1) | ((rows[row] >> (15 - column)) & 1u);
  }
  return fragments;
}

std::uint32_t ReverseChannelInterleave(std::uint32_t in) {
  std::uint32_t out = 0;
  for (unsigned i = 0; i < 32; ++i) out = (out << 1) | ((in >> (31 - kReverseChannelOrder[i])) & 1u);
  return out;
}

std::uint32_t ReverseChannelRows(std::uint32_t message11, bool invert_second_row) {
  const std::uint32_t d = message11 & 0x7FF;
  const std::uint32_t row = (d << 5) | plat::dmr::Hamming16Parity(d);
  const std::uint32_t second = invert_second_row ? (~row & 0xFFFF) : row;
  return (row << 16) | second;
}

}  // namespace bowline
