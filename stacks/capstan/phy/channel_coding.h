// The channel coding of the base-station test's bursts (EN 300 392-2 clause
// 8), on the platform's TETRA coding engine: one entry per logical channel,
// encoding of packed information bits into coded bits and soft decoding back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tetra_coding.h"

namespace capstan {

// The coding entries (information bits in brackets): 1 control uplink (92),
// 2 SCH/F (268), 3 SCH/HD and SB2 (124), 4 STCH (124), 5 BSCH (60), 6 access
// assignment (14), 7 TCH/S two frames, 8 TCH/S one frame, 9 TCH/7.2 (432,
// scrambling only), 10 TCH/4.8 (288), 11 TCH/2.4 (144).
enum CodingEntry : std::uint32_t {
  kCodingControl = 1,
  kCodingSchF = 2,
  kCodingSchHd = 3,
  kCodingStch = 4,
  kCodingBsch = 5,
  kCodingAccessAssign = 6,
  kCodingTchS2 = 7,
  kCodingTchS1 = 8,
  kCodingTch72 = 9,
  kCodingTch48 = 10,
  kCodingTch24 = 11,
};

struct ChannelShape {
  std::uint32_t info;       // information bits
  std::uint32_t mother_in;  // information + CRC + tail bits
  std::uint32_t coded;      // coded bits in the burst
  bool crc;                 // CRC-16 behind the information bits
  const plat::tetra::Puncturer* puncturer;  // null: no mother code
  std::uint32_t interleave_a;               // block interleaver (K = coded, a); 0 none
};
// Null for entries without a shape here (0, 7, 8, above 11).
const ChannelShape* ShapeOfEntry(std::uint32_t entry);

inline constexpr std::size_t kMaxMotherSteps = 292;
struct CodingWork {
  std::uint8_t bits[kMaxMotherSteps];
  std::uint8_t mother[4 * kMaxMotherSteps];
  std::uint8_t punctured[432];
  std::int8_t soft[432];
  std::int8_t soft_mother[4 * kMaxMotherSteps];
  std::uint16_t decisions[kMaxMotherSteps];
};

// Codes the entry's information bits (packed, most significant first) into
// one coded bit per byte, scrambled with `sequence` (one bit per byte, at
// least the coded count). False for an entry that cannot be coded here.
bool EncodeChannel(const std::uint8_t* packed, std::uint32_t entry, const std::uint8_t* sequence,
                   std::uint8_t* out, CodingWork& work);
// Decodes the entry's coded soft bits (positive for a 1) into packed
// information bits (the unused low bits of the last byte cleared); true
// when the CRC holds (entries with a CRC) or always (entries without).
bool DecodeChannel(const std::int8_t* soft, std::uint32_t entry, const std::uint8_t* sequence,
                   std::uint8_t* packed, CodingWork& work);

// The speech blocks (EN 300 392-2 8.2.3.4, 8.3.1): entry 7 two speech frames
// (274 bits) into 432 coded bits, entry 8 one frame (137) into 216. Class 0
// goes uncoded; classes 1 and 2 with the class-2 check bits and 4 tail bits
// through the rate-1/3 speech mother code, class 1 punctured to rate 2/3 and
// class 2 by its own puncturer; then interleaved and scrambled. False for
// another entry.
bool EncodeSpeechBlock(const std::uint8_t* packed, std::uint32_t entry, const std::uint8_t* sequence,
                       std::uint8_t* out, CodingWork& work);

// The access assignment: 14 information bits (first the most significant)
// into 30 scrambled code bits; back from 30 soft bits, false when more than
// three bits are wrong (beyond what the code corrects).
void EncodeAccessAssign(std::uint32_t info14, const std::uint8_t* sequence, std::uint8_t* out);
bool DecodeAccessAssign(const std::int8_t* soft, const std::uint8_t* sequence, std::uint32_t& info14);

// Packs `count` bits (one per byte) into bytes, most significant first; the
// unused low bits of the last byte cleared.
void PackBits(const std::uint8_t* bits, std::size_t count, std::uint8_t* out);
void UnpackBits(const std::uint8_t* bytes, std::size_t count, std::uint8_t* bits);

}  // namespace capstan
