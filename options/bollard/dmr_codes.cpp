/*
 * Implements the DMR bit-field helpers and codes declared in dmr_codes.h. These are MSB-first
 * field access on byte buffers, Golay and QR code-word tables built at compile time from the
 * platform coder, and CACH TACT checking with short-LC reassembly. The file also writes and reads
 * the EMB, the slot type and the embedded LC. Every burst field is addressed by burst bit number
 * through Bits_GetField and Bits_SetField, so encoders and decoders share one bit order. The short
 * LC is gathered fragment by fragment with Dmr_CollectShortLc before Dmr_DecodeShortLc
 * deinterleaves it. The embedded LC is encoded into four column-read fragments and read back by
 * Dmr_DecodeEmbeddedLc from bursts B to F.
 */
#include "options/bollard/dmr_codes.h"

#include <bit>

#include "platform/dmr_fec.h"

namespace bollard {

namespace {

using plat::dmr::GolayParity;
using plat::dmr::QrCodeword;

// Golay (20,8) parity of every data byte.
constexpr std::array<std::uint16_t, 256> MakeGolayTable() {
  std::array<std::uint16_t, 256> t{};
  for (std::uint32_t d = 0; d < 256; ++d) t[d] = static_cast<std::uint16_t>(GolayParity(d));
  return t;
}
// Evaluated at compile time, so the static_assert below checks one entry against the standard's
// example.
constexpr std::array<std::uint16_t, 256> kGolayParity = MakeGolayTable();
static_assert(kGolayParity[1] == 0x8EB, "B.3.1: data 00000001 has parity 100011101011");

// The EMB code words (QR (16,7,6)): 16 colour codes x 4 LCSS values with PI 0.
constexpr std::array<std::uint16_t, 64> MakeEmbTable() {
  std::array<std::uint16_t, 64> t{};
  for (std::uint32_t cc = 0; cc < 16; ++cc) {
    for (std::uint32_t lcss = 0; lcss < 4; ++lcss) {
      // The 7 data bits are colour code (4), PI (0 here) and LCSS (2): colour code 5 with LCSS 3
      // codes (5 << 3) | 3 = 43 and sits at index 23.
      t[cc * 4 + lcss] = static_cast<std::uint16_t>(QrCodeword((cc << 3) | lcss));
    }
  }
  return t;
}
constexpr std::array<std::uint16_t, 64> kEmbWords = MakeEmbTable();

// TACT Hamming (7,4): syndrome columns of AT, TC, LCSS(1), LCSS(0), then of
// the three parity bits.
constexpr std::array<std::uint32_t, 7> kTactColumns = {5, 7, 6, 3, 4, 2, 1};

// CACH bit positions of the TACT bits in that order, and of the short LC.
constexpr std::array<unsigned, 7> kTactPositions = {0, 4, 8, 12, 14, 18, 22};
// These are the 17 positions the TACT does not use; together with kTactPositions they cover all 24
// CACH bits.
constexpr std::array<unsigned, 17> kShortLcPositions = {1,  2,  3,  5,  6,  7,  9,  10, 11,
                                                        13, 15, 16, 17, 19, 20, 21, 23};

constexpr unsigned kCachBits = 24;
// Position 0 is the word's most significant bit: pos 0 shifts by 23, pos 23 by 0.
constexpr std::uint32_t CachBit(std::uint32_t cach24, unsigned pos) {
  return (cach24 >> (kCachBits - 1 - pos)) & 1u;
}

// Net and site widths of the system identity by model (tiny, small, large,
// huge), TS 102 361-4.
struct IdentityWidths {
  unsigned net;
  unsigned site;
};
// Indexed by the 2-bit model field, so every value 0 to 3 has an entry; net plus site is 12 bits
// for each model.
constexpr std::array<IdentityWidths, 4> kIdentityWidths = {{{9, 3}, {7, 5}, {4, 8}, {2, 10}}};

constexpr unsigned kShortLcBits = 68;
constexpr unsigned kShortLcColumns = 17;
// Of each 17-bit row of the deinterleaved block, the first 12 are information bits.
constexpr unsigned kShortLcInfoColumns = 12;

// Embedded LC matrix: 8 rows x 16 columns, read column by column.
constexpr unsigned kLcRows = 8;
constexpr unsigned kLcColumns = 16;
// Burst bit of the embedded signalling and of the EMB halves.
constexpr unsigned kEmbHighBit = 108;
// The 32 embedded-signalling bits 116 to 147 lie between the two EMB halves.
constexpr unsigned kEmbeddedBit = 116;
constexpr unsigned kEmbLowBit = 148;

// Columns of the LC bits in row r: 11 in rows 0 and 1, 10 in rows 2 to 6.
constexpr unsigned LcColumnsInRow(unsigned r) { return r < 2 ? 11 : 10; }

}  // namespace

// Bit offset + k is taken from byte (offset + k) / 8 at bit 7 - (offset + k) % 8 and shifted into
// the low end. For example, offset 6 with n 4 reads the last two bits of byte 0 and the first two
// of byte 1.
std::uint32_t Bits_GetField(const std::uint8_t* buf, unsigned offset, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k) {
    const unsigned bit = offset + k;
    v = (v << 1) | ((buf[bit >> 3] >> (7 - (bit & 7))) & 1u);
  }
  return v;
}

