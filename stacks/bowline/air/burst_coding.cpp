#include "stacks/bowline/air/burst_coding.h"

#include <bit>
#include <limits>
#include <utility>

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
  for (unsigned k = 0; k < 7; ++k) burst[kCachTactPositions[k]] = static_cast<std::uint8_t>((tact7 >> (6 - k)) & 1u);
  for (unsigned k = 0; k < 17; ++k) {
    burst[kCachFragmentPositions[k]] = static_cast<std::uint8_t>((fragment17 >> (16 - k)) & 1u);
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

std::uint32_t ReverseChannelDeinterleave(std::uint32_t out) {
  std::uint32_t in = 0;
  for (unsigned i = 0; i < 32; ++i) in |= ((out >> (31 - i)) & 1u) << (31 - kReverseChannelOrder[i]);
  return in;
}

std::uint32_t ReverseChannelRows(std::uint32_t message11, bool invert_second_row) {
  const std::uint32_t d = message11 & 0x7FF;
  const std::uint32_t row = (d << 5) | plat::dmr::Hamming16Parity(d);
  const std::uint32_t second = invert_second_row ? (~row & 0xFFFF) : row;
  return (row << 16) | second;
}

// ---- Decoding ---------------------------------------------------------------

plat::dmr::FecDecoded Hamming17Decode(std::uint32_t word17) {
  return plat::dmr::HammingDecode(word17, 17, 5, Hamming17Parity);
}
plat::dmr::FecDecoded Hamming15Decode(std::uint32_t word15) {
  return plat::dmr::HammingDecode(word15, 15, 4, Hamming15Parity);
}
plat::dmr::FecDecoded Hamming13Decode(std::uint32_t word13) {
  return plat::dmr::HammingDecode(word13, 13, 4, Hamming13Parity);
}

namespace {

using BptcMatrix = std::array<std::array<std::uint8_t, 15>, 13>;

std::uint32_t RowWord(const BptcMatrix& m, unsigned r) {
  std::uint32_t w = 0;
  for (unsigned c = 0; c < 15; ++c) w = (w << 1) | m[r][c];
  return w;
}
std::uint32_t ColumnWord(const BptcMatrix& m, unsigned c) {
  std::uint32_t w = 0;
  for (unsigned r = 0; r < 13; ++r) w = (w << 1) | m[r][c];
  return w;
}

bool ChecksAll(const BptcMatrix& m) {
  for (unsigned r = 0; r < 13; ++r) {
    const std::uint32_t w = RowWord(m, r);
    if ((w & 15u) != Hamming15Parity(w >> 4)) return false;
  }
  for (unsigned c = 0; c < 15; ++c) {
    const std::uint32_t w = ColumnWord(m, c);
    if ((w & 15u) != Hamming13Parity(w >> 4)) return false;
  }
  return true;
}

constexpr unsigned kBptcDesignedErrors = 4;

unsigned Distance(const BptcMatrix& a, const BptcMatrix& b) {
  unsigned n = 0;
  for (unsigned r = 0; r < 13; ++r) {
    for (unsigned c = 0; c < 15; ++c) n += a[r][c] != b[r][c] ? 1u : 0u;
  }
  return n;
}

// Flips the fewest (at most four) cells where failing rows cross failing
// columns that make every row and column check. False, m unchanged, when
// none does.
bool CrossingSearch(BptcMatrix& m) {
  std::array<std::pair<std::uint8_t, std::uint8_t>, 16> cells{};
  unsigned rows[13], columns[15], nr = 0, nc = 0;
  for (unsigned r = 0; r < 13; ++r) {
    const std::uint32_t w = RowWord(m, r);
    if ((w & 15u) != Hamming15Parity(w >> 4)) rows[nr++] = r;
  }
  for (unsigned c = 0; c < 15; ++c) {
    const std::uint32_t w = ColumnWord(m, c);
    if ((w & 15u) != Hamming13Parity(w >> 4)) columns[nc++] = c;
  }
  if (nr == 0 || nc == 0 || nr > kBptcDesignedErrors || nc > kBptcDesignedErrors) return false;
  unsigned n = 0;
  for (unsigned i = 0; i < nr; ++i) {
    for (unsigned j = 0; j < nc; ++j) cells[n++] = {static_cast<std::uint8_t>(rows[i]), static_cast<std::uint8_t>(columns[j])};
  }
  const auto flip = [&](std::uint32_t set) {
    for (unsigned k = 0; k < n; ++k) {
      if ((set >> k) & 1u) m[cells[k].first][cells[k].second] ^= 1u;
    }
  };
  for (unsigned weight = 1; weight <= kBptcDesignedErrors; ++weight) {
    for (std::uint32_t set = 1; set < (1u << n); ++set) {
      if (static_cast<unsigned>(std::popcount(set)) != weight) continue;
      flip(set);
      if (ChecksAll(m)) return true;
      flip(set);
    }
  }
  return false;
}

// One pass over the rows: a single error in a row is corrected.
void CorrectRows(BptcMatrix& m) {
  for (unsigned r = 0; r < 13; ++r) {
    const auto d = Hamming15Decode(RowWord(m, r));
    if (!d.ok || d.corrected == 0) continue;
    const std::uint32_t fixed = (d.data << 4) | Hamming15Parity(d.data);
    for (unsigned c = 0; c < 15; ++c) m[r][c] = static_cast<std::uint8_t>((fixed >> (14 - c)) & 1u);
  }
}

void CorrectColumns(BptcMatrix& m) {
  for (unsigned c = 0; c < 15; ++c) {
    const auto d = Hamming13Decode(ColumnWord(m, c));
    if (!d.ok || d.corrected == 0) continue;
    const std::uint32_t fixed = (d.data << 4) | Hamming13Parity(d.data);
    for (unsigned r = 0; r < 13; ++r) m[r][c] = static_cast<std::uint8_t>((fixed >> (12 - r)) & 1u);
  }
}

}  // namespace

BptcDecoded DecodeBptcBlock(const std::array<std::uint8_t, 196>& block) {
  BptcDecoded out;
  out.reserved_bit = block[0] != 0;
  BptcMatrix m{};
  for (unsigned r = 0; r < 13; ++r) {
    for (unsigned c = 0; c < 15; ++c) m[r][c] = block[1 + 15 * r + c] & 1u;
  }
  const BptcMatrix received = m;
  // Rows, then columns, until everything checks. A wrong row correction
  // (two errors in a row) leaves single errors in its columns, which the
  // column pass then corrects.
  constexpr unsigned kRounds = 3;
  out.ok = ChecksAll(m);
  for (unsigned round = 0; round < kRounds && !out.ok; ++round) {
    CorrectRows(m);
    CorrectColumns(m);
    out.ok = ChecksAll(m);
  }
  // The product code's distance is 9: up to four errors have one nearest
  // block. Where rows and columns settled farther away (two rows with two
  // errors in the same two columns mislead both passes), those errors lie
  // where the failing rows cross the failing columns: try them.
  if (!out.ok || Distance(m, received) > kBptcDesignedErrors) {
    BptcMatrix nearest = received;
    if (CrossingSearch(nearest)) {
      m = nearest;
      out.ok = true;
    }
  }
  out.corrected = Distance(m, received);
  // Farther than four bits the block settled on need not be the one sent:
  // beyond the code's guarantee it is refused, not passed on as decoded.
  if (out.corrected > kBptcDesignedErrors) out.ok = false;
  out.block[0] = block[0] & 1u;
  for (unsigned r = 0; r < 13; ++r) {
    for (unsigned c = 0; c < 15; ++c) out.block[1 + 15 * r + c] = m[r][c];
  }
  // The 96 data bits: rows 0-8, columns 0-10, less R(2) R(1) R(0).
  unsigned k = 0;
  for (unsigned r = 0; r < 9; ++r) {
    for (unsigned c = 0; c < 11; ++c) {
      if (r == 0 && c < 3) continue;
      if (m[r][c] != 0) out.data[k / 8] = static_cast<std::uint8_t>(out.data[k / 8] | (0x80u >> (k % 8)));
      ++k;
    }
  }
  return out;
}

BptcDecoded DecodeBptc(const BurstBits& burst) {
  std::array<std::uint8_t, 196> interleaved{};
  for (unsigned k = 0; k < 98; ++k) {
    interleaved[k] = burst[24 + k];
    interleaved[98 + k] = burst[190 + k];
  }
  std::array<std::uint8_t, 196> block{};
  for (unsigned a = 0; a < 196; ++a) block[a] = interleaved[BptcInterleave(a)];
  return DecodeBptcBlock(block);
}

void DecodeRate34(const std::int8_t soft[kBurstBits], std::uint8_t data[18]) {
  // The payload's soft bits in block order, then each point's four.
  std::int8_t block[196];
  for (unsigned k = 0; k < 98; ++k) {
    block[k] = soft[24 + k];
    block[98 + k] = soft[190 + k];
  }
  std::array<std::array<std::int32_t, 4>, 49> point_soft{};
  for (unsigned point = 0; point < 49; ++point) {
    for (unsigned half = 0; half < 2; ++half) {
      const unsigned q = Rate34Interleave(2 * point + half);
      point_soft[point][2 * half] = block[2 * q];
      point_soft[point][2 * half + 1] = block[2 * q + 1];
    }
  }
  const auto branch = [&](unsigned point, unsigned state, unsigned tribit) {
    const unsigned code = kTrellisDibits[state][tribit];
    std::int32_t m = 0;
    for (unsigned b = 0; b < 4; ++b) {
      const std::int32_t s = point_soft[point][b];
      m += ((code >> (3 - b)) & 1u) != 0 ? s : -s;
    }
    return m;
  };

  constexpr std::int32_t kUnreached = -(1 << 24);
  std::array<std::int32_t, 8> metric{};
  metric.fill(kUnreached);
  metric[0] = 0;  // the coder starts in state 0
  std::array<std::array<std::uint8_t, 8>, 48> decision{};
  for (unsigned point = 0; point < 48; ++point) {
    std::array<std::int32_t, 8> next{};
    for (unsigned t = 0; t < 8; ++t) {
      std::int32_t best = std::numeric_limits<std::int32_t>::min();
      for (unsigned s = 0; s < 8; ++s) {
        const std::int32_t m = metric[s] + branch(point, s, t);
        if (m > best) {
          best = m;
          decision[point][t] = static_cast<std::uint8_t>(s);
        }
      }
      next[t] = best;  // the state after a point is its tribit
    }
    metric = next;
  }
  unsigned state = 0;
  std::int32_t best = std::numeric_limits<std::int32_t>::min();
  for (unsigned s = 0; s < 8; ++s) {
    const std::int32_t m = metric[s] + branch(48, s, 0);
    if (m > best) {
      best = m;
      state = s;
    }
  }
  for (unsigned k = 0; k < 18; ++k) data[k] = 0;
  for (unsigned point = 48; point-- > 0;) {
    const unsigned tribit = state;
    for (unsigned b = 0; b < 3; ++b) {
      const unsigned bit = 3 * point + b;
      if (((tribit >> (2 - b)) & 1u) != 0) data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] | (0x80u >> (bit % 8)));
    }
    state = decision[point][state];
  }
}

}  // namespace bowline