// Field bit k takes value bit n - 1 - k, so the top of the value's n bits lands at offset. Value
// bits above n are ignored, and bits outside the field keep their contents.
void Bits_SetField(std::uint8_t* buf, unsigned offset, unsigned n, std::uint32_t value) {
  for (unsigned k = 0; k < n; ++k) {
    const unsigned bit = offset + k;
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit & 7));
    if ((value >> (n - 1 - k)) & 1u) {
      buf[bit >> 3] |= mask;
    } else {
      buf[bit >> 3] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

// Symbol k fills bits offset + 2k and offset + 2k + 1; any magnitude of 2 or more sets the
// magnitude bit.
void Dmr_PackSymbols(const std::int8_t* symbols, unsigned count, std::uint8_t* buf,
                     unsigned offset) {
  for (unsigned k = 0; k < count; ++k) {
    Bits_SetField(buf, offset + 2 * k, 2, Dmr_DibitOfSymbol(symbols[k]));
  }
}

// Each wrapper masks its input to the code's data width (8, 7, 11 or 4 bits), so higher bits never
// reach the coder or the table index.
std::uint32_t Dmr_GolayParity(std::uint32_t data) { return kGolayParity[data & 0xFF]; }

std::uint32_t Dmr_QrCodeword(std::uint32_t data) { return QrCodeword(data & 0x7F); }

std::uint32_t Dmr_Hamming16Parity(std::uint32_t data) { return plat::dmr::Hamming16Parity(data & 0x7FF); }

std::uint32_t Dmr_TactParity(std::uint32_t data) { return plat::dmr::TactParity(data & 0xF); }

std::uint32_t Dmr_EmbeddedLcChecksum(const std::uint8_t lc[9]) { return plat::dmr::EmbeddedLcChecksum(lc); }

// The seven TACT bits are gathered in kTactPositions order: AT as bit 6, TC bit 5, LCSS bits 4 and
// 3. The syndrome XORs the column of each set bit. A nonzero syndrome only marks the slot -1; LCSS
// and the fragment are still returned, uncorrected.
CachFields Dmr_DecodeCach(std::uint32_t cach24) {
  std::uint32_t syndrome = 0;
  std::uint32_t tact = 0;
  for (unsigned k = 0; k < kTactPositions.size(); ++k) {
    const std::uint32_t bit = CachBit(cach24, kTactPositions[k]);
    tact = (tact << 1) | bit;
    if (bit != 0) syndrome ^= kTactColumns[k];
  }
  CachFields f{};
  const std::uint32_t tc = (tact >> 5) & 1u;
  // TC 0 is slot 1 and TC 1 is slot 2.
  f.time_slot = syndrome != 0 ? -1 : (tc != 0 ? 2 : 1);
  f.lcss = (tact >> 3) & 3u;
  for (unsigned pos : kShortLcPositions) f.fragment = (f.fragment << 1) | CachBit(cach24, pos);
  return f;
}

std::optional<SystemIdentity> Dmr_CollectShortLc(ShortLcCollector& c, unsigned lcss,
                                                 std::uint32_t fragment) {
  constexpr std::uint8_t kClosed = 255;
  // LCSS 0 or 1 each start a fresh collection holding only this fragment, discarding any fragments
  // held before.
  if (lcss == 1 || lcss == 0) {
    c.fragments[0] = fragment;
    c.count = 1;
    return std::nullopt;
  }
  if (c.count >= 4) return std::nullopt;  // closed or full: ignored
  c.fragments[c.count++] = fragment;
  // LCSS 3 only appends; LCSS 2 ends the block.
  if (lcss != 2) return std::nullopt;
  // The block closes on LCSS 2 at any length but decodes only with exactly four fragments; LCSS 1,
  // 3, 2 closes with three and returns nothing. Until the next LCSS 0 or 1, the closed count makes
  // later fragments ignored.
  const bool complete = c.count == 4;
  c.count = kClosed;
  return complete ? Dmr_DecodeShortLc(c.fragments) : std::nullopt;
}

std::optional<SystemIdentity> Dmr_DecodeShortLc(const std::uint32_t fragments[4]) {
  // The transmitted 68 bits, then deinterleaved: plain bit i was sent at
  // (4 i) mod 67, bit 67 in place (TS 102 361-1 B.2.1).
  std::uint8_t raw[kShortLcBits];
  for (unsigned f = 0; f < 4; ++f) {
    for (unsigned k = 0; k < kShortLcColumns; ++k) {
      raw[f * kShortLcColumns + k] =
          static_cast<std::uint8_t>((fragments[f] >> (kShortLcColumns - 1 - k)) & 1u);
    }
  }
  std::uint8_t plain[kShortLcBits];
  // Plain bit i comes from raw bit (4 i) mod 67: plain bit 17 is read from raw 68 mod 67 = 1.
  for (unsigned i = 0; i + 1 < kShortLcBits; ++i) plain[i] = raw[(4 * i) % 67];
  plain[67] = raw[67];
  // Information bits: rows 0 to 2, columns 0 to 11.
  std::uint64_t info = 0;
  for (unsigned r = 0; r < 3; ++r) {
    for (unsigned c = 0; c < kShortLcInfoColumns; ++c) {
      // Rows are 17 columns wide, so row r column c is plain bit 17 r + c; the 36 information bits
      // are packed MSB first.
      info = (info << 1) | plain[r * kShortLcColumns + c];
    }
  }
  const auto field = [&](unsigned offset, unsigned n) {
    // Offsets count from the first information bit: field(4, 2) shifts by 36 - 6 = 30 and keeps
    // two bits.
    return static_cast<std::int32_t>((info >> (36 - offset - n)) & ((1u << n) - 1u));
  };
  const std::int32_t slco = field(0, 4);
  if (slco != 2 && slco != 3) return std::nullopt;
  SystemIdentity id{};
  id.model = field(4, 2);
  // The model picks the widths: model 1 reads a 7-bit net from offset 6 and a 5-bit site from
  // offset 13.
  const IdentityWidths w = kIdentityWidths[static_cast<unsigned>(id.model)];
  id.net = field(6, w.net);
  id.site = field(6 + w.net, w.site);
  return id;
}

SlotTypeFields Dmr_ReadSlotType(const std::uint8_t* burst) {
  // The 12-bit parity joins burst bits 106-107 (the high two) and 156-165 (the low ten).
  return {Bits_GetField(burst, 98, 4), Bits_GetField(burst, 102, 4),
          (Bits_GetField(burst, 106, 2) << 10) | Bits_GetField(burst, 156, 10)};
}

EmbFields Dmr_ReadEmb(const std::uint8_t* burst) {
  // The EMB splits around the embedded signalling: colour code 108-111, PI 112, LCSS 113-114, and
  // a 9-bit parity made of bit 115 (high) and bits 148-155.
  return {Bits_GetField(burst, 108, 4), Bits_GetField(burst, 112, 1), Bits_GetField(burst, 113, 2),
          (Bits_GetField(burst, 115, 1) << 8) | Bits_GetField(burst, 148, 8)};
}

void Dmr_WriteEmb(std::uint8_t* burst, unsigned colour_code, unsigned lcss) {
  // Masking the colour code and LCSS to 4 and 2 bits keeps the index below 64.
  const std::uint32_t word = kEmbWords[(colour_code & 15u) * 4 + (lcss & 3u)];
  Bits_SetField(burst, kEmbHighBit, 8, word >> 8);
  Bits_SetField(burst, kEmbLowBit, 8, word & 0xFF);
}

void Dmr_SetSlotType(std::uint8_t* burst, unsigned colour_code, unsigned data_type) {
  // The Golay data byte is the colour code in the high nibble and the data type in the low one:
  // colour code 1 with data type 3 codes 0x13.
  const std::uint32_t parity = Dmr_GolayParity(((colour_code & 15u) << 4) | (data_type & 15u));
  Bits_SetField(burst, 98, 4, colour_code & 15u);
  Bits_SetField(burst, 106, 2, parity >> 10);
  Bits_SetField(burst, 156, 10, parity & 0x3FF);
}

std::array<std::uint32_t, 4> Dmr_EncodeEmbeddedLc(const std::uint8_t lc[9]) {
  // Rows 0-6 hold the 72 LC bits (11 in rows 0-1, 10 in rows 2-6). Column 10 of rows 2-6 holds the
  // 5-bit checksum, columns 11-15 each row's Hamming parity, and row 7 the column parities.
  std::uint8_t m[kLcRows][kLcColumns] = {};
  unsigned k = 0;
  for (unsigned r = 0; r < 7; ++r) {
    for (unsigned c = 0; c < LcColumnsInRow(r); ++c, ++k) {
      m[r][c] = static_cast<std::uint8_t>((lc[k >> 3] >> (7 - (k & 7))) & 1u);
    }
  }
  const std::uint32_t checksum = Dmr_EmbeddedLcChecksum(lc);
  // Checksum bit 4 goes to row 2 and bit 0 to row 6.
  for (unsigned r = 2; r < 7; ++r) m[r][10] = static_cast<std::uint8_t>((checksum >> (6 - r)) & 1u);
  for (unsigned r = 0; r < 7; ++r) {
    std::uint32_t data = 0;
    for (unsigned c = 0; c < 11; ++c) data = (data << 1) | m[r][c];
    // Columns 0-10 of each row are coded, so rows 2-6 cover their checksum bit. Parity bit 4 lands
    // in column 11 and bit 0 in column 15.
    const std::uint32_t parity = Dmr_Hamming16Parity(data);
    for (unsigned c = 11; c < kLcColumns; ++c) {
      m[r][c] = static_cast<std::uint8_t>((parity >> (15 - c)) & 1u);
    }
  }
  for (unsigned c = 0; c < kLcColumns; ++c) {
    std::uint8_t p = 0;
    for (unsigned r = 0; r < 7; ++r) p ^= m[r][c];
    // Row 7 is the even parity of each column over rows 0 to 6.
    m[7][c] = p;
  }
  std::array<std::uint32_t, 4> fragments{};
  for (unsigned bit = 0; bit < kLcRows * kLcColumns; ++bit) {
    // Bits are read down each column: bit b is row b % 8 of column b / 8, so fragment f holds
    // columns 4 f to 4 f + 3, MSB first.
    fragments[bit / 32] = (fragments[bit / 32] << 1) | m[bit % kLcRows][bit / kLcRows];
  }
  return fragments;
}

void Dmr_EmbeddedLcBytes(const std::uint32_t fragments[4], std::uint8_t lc[9]) {
  std::uint8_t m[kLcRows][kLcColumns] = {};
  for (unsigned bit = 0; bit < kLcRows * kLcColumns; ++bit) {
    // This is the inverse of the encoder's column read; checksum, Hamming and column-parity bits
    // are skipped, not checked.
    m[bit % kLcRows][bit / kLcRows] =
        static_cast<std::uint8_t>((fragments[bit / 32] >> (31 - bit % 32)) & 1u);
  }
  // The bytes are zeroed first because the loop only ORs bits in.
  for (unsigned b = 0; b < 9; ++b) lc[b] = 0;
  unsigned k = 0;
  for (unsigned r = 0; r < 7; ++r) {
    for (unsigned c = 0; c < LcColumnsInRow(r); ++c, ++k) {
      lc[k >> 3] = static_cast<std::uint8_t>(lc[k >> 3] | (m[r][c] << (7 - (k & 7))));
    }
  }
}

EmbeddedLc Dmr_DecodeEmbeddedLc(const std::uint8_t bursts[][kBurstBytes]) {
  // LCSS of bursts B to F: 1, 3, 3, 2, 0 in a superframe from burst A, or
  // 0, 1, 3, 3, 2 when the cycle began one burst late.
  constexpr unsigned kOrderA[5] = {1, 3, 3, 2, 0};
  constexpr unsigned kOrderB[5] = {0, 1, 3, 3, 2};
  EmbeddedLc out{};
  std::uint32_t fragments[4] = {};
  bool follows_a = true;
  bool follows_b = true;
  // Each burst is checked against both orders at once. An LCSS that fits neither stops the scan,
  // but the fragments already taken are still turned into bytes.
  for (unsigned k = 0; k < 5; ++k) {
    const EmbFields emb = Dmr_ReadEmb(bursts[k + 1]);
    follows_a = follows_a && emb.lcss == kOrderA[k];
    follows_b = follows_b && emb.lcss == kOrderB[k];
    // Set before the order check, so it is the colour code of the last EMB read, including the one
    // that broke the order.
    out.colour_code = emb.colour_code;
    if (!follows_a && !follows_b) break;
    // LCSS 0 bursts carry no fragment, so order A takes bursts B to E and order B takes C to F.
    // Fewer than four fragments leaves zero bits in the bytes.
    if (emb.lcss != 0 && out.fragments < 4) {
      fragments[out.fragments++] = Bits_GetField(bursts[k + 1], kEmbeddedBit, 32);
    }
  }
  Dmr_EmbeddedLcBytes(fragments, out.bytes);
  return out;
}

}  // namespace bollard
